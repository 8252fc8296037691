/*
 * Drives the logger along two routes. Tests of line format, queue and sink order build a
 * TestLogger without a writer thread, attach recording sinks and empty the queue themselves, so
 * the outcome is fixed when the call returns. The others go through the static interface, where
 * Write or SetLogType creates the shared instance, and call DestroyInstance before reading the log
 * file, since that gets the queued lines written. Severity table, sink type and log folder are
 * process-wide, so these tests rely on the fixture to save and restore them.
 */
#include <TovCommon/LogSinks.h>
#include <TovCommon/Logger.h>
#include <TovCommon/OsUtilities.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "LoggerTestSupport.h"

namespace {

using TovCommon::CLogger;
using TovCommon::CTextFileLogger;
using TovCommonTest::CapturingSink;
using TovCommonTest::TestLogger;

using TovCommonTest::ParsedLine;
using TovCommonTest::ParseLine;

// The kernel's thread id, which is the number a log line shows, not the pthread handle.
long ThisThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

uint64_t NowMilliseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// The stamp the logger prints for a clock reading: low 32 bits of the milliseconds, seconds mod 65536.
double StampOf(uint64_t milliseconds) {
    // For 65537250 ms the low 32 bits are the whole value; 65537 seconds modulo 65536 is 1, and
    // the remaining 250 ms make the stamp 1.25.
    const uint32_t low = static_cast<uint32_t>(milliseconds);
    return (low / 1000) % 65536 + (low % 1000) / 1000.0;
}

class CLoggerTest : public TovCommonTest::LoggerFixture {};

TEST_F(CLoggerTest, LineCarriesPrefixSeverityThreadStampAndMessage) {
    CLogger::sLogType = 0;
    // Declared before the logger because the attached sink keeps a reference to it, and the logger
    // that owns the sink must be destroyed first.
    CapturingSink::Record record;
    TestLogger logger;
    logger.Attach(CLogger::eConsole, new CapturingSink(record));

    // The clock is read on both sides of SingleWrite but before WriteAllLogs, so the bounds hold
    // only if the stamp is taken when the line is queued, not when it is written.
    const uint64_t before = NowMilliseconds();
    logger.SingleWrite("hello world", CLogger::eWarning, "Common");
    const uint64_t after = NowMilliseconds();
    logger.WriteAllLogs();

    ASSERT_EQ(record.lines.size(), 1u);
    EXPECT_EQ(record.lines[0].first, CLogger::eWarning);
    const ParsedLine parsed = ParseLine(record.lines[0].second);
    ASSERT_TRUE(parsed.valid) << record.lines[0].second;
    EXPECT_EQ(parsed.prefix, "Common");
    EXPECT_EQ(parsed.severity, 3);
    EXPECT_EQ(parsed.thread, ThisThreadId());
    // Without the text-file sink there is no wall-clock time.
    EXPECT_EQ(parsed.clock, "");
    EXPECT_EQ(parsed.message, "hello world\n");
    const double stamp = std::stod(parsed.stamp);
    const double first = StampOf(before);
    const double last = StampOf(after);
    // The stamp also drops back to 0 when the low 32 bits of the milliseconds wrap, after
    // 35127.295; that case is skipped here as well.
    if (first <= last) {  // not across the 65536-second wrap
        // Half a millisecond absorbs the rounding of decimal text and doubles, yet a stamp one
        // whole millisecond outside the bounds still fails.
        EXPECT_GE(stamp, first - 0.0005);
        EXPECT_LE(stamp, last + 0.0005);
    }
    EXPECT_EQ(record.flushes, 1);
}

TEST_F(CLoggerTest, WallClockTimeAppearsWithTheTextFileSink) {
    // TestLogger skips Init, so the test sets the process-wide type itself to agree with the sink
    // it attaches.
    CLogger::sLogType = CLogger::eTextFile;
    CapturingSink::Record record;
    TestLogger logger;
    logger.Attach(CLogger::eTextFile, new CapturingSink(record));

    std::vector<std::string> accepted;
    for (int attempt = 0; attempt < 3 && accepted.empty(); ++attempt) {
        const time_t before = std::time(nullptr);
        logger.SingleWrite("timed", CLogger::eInfo, "P");
        const time_t after = std::time(nullptr);
        logger.WriteAllLogs();
        if (before != after) {
            continue;  // the second turned over during the call: ambiguous, try again
        }
        struct tm local {};
        // The parsed clock keeps its leading blank, so the expected text has one too: " 08:05:09"
        // is 9 characters and fits with its terminator.
        char expected[16];
        localtime_r(&before, &local);
        std::strftime(expected, sizeof expected, " %H:%M:%S", &local);
        // Lines of ambiguous attempts stay in the record, so only the last one belongs to this
        // attempt.
        const ParsedLine parsed = ParseLine(record.lines.back().second);
        ASSERT_TRUE(parsed.valid) << record.lines.back().second;
        EXPECT_EQ(parsed.clock, expected);
        EXPECT_EQ(parsed.message, "timed\n");
        accepted.push_back(parsed.clock);
    }
    // Fails if the second turned over in all three attempts, so the test cannot pass without
    // having compared a time.
    EXPECT_FALSE(accepted.empty());
}

struct LineEndCase {
    std::string message;
    std::string expectedEnd;  // what the line ends with after "... "
};

class CLoggerLineEnd : public TovCommonTest::LoggerFixture,
                       public ::testing::WithParamInterface<LineEndCase> {};

TEST_P(CLoggerLineEnd, EveryLineEndsInExactlyOneLineEnd) {
    CLogger::sLogType = 0;
    CapturingSink::Record record;
    TestLogger logger;
    logger.Attach(CLogger::eConsole, new CapturingSink(record));
    logger.SingleWrite(GetParam().message, CLogger::eError, "X");
    logger.WriteAllLogs();
    ASSERT_EQ(record.lines.size(), 1u);
    const std::string& line = record.lines[0].second;
    const std::string& end = GetParam().expectedEnd;
    // Guards the subtraction below: with a shorter line the unsigned result would wrap and substr
    // would throw.
    ASSERT_GE(line.size(), end.size());
    EXPECT_EQ(line.substr(line.size() - end.size()), end);
    // The separator before the message is a blank.
    EXPECT_EQ(line[line.size() - end.size() - 1], ' ') << line;
}

// A final newline or carriage return already counts as the line end and gets no second one, and a
// final NUL is replaced by a newline. A newline inside the message stays. The NUL case gives its
// length of 4, as a plain literal would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(Messages, CLoggerLineEnd,
                         ::testing::Values(LineEndCase{"plain", "plain\n"},
                                           LineEndCase{"newline\n", "newline\n"},
                                           LineEndCase{"return\r", "return\r"},
                                           LineEndCase{std::string("nul\0", 4), "nul\n"},
                                           LineEndCase{"", "\n"}, LineEndCase{"two\nlines", "two\nlines\n"}));

