// The TCP server and client connectors: length-prefixed messages over boost::asio sockets.
#include <TovCommon/TCPConnection.h>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/locks.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <typeinfo>
#include <unordered_map>

#include "platform/PosixIo.h"

namespace {

using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr size_t HEADER_SIZE = 8;
// Longer waits are cut into slices so that the millisecond count always fits poll()'s int.
constexpr long long LONGEST_POLL_MS = 60 * 60 * 1000;
// Time-outs are counted in milliseconds of at most 32 bits, which keeps the deadline arithmetic safe.
constexpr unsigned long LONGEST_TIMEOUT_MS = 0xFFFFFFFFUL;

// What is left until the deadline in milliseconds, rounded up and cut to one slice.
int PollSliceMs(Clock::time_point deadline) {
    const long long remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp(remaining, 0LL, LONGEST_POLL_MS));
}

// Waits until the socket has something to report (data, end of stream or an error) or the deadline
// passes; false with ETIMEDOUT (or the poll error) in `error` otherwise. Nothing is consumed.
bool WaitReadable(tcp::socket& socket, Clock::time_point deadline, boost::system::error_code& error) {
    for (;;) {
        pollfd descriptor{socket.native_handle(), POLLIN, 0};
        // The wait is measured again for every call, so an interrupted poll never outlasts the deadline.
        const int ready = TovCommon::PosixIo::RetryOnInterrupt(
            [&] { return ::poll(&descriptor, 1, PollSliceMs(deadline)); });
        if (ready > 0) {
            return true;
        }
        if (ready < 0) {
            error = boost::system::error_code(errno, boost::system::system_category());
            return false;
        }
        if (Clock::now() >= deadline) {
            error = boost::system::error_code(ETIMEDOUT, boost::system::system_category());
            return false;
        }
    }
}

// Receives at most `length` (> 0) bytes. Without a deadline the receive simply blocks. With one, it is
// tried first without waiting, so that data already queued costs one system call, and only when
// nothing is there does it wait for the socket until the deadline. 0 with `error` set on end of
// stream, time-out or a receive error.
size_t ReceiveSome(tcp::socket& socket, char* buffer, size_t length, boost::system::error_code& error,
                   const Clock::time_point* deadline) {
    const int flags = deadline != nullptr ? MSG_DONTWAIT : 0;
    for (;;) {
        const ssize_t received = ::recv(socket.native_handle(), buffer, length, flags);
        if (received > 0) {
            return static_cast<size_t>(received);
        }
        if (received == 0) {
            error = boost::asio::error::eof;
            return 0;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            error = boost::system::error_code(errno, boost::system::system_category());
            return 0;
        }
        if (errno != EINTR &&
            !WaitReadable(socket, deadline != nullptr ? *deadline : Clock::time_point::max(), error)) {
            return 0;
        }
    }
}

// recevie_sized_data with an optional deadline for the whole length.
size_t ReceiveSized(tcp::socket& socket, char* buffer, size_t length, boost::system::error_code& error,
                    const Clock::time_point* deadline) {
    size_t count = 0;
    while (count < length && !error) {
        count += ReceiveSome(socket, buffer + count, length - count, error, deadline);
    }
    return count;
}

// Bytes received ahead of the packet being read, so that a run of small packets costs less than one
// receive each. Bytes [begin, end) of `bytes` are pending.
struct ReadAhead {
    static constexpr size_t CAPACITY = 64 * 1024;
    std::unique_ptr<char[]> bytes{new char[CAPACITY]};
    size_t begin = 0;
    size_t end = 0;
};

// Where a packet's bytes come from: the socket, through an optional read-ahead buffer.
struct PacketSource {
    tcp::socket& socket;
    ReadAhead* ahead;  // null: every byte is received straight into its destination
    const Clock::time_point* deadline;

    // Fills `length` bytes of `buffer`; returns how many arrived (fewer only with `error` set).
    size_t ReadExactly(char* buffer, size_t length, boost::system::error_code& error) {
        size_t count = TakeAhead(buffer, length);
        while (count < length && !error) {
            const size_t missing = length - count;
            if (ahead == nullptr || missing >= ReadAhead::CAPACITY) {
                // Large remainders go straight into the destination: copying them would only cost.
                count += ReceiveSome(socket, buffer + count, missing, error, deadline);
            } else {
                ahead->begin = 0;
                ahead->end = ReceiveSome(socket, ahead->bytes.get(), ReadAhead::CAPACITY, error, deadline);
                count += TakeAhead(buffer + count, missing);
            }
        }
        return count;
    }

