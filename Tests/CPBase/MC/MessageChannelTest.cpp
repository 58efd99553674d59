// The message channel against the stand-in access server: registration,
// request round trips, redirects, result codes, time-outs, keep-alives and
// the way through each kind of proxy.
#include <iomanip>
#include <map>
#include <sstream>

#include "ChannelTestSupport.h"
#include "OSU.h"
#include "Standin/AccessServer/AccessServer.h"
#ifdef KV_WITH_STANDIN_PROXY
#include "Standin/Proxy/StandinProxy.h"
#endif

using namespace mctest;
using standin::AccessExtension;
using standin::AccessFaults;
using standin::AccessRedirect;
using standin::AccessReply;
using standin::AccessServer;
using standin::AccessServerConfig;
using standin::CryptKind;
using standin::MessageType;
using standin::ReceivedMessage;

namespace {

// Real-time bound for waits on the server's own threads; the channel's time-outs run on the
// virtual clock instead.
constexpr auto kWait = std::chrono::milliseconds(5000);

// Two zero-padded hex digits per byte, in upper or lower case, so the log can be searched for the
// password hash in either spelling.
std::string hex(const std::array<uint8_t, 16>& b, bool upper) {
    std::ostringstream o;
    o << std::hex << std::setfill('0') << (upper ? std::uppercase : std::nouppercase);
    for (uint8_t c : b) o << std::setw(2) << int(c);
    return o.str();
}

// Arguments for MC_Create with usable defaults. port stays 0 until a caller sets it. create hashes
// the password with AccessServer::passwordHash, and the server checks that digest (see digestOk).
struct Channel {
    std::string addr = "127.0.0.1";
    uint16_t port = 0;
    std::string user = "user";
    std::string password = "password";
    std::string epid = "EP01";
    std::string area = "0571";
    std::string client = "Phone";
    const char* userData = nullptr;
    int fixAddr = 0;
    const char* host = nullptr;

