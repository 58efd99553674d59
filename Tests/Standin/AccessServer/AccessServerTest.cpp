// The stand-in access server against a client exchange built here byte by
// byte from the wire layout (registration, challenge, response, framed
// packets), independently of the server's own code.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "Standin/AccessServer/AccessServer.h"
#include "Standin/AccessServer/DemoPlatform.h"
#include "Tests/Support/Loopback.h"

#include <openssl/aes.h>
#include <openssl/des.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

using namespace std::chrono_literals;
using standin::AccessServer;
using standin::AccessServerConfig;

namespace {

using Bytes = std::string;

// MD5 through OpenSSL's one-shot digest; the length written to `n` is not read, since MD5 always
// yields 16 bytes.
std::array<uint8_t, 16> md5(const Bytes& data) {
    std::array<uint8_t, 16> out{};
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_md5(), nullptr);
    return out;
}

// The 16 digest bytes as a string, so they can be joined with other wire bytes.
Bytes raw(const std::array<uint8_t, 16>& a) { return Bytes(reinterpret_cast<const char*>(a.data()), 16); }

// Reads a big-endian 32-bit value from the four bytes at `off`; for example, 00 00 00 28 gives 40.
// Each byte goes through uint8_t first, so a char above 0x7F does not sign-extend into the upper
// bits. The caller must supply four bytes from `off`.
uint32_t be32(const Bytes& s, std::size_t off) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v = (v << 8) | static_cast<uint8_t>(s[off + static_cast<std::size_t>(i)]);
    }
    return v;
}

// Writes `v` big-endian over four bytes that already exist at `off` and does not grow the string;
// for example, 32 becomes 00 00 00 20.
void putBe32(Bytes& s, std::size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        s[off + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    }
}

// A fixed 32-byte challenge of ascending bytes, 0xA0 to 0xBF, so a test can check the challenge
// record byte by byte and derive the same digest as the server.
std::array<uint8_t, 32> fixedChallenge() {
    std::array<uint8_t, 32> c{};
    for (std::size_t i = 0; i < c.size(); ++i) {
        c[i] = static_cast<uint8_t>(0xA0 + i);
    }
    return c;
}

// A loopback client whose every send must go out whole.
class Client : public kvtest::LoopbackClient {
public:
    using LoopbackClient::LoopbackClient;
    // ASSERT_TRUE inside a void helper returns only from this helper on a short send; gtest has
    // recorded the failure, but the calling test keeps going.
    void send(const Bytes& b) { ASSERT_TRUE(LoopbackClient::send(b)); }
};

