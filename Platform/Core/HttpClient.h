// Synchronous HTTP(S) client over libcurl.
//
// Certificates are always validated; only http and https are spoken, for the request and
// for any redirect (up to 5 are followed). Header names and values with line breaks are
// refused, so outside text cannot add header lines. Each call uses its own handle, so
// calls from several threads are safe. The completion is the return of send(): a caller
// that must report on the main thread posts to MainQueue itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct HttpRequest {
    std::string method = "GET"; // "GET" or "POST"
    std::string url;
    // Sent in this order after the transfer's own lines; a "Host" entry replaces the
    // host line taken from the URL.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds timeout{30000}; // whole exchange, connection included
    std::size_t maxResponseBytes = 32u * 1024 * 1024; // a longer reply body is an error
};

struct HttpResponse {
    int status = 0;          // HTTP status of the final response, 0 when none arrived
    std::string contentType; // the Content-Type value, as sent
    std::string body;
    std::string error; // empty when the exchange completed (whatever the status)
    bool ok() const { return error.empty(); }
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual HttpResponse send(const HttpRequest& request) const;
};

// Percent-encodes everything but the unreserved characters (A-Z a-z 0-9 - . _ ~), for
// query values and form fields.
std::string percentEncode(std::string_view text);

} // namespace platform
