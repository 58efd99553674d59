// An embedded HTTP server that answers from a thread of its own, and can publish itself
// through service discovery.
//
// The server knows no files: every request goes to the handler, which runs on the
// server's thread (so a request is answered while the main thread is busy) and must be
// safe to call there. Answers close the connection. A HEAD request gets the headers of
// the handler's answer without its body. Configuration, start, stop and publishing are
// for the main thread.
#pragma once

#include "Platform/Net/ServiceDiscovery.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace net {

struct HttpRequest {
    std::string method; // "GET", "HEAD", "POST"... ("UNKNOWN" for one the server does not know)
    // The path of the request target without its query, as the URL parser reads it:
    // encoded letters, digits, "-", ".", "_" and "~" decoded ("%2e%2e" arrives as ".."),
    // every other encoding kept ("%2F" stays). Never a file name as it stands.
    std::string path;
};

struct HttpResponse {
    int status = 404;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // further headers
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct HttpServerError {
    int code = 0; // the socket layer's error number; never 0
    std::string message;
};

class HttpServer {
public:
    virtual ~HttpServer() = default;

    // Before start. The address is an IPv4 or IPv6 literal ("127.0.0.1"); port 0 lets
    // the system pick one (port() tells it once running).
    virtual void setListenAddress(const std::string& address) = 0;
    virtual void setPort(std::uint16_t port) = 0;
    virtual std::uint16_t port() const = 0;
    virtual void setHandler(HttpHandler handler) = 0;
    // Publishing: an empty type publishes nothing. `discovery` (not owned) outlives the
    // server; nullptr publishes nothing.
    virtual void setPublishing(const ServiceRecord& service, ServiceDiscovery* discovery) = 0;
    // The configured service name.
    virtual std::string name() const = 0;

    // Listens and starts answering; the error when the address cannot be taken.
    virtual std::optional<HttpServerError> start() = 0;
    // Stops answering and withdraws the publication; returns when the thread has ended.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // The name the service was published under; empty until then and after a stop.
    virtual std::string publishedName() const = 0;
    // Publishes the service again (while running).
    virtual void republish() = 0;
};

// The server over Qt's HTTP server module. Needs the process's Qt application object
// (start() answers an error without one).
std::unique_ptr<HttpServer> makeHttpServer();

// "HTTP/1.1 404 Not Found"-style reason phrases of the statuses handlers answer.
const char* httpReasonPhrase(int status);

} // namespace net
