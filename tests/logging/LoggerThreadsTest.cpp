
#include <TovCommon/LogSinks.h>
#include <TovCommon/Logger.h>
#include <TovCommon/OsUtilities.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LoggerTestSupport.h"

namespace {

using TovCommon::CLogger;
using TovCommonTest::ParsedLine;
using TovCommonTest::ParseLine;

class CLoggerThreads : public TovCommonTest::LoggerFixture {
protected:
    void TearDown() override {
        StopWriters();  // a test that failed half-way still ends its threads
        JoinWriters();
        LoggerFixture::TearDown();
    }

    // Per writer: the sequence numbers found in the log file, checking every line's form on the way.
    std::map<std::string, std::vector<int>> SequencesByWriter() {
        std::map<std::string, std::vector<int>> found;
        for (const std::string& line : Lines(ReadFile(LogFile()))) {
            const ParsedLine parsed = ParseLine(line);
            EXPECT_TRUE(parsed.valid) << line;
            if (parsed.prefix != "T") {
                continue;
            }
            const size_t blank = parsed.message.find(' ');
            EXPECT_NE(blank, std::string::npos) << line;
            if (blank == std::string::npos) {
                continue;
            }
            const std::string writer = parsed.message.substr(0, blank);
            found[writer].push_back(std::stoi(parsed.message.substr(blank + 1)));
            const auto thread = mThreadOf.find(writer);
            if (thread != mThreadOf.end()) {
                EXPECT_EQ(parsed.thread, thread->second) << line;
            }
        }
        return found;
    }

    // Each writer logs its lines numbered from 0 (fewer once StopWriters is called), pausing after
    // every line when pause is not zero.
    void StartWriters(int writers, int lines,
                      std::chrono::microseconds pause = std::chrono::microseconds(0)) {
        for (int w = 0; w < writers; ++w) {
            mThreads.emplace_back([this, w, lines, pause] {
                const std::string name = "w" + std::to_string(w);
                {
                    std::lock_guard<std::mutex> lock(mLocker);
                    mThreadOf[name] = static_cast<long>(::syscall(SYS_gettid));
                }
                for (int i = 0; i < lines && !mStop; ++i) {
                    CLogger::Write(name + " " + std::to_string(i), CLogger::eError, "T");
                    ++mLogged;
                    if (pause.count() != 0) {
                        std::this_thread::sleep_for(pause);
                    }
                }
            });
        }
    }
    void StopWriters() { mStop = true; }
    void JoinWriters() {
        for (std::thread& thread : mThreads) {
            thread.join();
        }
        mThreads.clear();
    }

    std::mutex mLocker;
    std::map<std::string, long> mThreadOf;
    std::vector<std::thread> mThreads;
    std::atomic<bool> mStop{false};
    std::atomic<int> mLogged{0};
    std::atomic<int> mFolderSettings{0};  // calls made by a thread that sets the log folder
};

TEST_F(CLoggerThreads, ConcurrentWritersLoseNothingBelowTheQueueLimit) {
    CLogger::SetLogType(CLogger::eTextFile, true);
    StartWriters(4, 200);  // 800 lines can never fill the 1000-line queue
    JoinWriters();
    CLogger::DestroyInstance();
    const auto found = SequencesByWriter();
    ASSERT_EQ(found.size(), 4u);
    for (const auto& writer : found) {
        ASSERT_EQ(writer.second.size(), 200u) << writer.first;
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(writer.second[static_cast<size_t>(i)], i) << writer.first;
        }
    }
}

TEST_F(CLoggerThreads, WritersSurviveRestartsAndReconfiguration) {
    CLogger::SetLogType(CLogger::eTextFile, true);
    std::atomic<bool> done{false};
    std::thread control([&done] {
        for (int round = 0; round < 40 && !done; ++round) {
            CLogger::SetLogType(CLogger::eTextFile, true);
            CLogger::SetSeverity("Other", round % 2 == 0 ? CLogger::eDebug : CLogger::eNotice);
            CLogger::DestroyInstance();
            CLogger::SetLogType(CLogger::eTextFile, false);
            CLogger::EraseSeverity("Other");
        }
    });
    StartWriters(4, 3000);
    JoinWriters();
    done = true;
    control.join();
    CLogger::DestroyInstance();

    // Lines are dropped while a queue is full, but none is corrupted, duplicated or reordered.
    const auto found = SequencesByWriter();
    // Four writers at full speed outrun the one writer thread, so a writer may even lose all its lines.
    EXPECT_FALSE(found.empty());
    for (const auto& writer : found) {
        EXPECT_LE(writer.second.size(), 3000u);
        for (size_t i = 1; i < writer.second.size(); ++i) {
            ASSERT_LT(writer.second[i - 1], writer.second[i]) << writer.first;
        }
    }
}

