// rec view's HTTP server: Boost.Beast over one io_context run by a few threads. Every connection is
// asynchronous with its own deadline, so a slow or silent client holds nothing but its own socket.
#include "ViewerServer.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "Command.h"

namespace TovCommonTool {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A page's requests carry a short target and a few headers; anything far larger is no request of it.
constexpr size_t HEADER_LIMIT = 16 * 1024;
// This sits well below HEADER_LIMIT, so a target between the two sizes still parses and gets a 414
// from Answer, while a longer one already fails in the parser and gets a 431.
constexpr size_t TARGET_LIMIT = 2048;
// Answer both sets the cookie under this name and looks it up again through CookieValue, which
// matches the case exactly.
const char* const COOKIE_NAME = "tovview_token";
const char* const TOKEN_HEADER = "X-Viewer-Token";

// The cast to unsigned char in the lambda matters: std::tolower is undefined for negative values,
// which a plain char holds for bytes above 127.
std::string Lower(beast::string_view text) {
    std::string lower(text.data(), text.size());
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// The value of one hex digit in either case, or -1 for any other character; 'b' gives 'b' - 'a' +
// 10 = 11.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes %XX and '+'; false for a malformed escape.
bool PercentDecode(beast::string_view text, std::string& decoded) {
    decoded.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded += ' ';
        } else if (text[i] == '%') {
            // Both digits must lie inside the text: "%4" has size 2, so at i = 0 the test 2 >= 2
            // refuses it, while "%41" passes with 2 < 3.
            if (i + 2 >= text.size()) {
                return false;
            }
            const int high = HexDigit(text[i + 1]);
            const int low = HexDigit(text[i + 2]);
            if (high < 0 || low < 0) {
                return false;
            }
            // "%2F" gives 2 * 16 + 15 = 47, the slash. Any byte value can come out, zero included,
            // so callers must not take the result for printable text.
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return true;
}

// Splits on '&' and '=' before decoding, so an escaped "%26" stays inside its value. Of a repeated
// name the first value wins, because emplace leaves an existing entry alone. On a malformed escape
// it returns false, and the pairs read before it remain in parameters.
bool ParseQuery(beast::string_view query, std::map<std::string, std::string>& parameters) {
    while (!query.empty()) {
        // find gives npos when no '&' is left; min turns that into the size, so the last pair runs
        // to the end and query then becomes empty, which ends the loop.
        const size_t end = std::min(query.find('&'), query.size());
        const beast::string_view pair = query.substr(0, end);
        query = end < query.size() ? query.substr(end + 1) : beast::string_view();
        if (pair.empty()) {
            continue;
        }
        // Only the first '=' divides: "x=1=2" gives x the value "1=2", and a bare "x" gives it an
        // empty value.
        const size_t equals = std::min(pair.find('='), pair.size());
        std::string name;
        std::string value;
        if (!PercentDecode(pair.substr(0, equals), name) ||
            !PercentDecode(equals < pair.size() ? pair.substr(equals + 1) : beast::string_view(), value)) {
            return false;
        }
        parameters.emplace(std::move(name), std::move(value));
    }
    return true;
}

// Compares in a time that does not depend on where the texts differ, so the token cannot be guessed a
// character at a time.
bool SameSecret(const std::string& given, const std::string& secret) {
    // A length mismatch is recorded before the loop, which runs over the secret only. Given "abcd"
    // against "abc", every compared character agrees and only this 1 makes the result false.
    unsigned char difference = given.size() == secret.size() ? 0 : 1;
    for (size_t i = 0; i < secret.size(); ++i) {
        difference |= static_cast<unsigned char>(secret[i] ^ (i < given.size() ? given[i] : 0));
    }
    return difference == 0;
}

// Finds one cookie in a "a=1; b=2" list and returns its value undecoded, or an empty string when
// it is absent. The first match wins.
std::string CookieValue(beast::string_view header, const std::string& name) {
    while (!header.empty()) {
        const size_t end = std::min(header.find(';'), header.size());
        beast::string_view item = header.substr(0, end);
        header = end < header.size() ? header.substr(end + 1) : beast::string_view();
        while (!item.empty() && item.front() == ' ') {
            item.remove_prefix(1);
        }
        // The size test makes item[name.size()] a valid index, and requiring '=' right there keeps
        // a longer name that merely begins with this one from matching.
        if (item.size() > name.size() && item.substr(0, name.size()) == name && item[name.size()] == '=') {
            return std::string(item.substr(name.size() + 1));
        }
    }
    return "";
}

// IPv6 addresses are bracketed so that a port can follow them. The constructor stores the same
// form in Shared::hosts, matching what SplitHost yields from a Host header.
std::string HostText(const asio::ip::address& address) {
    return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}

// The host part of a Host header ("[::1]:8080" -> "[::1]") and its port, 80 when it names none.
void SplitHost(const std::string& host, std::string& name, std::string& port) {
    const size_t colon = host.rfind(':');
    const size_t bracket = host.rfind(']');
    // A last colon before the closing bracket belongs to the IPv6 address, not to a port: in
    // "[::1]" the colon is at 2 and the bracket at 4, so the whole text is the name. In
    // "[::1]:8080" the colon is at 5 and splits off the port.
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
        name = host;
        port = "80";
        return;
    }
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
}

// Takes its argument by value because it strips the brackets before parsing. The error_code
// overload of make_address reports a host name as an error instead of throwing.
bool IsAddressLiteral(std::string name) {
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    boost::system::error_code error;
    asio::ip::make_address(name, error);
    return !error;
}

using Response = http::response<http::string_body>;

// What all sessions read while answering. The ViewerServer constructor fills it before any
// connection is accepted and nothing changes it afterwards, so the threads use it without a lock.
// The handler is called from whichever thread serves the request, possibly from several at once,
// and must allow for that.
struct Shared {
    ViewerServerOptions options;
    ViewerHandler handler;
    uint16_t port = 0;
    // Host names a browser may send for this server: loopback, the bound address and, when bound to
    // every interface, the machine's name. Only these can be reached without a name that could be
    // re-pointed at this machine (DNS rebinding); an address literal cannot be re-pointed.
    std::set<std::string> hosts;
    bool anyAddressLiteral = false;

