// The logger core: threshold lookup, line formatting, the queue and the writer thread.
#include <TovCommon/LogSinks.h>
#include <TovCommon/Logger.h>
#include <TovCommon/OsUtilities.h>
#include <TovCommon/Version.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <thread>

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

// What a logging thread keeps between calls: its kernel thread id, and the local time of day as
// " HH:MM:SS" for the second it last logged in, so that the time is converted once per second.
struct CThreadFormat {
    long threadId = static_cast<long>(::syscall(SYS_gettid));
    time_t second = static_cast<time_t>(-1);
    char clock[9] = {' ', '0', '0', ':', '0', '0', ':', '0', '0'};

    const char* ClockOf(time_t now) {
        if (now != second) {
            struct tm local {};
            char text[16] = {};
            if (localtime_r(&now, &local) != nullptr && std::strftime(text, sizeof text, " %T", &local) == sizeof clock) {
                std::memcpy(clock, text, sizeof clock);
            }
            second = now;
        }
        return clock;
    }
};

thread_local CThreadFormat tFormat;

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
        // A second look after the creation: another thread may destroy the instance in between, and
        // then the line is dropped rather than chasing a logger that keeps going away.
        for (int round = 0; round < 2; ++round) {
            {
                std::shared_lock<std::shared_mutex> lock(sConstructionLocker);
                if (sTheInstance) {
                    sTheInstance->SingleWrite(message, severity, prefix);
                    return;
                }
            }
            if (round == 0) {
                CreateTheInstance(sAutoLogType.load() ? 0 : sLogType.load());
            }
        }
    } catch (...) {
        // Logging never throws to its caller.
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

void CLogger::SeverityChanged() {
    sSeverityGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void CLogger::CreateTheInstance(int mask) {
    std::unique_lock<std::shared_mutex> lock(sConstructionLocker);
    CreateLocked(mask);
}

void CLogger::CreateLocked(int mask) {
    sDestructorInvoked = false;
    if (sTheInstance) {
        return;
    }
    SetSeverity(SEVERITY_DEFAULT_PREFIX, eError);
    sTheInstance = std::make_shared<CLogger>();
    sTheInstance->Init(mask);
}

void CLogger::DestroyInstance() {
    std::unique_lock<std::shared_mutex> lock(sConstructionLocker);
    DestroyLocked();
}

void CLogger::DestroyLocked() {
    if (sTheInstance) {
        sTheInstance->Stop(true);
        sTheInstance.reset();
    }
}

void CLogger::SetLogType(int mask, bool force) {
    sAutoLogType = (mask == 0);
    // Destruction and re-creation under one hold of the lock, so that a Write on another thread cannot
    // slip in an instance with the old mask between them.
    std::unique_lock<std::shared_mutex> lock(sConstructionLocker);
    if (force || !sTheInstance || (sLogType.load() == 0 && mask != 0)) {
        DestroyLocked();
        CreateLocked(mask);
    }
}

std::string CLogger::GetFileLoggerPath() {
    return CTextFileLogger::GetFileLoggerPath();
}

void CLogger::SetFileLoggerPath(const std::string& folder) {
    if (folder != CTextFileLogger::GetFileLoggerPath()) {
        CTextFileLogger::SetFileLoggerPath(folder);
        DestroyInstance();
    }
}

CLogger::CLogger() : mWakeEvent(COsUtilities::EventCreate(false), COsUtilities::EventDestroy) {
    mLine.first = eInfo;
}

CLogger::~CLogger() {
    Stop(false);
    for (auto& sink : mSinks) {
        delete sink.second;
    }
    mSinks.clear();
    mWakeEvent.reset();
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
    SingleWrite("Logger for " + COsUtilities::GetExeFileName() + "/" + COsUtilities::GetDLLFileName() +
                    ", version number: " + HeaderLineVersion(),
                eInfo, "");
    mEndedEvent.reset(COsUtilities::EventCreate(false), COsUtilities::EventDestroy);
    // Running is set before the start so that the writer's own "not running" at its end cannot be
    // overwritten; a thread that did not start leaves it false, and Stop(true) then writes the queue.
    mRunning = true;
    void* thread = COsUtilities::CreateThread(WriteLogsThread, this);
    mWriterStarted = (thread != nullptr);
    mWriterThread = reinterpret_cast<unsigned long>(thread);
    if (!mWriterStarted) {
        mRunning = false;
    }
    return true;
}

void CLogger::SingleWrite(const std::string& message, ESeverity severity, const std::string& prefix) {
    try {
        CThreadFormat& format = tFormat;
        // Everything between the prefix and the message: " (" severity ") " thread " " stamp [clock] " ".
        char head[96];
        char* out = PutText(head, " (", 2);
        out = PutDecimal(out, static_cast<uint32_t>(severity));
        out = PutText(out, ") ", 2);
        out = PutDecimal(out, static_cast<uint64_t>(format.threadId));
        *out++ = ' ';
        const uint64_t milliseconds = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                std::chrono::system_clock::now().time_since_epoch())
                                                                .count());
        const uint32_t low = static_cast<uint32_t>(milliseconds);
        out = PutDecimal(out, (low / 1000) % 65536);
        const uint32_t fraction = low % 1000;
        *out++ = '.';
        *out++ = static_cast<char>('0' + fraction / 100);
        *out++ = static_cast<char>('0' + fraction / 10 % 10);
        *out++ = static_cast<char>('0' + fraction % 10);
        if ((sLogType.load(std::memory_order_relaxed) & eTextFile) != 0) {
            out = PutText(out, format.ClockOf(static_cast<time_t>(milliseconds / 1000)), sizeof format.clock);
        }
        *out++ = ' ';
        const size_t headLength = static_cast<size_t>(out - head);

        // The line keeps the message's own line end; a final NUL becomes a newline, and anything else
        // gets a newline added. An empty message leaves the separator blank last.
        size_t messageLength = message.size();
        const char last = message.empty() ? ' ' : message.back();
        const bool nulEnd = last == '\0';
        if (nulEnd) {
            --messageLength;
        }
        const bool addNewline = nulEnd || (last != '\n' && last != '\r');
        const size_t length = prefix.size() + headLength + messageLength + (addNewline ? 1 : 0);

        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mQueueLocker);
            if (mQueue.size() >= MAX_QUEUED_LINES) {
                return;
            }
            wake = mQueue.empty();
            const size_t offset = mQueueText.size();
            mQueueText.append(prefix).append(head, headLength).append(message, 0, messageLength);
            if (addNewline) {
                mQueueText.push_back('\n');
            }
            mQueue.push_back(CQueuedLine{severity, offset, length});
        }
        // The writer takes the whole queue at once, so it needs waking only when the queue was empty.
        if (wake) {
            COsUtilities::EventSet(mWakeEvent.get());
        }
    } catch (...) {
        // The line is lost; logging never throws to its caller.
    }
}

