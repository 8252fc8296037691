// CTcpServerConnector::Write from several threads at once: the write lock keeps packets whole.
#include <TovCommon/TCPConnection.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "RawPeer.h"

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
