/*
 * Runs HttpClient and CancellableHttpClient against real sockets on 127.0.0.1. LoopbackServer
 * answers each connection through a callback and records the raw requests, and PacedServer reads
 * an upload at a set rate to test silence time-outs. Each test sends an HttpRequest, then checks
 * the HttpResponse fields (ok, status, error, headers, body) and what reached the server. The
 * cancellation tests hold an unanswered exchange on another thread through HeldExchange and end it
 * with an HttpCancelFlag, cancelAll or endAll. Each server runs its accept loop on its own thread,
 * and its destructor sets stop_ and joins that thread.
 */
#include "Platform/Core/HttpClient.h"
#include "Standin/WebService/StandinWebService.h"
#include "Tests/Support/Loopback.h"
#include "Tests/Support/TestTimeouts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// A tiny HTTP/1.1 server on 127.0.0.1 and a port the kernel picks. Each connection
// carries one request; `reply` turns the raw request into the raw response, or returns
// nullopt to keep the connection open without answering.
class LoopbackServer {
public:
    using Reply = std::function<std::optional<std::string>(const std::string& request)>;

    // Binds port 0 so the kernel picks a free port and reads it back with getsockname for url().
    // The thread starts last, so run() only runs once listenFd_ and port_ are set.
    explicit LoopbackServer(Reply reply) : reply_(std::move(reply))
    {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listenFd_, 8) != 0)
            ADD_FAILURE() << "cannot listen on loopback";
        socklen_t len = sizeof addr;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }

    // Setting stop_ makes readable() return false within one 20 ms poll, so the join ends. Held
    // sockets are closed only after the join, since run() appends to held_ without a lock.
    ~LoopbackServer()
    {
        stop_ = true;
        thread_.join();
        for (int fd : held_)
            ::close(fd);
        ::close(listenFd_);
    }

    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Returns a copy under the lock because run() appends from the server thread.
    std::vector<std::string> requests() const
    {
        std::lock_guard<std::mutex> g(mutex_);
        return requests_;
    }

private:
    // Polls in 20 ms slices so a stop is seen between them. It returns true when fd is readable or
    // has a pending connection, and false on stop or a poll error.
    bool readable(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        while (!stop_) {
            const int n = ::poll(&p, 1, 20);
            if (n > 0)
                return true;
            if (n < 0)
                return false;
        }
        return false;
    }

    void run()
    {
        // Connections are served one at a time: the next accept waits until this reply is sent or
        // the socket is held.
        while (readable(listenFd_)) {
            const int fd = ::accept(listenFd_, nullptr, nullptr);
            if (fd < 0)
                continue;
            std::string request = readRequest(fd);
            {
                std::lock_guard<std::mutex> g(mutex_);
                // Recorded before the reply is built, so an unanswered request also shows in
                // requests().
                requests_.push_back(request);
            }
            std::optional<std::string> response = reply_(request);
            if (!response) {
                held_.push_back(fd); // never answered; closed when the server ends
                continue;
            }
            std::size_t sent = 0;
            while (sent < response->size()) {
                // send may write only part of the buffer, hence the loop; MSG_NOSIGNAL keeps a
                // peer that already closed from raising SIGPIPE.
                const ssize_t n = ::send(fd, response->data() + sent, response->size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(fd);
        }
    }

    // Reads until the headers and Content-Length body bytes are in, the peer stops, or 1 MiB is
    // read. For example, a blank line found at index 100 with Content-Length: 5 gives need = 100 +
    // 4 + 5 = 109.
    std::string readRequest(int fd)
    {
        std::string data;
        char buf[4096];
        std::size_t need = std::string::npos;
        while (data.size() < need && data.size() < (1u << 20) && readable(fd)) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            data.append(buf, static_cast<std::size_t>(n));
            const auto end = data.find("\r\n\r\n");
            // need is set once, from the first complete header block; a Content-Length after the
            // blank line is body text and is ignored.
            if (end != std::string::npos && need == std::string::npos) {
                std::size_t length = 0;
                const auto cl = data.find("Content-Length: ");
                if (cl != std::string::npos && cl < end)
                    length = std::stoul(data.substr(cl + 16));
                need = end + 4 + length;
            }
        }
        return data;
    }

    Reply reply_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<int> held_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// Sets Content-Length from the body's size and always adds Connection: close. extra is spliced in
// before that line, so each of its fields must end in its own CRLF.
std::string response(const std::string& statusLine, const std::string& contentType,
                     const std::string& body, const std::string& extra = {})
{
    return "HTTP/1.1 " + statusLine + "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
           "Connection: close\r\n\r\n" + body;
}

// Keeps the request line and headers up to the last header's CRLF, so every header can be found as
// \r\nName: value\r\n.
std::string headersOf(const std::string& request)
{
    return request.substr(0, request.find("\r\n\r\n") + 2);
}

} // namespace

