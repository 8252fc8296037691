// The tovcommon tcp listen and tcp send commands, run as a user would run them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "RawPeer.h"
#include "ToolRunner.h"

namespace {

using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

class TcpCommand : public TovCommonTest::ToolCommandTest {};

// A `tovcommon tcp listen 0 ARGUMENTS` under a 20 s limit, and the port it names first. Its output is read
// while it still runs, so it runs through popen rather than RunTool, which returns only once the tool has
// ended.
struct Listener {
    FILE* pipe = nullptr;
    unsigned int port = 0;
};

void StartListener(const std::string& arguments, Listener& listener) {
    const std::string command = "timeout 20 '" + TovCommonTest::ToolPath() + "' tcp listen 0 " + arguments;
    listener.pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(nullptr, listener.pipe);
    char line[512] = {};
    ASSERT_NE(nullptr, std::fgets(line, sizeof(line), listener.pipe));
    ASSERT_EQ(1, std::sscanf(line, "listening on port %u", &listener.port)) << line;
}

// Everything the listener prints after its first line.
std::string RestOfOutput(const Listener& listener) {
    std::string output;
    char line[512] = {};
    while (std::fgets(line, sizeof(line), listener.pipe) != nullptr) {
        output += line;
    }
    return output;
}

}  // namespace

TEST_F(TcpCommand, ListenPrintsWhatSendSends) {
    const std::string first = WriteFile("first.bin", "0123456789abcdefXYZ");
    const std::string second = WriteFile("second.bin", "");

    Listener listener;
    ASSERT_NO_FATAL_FAILURE(StartListener("--count 2 --timeout 10000", listener));

    const ToolResult send =
        RunTool({"tcp", "send", "127.0.0.1", std::to_string(listener.port), first, second, "--json"});
    EXPECT_EQ(0, send.exitCode) << send.output << send.error;
    const nlohmann::json report = nlohmann::json::parse(send.output);
    EXPECT_EQ(report["peer"], "127.0.0.1:" + std::to_string(listener.port));
    EXPECT_EQ(report["packets"], (nlohmann::json{{{"file", first}, {"number", 1}, {"bytes", 27}},
                                                 {{"file", second}, {"number", 2}, {"bytes", 8}}}));

    const std::string received = RestOfOutput(listener);
    EXPECT_EQ(0, WEXITSTATUS(::pclose(listener.pipe)));
    EXPECT_EQ(
        "packet 1 from 127.0.0.1: length 27, header 01 00 00 00, payload "
        "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 ...\n"
        "packet 2 from 127.0.0.1: length 8, header 02 00 00 00, payload (none)\n",
        received);
}

TEST_F(TcpCommand, SendToClosedPortFails) {
    std::string port;
    {
        TovCommonTest::RawTcpListener closedSoon;
        port = closedSoon.PortText();
    }
    const ToolResult send = RunTool({"tcp", "send", "127.0.0.1", port, WriteFile("x.bin", "x")});
    EXPECT_EQ(2, send.exitCode) << send.output << send.error;
    EXPECT_NE(std::string::npos, send.error.find("cannot connect to 127.0.0.1:" + port + ": ")) << send.error;
    EXPECT_EQ(1, RunTool({"tcp", "listen", "not-a-port"}).exitCode);
}

// A peer that connects and stays silent, or no peer at all, ends the listener after its limits.
TEST_F(TcpCommand, ListenGivesUpOnASilentPeer) {
    const ToolResult nobody = RunTool({"tcp", "listen", "0", "--timeout=300"});
    EXPECT_EQ(2, nobody.exitCode);
    EXPECT_NE(std::string::npos, nobody.error.find("no peer connected within 300 ms (pass --timeout MS"))
        << nobody.error;

    Listener listener;
    ASSERT_NO_FATAL_FAILURE(StartListener("--idle 300 2>&1", listener));
    // One packet, then silence with the connection left open.
    const TovCommonTest::RawSocket peer =
        TovCommonTest::ConnectTcp(static_cast<unsigned short>(listener.port));
    ASSERT_TRUE(peer.SendAll({1, 0, 0, 0, 8, 0, 0, 0}));
    const std::string output = RestOfOutput(listener);
    const int status = ::pclose(listener.pipe);
    EXPECT_EQ(2, WEXITSTATUS(status)) << output;
    EXPECT_NE(std::string::npos, output.find("packet 1 from 127.0.0.1")) << output;
    EXPECT_NE(std::string::npos, output.find("no packet within 300 ms (pass --idle MS")) << output;
}

// What the listener prints and how it ends when a peer sends `wire` and closes the connection.
struct ListenCase {
    const char* name;
    std::vector<unsigned char> wire;
    int exitCode;
    std::string stderrText;  // the whole of standard error
};

TEST_F(TcpCommand, ListenFailsOnAPacketCutShortOrOverLimit) {
    using TovCommonTest::Packet;
    const std::vector<ListenCase> cases = {
        {"whole packets, then the end", Packet(1, 10, {7, 7}), 0, ""},
        {"end inside the header",
         {1, 0, 0, 0, 32},
         2,
         "the peer closed the connection inside the header of packet 2"},
        {"end inside the payload", Packet(2, 32, TovCommonTest::Sequence(10)), 2,
         "packet 2 cut short: 18 of its 32 bytes arrived before the peer closed the connection"},
        {"4 GiB announced", Packet(2, 0xFFFFFFFFU, TovCommonTest::Sequence(16)), 2,
         "packet 2 announces more than the limit of 268435456 bytes"},
    };
    for (const ListenCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::string errorFile = PathOf("listen-error.txt");
        Listener listener;
        ASSERT_NO_FATAL_FAILURE(StartListener("2>'" + errorFile + "'", listener));
        const unsigned int port = listener.port;
        {
            // A first whole packet, so that the cut one is not the first the listener waits for.
            const TovCommonTest::RawSocket peer =
                TovCommonTest::ConnectTcp(static_cast<unsigned short>(port));
            std::vector<unsigned char> wire = Packet(1, 8, {});
            wire.insert(wire.end(), testCase.wire.begin(), testCase.wire.end());
            ASSERT_TRUE(peer.SendAll(wire));
        }
        const std::string output = RestOfOutput(listener);
        EXPECT_EQ(testCase.exitCode, WEXITSTATUS(::pclose(listener.pipe))) << output;
        const std::string expectedError =
            testCase.stderrText.empty()
                ? ""
                : "tovcommon tcp listen: port " + std::to_string(port) + ": " + testCase.stderrText + "\n";
        EXPECT_EQ(expectedError, ReadFile(errorFile));
    }
}