TEST_F(CLoggerThreads, EveryThreadHasRoomForAThousandLines) {
    TovCommonTest::CapturingSink::Record record;
    TovCommonTest::TestLogger logger;  // no writer thread: lines wait until WriteAllLogs
    logger.Attach(CLogger::eConsole, new TovCommonTest::CapturingSink(record));
    const auto fill = [&logger](const std::string& name) {
        for (int i = 0; i < 1001; ++i) {
            logger.SingleWrite(name + " " + std::to_string(i), CLogger::eError, "T");
        }
    };
    std::thread other(fill, "other");
    other.join();
    fill("main");
    logger.WriteAllLogs();

    // Both threads keep lines 0 to 999 in order; each one's 1001st line found its own queue full.
    std::map<std::string, std::vector<int>> found;
    for (const auto& line : record.lines) {
        const ParsedLine parsed = ParseLine(line.second);
        ASSERT_TRUE(parsed.valid) << line.second;
        const size_t blank = parsed.message.find(' ');
        found[parsed.message.substr(0, blank)].push_back(std::stoi(parsed.message.substr(blank + 1)));
    }
    std::vector<int> expected(1000);
    for (int i = 0; i < 1000; ++i) {
        expected[static_cast<size_t>(i)] = i;
    }
    EXPECT_EQ(found["other"], expected);
    EXPECT_EQ(found["main"], expected);
    EXPECT_EQ(found.size(), 2u);
}

TEST_F(CLoggerThreads, CallsThatFollowEachOtherKeepTheirOrderAcrossThreads) {
    CLogger::SetLogType(CLogger::eTextFile, true);
    constexpr int ROUNDS = 300;
    // Two threads take turns: each logs only after the other's call has returned.
    std::mutex locker;
    std::condition_variable turned;
    int turn = 0;
    const auto player = [&](int me) {
        for (int round = 0; round < ROUNDS; ++round) {
            std::unique_lock<std::mutex> lock(locker);
            turned.wait(lock, [&] { return turn % 2 == me; });
            lock.unlock();
            CLogger::Write((me == 0 ? "a" : "b") + std::to_string(round), CLogger::eError, "P");
            lock.lock();
            ++turn;
            turned.notify_all();
        }
    };
    std::thread first(player, 0);
    std::thread second(player, 1);
    first.join();
    second.join();
    CLogger::DestroyInstance();

    std::vector<std::string> found;
    for (const std::string& line : Lines(ReadFile(LogFile()))) {
        const ParsedLine parsed = ParseLine(line);
        if (parsed.valid && parsed.prefix == "P") {
            found.push_back(parsed.message);
        }
    }
    std::vector<std::string> expected;
    for (int round = 0; round < ROUNDS; ++round) {
        expected.push_back("a" + std::to_string(round));
        expected.push_back("b" + std::to_string(round));
    }
    EXPECT_EQ(found, expected);
}

enum class ChildEnding { eUnderscoreExit, eDestroyInstance, eExit };

bool gForkedChild = false;

// In a forked child: logs one line and ends the chosen way.
[[noreturn]] void LogAndEnd(ChildEnding ending, int number) {
    gForkedChild = true;
    CLogger::Write("child " + std::to_string(number), CLogger::eError, "F");
    switch (ending) {
        case ChildEnding::eUnderscoreExit:
            ::_exit(0);
        case ChildEnding::eDestroyInstance:
            CLogger::DestroyInstance();
            ::_exit(0);
        case ChildEnding::eExit:
            std::exit(0);
    }
    ::_exit(1);
}

// Waits at most limit for the child to end with status 0; a child still running then is killed.
::testing::AssertionResult EndsInTime(pid_t child, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return ::testing::AssertionFailure()
               << "child " << child << " still ran after " << limit.count() << " s";
    }
    if (ended != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return ::testing::AssertionFailure() << "child " << child << " ended with status " << status;
    }
    return ::testing::AssertionSuccess();
}

