/*
 * Exercises a client and a server connector that talk over Unix stream sockets with abstract
 * names. The usual order is to construct the server, which binds and listens, then connect a
 * client, then call AcceptConnection, and then read or write. The kernel queues a connection until
 * it is accepted, so one thread can play both ends. Errors arrive in several forms, which the
 * tests keep apart: a thrown errno, a thrown text, an error_code or -1. Many tests also check the
 * log, which the fixture captures in the scratch folder.
 */
#include <TovCommon/LocalSocketConnection.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "LogCapture.h"
#include "RawPeer.h"
#include "ScratchFolder.h"

using TovCommon::CLocalSocketClientConnector;
using TovCommon::CLocalSocketServerConnector;
using TovCommonTest::LogCapture;
using TovCommonTest::RawSocket;

namespace {

// These numbers are compared with the severity of captured log lines, so they must match the
// levels the library logs with.
constexpr int INFO = 2;
constexpr int WARNING = 3;
constexpr int ERROR = 4;

// Abstract names are machine-wide: the pid and a counter keep parallel test runs apart.
std::string UniqueName(const std::string& what) {
    static std::atomic<int> counter{0};
    return "tovcommon-test-" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// A raw client; nameBytes is how much of the name the address length covers (with or without the
// trailing zero byte).
RawSocket RawConnect(const std::string& name, bool withTrailingZero, int& error) {
    RawSocket raw(::socket(AF_UNIX, SOCK_STREAM, 0));
    // Zero-filling matters twice: the first byte of sun_path stays zero, which marks the name as
    // abstract, and so does the byte after the name, which the length may include.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // The kernel compares abstract names over the exact address length, zero bytes included. A
    // four-character name gives 2 + 1 + 4 = 7 bytes without the trailing zero and 8 with it, and
    // these are two different names.
    const socklen_t length =
        static_cast<socklen_t>(sizeof(address.sun_family) + 1 + name.size() + (withTrailingZero ? 1 : 0));
    // The error is handed back instead of asserted because some tests expect the refusal. It is
    // taken from errno at once, before another call can change it.
    error = ::connect(raw.Get(), reinterpret_cast<const sockaddr*>(&address), length) == 0 ? 0 : errno;
    return raw;
}

// The connectors throw a plain character pointer for an overlong name, which a handler for
// std::exception would miss. Other exception types pass through, and an empty result means that
// nothing was thrown.
std::string CaughtText(const std::function<void()>& action) {
    try {
        action();
    } catch (const char* text) {
        return text;
    }
    return "";
}

// Entries of /proc/self/fd (the one opendir itself uses included, the same in every count).
size_t OpenDescriptorCount() {
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        ADD_FAILURE() << "cannot list /proc/self/fd: " << std::strerror(errno);
        return 0;
    }
    size_t count = 0;
    while (const dirent* entry = ::readdir(folder)) {
        // Descriptor entries are plain numbers, so a leading dot singles out the "." and ".."
        // entries.
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    ::closedir(folder);
    return count;
}

class CLocalSocketConnectors : public TovCommonTest::ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        // The capture uses the scratch folder, so it is created after the base set-up and released
        // before the base tear-down. Connectors are local to the test bodies and are gone by then,
        // so what they log while closing still finds the capture in place.
        mLog = std::make_unique<LogCapture>(Scratch());
    }
    void TearDown() override {
        mLog.reset();
        ScratchFolderTest::TearDown();
    }
    LogCapture& Log() { return *mLog; }

private:
    std::unique_ptr<LogCapture> mLog;
};

}  // namespace

TEST_F(CLocalSocketConnectors, ClientWithoutServerIsRefused) {
    const std::string name = UniqueName("refused");
    try {
        CLocalSocketClientConnector client(name);
        FAIL() << "connected without a server";
    } catch (int error) {
        // The constructor throws the errno value itself as an int. The log line checked below
        // carries the return value of connect, -1, and not this number.
        EXPECT_EQ(ECONNREFUSED, error);
    }
    EXPECT_TRUE(Log().Contains(INFO, "Try to connect : " + name));
    EXPECT_TRUE(Log().Contains(ERROR, "connect return error : -1"));
}

