/*
 * Exercises the log sinks directly, with no logger or queue in front of them: console colours,
 * system-log priorities, and how the text-file sink names, rotates, buffers, prunes and fails to
 * open its files. The console and system-log tests walk one shared severity table. The text-file
 * tests work in a scratch folder, which the fixture sets as the static log path and later puts
 * back along with the static size limit. A text-file sink picks its file at the first Write, so
 * limit and existing files must be in place before it.
 */
#include <TovCommon/LogSinks.h>
#include <TovCommon/Logger.h>
#include <TovCommon/OsUtilities.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "LoggerTestSupport.h"

namespace {

namespace fs = boost::filesystem;
using TovCommon::CConsoleLogger;
using TovCommon::CDebugViewLogger;
using TovCommon::CLogger;
using TovCommon::CTextFileLogger;

using Line = std::pair<CLogger::ESeverity, std::string>;

struct ColorCase {
    CLogger::ESeverity severity;
    const char* sequence;
    int priority;
};

// The last row uses a value outside the named severities: it must add no colour and map to
// priority 0.
const ColorCase SEVERITY_CASES[] = {
    {CLogger::eDebug, "\033[1;34m", LOG_DEBUG},   {CLogger::eInfo, "\033[32m", LOG_INFO},
    {CLogger::eWarning, "\033[33m", LOG_WARNING}, {CLogger::eError, "\033[1;31m", LOG_ERR},
    {CLogger::eNotice, "\033[37m", LOG_NOTICE},   {static_cast<CLogger::ESeverity>(9), "", 0},
};

TEST(CConsoleLogger, ColoursEachLineBySeverityAndResetsAfterIt) {
    for (const ColorCase& c : SEVERITY_CASES) {
        // Capture starts before the sink exists and ends after the inner scope has destroyed it,
        // so anything printed on construction or destruction is compared too.
        testing::internal::CaptureStdout();
        {
            CConsoleLogger sink;
            sink.Write(Line{c.severity, "Common (4) 1 2.003 text\n"});
            sink.Flush();
        }
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(output, std::string("\033[37m") + c.sequence + "Common (4) 1 2.003 text\n\033[0m\033[0m")
            << "severity " << c.severity;
    }
}

TEST(CDebugViewLogger, MapsSeveritiesToSystemLogPriorities) {
    for (const ColorCase& c : SEVERITY_CASES) {
        EXPECT_EQ(CDebugViewLogger::PriorityOf(c.severity), c.priority) << "severity " << c.severity;
    }
}

class CTextFileLoggerTest : public TovCommonTest::LoggerFixture {
protected:
    // A 40-byte line.
    static Line Forty(char fill) { return Line{CLogger::eInfo, std::string(39, fill) + "\n"}; }
    static std::string Exe() { return TovCommon::COsUtilities::GetExeFileName(); }
    std::string LogFolder() const { return Scratch() + "/log"; }
};

TEST_F(CTextFileLoggerTest, NamesFilesAfterExecutableProcessAndNumber) {
    EXPECT_EQ(CTextFileLogger::GetLogFolder(), LogFolder());
    EXPECT_EQ(CTextFileLogger::GetFileName(3),
              LogFolder() + "/" + Exe() + "_" + std::to_string(::getpid()) + "_3-Log.txt");
}

TEST_F(CTextFileLoggerTest, MovesToTheNextFileWhenTheCountPassesTheLimit) {
    // The limit is a static shared by all text-file sinks. Two 40-byte lines make 80 and fit; a
    // third would make 120, above 100, and moves on.
    CTextFileLogger::sMaxFileSize = 100;
    {
        CTextFileLogger sink;
        EXPECT_EQ(sink.GetCurrentFileName(), "");
        sink.Write(Forty('a'));
        EXPECT_EQ(sink.GetCurrentFileName(), LogFile(1));
        sink.Write(Forty('b'));
        sink.Write(Forty('c'));  // 120 bytes: goes to file 2, not counted there
        EXPECT_EQ(sink.GetCurrentFileName(), LogFile(2));
        sink.Write(Forty('d'));
        sink.Write(Forty('e'));  // 80 bytes in file 2
        sink.Write(Forty('f'));  // 120: file 3
        EXPECT_EQ(sink.GetCurrentFileName(), LogFile(3));
    }
    // Read only after the sink is gone, as its lines may still be in the buffer until then. File 1
    // holds 80 bytes but file 2 holds 120, because the line that opened file 2 was not counted.
    EXPECT_EQ(ReadFile(LogFile(1)), Forty('a').second + Forty('b').second);
    EXPECT_EQ(ReadFile(LogFile(2)), Forty('c').second + Forty('d').second + Forty('e').second);
    EXPECT_EQ(ReadFile(LogFile(3)), Forty('f').second);
}

TEST_F(CTextFileLoggerTest, BuffersUntilFlushAndAppendsToAnExistingFile) {
    // The file has the very name the sink will choose, so opening it with truncation would lose
    // this line.
    WriteFile("log/" + fs::path(LogFile(1)).filename().string(), "earlier\n");
    CTextFileLogger sink;
    sink.Write(Forty('x'));
    EXPECT_EQ(ReadFile(LogFile(1)), "earlier\n");
    sink.Flush();
    EXPECT_EQ(ReadFile(LogFile(1)), "earlier\n" + Forty('x').second);
}

TEST_F(CTextFileLoggerTest, CreatesTheLogFolderSharedWithTheStickyBit) {
    CTextFileLogger sink;
    sink.Write(Forty('x'));
    struct stat status {};
    ASSERT_EQ(::stat(LogFolder().c_str(), &status), 0);
    // The mask drops the file type and keeps the permission bits. 01777 lets every user create
    // files here but, through the sticky bit, not delete those of others. A mkdir alone would have
    // its mode cut by the umask.
    EXPECT_EQ(status.st_mode & 07777, 01777u);
}

TEST_F(CTextFileLoggerTest, KeepsTheTenNewestFilesOfTheExecutable) {
    fs::create_directories(LogFolder());
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> old;
    for (int i = 0; i < 11; ++i) {
        old.push_back(WriteFile("log/" + Exe() + "_" + std::to_string(1000 + i) + "_1-Log.txt", "old\n"));
        // Ages rise in steps of 10 seconds, so old[0] is the oldest and old[10] the newest,
        // whatever order the folder is listed in.
        fs::last_write_time(old.back(), now - 1000 + i * 10);
    }
    // Older than all the rest, but without the executable's name in front, so pruning must pass it
    // over.
    const std::string foreign = WriteFile("log/another_1-Log.txt", "not ours\n");
    fs::last_write_time(foreign, now - 5000);

    CTextFileLogger sink;
    sink.Write(Forty('n'));
    sink.Flush();
    // Eleven files of the executable remain: the ten newest old ones and the one just opened.
    EXPECT_FALSE(fs::exists(old[0]));
    for (size_t i = 1; i < old.size(); ++i) {
        EXPECT_TRUE(fs::exists(old[i])) << old[i];
    }
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_TRUE(fs::exists(LogFile(1)));
}

TEST_F(CTextFileLoggerTest, DoesNotFollowASymbolicLinkAndRetriesWithTheNextNumber) {
    fs::create_directories(LogFolder());
    const std::string target = WriteFile("target.txt", "");
    fs::create_symlink(target, LogFile(1));
    {
        CTextFileLogger sink;
        sink.Write(Forty('1'));  // dropped: file 1 is a link
        // The failed open leaves no current file but uses up number 1, so the next line tries
        // number 2.
        EXPECT_EQ(sink.GetCurrentFileName(), "");
        sink.Write(Forty('2'));
        EXPECT_EQ(sink.GetCurrentFileName(), LogFile(2));
    }
    EXPECT_EQ(ReadFile(target), "");
    EXPECT_EQ(ReadFile(LogFile(2)), Forty('2').second);
}

TEST_F(CTextFileLoggerTest, DropsLinesWhileTheFolderCannotBeCreated) {
    // The folder setting names a regular file, so "<file>/log" can never be created.
    const std::string blocker = WriteFile("blocker", "");
    CTextFileLogger::SetFileLoggerPath(blocker);
    ASSERT_EQ(CTextFileLogger::GetFileLoggerPath(), blocker);
    CTextFileLogger sink;
    sink.Write(Forty('a'));
    sink.Write(Forty('b'));
    // A flush with no open file does nothing and takes no number; the two writes before it took 1
    // and 2.
    sink.Flush();
    EXPECT_EQ(sink.GetCurrentFileName(), "");
    // Once the folder is usable, the next line opens a file (number 3 after two failed attempts).
    CTextFileLogger::SetFileLoggerPath(Scratch());
    sink.Write(Forty('c'));
    EXPECT_EQ(sink.GetCurrentFileName(), LogFile(3));
}

TEST_F(CTextFileLoggerTest, FolderSettingIgnoresPathsThatDoNotExist) {
    // A refused path leaves the earlier setting in place, here the scratch folder from SetUp.
    CTextFileLogger::SetFileLoggerPath(PathOf("missing"));
    EXPECT_EQ(CTextFileLogger::GetFileLoggerPath(), Scratch());
    const std::string file = WriteFile("a-file", "");
    CTextFileLogger::SetFileLoggerPath(file);  // any existing path is accepted
    EXPECT_EQ(CTextFileLogger::GetFileLoggerPath(), file);
    CTextFileLogger::SetFileLoggerPath("");
    EXPECT_EQ(CTextFileLogger::GetFileLoggerPath(), "");
    // With the setting cleared, the log folder falls back to one under the temp folder.
    EXPECT_EQ(CTextFileLogger::GetLogFolder(), TovCommon::COsUtilities::GetTempFolder() + "/log");
}

}  // namespace