std::string LogFileOf(pid_t process) {
    return TovCommon::CTextFileLogger::GetLogFolder() + TovCommon::COsUtilities::PATH_SEPARATOR +
           TovCommon::COsUtilities::GetExeFileName() + "_" + std::to_string(process) + "_1-Log.txt";
}

TEST_F(CLoggerThreads, ChildrenForkedWhileThreadsLogCanLogAndEnd) {
    TovCommon::CTextFileLogger::sMaxFileSize = 0xFFFFFFFFu;  // one parent file, however long the forks take
    CLogger::SetLogType(CLogger::eTextFile, true);
    StartWriters(3, 100000000, std::chrono::microseconds(200));
    // Forks start once the threads are under way. Starting threads allocate, and the allocator of
    // AddressSanitizer (as shipped with GCC 12) takes no lock around fork(): a child that inherits it held
    // hangs in its first allocation. Threads that log only reuse their memory.
    while (mLogged < 300) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const ChildEnding endings[] = {ChildEnding::eUnderscoreExit, ChildEnding::eDestroyInstance,
                                   ChildEnding::eExit};
    for (int number = 0; number < 40; ++number) {
        std::fflush(nullptr);  // a child that calls exit() flushes its copy of the buffers
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            LogAndEnd(endings[number % 3], number);
        }
        ASSERT_TRUE(EndsInTime(child, std::chrono::seconds(20))) << "child number " << number;
        // The child wrote its line itself, into a file of its own.
        const std::string childFile = LogFileOf(child);
        const std::vector<std::string> childLines = Lines(ReadFile(childFile));
        ASSERT_EQ(childLines.size(), 1u) << childFile;
        const ParsedLine parsed = ParseLine(childLines[0]);
        EXPECT_TRUE(parsed.valid) << childLines[0];
        EXPECT_EQ(parsed.prefix, "F");
        EXPECT_EQ(parsed.message, "child " + std::to_string(number));
        std::remove(childFile.c_str());
    }
    StopWriters();
    JoinWriters();
    CLogger::DestroyInstance();

    // The parent's lines are neither repeated by a child nor mixed with the children's.
    const auto found = SequencesByWriter();
    EXPECT_EQ(found.size(), 3u);
    for (const auto& writer : found) {
        for (size_t i = 1; i < writer.second.size(); ++i) {
            ASSERT_LT(writer.second[i - 1], writer.second[i]) << writer.first;
        }
    }
    for (const std::string& line : Lines(ReadFile(LogFile()))) {
        EXPECT_NE(ParseLine(line).prefix, "F") << line;
    }
}

// A child forked while another thread sets the log folder opens its own file all the same: it never
// inherits the folder setting's lock taken.
TEST_F(CLoggerThreads, ChildrenForkedWhileTheLogFolderIsSetCanLog) {
    CLogger::SetLogType(CLogger::eTextFile, true);
    // The default folder, set over and over: the lock is taken most of the time, and nothing is allocated
    // (see the test above for why that matters under AddressSanitizer).
    mThreads.emplace_back([this] {
        while (!mStop) {
            TovCommon::CTextFileLogger::SetFileLoggerPath("");
            ++mFolderSettings;
        }
    });
    while (mFolderSettings < 1000) {
        std::this_thread::yield();
    }
    for (int number = 0; number < 20; ++number) {
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            LogAndEnd(ChildEnding::eUnderscoreExit, number);
        }
        ASSERT_TRUE(EndsInTime(child, std::chrono::seconds(10))) << "child number " << number;
        const std::string childFile = LogFileOf(child);
        EXPECT_EQ(Lines(ReadFile(childFile)).size(), 1u) << childFile;
        std::remove(childFile.c_str());
    }
}

// Holds the writer thread inside the sink until the test lets it go.
class GateSink : public TovCommon::IBaseLogger {
public:
    // Each gate starts closed, also in a repeated run of the tests.
    explicit GateSink(TovCommonTest::CapturingSink::Record& record) : mRecord(record) {
        std::lock_guard<std::mutex> lock(sLocker);
        sEntered = false;
        sOpen = false;
    }
    void Write(const std::pair<CLogger::ESeverity, std::string>& line) override {
        std::unique_lock<std::mutex> lock(sLocker);
        sEntered = true;
        sChanged.notify_all();
        sChanged.wait(lock, [] { return sOpen; });
        mRecord.lines.push_back(line);
    }
    void Flush() override { ++mRecord.flushes; }