    size_t TakeAhead(char* buffer, size_t length) {
        if (ahead == nullptr) {
            return 0;
        }
        const size_t taken = std::min(length, ahead->end - ahead->begin);
        std::memcpy(buffer, ahead->bytes.get() + ahead->begin, taken);
        ahead->begin += taken;
        return taken;
    }
};

// First size the packet vector takes while its payload is still to arrive; it then doubles.
constexpr size_t FIRST_GROWTH = 64 * 1024;

// The size to give the packet vector before receiving more of a packet of `total` bytes of which
// `filled` have arrived. The vector grows with the bytes that actually arrive, so a peer that
// announces a huge packet and sends nothing costs little memory; a vector that already has room for
// the whole packet (one reused for packet after packet) takes its full size at once.
size_t NextPacketSize(const std::vector<unsigned char>& packet, size_t filled, size_t total) {
    if (packet.capacity() >= total) {
        return total;
    }
    return std::min(total, std::max({packet.capacity(), 2 * filled, filled + FIRST_GROWTH}));
}

// Bounds each later blocking send on the socket by `microseconds` (0: no limit); the kernel counts
// the limit against a whole send call, not against each wait inside it.
bool LimitSends(tcp::socket& socket, long long microseconds, boost::system::error_code& error) {
    const timeval limit{static_cast<time_t>(microseconds / 1000000),
                        static_cast<suseconds_t>(microseconds % 1000000)};
    if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) != 0) {
        error = boost::system::error_code(errno, boost::system::system_category());
        return false;
    }
    return true;
}

// Sends the whole buffer. boost::asio::write would cut it into 64 KiB send calls; one blocking send
// of the remainder lets the kernel move a large packet in far fewer system calls. With a deadline,
// each send may block for the time left only, so a large remainder still goes in one call, and
// `error` is ETIMEDOUT when the peer did not take every byte in time. (asio's send is not used: when
// the kernel's limit runs out it would wait again, without limit.)
void SendAll(tcp::socket& socket, const std::vector<unsigned char>& buffer, boost::system::error_code& error,
             const Clock::time_point* deadline = nullptr) {
    error.clear();
    size_t sent = 0;
    while (sent < buffer.size()) {
        if (deadline != nullptr) {
            const long long left =
                std::chrono::ceil<std::chrono::microseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                error = boost::system::error_code(ETIMEDOUT, boost::system::system_category());
                return;
            }
            if (!LimitSends(socket, left, error)) {
                return;
            }
        }
        const ssize_t count =
            ::send(socket.native_handle(), buffer.data() + sent, buffer.size() - sent, MSG_NOSIGNAL);
        if (count >= 0) {
            sent += static_cast<size_t>(count);
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            error = boost::system::error_code(errno, boost::system::system_category());
            return;
        }
    }
}

// Ends the connection at once, whatever is still queued for the peer. connect() with AF_UNSPEC resets
// a TCP connection and drops its queues while the descriptor stays valid until the server closes it,
// so a Read running on another thread fails instead of using a closed, perhaps reused, descriptor.
void ResetConnection(tcp::socket& socket) {
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    if (::connect(socket.native_handle(), &unspecified, sizeof(unspecified)) != 0) {
        ::shutdown(socket.native_handle(), SHUT_RDWR);
    }
}

void SendAllOrThrow(tcp::socket& socket, const std::vector<unsigned char>& buffer) {
    boost::system::error_code error;
    SendAll(socket, buffer, error);
    if (error) {
        throw boost::system::system_error(error, "write");
    }
}

uint32_t LittleEndian32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The packet part of ReadPackage. `started` tells whether any byte of the packet was consumed, so a
// caller can tell a clean time-out from one that left the stream in the middle of a packet.
int ReadPacket(PacketSource source, boost::system::error_code& error, std::vector<unsigned char>& packet,
               size_t maxPacketSize, bool& started) {
    unsigned char header[HEADER_SIZE];
    const size_t headerBytes = source.ReadExactly(reinterpret_cast<char*>(header), HEADER_SIZE, error);
    started = headerBytes > 0;
    if (error) {
        return 0;
    }
    const size_t total = std::max<size_t>(LittleEndian32(header + 4), HEADER_SIZE);
    // The result is an int, so no limit can let a length beyond INT_MAX through.
    if (total > std::min<size_t>(maxPacketSize, INT_MAX)) {
        error = boost::asio::error::message_size;
        return 0;
    }
    size_t filled = HEADER_SIZE;
    packet.resize(NextPacketSize(packet, filled, total));
    std::memcpy(packet.data(), header, HEADER_SIZE);
    while (filled < total) {
        packet.resize(NextPacketSize(packet, filled, total));
        filled += source.ReadExactly(reinterpret_cast<char*>(packet.data() + filled), packet.size() - filled,
                                     error);
        if (error) {
            packet.resize(filled);
            break;
        }
    }
    return static_cast<int>(total);
}