TEST_F(CLocalSocketConnectors, NamesUpTo106CharactersWork) {
    const std::string base = UniqueName("long");
    // sun_path has 108 bytes; the leading and the trailing zero leave 106 for the name. The unique
    // base is padded to exactly that length, and one more character must be rejected on both
    // sides.
    const std::string longest = base + std::string(106 - base.size(), 'x');
    CLocalSocketServerConnector server(longest);
    CLocalSocketClientConnector client(longest);
    EXPECT_GE(server.AcceptConnection(), 0);

    const std::string tooLong = longest + "y";
    EXPECT_EQ("Buffer too Small", CaughtText([&] { CLocalSocketServerConnector rejected(tooLong); }));
    EXPECT_EQ("Buffer too Small", CaughtText([&] { CLocalSocketClientConnector rejected(tooLong); }));
}

TEST_F(CLocalSocketConnectors, PeersNeedTheTrailingZeroOfTheName) {
    const std::string name = UniqueName("zero");
    CLocalSocketServerConnector server(name);
    EXPECT_TRUE(Log().Contains(INFO, "CLocalSocketServerConnector bind to : " + name));

    int error = 0;
    RawSocket without = RawConnect(name, false, error);
    EXPECT_EQ(ECONNREFUSED, error);
    RawSocket with = RawConnect(name, true, error);
    EXPECT_EQ(0, error);
    // The refused attempt left nothing in the queue, so this accepts the second socket.
    ASSERT_GE(server.AcceptConnection(), 0);
    ASSERT_TRUE(with.SendAll({1, 2, 3}));
    std::vector<unsigned char> buffer;
    ASSERT_EQ(3, server.Read(buffer));
    // Read leaves the buffer larger than the data, so only the first bytes, as many as it
    // returned, may be used.
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 3}),
              std::vector<unsigned char>(buffer.begin(), buffer.begin() + 3));
}

TEST_F(CLocalSocketConnectors, ReadsReturnAtMost4096Bytes) {
    const std::string name = UniqueName("chunks");
    CLocalSocketServerConnector server(name);
    CLocalSocketClientConnector client(name);
    ASSERT_GE(server.AcceptConnection(), 0);

    // 10000 bytes need at least three reads, for example 4096 + 4096 + 1808. They must also fit
    // into the socket's buffer, because the same thread starts reading only after Write has
    // returned.
    std::vector<unsigned char> sent = TovCommonTest::Sequence(10000);
    ASSERT_EQ(10000, client.Write(sent));
    std::vector<unsigned char> received;
    // The odd starting size shows that Read sets the buffer to 4096 bytes itself, whatever the
    // caller passes in.
    std::vector<unsigned char> buffer(10);
    // A stream may deliver less than asked for, so the loop goes by the bytes received; the limit
    // of 100 reads keeps a fault from looping for long.
    for (int reads = 0; received.size() < sent.size() && reads < 100; ++reads) {
        const int n = server.Read(buffer);
        ASSERT_GT(n, 0);
        ASSERT_LE(n, 4096);
        ASSERT_EQ(4096U, buffer.size());
        received.insert(received.end(), buffer.begin(), buffer.begin() + n);
    }
    EXPECT_EQ(sent, received);
}

TEST_F(CLocalSocketConnectors, ClientWriteEdgeCases) {
    const std::string name = UniqueName("write");
    CLocalSocketServerConnector server(name);
    CLocalSocketClientConnector client(name);
    ASSERT_GE(server.AcceptConnection(), 0);

    std::vector<unsigned char> empty;
    EXPECT_EQ(0, client.Write(empty));

    client.Stop();
    EXPECT_TRUE(Log().Contains(INFO, "stop CLocalSocketClientConnector "));
    EXPECT_TRUE(Log().Contains(INFO, "Was bind to : " + name));
    const size_t linesAfterStop = Log().Lines().size();
    std::vector<unsigned char> data{1};
    EXPECT_EQ(-1, client.Write(data));
    EXPECT_EQ(linesAfterStop, Log().Lines().size()) << "Write after Stop logged";

    // The server sees the end of the stream.
    std::vector<unsigned char> buffer;
    // An orderly close gives 0 and does not throw, though it is logged as "recv failed [3]". The
    // same message carries [1] for an interrupted read and [2] for a missing connection in the
    // tests further down.
    EXPECT_EQ(0, server.Read(buffer));
    EXPECT_EQ(1U, Log().MessagesStartingWith("CLocalSocketConnector recv failed [3] : 0 ").size());
}

