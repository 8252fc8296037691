// tovcommon rec view as a browser's peer sees it, over plain sockets: what it serves to the holder of its
// token, what it refuses to anyone else, and that bad requests neither stop nor stall it.
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../connectors/RawPeer.h"
#include "RecordingTestSupport.h"
#include "ToolRunner.h"

// posix_spawn takes the environment explicitly; passing this one on gives the viewer the
// environment of the test.
extern char** environ;

namespace {

using TovCommonTest::ConnectTcp;
using TovCommonTest::RawSocket;

// The status stays 0 when the server sends nothing or no HTTP/1.1 status line, so it equals none
// of the codes the tests expect.
struct Reply {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;
};

Reply Parse(const std::string& raw) {
    Reply reply;
    const size_t end = raw.find("\r\n\r\n");
    // Without a blank line end is npos, so the whole text becomes the head and the body stays
    // empty.
    reply.head = raw.substr(0, end);
    reply.body = end == std::string::npos ? "" : raw.substr(end + 4);
    std::sscanf(raw.c_str(), "HTTP/1.1 %d", &reply.status);
    return reply;
}

// The value of a header of the reply, "" when it has none.
std::string Header(const Reply& reply, const std::string& name) {
    // The leading line break keeps the name from matching inside another header or its value. The
    // match is case-sensitive.
    const size_t at = reply.head.find("\r\n" + name + ": ");
    if (at == std::string::npos) {
        return "";
    }
    // The 4 covers the line break before the name and the colon and space after it.
    const size_t start = at + name.size() + 4;
    // The last header has no line break after it, as Parse cuts the head before the blank line.
    // The find then gives npos, and the huge length that results makes substr run to the end.
    return reply.head.substr(start, reply.head.find("\r\n", start) - start);
}

// Sends the bytes as they are on a new connection and reads until the server closes it.
Reply Exchange(unsigned short port, const std::string& bytes) {
    RawSocket socket = ConnectTcp(port);
    EXPECT_TRUE(socket.SendAll(std::vector<unsigned char>(bytes.begin(), bytes.end())));
    const std::vector<unsigned char> received = socket.ReceiveUpTo(1 << 20);
    return Parse(std::string(received.begin(), received.end()));
}

// Each test gets its own recording and its own viewer process. Start fills child, output, port and
// token, the requests use port and token, and Interrupt or TearDown ends the process.
class RecViewCommand : public TovCommonTest::ToolCommandTest {
protected:
    void SetUp() override {
        ToolCommandTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        // An ASSERT that fails in a helper leaves only the helper; the wrapper makes SetUp stop
        // too, so no viewer is started on a half-written recording.
        ASSERT_NO_FATAL_FAILURE(TovCommonTest::MakeRecording(PathOf("rec"), plan));
        ASSERT_NO_FATAL_FAILURE(Start());
    }

    void TearDown() override {
        // Interrupt sets child to -1 once the process is reaped. The guard matters, as kill with
        // -1 would signal every process the user may signal. SIGKILL ends a viewer that a failed
        // test left running.
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        // Still null when the test was skipped or Start failed before it had a stream.
        if (output != nullptr) {
            std::fclose(output);
        }
        ToolCommandTest::TearDown();
    }