TEST(HttpClientTest, HeadersArriveInOrderHostOverridesAndReplyIsReported)
{
    LoopbackServer server([](const std::string&) {
        return response("404 Not Found", "text/plain; charset=utf-8", "nope!");
    });
    HttpRequest req;
    req.url = server.url("/path?q=1");
    // Host is third among the custom headers; the test checks that it replaces the one taken from
    // the URL and that the others keep their order.
    req.headers = {{"X-A", "1"}, {"X-B", "2"}, {"Host", "example.test"}, {"X-C", "3"}};
    const HttpResponse r = HttpClient().send(req);

    // ok() holds for a 404: it reports a completed exchange, with the server's answer in status.
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(r.body, "nope!");

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const std::string h = headersOf(reqs[0]);
    // rfind at 0 tests for a prefix: the request line carries the path and query as given.
    EXPECT_EQ(h.rfind("GET /path?q=1 HTTP/1.1\r\n", 0), 0u) << h;
    const auto a = h.find("\r\nX-A: 1\r\n"), b = h.find("\r\nX-B: 2\r\n"), c = h.find("\r\nX-C: 3\r\n");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_NE(h.find("\r\nHost: example.test\r\n"), std::string::npos) << h;
    EXPECT_EQ(h.find("Host: 127.0.0.1"), std::string::npos) << h;
}