TEST_F(CLocalSocketConnectors, WriteToClosedServerFailsWithoutSignal) {
    const std::string name = UniqueName("gone");
    CLocalSocketServerConnector server(name);
    CLocalSocketClientConnector client(name);
    ASSERT_GE(server.AcceptConnection(), 0);
    server.Stop();
    std::vector<unsigned char> data{1, 2, 3};
    // Writing to a closed peer raises SIGPIPE by default, which would end the whole test process.
    // Reaching the check with -1 shows that the connector suppresses it.
    EXPECT_EQ(-1, client.Write(data));
    EXPECT_TRUE(Log().Contains(INFO, "CLocalSocketClientConnector write error "));
}

TEST_F(CLocalSocketConnectors, StartStopAndRestart) {
    const std::string name = UniqueName("restart");
    CLocalSocketServerConnector server(name);
    server.Start();  // already listening: nothing happens
    EXPECT_EQ(1U, Log().MessagesStartingWith("CLocalSocketServerConnector bind to : ").size());

    int error = 0;
    RawSocket peer = RawConnect(name, true, error);
    ASSERT_EQ(0, error);
    ASSERT_GE(server.AcceptConnection(), 0);
    EXPECT_TRUE(server.IsAlive());

    server.StopListening();  // also ends the accepted connection
    EXPECT_EQ(-1, server.GetConnectionSocket());
    EXPECT_FALSE(server.IsAlive());
    // An empty result means the peer saw the end of the stream, so the accepted connection was
    // closed along with the listening socket.
    EXPECT_TRUE(peer.ReceiveUpTo(1).empty());
    EXPECT_TRUE(Log().Contains(INFO, "stop CLocalSocketClientConnector "));
    // An abstract name vanishes with its socket and leaves no file behind, so the refusal comes at
    // once and the name is free for the later Start.
    RawConnect(name, true, error);
    EXPECT_EQ(ECONNREFUSED, error);

    // Accepting without a listening socket returns -1 and logs EBADF, whereas Read without a
    // connection throws it.
    EXPECT_EQ(-1, server.AcceptConnection());
    EXPECT_EQ(1U, Log()
                      .MessagesStartingWith(
                          "CLocalSocketServerConnector accept failed: " + std::to_string(EBADF) + " ")
                      .size());

    server.Start();  // listens again under the same name
    RawSocket again = RawConnect(name, true, error);
    EXPECT_EQ(0, error);
    EXPECT_GE(server.AcceptConnection(), 0);
}

// A long-running server accepts client after client: each accept must close the connection it replaces,
// or every client costs the process a descriptor until it can accept no more.
TEST_F(CLocalSocketConnectors, AcceptClosesThePreviousConnection) {
    const std::string name = UniqueName("cycles");
    CLocalSocketServerConnector server(name);
    int error = 0;
    RawSocket first = RawConnect(name, true, error);
    ASSERT_EQ(0, error);
    ASSERT_GE(server.AcceptConnection(), 0);
    RawSocket second = RawConnect(name, true, error);
    ASSERT_EQ(0, error);
    ASSERT_GE(server.AcceptConnection(), 0);
    unsigned char byte = 0;
    // With MSG_DONTWAIT the two states are told apart without blocking: 0 means the peer closed
    // the connection, -1 here means it is open with nothing to read.
    EXPECT_EQ(0, ::recv(first.Get(), &byte, 1, MSG_DONTWAIT)) << "the first client still has its connection";
    EXPECT_EQ(-1, ::recv(second.Get(), &byte, 1, MSG_DONTWAIT)) << "the new connection was closed";

    Log().Lines();  // the logger's file is not to be counted: stop it before taking the count
    // One accepted connection is already open at this point. Each cycle replaces it with another
    // and drops its own client, so the count at the end must be exactly the same, not just close.
    const size_t before = OpenDescriptorCount();
    // This is far above the common limit of 1024 open descriptors, so a leak of one per cycle
    // would normally end the loop early as well as change the count.
    constexpr int CYCLES = 10000;
    int accepted = 0;
    for (int cycle = 0; cycle < CYCLES; ++cycle) {
        RawSocket client = RawConnect(name, true, error);
        // The loop stops at the first failure instead of asserting, so the check below reports how
        // many cycles succeeded.
        if (error != 0 || server.AcceptConnection() < 0) {
            break;
        }
        ++accepted;
    }
    EXPECT_EQ(CYCLES, accepted);
    EXPECT_EQ(before, OpenDescriptorCount());
}