    // Starts the viewer on a free port and reads the address it prints.
    void Start(const char* extra = nullptr) {
        int pipe[2];
        ASSERT_EQ(0, ::pipe(pipe));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The viewer writes its standard output into the pipe; it has no use for the read end,
        // which is closed in it.
        posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe[0]);
        const std::string tool = TovCommonTest::ToolPath();
        const std::string folder = PathOf("rec");
        // Port 0 lets the system choose a free port, so test runs side by side do not collide.
        // When extra is null it ends the argument list itself, otherwise the last nullptr does.
        // The casts are needed because posix_spawn takes pointers to non-const characters.
        std::vector<char*> argv = {const_cast<char*>(tool.c_str()), const_cast<char*>("rec"),
                                   const_cast<char*>("view"),       const_cast<char*>(folder.c_str()),
                                   const_cast<char*>("--port"),     const_cast<char*>("0"),
                                   const_cast<char*>(extra),        nullptr};
        const int spawned = ::posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ);
        // The parent's write end is closed right after this, before anything is read. Were it left
        // open, the loop in Interrupt would never see the end of the output.
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        // posix_spawn returns the error number itself rather than setting errno.
        ASSERT_EQ(0, spawned);
        // The stream now owns the read end, so fclose on output is what closes it.
        output = ::fdopen(pipe[0], "r");
        char line[1024] = {};
        // Blocks until the viewer has printed its first line, so no test connects before the port
        // is known. A viewer that exits without printing gives null here instead of a hang.
        ASSERT_NE(nullptr, std::fgets(line, sizeof line, output));
        const std::string text = line;
        const size_t at = text.find("http://127.0.0.1:");
        ASSERT_NE(std::string::npos, at) << text;
        unsigned int number = 0;
        char hex[64] = {};
        // At most 63 digits are read, which leaves room for the terminator in hex. Both values
        // must be found, and the token ends at the first character that is not a lower-case
        // hexadecimal digit.
        ASSERT_EQ(2, std::sscanf(text.c_str() + at, "http://127.0.0.1:%u/?token=%63[0-9a-f]", &number, hex))
            << text;
        port = static_cast<unsigned short>(number);
        token = hex;
        ASSERT_EQ(32u, token.size()) << "the token carries 128 bits as hexadecimal digits";
    }

    std::string Host() const { return "127.0.0.1:" + std::to_string(port); }

    // extra holds whole header lines, each with its own line break at the end. Connection: close
    // follows them, since Exchange reads until the server closes.
    Reply Get(const std::string& target, const std::string& host, const std::string& extra = "") const {
        return Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra +
                                  "Connection: close\r\n\r\n");
    }
    Reply Get(const std::string& target) const { return Get(target, Host()); }

    // Ends the viewer as Ctrl-C would and returns its exit status and the rest of its output.
    int Interrupt(int signal, std::string& rest) {
        ::kill(child, signal);
        char line[1024];
        // Reads to the end of the output before waiting: a viewer blocked on a full pipe could not
        // exit, and waitpid would then wait for ever.
        while (std::fgets(line, sizeof line, output) != nullptr) {
            rest += line;
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // The process id may be reused once it is reaped, so TearDown must not signal it. output
        // stays open, and a test that calls Start again has to close it first.
        child = -1;
        // A viewer killed by the signal gives -1, so 0 shows that it caught the signal and
        // returned by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TovCommonTest::RecordingPlan plan;
    pid_t child = -1;
    FILE* output = nullptr;
    unsigned short port = 0;
    std::string token;
};

TEST_F(RecViewCommand, ServesTheRecordingAndItsFramesToTheTokenHolder) {
    const Reply recording = Get("/api/recording?token=" + token);
    ASSERT_EQ(200, recording.status) << recording.head << recording.body;
    const nlohmann::json document = nlohmann::json::parse(recording.body);
    ASSERT_EQ(2u, document["streams"].size());
    // The order of the two streams is not taken for granted; the position found here is used in
    // the requests and in the findings below.
    const size_t depth = document["streams"][0]["sensor"] == "depth-sensor" ? 0 : 1;
    const nlohmann::json& stream = document["streams"][depth];
    // The plan's indices run from 100 to 129, which is 30, and 5 of them are left out.
    EXPECT_EQ(25u, stream["frames"].size());
    EXPECT_EQ(5, stream["timing"]["dropped"]);
    // Each gap is its first and last missing index, both included: 1 + 3 + 1 gives the 5 dropped
    // above.
    EXPECT_EQ(nlohmann::json::parse("[[105,105],[110,112],[120,120]]"), stream["timing"]["gaps"]);
    EXPECT_EQ("depth", stream["kind"]);
    EXPECT_DOUBLE_EQ(20.0, stream["projection"]["fx"].get<double>());
    // An entry is the frame index and its timestamp. Positions 0 to 4 are indices 100 to 104 and
    // 105 is missing, so position 5 is 106.
    EXPECT_EQ(nlohmann::json::parse("[106, 5199998]"), stream["frames"][5]);
    // rec check's drop of index 105 points at the frame after it, position 5.
    const auto& findings = document["findings"];
    const auto drop = std::find_if(findings.begin(), findings.end(), [&](const nlohmann::json& f) {
        // The finding gives its stream as a position in the streams array, unlike the output of
        // rec check, which gives the name.
        return f["kind"] == "drops" && f["stream"] == depth;
    });
    ASSERT_NE(findings.end(), drop) << findings.dump();
    EXPECT_EQ(5, (*drop)["frame"]) << drop->dump();

    // Position 5 of the depth stream is index 106, the first frame after the first drop.
    const Reply frame = Get("/api/frame?stream=" + std::to_string(depth) + "&frame=5&token=" + token);
    ASSERT_EQ(200, frame.status) << frame.head << frame.body;
    EXPECT_EQ("application/octet-stream", Header(frame, "Content-Type"));
    EXPECT_EQ("16", Header(frame, "X-Frame-Width"));
    EXPECT_EQ("10", Header(frame, "X-Frame-Height"));
    EXPECT_EQ("106", Header(frame, "X-Frame-Index"));
    // The body is the bare pixels without a file header; width, height and index travel in the
    // reply's headers.
    const std::vector<unsigned char> expected = TovCommonTest::DepthPixels(plan, 106);
    EXPECT_EQ(std::string(expected.begin(), expected.end()), frame.body);

    const Reply meta = Get("/api/meta?stream=" + std::to_string(depth) + "&frame=5&token=" + token);
    ASSERT_EQ(200, meta.status) << meta.body;
    const nlohmann::json attributes = nlohmann::json::parse(meta.body)["attributes"];
    // Looked up by name, so the order of the attributes may change.
    const auto scale = std::find_if(attributes.begin(), attributes.end(),
                                    [](const nlohmann::json& a) { return a["name"] == "DepthScale"; });
    ASSERT_NE(attributes.end(), scale);
    EXPECT_EQ(1000, (*scale)["value"]);
    EXPECT_EQ("depth units per metre", (*scale)["unit"]);

    // The page sets a cookie from the token in its address; its assets and requests then go without it.
    const Reply page = Get("/?token=" + token);
    ASSERT_EQ(200, page.status);
    EXPECT_NE(std::string::npos, page.body.find("viewer.js"));
    EXPECT_NE(std::string::npos, Header(page, "Set-Cookie").find("tovview_token=" + token));
    // The token's cookie stands second, so the server has to find it among others and not just at
    // the start of the header.
    EXPECT_EQ(200, Get("/viewer.js", Host(), "Cookie: other=1; tovview_token=" + token + "\r\n").status);
    // Two more ways in: the token in a header of its own, and localhost as the name of the host.
    EXPECT_EQ(200,
              Get("/api/recording", "localhost:" + std::to_string(port), "X-Viewer-Token: " + token + "\r\n")
                  .status);
}

TEST_F(RecViewCommand, RefusesRequestsWithoutTheTokenOutsideTheRecordingOrForAnotherHost) {
    struct Case {
        std::string target;
        std::string host;  // "" for the server's own
        int status;
    };
    const std::string t = "token=" + token;
    const std::string port_ = std::to_string(port);
    // The 403 rows lack the right token or name another host or port. The 404 rows have both right
    // and ask for paths outside what is served, plain, percent-encoded or behind a valid asset
    // name. The 400 rows reach the frame request with a stream or frame that is no number or out
    // of range; stream=2, for example, is one past the last of two.
    const Case cases[] = {
        {"/api/recording", "", 403},
        {"/?token=0123456789abcdef0123456789abcdef", "", 403},
        {"/api/recording?token=" + token.substr(1), "", 403},
        {"/api/recording?" + t, "rebound.example:" + port_, 403},
        {"/api/recording?" + t, "127.0.0.1:1", 403},
        {"/api/recording?" + t, "127.0.0.1", 403},
        {"/../../../../etc/passwd?" + t, "", 404},
        {"/%2e%2e/%2e%2e/%2e%2e/etc/passwd?" + t, "", 404},
        {"/..%2f..%2f..%2fetc%2fpasswd?" + t, "", 404},
        {"//etc/passwd?" + t, "", 404},
        {"/etc/passwd?" + t, "", 404},
        {"/viewer.js/../../../etc/passwd?" + t, "", 404},
        {"/api/frame?stream=0&frame=../../../etc/passwd&" + t, "", 400},
        {"/api/frame?stream=0&frame=%2Fetc%2Fpasswd&" + t, "", 400},
        {"/api/frame?stream=/etc/passwd&frame=0&" + t, "", 400},
        {"/api/frame?stream=0&frame=25&" + t, "", 400},
        {"/api/frame?stream=2&frame=0&" + t, "", 400},
        {"/api/frame?stream=-1&frame=0&" + t, "", 400},
        {"/api/frame?stream=0&frame=%zz&" + t, "", 400},
    };
    for (const Case& c : cases) {
        const Reply reply = Get(c.target, c.host.empty() ? Host() : c.host);
        EXPECT_EQ(c.status, reply.status) << c.target << " Host: " << c.host << "\n" << reply.head;
        // A line of /etc/passwd for the root user would contain this text, so the body is checked
        // as well as the status.
        EXPECT_EQ(std::string::npos, reply.body.find("root:")) << c.target;
        if (c.status == 403) {
            // A refused request must not be handed the cookie that would let the next one in.
            EXPECT_EQ("", Header(reply, "Set-Cookie")) << c.target;
        }
    }
    // Written out by hand because Get sends only GET. Token and host are right, so the method
    // alone is the reason for the 405.
    const Reply post = Exchange(port, "POST /api/recording?" + t + " HTTP/1.1\r\nHost: " + Host() +
                                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(405, post.status) << post.head;
}

TEST_F(RecViewCommand, OutlivesBadAndSlowClientsAndEndsCleanlyOnSignals) {
    EXPECT_EQ(400, Exchange(port, std::string("\x01\x02 nonsense\r\n\r\n", 14)).status);
    // Token and host are right here too; the header of 65536 characters is what is refused.
    EXPECT_EQ(431, Get("/api/recording?token=" + token, Host(),
                       "X-Padding: " + std::string(64 * 1024, 'a') + "\r\n")
                       .status);
    // A GET that carries a body, here five bytes, is refused even from the holder of the token.
    EXPECT_EQ(400, Exchange(port, "GET /?token=" + token + " HTTP/1.1\r\nHost: " + Host() +
                                      "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello")
                       .status);
    // A client that sends half a request and then nothing holds up no one else.
    RawSocket silent = ConnectTcp(port);
    // Stops in the middle of the Host header. The connection stays open to the end of the test, so
    // the viewer must also shut down with this client still attached.
    const std::string half = "GET /api/recording HTTP/1.1\r\nHost: ";
    ASSERT_TRUE(silent.SendAll(std::vector<unsigned char>(half.begin(), half.end())));
    std::vector<std::thread> clients;
    std::vector<int> statuses(8, 0);
    for (size_t i = 0; i < statuses.size(); ++i) {
        // i is captured by value, as the loop changes it while the threads run. Each thread writes
        // its own element of a vector that is not resized, and all are joined before it is read,
        // so no lock is needed.
        clients.emplace_back(
            [&, i] { statuses[i] = Get("/api/frame?stream=0&frame=1&token=" + token).status; });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(std::vector<int>(8, 200), statuses);

    std::string rest;
    EXPECT_EQ(0, Interrupt(SIGTERM, rest));
    EXPECT_NE(std::string::npos, rest.find("rec view: stopped")) << rest;
}

TEST_F(RecViewCommand, WithoutTheCheckLeavesTheFolderAsItWas) {
    std::string rest;
    // The viewer from SetUp ran with its check and may have added to the folder, so it is stopped
    // and the recording made anew before the files are counted.
    ASSERT_EQ(0, Interrupt(SIGTERM, rest));
    boost::filesystem::remove_all(PathOf("rec"));
    ASSERT_NO_FATAL_FAILURE(TovCommonTest::MakeRecording(PathOf("rec"), plan));
    const auto count = [&] {
        // The empty braces become a default-constructed iterator, which marks the end of a
        // directory.
        return std::distance(boost::filesystem::directory_iterator(PathOf("rec")), {});
    };
    const auto files = count();
    // Start overwrites output, so the stream of the first viewer has to be closed before that.
    std::fclose(output);
    output = nullptr;
    ASSERT_NO_FATAL_FAILURE(Start("--no-check"));
    const Reply recording = Get("/api/recording?token=" + token);
    ASSERT_EQ(200, recording.status);
    // No check is told apart from a check that found nothing, which would be an empty list. A
    // missing key also passes, since reading it yields null.
    EXPECT_TRUE(nlohmann::json::parse(recording.body)["findings"].is_null());
    // Compares the number of entries, so it notices a sidecar added by the viewer but not a file
    // changed in place.
    EXPECT_EQ(files, count());
}

TEST_F(RecViewCommand, EndsOnCtrlC) {
    // A request that succeeds first shows that the viewer is serving when the signal comes.
    EXPECT_EQ(200, Get("/?token=" + token).status);
    std::string rest;
    EXPECT_EQ(0, Interrupt(SIGINT, rest));
    EXPECT_NE(std::string::npos, rest.find("rec view: stopped")) << rest;
}

}  // namespace