TEST(HttpClientTest, PostBodyArrivesWhole)
{
    LoopbackServer server([](const std::string&) { return response("200 OK", "text/xml", "<ok/>"); });
    HttpRequest req;
    req.method = "POST";
    req.url = server.url("/ws");
    req.headers = {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", ""}};
    // 9 bytes with an embedded NUL and a 0xff byte, then 100000 filler bytes, checking the body
    // goes out byte for byte and is not cut at the NUL.
    req.body = std::string("<a>\0\xff</a>", 9) + std::string(100000, 'x');
    const HttpResponse r = HttpClient().send(req);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<ok/>");

    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto split = reqs[0].find("\r\n\r\n");
    EXPECT_EQ(reqs[0].substr(split + 4), req.body);
    const std::string h = headersOf(reqs[0]);
    EXPECT_EQ(h.rfind("POST /ws HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(h.find("Content-Length: " + std::to_string(req.body.size())), std::string::npos);
    EXPECT_NE(h.find("\r\nSOAPAction:"), std::string::npos); // empty value still sent
    EXPECT_EQ(h.find("Expect:"), std::string::npos);
}

TEST(HttpClientTest, SilentServerTimesOut)
{
    LoopbackServer server([](const std::string&) { return std::nullopt; });
    HttpRequest req;
    req.url = server.url("/");
    // The server never answers, so only this 300 ms timeout can end the exchange; the later upper
    // bound only checks that the send did not hang.
    req.timeout = 300ms;
    const auto start = std::chrono::steady_clock::now();
    const HttpResponse r = HttpClient().send(req);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, "timed out");
    // Status 0 marks an exchange that got no HTTP answer at all.
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(took, kvtest::forBuild(5s));
}

TEST(HttpClientTest, RefusedPortIsATransportError)
{
    HttpRequest req;
    // Nothing listens on this port, so the connection is refused and no status can arrive.
    req.url = "http://127.0.0.1:" + std::to_string(kvtest::unusedPort()) + "/";
    req.timeout = 2s;
    const HttpResponse r = HttpClient().send(req);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.status, 0);
}

class HttpRefusedAddressTest : public ::testing::TestWithParam<std::string> {};

TEST_P(HttpRefusedAddressTest, OtherSchemesAreRefused)
{
    HttpRequest req;
    req.url = GetParam();
    const HttpResponse r = HttpClient().send(req);
    EXPECT_FALSE(r.ok());
    // Each address must fail with nothing read, which the empty body checks.
    EXPECT_TRUE(r.body.empty());
}

INSTANTIATE_TEST_SUITE_P(Addresses, HttpRefusedAddressTest,
                         ::testing::Values("file:///etc/passwd", "FILE:///etc/hostname",
                                           "ftp://127.0.0.1:1/x", "dict://127.0.0.1:1/",
                                           "/etc/passwd", "127.0.0.1/x", ""));

TEST(HttpClientTest, RedirectToFileIsRefusedButHttpRedirectIsFollowed)
{
    LoopbackServer server([](const std::string& request) -> std::optional<std::string> {
        // The first path redirects to a file URL, which must be refused without the file's
        // contents reaching the body. The second redirects to a relative path on the same server,
        // which must be followed.
        if (request.rfind("GET /file", 0) == 0)
            return response("302 Found", "text/plain", "", "Location: file:///etc/passwd\r\n");
        if (request.rfind("GET /hop", 0) == 0)
            return response("302 Found", "text/plain", "", "Location: /final\r\n");
        return response("200 OK", "text/plain", "final");
    });
    HttpRequest req;
    req.url = server.url("/file");
    HttpResponse r = HttpClient().send(req);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.body.find("root:"), std::string::npos);

    req.url = server.url("/hop");
    r = HttpClient().send(req);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "final");
    // The reply's header fields are the final response's, not the redirect's.
    const auto named = [&r](const char* name) {
        return std::count_if(r.headers.begin(), r.headers.end(), [name](const auto& f) { return f.first == name; });
    };
    // No Location field shows the redirect's own fields were dropped.
    EXPECT_EQ(named("Location"), 0);
    EXPECT_EQ(named("Content-Type"), 1);
}

TEST(HttpClientTest, AReplysHeaderFieldsComeInOrderUpToTheBound)
{
    LoopbackServer server([](const std::string&) -> std::optional<std::string> {
        std::string many;
        // Sends kMaxReplyHeaderFields + 50 extra fields. The client must keep exactly the bound,
        // and the checks below show it keeps the first fields in their order.
        for (size_t i = 0; i < kMaxReplyHeaderFields + 50; ++i)
            many += "X-Field-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
        return response("200 OK", "text/plain", "ok", many);
    });
    HttpRequest req;
    req.url = server.url("/many");
    const HttpResponse r = HttpClient().send(req);
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.headers.size(), kMaxReplyHeaderFields);
    std::vector<std::string> fields;
    for (const auto& [name, value] : r.headers)
        if (name.rfind("X-Field-", 0) == 0)
            fields.push_back(name + "=" + value);
    ASSERT_FALSE(fields.empty());
    EXPECT_EQ(fields.front(), "X-Field-0=0");
    for (size_t i = 0; i < fields.size(); ++i)
        EXPECT_EQ(fields[i], "X-Field-" + std::to_string(i) + "=" + std::to_string(i));
}