    static void WaitUntilEntered() {
        std::unique_lock<std::mutex> lock(sLocker);
        sChanged.wait(lock, [] { return sEntered; });
    }
    static void Open() {
        std::lock_guard<std::mutex> lock(sLocker);
        sOpen = true;
        sChanged.notify_all();
    }

    static std::mutex sLocker;
    static std::condition_variable sChanged;
    static bool sEntered;
    static bool sOpen;

private:
    TovCommonTest::CapturingSink::Record& mRecord;
};

std::mutex GateSink::sLocker;
std::condition_variable GateSink::sChanged;
bool GateSink::sEntered = false;
bool GateSink::sOpen = false;

TEST_F(CLoggerThreads, QueueHoldsAThousandLinesWhileTheWriterIsBusy) {
    TovCommonTest::CapturingSink::Record record;
    {
        TovCommonTest::TestLogger logger;
        logger.Attach(CLogger::eTextFile, new GateSink(record));
        ASSERT_TRUE(logger.Init(CLogger::eTextFile));
        EXPECT_EQ(logger.SinkCount(), 1u);  // Init keeps a sink already present under that key
        ASSERT_TRUE(logger.WriterStarted());
        GateSink::WaitUntilEntered();  // the writer holds the header line
        for (int i = 0; i < 1001; ++i) {
            logger.SingleWrite("line " + std::to_string(i), CLogger::eError, "T");
        }
        GateSink::Open();
        logger.Stop(true);
    }
    // The header, then lines 0 to 999: the 1001st found the thread's queue full.
    ASSERT_EQ(record.lines.size(), 1001u);
    EXPECT_NE(record.lines[0].second.find("Logger for "), std::string::npos);
    EXPECT_NE(record.lines[1].second.find(" line 0\n"), std::string::npos);
    EXPECT_NE(record.lines[1000].second.find(" line 999\n"), std::string::npos);
}

// Blocks each Write in read() on a pipe until the test closes the pipe's other end, as a sink stuck on a
// device that takes no output (a console nobody drains, a system log with no daemon behind it).
class PipeBlockedSink : public TovCommon::IBaseLogger {
public:
    struct Gate {
        Gate() { pipeOk = ::pipe(fds) == 0; }
        ~Gate() {
            Release();
            ::close(fds[0]);
        }
        void WaitUntilEntered() {
            std::unique_lock<std::mutex> lock(locker);
            changed.wait(lock, [this] { return entered; });
        }
        bool Left() {
            std::lock_guard<std::mutex> lock(locker);
            return left;
        }
        // Every blocked and later Write returns at once.
        void Release() {
            if (fds[1] >= 0) {
                ::close(fds[1]);
                fds[1] = -1;
            }
        }

        bool pipeOk = false;
        int fds[2] = {-1, -1};
        std::mutex locker;
        std::condition_variable changed;
        bool entered = false;  // a Write has reached read()
        bool left = false;     // a Write has come back from it
    };

    PipeBlockedSink(Gate& gate, TovCommonTest::CapturingSink::Record& record)
        : mGate(gate), mRecord(record) {}
    void Write(const std::pair<CLogger::ESeverity, std::string>& line) override {
        {
            std::lock_guard<std::mutex> lock(mGate.locker);
            mGate.entered = true;
            mGate.changed.notify_all();
        }
        char byte = 0;
        while (::read(mGate.fds[0], &byte, 1) < 0 && errno == EINTR) {
        }
        {
            std::lock_guard<std::mutex> lock(mGate.locker);
            mGate.left = true;
        }
        mRecord.lines.push_back(line);
    }
    void Flush() override { ++mRecord.flushes; }

private:
    Gate& mGate;
    TovCommonTest::CapturingSink::Record& mRecord;
};

