// Synchronous HTTP(S) client over libcurl.
//
// Certificates are always validated; only http and https are spoken, for the request and
// for any redirect (up to 5 are followed). Header names and values with line breaks are
// refused, so outside text cannot add header lines. Calls from several threads are safe:
// each thread has its own transfer and its own cache of open connections, so a thread
// that talks to the same server again (a keep-alive every few seconds) reuses one
// connection instead of opening a new one each time. The completion is the return of
// send(): a caller that must report on the main thread posts to MainQueue itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Lets another thread end exchanges under way: every exchange whose request carries
// the flag ends with the error kHttpCancelled once cancel() is called (at once while it
// waits on the network, the transfer being aborted from libcurl's progress callback),
// and an exchange sent with a cancelled flag does not start. A flag stays cancelled.
class HttpCancelFlag {
public:
    void cancel();
    bool cancelled() const { return cancelled_.load(); }

    // For the client: `wake` is called on the cancelling thread when cancel() comes
    // while `key` is watched. False (nothing kept) when the flag is already cancelled.
    // unwatch() returns once a wake under way for `key` has returned.
    bool watch(const void* key, std::function<void()> wake);
    void unwatch(const void* key);

private:
    std::atomic<bool> cancelled_{false};
    // Guards watchers_; held while the wakes run, which take no lock of their own.
    std::mutex mutex_;
    std::vector<std::pair<const void*, std::function<void()>>> watchers_;
};

// The error of an exchange ended by its cancel flag.
inline constexpr const char* kHttpCancelled = "cancelled";
// The error of an exchange whose time-out came first.
inline constexpr const char* kHttpTimedOut = "timed out";

struct HttpRequest {
    std::string method = "GET"; // "GET" or "POST"
    std::string url;
    // Sent in this order after the transfer's own lines; a "Host" entry replaces the
    // host line taken from the URL.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds timeout{30000}; // whole exchange, connection included
    // When set, the exchange is also cut once nothing has moved either way for this long
    // (the connection included), with the error kHttpTimedOut: an upload over a slow uplink
    // goes on while its body goes out, and only its silence ends it. A body moves while the
    // other side takes its bytes: handed to the socket (whose buffer takes tens of kilobytes
    // at once), then while the socket's queue of bytes not yet taken drains. `timeout` still
    // bounds the whole exchange. Both are measured on the real clock, as the network runs.
    std::chrono::milliseconds silence{0};
    std::size_t maxResponseBytes = 32u * 1024 * 1024; // a longer reply body is an error
    std::shared_ptr<HttpCancelFlag> cancel;            // none: the exchange runs to its end
};

// A reply's header fields kept in HttpResponse::headers; a server's further ones are left
// out (replies here carry about ten).
inline constexpr std::size_t kMaxReplyHeaderFields = 100;

struct HttpResponse {
    int status = 0;          // HTTP status of the final response, 0 when none arrived
    std::string contentType; // the Content-Type value, as sent
    std::string body;
    std::string error; // empty when the exchange completed (whatever the status)
    // Some of the request went out, so the server may have read it, answered or not. False
    // when it failed before (refused connection, unknown host, cancelled before it began).
    bool requestSent = false;
    // All of the request went out (its body included) and the other side took it: a reply
    // came, or the connection's socket held none of it any more. The server may have it whole.
    bool requestWhole = false;
    // The final response's header fields in the order they came (the first
    // kMaxReplyHeaderFields; libcurl bounds each field's length).
    std::vector<std::pair<std::string, std::string>> headers{};
    bool ok() const { return error.empty(); }
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual HttpResponse send(const HttpRequest& request) const;
};

// Sends through another client, each request carrying this client's current cancel
// flag: cancelAll() ends every exchange under way or about to start, and the exchanges
// sent after it run under a new flag. How an owner that stops (a sign-out) makes sure that
// no exchange of its threads outlives the stop. A request that comes with a flag of its
// own (sent through another such client over this one: a part of the owner's work that
// can be ended alone) is ended by either.
class CancellableHttpClient : public HttpClient {
public:
    explicit CancellableHttpClient(std::shared_ptr<const HttpClient> inner);
    HttpResponse send(const HttpRequest& request) const override;
    void cancelAll();
    // Ends every exchange under way for good: those sent from now on do not start
    // either (each answers kHttpCancelled at once), whatever scope they run in. For an
    // owner whose process ends.
    void endAll();

    // While it lives, the calling thread's exchanges through `client` carry the flag
    // that was current when it was made. A thread that makes it before it tests whether
    // its work still stands (a generation bumped before cancelAll) cannot start an
    // exchange that the cancelAll after a failed test misses: without it, an exchange
    // begun between the test and the new flag would run to its time-out. Scopes nest;
    // the innermost one of a client counts.
    class Scope {
    public:
        explicit Scope(const CancellableHttpClient& client);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        friend class CancellableHttpClient;
        const CancellableHttpClient* client_;
        std::shared_ptr<HttpCancelFlag> flag_;
        Scope* outer_;
    };

private:
    std::shared_ptr<const HttpClient> inner_;
    mutable std::mutex mutex_; // guards flag_ and ended_
    std::shared_ptr<HttpCancelFlag> flag_;
    bool ended_ = false; // endAll came: flag_ stays cancelled
};

// Percent-encodes everything but the unreserved characters (A-Z a-z 0-9 - . _ ~), for
// query values and form fields.
std::string percentEncode(std::string_view text);

} // namespace platform