    // Host names ignore case, so the header is lowered to match the lowered entries in hosts. The
    // port is compared as text with the bound one; a header without a port counts as 80 and passes
    // only when the server is on port 80.
    bool HostAllowed(const std::string& header) const {
        std::string name;
        std::string portText;
        SplitHost(Lower(header), name, portText);
        if (portText != std::to_string(port)) {
            return false;
        }
        return hosts.count(name) != 0 || (anyAddressLiteral && IsAddressLiteral(name));
    }
};

// A short text answer for refusals. It sets neither the length nor the protective headers; Respond
// adds both to every answer.
Response Plain(unsigned int status, const std::string& text, unsigned int version, bool keepAlive) {
    Response response{static_cast<http::status>(status), version};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = text + "\n";
    response.keep_alive(keepAlive);
    return response;
}

// Headers of every answer: nothing is cached, sniffed, framed or sent on as a referrer (the address
// carries the token), and the page may use its own assets only.
void Harden(Response& response) {
    response.set(http::field::server, "tovcommon-rec-view");
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    response.set("Referrer-Policy", "no-referrer");
    response.set("Cross-Origin-Resource-Policy", "same-origin");
    response.set(
        "Content-Security-Policy",
        "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' "
        "blob: data:; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
}

// Checks run in a fixed order: method, target length, Host, query syntax, token, and only then the
// handler. The token comes after the query because it may be carried there. Refusals for length
// and Host also end the connection; the others follow the client's keep-alive wish.
Response Answer(const Shared& shared, const http::request<http::empty_body>& request) {
    const unsigned int version = request.version();
    const bool keepAlive = request.keep_alive();
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        Response response = Plain(405, "only GET and HEAD are served", version, keepAlive);
        response.set(http::field::allow, "GET, HEAD");
        return response;
    }
    const beast::string_view target = request.target();
    if (target.size() > TARGET_LIMIT) {
        return Plain(414, "the request target is too long", version, false);
    }
    if (!shared.HostAllowed(std::string(request[http::field::host]))) {
        return Plain(403, "this server answers only to its own address (Host header refused)", version,
                     false);
    }
    const size_t question = std::min(target.find('?'), target.size());
    ViewerRequest checked;
    checked.path = std::string(target.substr(0, question));
    if (!ParseQuery(question < target.size() ? target.substr(question + 1) : beast::string_view(),
                    checked.query)) {
        return Plain(400, "malformed query", version, keepAlive);
    }
    const auto fromQuery = checked.query.find("token");
    const bool tokenInQuery = fromQuery != checked.query.end();
    // The query outranks the header, and the header outranks the cookie. Only one source is tried:
    // a wrong token in the query is refused even when the cookie holds the right one.
    const std::string given = tokenInQuery ? fromQuery->second
                              : !request[TOKEN_HEADER].empty()
                                  ? std::string(request[TOKEN_HEADER])
                                  : CookieValue(request[http::field::cookie], COOKIE_NAME);
    if (!SameSecret(given, shared.options.token)) {
        return Plain(403, "a valid token is required: open the address rec view printed", version, keepAlive);
    }
    // The token is dropped once checked, so the handler sees only the parameters meant for it.
    checked.query.erase("token");

    ViewerResponse answer;
    // An exception from the handler becomes a 500 for this request. Let through, it would leave
    // io_context::run on a server thread.
    try {
        answer = shared.handler(checked);
    } catch (const std::exception& error) {
        answer = ViewerResponse{500, "text/plain; charset=utf-8", std::string(error.what()) + "\n", {}};
    }
    Response response{static_cast<http::status>(answer.status), version};
    response.set(http::field::content_type, answer.contentType);
    for (const auto& header : answer.headers) {
        response.set(header.first, header.second);
    }
    if (tokenInQuery) {
        // The page's own requests then carry the token without putting it in every address.
        response.set(http::field::set_cookie, std::string(COOKIE_NAME) + "=" + shared.options.token +
                                                  "; Path=/; HttpOnly; SameSite=Strict");
    }
    response.body() = std::move(answer.body);
    response.keep_alive(keepAlive);
    return response;
}

// The complete answer to what the parser read: a malformed, oversized or body-carrying request
// (error set) gets its 4xx and ends its connection; a HEAD answer keeps only the length of its body.
Response Respond(const Shared& shared, const http::request_parser<http::empty_body>& parser,
                 const beast::error_code& error) {
    Response response;
    if (error) {
        const bool tooLarge = error == http::error::header_limit || error == http::error::buffer_overflow;
        response = Plain(tooLarge ? 431 : 400,
                         tooLarge ? "request header fields too large" : "bad request: " + error.message(), 11,
                         false);
    } else {
        response = Answer(shared, parser.get());
    }
    // This runs after the handler's own headers are in place, and set replaces a field of the same
    // name, so a handler cannot loosen these.
    Harden(response);
    response.prepare_payload();
    // For HEAD, the length is taken from the full body before it is cleared, then written by hand,
    // because Content-Length must tell what a GET would have sent. The error test comes first
    // since a failed parse may have no usable method.
    if (!error && parser.get().method() == http::verb::head) {
        const std::string length = std::to_string(response.body().size());
        response.body().clear();
        response.set(http::field::content_length, length);
    }
    return response;
}

// Shared by Session and AnswerBytes so that both refuse the same requests. It must be called
// before the parser is given any bytes.
void LimitParser(http::request_parser<http::empty_body>& parser) { parser.header_limit(HEADER_LIMIT); }

// One connection, going round Read, OnRead, OnWrite and back to Read with a single operation
// pending at a time. Each pending handler holds a shared_ptr to the session, so it lives until a
// step starts no further operation, which is what Close leads to.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket&& socket, const Shared& shared) : mStream(std::move(socket)), mShared(shared) {}