// fork() must not wait for a sink stuck in a system call. The child drops the sink it cut off in the
// middle of a call (whatever that call held stays held there) and logs through the others, into a file
// of its own that holds none of the parent's unwritten lines.
TEST_F(CLoggerThreads, ForkReturnsWhileASinkIsBlockedInASystemCall) {
    PipeBlockedSink::Gate gate;
    ASSERT_TRUE(gate.pipeOk);
    TovCommonTest::CapturingSink::Record record;
    TovCommonTest::TestLogger logger;
    logger.Attach(CLogger::eTextFile, new TovCommon::CTextFileLogger);
    logger.Attach(CLogger::eDebugView, new PipeBlockedSink(gate, record));
    ASSERT_TRUE(logger.Init(CLogger::eTextFile | CLogger::eDebugView));
    ASSERT_TRUE(logger.WriterStarted());
    // The header sits in the text-file sink's buffer, and the writer is blocked in the second sink.
    gate.WaitUntilEntered();

    std::mutex locker;
    std::condition_variable forked;
    bool returned = false;
    bool sinkLeftFirst = false;
    pid_t child = -1;
    std::fflush(nullptr);
    std::thread forker([&] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            gForkedChild = true;
            logger.SingleWrite("child", CLogger::eError, "F");
            logger.WriteAllLogs();
            ::_exit(0);
        }
        const bool left = gate.Left();
        std::lock_guard<std::mutex> lock(locker);
        child = pid;
        sinkLeftFirst = left;
        returned = true;
        forked.notify_all();
    });
    {
        // Only a guard against a hang: released without a wait, the sink lets fork() go on after all.
        std::unique_lock<std::mutex> lock(locker);
        forked.wait_for(lock, std::chrono::seconds(30), [&returned] { return returned; });
    }
    gate.Release();
    forker.join();
    EXPECT_FALSE(sinkLeftFirst) << "fork() waited for the blocked sink";
    ASSERT_NE(child, -1);
    ASSERT_TRUE(EndsInTime(child, std::chrono::seconds(20)));

    const std::string childFile = LogFileOf(child);
    const std::vector<std::string> childLines = Lines(ReadFile(childFile));
    ASSERT_EQ(childLines.size(), 1u) << childFile;
    EXPECT_EQ(ParseLine(childLines[0]).message, "child");
    std::remove(childFile.c_str());

    logger.SingleWrite("parent", CLogger::eError, "P");
    logger.Stop(true);
    // The parent's sinks got the header once, then the later line.
    const std::vector<std::string> parentLines = Lines(ReadFile(LogFile()));
    ASSERT_EQ(parentLines.size(), 2u);
    EXPECT_NE(parentLines[0].find("Logger for "), std::string::npos);
    EXPECT_EQ(ParseLine(parentLines[1]).message, "parent");
    ASSERT_EQ(record.lines.size(), 2u);
    EXPECT_EQ(record.lines[0].second + record.lines[1].second, parentLines[0] + "\n" + parentLines[1] + "\n");
}

// The system call a thread of this process is in, as /proc shows it: its number (-1 while the thread
// runs) and its first two arguments.
struct SystemCall {
    long number = -1;
    unsigned long args[2] = {0, 0};
};

SystemCall SystemCallOf(long thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    SystemCall call;
    std::string number;
    if (in >> number && number != "running") {
        call.number = std::stol(number);
        in >> std::hex >> call.args[0] >> call.args[1];
    }
    return call;
}

std::vector<long> ThreadsOfThisProcess() {
    std::vector<long> threads;
    DIR* folder = ::opendir("/proc/self/task");
    if (folder != nullptr) {
        while (const dirent* entry = ::readdir(folder)) {
            if (entry->d_name[0] != '.') {
                threads.push_back(std::stol(entry->d_name));
            }
        }
        ::closedir(folder);
    }
    return threads;
}

// Polls until condition holds; false when it still does not after a bound that only guards against a
// hang.
template <typename Condition>
bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool WaitsOnFutex(long thread) {
    const SystemCall call = SystemCallOf(thread);
    const unsigned long operation = call.args[1] & FUTEX_CMD_MASK;
    return call.number == SYS_futex && (operation == FUTEX_WAIT || operation == FUTEX_WAIT_BITSET);
}

