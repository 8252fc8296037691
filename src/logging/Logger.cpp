// The logger core: threshold lookup, delivery into the thread queues, the writer thread, line
// formatting, and the instance's life, including across fork().
#include <TovCommon/LogSinks.h>
#include <TovCommon/Logger.h>
#include <TovCommon/OsUtilities.h>
#include <TovCommon/Version.h>

#include <pthread.h>
#include <stdio_ext.h>
#include <sys/prctl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include "TextFileFolderLock.h"
#include "ThreadQueues.h"

namespace TovCommon {

namespace {

// The header line's version has four parts, the patch level padded to four digits: 4.36.0010.10.
std::string HeaderLineVersion() {
    std::ostringstream text;
    text << TOVCOMMON_VERSION_MAJOR << '.' << TOVCOMMON_VERSION_MINOR << '.' << std::setw(4)
         << std::setfill('0') << TOVCOMMON_VERSION_PATCH << '.' << TOVCOMMON_VERSION_BUILD;
    return text.str();
}

// Bumped whenever the threshold table changes, so that the per-thread threshold cache can tell when
// its entries are stale without taking a lock.
std::atomic<uint64_t> sSeverityGeneration{1};

// A few thresholds per thread, looked up by prefix: the common case (one or two prefixes per thread)
// then costs an atomic load and a short string comparison instead of a lock and a map lookup.
struct CThresholdCache {
    struct Entry {
        uint64_t generation = 0;
        std::string prefix;
        int threshold = 0;
    };
    std::array<Entry, 4> entries;
    size_t next = 0;
};

thread_local CThresholdCache tThresholds;

// Serialises the operations that create, destroy or rebuild the instance as a whole. They may wait for a
// sink (joining the writer, writing the last lines), so the fork handlers never take this lock; they
// take sConstructionLocker, which is held only to publish or withdraw the instance.
std::mutex sLifeLocker;

// Held by the thread that writes lines, from taking a batch until the sinks have flushed it, so that
// batches reach the sinks in order and one at a time. The fork handlers wait for it only briefly
// (FORK_WAIT_FOR_SINKS): a fork never waits for a sink stuck in a system call, while a batch that merely
// is being written ends first, so that the child does not inherit a writer cut off half-way (in an
// allocation, say: the allocator of AddressSanitizer takes no lock around fork()).
std::mutex sSinkLocker;
constexpr std::chrono::milliseconds FORK_WAIT_FOR_SINKS{50};
// While sSinkLocker is held: the instance whose sinks are called, and the key of the sink inside a call
// (0 between calls). A fork child reads them to learn which batch and which sink the fork cut off.
std::atomic<CLogger*> sSinkUser{nullptr};
std::atomic<int> sSinkInCall{0};
// try_lock until the lock is had or the time is up. Not std::timed_mutex: ThreadSanitizer (as shipped
// with GCC 12) does not see its timed lock taken, and then reports every unlock of it.
bool TryLockFor(std::mutex& lock, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Whether the fork handlers got sSinkLocker, which means the child's sinks are between two batches.
bool sSinksIdleAtFork = false;

// How a Write reaches the instance; changed under sConstructionLocker held exclusively.
enum EDelivery : int {
    eNoInstance,  // the next Write creates one
    eQueued,      // the writer thread takes the lines: a Write only appends to its thread's queue
    eDirect,      // no writer thread (it could not start, or this is a fork child): a Write also writes
};
std::atomic<int> sDelivery{eNoInstance};

// Instances whose writer thread runs, so that a fork child can tell them that it is gone.
std::mutex sWritersLocker;
std::vector<CLogger*> sWriters;

std::once_flag sForkHandlersOnce;

// Set while a thread writes lines, so that a sink that logs only queues its line.
thread_local bool tWriting = false;

// Pauses of a few hundred microseconds would otherwise stretch by the default 50 us timer slack.
constexpr unsigned long WRITER_TIMER_SLACK_NANOSECONDS = 10000;

// One burst of huge messages should not pin its memory for the life of the process.
constexpr size_t KEEP_CAPACITY = 4u << 20;

// Writes value in decimal at out, returns the end.
char* PutDecimal(char* out, uint64_t value) {
    char digits[20];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count != 0) {
        *out++ = digits[--count];
    }
    return out;
}

char* PutText(char* out, const char* text, size_t length) {
    std::memcpy(out, text, length);
    return out + length;
}

// Turns records into lines. Built for one batch: it reads the system clock's distance from the
// steady clock once, and converts the local time of day once per second.
class CLineFormat {
public:
    CLineFormat()
        : mSystemMinusSteady(static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                      std::chrono::system_clock::now().time_since_epoch())
                                                      .count()) -
                             static_cast<int64_t>(ThreadQueues::StampNow())),
          mWithClock((CLogger::sLogType.load(std::memory_order_relaxed) & CLogger::eTextFile) != 0) {}

