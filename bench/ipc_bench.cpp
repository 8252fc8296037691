// Connector throughput over loopback against plain POSIX sockets moving the same bytes: TCP packets
// of 2,048,000 and of 64 bytes (library: CTcpClientConnector::Write to CTcpServerConnector::Read;
// plain: blocking send and recv of header and payload), and the local-socket connectors against a
// plain AF_UNIX stream pair (and a plain accepted connection). A writer thread sends exactly as many
// packets as the benchmark reads; the ratios library/plain are printed at the end. Reader and writer share
// one CPU (see COneCpu).
#include <TovCommon/LocalSocketConnection.h>
#include <TovCommon/TCPConnection.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"

namespace {

constexpr size_t HEADER_SIZE = 8;
constexpr size_t LOCAL_READ_SIZE = 4096;

// Keeps the calling thread, and the threads it starts meanwhile, on the CPU it runs on. On separate CPUs
// the figures depend on where the scheduler puts reader and writer: a reader that drains faster sleeps
// more often, and the writer then pays a cross-CPU wake-up for each packet.
class COneCpu {
public:
    COneCpu() {
        ::sched_getaffinity(0, sizeof(mPrevious), &mPrevious);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(::sched_getcpu(), &one);
        ::sched_setaffinity(0, sizeof(one), &one);
    }
    ~COneCpu() { ::sched_setaffinity(0, sizeof(mPrevious), &mPrevious); }
    COneCpu(const COneCpu&) = delete;
    COneCpu& operator=(const COneCpu&) = delete;

private:
    cpu_set_t mPrevious;
};

std::vector<unsigned char> MakePacket(size_t totalLength) {
    std::vector<unsigned char> packet(totalLength);
    for (size_t i = 0; i < totalLength; ++i) {
        packet[i] = static_cast<unsigned char>(i * 13);
    }
    const uint32_t length = static_cast<uint32_t>(totalLength);
    std::memset(packet.data(), 0, 4);
    for (int i = 0; i < 4; ++i) {
        packet[4 + static_cast<size_t>(i)] = static_cast<unsigned char>(length >> (8 * i));
    }
    return packet;
}

void Account(benchmark::State& state, size_t packetSize) {
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(packetSize));
}