TEST_F(CLocalSocketConnectors, SecondServerOnSameNameThrowsErrno) {
    const std::string name = UniqueName("twice");
    CLocalSocketServerConnector first(name);
    try {
        CLocalSocketServerConnector second(name);
        FAIL() << "two servers bound one name";
    } catch (int error) {
        EXPECT_EQ(EADDRINUSE, error);
    }
    EXPECT_TRUE(Log().Contains(ERROR, "CLocalSocketServerConnector bind failed: " +
                                          std::to_string(EADDRINUSE) + " " + std::strerror(EADDRINUSE)));
}

TEST_F(CLocalSocketConnectors, SecondServerOnSameNameIsReportedWithoutException) {
    const std::string name = UniqueName("twice-quiet");
    std::error_code firstError;
    CLocalSocketServerConnector first(name, firstError);
    EXPECT_FALSE(firstError);

    std::error_code error;
    // The object exists even though binding failed, so the caller must look at the error before
    // using it. Neither its failure nor its later destruction may disturb the first server.
    CLocalSocketServerConnector second(name, error);
    // The code compares equal to the portable condition, and its message equals the strerror text
    // for the same errno.
    EXPECT_TRUE(error == std::errc::address_in_use) << error.message();
    EXPECT_EQ(std::strerror(EADDRINUSE), error.message());

    // The first server still serves the name.
    CLocalSocketClientConnector client(name);
    EXPECT_GE(first.AcceptConnection(), 0);
}

TEST_F(CLocalSocketConnectors, OverlongNameIsReportedWithoutException) {
    std::error_code error;
    // 107 characters are one more than fit. Here the limit is reported as filename_too_long, while
    // the constructor without an error argument throws a text.
    CLocalSocketServerConnector server(std::string(107, 'n'), error);
    EXPECT_TRUE(error == std::errc::filename_too_long) << error.message();
}

TEST_F(CLocalSocketConnectors, ReadWithTimeOutGivesUpOnSilentPeer) {
    const std::string name = UniqueName("silent");
    CLocalSocketServerConnector server(name);
    CLocalSocketClientConnector client(name);
    ASSERT_GE(server.AcceptConnection(), 0);
    std::vector<unsigned char> buffer;
    // Clearing errno first ensures that ETIMEDOUT was set by this read. A time-out returns -1 and
    // leaves the reason in errno; it does not throw.
    errno = 0;
    EXPECT_EQ(-1, server.Read(buffer, std::chrono::milliseconds(50)));
    EXPECT_EQ(ETIMEDOUT, errno);
    EXPECT_TRUE(Log().Contains(WARNING, "CLocalSocketConnector recv timed out after 50 ms"));

    // The connection outlives the time-out: data and the peer's close still arrive.
    std::vector<unsigned char> data{1, 2, 3};
    ASSERT_EQ(3, client.Write(data));
    // The long limit only guards against hanging, as the read returns once data is there.
    EXPECT_EQ(3, server.Read(buffer, std::chrono::milliseconds(10000)));
    EXPECT_EQ(2, buffer[1]);
    client.Stop();
    EXPECT_EQ(0, server.Read(buffer, std::chrono::milliseconds(10000)));
}

TEST_F(CLocalSocketConnectors, ReadWithTimeOutWithoutConnectionThrowsErrno) {
    CLocalSocketServerConnector server(UniqueName("timeout-badread"));
    std::vector<unsigned char> buffer;
    try {
        server.Read(buffer, std::chrono::milliseconds(10000));
        FAIL() << "read without a connection";
    } catch (int error) {
        // A missing connection is a thrown EBADF, not the -1 of a time-out, so callers of the
        // timed read must handle both.
        EXPECT_EQ(EBADF, error);
    }
}

