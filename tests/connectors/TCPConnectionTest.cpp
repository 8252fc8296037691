/*
 * Exercises the TCP connectors and the packet-reading functions over real loopback sockets, mostly
 * with a raw POSIX peer that puts exact bytes on the wire. One table of framing cases feeds both
 * the server and the client reader, and the remaining tests cover what a table cannot: time-outs,
 * replaced peers, large transfers, shutdown and failed connects. In most tests a peer connects
 * first, StartListening then takes that waiting connection, and only after that do Read and Write
 * work on it. A server read yields 0 for a packet, 1 for a time-out, 2 when there is no connection
 * and 3 when the stream ends or a length is refused.
 */
#include <TovCommon/TCPConnection.h>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "RawPeer.h"

using TovCommon::CTcpClientConnection;
using TovCommon::CTcpClientConnector;
using TovCommon::CTcpServerConnector;
using TovCommonTest::ConnectTcp;
using TovCommonTest::Packet;
using TovCommonTest::RawSocket;
using TovCommonTest::RawTcpListener;
using TovCommonTest::Sequence;

namespace {

constexpr unsigned long LOOPBACK = 0x7F000001UL;
// Long enough never to expire on a healthy run, short enough that a broken one ends.
constexpr unsigned long GUARD_MS = 5000;

// One row is run against both connectors. The same wire bytes need two result fields because the
// server returns a status, while the client returns the packet's byte count or -1.
struct FramingCase {
    const char* name;
    std::vector<unsigned char> wire;  // everything the peer sends before it stops sending
    size_t maxPacketSize;
    int serverResult;
    int clientResult;
    // A failed read does not always leave the vector alone: a packet cut inside its payload is
    // expected to hand back the bytes that did arrive.
    std::vector<unsigned char> expected;    // the packet vector afterwards
    // Checked only for the server, since the client's Read as called here has no error parameter.
    boost::system::error_code serverError;  // why the server's read failed
};

// Preset for packet vectors. A single byte is shorter than the 8-byte header, so it cannot be
// confused with anything read as a packet, and finding it afterwards shows that Read did not write
// to the vector.
const std::vector<unsigned char> UNTOUCHED{0xAA};

std::vector<FramingCase> FramingCases() {
    // The header announces 32 bytes in total, so 24 of payload, but only 10 follow. The reader
    // gets 18 bytes, and those 18 are also what the row expects in the vector.
    const std::vector<unsigned char> cutPayload = Packet(1, 32, Sequence(10));
    const std::vector<unsigned char> full = Packet(1, 16, Sequence(8));
    // Keeps an end of stream in mid-packet distinct from a plain eof, which is expected only when
    // the peer stops on a packet boundary.
    const boost::system::error_code cutShort =
        boost::system::errc::make_error_code(boost::system::errc::bad_message);
    const size_t defaultLimit = TovCommon::TCP_DEFAULT_MAX_PACKET_SIZE;
    // The length field counts the header too, so 16 means 8 + 8 payload bytes. A length below 8 is
    // taken as a bare header, and the limit is inclusive: 24 passes with a limit of 24, while 4096
    // fails with 1024 and leaves the vector untouched.
    return {
        {"sixteen-byte packet", full, defaultLimit, 0, 16, full, {}},
        {"length 5 reads as the header",
         Packet(0x01020304, 5, {}),
         defaultLimit,
         0,
         8,
         Packet(0x01020304, 5, {}),
         {}},
        {"header alone", Packet(7, 8, {}), defaultLimit, 0, 8, Packet(7, 8, {}), {}},
        {"peer stops between packets", {}, defaultLimit, 3, -1, UNTOUCHED, boost::asio::error::eof},
        {"peer stops inside the header", {1, 0, 0, 0}, defaultLimit, 3, -1, UNTOUCHED, cutShort},
        {"peer stops inside the payload", cutPayload, defaultLimit, 3, -1, cutPayload, cutShort},
        {"length above the limit", Packet(1, 4096, Sequence(16)), 1024, 3, -1, UNTOUCHED,
         boost::asio::error::message_size},
        {"length of 4 GiB", Packet(1, 0xFFFFFFFFU, Sequence(16)), defaultLimit, 3, -1, UNTOUCHED,
         boost::asio::error::message_size},
        {"length exactly at the limit",
         Packet(9, 24, Sequence(16)),
         24,
         0,
         24,
         Packet(9, 24, Sequence(16)),
         {}},
    };
}

// A server with one raw peer already accepted.
struct ServerWithPeer {
    // Port "0" lets the system pick a free port, which GetPort then reports, so tests do not
    // collide on a fixed number.
    CTcpServerConnector server{"0"};
    RawSocket peer;
    ServerWithPeer() {
        // The connect has to come first: the system queues it on the already bound port, and
        // StartListening then finds a peer waiting, so one thread can play both sides.
        peer = ConnectTcp(server.GetPort());
        server.StartListening();
    }
};

}  // namespace

