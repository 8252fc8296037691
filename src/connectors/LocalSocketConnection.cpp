// The local-socket server and client connectors: stream sockets in the abstract name space.
#include <TovCommon/LocalSocketConnection.h>
#include <TovCommon/Logger.h>
#include <TovCommon/OsUtilities.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "logging/LibraryLog.h"
#include "platform/PosixIo.h"

namespace {

// sun_path holds the leading zero byte of the abstract name space, the name and a trailing zero.
constexpr unsigned long MAX_NAME_LENGTH = sizeof(sockaddr_un::sun_path) - 2;

std::string ErrnoText(int error) { return std::to_string(error) + " " + std::strerror(error); }

// Fills the address and returns the address length: family, leading zero, name, trailing zero.
socklen_t FillAddress(sockaddr_un& address, const std::string& name) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    TovCommon::COsUtilities::memcpy(address.sun_path + 1, MAX_NAME_LENGTH, name.data(), name.size());
    return static_cast<socklen_t>(sizeof(address.sun_family) + 1 + name.size() + 1);
}

// An empty message still goes to send(), which then tells whether the connection is usable.
bool SendMessage(int socket, const std::vector<unsigned char>& message) {
    if (message.empty()) {
        return TovCommon::PosixIo::RetryOnInterrupt(
                   [&] { return ::send(socket, message.data(), 0, MSG_NOSIGNAL); }) >= 0;
    }
    return TovCommon::PosixIo::SendAll(socket, message.data(), message.size());
}

}  // namespace

int getSO_ERROR(int socket) {
    int error = 1;
    socklen_t length = sizeof(error);
    ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
        errno = error;
    }
    return error;
}

namespace TovCommon {

void SafeCloseSocket(int socket) {
    if (socket < 0) {
        return;
    }
    getSO_ERROR(socket);
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

// ---------------------------------------------------------------------------------------------------
// CLocalSocketServerConnector

CLocalSocketServerConnector::CLocalSocketServerConnector(const std::string& name)
    : mAddressLength(FillAddress(mAddress, name)), mName(name) {
    Start();
}

CLocalSocketServerConnector::CLocalSocketServerConnector(const std::string& name, std::error_code& error)
    : mAddress(), mAddressLength(0), mName(name) {
    error.clear();
    if (name.size() > MAX_NAME_LENGTH) {
        error = std::make_error_code(std::errc::filename_too_long);
        return;
    }
    mAddressLength = FillAddress(mAddress, name);
    try {
        Start();
    } catch (int failure) {
        error.assign(failure, std::system_category());
    }
}

CLocalSocketServerConnector::~CLocalSocketServerConnector() { Stop(); }

void CLocalSocketServerConnector::Start() {
    if (mListeningSocket != -1) {
        return;
    }
    mListeningSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (mListeningSocket == -1) {
        throw errno;
    }
    if (::bind(mListeningSocket, reinterpret_cast<const sockaddr*>(&mAddress), mAddressLength) != 0) {
        const int error = errno;
        Log("CLocalSocketServerConnector bind failed: " + ErrnoText(error), CLogger::eError);
        SafeCloseSocket(mListeningSocket);
        mListeningSocket = -1;
        throw error;
    }
    Log("CLocalSocketServerConnector bind to : " + mName, CLogger::eInfo);
    if (::listen(mListeningSocket, 20) != 0) {
        const int error = errno;
        Log("CLocalSocketServerConnector listen failed: " + ErrnoText(error), CLogger::eError);
        SafeCloseSocket(mListeningSocket);
        mListeningSocket = -1;
        throw error;
    }
}

int CLocalSocketServerConnector::AcceptConnection() {
    const int accepted = ::accept(mListeningSocket, nullptr, nullptr);
    const int error = errno;
    // The server keeps one connection: the one replaced would otherwise stay open, unreachable, for
    // the life of the process. It stays usable until accept returns, so a peer is never dropped for
    // a client that has not come yet.
    SafeCloseSocket(mConnectionSocket);
    mConnectionSocket = accepted;
    if (mConnectionSocket == -1) {
        Log("CLocalSocketServerConnector accept failed: " + ErrnoText(error), CLogger::eError);
    }
    return mConnectionSocket;
}

int CLocalSocketServerConnector::Read(std::vector<unsigned char>& buffer, int socket) {
    buffer.resize(READ_SIZE);
    const ssize_t received = ::recv(socket, buffer.data(), READ_SIZE, 0);
    if (received > 0) {
        return static_cast<int>(received);
    }
    const int error = errno;
    if (received == 0) {
        Log("CLocalSocketConnector recv failed [3] : 0 " + ErrnoText(error), CLogger::eError);
        return 0;
    }
    if (error == EINTR) {
        Log("CLocalSocketConnector recv failed [1] : " + std::to_string(received) + " " + ErrnoText(error),
            CLogger::eError);
        return -1;
    }
    Log("CLocalSocketConnector recv failed [2] : " + std::to_string(received) + " " + ErrnoText(error),
        CLogger::eError);
    throw error;
}

int CLocalSocketServerConnector::Read(std::vector<unsigned char>& buffer) {
    return Read(buffer, mConnectionSocket);
}

int CLocalSocketServerConnector::Read(std::vector<unsigned char>& buffer, int socket,
                                      std::chrono::milliseconds timeout) {
    // poll passes over a negative descriptor and would only wait; the plain read reports it.
    if (socket < 0) {
        return Read(buffer, socket);
    }
    pollfd descriptor{socket, POLLIN, 0};
    const int wait = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
        std::max<std::chrono::milliseconds::rep>(timeout.count(), 0), INT_MAX));
    const int ready = ::poll(&descriptor, 1, wait);
    if (ready > 0) {
        return Read(buffer, socket);
    }
    buffer.resize(READ_SIZE);
    if (ready == 0) {
        Log("CLocalSocketConnector recv timed out after " + std::to_string(timeout.count()) + " ms",
            CLogger::eWarning);
        errno = ETIMEDOUT;
        return -1;
    }
    const int error = errno;
    Log("CLocalSocketConnector recv failed [1] : -1 " + ErrnoText(error), CLogger::eError);
    errno = error;
    return -1;
}

