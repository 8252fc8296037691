// The small HTTP/1.1 server behind rec view: loopback by default, every request checked for the session's
// token and for a Host header naming the server itself, reads bounded in size and time, and the answers
// left to a handler that knows only names (routes, stream and frame numbers), never paths.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace TovCommonTool {

// A request that passed the server's checks: its path (the target before '?', not decoded) and its query
// parameters (decoded; a repeated name keeps its first value).
struct ViewerRequest {
    std::string path;
    std::map<std::string, std::string> query;
};

struct ViewerResponse {
    unsigned int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::map<std::string, std::string> headers;  // added to the server's own
};

struct ViewerServerOptions {
    std::string bind = "127.0.0.1";
    uint16_t port = 0;  // 0: any free port
    std::string token;  // required on every request; ViewerServer::NewToken() makes one
    unsigned int threads = 4;
    // A connection that sends no complete request for this long, or does not take an answer for this
    // long, is closed.
    unsigned int timeoutSeconds = 30;
};

// Answers a checked request; may throw, which gives a 500 for that request alone.
using ViewerHandler = std::function<ViewerResponse(const ViewerRequest&)>;

class ViewerServer {
public:
    // Binds and listens; Failure naming the address when it cannot.
    ViewerServer(const ViewerServerOptions& options, ViewerHandler handler);
    ~ViewerServer();
    ViewerServer(const ViewerServer&) = delete;
    ViewerServer& operator=(const ViewerServer&) = delete;

    // The port bound (the one chosen by the system when 0 was asked for).
    uint16_t Port() const;
    // http://ADDRESS:PORT/?token=TOKEN, with an IPv6 address in brackets.
    std::string Address() const;
    // Serves until SIGINT or SIGTERM arrives or Stop() is called, then returns once every connection is
    // closed. The two signals are taken from the process while it runs.
    void Run();
    void Stop();

    // The answer, as it would go on the wire, to bytes that a client sent on a new connection: the
    // first request they hold, with every check of a served request; "" when they hold no complete
    // request yet. For the fuzz target; the server itself does not call it.
    std::string AnswerBytes(const std::string& bytes) const;

    // 128 random bits from the system's generator, as 32 lowercase hexadecimal digits.
    static std::string NewToken();

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

}  // namespace TovCommonTool