    // Appends the record's line to out and returns its length.
    size_t Append(std::string& out, const ThreadQueues::CRecord& record) {
        // Everything between the prefix and the message: " (" severity ") " thread " " stamp [clock] " ".
        char head[96];
        char* end = PutText(head, " (", 2);
        end = PutDecimal(end, static_cast<uint32_t>(record.severity));
        end = PutText(end, ") ", 2);
        end = PutDecimal(end, static_cast<uint64_t>(record.threadId));
        *end++ = ' ';
        const uint64_t milliseconds =
            static_cast<uint64_t>(static_cast<int64_t>(record.stamp) + mSystemMinusSteady) / 1000000u;
        const uint32_t low = static_cast<uint32_t>(milliseconds);
        end = PutDecimal(end, (low / 1000) % 65536);
        const uint32_t fraction = low % 1000;
        *end++ = '.';
        *end++ = static_cast<char>('0' + fraction / 100);
        *end++ = static_cast<char>('0' + fraction / 10 % 10);
        *end++ = static_cast<char>('0' + fraction % 10);
        if (mWithClock) {
            end = PutText(end, ClockOf(static_cast<time_t>(milliseconds / 1000)), sizeof mClock);
        }
        *end++ = ' ';

        // The line keeps the message's own line end; a final NUL becomes a newline, and anything else
        // gets a newline added. An empty message leaves the separator blank last.
        const std::string& message = record.message;
        size_t messageLength = message.size();
        const char last = message.empty() ? ' ' : message.back();
        const bool nulEnd = last == '\0';
        if (nulEnd) {
            --messageLength;
        }
        const size_t before = out.size();
        out.append(record.prefix)
            .append(head, static_cast<size_t>(end - head))
            .append(message, 0, messageLength);
        if (nulEnd || (last != '\n' && last != '\r')) {
            out.push_back('\n');
        }
        return out.size() - before;
    }

private:
    // " HH:MM:SS" of the local time of day.
    const char* ClockOf(time_t now) {
        if (now != mSecond) {
            struct tm local {};
            char text[16] = {};
            if (localtime_r(&now, &local) != nullptr &&
                std::strftime(text, sizeof text, " %T", &local) == sizeof mClock) {
                std::memcpy(mClock, text, sizeof mClock);
            }
            mSecond = now;
        }
        return mClock;
    }

    int64_t mSystemMinusSteady;
    bool mWithClock;
    time_t mSecond = static_cast<time_t>(-1);
    char mClock[9] = {' ', '0', '0', ':', '0', '0', ':', '0', '0'};
};

// Names the instance whose sinks the calling thread uses, for as long as it lives.
struct CSinkUse {
    explicit CSinkUse(CLogger* logger) { sSinkUser.store(logger); }
    ~CSinkUse() {
        sSinkInCall.store(0);
        sSinkUser.store(nullptr);
    }
    CSinkUse(const CSinkUse&) = delete;
    CSinkUse& operator=(const CSinkUse&) = delete;
};

// Marks the calling thread as writing lines for as long as it lives.
struct CWritingMark {
    CWritingMark() { tWriting = true; }
    ~CWritingMark() { tWriting = false; }
    CWritingMark(const CWritingMark&) = delete;
    CWritingMark& operator=(const CWritingMark&) = delete;
};

// With sWritersLocker held.
void EraseWriter(const CLogger* logger) {
    sWriters.erase(std::remove(sWriters.begin(), sWriters.end(), logger), sWriters.end());
}

void ForgetWriter(const CLogger* logger) {
    std::lock_guard<std::mutex> lock(sWritersLocker);
    EraseWriter(logger);
}

}  // namespace

const std::string CLogger::SEVERITY_DEFAULT_PREFIX = "_DefaultPrefix_";
std::shared_mutex CLogger::sConstructionLocker;
std::atomic<bool> CLogger::sDestructorInvoked{false};
std::atomic<int> CLogger::sLogType{0};
std::atomic<bool> CLogger::sAutoLogType{false};
std::map<std::string, CLogger::ESeverity> CLogger::sSeverity;
std::shared_mutex CLogger::sSeverityLocker;
// Defined last so that at process exit the instance goes before the tables its writer thread uses.
std::shared_ptr<CLogger> CLogger::sTheInstance;

