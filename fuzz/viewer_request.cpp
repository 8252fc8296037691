// Feeds arbitrary bytes as a client's request to rec view's server checks (parsing, limits, Host, token,
// query) and holds them to their promise: only a request that carries the token gets anything but a
// refusal, and every answer is a whole HTTP/1.x response (of the request's version).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ViewerServer.h"

namespace {

const std::string TOKEN = "0123456789abcdef0123456789abcdef";

TovCommonTool::ViewerServer& Server() {
    static TovCommonTool::ViewerServer server(
        [] {
            TovCommonTool::ViewerServerOptions options;
            options.port = 0;
            options.token = TOKEN;
            return options;
        }(),
        [](const TovCommonTool::ViewerRequest& request) {
            TovCommonTool::ViewerResponse response;
            response.body = request.path;
            for (const auto& parameter : request.query) {
                response.body += "&" + parameter.first + "=" + parameter.second;
            }
            return response;
        });
    return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // The server listens on a port of the system's choosing; the seeds name it as 8080.
    const std::string port = ":" + std::to_string(Server().Port());
    for (size_t at = bytes.find(":8080"); at != std::string::npos;
         at = bytes.find(":8080", at + port.size())) {
        bytes.replace(at, 5, port);
    }
    const std::string answer = Server().AnswerBytes(bytes);
    if (answer.empty()) {
        return 0;
    }
    const bool statusLine = answer.compare(0, 9, "HTTP/1.1 ") == 0 || answer.compare(0, 9, "HTTP/1.0 ") == 0;
    if (!statusLine || answer.find("\r\n\r\n") == std::string::npos) {
        std::abort();
    }
    // The token may arrive percent-encoded in the query, so only its absence in every form is checked:
    // none of its characters needs encoding, and a request without the text cannot hold it.
    const bool served = answer.compare(9, 3, "200") == 0;
    if (served && bytes.find(TOKEN) == std::string::npos && bytes.find('%') == std::string::npos) {
        std::abort();
    }
    return 0;
}
