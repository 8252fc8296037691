// The tcp and proc commands of the tovcommon tool, run as a user would run them.
#include "RawPeer.h"
#include "ScratchFolder.h"
#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

class IpcCommand : public TovCommonTest::ScratchFolderTest {
protected:
    void SetUp() override {
        // The base part runs first because googletest calls TearDown even after a skip, and that
        // needs a completed set-up. Skipping here keeps the test body from running.
        ScratchFolderTest::SetUp();
        if (!TovCommonTest::ToolAvailable()) {
            GTEST_SKIP() << "the tool is not built";
        }
    }
};

}  // namespace

TEST_F(IpcCommand, ListenPrintsWhatSendSends) {
    // 19 bytes are more than the 16 the listener prints, so the shortened form is covered; the
    // empty file covers a packet without payload.
    const std::string first = WriteFile("first.bin", "0123456789abcdefXYZ");
    const std::string second = WriteFile("second.bin", "");

    // The listener's output is read while it still runs (it names its port first), so it runs through
    // popen rather than RunTool, which returns only once the tool has ended.
    const std::string listen =
        "timeout 20 '" + TovCommonTest::ToolPath() + "' tcp listen 0 --count 2 --timeout 10000";
    FILE* listener = ::popen(listen.c_str(), "r");
    ASSERT_NE(nullptr, listener);
    char line[512] = {};
    // This line must be read before sending: it carries the port and shows that the listener is
    // ready.
    ASSERT_NE(nullptr, std::fgets(line, sizeof(line), listener));
    unsigned int port = 0;
    ASSERT_EQ(1, std::sscanf(line, "listening on port %u", &port)) << line;

    const ToolResult send = RunTool({"tcp", "send", "127.0.0.1", std::to_string(port), first, second});
    EXPECT_EQ(0, send.exitCode) << send.output << send.error;

    std::string received;
    while (std::fgets(line, sizeof(line), listener) != nullptr) {
        received += line;
    }
    EXPECT_EQ(0, WEXITSTATUS(::pclose(listener)));
    // The length counts 8 bytes more than the payload: 19 + 8 = 27 for the first file and 0 + 8 =
    // 8 for the empty one.
    EXPECT_EQ(
        "packet 1 from 127.0.0.1: length 27, header 01 00 00 00, payload "
        "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 ...\n"
        "packet 2 from 127.0.0.1: length 8, header 02 00 00 00, payload (none)\n",
        received);
}

TEST_F(IpcCommand, SendToClosedPortFails) {
    std::string port;
    {
        // The listener serves to obtain a port number that was free. Leaving the block closes it,
        // so the send below finds nobody there.
        TovCommonTest::RawTcpListener closedSoon;
        port = closedSoon.PortText();
    }
    const ToolResult send = RunTool({"tcp", "send", "127.0.0.1", port, WriteFile("x.bin", "x")});
    EXPECT_EQ(2, send.exitCode) << send.output << send.error;
    EXPECT_EQ(1, RunTool({"tcp", "listen", "not-a-port"}).exitCode);
}

TEST_F(IpcCommand, ProcRunShowsOutputStatusAndTime) {
    const ToolResult ok = RunTool({"proc", "run", "echo", "hello"});
    EXPECT_EQ(0, ok.exitCode);
    EXPECT_NE(std::string::npos, ok.output.find("| hello\nresult 0, exit status 0, run time ")) << ok.output;

    // The exit status is shown as the raw wait status, which holds the exit code in its second
    // byte: 3 * 256 = 768.
    const ToolResult failed = RunTool({"proc", "run", "exit 3"});
    EXPECT_EQ(2, failed.exitCode);
    EXPECT_NE(std::string::npos, failed.output.find("result 10, exit status 768")) << failed.output;
}

TEST_F(IpcCommand, ProcFindReportsMissingPrograms) {
    // No helper process is started first: the name searched for is the tool's own, and the tool is
    // running during the search.
    const ToolResult found = RunTool({"proc", "find", "tovcommon"});
    EXPECT_EQ(0, found.exitCode) << found.output << found.error;
    EXPECT_NE(std::string::npos, found.output.find("process id:")) << found.output;
    EXPECT_EQ(2, RunTool({"proc", "find", "no-such-program-tovcommon"}).exitCode);
}