// State of the servers kept beside the objects, so that the class layout stays as it is.
template <typename T>
class CServerSideTable {
public:
    // The server's entry, made on first use.
    T& For(const void* server) {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEntries[server];
    }
    // A copy of the server's entry, `fallback` when it has none; safe while another thread sets it.
    T ValueOr(const void* server, const T& fallback) const {
        std::lock_guard<std::mutex> lock(mMutex);
        const auto entry = mEntries.find(server);
        return entry == mEntries.end() ? fallback : entry->second;
    }
    void Set(const void* server, const T& value) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries[server] = value;
    }
    void Forget(const void* server) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.erase(server);
    }

private:
    mutable std::mutex mMutex;
    // Node-based, so a reference handed out stays valid while other servers come and go.
    std::unordered_map<const void*, T> mEntries;
};

// An entry lives from a server's first read on a connection until that connection closes.
CServerSideTable<ReadAhead>& ReadAheadBuffers() {
    static CServerSideTable<ReadAhead> table;
    return table;
}

// The write time-outs set with SetWriteTimeout, from then until the server is destroyed.
CServerSideTable<std::chrono::milliseconds>& WriteTimeouts() {
    static CServerSideTable<std::chrono::milliseconds> table;
    return table;
}

// What the exception being handled says, as an error code.
boost::system::error_code CodeOfCaughtException() {
    try {
        throw;
    } catch (const boost::system::system_error& failure) {
        return failure.code();
    } catch (const std::bad_alloc&) {
        return boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
    } catch (const std::bad_cast&) {  // boost::asio::ip::bad_address_cast: a peer that is not IPv4
        return boost::asio::error::address_family_not_supported;
    } catch (...) {
        return boost::system::errc::make_error_code(boost::system::errc::io_error);
    }
}

unsigned long PeerAddressOf(const tcp::socket& socket) {
    return socket.remote_endpoint().address().to_v4().to_ulong();
}

unsigned short ParsePort(const std::string& port) {
    // lexical_cast wraps "-1" round to 65535; a port text with a sign is refused instead.
    if (!port.empty() && port[0] == '-') {
        throw boost::bad_lexical_cast(typeid(std::string), typeid(unsigned short));
    }
    return boost::lexical_cast<unsigned short>(port);
}

std::string DottedAddress(unsigned long address) {
    return boost::asio::ip::address_v4(static_cast<boost::asio::ip::address_v4::uint_type>(address))
        .to_string();
}

tcp::resolver::results_type Resolve(boost::asio::io_context& context, const std::string& host,
                                    const std::string& service) {
    tcp::resolver resolver(context);
    return resolver.resolve(host, service, tcp::resolver::address_configured);
}

}  // namespace

size_t recevie_sized_data(boost::asio::ip::tcp::socket& socket, char* buffer, size_t length,
                          boost::system::error_code& error) {
    return ReceiveSized(socket, buffer, length, error, nullptr);
}

int ReadPackage(boost::asio::ip::tcp::socket& socket, boost::system::error_code& error,
                std::vector<unsigned char>& packet, unsigned long& address) {
    return ReadPackage(socket, error, packet, address, TovCommon::TCP_DEFAULT_MAX_PACKET_SIZE);
}

int ReadPackage(boost::asio::ip::tcp::socket& socket, boost::system::error_code& error,
                std::vector<unsigned char>& packet, unsigned long& address, size_t maxPacketSize) {
    address = PeerAddressOf(socket);
    bool started = false;
    return ReadPacket(PacketSource{socket, nullptr, nullptr}, error, packet, maxPacketSize, started);
}