    // Kept apart from the constructor because shared_from_this needs an owning shared_ptr to exist
    // already. The dispatch moves the first read onto the connection's strand.
    void Start() {
        asio::dispatch(mStream.get_executor(), beast::bind_front_handler(&Session::Read, shared_from_this()));
    }

private:
    void Read() {
        // A parser serves one message only, so each request on a kept-alive connection gets a new
        // one. mBuffer is kept, as it may already hold the start of the next request.
        mParser.emplace();
        LimitParser(*mParser);
        mStream.expires_after(std::chrono::seconds(mShared.options.timeoutSeconds));
        http::async_read(mStream, mBuffer, *mParser,
                         beast::bind_front_handler(&Session::OnRead, shared_from_this()));
    }

    void OnRead(beast::error_code error, size_t) {
        // The peer has gone, the deadline has passed or the operation was cancelled, so there is
        // nobody to answer. Other errors are parse failures or the like and go on to Respond for a
        // 4xx.
        if (error == http::error::end_of_stream || error == beast::error::timeout ||
            error == asio::error::connection_reset || error == asio::error::operation_aborted) {
            Close();
            return;
        }
        mResponse = std::make_unique<Response>(Respond(mShared, *mParser, error));
        // The write gets a full deadline of its own rather than what the read and the handler left
        // over.
        mStream.expires_after(std::chrono::seconds(mShared.options.timeoutSeconds));
        // Only the header is written for HEAD: its Content-Length names a body that is not sent.
        if (!error && mParser->get().method() == http::verb::head) {
            mSerializer.emplace(*mResponse);
            mSerializer->split(false);
            http::async_write_header(
                mStream, *mSerializer,
                beast::bind_front_handler(&Session::OnWrite, shared_from_this(), !mResponse->keep_alive()));
            return;
        }
        http::async_write(
            mStream, *mResponse,
            beast::bind_front_handler(&Session::OnWrite, shared_from_this(), !mResponse->keep_alive()));
    }

