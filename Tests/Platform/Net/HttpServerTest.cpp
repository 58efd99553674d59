/*
 * Tests an HTTP server that answers on its own thread with a Qt event loop. It covers the answer
 * and its headers, HEAD, how paths are decoded, header values that would split the answer, taken
 * ports, stop and restart, loopback-only binding, and service publishing. A global environment
 * creates the application object once. Each test resets the main queue and binds it to the test
 * thread, so publish answers from FakeServiceDiscovery run only when the test pumps that queue.
 * The handler runs on the server's thread and records each request under the mutex.
 */
#include "Platform/Net/HttpServer.h"
#include "FakeServiceDiscovery.h"
#include "HttpTestClient.h"
#include "QtTlsForTests.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NetworkInterfaces.h"
#include "Tests/Support/Loopback.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The server's thread runs a Qt event loop, which wants the application object.
class QtApplication : public ::testing::Environment {
public:
    void SetUp() override
    {
        // QCoreApplication keeps references to argc and argv, so they are static to outlive the
        // application object.
        static int argc = 1;
        static char name[] = "platform_net_tests";
        static char* argv[] = {name, nullptr};
        // An application is created only if none exists. Otherwise app_ stays empty, and TearDown
        // destroys nothing it did not create.
        if (!QCoreApplication::instance())
            app_ = std::make_unique<QCoreApplication>(argc, argv);
        nettest::useTlsWithoutOpenSsl();
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QCoreApplication> app_;
};
// Registered during static initialisation; gtest owns the environment and calls SetUp before any
// test.
const auto* const kQtApplication = ::testing::AddGlobalTestEnvironment(new QtApplication);

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::MainQueue::resetForTesting();
        platform::MainQueue::bindToCurrentThread();
        server = net::makeHttpServer();
        server->setListenAddress("127.0.0.1");
        // Port 0 lets the system pick a free port, which port() reports after start.
        server->setPort(0);
        server->setHandler([this](const net::HttpRequest& r) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                seen.push_back(r);
                threads.push_back(std::this_thread::get_id());
            }
            // For "/a/b" the body is "hello /a/b", ten bytes, which the content-length checks
            // expect.
            return net::HttpResponse{200, "text/plain", "hello " + r.path, {{"X-Test", "1"}}};
        });
    }
    void TearDown() override
    {
        server.reset();
        platform::MainQueue::resetForTesting();
    }

    std::unique_ptr<net::HttpServer> server;
    std::mutex mutex; // guards seen and threads, written by the server's thread
    std::vector<net::HttpRequest> seen;
    std::vector<std::thread::id> threads;
};

TEST_F(HttpServerTest, AnswersFromItsOwnThreadAndClosesTheConnection)
{
    ASSERT_FALSE(server->start().has_value());
    ASSERT_TRUE(server->isRunning());
    ASSERT_NE(server->port(), 0);
    nettest::RawResponse r = nettest::rawRequest(server->port(), "GET", "/a/b");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello /a/b");
    EXPECT_EQ(r.headers["content-type"], "text/plain");
    EXPECT_EQ(r.headers["content-length"], "10");
    EXPECT_EQ(r.headers["x-test"], "1");
    EXPECT_EQ(r.headers["connection"], "close");
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(threads.size(), 1u);
    // The handler must have run on a thread other than the test's.
    EXPECT_NE(threads[0], std::this_thread::get_id()) << "the main thread was blocked in the request";
    EXPECT_EQ(seen[0].method, "GET");
}

TEST_F(HttpServerTest, HeadGetsTheHeadersWithoutTheBody)
{
    ASSERT_FALSE(server->start().has_value());
    nettest::RawResponse r = nettest::rawRequest(server->port(), "HEAD", "/abc");
    EXPECT_EQ(r.status, 200);
    // "hello /abc" is also ten bytes: HEAD reports the length the body would have but sends none.
    EXPECT_EQ(r.headers["content-length"], "10");
    EXPECT_EQ(r.body, "");
}

TEST_F(HttpServerTest, HandlerSeesMethodAndPathAsSent)
{
    struct Case {
        std::string method, target, path;
    };
    // The query is cut from the path, and percent-encoded characters other than dots stay encoded,
    // with the hex digits of "%2f" upper-cased.
    const Case cases[] = {
        {"POST", "/x", "/x"},
        {"PUT", "/x", "/x"},
        {"DELETE", "/x", "/x"},
        {"GET", "/index.htm?a=1", "/index.htm"},
        // Encoded dots are read as dots; an encoded slash stays encoded: a handler gets
        // "..", and must not take the path for a file name.
        {"GET", "/configs/%2e%2e/APNs.plist", "/configs/../APNs.plist"},
        {"GET", "/configs/..%2fAPNs.plist", "/configs/..%2FAPNs.plist"},
        {"GET", "/a%5Cb", "/a%5Cb"},
        {"GET", "/a%00b", "/a%00b"},
    };
    ASSERT_FALSE(server->start().has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        nettest::RawResponse r =
            nettest::rawRequest(server->port(), c.method, c.target, c.method == "POST" ? "x=1" : "");
        EXPECT_EQ(r.status, 200);
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().method, c.method);
        EXPECT_EQ(seen.back().path, c.path);
    }
}

