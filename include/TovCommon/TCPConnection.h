// TCP connectors that move length-prefixed packets: a server for one peer at a time, a client with
// one lasting connection, a client that connects anew for every packet, and the packet reader.
//
// Packet on the wire (little-endian): 4 bytes opaque to the connectors, 4 bytes total length
// including the 8 header bytes, then the payload. A total length below 8 reads as 8. Writers send
// the caller's bytes unchanged: callers build the header themselves. Nothing here logs.
#pragma once

#include <TovCommon/Export.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TovCommon {

// Largest total packet length a reader accepts unless told otherwise: 256 MiB, room for more than a
// hundred full-resolution frames in one packet. Readers grow the packet with the bytes that actually
// arrive, not with the length the peer announces, so this bounds the memory a peer can make a reader
// hold by sending, while an announcement alone costs at most a small first step (64 KiB). Lower it
// with SetMaxPacketSize when the peer is not trusted and its packets are known to be small.
constexpr size_t TCP_DEFAULT_MAX_PACKET_SIZE = size_t{256} * 1024 * 1024;

// Longest a server Write takes unless told otherwise: 10 s, the wait for the write lock included. A
// peer that takes no bytes for that long has stopped reading or is gone; a link slow enough to need
// more for one packet should raise it with SetWriteTimeout.
constexpr std::chrono::milliseconds TCP_DEFAULT_WRITE_TIMEOUT{10000};

}  // namespace TovCommon

// Reads exactly `length` bytes into `buffer`, retrying after EAGAIN and EINTR. Returns the number of
// bytes read; error is boost::asio::error::eof when the peer closed first, or the receive error.
TOVCOMMON_API size_t recevie_sized_data(boost::asio::ip::tcp::socket& socket, char* buffer, size_t length,
                                        boost::system::error_code& error);

// Reads one packet, header included, into `packet` and the peer's IPv4 address (host byte order) into
// `address`. Returns the total length, or 0 when the header could not be read (error set, packet
// untouched). A total length above maxPacketSize also returns 0, with error
// boost::asio::error::message_size and nothing allocated; the rest of that packet stays unread, so
// the stream is no longer usable. An error after the header leaves the packet holding the header and
// the payload bytes received so far (its size tells how many arrived). Throws boost::system::system_error
// when the peer address cannot be read (closed socket) and boost::asio::ip::bad_address_cast for a peer that
// is not IPv4.
TOVCOMMON_API int ReadPackage(boost::asio::ip::tcp::socket& socket, boost::system::error_code& error,
                              std::vector<unsigned char>& packet, unsigned long& address);
TOVCOMMON_API int ReadPackage(boost::asio::ip::tcp::socket& socket, boost::system::error_code& error,
                              std::vector<unsigned char>& packet, unsigned long& address,
                              size_t maxPacketSize);

namespace TovCommon {

// Listens on all local IPv4 addresses and serves one accepted peer at a time.
class TOVCOMMON_API CTcpServerConnector {
public:
    // Listens on the port (backlog 128, SO_REUSEADDR; "0" picks a free port). Throws
    // boost::bad_lexical_cast for a port text that is not a number from 0 to 65535, and
    // boost::system::system_error starting with "open", "set_option", "bind" or "listen".
    explicit CTcpServerConnector(const std::string& port);
    ~CTcpServerConnector();
    CTcpServerConnector(const CTcpServerConnector&) = delete;
    CTcpServerConnector& operator=(const CTcpServerConnector&) = delete;

    // Closes the current peer, if any, and blocks until the next peer connects. Returns at once,
    // without a peer, once StopListening has run. Throws boost::system::system_error when the I/O
    // context itself fails.
    void StartListening();
    // Closes the peer and the listening socket for good.
    void StopListening();
    void Stop();

    // Reads one packet from the peer. timeoutMs = 0 waits without limit; otherwise the whole packet
    // must arrive within that many milliseconds. Results: 0 packet read; 1 timed out (when nothing of
    // the packet had arrived the connection stays usable; when part of it had, the connection is
    // closed so that the rest is never read as a new packet); 2 an exception while reading (no peer,
    // closed socket, allocation failure); 3 any other error: the peer closed, or it announced a packet
    // larger than the maximum packet size (the connection is then closed as well). After an error
    // inside the payload the packet holds the bytes received so far. The server receives ahead into a
    // buffer of its own (64 KiB per connection, dropped when the connection closes), so small packets
    // usually cost less than one receive each.
    int Read(std::vector<unsigned char>& packet, unsigned long& address, unsigned long timeoutMs);
    // The same, and `error` tells why (cleared for 0): ETIMEDOUT (system category) for 1; for 2 the
    // error of the exception (address_family_not_supported for a peer that is not IPv4); for 3
    // boost::asio::error::eof when the peer closed the connection between two packets,
    // boost::system::errc::bad_message when it closed inside one (the packet cut short: the header
    // or the payload; see above for what the packet then holds), boost::asio::error::message_size
    // when the packet announced more than the maximum packet size, or the receive error.
    int Read(std::vector<unsigned char>& packet, unsigned long& address, unsigned long timeoutMs,
             boost::system::error_code& error);
    // Sends the whole buffer to the peer under the write lock; `address` is not used. Returns the
    // buffer size, 0 on failure. The call takes at most the write time-out, the wait for the lock
    // included, so a peer that stops reading holds no writer longer than that: a call that does not
    // get the lock in time returns 0 and leaves the connection alone (the writer holding the lock
    // answers for it); one whose peer does not take all the bytes in time returns 0 and resets the
    // connection, since the peer could not tell where the cut packet ends. After a reset, later
    // writes fail at once, the next Read fails (IsConnected turns false there) and StartListening
    // takes the next peer.
    unsigned int Write(unsigned long address, std::vector<unsigned char>& buffer);
    // Limit of each Write (default TCP_DEFAULT_WRITE_TIMEOUT); zero or less: no limit, and a peer that
    // stops reading then holds Write and every writer waiting for the lock. May be called while other
    // threads write: each Write uses the value set when it starts.
    void SetWriteTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds GetWriteTimeout() const;

