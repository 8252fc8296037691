// Feeds arbitrary bytes as a peer's TCP stream to ReadPackage, packet after packet, over loopback.
#include <TovCommon/TCPConnection.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using boost::asio::ip::tcp;

// The whole input is queued before reading starts, so it must fit the socket buffers.
constexpr size_t INPUT_LIMIT = 16 * 1024;
constexpr size_t PACKET_LIMIT = 64 * 1024;

struct Loopback {
    boost::asio::io_context context;
    tcp::acceptor acceptor{context, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)};
};

// libFuzzer's timer signal may interrupt connect. The kernel then goes on connecting by itself, and
// asking again reports the attempt as under way (EALREADY) or done (EISCONN).
void ConnectDespiteSignals(tcp::socket& peer, const tcp::endpoint& endpoint) {
    boost::system::error_code error;
    peer.connect(endpoint, error);
    while (error == boost::asio::error::interrupted || error == boost::asio::error::already_started) {
        peer.connect(endpoint, error);
    }
    if (error && error != boost::asio::error::already_connected) {
        throw boost::system::system_error(error, "connect");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Loopback loopback;
    tcp::socket peer(loopback.context);
    ConnectDespiteSignals(peer, loopback.acceptor.local_endpoint());
    tcp::socket reader = loopback.acceptor.accept();
    boost::asio::write(peer, boost::asio::buffer(data, std::min(size, INPUT_LIMIT)));
    peer.shutdown(tcp::socket::shutdown_send);

    std::vector<unsigned char> packet;
    unsigned long address = 0;
    boost::system::error_code error;
    // Every packet read consumes at least its 8 header bytes, so this ends.
    while (!error && ReadPackage(reader, error, packet, address, PACKET_LIMIT) > 0) {
    }
    return 0;
}
