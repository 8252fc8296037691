// Plain POSIX loopback peers for the connector tests: they send exactly the bytes a test gives them,
// so malformed and truncated packets can be put on the wire.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace TovCommonTest {

// Owns one descriptor; every blocking call on it gives up after a few seconds, so a failing test ends.
class RawSocket {
public:
    explicit RawSocket(int descriptor = -1) : mDescriptor(descriptor) { SetTimeouts(); }
    ~RawSocket() { Close(); }
    RawSocket(RawSocket&& other) noexcept : mDescriptor(other.mDescriptor) { other.mDescriptor = -1; }
    RawSocket& operator=(RawSocket&& other) noexcept {
        if (this != &other) {
            Close();
            mDescriptor = other.mDescriptor;
            other.mDescriptor = -1;
        }
        return *this;
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    int Get() const { return mDescriptor; }
    void Close() {
        if (mDescriptor >= 0) {
            ::close(mDescriptor);
            mDescriptor = -1;
        }
    }
    // Sends every byte; false when the peer is gone.
    bool SendAll(const std::vector<unsigned char>& bytes) const {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(mDescriptor, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    // Receives until `count` bytes or the end of the stream or the time-out.
    std::vector<unsigned char> ReceiveUpTo(size_t count) const {
        std::vector<unsigned char> bytes(count);
        size_t got = 0;
        while (got < count) {
            const ssize_t n = ::recv(mDescriptor, bytes.data() + got, count - got, 0);
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }

private:
    void SetTimeouts() {
        if (mDescriptor >= 0) {
            const timeval limit{5, 0};
            ::setsockopt(mDescriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
            ::setsockopt(mDescriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        }
    }

    int mDescriptor;
};

inline RawSocket ConnectTcp(unsigned short port) {
    RawSocket raw(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, ::connect(raw.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
    return raw;
}

// A listening loopback socket on a free port.
class RawTcpListener {
public:
    RawTcpListener() : mSocket(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, ::bind(mSocket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
        EXPECT_EQ(0, ::listen(mSocket.Get(), 8));
        socklen_t length = sizeof(address);
        ::getsockname(mSocket.Get(), reinterpret_cast<sockaddr*>(&address), &length);
        mPort = ntohs(address.sin_port);
    }
    unsigned short Port() const { return mPort; }
    std::string PortText() const { return std::to_string(mPort); }
    // Takes the next connection (the time-out of the listening socket bounds the wait).
    RawSocket Accept() const { return RawSocket(::accept(mSocket.Get(), nullptr, nullptr)); }

private:
    RawSocket mSocket;
    unsigned short mPort = 0;
};

// A packet with the 8-byte header: opaque word, total length (written as given), then the payload.
inline std::vector<unsigned char> Packet(uint32_t opaque, uint32_t totalLength,
                                         const std::vector<unsigned char>& payload) {
    std::vector<unsigned char> bytes;
    for (const uint32_t word : {opaque, totalLength}) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<unsigned char>(word >> shift));
        }
    }
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

inline std::vector<unsigned char> Sequence(size_t count, unsigned char first = 1) {
    std::vector<unsigned char> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<unsigned char>(first + i);
    }
    return bytes;
}

}  // namespace TovCommonTest
