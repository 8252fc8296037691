#include <TovCommon/LogSinks.h>
#include <TovCommon/Logger.h>

#include "LoggerTestSupport.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using TovCommon::CLogger;
using TovCommonTest::ParseLine;
using TovCommonTest::ParsedLine;

class CLoggerThreads : public TovCommonTest::LoggerFixture {
protected:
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

    void StartWriters(int writers, int lines) {
        for (int w = 0; w < writers; ++w) {
            mThreads.emplace_back([this, w, lines] {
                const std::string name = "w" + std::to_string(w);
                {
                    std::lock_guard<std::mutex> lock(mLocker);
                    mThreadOf[name] = static_cast<long>(::syscall(SYS_gettid));
                }
                for (int i = 0; i < lines; ++i) {
                    CLogger::Write(name + " " + std::to_string(i), CLogger::eError, "T");
                }
            });
        }
    }
    void JoinWriters() {
        for (std::thread& thread : mThreads) {
            thread.join();
        }
        mThreads.clear();
    }

    std::mutex mLocker;
    std::map<std::string, long> mThreadOf;
    std::vector<std::thread> mThreads;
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

// Holds the writer thread inside the sink until the test lets it go.
class GateSink : public TovCommon::IBaseLogger {
public:
    explicit GateSink(TovCommonTest::CapturingSink::Record& record) : mRecord(record) {}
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
        EXPECT_EQ(logger.QueuedLines(), 1000u);
        GateSink::Open();
        logger.Stop(true);
    }
    ASSERT_EQ(record.lines.size(), 1001u);
    EXPECT_NE(record.lines[0].second.find("Logger for "), std::string::npos);
    EXPECT_NE(record.lines[1000].second.find(" line 999\n"), std::string::npos);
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