TEST_F(CLoggerTest, HeaderLineIsTheFirstLineOfTheFile) {
    // Forcing the type creates the instance at once, and its header is queued before any line of
    // the caller.
    CLogger::SetLogType(CLogger::eTextFile, true);
    CLogger::Write("after the header", CLogger::eError, "Common");
    CLogger::DestroyInstance();

    const std::vector<std::string> lines = Lines(ReadFile(LogFile()));
    ASSERT_EQ(lines.size(), 2u);
    ParsedLine parsed = ParseLine(lines[0]);
    ASSERT_TRUE(parsed.valid) << lines[0];
    EXPECT_EQ(parsed.prefix, "");
    // With an empty prefix the line starts at the blank before the severity; the header is logged
    // as info, 2.
    EXPECT_EQ(lines[0].substr(0, 5), " (2) ");
    EXPECT_NE(parsed.clock, "");
    const std::string start =
        "Logger for " + TovCommon::COsUtilities::GetExeFileName() + "/libTovCommonUtilities.so";
    const std::string end = ", version number: 4.36.0010.10";
    // Only the start and the end of the header are compared; what stands between them is left
    // open.
    EXPECT_EQ(parsed.message.rfind(start, 0), 0u) << parsed.message;
    ASSERT_GE(parsed.message.size(), end.size());
    EXPECT_EQ(parsed.message.substr(parsed.message.size() - end.size()), end);
    parsed = ParseLine(lines[1]);
    ASSERT_TRUE(parsed.valid) << lines[1];
    EXPECT_EQ(parsed.prefix, "Common");
    EXPECT_EQ(parsed.severity, 4);
    // Lines splits at newlines and drops them, so messages read from a file lack the "\n" that
    // captured lines have.
    EXPECT_EQ(parsed.message, "after the header");
}