// The HTTP/1.0 POST that carries the XML registration root; Content-Length counts the body alone,
// and the server's registration record later shows this root's attributes parsed out.
Bytes registrationRequest(const std::string& user) {
    Bytes body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Root Term=\"CU\" User=\"" + user +
                 "\" EPID=\"E1\" Client=\"iBelmaraKinderview\" Area=\"0551\" IP=\"127.0.0.1\" Port=\"50000\"/>";
    return "POST /CAS HTTP/1.0\r\nAccept: */*\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Connection: Keep-Alive\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Result and extension length stay raw 4-byte fields. Everything is empty when the challenge came
// back short, and the extension fields stay empty unless the result was all zero.
struct Session {
    Bytes result;     // 4-byte result
    Bytes extLength;  // 4-byte extension length
    Bytes extension;
    std::array<uint8_t, 16> key{};
};

// Runs the client's side of the registration and returns what came back.
Session registerWith(Client& c, const std::string& user, const std::string& password, std::size_t extensionBytes) {
    Session s;
    c.send(registrationRequest(user));
    Bytes challenge = c.read(56);
    EXPECT_EQ(challenge.size(), 56u);
    // A short challenge ends the exchange with an empty Session; EXPECT rather than ASSERT lets
    // the helper return a value.
    if (challenge.size() != 56) {
        return s;
    }
    auto hash = md5(password);
    auto digest = md5(raw(hash) + challenge.substr(8, 32));
    s.key = md5(raw(hash) + raw(digest));
    c.send(raw(digest) + Bytes(16, '\0'));
    s.result = c.read(4);
    if (s.result == Bytes(4, '\0')) {
        s.extLength = c.read(4);
        s.extension = c.read(extensionBytes);
    }
    return s;
}

// Builds the 76-byte '#' form or the 24-byte '$' form. Byte 1 is 2; bytes 4, 5 and 6 hold the
// crypt kind, packet type and message type; bytes 8..11 hold the transaction number and 12..15 the
// body length, both big-endian. The 76-byte form adds the request kind at byte 24 and at most 47
// destination bytes from byte 28. That ends by byte 74, so byte 75 stays zero and the destination
// is always zero-terminated.
Bytes header(bool platform, uint8_t crypt, uint8_t packetType, uint8_t msgType, uint32_t trans, uint32_t length,
             uint8_t requestKind = 0, const std::string& dest = "") {
    Bytes h(platform ? 76 : 24, '\0');
    h[0] = platform ? '#' : '$';
    h[1] = 2;
    h[4] = static_cast<char>(crypt);
    h[5] = static_cast<char>(packetType);
    h[6] = static_cast<char>(msgType);
    putBe32(h, 8, trans);
    putBe32(h, 12, length);
    if (platform) {
        h[24] = static_cast<char>(requestKind);
        std::memcpy(h.data() + 28, dest.data(), std::min<std::size_t>(dest.size(), 47));
    }
    return h;
}

// Client-side cipher written against the wire description: DES on bytes 8..15
// of the session key, AES-128 and XOR with all 16, block by block.
Bytes crypt(uint8_t kind, Bytes body, const std::array<uint8_t, 16>& key, bool encrypting) {
    auto* p = reinterpret_cast<unsigned char*>(body.data());
    if (kind == 1) {
        DES_cblock k;
        std::memcpy(k, key.data() + 8, 8);
        DES_key_schedule ks;
        DES_set_key_unchecked(&k, &ks);
        for (std::size_t off = 0; off < body.size(); off += 8) {
            DES_cblock in;
            DES_cblock out;
            std::memcpy(in, p + off, 8);
            DES_ecb_encrypt(&in, &out, &ks, encrypting ? DES_ENCRYPT : DES_DECRYPT);
            std::memcpy(p + off, out, 8);
        }
    } else if (kind == 2) {
        AES_KEY ak;
        if (encrypting) {
            AES_set_encrypt_key(key.data(), 128, &ak);
        } else {
            AES_set_decrypt_key(key.data(), 128, &ak);
        }
        for (std::size_t off = 0; off < body.size(); off += 16) {
            unsigned char out[16];
            if (encrypting) {
                AES_encrypt(p + off, out, &ak);
            } else {
                AES_decrypt(p + off, out, &ak);
            }
            std::memcpy(p + off, out, 16);
        }
    } else if (kind == 3) {
        for (std::size_t i = 0; i < body.size(); ++i) {
            p[i] ^= key[i % 16];
        }
    }
    return body;
}

// Zero-pads to the next multiple of 16: 20 bytes become 32 and "ping" becomes 16, while 16 and 0
// stay as they are.
Bytes padded(Bytes body) {
    body.resize((body.size() + 15) / 16 * 16, '\0');
    return body;
}

// Sends one XOR-encrypted request in the 76-byte form and returns the
// decrypted reply body (empty when none came).
Bytes roundTrip(Client& c, const Session& s, const Bytes& text, uint32_t trans) {
    Bytes body = crypt(3, padded(text + Bytes(1, '\0')), s.key, true);
    c.send(header(true, 3, 1, 1, trans, static_cast<uint32_t>(body.size()), 3) + body);
    Bytes rh = c.read(76);
    if (rh.size() != 76 || be32(rh, 8) != trans) {
        return {};
    }
    return crypt(3, c.read(be32(rh, 12)), s.key, false);
}

// The user and password that registerWith must answer with, plus the fixed challenge.
AccessServerConfig baseConfig() {
    AccessServerConfig cfg;
    cfg.user = "u1";
    cfg.password = "secret";
    cfg.challenge = fixedChallenge();
    return cfg;
}

}  // namespace