    // The serializer refers to the response, so it is released first. Both had to outlive the
    // asynchronous write, which is why they are members and not locals of OnRead.
    void OnWrite(bool close, beast::error_code error, size_t) {
        mSerializer.reset();
        mResponse.reset();
        if (error || close) {
            Close();
            return;
        }
        Read();
    }

    void Close() {
        // Errors are ignored because the peer may already have closed the connection, and the
        // socket is closed either way.
        beast::error_code ignored;
        mStream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        mStream.close();
    }

    beast::tcp_stream mStream;
    // The cap on unread bytes for the connection, 32 KiB. Exceeding it shows up as
    // buffer_overflow, which Respond turns into a 431.
    beast::flat_buffer mBuffer{2 * HEADER_LIMIT};
    const Shared& mShared;
    std::optional<http::request_parser<http::empty_body>> mParser;
    std::unique_ptr<Response> mResponse;
    std::optional<http::serializer<false, http::string_body>> mSerializer;
};

}  // namespace

// The context is declared first because the acceptor and timer are built on it, and so it is also
// destroyed after them. Sessions keep a reference to shared, so Impl must stay in place while they
// run.
struct ViewerServer::Impl {
    asio::io_context context;
    tcp::acceptor acceptor{context};
    asio::steady_timer retry{context};
    Shared shared;

    void Accept() {
        // Each connection gets its own strand, so its handlers never overlap although several
        // threads run the context. One accept is pending at a time, and its handler starts the
        // next.
        acceptor.async_accept(asio::make_strand(context),
                              [this](beast::error_code error, tcp::socket socket) {
                                  // Stop closes the acceptor, which completes the pending accept
                                  // with an error; returning here keeps that from being retried
                                  // like an ordinary failure.
                                  if (!acceptor.is_open()) {
                                      return;
                                  }
                                  if (!error) {
                                      std::make_shared<Session>(std::move(socket), shared)->Start();
                                      Accept();
                                      return;
                                  }
                                  // A failed accept (a peer gone, or no descriptors left while many
                                  // connections are open) costs that connection only; a short pause keeps a
                                  // lasting cause from spinning.
                                  retry.expires_after(std::chrono::milliseconds(100));
                                  retry.async_wait([this](const beast::error_code&) { Accept(); });
                              });
    }
};

// The socket is already listening when the constructor returns, so Port and Address are valid
// before Run, and early connections wait in the system's queue. A bad address throws UsageError; a
// socket that cannot be set up throws Failure.
ViewerServer::ViewerServer(const ViewerServerOptions& options, ViewerHandler handler) : mImpl(new Impl) {
    Shared& shared = mImpl->shared;
    shared.options = options;
    shared.handler = std::move(handler);
    boost::system::error_code error;
    const asio::ip::address address = asio::ip::make_address(options.bind, error);
    if (error) {
        throw UsageError("--bind " + options.bind + " is not an IP address");
    }
    const tcp::endpoint endpoint(address, options.port);
    auto& acceptor = mImpl->acceptor;
    acceptor.open(endpoint.protocol(), error);
    if (!error) {
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        throw Failure("cannot listen on " + HostText(address) + ":" + std::to_string(options.port) + ": " +
                      error.message());
    }
    // The port is read back from the socket because options.port may be 0, which lets the system
    // choose one. Host checks and the printed address need the real number.
    shared.port = acceptor.local_endpoint().port();
    shared.hosts = {"localhost", "127.0.0.1", "[::1]", Lower(HostText(address))};
    // Bound to every interface, the server can be reached by any of the machine's addresses, which
    // are not listed here, so any address literal is accepted as the host.
    if (address.is_unspecified()) {
        shared.anyAddressLiteral = true;
        char name[256] = {};
        // The buffer is zeroed and its last byte withheld from gethostname, so the name stays
        // terminated even if it was cut short.
        if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
            shared.hosts.insert(Lower(name));
        }
    }
}

