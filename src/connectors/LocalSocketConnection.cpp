#include <TovCommon/LocalSocketConnection.h>

#include <TovCommon/Logger.h>
#include <TovCommon/OsUtilities.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const std::string LOG_PREFIX = "Common";
// sun_path holds the leading zero byte of the abstract name space, the name and a trailing zero.
constexpr unsigned long MAX_NAME_LENGTH = sizeof(sockaddr_un::sun_path) - 2;

void Log(const std::string& message, TovCommon::CLogger::ESeverity severity) {
    TovCommon::CLogger::Write(message, severity, LOG_PREFIX);
}

std::string ErrnoText(int error) { return std::to_string(error) + " " + std::strerror(error); }

// Fills the address and returns the address length: family, leading zero, name, trailing zero.
socklen_t FillAddress(sockaddr_un& address, const std::string& name) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    TovCommon::COsUtilities::memcpy(address.sun_path + 1, MAX_NAME_LENGTH, name.data(), name.size());
    return static_cast<socklen_t>(sizeof(address.sun_family) + 1 + name.size() + 1);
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
    mConnectionSocket = ::accept(mListeningSocket, nullptr, nullptr);
    if (mConnectionSocket == -1) {
        Log("CLocalSocketServerConnector accept failed: " + ErrnoText(errno), CLogger::eError);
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
    int ready = 0;
    do {
        ready = ::poll(&descriptor, 1, 0);
    } while (ready < 0 && errno == EINTR);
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
    size_t sent = 0;
    do {
        const ssize_t result = ::send(mSocket, buffer.data() + sent, buffer.size() - sent, MSG_NOSIGNAL);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result < 0 || (result == 0 && !buffer.empty())) {
            Log("CLocalSocketClientConnector write error ", CLogger::eInfo);
            return -1;
        }
        sent += static_cast<size_t>(result);
    } while (sent < buffer.size());
    return static_cast<ssize_t>(sent);
}

void CLocalSocketClientConnector::Stop() {
    SafeCloseSocket(mSocket);
    mSocket = -1;
    Log("stop CLocalSocketClientConnector ", CLogger::eInfo);
    Log("Was bind to : " + mName, CLogger::eInfo);
}

}  // namespace TovCommon