TEST(AccessServerTest, AnswersHandMadeRegistrationAndRequest) {
    AccessServerConfig cfg = baseConfig();
    // Each field gets a recognisable value, so its place can be found in the extension bytes
    // checked below.
    cfg.extension.keepAliveSeconds = 7;
    cfg.extension.connectTimeoutSeconds = 0x0102;
    cfg.extension.platformFlag = 1;
    cfg.extension.compressAlgorithm = 3;
    cfg.extension.priority = 9;
    cfg.extension.userIndex = 0x01020304;
    cfg.extension.cuId = "CU-42";
    AccessServer server(cfg);
    ASSERT_TRUE(server.start());
    server.addReply("Hello", "<Reply>ok</Reply>");

    Client c(server.port());
    ASSERT_TRUE(c.connected());
    c.send(registrationRequest("u1"));
    Bytes challenge = c.read(56);
    ASSERT_EQ(challenge.size(), 56u);
    // Version 2 is in byte 0, bytes 4..7 are zero, and bytes 8..39 are the configured challenge.
    EXPECT_EQ(challenge[0], 2);
    EXPECT_EQ(be32(challenge, 4), 0u);
    auto fixed = fixedChallenge();
    EXPECT_EQ(challenge.substr(8, 32), Bytes(reinterpret_cast<const char*>(fixed.data()), 32));

    auto hash = md5("secret");
    auto digest = md5(raw(hash) + challenge.substr(8, 32));
    auto key = md5(raw(hash) + raw(digest));
    c.send(raw(digest) + Bytes(16, '\0'));
    // Result 0 and extension length 40 arrive together as eight bytes.
    Bytes result = c.read(8);
    ASSERT_EQ(result.size(), 8u);
    EXPECT_EQ(be32(result, 0), 0u);
    ASSERT_EQ(be32(result, 4), 40u);
    Bytes ext = c.read(40);
    ASSERT_EQ(ext.size(), 40u);
    // Expected, in order: keep-alive 7 as 00 07, time-out 0x0102 as 01 02, platform flag 01, a
    // zero byte, compress algorithm 03, priority 09, user index 01 02 03 04, then the five bytes
    // of the id; 17 bytes in all, and the remaining 23 of the 40 are zero.
    const Bytes expectedHead("\x00\x07\x01\x02\x01\x00\x03\x09\x01\x02\x03\x04" "CU-42", 17);
    EXPECT_EQ(ext.substr(0, 17), expectedHead);
    EXPECT_EQ(ext.substr(17), Bytes(23, '\0'));

    // The registration record is awaited, for up to 5 seconds, before it is read.
    ASSERT_TRUE(server.waitForRegistrations(1, 5s));
    auto reg = server.registrations().at(0);
    EXPECT_TRUE(reg.headOk);
    EXPECT_TRUE(reg.userOk);
    EXPECT_TRUE(reg.digestOk);
    EXPECT_TRUE(reg.zeroTail);
    EXPECT_EQ(reg.root["Client"], "iBelmaraKinderview");
    EXPECT_EQ(server.registeredCount(), 1);

    // A 20-byte request travels as 32 bytes, XOR-encrypted, in the 76-byte form.
    Bytes body = crypt(3, padded(Bytes("<M>Hello world</M>\0\0", 20)), key, true);
    ASSERT_EQ(body.size(), 32u);
    // Transaction 0xFFFFFFFE checks that all 32 bits come back unchanged.
    c.send(header(true, 3, 1, 1, 0xFFFFFFFE, 32, 3, "dest-1") + body);
    Bytes rh = c.read(76);
    ASSERT_EQ(rh.size(), 76u);
    EXPECT_EQ(rh[0], '#');
    EXPECT_EQ(rh[1], 2);
    EXPECT_EQ(rh[4], 3);
    EXPECT_EQ(rh[5], 1);
    // The reply keeps crypt kind 3 and packet type 1, but carries message type 2 where the request
    // had 1.
    EXPECT_EQ(rh[6], 2);
    EXPECT_EQ(be32(rh, 8), 0xFFFFFFFEu);
    ASSERT_EQ(be32(rh, 12), 32u);
    Bytes reply = crypt(3, c.read(32), key, false);
    // The 17-byte reply text comes back zero-padded to 32, the length the header announced.
    EXPECT_EQ(reply, padded("<Reply>ok</Reply>"));

    auto got = server.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].requestKind, 3);
    EXPECT_EQ(got[0].destination, "dest-1");
    // The server's record of the request has the trailing zero bytes removed from the text.
    EXPECT_EQ(got[0].text, "<M>Hello world</M>");

    // Keep-alives are answered with a keep-alive and counted.
    c.send(header(true, 0, 2, 0, 0, 0));
    Bytes ka = c.read(76);
    ASSERT_EQ(ka.size(), 76u);
    EXPECT_EQ(ka, header(true, 0, 2, 0, 0, 0));
    EXPECT_TRUE(server.waitForKeepAlives(1, 5s));
}