TEST_F(CLoggerTest, FirstWriteWithoutDefaultEntryPassesThenDefaultIsError) {
    CLogger::sSeverity.clear();
    // The table was edited directly, so the change must be announced by hand; otherwise this
    // thread could go on using a threshold cached in an earlier test.
    CLogger::SeverityChanged();
    CLogger::sLogType = CLogger::eTextFile;
    // With the automatic type on, the instance that Write creates would take the system log, and
    // there would be no file to read.
    CLogger::sAutoLogType = false;

    CLogger::Write("first, debug", CLogger::eDebug, "Other");  // the default entry reads as 0
    // The first call has put the missing default in place. From here info and warning (2 and 3)
    // fall below error (4) and are dropped, while error and notice pass.
    EXPECT_EQ(CLogger::sSeverity.at(CLogger::SEVERITY_DEFAULT_PREFIX), CLogger::eError);
    CLogger::Write("info", CLogger::eInfo, "Other");
    CLogger::Write("warning", CLogger::eWarning, "Other");
    CLogger::Write("error", CLogger::eError, "Other");
    CLogger::Write("notice", CLogger::eNotice, "Other");
    CLogger::DestroyInstance();

    std::vector<std::string> messages;
    for (const std::string& line : Lines(ReadFile(LogFile()))) {
        const ParsedLine parsed = ParseLine(line);
        ASSERT_TRUE(parsed.valid) << line;
        // Leaves out the header, whose prefix is empty.
        if (parsed.prefix == "Other") {
            messages.push_back(parsed.message);
        }
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"first, debug", "error", "notice"}));
}

TEST_F(CLoggerTest, PrefixEntryOverridesTheDefault) {
    CLogger::SetLogType(CLogger::eTextFile, true);
    CLogger::SetSeverity("Common", CLogger::eDebug);
    CLogger::Write("common debug", CLogger::eDebug, "Common");
    CLogger::Write("other debug", CLogger::eDebug, "Other");
    CLogger::Write("other error", CLogger::eError, "Other");
    // A change of the table is seen at once by a thread that has cached the old threshold.
    CLogger::SetSeverity("Common", CLogger::eNotice);
    CLogger::Write("common error", CLogger::eError, "Common");
    // Without its own entry the prefix is measured against the default again. So the error blocked
    // by the notice threshold is missing from the result, and the same severity passes after the
    // erase.
    CLogger::EraseSeverity("Common");
    CLogger::Write("common error again", CLogger::eError, "Common");
    CLogger::DestroyInstance();

    std::vector<std::string> messages;
    for (const std::string& line : Lines(ReadFile(LogFile()))) {
        const ParsedLine parsed = ParseLine(line);
        ASSERT_TRUE(parsed.valid) << line;
        if (!parsed.prefix.empty()) {
            messages.push_back(parsed.prefix + ": " + parsed.message);
        }
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"Common: common debug", "Other: other error",
                                                  "Common: common error again"}));
}

TEST_F(CLoggerTest, ThousandAndFirstLineIsDroppedUntilTheQueueIsTaken) {
    CapturingSink::Record record;
    TestLogger logger;
    logger.Attach(CLogger::eConsole, new CapturingSink(record));
    for (int i = 0; i < 1001; ++i) {
        logger.SingleWrite("line " + std::to_string(i), CLogger::eError, "Q");
    }
    logger.WriteAllLogs();
    ASSERT_EQ(record.lines.size(), 1000u);
    EXPECT_NE(record.lines.front().second.find(" line 0\n"), std::string::npos);
    EXPECT_NE(record.lines.back().second.find(" line 999\n"), std::string::npos);
    EXPECT_EQ(record.flushes, 1);

    // WriteAllLogs has emptied the queue, so there is room again, and the record grows from 1000
    // to 1001 lines.
    logger.SingleWrite("accepted again", CLogger::eError, "Q");
    logger.WriteAllLogs();
    ASSERT_EQ(record.lines.size(), 1001u);
    EXPECT_NE(record.lines.back().second.find(" accepted again\n"), std::string::npos);
    // An empty batch does not flush.
    logger.WriteAllLogs();
    // Three calls to WriteAllLogs, but only two had lines to write.
    EXPECT_EQ(record.flushes, 2);
}