    // Completion of the accept started by StartListening; it has no effect.
    void accept_handler(const boost::system::error_code& error);

    // True from StartListening until StopListening or a failed Read.
    bool IsConnected() const { return mConnected; }
    // The port the server listens on (useful after constructing with "0"); 0 once stopped.
    unsigned short GetPort() const;
    // Bound of the total packet length Read accepts (default TCP_DEFAULT_MAX_PACKET_SIZE).
    void SetMaxPacketSize(size_t bytes) { mMaxPacketSize = bytes; }
    size_t GetMaxPacketSize() const { return mMaxPacketSize; }

private:
    void CloseDataSocket();

    std::string mPort;
    boost::shared_mutex mWriteLock;
    boost::asio::io_context mContext;
    boost::asio::ip::tcp::acceptor mAcceptor;
    boost::asio::ip::tcp::socket mDataSocket;
    bool mConnected = false;
    size_t mMaxPacketSize = TCP_DEFAULT_MAX_PACKET_SIZE;
    // The accepted peer's IPv4 address, looked up once per connection rather than once per packet.
    unsigned long mPeerAddress = 0;
    bool mPeerAddressKnown = false;
};

// One lasting connection to a server.
class TOVCOMMON_API CTcpClientConnector {
public:
    // Stores the texts; no network activity.
    CTcpClientConnector(const std::string& host, const std::string& port);
    ~CTcpClientConnector();
    CTcpClientConnector(const CTcpClientConnector&) = delete;
    CTcpClientConnector& operator=(const CTcpClientConnector&) = delete;

    // Connects to host at the stored port unless already connected (the stored host is not used).
    // Tries each resolved address once. Throws boost::system::system_error ("resolve", or the last
    // connect error; host_not_found when nothing resolved).
    void Connect(const std::string& host) const;
    // Reads one packet; returns its total length, or -1 on any error or exception. A packet above the
    // maximum packet size also gives -1 and closes the connection (its rest cannot be skipped).
    int Read(std::vector<unsigned char>& packet, unsigned long& address);
    // Sends the whole buffer; host / address are not used. Throws boost::system::system_error.
    void Write(const std::string& host, std::vector<unsigned char>& buffer) const;
    void Write(unsigned long address, std::vector<unsigned char>& buffer) const;
    // Closes the connection; a later Connect reconnects.
    void Close();

    bool IsConnected() const;
    void SetMaxPacketSize(size_t bytes) { mMaxPacketSize = bytes; }
    size_t GetMaxPacketSize() const { return mMaxPacketSize; }

private:
    std::string mHost;
    std::string mPort;
    std::unique_ptr<boost::asio::io_context> mContext;
    std::unique_ptr<boost::asio::ip::tcp::socket> mSocket;
    size_t mMaxPacketSize = TCP_DEFAULT_MAX_PACKET_SIZE;
};

// Sends every packet over a fresh connection.
class TOVCOMMON_API CTcpClientConnection {
public:
    // Uses an I/O context and a socket of its own.
    explicit CTcpClientConnection(const std::string& service);
    // Uses the caller's I/O context and socket, which must outlive this object.
    CTcpClientConnection(const std::string& service, boost::asio::io_context& context,
                         boost::asio::ip::tcp::socket& socket);
    ~CTcpClientConnection();
    CTcpClientConnection(const CTcpClientConnection&) = delete;
    CTcpClientConnection& operator=(const CTcpClientConnection&) = delete;

    // (Re)connects to host at the stored service, going through the resolved addresses in passes
    // until one accepts; after the pass in which the fifth attempt was made it throws
    // boost::system::system_error with the last connect error ("resolve" for resolver errors,
    // host_not_found when nothing resolved).
    void Connect(const std::string& host) const;
    // Connect(host), then sends the whole buffer. Returns 0; throws boost::system::system_error.
    int Write(const std::string& host, std::vector<unsigned char>& buffer) const;
    int Write(unsigned long address, std::vector<unsigned char>& buffer) const;

private:
    std::string mService;
    std::unique_ptr<boost::asio::io_context> mOwnedContext;
    std::unique_ptr<boost::asio::ip::tcp::socket> mOwnedSocket;
    boost::asio::io_context& mContext;
    boost::asio::ip::tcp::socket& mSocket;
};

}  // namespace TovCommon