TEST(AccessServerTest, EachCryptKindRoundTripsInDeviceForm) {
    for (uint8_t kind = 0; kind <= 3; ++kind) {
        SCOPED_TRACE(static_cast<int>(kind));
        AccessServerConfig cfg = baseConfig();
        // With extension length 4, only the keep-alive and time-out fields are sent and no
        // platform flag, so packets take the 24-byte '$' form, and registerWith reads exactly 4
        // extension bytes.
        cfg.extension.length = 4;  // keep-alive and time-out only: no platform flag, 24-byte form
        AccessServer server(cfg);
        ASSERT_TRUE(server.start());
        server.setRequestHandler([](const std::string& text) { return "echo:" + text; });
        Client c(server.port());
        Session s = registerWith(c, "u1", "secret", 4);
        ASSERT_EQ(s.extLength, Bytes("\0\0\0\4", 4));
        // "ping" padded to 16 bytes fits every kind: two DES blocks, or one AES block.
        Bytes body = crypt(kind, padded("ping"), s.key, true);
        c.send(header(false, kind, 1, 1, 5, static_cast<uint32_t>(body.size())) + body);
        Bytes rh = c.read(24);
        ASSERT_EQ(rh.size(), 24u);
        EXPECT_EQ(rh[0], '$');
        EXPECT_EQ(rh[4], static_cast<char>(kind));
        EXPECT_EQ(be32(rh, 8), 5u);
        Bytes reply = crypt(kind, c.read(be32(rh, 12)), s.key, false);
        // The 9-byte echo "echo:ping" comes back padded to 16.
        EXPECT_EQ(reply, padded("echo:ping"));
    }
}

// An empty `expectAfter` means the client stops after the challenge and sends no response.
struct RefusalCase {
    const char* name;
    standin::AccessFaults faults;
    std::string password;
    Bytes expectChallengeHead;  // first 8 bytes of the challenge record
    Bytes expectAfter;          // bytes after the response (empty: none expected)
};