int CLocalSocketServerConnector::Read(std::vector<unsigned char>& buffer, std::chrono::milliseconds timeout) {
    return Read(buffer, mConnectionSocket, timeout);
}

void CLocalSocketServerConnector::Stop() {
    SafeCloseSocket(mConnectionSocket);
    SafeCloseSocket(mListeningSocket);
    mConnectionSocket = -1;
    mListeningSocket = -1;
    Log("stop CLocalSocketClientConnector ", CLogger::eInfo);
}

void CLocalSocketServerConnector::StopListening() { Stop(); }

bool CLocalSocketServerConnector::IsAlive() {
    if (mConnectionSocket < 0) {
        return false;
    }
    pollfd descriptor{mConnectionSocket, POLLRDHUP, 0};
    const int ready = PosixIo::RetryOnInterrupt([&] { return ::poll(&descriptor, 1, 0); });
    if (ready < 0) {
        return false;
    }
    // POLLRDHUP: the peer closed or shut down its sending side; POLLHUP/POLLERR/POLLNVAL are reported
    // whatever was asked for.
    return (descriptor.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0;
}

void CLocalSocketServerConnector::accept_handler(const boost::system::error_code& /*error*/) {
    mConnected = true;
}

// ---------------------------------------------------------------------------------------------------
// CLocalSocketClientConnector

CLocalSocketClientConnector::CLocalSocketClientConnector(const std::string& name)
    : mAddressLength(FillAddress(mAddress, name)), mName(name) {
    mSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (mSocket == -1) {
        throw errno;
    }
    Log("Try to connect : " + mName, CLogger::eInfo);
    const int result = ::connect(mSocket, reinterpret_cast<const sockaddr*>(&mAddress), mAddressLength);
    if (result == 0) {
        return;
    }
    const int error = errno;
    Log("connect return error : " + std::to_string(result), CLogger::eError);
    SafeCloseSocket(mSocket);
    mSocket = -1;
    throw error;
}

CLocalSocketClientConnector::~CLocalSocketClientConnector() { Stop(); }

ssize_t CLocalSocketClientConnector::Write(std::vector<unsigned char>& buffer) const {
    if (mSocket == -1) {
        return -1;
    }
    // A blocking send only stops short when a signal interrupts it; sending the rest keeps the peer
    // from receiving a cut-off message while the caller is told it failed.
    if (!SendMessage(mSocket, buffer)) {
        Log("CLocalSocketClientConnector write error ", CLogger::eInfo);
        return -1;
    }
    return static_cast<ssize_t>(buffer.size());
}

void CLocalSocketClientConnector::Stop() {
    SafeCloseSocket(mSocket);
    mSocket = -1;
    Log("stop CLocalSocketClientConnector ", CLogger::eInfo);
    Log("Was bind to : " + mName, CLogger::eInfo);
}

}  // namespace TovCommon