TEST(HttpClientTest, OversizeReplyIsAnError)
{
    LoopbackServer server([](const std::string&) {
        return response("200 OK", "text/plain", std::string(5000, 'z'));
    });
    HttpRequest req;
    req.url = server.url("/");
    // The 5000-byte body is over the 1000-byte limit, so the exchange fails and none of the body
    // is kept.
    req.maxResponseBytes = 1000;
    const HttpResponse r = HttpClient().send(req);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.body.empty());
}

TEST(HttpClientTest, HeaderWithLineBreakIsRefusedBeforeSending)
{
    LoopbackServer server([](const std::string&) { return response("200 OK", "text/plain", ""); });
    for (const auto& header : std::vector<std::pair<std::string, std::string>>{
             {"X-A", "1\r\nX-Evil: 1"}, {"X-A\r\nX-Evil", "1"}, {"Bad Name", "1"}, {"", "1"}}) {
        HttpRequest req;
        req.url = server.url("/");
        req.headers = {header};
        EXPECT_FALSE(HttpClient().send(req).ok());
    }
    HttpRequest put;
    put.method = "PUT";
    put.url = server.url("/");
    EXPECT_FALSE(HttpClient().send(put).ok());
    // The empty list shows that none of the five refused requests reached the server.
    EXPECT_TRUE(server.requests().empty());
}

// An exchange that the server never answers, sent on a thread of its own with `flag`.
struct HeldExchange {
    // Runs the send on its own thread, then waits up to about 5 s in 1 ms sleeps until the server
    // has recorded a request, so the caller cancels only once the exchange is on the wire.
    HeldExchange(LoopbackServer& server, std::shared_ptr<HttpCancelFlag> flag, const HttpClient& client)
    {
        HttpRequest req;
        req.url = server.url("/held");
        req.timeout = 30s;
        req.cancel = std::move(flag);
        // The request is copied into the thread, but client is captured by reference, so the
        // client must outlive this object; the tests declare it first.
        thread = std::thread([this, req, &client] {
            result = client.send(req);
            done = true;
        });
        for (int i = 0; i < 5000 && server.requests().empty(); ++i)
            std::this_thread::sleep_for(1ms);
    }
    // Joins if ended() did not, so the thread never outlives the members it writes.
    ~HeldExchange()
    {
        if (thread.joinable())
            thread.join();
    }
    // Waits (real time, far below the exchange's own 30 s) for the exchange to end.
    bool ended()
    {
        for (int i = 0; i < 5000 && !done; ++i)
            std::this_thread::sleep_for(1ms);
        if (done)
            thread.join();
        // A thread that is no longer joinable was joined above, meaning the exchange ended within
        // the wait.
        return !thread.joinable();
    }
    std::thread thread;
    std::atomic<bool> done{false};
    HttpResponse result;
};

TEST(HttpClientTest, CancelEndsAnExchangeWaitingForItsReply)
{
    LoopbackServer server([](const std::string&) { return std::nullopt; });
    auto flag = std::make_shared<HttpCancelFlag>();
    HttpClient client;
    HeldExchange held(server, flag, client);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(held.done);
    // The cancel comes while the exchange waits for a reply that the server never sends.
    flag->cancel();
    ASSERT_TRUE(held.ended());
    EXPECT_EQ(held.result.error, kHttpCancelled);
    EXPECT_EQ(held.result.status, 0);

    // A cancelled flag stays cancelled: nothing more is sent with it.
    HttpRequest again;
    again.url = server.url("/again");
    again.cancel = flag;
    EXPECT_EQ(client.send(again).error, kHttpCancelled);
    // The count is still one, so the second request never reached the server.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClientTest, CancellableClientEndsItsExchangesAndGoesOnWithANewFlag)
{
    LoopbackServer server([](const std::string& request) -> std::optional<std::string> {
        if (request.find("GET /held ") == 0)
            return std::nullopt;
        return response("200 OK", "text/plain", "fine");
    });
    CancellableHttpClient client(std::make_shared<HttpClient>());
    // A null flag leaves the exchange under the client's own flag, which cancelAll then trips.
    HeldExchange held(server, nullptr, client);
    client.cancelAll();
    ASSERT_TRUE(held.ended());
    EXPECT_EQ(held.result.error, kHttpCancelled);

    HttpRequest next;
    next.url = server.url("/next");
    // After cancelAll, a send outside any scope goes through under a new flag, as the body "fine"
    // shows.
    const HttpResponse r = client.send(next);
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, "fine");
}