TEST(AccessServerTest, RefusesOnDemand) {
    // An AccessFaults with one field set by `set` and every other field at its default.
    auto faults = [](auto set) {
        standin::AccessFaults f;
        set(f);
        return f;
    };
    const Bytes okHead("\x02\0\0\0\0\0\0\0", 8);
    // Result 100 arrives as 00 00 00 64 and a wrong password as result 1. An extension length of
    // -1 or 4097 follows a zero result as FF FF FF FF or 00 00 10 01. For the version and status
    // cases, only the challenge head is checked.
    std::vector<RefusalCase> cases = {
        {"wrong version", faults([](auto& f) { f.challengeVersion = 3; }), "secret", Bytes("\x03\0\0\0\0\0\0\0", 8), ""},
        {"challenge status", faults([](auto& f) { f.challengeStatus = 5; }), "secret", Bytes("\x02\0\0\0\0\0\0\x05", 8), ""},
        {"refused result", faults([](auto& f) { f.registrationResult = 100; }), "secret", okHead, Bytes("\0\0\0\x64", 4)},
        {"wrong password", standin::AccessFaults{}, "guess", okHead, Bytes("\0\0\0\x01", 4)},
        {"negative ext length", faults([](auto& f) { f.extensionLengthField = -1; }), "secret", okHead,
         Bytes("\0\0\0\0\xFF\xFF\xFF\xFF", 8)},
        {"oversize ext length", faults([](auto& f) { f.extensionLengthField = 4097; }), "secret", okHead,
         Bytes("\0\0\0\0\0\0\x10\x01", 8)},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        AccessServerConfig cfg = baseConfig();
        cfg.faults = tc.faults;
        AccessServer server(cfg);
        ASSERT_TRUE(server.start());
        Client c(server.port());
        c.send(registrationRequest("u1"));
        Bytes challenge = c.read(56);
        ASSERT_EQ(challenge.size(), 56u);
        EXPECT_EQ(challenge.substr(0, 8), tc.expectChallengeHead);
        if (tc.expectAfter.empty()) {
            continue;
        }
        auto hash = md5(tc.password);
        // The response is derived from the case's password, so "guess" yields a digest the server
        // rejects.
        c.send(raw(md5(raw(hash) + challenge.substr(8, 32))) + Bytes(16, '\0'));
        EXPECT_EQ(c.read(tc.expectAfter.size()), tc.expectAfter);
    }
}

TEST(AccessServerTest, RedirectsOnceThenRegisters) {
    AccessServerConfig cfg = baseConfig();
    // The first registration is answered with a redirect to this address, and a second connection
    // then registers normally.
    cfg.redirect = standin::AccessRedirect{"10.9.8.7:6000", 0, true, std::nullopt};
    AccessServer server(cfg);
    ASSERT_TRUE(server.start());
    {
        Client c(server.port());
        c.send(registrationRequest("u1"));
        // The redirect comes as an HTTP reply rather than a challenge record, so its first four
        // bytes read "HTTP".
        Bytes first = c.read(4);
        ASSERT_EQ(first, "HTTP");
        // Up to 4000 bytes are read as the rest of the reply; the number after the 16-character
        // "Content-Length: " label must equal the size of the body after the blank line.
        Bytes rest = c.read(4000);
        std::size_t end = rest.find("\r\n\r\n");
        ASSERT_NE(end, Bytes::npos);
        std::size_t cl = rest.find("Content-Length: ");
        ASSERT_NE(cl, Bytes::npos);
        std::size_t length = std::stoul(rest.substr(cl + 16));
        Bytes content = rest.substr(end + 4);
        EXPECT_EQ(content.size(), length);
        EXPECT_NE(content.find("<Redirect Error=\"0\"><Server Addr=\"10.9.8.7:6000\"/>"), Bytes::npos);
    }
    // A fresh connection gets the normal challenge, a zero result and the default 40 extension
    // bytes.
    Client again(server.port());
    Session s = registerWith(again, "u1", "secret", 40);
    EXPECT_EQ(s.result, Bytes(4, '\0'));
}

TEST(AccessServerTest, HeldResponseIsDeliveredLate) {
    AccessServerConfig cfg = baseConfig();
    // Replies are held until released, so the test can see one held before it goes out.
    cfg.faults.holdResponses = true;
    AccessServer server(cfg);
    ASSERT_TRUE(server.start());
    server.addReply("q", "late");
    Client c(server.port());
    Session s = registerWith(c, "u1", "secret", 40);
    // Crypt kind 0 sends the 16 padded bytes of "q" as they are, and the reply comes back the same
    // way.
    c.send(header(true, 0, 1, 1, 9, 16) + padded("q"));
    ASSERT_TRUE(server.waitForHeld(1, 5s));
    server.releaseHeldResponses();
    Bytes rh = c.read(76);
    ASSERT_EQ(rh.size(), 76u);
    EXPECT_EQ(be32(rh, 8), 9u);
    EXPECT_EQ(c.read(16), padded("late"));
}

