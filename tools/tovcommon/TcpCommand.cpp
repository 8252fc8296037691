// tovcommon tcp listen|send, and the demo's IPC step: packets over TCP and a stream over a local socket.
#include <TovCommon/LocalSocketConnection.h>
#include <TovCommon/TCPConnection.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "InputFiles.h"
#include "JsonOutput.h"
#include "platform/RegularFile.h"

namespace TovCommonTool {
namespace {

using TovCommon::CLocalSocketClientConnector;
using TovCommon::CLocalSocketServerConnector;
using TovCommon::CTcpClientConnector;
using TovCommon::CTcpServerConnector;

// Four opaque bytes plus four of total length. The length counts the header as well, which is why
// the largest payload is the packet limit minus these 8.
constexpr size_t HEADER_SIZE = 8;
constexpr size_t LARGEST_PAYLOAD = TovCommon::TCP_DEFAULT_MAX_PACKET_SIZE - HEADER_SIZE;
// Payload bytes shown per packet by tcp listen.
constexpr size_t SHOWN_PAYLOAD = 16;

// Two hex digits per byte with single spaces between: the bytes 10 and 255 give "0a ff", and a
// count of 0 gives an empty string. piece has room for the longest form, a space, two digits and
// the terminating NUL.
std::string Hex(const unsigned char* bytes, size_t count) {
    std::string text;
    char piece[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(piece, sizeof(piece), i == 0 ? "%02x" : " %02x", bytes[i]);
        text += piece;
    }
    return text;
}

void PutLittleEndian32(unsigned char* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// The packet layout the TCP readers expect: 4 opaque bytes (here a sequence number), the total
// length, then the payload.
std::vector<unsigned char> MakePacket(uint32_t sequence, const std::vector<unsigned char>& payload) {
    if (payload.size() > LARGEST_PAYLOAD) {
        throw Failure("payload of " + std::to_string(payload.size()) + " bytes exceeds the packet limit of " +
                      std::to_string(TovCommon::TCP_DEFAULT_MAX_PACKET_SIZE) + " bytes");
    }
    // The length written is that of the whole packet: a payload of 100 bytes gives 108 bytes, with
    // 6c 00 00 00 in bytes 4 to 7. An empty payload gives a bare 8-byte header.
    std::vector<unsigned char> packet(HEADER_SIZE + payload.size());
    PutLittleEndian32(packet.data(), sequence);
    PutLittleEndian32(packet.data() + 4, static_cast<uint32_t>(packet.size()));
    std::copy(payload.begin(), payload.end(), packet.begin() + HEADER_SIZE);
    return packet;
}

// A silent peer must not hold the listener for ever: the first packet (the peer has to connect too) and
// every later one have a limit unless the user lifts it with 0.
constexpr long long DEFAULT_FIRST_PACKET_MS = 30000;
constexpr long long DEFAULT_IDLE_MS = 10000;

long long NonNegativeOption(const Arguments& arguments, const std::string& option, long long fallback) {
    const long long value = ParseInteger(arguments.Value(option, std::to_string(fallback)), option);
    if (value < 0) {
        throw UsageError(option + " must not be negative");
    }
    return value;
}

// The inverse of PutLittleEndian32. Each byte is widened to unsigned before the shift; as a plain
// int, a top byte of 0x80 or more would be shifted into the sign bit.
uint32_t LittleEndian32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Why the read of packet `number` failed, and what to do about it. The packet was empty before the
// read, so it is empty still when the header did not arrive whole.
std::string StopReason(int result, const boost::system::error_code& error,
                       const std::vector<unsigned char>& packet, long long number, long long limit,
                       size_t maxPacketSize) {
    const std::string which = "packet " + std::to_string(number);
    if (result == 1) {
        return "no packet within " + std::to_string(limit) + " ms" +
               (number == 1 ? " (pass --timeout MS to wait longer, 0 for ever)"
                            : " (pass --idle MS to allow longer pauses, 0 for ever)");
    }
    if (result == 2) {
        return "no usable connection: " + error.message();
    }
    if (error == boost::asio::error::eof) {
        return "connection ended";
    }
    if (error == boost::system::errc::bad_message) {
        // With fewer than 8 bytes the length field is not complete, so this test must come before
        // LittleEndian32 looks at bytes 4 to 7. RunTcpListen clears the packet before each read,
        // which keeps an earlier packet's bytes from being taken for this one.
        if (packet.size() < HEADER_SIZE) {
            return "the peer closed the connection inside the header of " + which;
        }
        // A header announcing 5000 with 1200 bytes received gives "1200 of its 5000 bytes". An
        // announced length under 8 is shown as 8, as the header itself has to be counted.
        return which + " cut short: " + std::to_string(packet.size()) + " of its " +
               std::to_string(std::max<size_t>(LittleEndian32(packet.data() + 4), HEADER_SIZE)) +
               " bytes arrived before the peer closed the connection";
    }
    if (error == boost::asio::error::message_size) {
        return which + " announces more than the limit of " + std::to_string(maxPacketSize) + " bytes";
    }
    return "reading " + which + " failed: " + error.message();
}

// StartListening blocks until a peer connects; StopListening from another thread ends that wait.
// False when no peer came within limitMs (0: no limit).
bool AwaitPeer(CTcpServerConnector& server, long long limitMs) {
    // connected and gaveUp are shared with the watchdog. Both are written under the mutex; gaveUp
    // is read without it at the end, once join has seen the other thread finish.
    std::mutex mutex;
    std::condition_variable changed;
    bool connected = false;
    bool gaveUp = false;
    std::thread watchdog([&]() {
        std::unique_lock<std::mutex> lock(mutex);
        const auto waited = [&connected]() { return connected; };
        if (limitMs == 0) {
            // The predicate covers the case where StartListening returned before this thread began
            // to wait: the notification is then already past, but connected is true and the wait
            // ends at once. It also absorbs spurious wake-ups.
            changed.wait(lock, waited);
        } else if (!changed.wait_for(lock, std::chrono::milliseconds(limitMs), waited)) {
            // gaveUp is set while the lock is held, so it is decided before the main thread can
            // record its return from StartListening. A peer arriving at that very moment still
            // counts as too late.
            gaveUp = true;
            server.StopListening();
        }
    });
    server.StartListening();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        connected = true;
    }
    changed.notify_one();
    watchdog.join();
    return !gaveUp;
}

void PrintPacket(const std::vector<unsigned char>& packet, unsigned long address, long long number) {
    // Needs at least the 8 header bytes, or the unsigned subtraction would wrap to a huge count. A
    // payload of 20 bytes shows 16 followed by " ..."; one of 16 is shown whole without it.
    const size_t shown = std::min(SHOWN_PAYLOAD, packet.size() - HEADER_SIZE);
    std::cout << "packet " << number << " from "
              << boost::asio::ip::address_v4(static_cast<uint32_t>(address)) << ": length " << packet.size()
              << ", header " << Hex(packet.data(), 4) << ", payload "
              << (shown == 0 ? std::string("(none)") : Hex(packet.data() + HEADER_SIZE, shown))
              << (packet.size() - HEADER_SIZE > shown ? " ..." : "") << std::endl;
}

int RunTcpListen(const std::vector<std::string>& words) {
    const Arguments arguments(words, {"--count", "--timeout", "--idle"}, {}, 1, 1);
    const long long count = NonNegativeOption(arguments, "--count", 0);
    const long long firstLimit = NonNegativeOption(arguments, "--timeout", DEFAULT_FIRST_PACKET_MS);
    const long long idleLimit = NonNegativeOption(arguments, "--idle", DEFAULT_IDLE_MS);
    const std::string& port = arguments.Positional(0, "PORT");
    // An empty port or one with a sign, space or letter is refused before std::stol, which
    // therefore sees digits alone. Cutting to six of them keeps a very long number from
    // overflowing: 1234567 is tested as 123456 and refused.
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stol(port.substr(0, 6)) > 65535) {
        throw UsageError("PORT must be a number from 0 to 65535, not \"" + port + "\"");
    }
    CTcpServerConnector server(port);
    // Asked of the server rather than copied from the argument, because port 0 lets the system
    // choose. std::endl pushes the line out before the wait begins.
    const std::string listening = std::to_string(server.GetPort());
    std::cout << "listening on port " << listening << std::endl;
    if (!AwaitPeer(server, firstLimit)) {
        std::cout << "read ended after 0 packets: no peer connected" << std::endl;
        throw Failure("port " + listening + ": no peer connected within " + std::to_string(firstLimit) +
                      " ms (pass --timeout MS to wait longer, 0 for ever)");
    }