// The application's end: what the client has on the wire ends, and nothing starts after,
// whichever way it is sent.
TEST(EndOnTheWireHttp, AnEndedClientEndsItsExchangesAndStartsNoneAfter)
{
    LoopbackServer server([](const std::string& request) -> std::optional<std::string> {
        if (request.find("GET /held ") == 0)
            return std::nullopt;
        return response("200 OK", "text/plain", "fine");
    });
    CancellableHttpClient client(std::make_shared<HttpClient>());
    // Held in an optional so this scope, taken before the end, can be dropped part way through the
    // test.
    std::optional<CancellableHttpClient::Scope> before(std::in_place, client);
    HeldExchange held(server, nullptr, client);
    // Unlike cancelAll, endAll is final: each later send below fails, whether in an old scope, in
    // a new scope or after a further cancelAll.
    client.endAll();
    ASSERT_TRUE(held.ended());
    EXPECT_EQ(held.result.error, kHttpCancelled);

    HttpRequest next;
    next.url = server.url("/next");
    EXPECT_EQ(client.send(next).error, kHttpCancelled) << "in a scope taken before the end";
    before.reset();
    EXPECT_EQ(client.send(next).error, kHttpCancelled);
    {
        CancellableHttpClient::Scope after(client);
        EXPECT_EQ(client.send(next).error, kHttpCancelled) << "in a scope taken after the end";
    }
    client.cancelAll();
    EXPECT_EQ(client.send(next).error, kHttpCancelled) << "after a cancel";
    // Only the held request ever reached the server.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClientTest, AScopeKeepsItsThreadsExchangesUnderTheFlagOfItsStart)
{
    LoopbackServer server([](const std::string&) { return response("200 OK", "text/plain", "fine"); });
    CancellableHttpClient client(std::make_shared<HttpClient>());
    HttpRequest req;
    req.url = server.url("/late");
    {
        // Taken before a cancel: an exchange the thread starts after it does not start.
        CancellableHttpClient::Scope scope(client);
        client.cancelAll();
        EXPECT_EQ(client.send(req).error, kHttpCancelled);
        {
            // A scope taken after the cancel runs under the new flag.
            CancellableHttpClient::Scope inner(client);
            EXPECT_TRUE(client.send(req).ok());
        }
        EXPECT_EQ(client.send(req).error, kHttpCancelled);
        // Another client and another thread are not bound by it.
        CancellableHttpClient other(std::make_shared<HttpClient>());
        EXPECT_TRUE(other.send(req).ok());
        std::thread([&] { EXPECT_TRUE(client.send(req).ok()); }).join();
    }
    EXPECT_TRUE(client.send(req).ok());
    // Four sends succeeded: in the inner scope, on the other client, on the other thread, and
    // after the scope ended.
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST(HttpClientTest, EachThreadKeepsItsConnectionForTheNextExchange)
{
    standin::WebService server;
    ASSERT_TRUE(server.start());
    server.setFile("/pic", "image/png", "bytes");
    HttpRequest req;
    req.url = server.baseUrl() + "/pic";
    const auto run = [&](int times) {
        for (int i = 0; i < times; ++i)
            EXPECT_EQ(HttpClient().send(req).body, "bytes");
    };
    // A new HttpClient for each of the four exchanges still gives one connection, so the
    // connection is kept per thread, not per client object.
    std::thread(run, 4).join();
    EXPECT_EQ(server.requests().size(), 4u);
    EXPECT_EQ(server.connectionCount(), 1u);
    // Another thread has connections of its own.
    std::thread(run, 2).join();
    EXPECT_EQ(server.connectionCount(), 2u);
}

TEST(PercentEncodeTest, KeepsOnlyUnreservedCharacters)
{
    EXPECT_EQ(percentEncode("abcXYZ019-._~"), "abcXYZ019-._~");
    // Every byte outside the unreserved set becomes % and two upper-case hex digits, e.g. space
    // 0x20 gives %20 and NUL gives %00.
    EXPECT_EQ(percentEncode("a b&c=d/e?f+g%"), "a%20b%26c%3Dd%2Fe%3Ff%2Bg%25");
    EXPECT_EQ(percentEncode("\xe5\xb9\xbc"), "%E5%B9%BC");
    EXPECT_EQ(percentEncode(std::string("\0", 1)), "%00");
}

namespace {

// A server on loopback that reads one request's body at its own pace, as a slow uplink lets
// it through: after each `step` bytes read it waits `pace(read)` (none: it reads no more),
// then, once the body is whole, answers after `answerAfter`. Its receive buffer is small, so
// the client's bytes move only as it reads them.
class PacedServer {
public:
    using Pace = std::function<std::optional<std::chrono::milliseconds>(std::size_t read)>;

    // SO_RCVBUF is set on the listening socket before listen so the accepted connection starts
    // with the small buffer. Once it is full, the client's writes stall until run() reads.
    PacedServer(Pace pace, std::chrono::milliseconds answerAfter) : pace_(std::move(pace)), answerAfter_(answerAfter)
    {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 64 * 1024;
        ::setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 1) != 0)
            ADD_FAILURE() << "cannot listen on loopback";
        socklen_t len = sizeof addr;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~PacedServer()
    {
        stop_ = true;
        thread_.join();
        ::close(listenFd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/up"; }

    // pace_ is consulted at each 1 MiB of body read.
    static constexpr std::size_t kStep = 1u << 20;

private:
    // Waits up to `d` (or until the end); false at the end.
    bool pause(std::chrono::milliseconds d)
    {
        // Checks stop_ every 2 ms so a stop ends the pause quickly.
        const auto until = std::chrono::steady_clock::now() + d;
        while (!stop_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return !stop_;
    }
    // Reads what is there within 20 ms: bytes read, 0 when none, -1 when the peer went.
    ssize_t readSome(int fd, char* buf, std::size_t size)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            return 0;
        const ssize_t n = ::recv(fd, buf, size, 0);
        // A peer that closed (recv gives 0) and a receive error both map to -1.
        return n > 0 ? n : -1;
    }
    void run()
    {
        pollfd p{listenFd_, POLLIN, 0};
        // Waits for the single connection, checking stop_ every 20 ms.
        while (!stop_ && ::poll(&p, 1, 20) <= 0) {
        }
        if (stop_)
            return;
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0)
            return;
        std::vector<char> buf(64 * 1024);
        std::string head;
        std::size_t body = 0;
        std::size_t length = 0;
        // The head is read one byte at a time so that no body byte is taken before the body count
        // starts.
        while (!stop_ && head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = readSome(fd, buf.data(), 1);
            if (n < 0)
                break;
            head.append(buf.data(), static_cast<std::size_t>(n));
        }
        if (const auto cl = head.find("Content-Length: "); cl != std::string::npos)
            length = std::stoul(head.substr(cl + 16));
        std::size_t nextPause = kStep;
        while (!stop_ && body < length) {
            // Each read is capped at nextPause - body, so reads never cross a 1 MiB mark. For
            // example, with body at 1 MiB - 10 at most 10 bytes are read, then pace_ is called
            // with read = 1 MiB.
            if (body >= nextPause) {
                nextPause += kStep;
                const std::optional<std::chrono::milliseconds> wait = pace_(body);
                // No pause given: reading stops for good and the server idles until it is stopped,
                // leaving the client's data stuck in full buffers.
                if (!wait) {
                    while (pause(std::chrono::milliseconds(20))) {
                    }
                    break;
                }
                if (!pause(*wait))
                    break;
            }
            const ssize_t n = readSome(fd, buf.data(), std::min(buf.size(), nextPause - body));
            if (n < 0)
                break;
            body += static_cast<std::size_t>(n);
        }
        // Answers only when the whole body was read, after answerAfter_, and only if not stopped
        // first.
        if (body == length && pause(answerAfter_)) {
            const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            ::send(fd, ok.data(), ok.size(), MSG_NOSIGNAL);
        }
        ::close(fd);
    }

    Pace pace_;
    std::chrono::milliseconds answerAfter_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

// An exchange with a silence time-out is cut only when nothing has moved either way for that
// long: a body going out slowly is not cut however long it takes, one that stops going out is
// (not whole), and so is an answer that does not come (whole); the whole time-out still
// bounds it all.
TEST(NoWriteWaitsHttp, AnUploadIsCutForItsSilenceNotItsLength)
{
    using ms = std::chrono::milliseconds;
    const ms silence = kvtest::forBuild(ms(400));
    // A third of the silence, so no single pause comes near the silence time-out.
    const ms step = silence / 3;
    // First row: pace_ is called at each MiB from 1 to 15, but pauses only below 8 MiB, i.e. 7
    // pauses of step, about 2.33 silences in total, yet no gap reaches one silence. Second row
    // stops reading at 1 MiB. Third row's 1024 bytes go out whole and the answer waits 30 s.
    // Fourth row never stalls long enough for the silence time-out, but the 2-silence overall
    // timeout cuts it.
    const struct {
        const char* what;
        std::size_t bodyBytes;
        PacedServer::Pace pace;
        ms answerAfter;
        ms timeout;
        bool answered;
        bool whole; // when cut
    } rows[] = {
        {"a body that keeps moving, slowly, for several silences", 16u << 20,
         [step](std::size_t read) { return std::optional<ms>(read < (8u << 20) ? step : ms(0)); }, ms(0), ms(30000),
         true, true},
        {"a body that stops going out", 16u << 20, [](std::size_t) { return std::optional<ms>(); }, ms(0), ms(30000),
         false, false},
        {"a body out whole, its answer not coming", 1024, [](std::size_t) { return std::optional<ms>(ms(0)); },
         ms(30000), ms(30000), false, true},
        {"a body that keeps moving past the whole time-out", 16u << 20,
         [step](std::size_t) { return std::optional<ms>(step); }, ms(0), silence * 2, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        PacedServer server(row.pace, row.answerAfter);
        HttpRequest req;
        req.method = "POST";
        req.url = server.url();
        req.body.assign(row.bodyBytes, 'x');
        req.silence = silence;
        req.timeout = row.timeout;
        const auto began = std::chrono::steady_clock::now();
        const HttpResponse r = HttpClient().send(req);
        const auto took = std::chrono::steady_clock::now() - began;
        if (row.answered) {
            EXPECT_TRUE(r.ok()) << r.error;
            EXPECT_EQ(r.body, "ok");
            // Seven pauses of a third of the silence each add up to more than two silences, yet
            // the upload is never cut.
            EXPECT_GT(took, silence * 2) << "longer than its silence time-out, and not cut";
            continue;
        }
        EXPECT_EQ(r.error, kHttpTimedOut);
        // Some bytes went out in every cut row; requestWhole tells whether all of the body did.
        EXPECT_TRUE(r.requestSent);
        EXPECT_EQ(r.requestWhole, row.whole);
        // This bound only catches a row that runs on to its 30 s timeout instead of being cut by
        // the silence time-out.
        EXPECT_LT(took, std::chrono::seconds(10));
    }
}