TEST(AccessServerTest, PushesNotificationsAndAnswersStreamStart) {
    AccessServerConfig cfg = baseConfig();
    // The port the server names in its stream-start reply.
    cfg.relayPort = 4321;
    AccessServer server(cfg);
    ASSERT_TRUE(server.start());
    Client c(server.port());
    Session s = registerWith(c, "u1", "secret", 40);
    ASSERT_TRUE(server.waitForRegistrations(1, 5s));
    ASSERT_EQ(server.push("<M Type=\"Event\"/>"), 1);
    Bytes nh = c.read(76);
    ASSERT_EQ(nh.size(), 76u);
    // A pushed notification carries message type 3 and, like replies, is XORed with the session
    // key.
    EXPECT_EQ(nh[6], 3);
    EXPECT_EQ(crypt(3, c.read(be32(nh, 12)), s.key, false), padded("<M Type=\"Event\"/>"));

    Bytes req = padded(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<M Type=\"ComReq\" DomainRoad=\"\">\r\n"
        "\t<C Type=\"C\" Prio=\"1\" EPID=\"E\">\r\n\t\t<Res Type=\"ST\" Idx=\"0\" OptID=\"C_SCHEDULER_StartStream\" "
        "Stream=\"1\">\r\n\t\t\t<Param TransMode=\"AUTO\"></Param>\r\n\t\t</Res>\r\n\t</C>\r\n</M>\r\n");
    // This request goes with request kind 5; the reply must carry SPError 0 and name the relay
    // port with the one token the server issued.
    c.send(header(true, 3, 1, 1, 1, static_cast<uint32_t>(req.size()), 5) + crypt(3, req, s.key, true));
    Bytes rh = c.read(76);
    ASSERT_EQ(rh.size(), 76u);
    Bytes reply = crypt(3, c.read(be32(rh, 12)), s.key, false);
    auto tokens = server.issuedTokens();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_NE(reply.find("SPError=\"0\""), Bytes::npos);
    EXPECT_NE(reply.find("IP=\"127.0.0.1\" Port=\"4321\" Token=\"" + tokens[0] + "\""), Bytes::npos) << reply;
}

TEST(AccessServerTest, ClosesOnMalformedPackets) {
    struct Case {
        const char* name;
        Bytes packet;
    };
    // A 76-byte platform header whose sync byte is switched to '$' after it is built.
    Bytes badSync = header(true, 0, 1, 1, 1, 16) + Bytes(16, 'x');
    badSync[0] = '$';
    // Each packet breaks one rule: the sync byte, a crypt kind above 3, a length with its top bit
    // set, a length of 0x7FFFFFFF, or an 8-byte AES body that is not a whole 16-byte block. Each
    // must close the connection, leave an error and record no request.
    std::vector<Case> cases = {
        {"wrong sync", badSync},
        {"crypt kind 4", header(true, 4, 1, 1, 1, 16) + Bytes(16, 'x')},
        {"negative length", header(true, 0, 1, 1, 1, 0x80000000u)},
        {"oversize length", header(true, 0, 1, 1, 1, 0x7FFFFFFFu)},
        {"AES body not whole blocks", header(true, 2, 1, 1, 1, 8) + Bytes(8, 'x')},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        AccessServer server(baseConfig());
        ASSERT_TRUE(server.start());
        Client c(server.port());
        Session s = registerWith(c, "u1", "secret", 40);
        c.send(tc.packet);
        EXPECT_TRUE(c.closedByPeer());
        EXPECT_FALSE(server.lastClientError().empty());
        EXPECT_TRUE(server.received().empty());
    }
}