void CLogger::WriteAllLogs() {
    // Left over only when a sink threw half-way through the last batch; those lines are lost.
    mBatch.clear();
    mBatchText.clear();
    {
        std::lock_guard<std::mutex> lock(mQueueLocker);
        mBatch.swap(mQueue);
        mBatchText.swap(mQueueText);
    }
    for (const CQueuedLine& queued : mBatch) {
        mLine.first = queued.severity;
        mLine.second.assign(mBatchText, queued.offset, queued.length);
        for (auto& sink : mSinks) {
            sink.second->Write(mLine);
        }
    }
    if (!mBatch.empty()) {
        for (auto& sink : mSinks) {
            sink.second->Flush();
        }
    }
    mBatch.clear();
    mBatchText.clear();
    // One burst of huge messages should not pin its memory for the life of the process.
    constexpr size_t KEEP_CAPACITY = 4u << 20;
    if (mBatchText.capacity() > KEEP_CAPACITY) {
        std::string().swap(mBatchText);
    }
    if (mLine.second.capacity() > KEEP_CAPACITY) {
        std::string().swap(mLine.second);
    }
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
    while (COsUtilities::EventWait(logger->mWakeEvent.get(), COsUtilities::INFINITE_TIMEOUT) != 1) {
        try {
            logger->WriteAllLogs();
        } catch (...) {
            // An exception leaving this thread would end the process; the batch is lost instead.
        }
    }
    return nullptr;
}

void CLogger::Stop(bool flush) {
    if (mWriterStarted) {
        if (!mEndedEvent) {
            return;
        }
        COsUtilities::EventCancel(mWakeEvent.get());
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
        mWriterStarted = false;
        mEndedEvent.reset();
    }
    if (flush && !mRunning) {
        WriteAllLogs();
    }
}

}  // namespace TovCommon