TEST(CTcpServerConnector, ReadsPacketsAsFramed) {
    for (const FramingCase& testCase : FramingCases()) {
        SCOPED_TRACE(testCase.name);
        ServerWithPeer setup;
        setup.server.SetMaxPacketSize(testCase.maxPacketSize);
        // The whole input is sent before the read starts, and the sending side is then shut. That
        // turns a truncated row into an end of stream instead of a wait for the time-out.
        ASSERT_TRUE(setup.peer.SendAll(testCase.wire));
        ::shutdown(setup.peer.Get(), SHUT_WR);

        std::vector<unsigned char> packet = UNTOUCHED;
        unsigned long address = 0;
        // Starts as a real error so that the successful rows prove Read clears it; a default value
        // would pass even if Read never set it.
        boost::system::error_code error = boost::asio::error::fault;
        EXPECT_EQ(testCase.serverResult, setup.server.Read(packet, address, GUARD_MS, error));
        EXPECT_EQ(testCase.serverError, error) << error.message();
        EXPECT_EQ(testCase.expected, packet);
        // Holds for the failing rows as well, so the address must be filled in even when no packet
        // is delivered.
        EXPECT_EQ(LOOPBACK, address);
        // Each failing row must also drop the connection, because the position of the next header
        // in the stream is then unknown or the stream has ended.
        EXPECT_EQ(testCase.serverResult == 0, setup.server.IsConnected());
    }
}

TEST(CTcpClientConnector, ReadsPacketsAsFramed) {
    for (const FramingCase& testCase : FramingCases()) {
        SCOPED_TRACE(testCase.name);
        RawTcpListener listener;
        // The host given here plays no part: Connect below is passed its own, and only the port is
        // used from the constructor.
        CTcpClientConnector client("unused", listener.PortText());
        client.SetMaxPacketSize(testCase.maxPacketSize);
        client.Connect("127.0.0.1");
        RawSocket peer = listener.Accept();
        ASSERT_TRUE(peer.SendAll(testCase.wire));
        ::shutdown(peer.Get(), SHUT_WR);

        std::vector<unsigned char> packet = UNTOUCHED;
        unsigned long address = 0;
        // This Read is given no time limit, so it is the peer's shut sending side that ends the
        // truncated rows.
        EXPECT_EQ(testCase.clientResult, client.Read(packet, address));
        EXPECT_EQ(testCase.expected, packet);
        EXPECT_EQ(LOOPBACK, address);
    }
}

