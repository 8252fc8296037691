// Per-thread queues of raw log records. A logging thread appends to a queue of its own without taking
// a lock; one thread at a time (the logger's writer, or a thread that stops it) drains the records of
// every queue in stamp order. The queues belong to the process rather than to a logger instance, so
// that a logging thread never has to make sure the instance it logs to stays alive during the call.
#pragma once

#include <TovCommon/Logger.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace TovCommon {
namespace ThreadQueues {

// One logged call, as the calling thread left it; the drainer turns it into a line.
struct CRecord {
    uint64_t stamp = 0;  // steady clock, nanoseconds
    CLoggerTypes::ESeverity severity = CLoggerTypes::eDebug;
    long threadId = 0;  // the kernel's id of the calling thread
    std::string prefix;
    std::string message;
};

// Most records of one thread that may wait to be drained; further ones are refused.
constexpr uint64_t RECORDS_PER_THREAD = CLogger::MAX_QUEUED_LINES;

// The steady-clock reading that records are stamped with.
uint64_t StampNow();

// The kernel's id of the calling thread (cached; refreshed in a fork child).
long ThisThreadId();

// Appends a record stamped now to the calling thread's queue and wakes a sleeping drainer. False, with
// nothing appended, when RECORDS_PER_THREAD records of this thread are waiting. May throw
// std::bad_alloc (a thread's first call allocates its queue).
bool Append(CLoggerTypes::ESeverity severity, const std::string& prefix, const std::string& message);

// Held by the thread that drains, for as long as it takes records and hands their lines on.
std::mutex& DrainLock();

// With DrainLock held: passes every waiting record stamped at or before cutoff to take, ordered by
// stamp (the records of one thread in the order they were appended), then frees their slots. A record
// stamped later stays for the next call: a record stamped earlier may still be on its way into its
// queue, and taking only what was stamped before the drain began keeps causally ordered calls in
// order.
void Take(uint64_t cutoff, const std::function<void(const CRecord&)>& take);

// The drainer's pause after a round, the idleRounds-th in a row that found no line. While lines keep
// coming it is short (from 0.2 ms, growing with idleRounds) and callers do not wake it, so logging
// costs no system call; after a few milliseconds without lines it lasts until the next Append or
// WakeDrainers. Returns at once if keepRunning is false.
void Pause(int idleRounds, const std::atomic<bool>& keepRunning);
// Ends every drainer's pause (after its keepRunning was cleared, for example).
void WakeDrainers();

// Around fork(): the prepare step takes the drain lock and the lock of the queue list (so that the
// child inherits neither half-taken), the parent's step releases them. The child's step releases them
// too, drops the records it inherited (the parent writes them) and retires the queues of threads that
// do not exist in the child.
void LockForFork();
void UnlockAfterForkInParent();
void ResetAfterForkInChild();

}  // namespace ThreadQueues
}  // namespace TovCommon