IBaseLogger::~IBaseLogger() = default;

int MyAtoi(char* text) {
    int value = 0;
    if (text != nullptr) {
        std::istringstream stream(text);
        if (!(stream >> value)) {
            value = 0;
        }
    }
    return value;
}

bool CLogger::PassesThreshold(ESeverity severity, const std::string& prefix) noexcept {
    try {
        const uint64_t generation = sSeverityGeneration.load(std::memory_order_acquire);
        for (const CThresholdCache::Entry& entry : tThresholds.entries) {
            if (entry.generation == generation && entry.prefix == prefix) {
                return severity >= entry.threshold;
            }
        }
        int threshold = 0;
        bool found = false;
        {
            std::shared_lock<std::shared_mutex> lock(sSeverityLocker);
            auto it = sSeverity.find(prefix);
            if (it == sSeverity.end()) {
                it = sSeverity.find(SEVERITY_DEFAULT_PREFIX);
            }
            if (it != sSeverity.end()) {
                threshold = it->second;
                found = true;
            }
        }
        if (!found) {
            // A missing default entry reads as 0 and is created, as a map lookup by key would.
            std::unique_lock<std::shared_mutex> lock(sSeverityLocker);
            auto it = sSeverity.find(prefix);
            if (it == sSeverity.end()) {
                it = sSeverity.find(SEVERITY_DEFAULT_PREFIX);
            }
            if (it == sSeverity.end()) {
                it = sSeverity.emplace(SEVERITY_DEFAULT_PREFIX, static_cast<ESeverity>(0)).first;
                sSeverityGeneration.fetch_add(1, std::memory_order_acq_rel);
            }
            return severity >= it->second;
        }
        CThresholdCache::Entry& entry = tThresholds.entries[tThresholds.next];
        tThresholds.next = (tThresholds.next + 1) % tThresholds.entries.size();
        // The generation read before the lookup: a change made meanwhile makes this entry stale.
        entry.generation = generation;
        entry.prefix = prefix;
        entry.threshold = threshold;
        return severity >= threshold;
    } catch (...) {
        return false;
    }
}

void CLogger::Deliver(const std::string& message, ESeverity severity, const std::string& prefix) noexcept {
    try {
        if (sDelivery.load(std::memory_order_acquire) == eQueued || tWriting) {
            // The queues outlive any instance, so no lock is needed to keep one alive meanwhile. A sink
            // that logs from within a write only queues: its line waits for the next batch.
            ThreadQueues::Append(severity, prefix, message);
        } else {
            DeliverThroughLock(message, severity, prefix);
        }
    } catch (...) {
        // Logging never throws to its caller.
    }
}

void CLogger::DeliverThroughLock(const std::string& message, ESeverity severity, const std::string& prefix) {
    // A second look after the creation: another thread may destroy the instance in between, and then
    // the line is dropped rather than chasing a logger that keeps going away.
    for (int round = 0; round < 2; ++round) {
        std::shared_ptr<CLogger> instance;
        {
            std::shared_lock<std::shared_mutex> lock(sConstructionLocker);
            if (sTheInstance) {
                ThreadQueues::Append(severity, prefix, message);
                if (sDelivery.load() != eDirect) {
                    return;
                }
                instance = sTheInstance;
            }
        }
        if (instance) {
            // Outside the lock, which a fork takes: the copy keeps the instance alive meanwhile.
            instance->WriteAllLogs();
            return;
        }
        if (round == 0) {
            CreateTheInstance(sAutoLogType.load() ? 0 : sLogType.load());
        }
    }
}