bool SendAll(int socket, const unsigned char* data, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(socket, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool ReceiveAll(int socket, unsigned char* data, size_t size) {
    size_t received = 0;
    while (received < size) {
        const ssize_t n = ::recv(socket, data + received, size - received, 0);
        if (n <= 0) {
            return false;
        }
        received += static_cast<size_t>(n);
    }
    return true;
}

// A connected pair of plain blocking TCP sockets over loopback.
void PlainTcpPair(int& client, int& server) {
    const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listening, 1);
    ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    server = ::accept(listening, nullptr, nullptr);
    ::close(listening);
}

// Second argument: the read time-out in milliseconds (0 waits without limit).
void BM_TcpLibrary(benchmark::State& state) {
    const COneCpu oneCpu;
    const size_t packetSize = static_cast<size_t>(state.range(0));
    const unsigned long timeoutMs = static_cast<unsigned long>(state.range(1));
    TovCommon::CTcpServerConnector server("0");
    TovCommon::CTcpClientConnector client("127.0.0.1", std::to_string(server.GetPort()));
    client.Connect("127.0.0.1");
    server.StartListening();
    const auto count = state.max_iterations;
    std::thread writer([&client, packetSize, count] {
        std::vector<unsigned char> packet = MakePacket(packetSize);
        try {
            for (benchmark::IterationCount i = 0; i < count; ++i) {
                client.Write("127.0.0.1", packet);
            }
        } catch (const std::exception&) {
            // The reader reports the shortfall.
        }
    });
    std::vector<unsigned char> packet;
    unsigned long address = 0;
    for (auto _ : state) {
        if (server.Read(packet, address, timeoutMs) != 0) {
            state.SkipWithError("server read failed");
            break;
        }
    }
    server.Stop();
    writer.join();
    Account(state, packetSize);
}

void BM_TcpPlain(benchmark::State& state) {
    const COneCpu oneCpu;
    const size_t packetSize = static_cast<size_t>(state.range(0));
    int client = -1;
    int server = -1;
    PlainTcpPair(client, server);
    const auto count = state.max_iterations;
    std::thread writer([client, packetSize, count] {
        const std::vector<unsigned char> packet = MakePacket(packetSize);
        for (benchmark::IterationCount i = 0; i < count && SendAll(client, packet.data(), packet.size());
             ++i) {
        }
    });
    std::vector<unsigned char> packet;
    unsigned char header[HEADER_SIZE];
    for (auto _ : state) {
        uint32_t total = 0;
        if (!ReceiveAll(server, header, HEADER_SIZE)) {
            state.SkipWithError("plain read failed");
            break;
        }
        std::memcpy(&total, header + 4, 4);
        packet.resize(total);
        std::memcpy(packet.data(), header, HEADER_SIZE);
        if (!ReceiveAll(server, packet.data() + HEADER_SIZE, total - HEADER_SIZE)) {
            state.SkipWithError("plain read failed");
            break;
        }
    }
    ::shutdown(server, SHUT_RDWR);
    writer.join();
    ::close(server);
    ::close(client);
    Account(state, packetSize);
}

// Each iteration takes one packet's worth of the byte stream; reads may straddle packets.
template <typename ReadFunction>
void ConsumeStream(benchmark::State& state, size_t packetSize, ReadFunction read) {
    size_t pending = 0;
    for (auto _ : state) {
        while (pending < packetSize) {
            const int n = read();
            if (n <= 0) {
                state.SkipWithError("local read failed");
                return;
            }
            pending += static_cast<size_t>(n);
        }
        pending -= packetSize;
    }
}

void BM_LocalLibrary(benchmark::State& state) {
    const COneCpu oneCpu;
    static std::atomic<int> counter{0};
    const size_t packetSize = static_cast<size_t>(state.range(0));
    const std::string name =
        "tovcommon-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    TovCommon::CLocalSocketServerConnector server(name);
    TovCommon::CLocalSocketClientConnector client(name);
    server.AcceptConnection();
    const auto count = state.max_iterations;
    std::thread writer([&client, packetSize, count] {
        std::vector<unsigned char> packet = MakePacket(packetSize);
        for (benchmark::IterationCount i = 0; i < count && client.Write(packet) >= 0; ++i) {
        }
    });
    std::vector<unsigned char> buffer;
    ConsumeStream(state, packetSize, [&] { return server.Read(buffer); });
    server.Stop();
    writer.join();
    Account(state, packetSize);
}

void BM_LocalPlain(benchmark::State& state) {
    const COneCpu oneCpu;
    const size_t packetSize = static_cast<size_t>(state.range(0));
    int pair[2];
    if (state.range(1) == 0) {
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    } else {
        const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = "tovcommon-bench-plain-" + std::to_string(::getpid());
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const socklen_t length = static_cast<socklen_t>(sizeof(address.sun_family) + 2 + name.size());
        ::bind(listening, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listening, 1);
        pair[0] = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ::connect(pair[0], reinterpret_cast<sockaddr*>(&address), length);
        pair[1] = ::accept(listening, nullptr, nullptr);
        ::close(listening);
    }
    const auto count = state.max_iterations;
    std::thread writer([client = pair[0], packetSize, count] {
        const std::vector<unsigned char> packet = MakePacket(packetSize);
        for (benchmark::IterationCount i = 0;
             i < count && ::send(client, packet.data(), packet.size(), MSG_NOSIGNAL) >= 0; ++i) {
        }
    });
    std::vector<unsigned char> buffer(LOCAL_READ_SIZE);
    ConsumeStream(state, packetSize,
                  [&] { return static_cast<int>(::recv(pair[1], buffer.data(), LOCAL_READ_SIZE, 0)); });
    ::shutdown(pair[1], SHUT_RDWR);
    writer.join();
    ::close(pair[0]);
    ::close(pair[1]);
    Account(state, packetSize);
}

BENCHMARK(BM_TcpLibrary)->Args({2048000, 0})->Args({64, 0})->Args({64, 5000})->UseRealTime();
BENCHMARK(BM_TcpPlain)->Arg(2048000)->Arg(64)->UseRealTime();
BENCHMARK(BM_LocalLibrary)->Arg(2048000)->Arg(64)->UseRealTime();
// Second argument 0: a socketpair; 1: a listening socket in the abstract name space and an accepted
// connection, set up like the connectors' own.
BENCHMARK(BM_LocalPlain)->Args({2048000, 0})->Args({64, 0})->Args({2048000, 1})->Args({64, 1})->UseRealTime();

}  // namespace

std::vector<TovBench::Ratio> TovBench::Ratios() {
    // Packets per second of the library over the plain sockets: above 1 the library is faster.
    const auto rate = [](const char* label, const std::string& library, const std::string& plain,
                         double target) {
        Ratio ratio{
            label, {library + "/real_time", "items_per_second"}, {plain + "/real_time", "items_per_second"}};
        ratio.atLeast = target;
        return ratio;
    };
    return {
        rate("TCP 2,048,000-byte throughput, library/plain", "BM_TcpLibrary/2048000/0", "BM_TcpPlain/2048000",
             0.9),
        rate("TCP 64-byte packet rate, library/plain", "BM_TcpLibrary/64/0", "BM_TcpPlain/64", 0.9),
        rate("TCP 64-byte packet rate with a 5 s read time-out, library/plain", "BM_TcpLibrary/64/5000",
             "BM_TcpPlain/64", 0.9),
        rate("local 2,048,000-byte throughput, library/socketpair", "BM_LocalLibrary/2048000",
             "BM_LocalPlain/2048000/0", 0.9),
        rate("local 64-byte packet rate, library/socketpair", "BM_LocalLibrary/64", "BM_LocalPlain/64/0",
             0.7),
        rate("local 2,048,000-byte throughput, library/accepted", "BM_LocalLibrary/2048000",
             "BM_LocalPlain/2048000/1", 0.9),
        rate("local 64-byte packet rate, library/accepted", "BM_LocalLibrary/64", "BM_LocalPlain/64/1", 0.7),
    };
}
