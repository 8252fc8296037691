/*
 * Runs small shell scripts and commands through TovCommon::CProcessWrapper and checks four things
 * together: the result code, the raw exit status, the captured output lines and what reached the
 * log. The fixture supplies a scratch folder for scripts and a log capture that lives as long as
 * one test, so log checks see the runs of all cases in that test. The free function syscommand,
 * which hands back a first line, is tested at the end. Tests that need the process to run out of
 * descriptors do so in a death-test child, because the lowered limit would cripple the tests after
 * them.
 */
#include <TovCommon/Logger.h>
#include <TovCommon/ProcessWrapper.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "LogCapture.h"
#include "ScratchFolder.h"

using TovCommonTest::LogCapture;
using TovCommonTest::ParsedLine;

namespace {

// Severities as they appear in ParsedLine::severity and as LogCapture::Contains takes them.
constexpr int INFO = 2;
constexpr int ERROR = 4;

// The fixture bears the same name as the class under test, so the tests have to write
// TovCommon::CProcessWrapper in full to get the wrapper.
class CProcessWrapper : public TovCommonTest::ScratchFolderTest {
protected:
    // The base class goes first because the capture is built from Scratch(); TearDown runs in the
    // opposite order, so the capture ends before the base class cleans up.
    void SetUp() override {
        ScratchFolderTest::SetUp();
        mLog = std::make_unique<LogCapture>(Scratch());
    }
    void TearDown() override {
        mLog.reset();
        ScratchFolderTest::TearDown();
    }
    LogCapture& Log() { return *mLog; }

