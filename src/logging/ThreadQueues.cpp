// Per-thread single-producer rings of log records, the drainer's merge, and its pause.
#include "ThreadQueues.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <vector>

namespace TovCommon {
namespace ThreadQueues {

namespace {

// A power of two above RECORDS_PER_THREAD, so that a counter maps to its slot with a mask.
constexpr uint64_t SLOTS = 1024;
static_assert((SLOTS & (SLOTS - 1)) == 0 && SLOTS > RECORDS_PER_THREAD, "slots must exceed the queue limit");

// A slot that once held a huge message gives its memory back instead of keeping it for good.
constexpr size_t KEEP_SLOT_CAPACITY = 64u << 10;

// The drainer's first pause after a round; each round without lines doubles it, and after the
// longest one it sleeps until woken: 0.2, 0.2, 0.4, 0.8 and 1.6 ms, so about 3 ms without a line.
constexpr long FIRST_PAUSE_NANOSECONDS = 200000;
constexpr int IDLE_ROUNDS_BEFORE_SLEEP = 5;

enum EOwner : int {
    eFree,       // no thread uses the queue; the next new logging thread may take it
    eOwned,      // one thread appends to it
    eAbandoned,  // its thread did not survive a fork: drained, never reused
};

enum EDrainerState : uint32_t {
    eBusy,     // draining, or about to look again
    ePolling,  // in a short pause: callers wake it only when their queue is half full
    eAsleep,   // in an untimed pause: the next Append wakes it
};

struct CQueue {
    // Written by the owner only. Sequentially consistent stores pair with the drainer's check before
    // it falls asleep.
    alignas(64) std::atomic<uint64_t> tail{0};
    // The owner's last look at head, so that an append does not read the drainer's line every time.
    uint64_t knownHead = 0;
    // Written by the drainer only: the next record it takes.
    alignas(64) std::atomic<uint64_t> head{0};
    // How far the drainer's current round takes this queue.
    uint64_t takeUpTo = 0;
    std::atomic<int> owner{eOwned};
    // Set before the queue is published in the list and never changed.
    CQueue* next = nullptr;
    std::array<CRecord, SLOTS> slots;
};

// A record on its way out in the current round, in the order of the merge.
struct CPending {
    uint64_t stamp;
    size_t order;  // position in the collection, which keeps one thread's records in append order
    const CRecord* record;
};

void ReleaseQueueAtThreadExit(void* queue);

struct CShared {
    CShared() { ::pthread_key_create(&threadExitKey, ReleaseQueueAtThreadExit); }