TEST(AccessServerTest, AnswersCustomAndCommonRequestsByOptId) {
    AccessServer server(baseConfig());
    ASSERT_TRUE(server.start());
    // The custom request is answered by its OptID; the common request is answered by its
    // resource's OptID, with SPError 12 and the one resource set up here.
    server.setCustomReply("C_CAS_QueryPUIDSets", AccessServer::customResponse(0, "<PU ID=\"P1\"></PU>"));
    standin::ResponseResource res{"PTZ", 0, "C_PTZ_MoveToPresetPos", 0, {{"A", "1"}}, "", std::nullopt};
    server.setCommandReply("C_PTZ_MoveToPresetPos", AccessServer::commonResponse(12, {res}));
    Client c(server.port());
    Session s = registerWith(c, "u1", "secret", 40);

    struct Case {
        Bytes request;
        Bytes replyPart;
    };
    const std::vector<Case> cases = {
        {"<M Type=\"CusReq\">\r\n\t<C Type=\"C\" OptID=\"C_CAS_QueryPUIDSets\">\r\n\t</C>\r\n</M>\r\n",
         "<M Type=\"CusRsp\">\r\n\t<C SPError=\"0\"><PU ID=\"P1\"></PU></C>"},
        {"<M Type=\"ComReq\" DomainRoad=\"\">\r\n\t<C Type=\"C\" Prio=\"1\" EPID=\"E\">\r\n\t\t<Res Type=\"PTZ\" "
         "Idx=\"0\" OptID=\"C_PTZ_MoveToPresetPos\">\r\n\t\t\t<Param PresetPos=\"3\"></Param>\r\n",
         "<C SPError=\"12\">\r\n\t\t<Res Type=\"PTZ\" Idx=\"0\" OptID=\"C_PTZ_MoveToPresetPos\" Error=\"0\">\r\n"
         "\t\t\t<Param A=\"1\"></Param>"},
    };
    // Transaction numbers count up from 0, and each reply must repeat its own request's number.
    uint32_t trans = 0;
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.request);
        Bytes body = crypt(3, padded(tc.request + Bytes(1, '\0')), s.key, true);
        c.send(header(true, 3, 1, 1, trans, static_cast<uint32_t>(body.size()), 3) + body);
        Bytes rh = c.read(76);
        ASSERT_EQ(rh.size(), 76u);
        EXPECT_EQ(be32(rh, 8), trans++);
        Bytes reply = crypt(3, c.read(be32(rh, 12)), s.key, false);
        EXPECT_NE(reply.find(tc.replyPart), Bytes::npos) << reply;
    }
}

TEST(AccessServerTest, PushesEventDocuments) {
    AccessServer server(baseConfig());
    ASSERT_TRUE(server.start());
    Client c(server.port());
    Session s = registerWith(c, "u1", "secret", 40);
    ASSERT_TRUE(server.waitForRegistrations(1, 5s));
    standin::AccessEvent e;
    e.id = "E_MD";
    e.time = 1700000000;
    e.level = "1";
    e.srcType = 201;
    e.srcId = "P1";
    e.resType = "IV";
    // The attributes are given as b then a, and the pushed document keeps that order.
    e.desc = {{"b", "2"}, {"a", "1"}};
    ASSERT_EQ(server.pushEvent(e), 1);
    Bytes nh = c.read(76);
    ASSERT_EQ(nh.size(), 76u);
    EXPECT_EQ(nh[6], 3);
    Bytes doc = crypt(3, c.read(be32(nh, 12)), s.key, false);
    EXPECT_NE(doc.find("<M Type=\"Event\">"), Bytes::npos);
    EXPECT_NE(doc.find("<E ID=\"E_MD\" Time=\"1700000000\" Level=\"1\">"), Bytes::npos) << doc;
    EXPECT_NE(doc.find("<Src Type=\"201\" ID=\"P1\">"), Bytes::npos);
    EXPECT_NE(doc.find("<Res Type=\"IV\" Idx=\"0\"></Res>"), Bytes::npos);
    EXPECT_NE(doc.find("<Desc b=\"2\" a=\"1\"></Desc>"), Bytes::npos);
}

