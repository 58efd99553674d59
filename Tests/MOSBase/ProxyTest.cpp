// Proxy traversal against the stand-in proxy, in virtual time: each kind's
// handshake, refusals (among them an HTTP refusal with "200" in a header),
// byte-by-byte replies, a destination name that only the proxy resolves, the
// time-out after 60,001 ms of silence, and no proxy byte or password leaking.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base64.h"
#include "MOS.h"
#include "OSU.h"
#include "OSULog.h"
#include "Proxy.h"
#include "Standin/Proxy/StandinProxy.h"
#include "Tests/Support/Loopback.h"
#include "Tests/Support/MosVirtualClock.h"

using standin::ProxyFault;
using standin::ProxyHandshake;
using standin::StandinProxy;
using standin::StandinProxyConfig;

namespace {

// TearDown searches the captured log for this password and for its Basic encoding.
constexpr const char *kUser = "alice";
constexpr const char *kPassword = "s3cr3t-Pa55";

// This lock guards the log text shared between the capture callback and the readers in the tests.
std::mutex g_logMutex;
std::string g_log;

int captureLog(void *, const char *text)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log += text;
    return 0;
}

std::string logText()
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    return g_log;
}

// Names the client must never look up itself.
std::atomic<int> g_lookups{0};
// Counts every lookup and resolves nothing. Any attempt by the client to resolve a destination
// name therefore shows in the count, and that attempt cannot succeed.
uint32_t countingLookup(const char *)
{
    ++g_lookups;
    return 0;
}