TEST_F(HttpServerTest, HeadersThatWouldSplitTheAnswerAreLeftOut)
{
    server->setHandler([](const net::HttpRequest&) {
        // Both the content type and one header value hold a CRLF. The whole header is left out
        // rather than cut at the break, while "X-Ok" still goes out.
        return net::HttpResponse{200, "text/plain\r\nX-Evil: 1", "x", {{"X-Ok", "1"}, {"X-Bad", "a\r\nX-Evil: 2"}}};
    });
    ASSERT_FALSE(server->start().has_value());
    nettest::RawResponse r = nettest::rawRequest(server->port(), "GET", "/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.count("x-evil"), 0u);
    EXPECT_EQ(r.headers.count("x-bad"), 0u);
    EXPECT_EQ(r.headers["x-ok"], "1");
}

TEST_F(HttpServerTest, ATakenPortIsReportedWithANumber)
{
    // A listener holds the port, so start must fail with a non-zero code and a message, and the
    // server must not be running.
    kvtest::LoopbackListener taken;
    ASSERT_TRUE(taken.ok());
    server->setPort(taken.port());
    const std::optional<net::HttpServerError> error = server->start();
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->code, 0);
    EXPECT_FALSE(error->message.empty());
    EXPECT_FALSE(server->isRunning());
}

TEST_F(HttpServerTest, StopEndsAnsweringAndStartAnswersAgain)
{
    // A fixed free port rather than 0, so the restart listens on the same number. A status of 0
    // means no answer came.
    const std::uint16_t port = kvtest::unusedPort();
    server->setPort(port);
    ASSERT_FALSE(server->start().has_value());
    EXPECT_EQ(nettest::rawRequest(port, "GET", "/").status, 200);
    server->stop();
    EXPECT_FALSE(server->isRunning());
    EXPECT_EQ(nettest::rawRequest(port, "GET", "/").status, 0);
    ASSERT_FALSE(server->start().has_value());
    EXPECT_EQ(nettest::rawRequest(port, "GET", "/").status, 200);
}

TEST_F(HttpServerTest, BoundToLoopbackNothingElseConnects)
{
    ASSERT_FALSE(server->start().has_value());
    const std::optional<std::string> other = platform::ipv4AddressOf("");
    if (!other)
        GTEST_SKIP() << "this machine has no interface that is up with a non-loopback IPv4 address";
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server->port());
    ASSERT_EQ(::inet_pton(AF_INET, other->c_str(), &a.sin_addr), 1);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // errno is saved right after connect, before close can change it.
    const int error = errno;
    ::close(fd);
    EXPECT_NE(rc, 0) << "the server answered on " << *other;
    EXPECT_EQ(error, ECONNREFUSED);
}

TEST_F(HttpServerTest, PublishesWhileRunningAndWithdrawsOnStop)
{
    nettest::FakeServiceDiscovery discovery;
    server->setPublishing({"Profiles", "_http._tcp.", "local."}, &discovery);
    EXPECT_EQ(server->name(), "Profiles");
    ASSERT_FALSE(server->start().has_value());
    // The published name stays empty until the fake's answer runs on the main queue, which
    // runUntil pumps.
    EXPECT_EQ(server->publishedName(), "") << "nothing is published until the answer comes";
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return !server->publishedName().empty(); }));
    EXPECT_EQ(server->publishedName(), "Profiles");
    ASSERT_EQ(discovery.publications.size(), 1u);
    EXPECT_EQ(discovery.publications[0].port, server->port());
    EXPECT_EQ(discovery.publications[0].service.type, "_http._tcp.");

    // Republishing makes a second publication and drops the first operation, so one stays alive.
    server->republish();
    EXPECT_EQ(discovery.publications.size(), 2u);
    EXPECT_EQ(discovery.liveOperations(), 1);

    // Stopping destroys the operation, which clears its alive flag, so the answer already queued
    // is skipped when the queue runs.
    server->stop();
    EXPECT_EQ(server->publishedName(), "");
    EXPECT_EQ(discovery.liveOperations(), 0);
    platform::MainQueue::runUntilIdle();
    EXPECT_EQ(server->publishedName(), "") << "an answer already queued is dropped with its operation";
}

TEST_F(HttpServerTest, AnEmptyServiceTypePublishesNothing)
{
    nettest::FakeServiceDiscovery discovery;
    // With an empty type, nothing is published, and the name is still kept.
    server->setPublishing({"Profiles", "", ""}, &discovery);
    ASSERT_FALSE(server->start().has_value());
    platform::MainQueue::runUntilIdle();
    EXPECT_TRUE(discovery.publications.empty());
    EXPECT_EQ(server->publishedName(), "");
    EXPECT_EQ(server->name(), "Profiles");
}

} // namespace