TEST_F(CLocalSocketConnectors, ReadErrorThrowsErrno) {
    const std::string name = UniqueName("badread");
    CLocalSocketServerConnector server(name);
    std::vector<unsigned char> buffer;
    try {
        server.Read(buffer);  // no connection accepted
        FAIL() << "read without a connection";
    } catch (int error) {
        EXPECT_EQ(EBADF, error);
    }
    // The buffer is resized even when the read fails, so its size says nothing about received
    // data.
    EXPECT_EQ(4096U, buffer.size());
    EXPECT_TRUE(Log().Contains(ERROR, "CLocalSocketConnector recv failed [2] : -1 " + std::to_string(EBADF) +
                                          " " + std::strerror(EBADF)));
}

TEST_F(CLocalSocketConnectors, IsAliveFollowsThePeer) {
    const std::string name = UniqueName("alive");
    CLocalSocketServerConnector server(name);
    EXPECT_FALSE(server.IsAlive());
    // The client is held by pointer so that it can be destroyed in the middle of the test, which
    // closes its end.
    auto client = std::make_unique<CLocalSocketClientConnector>(name);
    ASSERT_GE(server.AcceptConnection(), 0);
    EXPECT_TRUE(server.IsAlive());

    std::vector<unsigned char> data{7, 8, 9};
    ASSERT_EQ(3, client->Write(data));
    // This check runs while three bytes are waiting. The probe must leave them in place, as the
    // read below confirms.
    EXPECT_TRUE(server.IsAlive());
    std::vector<unsigned char> buffer;
    ASSERT_EQ(3, server.Read(buffer)) << "IsAlive consumed data";
    EXPECT_EQ(7, buffer[0]);

    client.reset();
    EXPECT_FALSE(server.IsAlive());
}

TEST_F(CLocalSocketConnectors, InterruptedReadReturnsMinusOne) {
    // A handler installed without SA_RESTART makes a blocked recv return EINTR.
    struct sigaction action {};
    struct sigaction previous {};
    // The handler has nothing to do, but it must exist: the default action of SIGUSR1 would end
    // the process.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(0, ::sigaction(SIGUSR1, &action, &previous));

    const std::string name = UniqueName("eintr");
    CLocalSocketServerConnector server(name);
    CLocalSocketClientConnector client(name);
    ASSERT_GE(server.AcceptConnection(), 0);
    std::atomic<bool> done{false};
    // Neither this starting value nor the 0 of a closed connection passes the final check for -1,
    // so a read that ended for another reason is noticed.
    std::atomic<int> result{0};
    std::thread reader([&] {
        std::vector<unsigned char> buffer;
        result = server.Read(buffer);
        done = true;
    });
    // The signal may land before the reader blocks; keep knocking until the read gives up.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // pthread_kill aims at the reader thread, since a signal sent to the process could land on
    // another one. The thread is not joined yet, so its handle stays valid even if it has just
    // finished.
    while (!done && std::chrono::steady_clock::now() < limit) {
        ::pthread_kill(reader.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!done) {
        client.Stop();  // ends the read so the test can fail instead of hanging
    }
    // Joining comes before the old handler is restored, so no late signal can meet the default
    // action.
    reader.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(-1, result);
    EXPECT_TRUE(Log().Contains(ERROR, "CLocalSocketConnector recv failed [1] : -1 " + std::to_string(EINTR) +
                                          " " + std::strerror(EINTR)));
}

TEST(SafeCloseSocket, ClosesValidSocketsAndIgnoresNegativeOnes) {
    // An arbitrary marker value: a close call on -1 would have replaced it with EBADF.
    errno = 12345;
    TovCommon::SafeCloseSocket(-1);
    EXPECT_EQ(12345, errno) << "a system call was made for -1";

    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(0, getSO_ERROR(descriptor));
    TovCommon::SafeCloseSocket(descriptor);
    // F_GETFD fails for a descriptor that is no longer open, which proves the close without
    // reading from it.
    EXPECT_EQ(-1, ::fcntl(descriptor, F_GETFD));

    errno = 0;
    EXPECT_EQ(1, getSO_ERROR(-1));  // the query fails: the starting value is reported
    // The function leaves its result in errno too, so the reason why the query failed is
    // overwritten by 1.
    EXPECT_EQ(1, errno);
}