    std::mutex listLock;  // taken to add a queue or to claim a free one
    std::atomic<CQueue*> first{nullptr};
    std::mutex drainLock;
    std::atomic<uint32_t> drainerState{eBusy};
    pthread_key_t threadExitKey{};
    std::vector<CPending> pending;  // the drainer's, reused between rounds
};

// Never destroyed: threads may still log while the process runs its exit handlers.
CShared& Shared() {
    static CShared* const shared = new CShared;
    return *shared;
}

thread_local CQueue* tQueue = nullptr;
thread_local long tThreadId = 0;

void ReleaseQueueAtThreadExit(void* queue) {
    static_cast<CQueue*>(queue)->owner.store(eFree, std::memory_order_release);
    tQueue = nullptr;
}

long KernelThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

int Futex(std::atomic<uint32_t>& word, int operation, uint32_t value, const struct timespec* timeout) {
    return static_cast<int>(
        ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), operation, value, timeout, nullptr, 0));
}

// Takes a queue that its thread left and the drainer has emptied: one still holding lines would leave
// the new thread less than its share of room.
bool TakeOver(CQueue& queue) {
    int expected = eFree;
    if (!queue.owner.compare_exchange_strong(expected, eOwned, std::memory_order_acq_rel)) {
        return false;
    }
    if (queue.head.load(std::memory_order_acquire) != queue.tail.load(std::memory_order_relaxed)) {
        queue.owner.store(eFree, std::memory_order_release);
        return false;
    }
    return true;
}

// An empty queue of a thread that has exited, or a new one.
CQueue* ClaimQueue() {
    CShared& shared = Shared();
    std::lock_guard<std::mutex> lock(shared.listLock);
    CQueue* queue = nullptr;
    for (CQueue* candidate = shared.first.load(std::memory_order_acquire);
         candidate != nullptr && queue == nullptr; candidate = candidate->next) {
        if (TakeOver(*candidate)) {
            queue = candidate;
        }
    }
    if (queue == nullptr) {
        queue = new CQueue;
        queue->next = shared.first.load(std::memory_order_relaxed);
        shared.first.store(queue, std::memory_order_release);
    }
    queue->knownHead = queue->head.load(std::memory_order_acquire);
    ::pthread_setspecific(shared.threadExitKey, queue);
    tThreadId = KernelThreadId();
    tQueue = queue;
    return queue;
}

uint64_t Waiting(const CQueue& queue, uint64_t tail) { return tail - queue.knownHead; }

// True when at least half of the queue's records wait; looks at the drainer's progress first.
bool HalfFull(CQueue& queue, uint64_t tail) {
    if (Waiting(queue, tail) < RECORDS_PER_THREAD / 2) {
        return false;
    }
    queue.knownHead = queue.head.load(std::memory_order_acquire);
    return Waiting(queue, tail) >= RECORDS_PER_THREAD / 2;
}

// Called after tail moved (or an append was refused). A busy drainer needs nothing; a polling one is
// woken only when this queue is half full, so that a burst does not wait for the end of the pause.
void WakeDrainerFor(CQueue& queue, uint64_t tail) {
    std::atomic<uint32_t>& state = Shared().drainerState;
    const uint32_t seen = state.load();
    if (seen == eBusy || (seen == ePolling && !HalfFull(queue, tail))) {
        return;
    }
    if (state.exchange(eBusy) != eBusy) {
        Futex(state, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
    }
}

bool AnyWaiting() {
    for (CQueue* queue = Shared().first.load(std::memory_order_acquire); queue != nullptr;
         queue = queue->next) {
        if (queue->tail.load() != queue->head.load(std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

void ShrinkIfHuge(std::string& text) {
    if (text.capacity() > KEEP_SLOT_CAPACITY) {
        std::string().swap(text);
    }
}

}  // namespace

uint64_t StampNow() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

long ThisThreadId() {
    if (tThreadId == 0) {
        tThreadId = KernelThreadId();
    }
    return tThreadId;
}

bool Append(CLoggerTypes::ESeverity severity, const std::string& prefix, const std::string& message) {
    CQueue* queue = tQueue != nullptr ? tQueue : ClaimQueue();
    const uint64_t tail = queue->tail.load(std::memory_order_relaxed);
    if (Waiting(*queue, tail) >= RECORDS_PER_THREAD) {
        queue->knownHead = queue->head.load(std::memory_order_acquire);
        if (Waiting(*queue, tail) >= RECORDS_PER_THREAD) {
            WakeDrainerFor(*queue, tail);
            return false;
        }
    }
    CRecord& record = queue->slots[tail & (SLOTS - 1)];
    record.stamp = StampNow();
    record.severity = severity;
    record.threadId = tThreadId;
    record.prefix.assign(prefix);
    record.message.assign(message);
    queue->tail.store(tail + 1);
    WakeDrainerFor(*queue, tail + 1);
    return true;
}

std::mutex& DrainLock() { return Shared().drainLock; }

void Take(uint64_t cutoff, const std::function<void(const CRecord&)>& take) {
    CShared& shared = Shared();
    std::vector<CPending>& pending = shared.pending;
    pending.clear();
    CQueue* const first = shared.first.load(std::memory_order_acquire);
    for (CQueue* queue = first; queue != nullptr; queue = queue->next) {
        uint64_t next = queue->head.load(std::memory_order_relaxed);
        const uint64_t tail = queue->tail.load(std::memory_order_acquire);
        for (; next != tail; ++next) {
            const CRecord& record = queue->slots[next & (SLOTS - 1)];
            if (record.stamp > cutoff) {
                break;
            }
            pending.push_back(CPending{record.stamp, pending.size(), &record});
        }
        queue->takeUpTo = next;
    }
    std::sort(pending.begin(), pending.end(), [](const CPending& left, const CPending& right) {
        return left.stamp != right.stamp ? left.stamp < right.stamp : left.order < right.order;
    });
    for (const CPending& entry : pending) {
        take(*entry.record);
    }
    for (CQueue* queue = first; queue != nullptr; queue = queue->next) {
        for (uint64_t taken = queue->head.load(std::memory_order_relaxed); taken != queue->takeUpTo;
             ++taken) {
            CRecord& record = queue->slots[taken & (SLOTS - 1)];
            ShrinkIfHuge(record.message);
            ShrinkIfHuge(record.prefix);
        }
        queue->head.store(queue->takeUpTo, std::memory_order_release);
    }
}

void Pause(int idleRounds, const std::atomic<bool>& keepRunning) {
    std::atomic<uint32_t>& state = Shared().drainerState;
    if (idleRounds < IDLE_ROUNDS_BEFORE_SLEEP) {
        state.store(ePolling);
        const long nanoseconds = FIRST_PAUSE_NANOSECONDS << std::max(idleRounds - 1, 0);
        const struct timespec pause = {nanoseconds / 1000000000, nanoseconds % 1000000000};
        if (keepRunning.load()) {
            Futex(state, FUTEX_WAIT_PRIVATE, ePolling, &pause);
        }
    } else {
        // Announced before the last look at the queues; an Append either is seen here or sees the
        // drainer asleep and wakes it.
        state.store(eAsleep);
        if (keepRunning.load() && !AnyWaiting()) {
            Futex(state, FUTEX_WAIT_PRIVATE, eAsleep, nullptr);
        }
    }
    state.store(eBusy);
}

void WakeDrainers() {
    std::atomic<uint32_t>& state = Shared().drainerState;
    state.store(eBusy);
    Futex(state, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

void LockForFork() {
    CShared& shared = Shared();
    shared.drainLock.lock();
    shared.listLock.lock();
}

void UnlockAfterForkInParent() {
    CShared& shared = Shared();
    shared.listLock.unlock();
    shared.drainLock.unlock();
}

void ResetAfterForkInChild() {
    CShared& shared = Shared();
    for (CQueue* queue = shared.first.load(std::memory_order_relaxed); queue != nullptr;
         queue = queue->next) {
        queue->head.store(queue->tail.load(std::memory_order_relaxed), std::memory_order_relaxed);
        // A thread that did not come along may have been half-way through filling a slot.
        if (queue != tQueue && queue->owner.load(std::memory_order_relaxed) == eOwned) {
            queue->owner.store(eAbandoned, std::memory_order_relaxed);
        }
    }
    if (tQueue != nullptr) {
        tQueue->knownHead = tQueue->head.load(std::memory_order_relaxed);
    }
    tThreadId = KernelThreadId();
    shared.drainerState.store(eBusy);
    shared.listLock.unlock();
    shared.drainLock.unlock();
}

}  // namespace ThreadQueues
}  // namespace TovCommon