TEST(CTcpServerConnector, OversizedPacketClosesConnection) {
    ServerWithPeer setup;
    setup.server.SetMaxPacketSize(64);
    // A header announcing 1000 bytes followed by what would look like a valid small packet.
    std::vector<unsigned char> wire = Packet(1, 1000, {});
    // A complete packet on its own. If the server dropped only the refused header and read on,
    // these 8 bytes would come out as a valid packet.
    const std::vector<unsigned char> inner = Packet(2, 8, {});
    wire.insert(wire.end(), inner.begin(), inner.end());
    ASSERT_TRUE(setup.peer.SendAll(wire));

    std::vector<unsigned char> packet;
    unsigned long address = 0;
    EXPECT_EQ(3, setup.server.Read(packet, address, GUARD_MS));
    EXPECT_TRUE(packet.empty());
    // The payload bytes are never handed out as the next packet.
    EXPECT_EQ(2, setup.server.Read(packet, address, GUARD_MS));
    EXPECT_TRUE(packet.empty());
}

TEST(CTcpServerConnector, ShortLengthLeavesNextPacketIntact) {
    ServerWithPeer setup;
    // Length 5 is less than the header, yet 8 bytes must be consumed. Taking only 5 would start
    // the next read 3 bytes early and garble the second packet.
    std::vector<unsigned char> wire = Packet(1, 5, {});
    const std::vector<unsigned char> second = Packet(2, 12, {9, 8, 7, 6});
    wire.insert(wire.end(), second.begin(), second.end());
    ASSERT_TRUE(setup.peer.SendAll(wire));

    std::vector<unsigned char> packet;
    unsigned long address = 0;
    ASSERT_EQ(0, setup.server.Read(packet, address, GUARD_MS));
    EXPECT_EQ(Packet(1, 5, {}), packet);
    ASSERT_EQ(0, setup.server.Read(packet, address, GUARD_MS));
    EXPECT_EQ(second, packet);
}

TEST(CTcpServerConnector, TimeOutWithoutDataKeepsConnection) {
    ServerWithPeer setup;
    std::vector<unsigned char> packet = UNTOUCHED;
    unsigned long address = 0;
    // No byte has arrived when the 20 ms run out, so the stream still stands at a packet boundary
    // and a later read can go on with the same connection.
    EXPECT_EQ(1, setup.server.Read(packet, address, 20));
    EXPECT_EQ(UNTOUCHED, packet);
    EXPECT_TRUE(setup.server.IsConnected());

    const std::vector<unsigned char> wire = Packet(3, 12, {1, 2, 3, 4});
    ASSERT_TRUE(setup.peer.SendAll(wire));
    EXPECT_EQ(0, setup.server.Read(packet, address, GUARD_MS));
    EXPECT_EQ(wire, packet);
}

TEST(CTcpServerConnector, TimeOutInsidePacketClosesConnection) {
    ServerWithPeer setup;
    const std::vector<unsigned char> wire = Packet(3, 16, Sequence(8));
    // Sends 12 of the 16 bytes, the header and half the payload, so that the time-out strikes
    // inside the packet.
    ASSERT_TRUE(setup.peer.SendAll({wire.begin(), wire.begin() + 12}));

    std::vector<unsigned char> packet;
    unsigned long address = 0;
    // The result is 1 just as for an idle time-out; only IsConnected tells the caller that the
    // connection is gone.
    EXPECT_EQ(1, setup.server.Read(packet, address, 200));
    EXPECT_FALSE(setup.server.IsConnected());
    // The rest of the packet arrives late; it must not be read as a header.
    setup.peer.SendAll({wire.begin() + 12, wire.end()});
    // Result 2 and not 1: with the connection dropped there is nothing to wait on, so the late
    // bytes cannot be reached.
    EXPECT_EQ(2, setup.server.Read(packet, address, GUARD_MS));
}

TEST(CTcpServerConnector, ReadWithoutPeerIsException) {
    CTcpServerConnector server("0");
    std::vector<unsigned char> packet;
    unsigned long address = 0;
    EXPECT_EQ(2, server.Read(packet, address, 0));
    EXPECT_FALSE(server.IsConnected());
    boost::system::error_code error;
    // The overload with an error code gives the same result 2 and adds the reason.
    EXPECT_EQ(2, server.Read(packet, address, 0, error));
    EXPECT_EQ(boost::asio::error::bad_descriptor, error) << error.message();
}