namespace TovCommon {

// ---------------------------------------------------------------------------------------------------
// CTcpServerConnector

CTcpServerConnector::CTcpServerConnector(const std::string& port)
    : mPort(port), mAcceptor(mContext), mDataSocket(mContext) {
    const tcp::endpoint endpoint(tcp::v4(), ParsePort(port));
    mAcceptor.open(endpoint.protocol());
    mAcceptor.set_option(tcp::acceptor::reuse_address(true));
    mAcceptor.bind(endpoint);
    mAcceptor.listen(128);
}

CTcpServerConnector::~CTcpServerConnector() {
    Stop();
    WriteTimeouts().Forget(this);
}

void CTcpServerConnector::CloseDataSocket() {
    boost::system::error_code ignored;
    mDataSocket.close(ignored);
    mPeerAddressKnown = false;
    ReadAheadBuffers().Forget(this);
}

void CTcpServerConnector::StartListening() {
    CloseDataSocket();
    mAcceptor.async_accept(mDataSocket,
                           [this](const boost::system::error_code& error) { accept_handler(error); });
    mContext.restart();
    mContext.run();
    mConnected = true;
}

void CTcpServerConnector::accept_handler(const boost::system::error_code& /*error*/) {}

void CTcpServerConnector::StopListening() {
    mConnected = false;
    CloseDataSocket();
    boost::system::error_code ignored;
    mAcceptor.cancel(ignored);
    mAcceptor.close(ignored);
}

void CTcpServerConnector::Stop() {
    StopListening();
    if (mDataSocket.is_open()) {
        boost::system::error_code ignored;
        mDataSocket.cancel(ignored);
    }
}

unsigned short CTcpServerConnector::GetPort() const {
    boost::system::error_code error;
    const tcp::endpoint endpoint = mAcceptor.local_endpoint(error);
    return error ? 0 : endpoint.port();
}

int CTcpServerConnector::Read(std::vector<unsigned char>& packet, unsigned long& address,
                              unsigned long timeoutMs) {
    boost::system::error_code ignored;
    return Read(packet, address, timeoutMs, ignored);
}

int CTcpServerConnector::Read(std::vector<unsigned char>& packet, unsigned long& address,
                              unsigned long timeoutMs, boost::system::error_code& error) {
    error.clear();
    bool started = false;
    try {
        if (!mPeerAddressKnown) {
            // Throws for a closed socket or a peer that is not IPv4.
            mPeerAddress = PeerAddressOf(mDataSocket);
            mPeerAddressKnown = true;
        }
        address = mPeerAddress;
        ReadAhead& ahead = ReadAheadBuffers().For(this);
        if (timeoutMs == 0) {
            ReadPacket(PacketSource{mDataSocket, &ahead, nullptr}, error, packet, mMaxPacketSize, started);
        } else {
            const Clock::time_point deadline =
                Clock::now() + std::chrono::milliseconds(std::min(timeoutMs, LONGEST_TIMEOUT_MS));
            ReadPacket(PacketSource{mDataSocket, &ahead, &deadline}, error, packet, mMaxPacketSize, started);
        }
    } catch (...) {
        error = CodeOfCaughtException();
        mConnected = false;
        return 2;
    }
    if (!error) {
        return 0;
    }
    if (error == boost::system::error_code(ETIMEDOUT, boost::system::system_category())) {
        if (started) {
            // The rest of this packet would be taken for the next header.
            CloseDataSocket();
            mConnected = false;
        }
        return 1;
    }
    if (error == boost::asio::error::message_size) {
        CloseDataSocket();  // the oversized payload is still queued and cannot be skipped safely
    }
    if (error == boost::asio::error::eof && started) {
        error = boost::system::errc::make_error_code(boost::system::errc::bad_message);
    }
    mConnected = false;
    return 3;
}

unsigned int CTcpServerConnector::Write(unsigned long /*address*/, std::vector<unsigned char>& buffer) {
    const std::chrono::milliseconds timeout =
        std::min(GetWriteTimeout(), std::chrono::milliseconds(LONGEST_TIMEOUT_MS));
    boost::system::error_code error;
    if (timeout.count() <= 0) {
        boost::unique_lock<boost::shared_mutex> lock(mWriteLock);
        if (LimitSends(mDataSocket, 0, error)) {  // a limit left by an earlier Write
            SendAll(mDataSocket, buffer, error);
        }
        return error ? 0U : static_cast<unsigned int>(buffer.size());
    }
    const Clock::time_point deadline = Clock::now() + timeout;
    if (!mWriteLock.timed_lock(boost::posix_time::milliseconds(timeout.count()))) {
        return 0;
    }
    boost::unique_lock<boost::shared_mutex> lock(mWriteLock, boost::adopt_lock);
    SendAll(mDataSocket, buffer, error, &deadline);
    if (error == boost::system::error_code(ETIMEDOUT, boost::system::system_category())) {
        ResetConnection(mDataSocket);
    }
    return error ? 0U : static_cast<unsigned int>(buffer.size());
}

void CTcpServerConnector::SetWriteTimeout(std::chrono::milliseconds timeout) {
    WriteTimeouts().Set(this, timeout);
}

std::chrono::milliseconds CTcpServerConnector::GetWriteTimeout() const {
    return WriteTimeouts().ValueOr(this, TCP_DEFAULT_WRITE_TIMEOUT);
}

// ---------------------------------------------------------------------------------------------------
// CTcpClientConnector

CTcpClientConnector::CTcpClientConnector(const std::string& host, const std::string& port)
    : mHost(host),
      mPort(port),
      mContext(std::make_unique<boost::asio::io_context>()),
      mSocket(std::make_unique<tcp::socket>(*mContext)) {}

CTcpClientConnector::~CTcpClientConnector() { Close(); }

void CTcpClientConnector::Connect(const std::string& host) const {
    if (mSocket->is_open()) {
        return;
    }
    const tcp::resolver::results_type endpoints = Resolve(*mContext, host, mPort);
    boost::system::error_code error = boost::asio::error::host_not_found;
    boost::system::error_code ignored;
    for (const auto& entry : endpoints) {
        mSocket->close(ignored);
        mSocket->connect(entry.endpoint(), error);
        if (!error) {
            return;
        }
    }
    // A socket left open by a failed connect would make the next Connect believe it is connected.
    mSocket->close(ignored);
    throw boost::system::system_error(error, "connect");
}

int CTcpClientConnector::Read(std::vector<unsigned char>& packet, unsigned long& address) {
    boost::system::error_code error;
    int length = 0;
    try {
        length = ReadPackage(*mSocket, error, packet, address, mMaxPacketSize);
    } catch (...) {
        return -1;
    }
    if (error) {
        if (error == boost::asio::error::message_size) {
            Close();
        }
        return -1;
    }
    return length;
}

void CTcpClientConnector::Write(const std::string& /*host*/, std::vector<unsigned char>& buffer) const {
    SendAllOrThrow(*mSocket, buffer);
}

void CTcpClientConnector::Write(unsigned long address, std::vector<unsigned char>& buffer) const {
    Write(DottedAddress(address), buffer);
}

void CTcpClientConnector::Close() {
    boost::system::error_code ignored;
    mSocket->close(ignored);
}

bool CTcpClientConnector::IsConnected() const { return mSocket->is_open(); }

// ---------------------------------------------------------------------------------------------------
// CTcpClientConnection

CTcpClientConnection::CTcpClientConnection(const std::string& service)
    : mService(service),
      mOwnedContext(std::make_unique<boost::asio::io_context>()),
      mOwnedSocket(std::make_unique<tcp::socket>(*mOwnedContext)),
      mContext(*mOwnedContext),
      mSocket(*mOwnedSocket) {}

CTcpClientConnection::CTcpClientConnection(const std::string& service, boost::asio::io_context& context,
                                           boost::asio::ip::tcp::socket& socket)
    : mService(service), mContext(context), mSocket(socket) {}

CTcpClientConnection::~CTcpClientConnection() = default;

void CTcpClientConnection::Connect(const std::string& host) const {
    const tcp::resolver::results_type endpoints = Resolve(mContext, host, mService);
    boost::system::error_code ignored;
    if (endpoints.empty()) {
        mSocket.close(ignored);
        throw boost::system::system_error(boost::asio::error::host_not_found, "connect");
    }
    constexpr int MOST_ATTEMPTS = 4;
    int attempts = 0;
    boost::system::error_code error;
    for (;;) {
        for (const auto& entry : endpoints) {
            mSocket.close(ignored);
            mSocket.connect(entry.endpoint(), error);
            ++attempts;
            if (!error) {
                return;
            }
        }
        if (attempts > MOST_ATTEMPTS) {
            mSocket.close(ignored);
            throw boost::system::system_error(error, "connect");
        }
    }
}

int CTcpClientConnection::Write(const std::string& host, std::vector<unsigned char>& buffer) const {
    Connect(host);
    SendAllOrThrow(mSocket, buffer);
    return 0;
}

int CTcpClientConnection::Write(unsigned long address, std::vector<unsigned char>& buffer) const {
    return Write(DottedAddress(address), buffer);
}

}  // namespace TovCommon