// DestroyInstance waits for the writer thread, which is stuck opening its log file (a FIFO nobody
// reads); a fork meanwhile returns all the same, and the child logs into a file of its own.
TEST_F(CLoggerThreads, ForkReturnsWhileDestroyInstanceWaitsForABlockedSink) {
    const std::string folder = TovCommon::CTextFileLogger::GetLogFolder();
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(LogFile().c_str(), 0600), 0);
    CLogger::SetLogType(CLogger::eTextFile, true);  // its writer opens the FIFO for the header
    ASSERT_TRUE(Eventually([] {
        for (long thread : ThreadsOfThisProcess()) {
            if (SystemCallOf(thread).number == SYS_openat) {
                return true;
            }
        }
        return false;
    })) << "the writer never blocked opening "
        << LogFile();

    std::atomic<long> destroyer{0};
    std::thread destroying([&destroyer] {
        destroyer = static_cast<long>(::syscall(SYS_gettid));
        CLogger::DestroyInstance();
    });
    ASSERT_TRUE(Eventually([&destroyer] { return destroyer != 0 && WaitsOnFutex(destroyer); }));

    std::mutex locker;
    std::condition_variable forked;
    bool returned = false;
    bool openedFirst = false;
    std::atomic<bool> opened{false};
    pid_t child = -1;
    std::fflush(nullptr);
    std::thread forker([&] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            LogAndEnd(ChildEnding::eUnderscoreExit, 0);
        }
        const bool first = opened;
        std::lock_guard<std::mutex> lock(locker);
        child = pid;
        openedFirst = first;
        returned = true;
        forked.notify_all();
    });
    {
        // Only a guard against a hang, as in the test above.
        std::unique_lock<std::mutex> lock(locker);
        forked.wait_for(lock, std::chrono::seconds(30), [&returned] { return returned; });
    }
    opened = true;
    const int reader = ::open(LogFile().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    destroying.join();
    forker.join();
    EXPECT_FALSE(openedFirst) << "fork() waited for the blocked sink";
    ASSERT_GE(reader, 0);
    char header[4096] = {};
    const ssize_t got = ::read(reader, header, sizeof header - 1);
    ::close(reader);
    EXPECT_NE(std::string(header, got > 0 ? static_cast<size_t>(got) : 0).find("Logger for "),
              std::string::npos);
    ASSERT_NE(child, -1);
    ASSERT_TRUE(EndsInTime(child, std::chrono::seconds(20)));
    const std::string childFile = LogFileOf(child);
    const std::vector<std::string> childLines = Lines(ReadFile(childFile));
    ASSERT_EQ(childLines.size(), 1u) << childFile;
    EXPECT_EQ(ParseLine(childLines[0]).message, "child 0");
    std::remove(childFile.c_str());
    std::remove(LogFile().c_str());
}

// Throws on its first line and tells the test when it has.
class ThrowingSink : public TovCommon::IBaseLogger {
public:
    void Write(const std::pair<CLogger::ESeverity, std::string>&) override {
        std::lock_guard<std::mutex> lock(sLocker);
        if (!sThrown) {
            sThrown = true;
            sChanged.notify_all();
            throw std::runtime_error("sink failure");
        }
    }
    void Flush() override {}
    static void WaitUntilThrown() {
        std::unique_lock<std::mutex> lock(sLocker);
        sChanged.wait(lock, [] { return sThrown; });
    }

    static std::mutex sLocker;
    static std::condition_variable sChanged;
    static bool sThrown;
};

std::mutex ThrowingSink::sLocker;
std::condition_variable ThrowingSink::sChanged;
bool ThrowingSink::sThrown = false;

TEST_F(CLoggerThreads, WriterThreadOutlivesASinkThatThrows) {
    ThrowingSink::sThrown = false;  // a repeated run throws again
    TovCommonTest::CapturingSink::Record record;
    {
        TovCommonTest::TestLogger logger;
        logger.Attach(CLogger::eConsole, new ThrowingSink);
        logger.Attach(CLogger::eTextFile, new TovCommonTest::CapturingSink(record));
        ASSERT_TRUE(logger.Init(CLogger::eConsole | CLogger::eTextFile));
        ThrowingSink::WaitUntilThrown();  // the header's batch is lost with the exception
        logger.SingleWrite("after the failure", CLogger::eError, "T");
        logger.Stop(true);
    }
    ASSERT_EQ(record.lines.size(), 1u);
    EXPECT_NE(record.lines[0].second.find(" after the failure\n"), std::string::npos);
}

}  // namespace

// Asked by LeakSanitizer at exit. A child forked while other threads ran holds memory that only those
// threads referred to, and they did not come along: that is not a leak of the child's own.
extern "C" int __lsan_is_turned_off() { return gForkedChild ? 1 : 0; }