ViewerServer::~ViewerServer() = default;

uint16_t ViewerServer::Port() const { return mImpl->shared.port; }

// The address to open in a browser. An unspecified bind address is no destination, so loopback
// stands in for it. The parse error needs no check, because the constructor has already accepted
// the same text.
std::string ViewerServer::Address() const {
    boost::system::error_code error;
    const asio::ip::address address = asio::ip::make_address(mImpl->shared.options.bind, error);
    const std::string host = address.is_unspecified() ? "127.0.0.1" : HostText(address);
    return "http://" + host + ":" + std::to_string(Port()) + "/?token=" + mImpl->shared.options.token;
}

// Blocks until Stop or a signal ends it. A server runs once: Stop closes the acceptor and leaves
// the context stopped, and nothing here restarts either.
void ViewerServer::Run() {
    asio::signal_set signals(mImpl->context, SIGINT, SIGTERM);
    signals.async_wait([this](const boost::system::error_code& error, int) {
        // An error means the wait was cancelled, as when signals is destroyed on leaving Run, and
        // not that a signal came.
        if (!error) {
            Stop();
        }
    });
    // Queued before any thread enters run, which would return at once if the context had no work.
    mImpl->Accept();
    std::vector<std::thread> threads;
    // Counting starts at 1 because the calling thread also serves: 4 threads means 3 started here,
    // and 0 or 1 means none.
    for (unsigned int i = 1; i < std::max(1u, mImpl->shared.options.threads); ++i) {
        threads.emplace_back([this] { mImpl->context.run(); });
    }
    mImpl->context.run();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Returns at once; the closing happens on a thread running the context, or when Run starts if it
// has not yet. Stopping the context does not wait for open sessions, so answers still being
// written are cut off.
void ViewerServer::Stop() {
    asio::post(mImpl->context, [this] {
        boost::system::error_code ignored;
        mImpl->acceptor.close(ignored);
        mImpl->context.stop();
    });
}

// Answers raw request bytes without a socket, through the same parser limit and Respond that a
// Session uses. It returns an empty string when the bytes end before the request is complete, and
// bytes after the first request are ignored.
std::string ViewerServer::AnswerBytes(const std::string& bytes) const {
    http::request_parser<http::empty_body> parser;
    LimitParser(parser);
    beast::error_code error;
    size_t used = 0;
    while (!error && !parser.is_done() && used < bytes.size()) {
        const size_t taken = parser.put(asio::buffer(bytes.data() + used, bytes.size() - used), error);
        // Running out of input is no malformed request, so the error is cleared; otherwise Respond
        // would answer it with a 400.
        if (error == http::error::need_more) {
            error = {};
            break;
        }
        used += taken;
    }
    if (!error && !parser.is_done()) {
        return "";
    }
    std::ostringstream text;
    text << Respond(mImpl->shared, parser, error);
    return text.str();
}

// Returns 16 random bytes as 32 lowercase hex digits, characters that need no escaping in the
// address, the header or the cookie.
std::string ViewerServer::NewToken() {
    std::array<unsigned char, 16> bytes{};
    std::ifstream random("/dev/urandom", std::ios::binary);
    if (!random.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) {
        // Used when the device file cannot be opened or gives fewer than 16 bytes; every byte is
        // then replaced, including those already read.
        std::random_device device;
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(device());
        }
    }
    std::string token;
    for (const unsigned char byte : bytes) {
        // Two digits and the terminator. The "%02x" keeps the leading zero, so byte 10 becomes
        // "0a" and the token's length stays fixed.
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        token += hex;
    }
    return token;
}

}  // namespace TovCommonTool