TEST_F(CLoggerTest, LinesReachEverySinkInKeyOrder) {
    std::vector<std::string> calls;
    struct OrderSink : TovCommon::IBaseLogger {
        OrderSink(std::vector<std::string>& c, std::string n) : calls(c), name(std::move(n)) {}
        void Write(const std::pair<CLogger::ESeverity, std::string>& line) override {
            // The last character is the line end, so the one before it is the end of the message:
            // a line ending in "a\n" is recorded as "a".
            calls.push_back(name + ":" + line.second.substr(line.second.size() - 2, 1));
        }
        void Flush() override { calls.push_back(name + ":flush"); }
        std::vector<std::string>& calls;
        std::string name;
    };
    TestLogger logger;
    // Attached in a different order from the one expected below, so the result shows that the
    // sinks' keys decide and not the order of attaching.
    logger.Attach(CLogger::eDebugView, new OrderSink(calls, "syslog"));
    logger.Attach(CLogger::eConsole, new OrderSink(calls, "console"));
    logger.Attach(CLogger::eTextFile, new OrderSink(calls, "file"));
    logger.SingleWrite("a", CLogger::eError, "");
    logger.SingleWrite("b", CLogger::eError, "");
    logger.WriteAllLogs();
    // Each line goes to every sink before the next line is taken, and the flushes follow once the
    // whole batch is written.
    EXPECT_EQ(calls, (std::vector<std::string>{"console:a", "file:a", "syslog:a", "console:b", "file:b",
                                               "syslog:b", "console:flush", "file:flush", "syslog:flush"}));
}

TEST_F(CLoggerTest, StopWithoutWriterThreadWritesTheQueueOnTheCaller) {
    CapturingSink::Record record;
    TestLogger logger;
    logger.Attach(CLogger::eConsole, new CapturingSink(record));
    ASSERT_FALSE(logger.WriterStarted());
    logger.SingleWrite("queued", CLogger::eError, "S");
    // Stop(false) returns with the line still queued. Nothing is lost by it: the later Stop(true)
    // finds the line and writes it on this thread.
    logger.Stop(false);
    EXPECT_TRUE(record.lines.empty());
    logger.Stop(true);
    ASSERT_EQ(record.lines.size(), 1u);
    EXPECT_NE(record.lines[0].second.find(" queued\n"), std::string::npos);
}

TEST_F(CLoggerTest, DestroyInstanceWritesEveryQueuedLineInOrder) {
    CLogger::SetLogType(CLogger::eTextFile, true);
    // 900 lines stay below the limit of 1000 a thread, so none is dropped even if the writer
    // thread takes nothing before DestroyInstance.
    for (int i = 0; i < 900; ++i) {
        CLogger::Write("line " + std::to_string(i), CLogger::eError, "L");
    }
    CLogger::DestroyInstance();
    EXPECT_FALSE(CLogger::sTheInstance);
    const std::vector<std::string> lines = Lines(ReadFile(LogFile()));
    ASSERT_EQ(lines.size(), 901u);
    for (int i = 0; i < 900; ++i) {
        // Index 0 is the header, so line i of the loop is found at i + 1.
        const std::string& line = lines[static_cast<size_t>(i) + 1];
        const std::string end = " line " + std::to_string(i);
        ASSERT_EQ(line.substr(line.size() - end.size()), end);
    }
}

TEST_F(CLoggerTest, SetLogTypeKeepsTheRunningInstanceUnlessForced) {
    CLogger::SetLogType(CLogger::eTextFile, true);
    // Kept only to compare identity; the forced change below destroys the object, and the pointer
    // must not be used after that.
    const CLogger* first = CLogger::sTheInstance.get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CLogger::sLogType, CLogger::eTextFile);

    CLogger::SetLogType(CLogger::eConsole, false);
    EXPECT_EQ(CLogger::sTheInstance.get(), first);
    EXPECT_EQ(CLogger::sLogType, CLogger::eTextFile);

    // Capture has to start before the change of type, because the new instance may print its
    // header from the writer thread at once.
    testing::internal::CaptureStdout();
    CLogger::SetLogType(CLogger::eConsole, true);
    // Comparing with the old address would prove nothing, since a new object can be placed where
    // the freed one was.
    EXPECT_NE(CLogger::sTheInstance.get(), nullptr);
    EXPECT_EQ(CLogger::sLogType, CLogger::eConsole);
    CLogger::DestroyInstance();
    const std::string output = testing::internal::GetCapturedStdout();
    // A new header line, on the console only, in green.
    EXPECT_EQ(output.rfind("\033[37m\033[32m (2) ", 0), 0u) << output;
    EXPECT_NE(output.find("Logger for "), std::string::npos);
    // Nine characters: the newline and two resets of four each.
    EXPECT_EQ(output.substr(output.size() - 9), "\n\033[0m\033[0m");
    // The text file got only the first header.
    EXPECT_EQ(Lines(ReadFile(LogFile())).size(), 1u);
}

