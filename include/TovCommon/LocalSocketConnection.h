// Byte-stream connectors over Linux local stream sockets in the abstract name space: a server that
// accepts one connection and reads from it, and a client that connects and writes. No framing: each
// server read returns what one receive delivers (at most 4096 bytes).
//
// The kernel name is one zero byte, the name and one trailing zero byte (address length = name
// length + 4); a peer outside this library must include that trailing zero to reach the same socket.
// Names hold at most 106 characters. Failures leave the constructors, Start and the server Read as a
// plain int holding errno, or as the const char* "Buffer too Small" for an over-long name.
#pragma once

#include <TovCommon/Export.h>

#include <boost/system/error_code.hpp>

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

// The pending error of the socket (SO_ERROR, which reading clears); 1 when the query itself fails.
// A non-zero result is also stored in errno.
TOVCOMMON_API int getSO_ERROR(int socket);

namespace TovCommon {

// Clears the pending error, shuts the socket down both ways and closes it; results are ignored.
// Does nothing at all for a negative descriptor.
TOVCOMMON_API void SafeCloseSocket(int socket);

class TOVCOMMON_API CLocalSocketServerConnector {
public:
    // Size of every server read.
    static constexpr size_t READ_SIZE = 4096;

    // Binds the name and listens (backlog 20). Throws int errno when bind or listen fails and
    // "Buffer too Small" for a name above 106 characters.
    explicit CLocalSocketServerConnector(const std::string& name);
    // The same without exceptions: error is cleared when the server listens, else it holds the reason
    // (std::errc::address_in_use when another server holds the name; its message() names it) and the
    // object is closed; Start may be called again later. A name above 106 characters gives
    // std::errc::filename_too_long.
    CLocalSocketServerConnector(const std::string& name, std::error_code& error);
    // Stop().
    ~CLocalSocketServerConnector();
    CLocalSocketServerConnector(const CLocalSocketServerConnector&) = delete;
    CLocalSocketServerConnector& operator=(const CLocalSocketServerConnector&) = delete;

    // Listens again after Stop; does nothing while listening. Throws int errno.
    void Start();
    // Blocks until a client connects; returns and keeps the connection's descriptor, -1 on failure.
    // The server holds one connection at a time: once accept returns (also when it fails), the
    // previous connection is closed. Its descriptor belongs to the server: do not close it yourself,
    // and do not use it after the next AcceptConnection.
    int AcceptConnection();
    // One receive of at most READ_SIZE bytes. The buffer is resized to READ_SIZE first and keeps that
    // size; only the first `result` bytes are new. Returns the byte count, 0 when the peer closed,
    // -1 when interrupted; throws int errno for other receive errors.
    int Read(std::vector<unsigned char>& buffer, int socket);
    // The same on the accepted connection.
    int Read(std::vector<unsigned char>& buffer);
    // Read that waits at most timeout for the peer to send or close. When nothing arrived in time it
    // returns -1 with errno ETIMEDOUT, logs at eWarning and leaves the connection usable; an interrupted
    // wait returns -1 with errno EINTR. Otherwise as Read. A silent peer thus cannot hold the caller.
    int Read(std::vector<unsigned char>& buffer, int socket, std::chrono::milliseconds timeout);
    int Read(std::vector<unsigned char>& buffer, std::chrono::milliseconds timeout);
    // Closes the connection and the listening socket.
    void Stop();
    void StopListening();
    // True while the accepted peer is connected: polls the connection for a hang-up or an error
    // without consuming data. False without an accepted connection.
    bool IsAlive();
    // Sets the connected flag, whatever the error.
    void accept_handler(const boost::system::error_code& error);

    // The descriptor of the accepted connection, -1 when none.
    int GetConnectionSocket() const { return mConnectionSocket; }

private:
    sockaddr_un mAddress;
    int mConnectionSocket = -1;
    socklen_t mAddressLength;
    int mListeningSocket = -1;
    bool mConnected = false;
    std::string mName;
};

class TOVCOMMON_API CLocalSocketClientConnector {
public:
    // Connects to the name. Throws int errno when the socket cannot be made or the connection is
    // refused (ECONNREFUSED when nobody listens), and "Buffer too Small" for a name above 106
    // characters.
    explicit CLocalSocketClientConnector(const std::string& name);
    // Stop().
    ~CLocalSocketClientConnector();
    CLocalSocketClientConnector(const CLocalSocketClientConnector&) = delete;
    CLocalSocketClientConnector& operator=(const CLocalSocketClientConnector&) = delete;

    // Sends the whole buffer with one send call (no SIGPIPE). Returns its size, or -1 when the
    // connection is closed, the send failed or sent only part of the buffer.
    ssize_t Write(std::vector<unsigned char>& buffer) const;
    // Closes the connection; there is no reconnect.
    void Stop();

private:
    sockaddr_un mAddress;
    socklen_t mAddressLength;
    int mSocket = -1;
    std::string mName;
};

}  // namespace TovCommon