    int create(MC_HANDLE* h) const {
        auto hash = AccessServer::passwordHash(password);
        return MC_Create(addr.c_str(), port, user.c_str(), hash.data(), epid.c_str(), area.c_str(),
                         client.c_str(), userData, fixAddr, host, h);
    }
};

// Helpers start an AccessServer, register a channel against it and build reply handlers. The
// LogRecorder and virtual clock used through log() and clock() come from ChannelTest.
class MessageChannelTest : public ChannelTest {
protected:
    // Built once on first use and shared by every test that takes the default configuration.
    static const AccessServerConfig& defaultConfig() {
        static const AccessServerConfig cfg;
        return cfg;
    }
    // Starts a stand-in with the given configuration (port picked by the system).
    std::unique_ptr<AccessServer> startServer() { return startServer(defaultConfig()); }
    // EXPECT rather than ASSERT, so the server is returned even if start failed, and the later
    // calls fail visibly.
    std::unique_ptr<AccessServer> startServer(const AccessServerConfig& cfg) {
        auto s = std::make_unique<AccessServer>(cfg);
        EXPECT_TRUE(s->start());
        return s;
    }
    // Registers a channel with the server; fails the test when it cannot.
    MC_HANDLE registered(AccessServer& server, Channel ch = {}) {
        // ch is a copy, so only this call's port is filled in from the server.
        ch.port = server.port();
        MC_HANDLE h = nullptr;
        EXPECT_EQ(ch.create(&h), 0);
        return h;
    }
    // Handler that answers each request with "echo:" and its text. With no crypt given, the
    // reply's crypt kind is left unset; otherwise the reply is sent in that kind.
    static std::function<std::optional<AccessReply>(const ReceivedMessage&)> echo(
        std::optional<CryptKind> crypt = std::nullopt) {
        return [crypt](const ReceivedMessage& m) -> std::optional<AccessReply> {
            AccessReply r;
            r.body = "echo:" + m.text;
            r.crypt = crypt;
            return r;
        };
    }
};

// ---- registration -----------------------------------------------------------

struct HeadCase {
    const char* host;
    std::string hostLine;
};

// A null and an empty host both give no Host line. Only a non-empty one inserts "Host: ...\r\n"
// before Content-Length, whose value must equal the body the server read.
TEST_F(MessageChannelTest, RegistersInBothHeadForms) {
    const std::vector<HeadCase> cases = {
        {nullptr, ""},
        {"", ""},
        {"cas.example.net", "Host: cas.example.net\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host ? c.host : "(null)");
        auto server = startServer();
        Channel ch;
        ch.host = c.host;
        MC_HANDLE h = registered(*server, ch);
        ASSERT_NE(h, nullptr);
        auto regs = server->registrations();
        ASSERT_EQ(regs.size(), 1u);
        const auto& r = regs[0];
        EXPECT_TRUE(r.headOk);
        EXPECT_TRUE(r.userOk);
        EXPECT_TRUE(r.digestOk);
        EXPECT_TRUE(r.zeroTail);
        EXPECT_EQ(r.head,
                  "POST /CAS HTTP/1.0\r\nAccept: */*\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\n"
                  "Connection: Keep-Alive\r\n" +
                      c.hostLine + "Content-Length: " + std::to_string(r.body.size()) +
                      "\r\n\r\n");
        // The seven attributes the channel always writes. Port must be a real port, never 0.
        EXPECT_EQ(r.root.at("Term"), "CU");
        EXPECT_EQ(r.root.at("User"), "user");
        EXPECT_EQ(r.root.at("EPID"), "EP01");
        EXPECT_EQ(r.root.at("Client"), "Phone");
        EXPECT_EQ(r.root.at("Area"), "0571");
        EXPECT_EQ(r.root.at("IP"), "127.0.0.1");
        EXPECT_NE(r.root.at("Port"), "0");
        EXPECT_EQ(server->registeredCount(), 1);
        MC_Delete(h);
    }
}

// Client from the user data replaces the built-in value ("Tablet" instead of "Phone") in its own
// place. Ver and Lang follow the seven built-in attributes in the order given.
TEST_F(MessageChannelTest, UserDataAttributesFollowInOrderAndOverwriteInPlace) {
    auto server = startServer();
    Channel ch;
    ch.userData = "<Root Ver=\"3.1\" Client=\"Tablet\" Lang=\"zh\"/>";
    MC_HANDLE h = registered(*server, ch);
    ASSERT_NE(h, nullptr);
    const auto r = server->registrations().at(0);
    EXPECT_EQ(r.root.at("Client"), "Tablet");
    EXPECT_EQ(r.root.at("Ver"), "3.1");
    // Where each attribute starts in the body. Sorted positions prove the order; pos[3] is Client,
    // and the search after it checks Client is written only once.
    std::vector<size_t> pos;
    for (const char* a : {" Term=", " User=", " EPID=", " Client=", " Area=", " IP=", " Port=",
                          " Ver=", " Lang="}) {
        pos.push_back(r.body.find(a));
        EXPECT_NE(pos.back(), std::string::npos) << a;
    }
    EXPECT_TRUE(std::is_sorted(pos.begin(), pos.end())) << r.body;
    EXPECT_EQ(r.body.find(" Client=", pos[3] + 1), std::string::npos) << "Client twice";
    EXPECT_NE(r.body.find("<?xml version=\"1.0\" encoding=\"utf-8\"?>"), std::string::npos);
    MC_Delete(h);
}

// Text that is not XML, a root of another name and a Root with no attributes all leave exactly the
// seven built-in attributes.
TEST_F(MessageChannelTest, UserDataWithoutRootAttributesAddsNothing) {
    for (const char* data : {"plain words", "<Other Ver=\"3\"/>", "<Root/>"}) {
        SCOPED_TRACE(data);
        auto server = startServer();
        Channel ch;
        ch.userData = data;
        MC_HANDLE h = registered(*server, ch);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(server->registrations().at(0).root.size(), 7u);
        MC_Delete(h);
    }
}

// ---- round trips ----------------------------------------------------------

TEST_F(MessageChannelTest, RoundTripsInEveryCryptKindAndBothHeaderForms) {
    // For the short form (0) and the platform form (1), each of the four crypt kinds travels both
    // ways.
    for (uint8_t platform : {0, 1}) {
        AccessServerConfig cfg;
        cfg.extension.platformFlag = platform;
        auto server = startServer(cfg);
        server->setMessageHandler(echo());
        MC_HANDLE h = registered(*server);
        ASSERT_NE(h, nullptr);
        int isPlatform = -1;
        ASSERT_EQ(llMC_GetIsPlatform(h, &isPlatform), 0);
        EXPECT_EQ(isPlatform, platform);
        for (int crypt = 0; crypt <= 3; ++crypt) {
            SCOPED_TRACE("platform " + std::to_string(platform) + " crypt " + std::to_string(crypt));
            // The body is exactly 20 bytes, so every kind needs padding: 20 bytes travel as 32.
            const std::string body = "<Msg n=\"" + std::to_string(crypt) + "\">abcde</M>";
            ASSERT_EQ(body.size(), 20u);
            char* rsp = nullptr;
            int rspLen = 0;
            int rspCrypt = -1;
            ASSERT_EQ(MC_SendRequest(h, 3, "201-PU0001", body.data(), 20, &rsp, &rspLen, crypt,
                                     &rspCrypt),
                      0);
            EXPECT_EQ(rspCrypt, crypt);
            // The reported length is the padded one, a multiple of 16, so the text is compared as
            // a C string.
            EXPECT_EQ(rspLen % 16, 0);
            EXPECT_EQ(std::string(rsp), "echo:" + body);
            MC_Free(h, rsp);

            const auto msgs = server->received();
            ASSERT_FALSE(msgs.empty());
            const auto& m = msgs.back();
            EXPECT_EQ(m.messageType, 1);
            EXPECT_EQ(static_cast<int>(m.crypt), crypt);
            EXPECT_EQ(m.body, body + std::string(12, '\0'));  // 20 bytes travel as 32
            // Transactions count from 0 on a new channel, so the crypt index equals the
            // transaction number.
            EXPECT_EQ(m.transaction, static_cast<uint32_t>(crypt));
            // Only the platform header carries the request kind, the flag and the destination.
            if (platform) {
                EXPECT_EQ(m.requestKind, 3);
                EXPECT_EQ(m.requestFlag, 0);
                EXPECT_EQ(m.destination, "201-PU0001");
            }
        }
        MC_Delete(h);
    }
}

// Requests always go out in XOR; the reply's own crypt kind, including none, comes back through
// rspCrypt.
TEST_F(MessageChannelTest, AcceptsRepliesInAnyCryptKindIncludingNone) {
    auto server = startServer();
    MC_HANDLE h = registered(*server);
    ASSERT_NE(h, nullptr);
    for (CryptKind kind : {CryptKind::None, CryptKind::Des, CryptKind::Aes128, CryptKind::Xor}) {
        server->setMessageHandler(echo(kind));
        char* rsp = nullptr;
        int len = 0;
        int rspCrypt = -1;
        ASSERT_EQ(MC_SendRequest(h, 3, "3", "ping", 4, &rsp, &len, MC_CRYPT_XOR, &rspCrypt), 0);
        EXPECT_EQ(rspCrypt, static_cast<int>(kind));
        EXPECT_EQ(std::string(rsp), "echo:ping");
        MC_Free(h, rsp);
    }
    MC_Delete(h);
}

// Two notifications in different crypt kinds must come out in push order.
TEST_F(MessageChannelTest, NotificationsArriveInOrder) {
    auto server = startServer();
    MC_HANDLE h = registered(*server);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(server->push("<Event n=\"1\"/>", MessageType::Notification, CryptKind::Aes128), 1);
    ASSERT_EQ(server->push("<Event n=\"2\"/>", MessageType::Notification, CryptKind::None), 1);
    for (const char* want : {"<Event n=\"1\"/>", "<Event n=\"2\"/>"}) {
        char* body = nullptr;
        int len = 0;
        int crypt = -1;
        int r = 1;
        // Steps the channel until RecvNotify returns something other than 1, which means nothing
        // yet.
        ASSERT_TRUE(pumpUntil([&] { r = llMC_RecvNotify(h, &body, &len, &crypt); },
                              [&] { return r != 1; }));
        ASSERT_EQ(r, 0);
        EXPECT_EQ(std::string(body), want);
        MC_Free(h, body);
    }
    MC_Delete(h);
}

// A peer faster than the reader: past the bounds on waiting notifications (their number,
// their bytes) the oldest go, the newest are all kept, and the log counts the dropped.
TEST_F(MessageChannelTest, NotificationsBeyondTheBoundsDropTheOldestWithACount) {
    // bodyBytes gives each body's full size; kept is how many of the newest must remain.
    struct Case {
        const char* name;
        int count;
        std::size_t bodyBytes;  // 0: "<N i=\"k\"/>"
        int kept;
    };
    // MC_NOTIFY_KEEP + 40 small bodies drop 40 by count. Three bodies of 3 MiB each pass the byte
    // bound, and only the newest two fit.
    const std::vector<Case> cases = {
        {"by number", MC_NOTIFY_KEEP + 40, 0, MC_NOTIFY_KEEP},
        {"by bytes", 3, 3 * 1024 * 1024, 2},
    };
    for (const Case& c : cases) {
        log().clear();
        auto server = startServer();
        server->setMessageHandler(echo(CryptKind::Aes128));
        MC_HANDLE h = registered(*server);
        ASSERT_NE(h, nullptr) << c.name;
        // Pads each mark with spaces to exactly bodyBytes, e.g. 3145728 bytes; the reader cuts the
        // padding off at the first '>'.
        const auto body = [&](int k) {
            const std::string mark = "<N i=\"" + std::to_string(k) + "\"/>";
            return c.bodyBytes ? mark + std::string(c.bodyBytes - mark.size(), ' ') : mark;
        };
        for (int k = 0; k < c.count; ++k)
            ASSERT_EQ(server->push(body(k), MessageType::Notification, CryptKind::None), 1) << c.name;
        // Answered after them: once its answer is in, so is every notification.
        char* rsp = nullptr;
        int len = 0;
        ASSERT_EQ(MC_SendRequest(h, 3, "3", "ping", 4, &rsp, &len, MC_CRYPT_XOR, nullptr), 0) << c.name;
        MC_Free(h, rsp);
        std::vector<std::string> read;
        // Reads without waiting until RecvNotify stops returning 0. Everything is already queued,
        // because the request's answer came after the notifications.
        for (;;) {
            char* text = nullptr;
            int n = 0;
            if (llMC_RecvNotify(h, &text, &n, nullptr) != 0) break;
            read.push_back(std::string(text).substr(0, std::string(text).find('>') + 1));
            MC_Free(h, text);
        }
        ASSERT_EQ(static_cast<int>(read.size()), c.kept) << c.name;
        const int dropped = c.count - c.kept;
        EXPECT_EQ(read.front(), "<N i=\"" + std::to_string(dropped) + "\"/>") << c.name;
        EXPECT_EQ(read.back(), "<N i=\"" + std::to_string(c.count - 1) + "\"/>") << c.name;
        // Logged at the first drop and at each power of two.
        int lines = 0;
        // The loop counts 1, 2, 4, ... up to dropped. 40 drops log at 1, 2, 4, 8, 16 and 32, six
        // lines; a single drop logs once.
        for (int n = 1; n <= dropped; n *= 2)
            ++lines;
        EXPECT_EQ(log().count("notify list full"), lines) << c.name;
        EXPECT_EQ(log().count("notify list full: 1 oldest dropped so far"), 1) << c.name;
        MC_Delete(h);
    }
}

// ---- redirects --------------------------------------------------------------

struct RedirectCase {
    const char* name;
    std::string host;  // host part of the redirect address
    int fixAddr;
};

// The first server only redirects, so it counts no registration. The target must see one complete
// registration with a valid digest.
TEST_F(MessageChannelTest, FollowsRedirectWithAndWithoutFixedAddress) {
    const std::vector<RedirectCase> cases = {
        {"new host and port", "127.0.0.1", 0},
        // With a fixed address only the port is taken; the documentation
        // address 192.0.2.1 would never answer.
        {"fixed address keeps the host", "192.0.2.1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = startServer();
        AccessServerConfig cfg;
        AccessRedirect redirect;
        redirect.addr = c.host + ":" + std::to_string(target->port());
        cfg.redirect = redirect;
        auto first = startServer(cfg);
        Channel ch;
        ch.fixAddr = c.fixAddr;
        MC_HANDLE h = registered(*first, ch);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(first->registeredCount(), 0);
        EXPECT_EQ(target->registeredCount(), 1);
        EXPECT_TRUE(target->registrations().at(0).digestOk);
        MC_Delete(h);
    }
}

// Every state change of the channel, in order, as its trace shows them.
std::vector<std::string> stateTrace() {
    // Keeps the first two characters of each recorded line plus the text after "llMC_SetState ",
    // giving entries like "2|none -> connecting.\r\n".
    std::vector<std::string> out;
    const std::string tag = "llMC_SetState ";
    for (const auto& line : LogRecorder::instance().lines()) {
        auto at = line.find(tag);
        if (at != std::string::npos) {
            out.push_back(line.substr(0, 2) + line.substr(at + tag.size()));
        }
    }
    return out;
}

// After "recv first bytes", the first pass reads the redirect head and content and starts again at
// connecting. The second pass goes through challenge, response, result and the extension states to
// registered.
TEST_F(MessageChannelTest, TraceNamesEveryStateOfARedirectedRegistration) {
    auto target = startServer();
    AccessServerConfig cfg;
    AccessRedirect redirect;
    redirect.addr = "127.0.0.1:" + std::to_string(target->port());
    cfg.redirect = redirect;
    auto first = startServer(cfg);
    MC_HANDLE h = registered(*first);
    ASSERT_NE(h, nullptr);
    const std::vector<std::string> expected = {
        "2|none -> connecting.\r\n",
        "2|connecting -> probing.\r\n",
        "2|probing -> registering (send request).\r\n",
        "2|registering (send request) -> registering (recv first bytes).\r\n",
        "2|registering (recv first bytes) -> registering (recv redirect head).\r\n",
        "2|registering (recv redirect head) -> registering (recv redirect content).\r\n",
        "2|registering (recv redirect content) -> connecting.\r\n",
        "2|connecting -> probing.\r\n",
        "2|probing -> registering (send request).\r\n",
        "2|registering (send request) -> registering (recv first bytes).\r\n",
        "2|registering (recv first bytes) -> registering (recv challenge).\r\n",
        "2|registering (recv challenge) -> registering (send response).\r\n",
        "2|registering (send response) -> registering (recv result).\r\n",
        "2|registering (recv result) -> registering (recv extend len).\r\n",
        "2|registering (recv extend len) -> registering (recv extend).\r\n",
        "2|registering (recv extend) -> registered.\r\n",
    };
    EXPECT_EQ(stateTrace(), expected);
    MC_Delete(h);
}

// Result 5 is read in "recv result", so no later state appears; the trace stops where the refusal
// came.
TEST_F(MessageChannelTest, TraceEndsInTheStateWhereARegistrationWasRefused) {
    AccessServerConfig cfg;
    cfg.faults.registrationResult = 5;
    auto server = startServer(cfg);
    Channel ch;
    ch.port = server->port();
    MC_HANDLE h = nullptr;
    EXPECT_LT(ch.create(&h), 0);
    const auto states = stateTrace();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), "2|registering (send response) -> registering (recv result).\r\n");
    EXPECT_EQ(log().count("llMC_Run Register recv failed result: 5."), 1);
}

// The server redirects every registration to itself. Nine accepted connections are the first one
// plus eight followed redirects; the ninth redirect ends creation with -111.
TEST_F(MessageChannelTest, RedirectLoopEndsAfterEightRedirects) {
    auto server = startServer();
    AccessRedirect redirect;
    redirect.addr = "127.0.0.1:" + std::to_string(server->port());
    redirect.once = false;
    server->setRedirect(redirect);
    MC_HANDLE h = nullptr;
    Channel ch;
    ch.port = server->port();
    EXPECT_EQ(ch.create(&h), -111);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(server->connectionsAccepted(), 9);
}

// ---- result codes -------------------------------------------------------------

struct CodeCase {
    const char* name;
    std::function<void(AccessServerConfig&)> setup;
    int expected;
};

// redirectError names port 1 with a non-zero Error; the -5xx results below show the error is
// reported instead of that address being dialled. rawRedirect sends its text as the whole reply.
TEST_F(MessageChannelTest, RegistrationFailuresGiveTheirResultCodes) {
    auto redirectError = [](int e) {
        return [e](AccessServerConfig& c) {
            AccessRedirect r;
            r.addr = "127.0.0.1:1";
            r.error = e;
            c.redirect = r;
        };
    };
    auto rawRedirect = [](std::string raw) {
        return [raw](AccessServerConfig& c) {
            AccessRedirect r;
            r.raw = raw;
            c.redirect = r;
        };
    };
    const std::string notXml = "not xml at all";
    // Challenge status s gives -300 - s (5 -> -305, 99 -> -399), while 100, -1 and INT32_MIN give
    // -299. A refusal r gives -300 - r (1 -> -301, 100 -> -400), while 101 and INT32_MAX give
    // -299. A redirect error e gives -500 - e (7 -> -507, 100 -> -600), while 101 gives -499.
    const std::vector<CodeCase> cases = {
        {"challenge version 3", [](AccessServerConfig& c) { c.faults.challengeVersion = 3; }, -113},
        {"challenge status 5", [](AccessServerConfig& c) { c.faults.challengeStatus = 5; }, -305},
        {"challenge status 99", [](AccessServerConfig& c) { c.faults.challengeStatus = 99; }, -399},
        {"challenge status 100", [](AccessServerConfig& c) { c.faults.challengeStatus = 100; }, -299},
        {"challenge status -1", [](AccessServerConfig& c) { c.faults.challengeStatus = -1; }, -299},
        {"challenge status INT32_MIN",
         [](AccessServerConfig& c) { c.faults.challengeStatus = INT32_MIN; }, -299},
        {"refused with 1", [](AccessServerConfig& c) { c.faults.registrationResult = 1; }, -301},
        {"refused with 100", [](AccessServerConfig& c) { c.faults.registrationResult = 100; }, -400},
        {"refused with 101", [](AccessServerConfig& c) { c.faults.registrationResult = 101; }, -299},
        {"refused with INT32_MAX",
         [](AccessServerConfig& c) { c.faults.registrationResult = INT32_MAX; }, -299},
        {"extension length -1",
         [](AccessServerConfig& c) { c.faults.extensionLengthField = -1; }, -104},
        {"extension length 4097",
         [](AccessServerConfig& c) { c.faults.extensionLengthField = 4097; }, -104},
        {"redirect error 7", redirectError(7), -507},
        {"redirect error 100", redirectError(100), -600},
        {"redirect error 101", redirectError(101), -499},
        {"redirect without content length",
         rawRedirect("HTTP/1.0 302 Found\r\nServer: x\r\n\r\n"), -108},
        {"redirect content above 4095",
         rawRedirect("HTTP/1.0 302 Found\r\nContent-Length: 4096\r\n\r\n"), -109},
        {"redirect content not xml",
         rawRedirect("HTTP/1.0 302 Found\r\nContent-Length: " + std::to_string(notXml.size()) +
                     "\r\n\r\n" + notXml),
         -111},
        {"redirect without Error",
         rawRedirect("HTTP/1.0 302 Found\r\nContent-Length: 21\r\n\r\n<Redirect Code=\"0\"/>\n"),
         -111},
        {"redirect without Server",
         rawRedirect("HTTP/1.0 302 Found\r\nContent-Length: 21\r\n\r\n<Redirect Error=\"0\"/>"),
         -111},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccessServerConfig cfg;
        c.setup(cfg);
        auto server = startServer(cfg);
        MC_HANDLE h = nullptr;
        Channel ch;
        ch.port = server->port();
        EXPECT_EQ(ch.create(&h), c.expected);
        EXPECT_EQ(h, nullptr);
    }
}

// Blocks from 0 to 40 bytes all register. The priority of 7 is reported only when the block has at
// least 8 bytes; shorter blocks report 0.
TEST_F(MessageChannelTest, ExtensionBlockOfEveryLengthIsAccepted) {
    for (size_t len : {0u, 1u, 2u, 4u, 5u, 7u, 8u, 12u, 39u, 40u}) {
        SCOPED_TRACE(len);
        AccessServerConfig cfg;
        cfg.extension.length = len;
        cfg.extension.priority = 7;
        auto server = startServer(cfg);
        MC_HANDLE h = registered(*server);
        ASSERT_NE(h, nullptr);
        int prio = -1;
        ASSERT_EQ(llMC_GetPriority(h, &prio), 0);
        EXPECT_EQ(prio, len >= 8 ? 7 : 0);
        MC_Delete(h);
    }
}

// The listener closes when the inner block ends, so nothing listens on the port it held, and the
// connect is refused: -9.
TEST_F(MessageChannelTest, RefusedPortGivesMinus9) {
    uint16_t port;
    {
        Listener l;
        ASSERT_TRUE(l.ok());
        port = l.port();
    }
    Channel ch;
    ch.port = port;
    MC_HANDLE h = nullptr;
    EXPECT_EQ(ch.create(&h), -9);
    EXPECT_EQ(h, nullptr);
}

// Each sleep inside MC_Create moves virtual time 20 ms, so the 30 s registration time-out ends the
// wait before 31000 ms of virtual time.
TEST_F(MessageChannelTest, SilentServerTimesOutAfterThirtySeconds) {
    AccessServerConfig cfg;
    cfg.faults.silentAfterAccept = true;
    auto server = startServer(cfg);
    clock().setSleepAdvance(20);  // time runs while MC_Create polls
    const uint32_t start = clock().now();
    MC_HANDLE h = nullptr;
    Channel ch;
    ch.port = server->port();
    EXPECT_EQ(ch.create(&h), -3);
    EXPECT_EQ(h, nullptr);
    EXPECT_GT(clock().now() - start, 30000u);
    EXPECT_LT(clock().now() - start, 31000u);
}

// llMC_Create returns a handle without waiting for registration. Against a silent server, each
// step before registration returns 4, and GetConnectStatus reports 1.
TEST_F(MessageChannelTest, StepsBeforeRegistrationReportNotRegistered) {
    AccessServerConfig cfg;
    cfg.faults.silentAfterAccept = true;
    auto server = startServer(cfg);
    auto hash = AccessServer::passwordHash("password");
    MC_HANDLE h = nullptr;
    ASSERT_EQ(llMC_Create("127.0.0.1", server->port(), "user", hash.data(), "EP", "1", "CU",
                          nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, &h),
              0);
    int v = 0;
    uint32_t trans = 0;
    char* body = nullptr;
    EXPECT_EQ(llMC_GetIsPlatform(h, &v), 4);
    EXPECT_EQ(llMC_GetPriority(h, &v), 4);
    EXPECT_EQ(llMC_SendRequest(h, 3, "3", "x", 1, 3, &trans), 4);
    EXPECT_EQ(llMC_RecvNotify(h, &body, &v, nullptr), 4);
    EXPECT_EQ(llMC_GetConnectStatus(h), 1);
    MC_Delete(h);
}

// ---- time-outs and keep-alives -----------------------------------------------------

TEST_F(MessageChannelTest, IdleChannelEndsWhenTheServerFallsSilent) {
    // A keep-alive interval of 1 s and a connect time-out of 2 s.
    AccessServerConfig cfg;
    cfg.extension.keepAliveSeconds = 1;
    cfg.extension.connectTimeoutSeconds = 2;
    auto server = startServer(cfg);
    MC_HANDLE h = registered(*server);
    ASSERT_NE(h, nullptr);

    // While the server answers keep-alives, idle time never ends the channel.
    for (int i = 1; i <= 4; ++i) {
        // 1001 ms passes the 1 s interval, so round i sends keep-alive number i.
        clock().advance(1001);
        ASSERT_EQ(llMC_GetConnectStatus(h), 0);
        ASSERT_TRUE(server->waitForKeepAlives(i, kWait));
        int r = 0;
        // Let the echoed keep-alive arrive.
        ASSERT_TRUE(pumpUntil([&] { r = llMC_GetConnectStatus(h); },
                              [&] { return log().count("keepalive in.") >= i || r != 0; }));
        ASSERT_EQ(r, 0);
    }

    AccessFaults faults;
    faults.echoKeepAlives = false;
    server->setFaults(faults);
    // With echoes off, the keep-alive at +1001 goes unanswered. 1000 ms later, 2001 ms have passed
    // since the last echo came in, beyond 2 s, so the channel ends with -3. Later calls such as
    // MC_SendRequest also return -3.
    clock().advance(1001);
    EXPECT_EQ(llMC_GetConnectStatus(h), 0);
    clock().advance(1000);
    EXPECT_EQ(llMC_GetConnectStatus(h), -3);
    char* body = nullptr;
    int len = 0;
    EXPECT_EQ(MC_SendRequest(h, 3, "3", "late", 4, &body, &len, 3, nullptr), -3);
    MC_Delete(h);
}

TEST_F(MessageChannelTest, KeepAliveGoesOutAfterEachIdleInterval) {
    auto server = startServer();  // keep-alive interval 10 s
    MC_HANDLE h = registered(*server);
    ASSERT_NE(h, nullptr);
    // 9999 ms is just under the 10 s interval. 2 ms more makes 10001 and one keep-alive goes out;
    // a further 10001 ms sends the second.
    clock().advance(9999);
    EXPECT_EQ(llMC_GetConnectStatus(h), 0);
    EXPECT_EQ(log().count("llMC_doRun send keepalive."), 0);
    clock().advance(2);
    EXPECT_EQ(llMC_GetConnectStatus(h), 0);
    EXPECT_TRUE(server->waitForKeepAlives(1, kWait));
    EXPECT_EQ(llMC_GetConnectStatus(h), 0);
    clock().advance(10001);
    EXPECT_EQ(llMC_GetConnectStatus(h), 0);
    EXPECT_TRUE(server->waitForKeepAlives(2, kWait));
    EXPECT_EQ(log().count("llMC_doRun send keepalive."), 2);
    MC_Delete(h);
}

// A registration reply that names 0 s keeps the default for that value: 0 would end the
// channel at the next tick or queue a keep-alive on every step.
TEST_F(MessageChannelTest, ZeroKeepAliveOrTimeOutFromTheServerKeepsTheDefault) {
    // A zero keep-alive uses the 10 s default. With keep-alive 4 and time-out 0, the interval is 4
    // s and the time-out is long enough that the channel survives past 4010 ms.
    struct Case {
        uint16_t keepAlive, timeOut;
        uint32_t expectedKeepAliveMs;
    };
    for (const Case& c : {Case{0, 0, 10000}, Case{0, 60, 10000}, Case{4, 0, 4000}}) {
        SCOPED_TRACE(std::to_string(c.keepAlive) + " s / " + std::to_string(c.timeOut) + " s");
        log().clear();
        AccessServerConfig cfg;
        cfg.extension.keepAliveSeconds = c.keepAlive;
        cfg.extension.connectTimeoutSeconds = c.timeOut;
        auto server = startServer(cfg);
        server->setMessageHandler(echo());
        MC_HANDLE h = registered(*server);
        ASSERT_NE(h, nullptr);

        // A request a moment later goes through.
        clock().advance(5);
        char* body = nullptr;
        int len = 0;
        ASSERT_EQ(MC_SendRequest(h, 3, "3", "ping", 4, &body, &len, MC_CRYPT_XOR, nullptr), 0);
        EXPECT_EQ(std::string(body), "echo:ping");
        MC_Free(h, body);

        // No keep-alive before the interval, one after it.
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(llMC_GetConnectStatus(h), 0);
        // Stops 10 ms short of the interval, then 20 ms more crosses it by 10 ms. The twenty steps
        // before this, with no time passing, must send nothing, which a 0 s interval would not
        // allow.
        clock().advance(c.expectedKeepAliveMs - 10);
        EXPECT_EQ(llMC_GetConnectStatus(h), 0);
        EXPECT_EQ(log().count("llMC_doRun send keepalive."), 0);
        clock().advance(20);
        EXPECT_EQ(llMC_GetConnectStatus(h), 0);
        EXPECT_TRUE(server->waitForKeepAlives(1, kWait));
        EXPECT_EQ(log().count("llMC_doRun send keepalive."), 1);
        MC_Delete(h);
    }
}

// The server holds its answers, and the request time-out is set to 15000 ms.
TEST_F(MessageChannelTest, RequestTimesOutAndTheLateResponseIsDropped) {
    AccessServerConfig cfg;
    cfg.faults.holdResponses = true;
    auto server = startServer(cfg);
    server->setMessageHandler(echo());
    MC_HANDLE h = registered(*server);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(llMC_SetRequestTimeOut(h, 15000), 0);

    uint32_t trans = 0;
    ASSERT_EQ(llMC_SendRequest(h, 3, "3", "slow", 4, MC_CRYPT_XOR, &trans), 0);
    ASSERT_TRUE(server->waitForHeld(1, kWait));
    char* body = nullptr;
    int len = 0;
    // At exactly 15000 ms the request still waits (1); one more millisecond makes it time out (3).
    clock().advance(15000);
    EXPECT_EQ(llMC_RecvResponse(h, trans, &body, &len, nullptr), 1);
    clock().advance(1);
    EXPECT_EQ(llMC_RecvResponse(h, trans, &body, &len, nullptr), 3);
    // The transaction is forgotten once it has timed out.
    EXPECT_EQ(llMC_RecvResponse(h, trans, &body, &len, nullptr), 2);

    // The released answer finds no waiting transaction and is dropped. The pump stops once the
    // channel logs that.
    server->releaseHeldResponses();
    ASSERT_TRUE(pumpUntil([&] { llMC_GetConnectStatus(h); },
                          [&] { return log().count("recved unsend(or timeout) transaction") == 1; }));

    AccessFaults faults;  // answer at once again
    server->setFaults(faults);
    ASSERT_EQ(MC_SendRequest(h, 3, "3", "fast", 4, &body, &len, MC_CRYPT_XOR, nullptr), 0);
    EXPECT_EQ(std::string(body), "echo:fast");
    MC_Free(h, body);
    MC_Delete(h);
}

TEST_F(MessageChannelTest, BlockingRequestReturns3AfterTheRequestTimeOut) {
    AccessServerConfig cfg;
    cfg.faults.silentOnRequests = true;
    auto server = startServer(cfg);
    MC_HANDLE h = registered(*server);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(llMC_SetRequestTimeOut(h, 15000), 0);
    clock().setSleepAdvance(5);
    const uint32_t start = clock().now();
    char* body = nullptr;
    int len = 0;
    EXPECT_EQ(MC_SendRequest(h, 3, "3", "lost", 4, &body, &len, MC_CRYPT_XOR, nullptr), 3);
    EXPECT_GE(clock().now() - start, 15000u);
    MC_Delete(h);
}

// ---- the application's end --------------------------------------------------

// The blocking waits as the SDK runs them, with the application ending (MOS_SetAppEnded)
// at one of their polls once the server has what it never answers: each returns at its
// next poll with the error of a closed connection. Virtual time runs at each poll, so a
// wait that misses the end runs into its own time-out instead.
class EndOnTheWireChannel : public MessageChannelTest {
protected:
    // Puts back the plain virtual-clock sleeps and clears the end flag before the base TearDown,
    // so no hook carries a condition from a finished test.
    void TearDown() override {
        MOS_SetSleepHooks(&VirtualClock::sleepSeconds, &VirtualClock::sleepMillis);
        keepTheApplication();
        MessageChannelTest::TearDown();
    }
    // From now on each poll's sleep (on any thread of the C base) ends the application
    // once `ready` holds.
    static void endTheApplicationWhen(std::function<bool()> ready) {
        {
            // The mutex guards ready because the hook runs on the C base's threads while the test
            // thread replaces or clears it.
            std::lock_guard<std::mutex> lock(endWhen().mutex);
            endWhen().ready = std::move(ready);
        }
        // The hook sleeps first and only then checks ready, so the end lands at a poll after the
        // condition holds.
        MOS_SetSleepHooks(&VirtualClock::sleepSeconds, [](unsigned ms) {
            VirtualClock::sleepMillis(ms);
            std::lock_guard<std::mutex> lock(endWhen().mutex);
            if (endWhen().ready && endWhen().ready()) MOS_SetAppEnded(1);
        });
    }
    // Clears the condition and the end flag under the same lock, so a hook that is running cannot
    // set the flag again from an old condition.
    static void keepTheApplication() {
        std::lock_guard<std::mutex> lock(endWhen().mutex);
        endWhen().ready = nullptr;
        MOS_SetAppEnded(0);
    }
    struct EndWhen {
        std::mutex mutex;
        std::function<bool()> ready;
    };
    static EndWhen& endWhen() {
        static EndWhen* when = new EndWhen;  // the C base's threads may look at it until the process ends
        return *when;
    }
};

TEST_F(EndOnTheWireChannel, EveryWaitEndsAtItsNextPollOnceTheApplicationEnds) {
    clock().setSleepAdvance(20);
    {
        // A platform that took the connection and never answers the registration.
        AccessServerConfig cfg;
        cfg.faults.silentAfterAccept = true;
        auto server = startServer(cfg);
        endTheApplicationWhen([&] { return server->connectionsAccepted() > 0; });
        const uint32_t start = clock().now();
        MC_HANDLE h = nullptr;
        Channel ch;
        ch.port = server->port();
        EXPECT_EQ(ch.create(&h), MC_ERR_CLOSED) << "the connect wait";
        EXPECT_EQ(h, nullptr);
        // Ending comes well before the 30 s registration time-out; a wait that ignored the end
        // would reach that time-out and fail this check.
        EXPECT_LT(clock().now() - start, 30000u);
        keepTheApplication();  // before the server goes: the hook looks at it
    }
    {
        // A request the platform never answers.
        AccessServerConfig cfg;
        cfg.faults.silentOnRequests = true;
        auto server = startServer(cfg);
        MC_HANDLE h = registered(*server);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(llMC_SetRequestTimeOut(h, 15000), 0);
        // The end waits until the request has reached the server, so the reply wait is already
        // running; it must return well before the 15000 ms request time-out.
        endTheApplicationWhen([&] { return !server->received().empty(); });
        const uint32_t start = clock().now();
        char* body = nullptr;
        int len = 0;
        EXPECT_EQ(MC_SendRequest(h, 3, "3", "lost", 4, &body, &len, MC_CRYPT_XOR, nullptr), MC_ERR_CLOSED)
            << "the reply wait";
        EXPECT_LT(clock().now() - start, 15000u);
        // The channel stays closed: every later step reports it.
        uint32_t trans = 0;
        EXPECT_EQ(llMC_SendRequest(h, 3, "3", "next", 4, MC_CRYPT_XOR, &trans), MC_ERR_CLOSED);
        MC_Delete(h);
        keepTheApplication();
    }
}

// The end that comes while a sign-in resolves its server's address, after the step looked at
// the end and before its connect: no connection starts.
TEST_F(EndOnTheWireChannel, NoConnectionStartsOnceTheApplicationHasEnded) {
    clock().setSleepAdvance(20);
    auto server = startServer();
    // The channel logs the address it resolved just before it connects: the end comes there.
    llMC_SetLogCallback([](int level, const char* text) {
        LogRecorder::hook(level, text);
        // "llMC_Run Connect:" is logged after the step checked for the end and just before it
        // connects. Ending here tests that the connect itself looks at the end again.
        if (std::strstr(text, "llMC_Run Connect:")) MOS_SetAppEnded(1);
    });
    MC_HANDLE h = nullptr;
    Channel ch;
    ch.port = server->port();
    EXPECT_EQ(ch.create(&h), MC_ERR_CLOSED);
    EXPECT_EQ(h, nullptr);
    // Restored before the checks, so later lines reach the recorder alone.
    llMC_SetLogCallback(&LogRecorder::hook);
    EXPECT_EQ(log().count("llMC_Run Connect:"), 1);
    EXPECT_EQ(log().count("llMC_doRun connect ok"), 0) << log().all();
}

// A wait its caller gave up (a download whose list closed) ends at once; the channel
// goes on serving the other requests, and the answer that comes late is dropped.
TEST_F(EndOnTheWireChannel, AGivenUpRequestEndsAndLeavesTheChannelServing) {
    AccessServerConfig cfg;
    cfg.faults.holdResponses = true;
    auto server = startServer(cfg);
    server->setMessageHandler(echo());
    MC_HANDLE h = registered(*server);
    ASSERT_NE(h, nullptr);
    char* body = nullptr;
    int len = 0;
    // asked returns 1 once the server holds an answer, i.e. the request has arrived.
    // MC_SendRequestUntil must then return MC_GIVEN_UP and leave body null.
    struct GiveUp {
        AccessServer* server;
        static int asked(void* user) { return static_cast<GiveUp*>(user)->server->heldResponses() > 0 ? 1 : 0; }
    } giveUp{server.get()};
    EXPECT_EQ(MC_SendRequestUntil(h, 3, "3", "slow", 4, &body, &len, MC_CRYPT_XOR, nullptr, &GiveUp::asked, &giveUp),
              MC_GIVEN_UP);
    EXPECT_EQ(body, nullptr);

    // The faults are cleared before the release, so the next request is answered at once.
    server->setFaults(AccessFaults{});
    server->releaseHeldResponses();
    ASSERT_TRUE(pumpUntil([&] { llMC_GetConnectStatus(h); },
                          [&] { return log().count("recved unsend(or timeout) transaction") == 1; }));
    ASSERT_EQ(MC_SendRequest(h, 3, "3", "fast", 4, &body, &len, MC_CRYPT_XOR, nullptr), 0);
    EXPECT_EQ(std::string(body), "echo:fast");
    MC_Free(h, body);
    MC_Delete(h);
}

// Starting at 0xFFFFFFFE, the counter gives 0xFFFFFFFE, skips 0xFFFFFFFF and goes on with 0 and 1.
// The server must see the same numbers.
TEST_F(MessageChannelTest, TransactionCounterSkipsAllOnes) {
    auto server = startServer();
    server->setMessageHandler(echo());
    MC_HANDLE h = registered(*server);
    ASSERT_NE(h, nullptr);
    llMC_SetTransCounter(h, 0xFFFFFFFEu);
    std::vector<uint32_t> sent;
    for (int i = 0; i < 3; ++i) {
        uint32_t trans = 0;
        ASSERT_EQ(llMC_SendRequest(h, 3, "3", "n", 1, MC_CRYPT_AES, &trans), 0);
        sent.push_back(trans);
        char* body = nullptr;
        int len = 0;
        int r = 1;
        ASSERT_TRUE(pumpUntil([&] { r = llMC_RecvResponse(h, trans, &body, &len, nullptr); },
                              [&] { return r != 1; }));
        ASSERT_EQ(r, 0);
        MC_Free(h, body);
    }
    EXPECT_EQ(sent, (std::vector<uint32_t>{0xFFFFFFFEu, 0u, 1u}));
    std::vector<uint32_t> seen;
    for (const auto& m : server->received()) seen.push_back(m.transaction);
    EXPECT_EQ(seen, sent);
    MC_Delete(h);
}

// Nothing steps the channel during the 30001 ms, so no keep-alive goes out. The first call finds
// the 30 s connect time-out passed and returns -3 without sending one.
TEST_F(MessageChannelTest, UnattendedChannelEndsOnTheFirstCallAfterTheConnectTimeOut) {
    auto server = startServer();
    MC_HANDLE h = registered(*server);
    ASSERT_NE(h, nullptr);
    clock().advance(30001);  // nobody calls the channel meanwhile
    EXPECT_EQ(server->keepAlivesReceived(), 0);
    EXPECT_EQ(llMC_GetConnectStatus(h), -3);
    EXPECT_EQ(server->keepAlivesReceived(), 0);
    MC_Delete(h);
}

// The server reports request kind 9 and flag 5 as given. The transaction comes back as 0, and no
// request waits on it: the echo's answer is logged as unsent, and RecvResponse on it reports 2.
TEST_F(MessageChannelTest, RequestWithoutResponseLeavesNoWaitingMarker) {
    auto server = startServer();  // platform form
    server->setMessageHandler(echo());
    MC_HANDLE h = registered(*server);
    ASSERT_NE(h, nullptr);
    uint32_t trans = 77;
    ASSERT_EQ(llMC_doSendRequest(h, 9, "5", "fire", 4, MC_CRYPT_DES, &trans, 0, 5), 0);
    EXPECT_EQ(trans, 0u);
    ASSERT_TRUE(server->waitForMessages(1, kWait));
    const auto m = server->received().at(0);
    EXPECT_EQ(m.requestKind, 9);
    EXPECT_EQ(m.requestFlag, 5);
    EXPECT_EQ(m.text, "fire");
    // The server's answer finds nobody waiting and is dropped.
    ASSERT_TRUE(pumpUntil([&] { llMC_GetConnectStatus(h); },
                          [&] { return log().count("recved unsend(or timeout) transaction: 0.") == 1; }));
    char* body = nullptr;
    int len = 0;
    EXPECT_EQ(llMC_RecvResponse(h, trans, &body, &len, nullptr), 2);
    EXPECT_EQ(llMC_GetConnectStatus(h), 0);
    MC_Delete(h);
}

// Two threads share one handle. The reader polls RecvNotify with 1 ms sleeps for up to 10 s of
// real time, the requester makes 20 blocking requests, and the main thread pushes 20
// notifications.
TEST_F(MessageChannelTest, NotificationReaderAndRequestsShareTheChannel) {
    auto server = startServer();
    server->setMessageHandler(echo(CryptKind::Aes128));
    MC_HANDLE h = registered(*server);
    ASSERT_NE(h, nullptr);
    constexpr int kCount = 20;
    std::atomic<int> notices{0};
    std::atomic<bool> readerFailed{false};
    std::thread reader([&] {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (notices < kCount && std::chrono::steady_clock::now() < end) {
            char* body = nullptr;
            int len = 0;
            int r = llMC_RecvNotify(h, &body, &len, nullptr);
            if (r == 0) {
                if (std::string(body) != "<N/>") readerFailed = true;
                MC_Free(h, body);
                ++notices;
            } else if (r != 1) {
                readerFailed = true;
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    std::thread requester([&] {
        for (int i = 0; i < kCount; ++i) {
            std::string q = "q";
            q += std::to_string(i);
            char* body = nullptr;
            int len = 0;
            int r = MC_SendRequest(h, 3, "3", q.data(), static_cast<int>(q.size()), &body, &len,
                                   MC_CRYPT_XOR, nullptr);
            EXPECT_EQ(r, 0);
            if (r != 0) break;
            EXPECT_EQ(std::string(body), "echo:" + q);
            MC_Free(h, body);
        }
    });
    for (int i = 0; i < kCount; ++i) {
        server->push("<N/>", MessageType::Notification, CryptKind::Des);
    }
    requester.join();
    reader.join();
    EXPECT_FALSE(readerFailed);
    EXPECT_EQ(notices, kCount);
    MC_Delete(h);
}

// MC_StartUp succeeds twice without raising the startup count, which is already at least 1 before
// this test calls it.
TEST_F(MessageChannelTest, StartUpStartsTheUtilitiesOnce) {
    const int before = OSU_GetStartupCount();
    EXPECT_EQ(MC_StartUp(), 0);
    EXPECT_EQ(MC_StartUp(), 0);
    EXPECT_EQ(OSU_GetStartupCount(), before);
    EXPECT_GE(before, 1);
}

// ---- bounds on what the peer sends ----------------------------------------------

TEST_F(MessageChannelTest, OversizeOrNegativeBodyLengthFailsTheChannel) {
    // 4194320, INT32_MAX and -16 are all refused at the header with -205. With a 1000 ms request
    // time-out and 10 ms sleeps, waiting for the body would end in 3 instead.
    for (int32_t field : {4 * 1024 * 1024 + 16, INT32_MAX, -16}) {
        SCOPED_TRACE(field);
        AccessServerConfig cfg;
        cfg.faults.bodyLengthField = field;
        auto server = startServer(cfg);
        server->setMessageHandler(echo());
        MC_HANDLE h = registered(*server);
        ASSERT_NE(h, nullptr);
        // A channel that waited for the announced body would time out instead.
        ASSERT_EQ(llMC_SetRequestTimeOut(h, 1000), 0);
        clock().setSleepAdvance(10);
        char* body = nullptr;
        int len = 0;
        EXPECT_EQ(MC_SendRequest(h, 3, "3", "big", 3, &body, &len, MC_CRYPT_NONE, nullptr), -205);
        clock().setSleepAdvance(0);
        EXPECT_EQ(log().count("packetlen overflow"), 1);
        log().clear();
        MC_Delete(h);
    }
}

// Reports have one queue, and the two other kinds share a second. Each keeps two: 4 reports give 2
// drops, 8 others give 6. The final notification shows all of them were handled.
TEST_F(MessageChannelTest, UnreadQueuesKeepAtMostTwoPackets) {
    auto server = startServer();
    MC_HANDLE h = registered(*server);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 4; ++i) {
        server->push("<F5/>", MessageType::Further5, CryptKind::None);
        server->push("<F6/>", MessageType::Further6, CryptKind::Des);
        server->push("<Rep/>", MessageType::Report, CryptKind::Xor);
    }
    server->push("<Last/>", MessageType::Notification, CryptKind::None);
    char* body = nullptr;
    int len = 0;
    int r = 1;
    ASSERT_TRUE(pumpUntil([&] { r = llMC_RecvNotify(h, &body, &len, nullptr); },
                          [&] { return r != 1; }));
    ASSERT_EQ(r, 0);
    EXPECT_EQ(std::string(body), "<Last/>");
    MC_Free(h, body);
    EXPECT_EQ(log().count("llMC_Run OnRecvBody recv report drop."), 2);
    EXPECT_EQ(log().count("llMC_Run OnRecvBody recv other drop."), 6);
    MC_Delete(h);
}

// ---- secrets -------------------------------------------------------------------

TEST_F(MessageChannelTest, PasswordHashAndProxyPasswordAreNeverLogged) {
    auto server = startServer();
    server->setMessageHandler(echo());
    MC_HANDLE h = registered(*server);
    ASSERT_NE(h, nullptr);
    char* body = nullptr;
    int len = 0;
    ASSERT_EQ(MC_SendRequest(h, 3, "3", "q", 1, &body, &len, MC_CRYPT_XOR, nullptr), 0);
    MC_Free(h, body);
    MC_Delete(h);

    auto hash = AccessServer::passwordHash("password");
    MC_HANDLE p = nullptr;
    ASSERT_EQ(llMC_Create("127.0.0.1", server->port(), "user", hash.data(), "EP", "1", "CU", nullptr, 0, nullptr, 1,
                          "SOCKET5", "127.0.0.1", 1080, "proxyuser", "proxy-secret-pw", &p),
              0);
    ASSERT_NE(p, nullptr);
    MC_Delete(p);

    // Neither hex spelling of the hash nor the proxy password may appear. Both must show as
    // asterisks, while the proxy user name is logged as given.
    const std::string all = log().all();
    EXPECT_EQ(all.find(hex(hash, true)), std::string::npos);
    EXPECT_EQ(all.find(hex(hash, false)), std::string::npos);
    EXPECT_EQ(all.find("proxy-secret-pw"), std::string::npos);
    EXPECT_NE(all.find("\tbinPasswordHash: ********.\r\n"), std::string::npos);
    EXPECT_NE(all.find("\tpszProxyPassword: ********.\r\n"), std::string::npos);
    EXPECT_NE(all.find("\tpszProxyUsername: proxyuser.\r\n"), std::string::npos);
}

// ---- caller errors ---------------------------------------------------------------

struct ParamCase {
    const char* name;
    std::function<int(const unsigned char* hash, MC_HANDLE* h)> create;
};

// Each case passes one argument that is null or too long. Address 248, user 32, EPID 16, user data
// 1024, host 256 and proxy password 64 characters are refused with 2, while 247, 31, 15, 1023 and
// 255 are accepted.
TEST_F(MessageChannelTest, CreationRefusesParametersBeyondTheirLimits) {
    const std::string a248(248, 'a'), u32(32, 'u'), e16(16, 'e'), d1024(1024, 'd'), h256(256, 'h');
    auto make = [](const char* addr, const char* user, bool hash, const char* epid,
                   const char* area, const char* client, const char* data, const char* host) {
        return [=](const unsigned char* hv, MC_HANDLE* h) {
            return llMC_Create(addr, 1, user, hash ? hv : nullptr, epid, area, client, data, 0,
                               host, 0, nullptr, nullptr, 0, nullptr, nullptr, h);
        };
    };
    const std::vector<ParamCase> cases = {
        {"null address", make(nullptr, "u", true, "e", "a", "c", nullptr, nullptr)},
        {"address of 248", make(a248.c_str(), "u", true, "e", "a", "c", nullptr, nullptr)},
        {"user of 32", make("h", u32.c_str(), true, "e", "a", "c", nullptr, nullptr)},
        {"no hash", make("h", "u", false, "e", "a", "c", nullptr, nullptr)},
        {"epid of 16", make("h", "u", true, e16.c_str(), "a", "c", nullptr, nullptr)},
        {"null area", make("h", "u", true, "e", nullptr, "c", nullptr, nullptr)},
        {"null client", make("h", "u", true, "e", "a", nullptr, nullptr, nullptr)},
        {"user data of 1024", make("h", "u", true, "e", "a", "c", d1024.c_str(), nullptr)},
        {"host of 256", make("h", "u", true, "e", "a", "c", nullptr, h256.c_str())},
        {"proxy password of 64",
         [](const unsigned char* hv, MC_HANDLE* h) {
             const std::string p64(64, 'p');
             return llMC_Create("h", 1, "u", hv, "e", "a", "c", nullptr, 0, nullptr, 1, "HTTP",
                                "127.0.0.1", 8080, "", p64.c_str(), h);
         }},
    };
    const unsigned char hash[16] = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // h starts as a non-null pointer to itself, so the check shows that a refusal writes
        // nullptr.
        MC_HANDLE h = reinterpret_cast<MC_HANDLE>(&h);
        EXPECT_EQ(c.create(hash, &h), 2);
        EXPECT_EQ(h, nullptr);
    }
    // The limits themselves are allowed.
    MC_HANDLE h = nullptr;
    EXPECT_EQ(llMC_Create(std::string(247, 'a').c_str(), 1, std::string(31, 'u').c_str(), hash,
                          std::string(15, 'e').c_str(), "a", "c", std::string(1023, 'd').c_str(), 0,
                          std::string(255, 'h').c_str(), 0, nullptr, nullptr, 0, nullptr, nullptr,
                          &h),
              0);
    MC_Delete(h);
}

#ifdef KV_WITH_STANDIN_PROXY
// ---- through a proxy ---------------------------------------------------------

struct ProxyCase {
    const char* kind;
    bool portMap;  // the proxy forwards; the server's address is never dialled
    // Lets gtest print a case by its kind's name.
    friend void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.kind; }
};

class MessageChannelProxyTest : public MessageChannelTest, public ::testing::WithParamInterface<ProxyCase> {};

// Registration and a request round trip through each kind; the proxy's reply
// never reaches the registration exchange, and no password reaches the log.
TEST_P(MessageChannelProxyTest, RegistersThroughEachKind) {
    // For PORTMAP and EDGEGW the proxy forwards to the server itself. For the other kinds the
    // channel names the server through the proxy.
    auto server = startServer();
    server->setMessageHandler(echo());
    standin::StandinProxyConfig pc;
    pc.user = "puser";
    pc.password = "proxy-secret-pw";
    if (GetParam().portMap) pc.forward = std::make_pair(std::string("127.0.0.1"), server->port());
    standin::StandinProxy proxy(pc);
    ASSERT_TRUE(proxy.start());
    auto hash = AccessServer::passwordHash("password");
    const char* addr = GetParam().portMap ? "10.255.255.1" : "127.0.0.1";
    const uint16_t port = GetParam().portMap ? proxy.port() : server->port();
    MC_HANDLE h = nullptr;
    ASSERT_EQ(llMC_Create(addr, port, "user", hash.data(), "EP", "1", "CU", nullptr, 0, nullptr, 1, GetParam().kind,
                          "127.0.0.1", GetParam().portMap ? 9 : proxy.port(), "puser", "proxy-secret-pw", &h),
              0);
    ASSERT_EQ(connectStatus(h), 0) << log().all();
    char* body = nullptr;
    int len = 0;
    ASSERT_EQ(MC_SendRequest(h, 3, "3", "q", 1, &body, &len, MC_CRYPT_XOR, nullptr), 0);
    EXPECT_STREQ(body, "echo:q");
    MC_Free(h, body);
    MC_Delete(h);
    auto regs = server->registrations();
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_TRUE(regs[0].headOk);
    EXPECT_TRUE(regs[0].digestOk);
    auto hs = proxy.handshakes();
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_TRUE(hs[0].accepted);
    EXPECT_EQ(hs[0].destPort, server->port());  // dialled by the proxy alone
    EXPECT_EQ(log().all().find("proxy-secret-pw"), std::string::npos);
    EXPECT_EQ(log().count("llMC_Run ConnectByProxy"), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MessageChannelProxyTest,
                         ::testing::Values(ProxyCase{"HTTP", false}, ProxyCase{"SOCKET4", false},
                                           ProxyCase{"SOCKET5", false}, ProxyCase{"PORTMAP", true},
                                           ProxyCase{"EDGEGW", true}),
                         [](const auto& info) { return std::string(info.param.kind); });

// The proxy is set to the fault RefuseWith200Header. The channel reports -2, and the server never
// accepts a connection.
TEST_F(MessageChannelTest, RefusingProxyFailsTheConnectWithMinus2) {
    auto server = startServer();
    standin::StandinProxyConfig pc;
    pc.fault = standin::ProxyFault::RefuseWith200Header;
    standin::StandinProxy proxy(pc);
    ASSERT_TRUE(proxy.start());
    auto hash = AccessServer::passwordHash("password");
    MC_HANDLE h = nullptr;
    ASSERT_EQ(llMC_Create("127.0.0.1", server->port(), "user", hash.data(), "EP", "1", "CU", nullptr, 0, nullptr, 1,
                          "HTTP", "127.0.0.1", proxy.port(), "", "", &h),
              0);
    EXPECT_EQ(connectStatus(h), -2);
    MC_Delete(h);
    EXPECT_EQ(server->connectionsAccepted(), 0);
}
#endif

}  // namespace