TEST(CTcpServerConnector, ConstructorRejectsBadPorts) {
    // Covers text that is no number, an empty string, a sign, one more than the largest port
    // 65535, and digits with trailing text.
    for (const char* port : {"abc", "", "-1", "65536", "80x"}) {
        SCOPED_TRACE(port);
        EXPECT_THROW(CTcpServerConnector server(port), boost::bad_lexical_cast);
    }
    // Must stay alive through the try block, since it is what keeps the port occupied.
    CTcpServerConnector first("0");
    EXPECT_NE(0, first.GetPort());
    try {
        CTcpServerConnector second(std::to_string(first.GetPort()));
        FAIL() << "a second server bound a port in use";
    } catch (const boost::system::system_error& error) {
        // The text shows which step failed; the error code alone would not name the call.
        EXPECT_EQ(0, std::strncmp(error.what(), "bind", 4)) << error.what();
        EXPECT_EQ(boost::asio::error::address_in_use, error.code());
    }
}

TEST(CTcpServerConnector, WriteSendsWholeBuffer) {
    ServerWithPeer setup;
    // Over 3 MiB, meant to exceed what one send is likely to take, so Write has to continue after
    // partial sends. The reader runs in its own thread because Write could otherwise block with
    // nobody draining the socket.
    std::vector<unsigned char> big = Sequence(3 * 1024 * 1024 + 5);
    std::vector<unsigned char> received;
    std::thread reader([&] { received = setup.peer.ReceiveUpTo(big.size()); });
    EXPECT_EQ(big.size(), setup.server.Write(0, big));
    reader.join();
    EXPECT_EQ(big, received);

    std::vector<unsigned char> empty;
    // Zero is also what a failed Write returns, so for an empty buffer it does not signal an
    // error.
    EXPECT_EQ(0U, setup.server.Write(0, empty));
}

// A send to a closed connection raises SIGPIPE by default on POSIX systems, which would end the
// whole test process; reaching the final check shows that it did not.
TEST(CTcpServerConnector, WriteToDepartedPeerFailsWithoutSignal) {
    ServerWithPeer setup;
    setup.peer.Close();
    std::vector<unsigned char> buffer = Sequence(1024);
    unsigned int result = 1;
    // The first write may still be accepted before the reset arrives.
    for (int attempt = 0; attempt < 100 && result != 0; ++attempt) {
        result = setup.server.Write(0, buffer);
    }
    EXPECT_EQ(0U, result);
}

TEST(CTcpServerConnector, StartListeningReplacesPeer) {
    ServerWithPeer setup;
    // Waits in the queue of the listening socket while the first peer is still being served; the
    // next StartListening swaps the two.
    RawSocket second = ConnectTcp(setup.server.GetPort());
    setup.server.StartListening();
    EXPECT_TRUE(setup.peer.ReceiveUpTo(1).empty()) << "the first peer was not closed";

    const std::vector<unsigned char> wire = Packet(5, 9, {42});
    ASSERT_TRUE(second.SendAll(wire));
    std::vector<unsigned char> packet;
    unsigned long address = 0;
    EXPECT_EQ(0, setup.server.Read(packet, address, GUARD_MS));
    EXPECT_EQ(wire, packet);
}

TEST(CTcpServerConnector, BurstOfPacketsReadsBackInOrder) {
    ServerWithPeer setup;
    // Small packets around a large one, sent in one go so that they arrive together.
    std::vector<std::vector<unsigned char>> sent;
    std::vector<unsigned char> wire;
    for (uint32_t i = 0; i < 300; ++i) {
        // Payloads run from 0 to 96 bytes, with packets 0, 97, 194 and 291 being bare headers, and
        // packet 150 carries 100 KiB. Packet ends therefore fall at many different offsets within
        // the received data.
        const size_t payload = i == 150 ? 100 * 1024 : i % 97;
        sent.push_back(
            Packet(i, static_cast<uint32_t>(8 + payload), Sequence(payload, static_cast<unsigned char>(i))));
        wire.insert(wire.end(), sent.back().begin(), sent.back().end());
    }
    // Sending runs beside the reads, as the whole burst may not fit into the socket buffers and
    // would then block this thread before its first Read.
    std::thread writer([&] { setup.peer.SendAll(wire); });
    std::vector<unsigned char> packet;
    unsigned long address = 0;
    for (const std::vector<unsigned char>& expected : sent) {
        ASSERT_EQ(0, setup.server.Read(packet, address, GUARD_MS));
        ASSERT_EQ(expected, packet);
    }
    writer.join();
}