void CLogger::SetSeverity(const std::string& prefix, ESeverity severity) {
    std::unique_lock<std::shared_mutex> lock(sSeverityLocker);
    sSeverity[prefix] = severity;
    sSeverityGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void CLogger::EraseSeverity(const std::string& prefix) {
    std::unique_lock<std::shared_mutex> lock(sSeverityLocker);
    sSeverity.erase(prefix);
    sSeverityGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void CLogger::SeverityChanged() { sSeverityGeneration.fetch_add(1, std::memory_order_acq_rel); }

void CLogger::CreateTheInstance(int mask) {
    std::lock_guard<std::mutex> life(sLifeLocker);
    CreateLocked(mask);
}

// sTheInstance changes only under both locks, so holding sLifeLocker is enough to read it here.
void CLogger::CreateLocked(int mask) {
    sDestructorInvoked = false;
    if (sTheInstance) {
        return;
    }
    SetSeverity(SEVERITY_DEFAULT_PREFIX, eError);
    std::shared_ptr<CLogger> instance = std::make_shared<CLogger>();
    instance->Init(mask);
    std::unique_lock<std::shared_mutex> lock(sConstructionLocker);
    sTheInstance = std::move(instance);
    sDelivery = sTheInstance->mWriterStarted ? eQueued : eDirect;
}

void CLogger::DestroyInstance() {
    std::lock_guard<std::mutex> life(sLifeLocker);
    DestroyLocked();
}

void CLogger::DestroyLocked() {
    std::shared_ptr<CLogger> instance = sTheInstance;
    if (!instance) {
        return;
    }
    // Before the instance is withdrawn: until the writer has ended, a sink that logs must still find
    // the queues in use.
    instance->Stop(true);
    {
        std::unique_lock<std::shared_mutex> lock(sConstructionLocker);
        sDelivery = eNoInstance;
        sTheInstance.reset();
    }
    // The sinks go here (unless a Write still holds a copy), outside the lock a fork takes.
    instance.reset();
}

void CLogger::SetLogType(int mask, bool force) {
    sAutoLogType = (mask == 0);
    // Destruction and re-creation under one hold of the lock, so that a Write on another thread cannot
    // slip in an instance with the old mask between them.
    std::lock_guard<std::mutex> life(sLifeLocker);
    if (force || !sTheInstance || (sLogType.load() == 0 && mask != 0)) {
        DestroyLocked();
        CreateLocked(mask);
    }
}

std::string CLogger::GetFileLoggerPath() { return CTextFileLogger::GetFileLoggerPath(); }

void CLogger::SetFileLoggerPath(const std::string& folder) {
    if (folder != CTextFileLogger::GetFileLoggerPath()) {
        CTextFileLogger::SetFileLoggerPath(folder);
        DestroyInstance();
    }
}

CLogger::CLogger() {
    mLine.first = eInfo;
    std::call_once(sForkHandlersOnce, [] {
        ::pthread_atfork(&CLogger::PrepareFork, &CLogger::ResumeAfterForkInParent,
                         &CLogger::ResumeAfterForkInChild);
    });
}

CLogger::~CLogger() {
    Stop(false);
    // A writer that Stop could not wait for (sDestructorInvoked) must not be reached after a fork.
    ForgetWriter(this);
    for (auto& sink : mSinks) {
        delete sink.second;
    }
    mSinks.clear();
    mEndedEvent.reset();
}

bool CLogger::Init(int mask) {
    if (mask != 0) {
        sLogType = mask;
    } else {
        sLogType = eDebugView;
        mask = eDebugView;
    }
    if ((mask & eConsole) != 0 && mSinks.count(eConsole) == 0) {
        mSinks[eConsole] = new CConsoleLogger();
    }
    if ((mask & eTextFile) != 0 && mSinks.count(eTextFile) == 0) {
        mSinks[eTextFile] = new CTextFileLogger();
    }
    if ((mask & eDebugView) != 0 && mSinks.count(eDebugView) == 0) {
        mSinks[eDebugView] = new CDebugViewLogger();
    }
    QueueHeader();
    StartWriter();
    return true;
}

void CLogger::QueueHeader() {
    ThreadQueues::CRecord header;
    header.stamp = ThreadQueues::StampNow();
    header.severity = eInfo;
    header.threadId = ThreadQueues::ThisThreadId();
    header.message = "Logger for " + COsUtilities::GetExeFileName() + "/" + COsUtilities::GetDLLFileName() +
                     ", version number: " + HeaderLineVersion();
    std::lock_guard<std::mutex> lock(mQueueLocker);
    const size_t offset = mQueueText.size();
    const size_t length = CLineFormat().Append(mQueueText, header);
    mQueue.push_back(CQueuedLine{header.severity, offset, length});
}

void CLogger::StartWriter() {
    mEndedEvent.reset(COsUtilities::EventCreate(false), COsUtilities::EventDestroy);
    // Running is set before the start so that the writer's own "not running" at its end cannot be
    // overwritten; a thread that did not start leaves it false, and Stop(true) then writes the queue.
    mRunning = true;
    // Under the lock, so that a fork cannot come between the start and the record of it.
    std::lock_guard<std::mutex> lock(sWritersLocker);
    void* thread = COsUtilities::CreateThread(WriteLogsThread, this);
    mWriterStarted = (thread != nullptr);
    mWriterThread = reinterpret_cast<unsigned long>(thread);
    if (mWriterStarted) {
        sWriters.push_back(this);
    } else {
        mRunning = false;
    }
}

void CLogger::ContinueWithoutWriter() {
    // The writer thread did not come along: nothing is left to stop or join.
    mWriterStarted = false;
    mWriterThread = 0;
    mRunning = false;
    // Left to leak: a thread stopping the writer in the parent may wait on the event, and destroying a
    // condition with a waiter that did not come along would wait for ever.
    new (&mEndedEvent) std::shared_ptr<void>;
    // A header still queued is the parent's to write.
    mQueue.clear();
    mQueueText.clear();
    // The inherited sink would write into the parent's file, between the parent's own writes; a fresh
    // one opens a file named after this process when it first writes.
    const auto sink = mSinks.find(eTextFile);
    if (sink != mSinks.end()) {
        delete sink->second;
        sink->second = new CTextFileLogger();
    }
}

void CLogger::SingleWrite(const std::string& message, ESeverity severity, const std::string& prefix) {
    try {
        ThreadQueues::Append(severity, prefix, message);
    } catch (...) {
        // The line is lost; logging never throws to its caller.
    }
}

void CLogger::WriteAllLogs() { WriteWaitingLines(); }

bool CLogger::WriteWaitingLines() {
    std::lock_guard<std::mutex> sinks(sSinkLocker);
    const CSinkUse use(this);
    const CWritingMark writing;
    {
        // Only while the lines are taken: the fork handlers wait for this lock, never for a sink.
        std::lock_guard<std::mutex> drain(ThreadQueues::DrainLock());
        TakeWaitingLines();
    }
    for (const CQueuedLine& queued : mBatch) {
        mLine.first = queued.severity;
        mLine.second.assign(mBatchText, queued.offset, queued.length);
        for (auto& sink : mSinks) {
            sSinkInCall.store(sink.first);
            sink.second->Write(mLine);
            sSinkInCall.store(0);
        }
    }
    const bool wrote = !mBatch.empty();
    if (wrote) {
        for (auto& sink : mSinks) {
            sSinkInCall.store(sink.first);
            sink.second->Flush();
            sSinkInCall.store(0);
        }
    }
    mBatch.clear();
    mBatchText.clear();
    if (mBatchText.capacity() > KEEP_CAPACITY) {
        std::string().swap(mBatchText);
    }
    if (mLine.second.capacity() > KEEP_CAPACITY) {
        std::string().swap(mLine.second);
    }
    return wrote;
}

void CLogger::TakeWaitingLines() {
    // Left over only when a sink threw half-way through the last batch; those lines are lost.
    mBatch.clear();
    mBatchText.clear();
    {
        std::lock_guard<std::mutex> lock(mQueueLocker);
        mBatch.swap(mQueue);
        mBatchText.swap(mQueueText);
    }
    CLineFormat format;
    ThreadQueues::Take(ThreadQueues::StampNow(), [this, &format](const ThreadQueues::CRecord& record) {
        const size_t offset = mBatchText.size();
        const size_t length = format.Append(mBatchText, record);
        mBatch.push_back(CQueuedLine{record.severity, offset, length});
    });
}

void* CLogger::WriteLogsThread(void* instance) {
    CLogger* logger = static_cast<CLogger*>(instance);
    struct CEndGuard {
        CLogger* logger;
        ~CEndGuard() {
            logger->mRunning = false;
            COsUtilities::EventSet(logger->mEndedEvent.get());
        }
    } guard{logger};
    ::prctl(PR_SET_TIMERSLACK, WRITER_TIMER_SLACK_NANOSECONDS, 0, 0, 0);
    int idleRounds = 0;
    while (logger->mRunning) {
        bool wrote = false;
        try {
            wrote = logger->WriteWaitingLines();
        } catch (...) {
            // An exception leaving this thread would end the process; the batch is lost instead.
        }
        idleRounds = wrote ? 0 : idleRounds + 1;
        ThreadQueues::Pause(idleRounds, logger->mRunning);
    }
    return nullptr;
}

void CLogger::Stop(bool flush) {
    if (mWriterStarted) {
        if (!mEndedEvent) {
            return;
        }
        mRunning = false;
        ThreadQueues::WakeDrainers();
        if (sDestructorInvoked) {
            // The embedding program is going down and asked not to wait; join only a writer that has
            // already ended, and otherwise leave its events alone, since it may still use them.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (!COsUtilities::WaitForEventOrThreadTermination(mWriterThread, mEndedEvent.get(), 1, 5)) {
                return;
            }
        } else {
            COsUtilities::WaitForEventOrThreadTermination(mWriterThread, mEndedEvent.get(),
                                                          COsUtilities::INFINITE_TIMEOUT, 5);
        }
        // In one step as a fork sees it: a child either finds the writer listed (and lets it go) or
        // finds no writer to join.
        std::lock_guard<std::mutex> lock(sWritersLocker);
        EraseWriter(this);
        mWriterStarted = false;
        mEndedEvent.reset();
    }
    if (flush && !mRunning) {
        WriteAllLogs();
    }
}

// Lock order, the same as everywhere else: the life-cycle lock, the construction lock, the sink lock,
// the drain lock, then the leaves (a sink may log, which takes the queue list's lock and the threshold
// lock; the text-file sink takes its folder setting's lock when it opens a file). None of the locks
// taken here is held while a sink is called or the writer is joined, except the sink lock, which is
// waited for only briefly.
void CLogger::PrepareFork() {
    sConstructionLocker.lock();
    sSinksIdleAtFork = TryLockFor(sSinkLocker, FORK_WAIT_FOR_SINKS);
    ThreadQueues::LockForFork();
    sSeverityLocker.lock();
    sWritersLocker.lock();
    TextFileFolderLock::LockForFork();
}

void CLogger::ResumeAfterForkInParent() {
    TextFileFolderLock::UnlockAfterFork();
    sWritersLocker.unlock();
    sSeverityLocker.unlock();
    ThreadQueues::UnlockAfterForkInParent();
    if (sSinksIdleAtFork) {
        sSinkLocker.unlock();
    }
    sConstructionLocker.unlock();
}

void CLogger::ResumeAfterForkInChild() {
    TextFileFolderLock::UnlockAfterFork();
    if (!sSinksIdleAtFork) {
        CLogger* const cutOff = sSinkUser.load();
        if (cutOff != nullptr) {
            cutOff->AbandonBatch(sSinkInCall.load());
        }
        sSinkUser.store(nullptr);
        sSinkInCall.store(0);
    }
    for (CLogger* logger : sWriters) {
        logger->ContinueWithoutWriter();
    }
    sWriters.clear();
    if (sDelivery.load() == eQueued) {
        sDelivery = eDirect;
    }
    sWritersLocker.unlock();
    ThreadQueues::ResetAfterForkInChild();
    // A reader/writer lock remembers its writer's thread id, which is not the child's: unlocking would
    // leave it held. No other thread exists here, so a fresh lock is the same lock released.
    new (&sSeverityLocker) std::shared_mutex;
    new (&sConstructionLocker) std::shared_mutex;
    // Their holders, if any, did not come along.
    if (sSinksIdleAtFork) {
        sSinkLocker.unlock();
    } else {
        new (&sSinkLocker) std::mutex;
    }
    new (&sLifeLocker) std::mutex;
}

void CLogger::AbandonBatch(int sinkInCall) {
    // The batch may be half-way through a change: left to leak rather than freed.
    new (&mBatch) std::vector<CQueuedLine>;
    new (&mBatchText) std::string;
    new (&mLine) std::pair<ESeverity, std::string>(eInfo, std::string());
    for (auto sink = mSinks.begin(); sink != mSinks.end();) {
        if (dynamic_cast<CTextFileLogger*>(sink->second) != nullptr) {
            // Its buffer holds the parent's lines, which it would write out when deleted.
            sink->second = new CTextFileLogger();
            ++sink;
        } else if (dynamic_cast<CConsoleLogger*>(sink->second) != nullptr) {
            // The C library frees the stream's lock in a child; what the buffer holds is the parent's to
            // write.
            ::__fpurge(stdout);
            ++sink;
        } else if (sink->first == sinkInCall) {
            // The call may hold a lock of its own for good here (the C library's system-log lock is
            // one), so the child no longer calls it; it is left to leak too.
            sink = mSinks.erase(sink);
        } else {
            ++sink;
        }
    }
}

}  // namespace TovCommon