    std::vector<unsigned char> packet;
    unsigned long address = 0;
    long long received = 0;
    while (count == 0 || received < count) {
        // --timeout governs until the first packet is in, --idle from then on. A limit of 0 is
        // passed on as it is and stands for no limit.
        const long long limit = received == 0 ? firstLimit : idleLimit;
        packet.clear();
        boost::system::error_code error;
        const int result = server.Read(packet, address, static_cast<unsigned long>(limit), error);
        if (result != 0) {
            const std::string reason =
                StopReason(result, error, packet, received + 1, limit, server.GetMaxPacketSize());
            std::cout << "read ended after " << received << " packets: " << reason << std::endl;
            // Only a peer that closes between packets ends the stream as it should.
            if (count != 0 || result != 3 || error != boost::asio::error::eof) {
                throw Failure("port " + listening + ": " + reason);
            }
            // Reached without --count when the peer closed between packets, the normal finish with
            // a return of 0. With --count 10, a peer that closes after 4 packets gets the failure
            // above, as do a timeout and a cut packet in either mode.
            break;
        }
        PrintPacket(packet, address, ++received);
    }
    return 0;
}

const Registration tcpListen{Command{
    "tcp listen", "accept one TCP peer and print the packets it sends",
    "usage: tovcommon tcp listen PORT [--count N] [--timeout MS] [--idle MS]\n"
    "Listens on PORT on all IPv4 addresses (0 picks a free port; the port is printed first), accepts\n"
    "one peer and prints each packet's length, its four opaque header bytes and its first payload\n"
    "bytes in hex. Stops after N packets (default: when the peer closes the connection between two\n"
    "packets). A wait that runs out, a packet cut short or one announcing more than 256 MiB ends the\n"
    "command with exit 2.\n"
    "\noptions:\n"
    "  --count N      stop after N packets\n"
    "  --timeout MS   wait for a peer and its first packet at most MS milliseconds (default 30000;\n"
    "                 0: no limit)\n"
    "  --idle MS      wait for each later packet at most MS milliseconds (default 10000; 0: no limit)\n"
    "\nexample:\n"
    "  tovcommon tcp listen 5000 --count 10 --idle 2000\n",
    RunTcpListen}};

int RunTcpSend(const std::vector<std::string>& words) {
    const Arguments arguments(words, {}, {"--json"}, 3, SIZE_MAX);
    const std::string& host = arguments.Positional(0, "HOST");
    const std::string& port = arguments.Positional(1, "PORT");
    // Every file is checked before connecting, so that a wrong name does not leave the peer half a stream.
    for (size_t i = 2; i < arguments.Positional().size(); ++i) {
        if (arguments.Positional()[i] != STANDARD_STREAM &&
            !TovCommon::IsRegularFile(arguments.Positional()[i])) {
            throw Failure("cannot read " + arguments.Positional()[i] + ": " +
                          TovCommon::DescribeOpenError(errno));
        }
    }
    const std::string peer = host + ":" + port;
    CTcpClientConnector client(host, port);
    try {
        client.Connect(host);
    } catch (const std::exception& error) {
        throw Failure("cannot connect to " + peer + ": " + error.what() + " (is a listener running there?)");
    }
    nlohmann::json sent = nlohmann::json::array();
    for (size_t i = 2; i < arguments.Positional().size(); ++i) {
        const std::string& file = arguments.Positional()[i];
        // Positions 0 and 1 are HOST and PORT, so the first file, at i = 2, becomes packet 1. Each
        // packet lives for one pass of the loop, so a long list of files does not pile up in
        // memory.
        std::vector<unsigned char> packet = MakePacket(
            static_cast<uint32_t>(i - 1), ReadWholeFile(file, LARGEST_PAYLOAD, "a packet's payload"));
        try {
            client.Write(host, packet);
        } catch (const std::exception& error) {
            throw Failure("cannot send " + file + " to " + peer + ": " + error.what());
        }
        if (arguments.Has("--json")) {
            sent.push_back({{"file", file == STANDARD_STREAM ? nlohmann::json() : nlohmann::json(file)},
                            {"number", i - 1},
                            {"bytes", packet.size()}});
            // Skips the progress line: with --json, standard output carries just the one object
            // printed at the end.
            continue;
        }
        std::cout << "sent " << file << " as packet " << (i - 1) << " of " << packet.size() << " bytes"
                  << std::endl;
    }
    // Each file's Write has returned by now, so the stream ends between two packets, which tcp
    // listen without --count takes as success.
    client.Close();
    if (arguments.Has("--json")) {
        PrintJson({{"peer", peer}, {"packets", sent}});
    }
    return 0;
}

const Registration tcpSend{Command{
    "tcp send", "send files as TCP packets",
    "usage: tovcommon tcp send HOST PORT FILE... [--json]\n"
    "Connects to HOST:PORT and sends each FILE as one packet: 4 bytes with the packet's number (1, 2,\n"
    "...) and 4 bytes with the total length, little-endian, then the file's bytes. --json reports the\n"
    "peer and the packets sent as one JSON object once all are sent (see " TOVCOMMON_TOOL_REFERENCE
    ").\n"
    "\nexample:\n"
    "  tovcommon tcp send 127.0.0.1 5000 frame_0001.tif frame_0002.tif\n",
    RunTcpSend}};

// ---------------------------------------------------------------------------------------------------
// The demo's IPC step

// Enough data to give a stable rate without slowing the demo down.
constexpr size_t DEMO_STREAM_BYTES = size_t{256} * 1024 * 1024;
constexpr size_t SYNTHETIC_FRAME_BYTES = 2048000;
constexpr int SYNTHETIC_FRAMES = 8;
// Frames held in memory at once; a long recording is represented by its first frames.
constexpr size_t MOST_DEMO_FRAMES = 64;

// Recorded frames come first; the synthetic buffers are made only when there are none, so the
// result holds at least one payload. origin is filled with a description for the user, such as "64
// of 200 recorded frame files".
std::vector<std::vector<unsigned char>> DemoPayloads(const DemoContext& context, std::string& origin) {
    std::vector<std::vector<unsigned char>> payloads;
    for (size_t i = 0; i < context.frames.size() && i < MOST_DEMO_FRAMES; ++i) {
        payloads.push_back(ReadWholeFile(context.frames[i], LARGEST_PAYLOAD, "a packet's payload"));
    }
    if (!payloads.empty()) {
        origin = std::to_string(payloads.size()) + " of " + std::to_string(context.frames.size()) +
                 " recorded frame files";
        return payloads;
    }
    for (int i = 0; i < SYNTHETIC_FRAMES; ++i) {
        std::vector<unsigned char> buffer(SYNTHETIC_FRAME_BYTES);
        for (size_t j = 0; j < buffer.size(); ++j) {
            // The cast keeps the low byte: buffer 0 runs 0, 31, 62 and, at j = 9, 279 becomes 23.
            // At the same position buffer i is larger by i modulo 256, so the eight buffers differ
            // from each other and a swapped packet would be noticed.
            buffer[j] = static_cast<unsigned char>(j * 31 + static_cast<size_t>(i));
        }
        payloads.push_back(std::move(buffer));
    }
    origin = std::to_string(SYNTHETIC_FRAMES) + " synthetic buffers of " +
             std::to_string(SYNTHETIC_FRAME_BYTES) + " bytes (no recorded frames)";
    return payloads;
}

size_t PassesFor(const std::vector<std::vector<unsigned char>>& payloads) {
    size_t bytes = 0;
    for (const auto& payload : payloads) {
        bytes += payload.size();
    }
    // Eight synthetic packets of 2048008 bytes make 16384064 in all, and 268435456 divided by that
    // gives 16 passes. The clamp keeps at least one pass for data larger than the target and at
    // most 1000 for tiny data; a total of 0 skips the division.
    return std::clamp<size_t>(bytes == 0 ? 1 : DEMO_STREAM_BYTES / bytes, 1, 1000);
}

void PrintRate(const char* transport, size_t items, const char* unit, size_t bytes, double milliseconds) {
    // A megabyte is 10^6 bytes here, and thousands of bytes per millisecond equal MB/s: 262145024
    // bytes in 500 ms print as 262.1 MB and 524 MB/s. The floor of 0.001 ms avoids dividing by
    // zero.
    std::printf("%-14s %zu %s, %.1f MB in %.1f ms: %.0f MB/s\n", transport, items, unit,
                static_cast<double>(bytes) / 1e6, milliseconds,
                static_cast<double>(bytes) / 1e3 / std::max(milliseconds, 0.001));
}

// Packets go from a client thread to the server on this thread; every payload is checked.
void StreamOverTcp(std::vector<std::vector<unsigned char>>& packets, size_t passes) {
    CTcpServerConnector server("0");
    const std::string port = std::to_string(server.GetPort());
    CTcpClientConnector client("127.0.0.1", port);
    client.Connect("127.0.0.1");  // completes through the backlog, so accepting cannot wait for ever
    server.StartListening();

    std::string writerError;
    const auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
        try {
            for (size_t pass = 0; pass < passes; ++pass) {
                for (auto& packet : packets) {
                    client.Write("127.0.0.1", packet);
                }
            }
        } catch (const std::exception& error) {
            // Kept as text and turned into a Failure after join, because an exception leaving a
            // thread's function ends the process.
            writerError = error.what();
        }
        client.Close();  // a failed writer ends the reader's wait
    });
    std::vector<unsigned char> packet;
    unsigned long address = 0;
    size_t bytes = 0;
    std::string readerError;
    for (size_t n = 0; n < passes * packets.size() && readerError.empty(); ++n) {
        const int result = server.Read(packet, address, 10000);
        // The writer repeats the list in order, so read n must match entry n modulo the list's
        // length: with 8 packets, n = 17 is packets[1] in the third pass.
        const std::vector<unsigned char>& expected = packets[n % packets.size()];
        if (result != 0) {
            readerError = "read " + std::to_string(n + 1) + " ended with result " + std::to_string(result);
        } else if (packet != expected) {
            readerError = "packet " + std::to_string(n + 1) + " arrived altered";
        }
        bytes += packet.size();
    }
    const double milliseconds = MillisecondsSince(start);
    if (!readerError.empty()) {
        // After a read failure nobody drains the connection any more, and a writer blocked on full
        // socket buffers would keep join waiting; stopping the server is meant to end that.
        server.Stop();
    }
    writer.join();
    if (!writerError.empty() || !readerError.empty()) {
        throw Failure("TCP stream failed: " + writerError + readerError);
    }
    PrintRate("TCP loopback", passes * packets.size(), "packets", bytes, milliseconds);
}