TEST(CTcpServerConnector, NewPeerNeverSeesBytesOfThePrevious) {
    ServerWithPeer setup;
    const std::vector<unsigned char> first = Packet(1, 12, {1, 2, 3, 4});
    std::vector<unsigned char> wire = first;
    // Sent together with the first packet, so the server may already hold these bytes when it
    // returns that one. They must be discarded with the old peer, or they would appear ahead of
    // the new peer's packet.
    const std::vector<unsigned char> leftOver = Packet(2, 12, {5, 6, 7, 8});
    wire.insert(wire.end(), leftOver.begin(), leftOver.end());
    ASSERT_TRUE(setup.peer.SendAll(wire));
    std::vector<unsigned char> packet;
    unsigned long address = 0;
    ASSERT_EQ(0, setup.server.Read(packet, address, GUARD_MS));
    ASSERT_EQ(first, packet);

    RawSocket second = ConnectTcp(setup.server.GetPort());
    setup.server.StartListening();
    const std::vector<unsigned char> fresh = Packet(3, 10, {9, 9});
    ASSERT_TRUE(second.SendAll(fresh));
    EXPECT_EQ(0, setup.server.Read(packet, address, GUARD_MS));
    EXPECT_EQ(fresh, packet);
}

TEST(CTcpServerConnector, AnnouncedLengthAloneAllocatesLittle) {
    ServerWithPeer setup;
    // Announces 200 MiB but sends just 24 bytes, the header and 16 of payload.
    const std::vector<unsigned char> wire = Packet(1, 200U * 1024 * 1024, Sequence(16));
    ASSERT_TRUE(setup.peer.SendAll(wire));
    ::shutdown(setup.peer.Get(), SHUT_WR);

    std::vector<unsigned char> packet;
    unsigned long address = 0;
    EXPECT_EQ(3, setup.server.Read(packet, address, GUARD_MS));
    // Getting the 24 bytes back shows that the length was accepted and the packet then cut short;
    // a length above the limit leaves the vector without them.
    EXPECT_EQ(wire, packet);
    // Memory has to grow with the data received, not with the announced length, so a tiny message
    // cannot claim 200 MiB.
    EXPECT_LT(packet.capacity(), size_t{1024 * 1024});
}

TEST(CTcpServerConnector, StopListeningEndsForGood) {
    ServerWithPeer setup;
    setup.server.StopListening();
    EXPECT_FALSE(setup.server.IsConnected());
    // Port 0 stands for a server that no longer listens.
    EXPECT_EQ(0, setup.server.GetPort());
    EXPECT_TRUE(setup.peer.ReceiveUpTo(1).empty()) << "the peer was not closed";

    setup.server.StartListening();  // returns at once: nothing can be accepted any more
    std::vector<unsigned char> packet;
    unsigned long address = 0;
    EXPECT_EQ(2, setup.server.Read(packet, address, GUARD_MS));
    // Stopping again after StopListening has to be harmless.
    setup.server.Stop();
}

