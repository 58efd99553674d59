// An exchange over a thin uplink, in real time on loopback: the client's socket takes a
// request's body at once, as a real socket's buffer takes it, and the service takes it at the
// link's rate through a small receive window (the stand-in web service's link,
// setReceiveWindow and setUplinkRate). The exchange moves while the service takes its bytes:
// a body taken over longer than the silence is not cut for it, one the link stops taking is,
// and it went out whole only once the service took all of it.
#include "Platform/Core/HttpClient.h"
#include "Standin/WebService/StandinWebService.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/TestTimeouts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

using namespace platform;
using namespace std::chrono_literals;

namespace thinlinkhttp {

using ms = std::chrono::milliseconds;

// The service's receive buffer asked for: the kernel doubles it and gives at least its own
// floor; either way far less than a body here.
constexpr int kWindow = 4096;
constexpr std::size_t kBodyBytes = 40 * 1024;

// A request of `action` to the stand-in, its envelope `bytes` long.
std::string envelope(const std::string& action, std::size_t bytes)
{
    const std::string head = "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/"
                             "soap-envelope\"><soap:Body><getRequestJSON><requestJSON>{\"action\":\"" +
                             action + "\",\"content\":{\"data\":\"";
    const std::string tail = "\"}}</requestJSON></getRequestJSON></soap:Body></soap:Envelope>";
    return head + std::string(bytes - head.size() - tail.size(), 'A') + tail;
}

TEST(ThinLinkHttp, AnExchangeMovesWhileTheServiceTakesItsBytes)
{
    // Scaled from a 40 KB picture over 15 s under a 10 s silence: the same body taken over
    // one and a half silences, the silence shorter.
    const ms silence(2000);
    const std::size_t slowRate = kBodyBytes * 1000 / 3000; // 3 s for the body
    const struct {
        const char* what;
        std::size_t rate;
        bool stopsMidBody; // the link stops for good after half the body
        bool answerLate;   // the service holds its answer past the silence
        bool answered;
        bool whole; // when cut
    } rows[] = {
        {"a body taken over one and a half silences, moving all the time", slowRate, false, false, true, true},
        {"the link stopping for good mid-body", slowRate, true, false, false, false},
        {"a body taken whole, its answer not coming", kBodyBytes * 4, false, true, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        standin::WebService server;
        server.setReceiveWindow(kWindow);
        ASSERT_TRUE(server.start());
        server.setUplinkRate(row.rate);
        server.setActionReply("thin", row.answerLate ? standin::Reply::slow(60s) : standin::Reply::code(0));
        HttpRequest req;
        req.method = "POST";
        req.url = server.webServiceUrl();
        req.headers = {{"Content-Type", "application/soap+xml; charset=utf-8"}};
        req.body = envelope("thin", kBodyBytes);
        req.silence = silence;
        req.timeout = 30s;
        const auto began = std::chrono::steady_clock::now();
        std::thread stopper;
        if (row.stopsMidBody) {
            stopper = std::thread([&] {
                EXPECT_TRUE(kvtest::eventually([&] { return server.bytesRead() >= kBodyBytes / 2; }, 20s));
                server.setSilent(true);
            });
        }
        const HttpResponse r = HttpClient().send(req);
        const auto took = std::chrono::steady_clock::now() - began;
        if (stopper.joinable())
            stopper.join();
        const int window = server.receivedWindow();
        std::cout << "[ receive window the kernel gave: " << window << " bytes ]\n";
        EXPECT_GT(window, 0);
        EXPECT_LT(static_cast<std::size_t>(window), kBodyBytes / 2) << "the body waits in the client's socket";
        server.setSilent(false);
        server.releaseHeld();
        server.stop();
        if (row.answered) {
            EXPECT_TRUE(r.ok()) << r.error;
            EXPECT_EQ(r.status, 200);
            EXPECT_TRUE(r.requestWhole);
            EXPECT_GT(took, silence + silence / 4) << "longer than its silence, and not cut";
            continue;
        }
        EXPECT_EQ(r.error, kHttpTimedOut);
        EXPECT_TRUE(r.requestSent);
        EXPECT_EQ(r.requestWhole, row.whole);
        EXPECT_LT(took, 20s);
    }
}

} // namespace thinlinkhttp