// The same packets as a plain byte stream: the local-socket connectors add no framing, so the server
// checks the stream as a whole.
void StreamOverLocalSocket(std::vector<std::vector<unsigned char>>& payloads, size_t passes) {
    const std::string name = "tovcommon-demo-" + std::to_string(::getpid());
    CLocalSocketServerConnector server(name);
    CLocalSocketClientConnector client(name);
    // Client and server share this thread, so the client object has to exist before the accept
    // starts to wait.
    if (server.AcceptConnection() < 0) {
        throw Failure("local socket: accept failed");
    }
    size_t expectedBytes = 0;
    for (const auto& payload : payloads) {
        expectedBytes += payload.size() * passes;
    }
    std::atomic<bool> writerFailed{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
        for (size_t pass = 0; pass < passes && !writerFailed; ++pass) {
            for (auto& payload : payloads) {
                if (client.Write(payload) != static_cast<ssize_t>(payload.size())) {
                    writerFailed = true;
                    break;
                }
            }
        }
        // Runs after a failed write too, so the loop below is not left waiting for bytes that will
        // not come.
        client.Stop();
    });
    // Walks the expected stream alongside the received one to check every byte.
    size_t payloadIndex = 0;
    size_t offset = 0;
    size_t bytes = 0;
    bool altered = false;
    std::vector<unsigned char> buffer;
    while (bytes < expectedBytes && !altered) {
        const int n = server.Read(buffer);
        if (n <= 0) {
            break;
        }
        for (size_t checked = 0; checked < static_cast<size_t>(n) && !altered;) {
            // A while rather than an if, so that empty payloads are stepped over. It ends because
            // the outer loop runs for a positive expectedBytes, which needs a payload that is not
            // empty.
            while (offset == payloads[payloadIndex].size()) {
                payloadIndex = (payloadIndex + 1) % payloads.size();
                offset = 0;
            }
            // Compares up to whichever ends first, the received block or the current payload. With
            // payloads of 100 and 50 bytes, a read of 120 is checked as 100 and 20, and a next
            // read of 40 as 30 and then 10 of the first payload again.
            const size_t span =
                std::min(static_cast<size_t>(n) - checked, payloads[payloadIndex].size() - offset);
            altered = std::memcmp(buffer.data() + checked, payloads[payloadIndex].data() + offset, span) != 0;
            checked += span;
            offset += span;
        }
        bytes += static_cast<size_t>(n);
    }
    const double milliseconds = MillisecondsSince(start);
    // Comes before join: after altered data the reader has stopped early, and the writer may be
    // blocked in Write until the server goes away.
    server.Stop();
    writer.join();
    if (writerFailed || altered || bytes != expectedBytes) {
        throw Failure("local-socket stream failed: " + std::to_string(bytes) + " of " +
                      std::to_string(expectedBytes) + " bytes" + (altered ? ", data altered" : ""));
    }
    PrintRate("local socket", passes * payloads.size(), "buffers", bytes, milliseconds);
}

void RunIpcStep(DemoContext& context) {
    std::string origin;
    std::vector<std::vector<unsigned char>> packets = DemoPayloads(context, origin);
    for (size_t i = 0; i < packets.size(); ++i) {
        // Numbers start at 0 here and repeat with each pass, since the same packets are sent
        // again; both streams are compared with headers included.
        packets[i] = MakePacket(static_cast<uint32_t>(i), packets[i]);
    }
    const size_t passes = PassesFor(packets);
    std::cout << "streaming " << origin << " as packets, " << passes
              << " times, client to server over loopback\n";
    StreamOverTcp(packets, passes);
    StreamOverLocalSocket(packets, passes);
}

const Registration demoStep{DemoStep{90, "IPC: frames over TCP and a local socket", RunIpcStep}};

}  // namespace
}  // namespace TovCommonTool
