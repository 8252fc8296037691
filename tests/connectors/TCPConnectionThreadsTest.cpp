// CTcpServerConnector::Write from other threads: the write lock keeps packets whole, and a peer that
// stops reading holds no writer past the write time-out.
#include <TovCommon/TCPConnection.h>

#include <gtest/gtest.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "RawPeer.h"

namespace {

using TovCommon::CTcpServerConnector;
using TovCommonTest::RawSocket;

// Far more than the socket buffers of both ends hold, so a peer that does not read stalls the write.
constexpr size_t STALLING_WRITE = size_t{64} * 1024 * 1024;
// Long enough never to run out on a healthy run, short enough that a broken one ends.
constexpr std::chrono::seconds GUARD{5};

std::future<unsigned int> WriteOnThread(CTcpServerConnector& server, size_t bytes) {
    return std::async(std::launch::async, [&server, bytes] {
        std::vector<unsigned char> buffer(bytes, 0x5A);
        return server.Write(0, buffer);
    });
}

// True when the write ended by itself. Otherwise closes the peer, which ends the write, so that the
// test fails instead of hanging.
bool EndsByItself(std::future<unsigned int>& write, RawSocket& peer) {
    if (write.wait_for(GUARD) == std::future_status::ready) {
        return true;
    }
    peer.Close();
    return false;
}

// Reads what the peer was sent until the stream ends; false when it stays open and silent.
bool StreamEnds(const RawSocket& peer) {
    std::vector<unsigned char> chunk(64 * 1024);
    for (;;) {
        const ssize_t received = ::recv(peer.Get(), chunk.data(), chunk.size(), 0);
        if (received <= 0) {
            return received == 0 || errno == ECONNRESET;
        }
    }
}

}  // namespace

TEST(CTcpServerConnector, ConcurrentWritesKeepPacketsWhole) {
    constexpr int THREADS = 4;
    constexpr int PACKETS_PER_THREAD = 40;
    // Large enough that one write takes several send calls, which is where unsynchronised writers
    // would interleave.
    constexpr uint32_t PACKET_SIZE = 256 * 1024;

    TovCommon::CTcpServerConnector server("0");
    TovCommonTest::RawSocket peer = TovCommonTest::ConnectTcp(server.GetPort());
    server.StartListening();

    std::vector<std::thread> writers;
    std::vector<unsigned int> results(THREADS * PACKETS_PER_THREAD, 0);
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([&server, &results, t] {
            std::vector<unsigned char> packet = TovCommonTest::Packet(
                static_cast<uint32_t>(t), PACKET_SIZE,
                std::vector<unsigned char>(PACKET_SIZE - 8, static_cast<unsigned char>(t + 1)));
            for (int i = 0; i < PACKETS_PER_THREAD; ++i) {
                results[static_cast<size_t>(t * PACKETS_PER_THREAD + i)] = server.Write(0, packet);
            }
        });
    }

    std::vector<int> perThread(THREADS, 0);
    for (int n = 0; n < THREADS * PACKETS_PER_THREAD; ++n) {
        const std::vector<unsigned char> packet = peer.ReceiveUpTo(PACKET_SIZE);
        ASSERT_EQ(PACKET_SIZE, packet.size()) << "stream ended early";
        const uint32_t writer = packet[0];
        ASSERT_LT(writer, static_cast<uint32_t>(THREADS));
        ASSERT_EQ(TovCommonTest::Packet(writer, PACKET_SIZE, {}),
                  std::vector<unsigned char>(packet.begin(), packet.begin() + 8));
        for (size_t i = 8; i < packet.size(); ++i) {
            ASSERT_EQ(writer + 1, packet[i]) << "packet " << n << " mixes writers at byte " << i;
        }
        ++perThread[writer];
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(PACKETS_PER_THREAD, perThread[static_cast<size_t>(t)]);
    }
    for (const unsigned int result : results) {
        EXPECT_EQ(PACKET_SIZE, result);
    }
}

TEST(CTcpServerConnector, WriteToPeerThatNeverReadsTimesOutAndCloses) {
    CTcpServerConnector server("0");
    EXPECT_EQ(TovCommon::TCP_DEFAULT_WRITE_TIMEOUT, server.GetWriteTimeout());
    server.SetWriteTimeout(std::chrono::milliseconds(200));
    RawSocket peer = TovCommonTest::ConnectTcp(server.GetPort());
    server.StartListening();

    std::future<unsigned int> write = WriteOnThread(server, STALLING_WRITE);
    ASSERT_TRUE(EndsByItself(write, peer)) << "the write outlived its time-out";
    EXPECT_EQ(0U, write.get());

    // The peer would take the rest of a cut packet for the next one: the connection is gone for both.
    EXPECT_TRUE(StreamEnds(peer)) << "the connection was left open";
    std::vector<unsigned char> packet;
    unsigned long address = 0;
    EXPECT_NE(0, server.Read(packet, address, 1000));
    EXPECT_FALSE(server.IsConnected());
}

TEST(CTcpServerConnector, WriterWaitingForTheLockGivesUpAfterItsTimeOut) {
    CTcpServerConnector server("0");
    RawSocket peer = TovCommonTest::ConnectTcp(server.GetPort());
    server.StartListening();

    // A first writer without a limit stalls with the lock held; its first bytes reaching the peer show
    // that it holds it.
    server.SetWriteTimeout(std::chrono::milliseconds(0));
    std::future<unsigned int> stalled = WriteOnThread(server, STALLING_WRITE);
    pollfd arrival{peer.Get(), POLLIN, 0};
    ASSERT_EQ(1, ::poll(&arrival, 1, static_cast<int>(std::chrono::milliseconds(GUARD).count())));

    server.SetWriteTimeout(std::chrono::milliseconds(200));
    std::future<unsigned int> waiting = WriteOnThread(server, 1);
    const bool waitEnded = EndsByItself(waiting, peer);
    EXPECT_TRUE(waitEnded) << "the second writer waited for the lock past its time-out";
    EXPECT_EQ(0U, waiting.get());
    if (waitEnded) {
        EXPECT_EQ(std::future_status::timeout, stalled.wait_for(std::chrono::seconds(0)))
            << "the first writer let the lock go: the second did not have to give up";
        peer.Close();  // ends the first writer
    }
    EXPECT_EQ(0U, stalled.get());
}