    // An executable shell script below the scratch folder.
    std::string Script(const std::string& name, const std::string& body) {
        const std::string path = WriteFile(name, "#!/bin/sh\n" + body + "\n");
        // WriteFile is followed by owner read, write and execute rights; without the execute bit
        // the script could be passed to an interpreter but not run as a program.
        boost::filesystem::permissions(path, boost::filesystem::owner_all);
        return path;
    }

private:
    std::unique_ptr<LogCapture> mLog;
};

// Lowers the descriptor limit to the lowest free descriptor, so no pipe can be made any more.
// The logger's writer thread may not have written its first lines yet; it would then open its file
// and make its first calls into the sink with no descriptor left. The undefined-behaviour sanitizer
// checks the first virtual call of each type through a pipe, and without one it reports a live sink
// as an object with an invalid vptr. So what is queued is written out first, while descriptors are
// still free.
void ExhaustDescriptors() {
    // The copied shared_ptr keeps the logger alive during the flush, and a process without a
    // logger skips it.
    if (const std::shared_ptr<TovCommon::CLogger> logger = TovCommon::CLogger::sTheInstance) {
        logger->WriteAllLogs();
    }
    // dup returns the lowest free number, which is given back at once. RLIMIT_NOFILE is one more
    // than the highest number allowed: with 0 to 2 open, dup gives 3, and a limit of 3 leaves no
    // number to hand out.
    const int lowest = ::dup(0);
    if (lowest >= 0) {
        ::close(lowest);
    }
    // The hard limit falls with the soft one, so an ordinary process cannot raise it again. Call
    // this just in a process that is about to end.
    const rlimit limit{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

TEST_F(CProcessWrapper, MissingFilesAreReportedBeforeAnythingRuns) {
    const std::string script = Script("ok.sh", "echo ran");
    const std::string missing = PathOf("missing");
    struct Case {
        const char* name;
        std::function<int(TovCommon::CProcessWrapper&)> run;
        int result;
        std::string message;
    };
    // Each lambda makes one file missing and keeps the others valid, so the result code points to
    // that file: 9 for the executable, 6 for the interpreter, 7 for the script.
    const Case cases[] = {
        {"executable", [&](TovCommon::CProcessWrapper& p) { return p.RunProcess(missing, "x", false); }, 9,
         "[Process] Cannot find executable: " + missing},
        {"interpreter",
         [&](TovCommon::CProcessWrapper& p) { return p.RunScript(missing, script, "", false); }, 6,
         "[Process] Cannot find interpreter: " + missing},
        {"script", [&](TovCommon::CProcessWrapper& p) { return p.RunScript("/bin/sh", missing, "", false); },
         7, "[Process] Cannot find script: " + missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TovCommon::CProcessWrapper process;
        EXPECT_EQ(c.result, c.run(process));
        EXPECT_TRUE(Log().Contains(ERROR, c.message));
        EXPECT_TRUE(process.GetOutput().empty());
    }
    // Checked after all three cases: a refusal must come before the line that announces a run.
    EXPECT_TRUE(Log().MessagesStartingWith("[Process] Running").empty());
}

TEST_F(CProcessWrapper, RunProcessCapturesLinesAndLogsTheRun) {
    const std::string program = Script("two.sh", "echo first\necho \"second $1\"");
    TovCommon::CProcessWrapper process;
    EXPECT_EQ(0, process.RunProcess(program, "arg", false));
    EXPECT_EQ((std::vector<std::string>{"first", "second arg"}), process.GetOutput());
    EXPECT_EQ(0, process.GetExitStatus());

    const std::vector<ParsedLine> lines = Log().Lines();
    // One line announces the run, two carry the output, and the finish is logged twice, first
    // plain and then with the elapsed time.
    ASSERT_EQ(5U, lines.size());
    const std::string expected[] = {"[Process] Running external process: '" + program + "' arg",
                                    "[External] first", "[External] second arg",
                                    "[Process] -- Finished with code 0"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(INFO, lines[i].severity);
        EXPECT_EQ(expected[i], lines[i].message);
    }
    const std::string last = lines[4].message;
    const std::string start = "[Process] -- Finished with code 0, elappsed time ";
    ASSERT_EQ(0U, last.compare(0, start.size(), start)) << last;
    const std::string time = last.substr(start.size());
    // The time varies, so its shape is checked from the end: in "0.01 seconds" the last 8
    // characters are the unit and the point stands 11 from the end. The size check keeps these
    // indexes within the string.
    ASSERT_GT(time.size(), 11U);
    EXPECT_EQ(" seconds", time.substr(time.size() - 8));
    EXPECT_EQ('.', time[time.size() - 11]) << "not two decimals: " << time;
    EXPECT_EQ(INFO, lines[4].severity);
}

TEST_F(CProcessWrapper, ExitStatusAndResult) {
    struct Case {
        const char* command;
        int result;
        int status;
    };
    // The status is the raw wait status, not the exit code: exit 1 gives 1 * 256 = 256, exit 3
    // gives 768, and death by signal 9 gives 9. The result is 10 for each of these failures.
    for (const Case& c :
         {Case{"true", 0, 0}, Case{"exit 1", 10, 256}, Case{"exit 3", 10, 768}, Case{"kill -9 $$", 10, 9}}) {
        SCOPED_TRACE(c.command);
        TovCommon::CProcessWrapper process;
        EXPECT_EQ(c.result, process.RunCommand(c.command, false, false));
        EXPECT_EQ(c.status, process.GetExitStatus());
        // The log still holds the earlier cases, but their statuses differ, so a match belongs to
        // this one.
        EXPECT_FALSE(Log()
                         .MessagesStartingWith("[Process] -- Finished with code " + std::to_string(c.status) +
                                               ", elappsed time ")
                         .empty());
    }
}

TEST_F(CProcessWrapper, LongLinesArriveInPiecesAndOutputIsPerRun) {
    TovCommon::CProcessWrapper process;
    // 300 zeros come back as 126 + 126 + 48 characters without their newline, and the next line
    // starts an entry of its own.
    ASSERT_EQ(0, process.RunCommand("printf '%0300d\\n' 0; echo end", false, false));
    const std::vector<std::string>& output = process.GetOutput();
    ASSERT_EQ(4U, output.size());
    EXPECT_EQ(126U, output[0].size());
    EXPECT_EQ(126U, output[1].size());
    EXPECT_EQ(48U, output[2].size());
    EXPECT_EQ(std::string(300, '0'), output[0] + output[1] + output[2]);
    EXPECT_EQ("end", output[3]);

    // The same object runs again: its output is replaced, not appended to.
    ASSERT_EQ(0, process.RunCommand("echo again", false, false));
    EXPECT_EQ(std::vector<std::string>{"again"}, process.GetOutput());
}

TEST_F(CProcessWrapper, PathsCannotChangeTheCommand) {
    // Every character the shell would otherwise act on, in the folder and file names.
    const std::string folder = "odd 'dir' $(touch pwned1); `touch pwned2` & \"x\"";
    boost::filesystem::create_directories(PathOf(folder));
    const std::string program = Script(folder + "/it's $HOME;.sh", "echo \"got $# $1\"");
    const std::string script = WriteFile(folder + "/run me'.sh", "echo \"script $#\"\n");

    TovCommon::CProcessWrapper process;
    // The script prints its argument count, so a path split or expanded by the shell would show as
    // a wrong count or a failed run.
    EXPECT_EQ(0, process.RunProcess(program, "one", false));
    EXPECT_EQ(std::vector<std::string>{"got 1 one"}, process.GetOutput());
    // The arguments stay shell text: the caller may pass several.
    EXPECT_EQ(0, process.RunScript("/bin/sh", script, "a 'b c'", false));
    // The shell splits a 'b c' into two arguments, a and b c.
    EXPECT_EQ(std::vector<std::string>{"script 2"}, process.GetOutput());
    // The touch commands name relative paths, so a file would appear in the working directory; the
    // scratch folder is checked as well.
    EXPECT_FALSE(boost::filesystem::exists("pwned1"));
    EXPECT_FALSE(boost::filesystem::exists("pwned2"));
    EXPECT_FALSE(boost::filesystem::exists(PathOf("pwned1")));
}

TEST_F(CProcessWrapper, CommandThatCannotStartGivesFour) {
    // The threadsafe style starts the test program afresh for the child, so the logger's thread
    // does not get in the way of a fork, and the lowered limit ends with that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ExhaustDescriptors();
            TovCommon::CProcessWrapper process;
            std::_Exit(process.RunCommand("true", false, false));
        },
        ::testing::ExitedWithCode(4), "");
    // The child's exit code carries the outcome: 3 when syscommand returned false. _Exit does not
    // flush stdio, hence the fflush before it; otherwise the message could be lost.
    EXPECT_EXIT(
        {
            ::dup2(2, 1);  // the message goes to standard output; the death test sees standard error
            ExhaustDescriptors();
            std::string line;
            const bool started = syscommand("echo started", line);
            std::fflush(stdout);
            std::_Exit(started ? 0 : 3);
        },
        ::testing::ExitedWithCode(3), "Can not open file");
}

// The first line keeps its newline, unlike the lines from GetOutput.
TEST(syscommand, ReturnsFirstLine) {
    std::string line = "unchanged";
    EXPECT_TRUE(syscommand("printf 'hello\\nworld\\n'", line));
    EXPECT_EQ("hello\n", line);

    // A command that prints nothing still counts as started, and the caller's string keeps its old
    // content.
    line = "unchanged";
    EXPECT_TRUE(syscommand("true", line));
    EXPECT_EQ("unchanged", line);

    // A line of 5000 zeros is cut after 4095 characters, so a result without a newline may be just
    // the start of a line.
    EXPECT_TRUE(syscommand("printf '%05000d\\n' 0", line));
    EXPECT_EQ(std::string(4095, '0'), line);
}