// OSU is started once for the whole suite. Each test installs the virtual clock, clears the log
// and installs both hooks. TearDown deletes the tunnel, stops the proxy, removes the hooks, and
// then checks that no secret reached the log.
class ProxyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(OSU_Startup(), 0); }
    static void TearDownTestSuite() { OSU_Cleanup(); }

    void SetUp() override
    {
        clock().install();
        {
            std::lock_guard<std::mutex> lock(g_logMutex);
            g_log.clear();
        }
        OSULog_SetCaptureCallback(&captureLog, nullptr);
        g_lookups = 0;
        DNS_SetLookupHook(&countingLookup);
        // The destination listener must be open, because every tunnel in these tests is aimed at
        // its port.
        ASSERT_TRUE(destination_.ok());
    }
    void TearDown() override
    {
        // This also runs when no tunnel was created; a null handle is accepted, as
        // NullTunnelIsHandled shows.
        Proxy_Delete(tunnel_);
        if (proxy_) proxy_->stop();
        OSULog_SetCaptureCallback(nullptr, nullptr);
        DNS_SetLookupHook(nullptr);
        clock().uninstall();
        // The password and its Basic form never reach the log.
        const std::string all = logText();
        EXPECT_EQ(all.find(kPassword), std::string::npos) << all;
        EXPECT_EQ(all.find(basic()), std::string::npos) << all;
    }

    static kvtest::MosVirtualClock &clock() { return kvtest::MosVirtualClock::instance(); }

    // Builds the Basic credential by Base64-encoding "user:password", then trims the string to the
    // length Base64_Encode reports.
    static std::string basic()
    {
        const std::string plain = std::string(kUser) + ":" + kPassword;
        std::string out(BASE64_ENCODED_SIZE(plain.size()), '\0');
        int n = Base64_Encode(out.data(), reinterpret_cast<const unsigned char *>(plain.data()),
                              static_cast<int>(plain.size()));
        out.resize(static_cast<std::size_t>(n));
        return out;
    }

    void startProxy(StandinProxyConfig config)
    {
        proxy_ = std::make_unique<StandinProxy>(std::move(config));
        ASSERT_TRUE(proxy_->start());
    }
    static StandinProxyConfig withCredentials()
    {
        StandinProxyConfig c;
        c.user = kUser;
        c.password = kPassword;
        return c;
    }

    std::string destText() const { return "127.0.0.1:" + std::to_string(destination_.port()); }
    std::string proxyText() const { return "127.0.0.1:" + std::to_string(proxy_->port()); }

    // Creates the tunnel and probes it until it stops answering 1 (about 5 s
    // of real time at most; the virtual clock stands still).
    int open(const char *kind, const std::string &dest, const char *user = kUser, const char *password = kPassword)
    {
        // Creation is expected to return 1. The result of open is that of the probe loop: 0 when
        // established, -1 when refused, or another code such as 2.
        EXPECT_EQ(Proxy_Create(&tunnel_, kind, dest.c_str(), proxyText().c_str(), user, password), 1);
        return probeUntilDone();
    }
    // Proxy_Probe returns 1 while the handshake is still running. The loop sleeps 1 ms between
    // probes and gives up after 5 s of real time, returning the last result.
    int probeUntilDone()
    {
        int r = 1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (r == 1 && std::chrono::steady_clock::now() < end) {
            r = Proxy_Probe(tunnel_);
            if (r == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return r;
    }

    // Bytes both ways through an established tunnel: what arrives on either
    // side is exactly what the other sent, with no byte of the proxy's own.
    void expectPipe()
    {
        const int sock = Proxy_GetSocket(tunnel_);
        ASSERT_GE(sock, 0);
        // The destination sends first. Any reply byte the proxy left on the tunnel socket would
        // then come before "pong" and fail the comparison.
        const int peer = destination_.accept();
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(kvtest::writeAll(peer, "pong"));
        std::string got;
        ASSERT_TRUE(kvtest::readExact(sock, got, 4));
        EXPECT_EQ(got, "pong");
        ASSERT_TRUE(kvtest::writeAll(sock, "ping"));
        ASSERT_TRUE(kvtest::readExact(peer, got, 4));
        EXPECT_EQ(got, "ping");
        ::close(peer);
    }

    // Returns the proxy's most recent handshake record, or an empty record if none was recorded,
    // after flagging the failure.
    ProxyHandshake lastHandshake() const
    {
        auto all = proxy_->handshakes();
        EXPECT_FALSE(all.empty());
        return all.empty() ? ProxyHandshake{} : all.back();
    }

    kvtest::LoopbackListener destination_;
    std::unique_ptr<StandinProxy> proxy_;
    PROXY_HANDLE tunnel_ = nullptr;
};

// ---- each kind establishes, with the exact handshake ------------------------

struct KindCase {
    const char *name;
    const char *kind;
    // selectedMethod is -1 for kinds that have no method negotiation, and credentialsSent says
    // whether the proxy received a user.
    bool byName;        // destination given as a name only the proxy knows
    bool credentials;   // the proxy asks for them
    bool noAuthMethod;  // SOCKS5 proxy selects method 0 anyway
    const char *seenKind;
    int selectedMethod;
    bool credentialsSent;
};

// gtest uses this to print the case by its name in failure messages.
void PrintTo(const KindCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProxyKinds : public ProxyTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ProxyKinds, EstablishesAndPipes)
{
    const KindCase &c = GetParam();
    StandinProxyConfig config = c.credentials ? withCredentials() : StandinProxyConfig{};
    config.socks5NoAuth = c.noAuthMethod;
    // This name is known only to the proxy's own table. The client's lookup hook resolves nothing,
    // so the tunnel works only if the name is passed through.
    config.names["camera.school.example"] = "127.0.0.1";
    startProxy(config);
    const std::string dest = c.byName ? "camera.school.example:" + std::to_string(destination_.port()) : destText();
    ASSERT_EQ(open(c.kind, dest), 0) << logText();
    EXPECT_EQ(Proxy_GetState(tunnel_), PROXY_STATE_ESTABLISHED);
    expectPipe();
    ProxyHandshake h = lastHandshake();
    EXPECT_EQ(h.kind, c.seenKind);
    EXPECT_EQ(h.destByName, c.byName);
    EXPECT_EQ(h.destHost, c.byName ? "camera.school.example" : "127.0.0.1");
    EXPECT_EQ(h.destPort, destination_.port());
    EXPECT_EQ(h.selectedMethod, c.selectedMethod);
    EXPECT_EQ(h.credentialsGiven, c.credentialsSent);
    if (c.credentialsSent) {
        EXPECT_EQ(h.user, kUser);
    }
    EXPECT_EQ(g_lookups.load(), 0);  // the client never resolved the destination
}

// The client kind SOCKET4 is recorded as SOCKS4a when the destination is a name. Method 2 (user
// and password) is chosen unless the proxy forces method 0, and then no credentials are sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyKinds,
    ::testing::Values(KindCase{"HttpWithCredentials", "HTTP", false, true, false, "HTTP", -1, true},
                      KindCase{"HttpByName", "HTTP", true, true, false, "HTTP", -1, true},
                      KindCase{"Socks4", "SOCKET4", false, false, false, "SOCKS4", -1, true},
                      KindCase{"Socks4aByName", "SOCKET4", true, false, false, "SOCKS4a", -1, true},
                      KindCase{"Socks5WithCredentials", "SOCKET5", false, true, false, "SOCKS5", 2, true},
                      KindCase{"Socks5MethodZeroSkipsCredentials", "SOCKET5", false, true, true, "SOCKS5", 0, false},
                      KindCase{"Socks5DomainForm", "SOCKET5", true, true, false, "SOCKS5", 2, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ProxyTest, HttpRequestIsExact)
{
    startProxy(withCredentials());
    ASSERT_EQ(open("HTTP", destText()), 0);
    // The password recorded by the proxy must equal kPassword, showing the Basic value carried the
    // real credential.
    EXPECT_EQ(lastHandshake().request, "CONNECT " + destText() +
                                           " HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\nProxy-Authorization: Basic " +
                                           basic() + "\r\nPragma: no-cache\r\n\r\n");
    EXPECT_EQ(lastHandshake().password, kPassword);
}

TEST_F(ProxyTest, Socks4RequestsAreExact)
{
    StandinProxyConfig config;
    config.names["closed.test"] = "127.0.0.1";
    startProxy(config);
    const uint16_t port = destination_.port();
    ASSERT_EQ(open("SOCKET4", destText()), 0);
    // A SOCKS4 connect: version 4, command 1, the port high byte first, the IPv4 address, then the
    // user id ending in a nul.
    std::string ip4 = {4, 1, static_cast<char>(port >> 8), static_cast<char>(port & 0xFF), 127, 0, 0, 1};
    EXPECT_EQ(lastHandshake().request, ip4 + kUser + std::string(1, '\0'));
    Proxy_Delete(tunnel_);
    tunnel_ = nullptr;
    // A name the proxy resolves to a port nobody listens on: refused with 91.
    const uint16_t closed = kvtest::unusedPort();
    // The user is empty, and the proxy refuses because nobody listens on the named port.
    ASSERT_EQ(open("SOCKET4", "closed.test:" + std::to_string(closed), ""), -1);
    std::string named = {4, 1, static_cast<char>(closed >> 8), static_cast<char>(closed & 0xFF), 0, 0, 0, 1, 0};
    EXPECT_EQ(lastHandshake().request, named + "closed.test" + std::string(1, '\0'));
    EXPECT_EQ(lastHandshake().reply.substr(0, 2), std::string("\0\x5B", 2));
}

TEST_F(ProxyTest, Socks5WithoutUserOffersOnlyMethodZero)
{
    startProxy({});
    ASSERT_EQ(open("SOCKET5", destText(), "", ""), 0);
    ProxyHandshake h = lastHandshake();
    EXPECT_EQ(h.methods, std::vector<uint8_t>{0});
    const uint16_t port = destination_.port();
    // The greeting offers one method, method 0. The connect request then carries version 5,
    // command 1, a reserved 0, address type 1 (IPv4), the address, and the port high byte first.
    const std::string expected = std::string{5, 1, 0} + std::string{5, 1, 0, 1, 127, 0, 0, 1} +
                                 std::string{static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
    EXPECT_EQ(h.request, expected);
    expectPipe();
}

// ---- refusals ------------------------------------------------------------

struct RefusalCase {
    const char *name;
    const char *kind;
    ProxyFault fault;
    const char *password;  // what the client offers
    std::string replyStart;
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProxyRefusals : public ProxyTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refused tunnel has no socket, and every later probe keeps returning -1.
TEST_P(ProxyRefusals, FailWithMinusOne)
{
    const RefusalCase &c = GetParam();
    StandinProxyConfig config = withCredentials();
    config.fault = c.fault;
    startProxy(config);
    EXPECT_EQ(open(c.kind, destText(), kUser, c.password), -1);
    EXPECT_EQ(Proxy_GetSocket(tunnel_), -1);
    EXPECT_EQ(Proxy_Probe(tunnel_), -1);  // stays refused
    ProxyHandshake h = lastHandshake();
    EXPECT_FALSE(h.accepted);
    EXPECT_EQ(h.reply.substr(0, c.replyStart.size()), c.replyStart);
}

// The 407 with a "200" in a header checks that the status line decides, not a "200" found anywhere
// in the reply. The SOCKS5 wrong-password reply shows the method choice followed by a failed
// authentication status. The NotAllowed reply shows authentication succeeding before the connect
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyRefusals,
    ::testing::Values(
        RefusalCase{"Http407", "HTTP", ProxyFault::None, "wrong", "HTTP/1.0 407 "},
        RefusalCase{"Http407With200InAHeader", "HTTP", ProxyFault::RefuseWith200Header, kPassword, "HTTP/1.0 407 "},
        RefusalCase{"Socks4Answers91", "SOCKET4", ProxyFault::Refuse, kPassword, std::string("\0\x5B", 2)},
        RefusalCase{"Socks5WrongPassword", "SOCKET5", ProxyFault::None, "wrong", std::string{5, 2, 1, 1}},
        RefusalCase{"Socks5NotAllowed", "SOCKET5", ProxyFault::Refuse, kPassword, std::string{5, 2, 1, 0, 5, 2}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ProxyTest, Http407HasAtLeast48Bytes)
{
    startProxy(withCredentials());
    ASSERT_EQ(open("HTTP", destText(), kUser, "wrong"), -1);
    // The whole 407 reply is expected to be at least 48 bytes, and the tunnel must end in
    // PROXY_STATE_REFUSED.
    EXPECT_GE(lastHandshake().reply.size(), 48u);
    EXPECT_EQ(Proxy_GetState(tunnel_), PROXY_STATE_REFUSED);
}

// ---- replies in pieces and silence -------------------------------------------

class ProxyDrip : public ProxyTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(ProxyDrip, ByteByByteRepliesAreReadWhole)
{
    StandinProxyConfig config = withCredentials();
    // The proxy sends its reply one byte at a time, so the client must keep reading until the
    // reply is complete without reading past it.
    config.fault = ProxyFault::ByteAtATime;
    startProxy(config);
    ASSERT_EQ(open(GetParam(), destText()), 0) << logText();
    expectPipe();  // not one reply byte is left for the owner
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProxyDrip, ::testing::Values("HTTP", "SOCKET4", "SOCKET5"));

TEST_F(ProxyTest, SilenceTimesOutAfter60001Ms)
{
    StandinProxyConfig config = withCredentials();
    config.fault = ProxyFault::Silent;
    startProxy(config);
    ASSERT_EQ(Proxy_Create(&tunnel_, "SOCKET5", destText().c_str(), proxyText().c_str(), kUser, kPassword), 1);
    // Connect and send the method request (state 3: waiting for the method
    // reply); the proxy never answers.
    for (int i = 0; i < 5000 && Proxy_GetState(tunnel_) != 3; ++i) {
        ASSERT_EQ(Proxy_Probe(tunnel_), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(Proxy_GetState(tunnel_), 3);
    ASSERT_TRUE(proxy_->waitForHandshakes(1, std::chrono::seconds(5)));
    // Repeated probes with the clock stopped must keep returning 1, showing the time-out counts
    // only virtual time.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(Proxy_Probe(tunnel_), 1);
    // 60000 ms of silence is still within the limit; one more millisecond makes the probe return 2
    // and log 60001.
    clock().advance(60000);
    EXPECT_EQ(Proxy_Probe(tunnel_), 1);
    clock().advance(1);
    EXPECT_EQ(Proxy_Probe(tunnel_), 2);
    EXPECT_NE(logText().find("Proxy Probe timeout: 60001.\r\n"), std::string::npos);
}

TEST_F(ProxyTest, PortMapDialsTheProxyHostAtTheDestinationPort)
{
    // The forwarder stands where the destination's port points; the
    // destination's own address is never dialled.
    StandinProxyConfig config;
    config.forward = std::make_pair(std::string("127.0.0.1"), destination_.port());
    startProxy(config);
    const std::string dest = "10.255.255.1:" + std::to_string(proxy_->port());
    for (const char *kind : {"PORTMAP", "EDGEGW"}) {
        SCOPED_TRACE(kind);
        // The previous kind's tunnel is deleted first; on the first pass the handle is still null.
        Proxy_Delete(tunnel_);
        ASSERT_EQ(Proxy_Create(&tunnel_, kind, dest.c_str(), "127.0.0.1:9", "", ""), 1);
        ASSERT_EQ(probeUntilDone(), 0);
        expectPipe();
        EXPECT_EQ(lastHandshake().kind, "PORTMAP");
    }
}

// ---- arguments ----------------------------------------------------------------

struct CreateCase {
    const char *name;
    const char *kind;
    const char *dest;
    const char *proxy;
    const char *message;
};

void PrintTo(const CreateCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProxyCreate : public ProxyTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(ProxyCreate, RefusesBadArguments)
{
    const CreateCase &c = GetParam();
    // The handle starts as a non-null dummy value. The test checks only the return of 0 and the
    // logged message, not what happens to the handle.
    PROXY_HANDLE h = reinterpret_cast<PROXY_HANDLE>(1);
    EXPECT_EQ(Proxy_Create(&h, c.kind, c.dest, c.proxy, "", ""), 0);
    EXPECT_NE(logText().find(c.message), std::string::npos) << logText();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyCreate,
    ::testing::Values(CreateCase{"UnknownKind", "FTP", "a:1", "b:2", "Proxy Create invalid type.\r\n"},
                      CreateCase{"NoDestPort", "HTTP", "a", "b:2", "Proxy Create no dest port.\r\n"},
                      CreateCase{"ZeroDestPort", "HTTP", "a:0", "b:2", "Proxy Create no dest port.\r\n"},
                      CreateCase{"NullDest", "HTTP", nullptr, "b:2", "Proxy Create invalid argument.\r\n"},
                      CreateCase{"ProxyWithoutPort", "HTTP", "a:1", "b", "Proxy Create invalid argument.\r\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ProxyTest, NullTunnelIsHandled)
{
    EXPECT_EQ(Proxy_Probe(nullptr), -1);
    EXPECT_EQ(Proxy_GetSocket(nullptr), -1);
    Proxy_Delete(nullptr);
    EXPECT_NE(logText().find("Proxy_Probe failed, invalid param.\r\n"), std::string::npos);
}

TEST_F(ProxyTest, CreationLogsNoPassword)
{
    ASSERT_EQ(Proxy_Create(&tunnel_, "HTTP", "a.example:80", "127.0.0.1:1", kUser, kPassword), 1);
    // The log line reports that a password was given as "(set)" instead of showing its text.
    EXPECT_NE(logText().find("Proxy Create type=HTTP dest=a.example:80 proxy=127.0.0.1:1 user=alice psw=(set).\r\n"),
              std::string::npos)
        << logText();
}

}  // namespace