TEST(CTcpClientConnector, ExchangesPacketsWithServer) {
    CTcpServerConnector server("0");
    CTcpClientConnector client("unused", std::to_string(server.GetPort()));
    EXPECT_FALSE(client.IsConnected());
    client.Connect("127.0.0.1");
    // Connected already: the host is not even resolved.
    EXPECT_NO_THROW(client.Connect("no-such-host.invalid"));
    server.StartListening();

    std::vector<unsigned char> toServer = Packet(11, 1000, Sequence(992));
    // The host text is not looked up here, because the open connection is used.
    client.Write("ignored", toServer);
    std::vector<unsigned char> packet;
    unsigned long address = 0;
    ASSERT_EQ(0, server.Read(packet, address, 0));
    EXPECT_EQ(toServer, packet);

    std::vector<unsigned char> toClient = Packet(12, 20, Sequence(12, 100));
    // Passes back the address that Read reported. The server returns the number of bytes written,
    // whereas its Read returns a status.
    EXPECT_EQ(toClient.size(), server.Write(address, toClient));
    EXPECT_EQ(20, client.Read(packet, address));
    EXPECT_EQ(toClient, packet);

    client.Write(LOOPBACK, toServer);
    ASSERT_EQ(0, server.Read(packet, address, GUARD_MS));
    EXPECT_EQ(toServer, packet);

    // After Close, Connect makes a new connection.
    client.Close();
    EXPECT_FALSE(client.IsConnected());
    // The server notices the client's Close as an end of stream. It needs another StartListening
    // below before it can serve the new connection.
    EXPECT_EQ(3, server.Read(packet, address, GUARD_MS));
    client.Connect("127.0.0.1");
    server.StartListening();
    client.Write("ignored", toClient);
    ASSERT_EQ(0, server.Read(packet, address, GUARD_MS));
    EXPECT_EQ(toClient, packet);
}

TEST(CTcpClientConnector, RefusedConnectThrowsAndStaysClosed) {
    std::string port;
    {
        // Borrows a free port and releases it at the end of the scope, which leaves a port number
        // where a connect should be refused.
        RawTcpListener closedSoon;
        port = closedSoon.PortText();
    }
    CTcpClientConnector client("127.0.0.1", port);
    try {
        client.Connect("127.0.0.1");
        FAIL() << "connected to a closed port";
    } catch (const boost::system::system_error& error) {
        EXPECT_EQ(boost::asio::error::connection_refused, error.code());
    }
    EXPECT_FALSE(client.IsConnected());
    std::vector<unsigned char> packet;
    unsigned long address = 0;
    // On a closed client the two directions differ: Read returns -1, while Write throws.
    EXPECT_EQ(-1, client.Read(packet, address));
    EXPECT_THROW(client.Write("127.0.0.1", packet = {1}), boost::system::system_error);
}

TEST(CTcpClientConnector, UnresolvableHostThrows) {
    CTcpClientConnector client("", "1");
    // The top-level domain "invalid" is reserved and never resolves, so the lookup fails with or
    // without a network.
    EXPECT_THROW(client.Connect("no-such-host.invalid"), boost::system::system_error);
    EXPECT_FALSE(client.IsConnected());
}