TEST(AccessServerTest, AnnouncesOversizeBodyLengthOnDemand) {
    AccessServerConfig cfg = baseConfig();
    // The reply header announces this length instead of the real one.
    cfg.faults.bodyLengthField = 0x7FFFFFF0;
    AccessServer server(cfg);
    ASSERT_TRUE(server.start());
    server.addReply("q", "r");
    Client c(server.port());
    Session s = registerWith(c, "u1", "secret", 40);
    c.send(header(true, 0, 1, 1, 4, 16) + padded("q"));
    Bytes rh = c.read(76);
    ASSERT_EQ(rh.size(), 76u);
    EXPECT_EQ(be32(rh, 12), 0x7FFFFFF0u);
    EXPECT_EQ(c.read(16), padded("r"));  // only the real body follows
}

TEST(AccessServerTest, DemoPlatformListsTheCameraInItsClassDomainOnly) {
    AccessServer server(baseConfig());
    standin::installDemoPlatform(server);
    ASSERT_TRUE(server.start());
    Client c(server.port());
    Session s = registerWith(c, "u1", "secret", 40);
    // Wraps `inner` in a CusReq document for `optId`.
    auto custom = [](const std::string& optId, const std::string& inner) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<M Type=\"CusReq\">\r\n\t<C Type=\"C\" OptID=\"" + optId +
               "\">\r\n" + inner + "\t</C>\r\n</M>\r\n";
    };
    struct Case {
        Bytes request;
        Bytes expect;
        Bytes absent;
    };
    // The class domain lists the camera, a query on the parent domain returns an empty set without
    // it, and the camera's resources include an IV resource. Count 4294967295 is 0xFFFFFFFF, the
    // largest 32-bit value.
    const std::vector<Case> cases = {
        {custom("C_CAS_QueryDomainRoad", ""), "<DomainRoad Name=\"class1.school1\">", ""},
        {custom("C_CAS_QueryPUIDSets", "\t\t<PUIDSets Offset=\"0\" Count=\"4294967295\" DomainRoad=\"class1.school1\"></PUIDSets>\r\n"),
         ">151000000000000001</PU>", ""},
        {custom("C_CAS_QueryPUIDSets", "\t\t<PUIDSets Offset=\"0\" Count=\"4294967295\" DomainRoad=\"school1\"></PUIDSets>\r\n"),
         "<PUIDSets></PUIDSets>", "151000000000000001"},
        {custom("C_CAS_QueryPUIDRes", "\t\t<PUID>151000000000000001</PUID>\r\n"), "<Res Type=\"IV\" Idx=\"0\"", ""},
    };
    uint32_t trans = 0;
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.request);
        Bytes reply = roundTrip(c, s, tc.request, trans++);
        EXPECT_NE(reply.find("<M Type=\"CusRsp\">"), Bytes::npos) << reply;
        EXPECT_NE(reply.find(tc.expect), Bytes::npos) << reply;
        if (!tc.absent.empty()) {
            EXPECT_EQ(reply.find(tc.absent), Bytes::npos) << reply;
        }
    }
}

TEST(AccessServerTest, DelayedResponseFollowsTheClock) {
    // The server's clock reads base plus offsetMs, so the test moves time forward without waiting.
    const auto base = std::chrono::steady_clock::now();
    std::atomic<int64_t> offsetMs{0};
    AccessServerConfig cfg = baseConfig();
    cfg.faults.responseDelay = 20s;
    cfg.clock = [&] { return base + std::chrono::milliseconds(offsetMs.load()); };
    AccessServer server(cfg);
    ASSERT_TRUE(server.start());
    server.addReply("q", "late");
    Client c(server.port(), 300);
    Session s = registerWith(c, "u1", "secret", 40);
    c.send(header(true, 0, 1, 1, 3, 16) + padded("q"));
    ASSERT_TRUE(server.waitForMessages(1, 5s));
    // While the clock still reads base, a one-byte read comes back empty.
    EXPECT_TRUE(c.read(1).empty());  // not before its time
    // Moving the clock exactly 20 seconds reaches the delay; `poke` makes the server look again,
    // and the reply for transaction 3 follows.
    offsetMs = 20000;
    server.poke();
    Bytes rh = c.read(76);
    ASSERT_EQ(rh.size(), 76u);
    EXPECT_EQ(be32(rh, 8), 3u);
    EXPECT_EQ(c.read(16), padded("late"));
}