TEST_F(CLoggerTest, AutomaticTypeRecreatesWithTheSystemLogOnly) {
    CLogger::SetLogType(CLogger::eTextFile, true);
    // Type 0 asks for the automatic choice. The flag is set at once, but the type still names the
    // running instance's sink until a new instance is created.
    CLogger::SetLogType(0, false);  // an instance exists: it keeps its sinks
    EXPECT_TRUE(CLogger::sAutoLogType);
    EXPECT_EQ(CLogger::sLogType, CLogger::eTextFile);
    CLogger::DestroyInstance();
    // No instance is left, so this Write creates one, and the automatic choice gives it the system
    // log.
    CLogger::Write("to the system log", CLogger::eError, "A");
    EXPECT_EQ(CLogger::sLogType, CLogger::eDebugView);
    CLogger::DestroyInstance();
    // Nothing went to a text file after the first header.
    EXPECT_EQ(Lines(ReadFile(LogFile())).size(), 1u);
}

TEST_F(CLoggerTest, SetFileLoggerPathRestartsOnlyForANewFolder) {
    CLogger::SetLogType(CLogger::eTextFile, true);
    const CLogger* running = CLogger::sTheInstance.get();
    CLogger::SetFileLoggerPath(Scratch());
    EXPECT_EQ(CLogger::sTheInstance.get(), running);

    // Naming a different path ends the running instance even though the path is then refused, so
    // the old folder stays set while no logger runs.
    CLogger::SetFileLoggerPath(PathOf("missing"));
    EXPECT_FALSE(CLogger::sTheInstance);
    EXPECT_EQ(CLogger::GetFileLoggerPath(), Scratch());

    const std::string other = PathOf("other");
    // The folder must exist before it is set, or the setting would be refused as above.
    boost::filesystem::create_directories(other);
    CLogger::SetFileLoggerPath(other);
    EXPECT_EQ(CLogger::GetFileLoggerPath(), other);
    CLogger::Write("in the other folder", CLogger::eError, "F");
    CLogger::DestroyInstance();
    // The new instance counts its files from 1 again, so only the folder differs from the earlier
    // name.
    const std::string moved = other + "/log/" + TovCommon::COsUtilities::GetExeFileName() + "_" +
                              std::to_string(::getpid()) + "_1-Log.txt";
    const std::vector<std::string> lines = Lines(ReadFile(moved));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(" in the other folder"), std::string::npos);
}

TEST_F(CLoggerTest, RestartedLoggerAppendsToTheSameFirstFile) {
    CLogger::SetLogType(CLogger::eTextFile, true);
    CLogger::Write("one", CLogger::eError, "R");
    CLogger::DestroyInstance();
    // This Write starts a new instance, which begins again at file 1. The process id is unchanged,
    // so the name is the same and the existing file is extended.
    CLogger::Write("two", CLogger::eError, "R");
    CLogger::DestroyInstance();
    const std::vector<std::string> lines = Lines(ReadFile(LogFile()));
    ASSERT_EQ(lines.size(), 4u);  // header, one, header, two
    EXPECT_NE(lines[1].find(" one"), std::string::npos);
    EXPECT_NE(lines[2].find("Logger for "), std::string::npos);
    EXPECT_NE(lines[3].find(" two"), std::string::npos);
}

struct AtoiCase {
    const char* text;
    int value;
};

TEST(MyAtoi, ReadsALeadingDecimalNumber) {
    // Leading zeros do not make a number octal ("0010" is 10), leading blanks are skipped, and
    // reading stops at the first character that is no digit. Text without a leading number gives
    // 0.
    const AtoiCase cases[] = {{"4", 4},   {"36", 36},   {"0010", 10}, {"10", 10},
                              {"-7", -7}, {" 12x", 12}, {"x", 0},     {"", 0}};
    for (const AtoiCase& c : cases) {
        std::string text = c.text;
        // Taking the address of element 0 is valid for the empty string too: it is then the
        // terminating NUL.
        EXPECT_EQ(TovCommon::MyAtoi(&text[0]), c.value) << c.text;
    }
    EXPECT_EQ(TovCommon::MyAtoi(nullptr), 0);
}

}  // namespace