TEST(CTcpClientConnector, ReadFromIpv6PeerFails) {
    RawSocket listening(::socket(AF_INET6, SOCK_STREAM, 0));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    if (listening.Get() < 0 ||
        ::bind(listening.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    ASSERT_EQ(0, ::listen(listening.Get(), 1));
    socklen_t length = sizeof(address);
    ::getsockname(listening.Get(), reinterpret_cast<sockaddr*>(&address), &length);

    CTcpClientConnector client("::1", std::to_string(ntohs(address.sin6_port)));
    client.Connect("::1");
    RawSocket peer(::accept(listening.Get(), nullptr, nullptr));
    // The packet itself is well formed, so the -1 below comes from the peer's address: a 16-byte
    // IPv6 address does not fit the unsigned long that Read fills in.
    ASSERT_TRUE(peer.SendAll(Packet(1, 8, {})));
    std::vector<unsigned char> packet = UNTOUCHED;
    unsigned long peerAddress = 0;
    EXPECT_EQ(-1, client.Read(packet, peerAddress));
    EXPECT_EQ(UNTOUCHED, packet);
}

TEST(CTcpClientConnection, SendsEachPacketOverNewConnection) {
    CTcpServerConnector server("0");
    const std::string port = std::to_string(server.GetPort());
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket socket(context);
    CTcpClientConnection own(port);
    // Works on the caller's io_context and socket, unlike the object above, which is given only a
    // port.
    CTcpClientConnection shared(port, context, socket);

    std::vector<unsigned char> packet;
    unsigned long address = 0;
    std::vector<unsigned char> first = Packet(1, 12, {1, 2, 3, 4});
    std::vector<unsigned char> second = Packet(2, 10, {5, 6});
    std::vector<unsigned char> third = Packet(3, 9, {7});

    // Returns 0 for success, not a byte count as the server connector does. It can finish before
    // the server accepts, because the system queues the connection and its data.
    EXPECT_EQ(0, own.Write("127.0.0.1", first));
    server.StartListening();
    ASSERT_EQ(0, server.Read(packet, address, GUARD_MS));
    EXPECT_EQ(first, packet);

    EXPECT_EQ(0, own.Write(LOOPBACK, second));
    // Each Write arrives on a connection of its own, so the server must accept again before every
    // read.
    server.StartListening();
    ASSERT_EQ(0, server.Read(packet, address, GUARD_MS));
    EXPECT_EQ(second, packet);

    EXPECT_EQ(0, shared.Write("127.0.0.1", third));
    // The socket belongs to the caller and is still open after the write.
    EXPECT_TRUE(socket.is_open());
    server.StartListening();
    ASSERT_EQ(0, server.Read(packet, address, GUARD_MS));
    EXPECT_EQ(third, packet);
}

TEST(CTcpClientConnection, RefusedConnectionThrowsAfterRetries) {
    std::string port;
    {
        RawTcpListener closedSoon;
        port = closedSoon.PortText();
    }
    CTcpClientConnection connection(port);
    std::vector<unsigned char> packet = Packet(1, 8, {});
    try {
        // The refusal must surface as an exception; a returned status would reach the FAIL below.
        connection.Write("127.0.0.1", packet);
        FAIL() << "wrote to a closed port";
    } catch (const boost::system::system_error& error) {
        EXPECT_EQ(boost::asio::error::connection_refused, error.code());
    }
}

TEST(ReadPackage, ReceivesExactLengthsAndReportsEndOfStream) {
    RawTcpListener listener;
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket socket(context);
    socket.connect({boost::asio::ip::address_v4::loopback(), listener.Port()});
    RawSocket peer = listener.Accept();

    ASSERT_TRUE(peer.SendAll({1, 2, 3}));
    // Split over two sends so the six bytes may arrive in pieces; the call must keep receiving
    // until it has the count asked for.
    ASSERT_TRUE(peer.SendAll({4, 5, 6}));
    char buffer[8] = {};
    boost::system::error_code error;
    EXPECT_EQ(6U, recevie_sized_data(socket, buffer, 6, error));
    EXPECT_FALSE(error);
    EXPECT_EQ(0, std::memcmp(buffer, "\1\2\3\4\5\6", 6));

    ASSERT_TRUE(peer.SendAll({7, 8}));
    peer.Close();
    // Five bytes are wanted but the stream ends after two: the count received is still returned,
    // and the error tells why it is short.
    EXPECT_EQ(2U, recevie_sized_data(socket, buffer, 5, error));
    EXPECT_EQ(boost::asio::error::eof, error);

    std::vector<unsigned char> packet = UNTOUCHED;
    unsigned long address = 0;
    // At an ended stream the result is 0 and the vector is left as it was.
    EXPECT_EQ(0, ReadPackage(socket, error, packet, address));
    EXPECT_EQ(UNTOUCHED, packet);

    boost::asio::ip::tcp::socket unconnected(context);
    // A socket that was never connected leads to an exception, even though an error code is passed
    // in.
    EXPECT_THROW(ReadPackage(unconnected, error, packet, address), boost::system::system_error);
}
