// Byte-level checks of the message channel against small fake servers written
// in the test: header fields, malformed packets and registration replies that
// a full server would never produce.
#include <future>

#include "ChannelTestSupport.h"

using namespace mctest;

namespace {

// Sixteen bytes that every MC_Create in this file passes in the password-hash position; each test
// uses the same value.
const unsigned char kHash[16] = {0x5F, 0x4D, 0xCC, 0x3B, 0x5A, 0xA7, 0x65, 0xD6,
                                 0x1D, 0x83, 0x27, 0xDE, 0xB8, 0x82, 0xCF, 0x99};

// Each test owns one Listener on a port chosen at run time. After registration, serverFd holds the
// server end of the one accepted connection, where tests write raw packets and read what the
// channel sends.
class ChannelWireTest : public ChannelTest {
protected:
    // Creates a channel against a fake server that registers it with the given
    // extension block; the server's socket is left in serverFd.
    MC_HANDLE createRegistered(const std::string& extension) {
        // EXPECT rather than ASSERT, because ASSERT macros only work in functions that return void
        // and this one returns the handle.
        EXPECT_TRUE(listener.ok());
        // The accept and the registration exchange run on a second thread because MC_Create does
        // not return until registration ends. The lambda captures extension by reference, which
        // stays valid because server.get() joins before this function returns.
        auto server = std::async(std::launch::async, [&] {
            int fd = listener.accept();
            if (fd < 0) return -1;
            // On a failed exchange the socket is closed, so MC_Create sees the connection end
            // instead of waiting for a reply, and -1 reaches the EXPECT_GE below.
            if (!acceptRegistration(fd, extension)) {
                ::close(fd);
                return -1;
            }
            return fd;
        });
        MC_HANDLE h = nullptr;
        int r = MC_Create("127.0.0.1", listener.port(), "user", kHash, "EPID", "0571", "CU",
                          nullptr, 0, nullptr, &h);
        // Joining here also hands over the descriptor; -1 means the accept or the registration
        // exchange failed.
        serverFd = server.get();
        EXPECT_EQ(r, 0);
        EXPECT_GE(serverFd, 0);
        return h;
    }

    // Creates a channel whose registration the fake server answers with `reply`
    // after reading the request; returns MC_Create's result.
    int createWithReply(const std::string& reply) {
        EXPECT_TRUE(listener.ok());
        auto server = std::async(std::launch::async, [&] {
            int fd = listener.accept();
            if (fd < 0) return;
            std::string head, body;
            // The reply is written only after a complete registration request was read, so the
            // client is already waiting for an answer.
            if (readRegistration(fd, head, body)) writeAll(fd, reply);
            // Keep the connection open until the client gives up.
            std::string rest;
            // Returns when the client sends a byte, closes or the wait lapses; the result is
            // ignored.
            readExact(fd, rest, 1, 5000);
            ::close(fd);
        });
        MC_HANDLE h = nullptr;
        int r = MC_Create("127.0.0.1", listener.port(), "user", kHash, "EPID", "0571", "CU",
                          nullptr, 0, nullptr, &h);
        // Every reply given to this helper must make MC_Create fail, so no handle may come back;
        // the next line still deletes one rather than leak it.
        EXPECT_EQ(h, nullptr);
        if (h) MC_Delete(h);
        // Joins the server thread before returning, since it captures reply by reference.
        server.get();
        return r;
    }

    // Closes the last accepted socket unless a test already closed it and set serverFd back to -1.
    void TearDown() override {
        if (serverFd >= 0) ::close(serverFd);
        ChannelTest::TearDown();
    }

    // Steps the channel (through the notification read) until it fails.
    static int runUntilError(MC_HANDLE h) {
        // r starts at 1 so the stop test stays false until a call returns a negative code. Each
        // delivered notification (0) is freed at once, so only the channel's error ends the
        // pumping. If pumpUntil stops first, the non-negative r that is returned fails the
        // caller's comparison.
        int r = 1;
        pumpUntil(
            [&] {
                char* body = nullptr;
                int len = 0;
                r = llMC_RecvNotify(h, &body, &len, nullptr);
                if (r == 0) MC_Free(h, body);
            },
            [&] { return r < 0; });
        return r;
    }

    Listener listener;
    int serverFd = -1;
};

// One malformed byte stream, the label shown by SCOPED_TRACE, and the code the channel must end
// with.
struct BadPacketCase {
    const char* name;
    std::string bytes;
    int expected;
};

// Most cases send a header only, so the expected code must come from checking the header itself;
// no body ever follows. The capped length is 4 * 1024 * 1024 + 16 = 4194320 bytes. The three
// block-size cases send their announced bytes: 8 and 24 for AES and XOR (not multiples of 16), and
// 12 for DES (not a multiple of 8).
TEST_F(ChannelWireTest, MalformedPacketsEndTheChannelWithTheirCode) {
    const std::string pad16(16, 'x');
    const std::vector<BadPacketCase> cases = {
        {"platform sync in device form", header(false, 0, 1, 3, 0, 16, '#'), -201},
        {"version 3", header(false, 0, 1, 3, 0, 16, 0, 3), -202},
        {"crypt kind 4", header(false, 4, 1, 3, 0, 16), -203},
        {"request message type", header(false, 0, 1, 1, 0, 16), -204},
        {"message type 7", header(false, 0, 1, 7, 0, 16), -204},
        {"negative body length", header(false, 0, 1, 3, 0, -16), -205},
        {"body above the cap", header(false, 0, 1, 3, 0, 4 * 1024 * 1024 + 16), -205},
        {"packet type 3", header(false, 0, 3, 3, 0, 16), -206},
        {"AES body not in 16-byte blocks", header(false, 2, 1, 3, 0, 8) + std::string(8, 'a'), -207},
        {"DES body not in 8-byte blocks", header(false, 1, 1, 3, 0, 12) + std::string(12, 'a'), -207},
        {"XOR body not in 16-byte blocks", header(false, 3, 1, 3, 0, 24) + std::string(24, 'a'), -207},
    };
    // A fresh channel per case, because a channel keeps the error it ended with, and that error
    // would mask the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MC_HANDLE h = createRegistered(std::string());
        ASSERT_NE(h, nullptr);
        // Written after registration, so the bytes are parsed as a data packet and not as part of
        // the registration exchange.
        ASSERT_TRUE(writeAll(serverFd, c.bytes));
        EXPECT_EQ(runUntilError(h), c.expected);
        // The error is kept: every later call reports it.
        char* body = nullptr;
        int len = 0;
        EXPECT_EQ(llMC_RecvNotify(h, &body, &len, nullptr), c.expected);
        MC_Delete(h);
        ::close(serverFd);
        // Reset so the next createRegistered stores a new descriptor and TearDown does not close
        // this one a second time.
        serverFd = -1;
    }
}

// The extension has 40 bytes: 12 zero bytes, then a 28-byte field of 'C' at offsets 12 to 39. The
// field holds no terminator, so the log line must end with '.' straight after the 28 characters.
// That shows the channel stops at the field's size when it prints it.
TEST_F(ChannelWireTest, CuIdOfTwentyEightCharactersIsPrintedTerminated) {
    std::string ext(12, '\0');
    ext += std::string(28, 'C');  // the 28 bytes carry no NUL of their own
    MC_HANDLE h = createRegistered(ext);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(log().count("\tcuid: " + std::string(28, 'C') + ".\r\n"), 1);
    MC_Delete(h);
}

// Each value is two bytes, high byte first: 0x0003 and 0x0005, logged as 3000 and 5000 ms. With
// only four bytes there is no byte at index 4, so the platform flag stays 0.
TEST_F(ChannelWireTest, FourByteExtensionSetsTimesAndKeepsTheShortHeader) {
    // keep-alive 3 s, connect time-out 5 s, no platform flag.
    MC_HANDLE h = createRegistered(std::string("\x00\x03\x00\x05", 4));
    ASSERT_NE(h, nullptr);
    int platform = -1;
    ASSERT_EQ(llMC_GetIsPlatform(h, &platform), 0);
    EXPECT_EQ(platform, 0);
    EXPECT_EQ(log().count("\tkeepalive interval: 3000ms."), 1);
    EXPECT_EQ(log().count("\tconnect timeout: 5000ms."), 1);

    // 3001 ms is just past the 3000 ms interval, so this step sends a keep-alive. It arrives in
    // the 24-byte header form because the platform flag is off.
    clock().advance(3001);
    EXPECT_EQ(llMC_GetConnectStatus(h), 0);
    std::string ka;
    ASSERT_TRUE(readExact(serverFd, ka, 24));
    EXPECT_EQ(ka, header(false, 0, 2, 0, 0, 0));

    // Nothing arrives from the server for more than 5 s: the channel ends.
    clock().advance(2000);
    // Registration was the last thing received. 3001 + 2000 = 5001 ms passes the 5000 ms connect
    // time-out; the keep-alive went out, not in, so it does not reset that time.
    EXPECT_EQ(llMC_GetConnectStatus(h), -3);
    MC_Delete(h);
}

// A five-byte extension with 1 at index 4 turns on the platform form, where requests carry a
// 76-byte header instead of the 24-byte one.
TEST_F(ChannelWireTest, PlatformRequestHeaderCarriesKindAndCutDestination) {
    std::string ext(5, '\0');
    ext[4] = 1;
    MC_HANDLE h = createRegistered(ext);
    ASSERT_NE(h, nullptr);
    const std::string dst(60, 'D');
    const std::string body(20, 'b');
    // The 99 is overwritten: the first request of a new channel gets transaction 0.
    uint32_t trans = 99;
    ASSERT_EQ(llMC_SendRequest(h, 3, dst.c_str(), body.data(), 20, MC_CRYPT_NONE, &trans), 0);
    EXPECT_EQ(trans, 0u);
    std::string pkt;
    // The 76 header bytes, then the 20-byte body padded to 32 even with MC_CRYPT_NONE.
    ASSERT_TRUE(readExact(serverFd, pkt, 76 + 32));
    std::string want = header(true, 0, 1, 1, 0, 32);
    // Offset 24 of the long header holds the request kind, passed as 3 above.
    want[24] = 3;
    // The 60-character destination is cut to fit the 48-byte field at offsets 28 to 75.
    want.replace(28, 47, std::string(47, 'D'));  // 47 characters and the NUL
    EXPECT_EQ(pkt.substr(0, 76), want);
    EXPECT_EQ(pkt.substr(76), body + std::string(12, '\0'));
    MC_Delete(h);
}

// A zero-length notification followed by a 16-byte one checks that a length of 0 neither stalls
// the reader nor merges with the next packet. len starts at -1 so the check sees it set.
TEST_F(ChannelWireTest, EmptyNotificationIsDeliveredEmpty) {
    MC_HANDLE h = createRegistered(std::string());
    ASSERT_NE(h, nullptr);
    // The second body is the 15 characters plus the string literal's terminating NUL, 16 bytes in
    // all.
    ASSERT_TRUE(writeAll(serverFd, header(false, 0, 1, 3, 0, 0) + header(false, 0, 1, 3, 0, 16) +
                                       std::string("second notice..", 16)));
    char* body = nullptr;
    int len = -1;
    int r = 1;
    ASSERT_TRUE(pumpUntil([&] { r = llMC_RecvNotify(h, &body, &len, nullptr); },
                          [&] { return r != 1; }));
    ASSERT_EQ(r, 0);
    EXPECT_EQ(len, 0);
    MC_Free(h, body);
    ASSERT_TRUE(pumpUntil([&] { r = llMC_RecvNotify(h, &body, &len, nullptr); },
                          [&] { return r != 1; }));
    ASSERT_EQ(r, 0);
    EXPECT_EQ(std::string(body, 15), "second notice..");
    MC_Free(h, body);
    MC_Delete(h);
}

// The server never reads, and its receive buffer is set small, so the socket buffers fill after a
// few kilobytes and later packets wait in the channel's own send list.
TEST_F(ChannelWireTest, SendQueueRefusesBeyond1024WaitingPackets) {
    // The server never reads, so packets pile up once the socket buffers fill.
    listener.setReceiveBuffer(4096);
    MC_HANDLE h = createRegistered(std::string());
    ASSERT_NE(h, nullptr);
    const std::string body(1000, 'q');
    int accepted = 0;
    int r = 0;
    // At most 5000 tries of 1000 bytes each. The loop stops at the first refusal, and each
    // accepted request must get the next transaction number, counting from 0.
    for (int i = 0; i < 5000 && r == 0; ++i) {
        uint32_t trans = 0;
        r = llMC_SendRequest(h, 3, "3", body.data(), static_cast<int>(body.size()), MC_CRYPT_NONE,
                             &trans);
        if (r == 0) {
            EXPECT_EQ(trans, static_cast<uint32_t>(accepted));
            ++accepted;
        }
    }
    // A result of 1 refuses the request without failing the channel. The log names 1025, one past
    // the 1024 waiting packets allowed.
    ASSERT_EQ(r, 1);
    EXPECT_EQ(log().count("llMC_doSendRequest send list overflow: 1025."), 1);
    // Refused requests take no transaction number; the channel stays usable.
    uint32_t trans = 0;
    EXPECT_EQ(llMC_SendRequest(h, 3, "3", "x", 1, MC_CRYPT_NONE, &trans), 1);
    EXPECT_EQ(llMC_GetConnectStatus(h), 0);
    MC_Delete(h);
}

struct CallerErrorCase {
    const char* name;
    std::function<int(MC_HANDLE)> call;
    const char* message;
};

// Each case breaks one argument, and the log is cleared first so the single expected message
// belongs to that call. The ppMsgBody case passes transaction 0, which no request has taken yet,
// but the message names the missing pointer: that check runs before the transaction lookup. Crypt
// kinds run from 0 to 3, so 4 is refused.
TEST_F(ChannelWireTest, CallerErrorsAreRefusedWith2AndLeaveTheChannelUsable) {
    MC_HANDLE h = createRegistered(std::string());
    ASSERT_NE(h, nullptr);
    uint32_t t = 0;
    char* b = nullptr;
    int n = 0;
    const std::vector<CallerErrorCase> cases = {
        {"null destination", [&](MC_HANDLE c) { return llMC_SendRequest(c, 3, nullptr, "x", 1, 0, &t); },
         "llMC_doSendRequest invalid pszDstID."},
        {"null body", [&](MC_HANDLE c) { return llMC_SendRequest(c, 3, "3", nullptr, 1, 0, &t); },
         "llMC_doSendRequest invalid pMsgBody."},
        {"empty body", [&](MC_HANDLE c) { return llMC_SendRequest(c, 3, "3", "x", 0, 0, &t); },
         "llMC_doSendRequest invalid iBodyLen: 0."},
        {"crypt kind 4", [&](MC_HANDLE c) { return llMC_SendRequest(c, 3, "3", "x", 1, 4, &t); },
         "llMC_doSendRequest invalid iCrypt:4."},
        {"no transaction out", [&](MC_HANDLE c) { return llMC_SendRequest(c, 3, "3", "x", 1, 0, nullptr); },
         "llMC_doSendRequest invalid puiTransID."},
        {"null handle", [&](MC_HANDLE) { return llMC_SendRequest(nullptr, 3, "3", "x", 1, 0, &t); },
         "llMC_doSendRequest invalid handle."},
        {"unknown transaction", [&](MC_HANDLE c) { return llMC_RecvResponse(c, 12345, &b, &n, nullptr); },
         "llMC_RecvResponse invalid uiTransID: 12345."},
        {"response without body out", [&](MC_HANDLE c) { return llMC_RecvResponse(c, 0, nullptr, &n, nullptr); },
         "llMC_RecvResponse invalid ppMsgBody."},
        {"notification without length out", [&](MC_HANDLE c) { return llMC_RecvNotify(c, &b, nullptr, nullptr); },
         "llMC_RecvNotify invalid piBodyLen."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log().clear();
        EXPECT_EQ(c.call(h), 2);
        EXPECT_EQ(log().count(c.message), 1);
    }
    // None of the refused calls changed the connection state.
    EXPECT_EQ(llMC_GetConnectStatus(h), 0);
    ASSERT_EQ(llMC_SendRequest(h, 3, "3", "ok", 2, MC_CRYPT_NONE, &t), 0);
    EXPECT_EQ(t, 0u);  // refused calls took no transaction number
    MC_Delete(h);
}

struct RedirectCase {
    const char* name;
    std::string reply;
    int expected;
};

// redirect builds a 200 head with any extra header lines, the blank line that ends the head, then
// the content. doc wraps an address in a Redirect document with Error="0", so only the address can
// make it fail. withLength adds a correct Content-Length.
TEST_F(ChannelWireTest, MalformedRedirectsFailRegistration) {
    auto redirect = [](const std::string& extraHead, const std::string& content) {
        return "HTTP/1.0 200 OK\r\n" + extraHead + "\r\n" + content;
    };
    auto doc = [](const std::string& addr) {
        return "<Redirect Error=\"0\"><Server Addr=\"" + addr + "\"/></Redirect>";
    };
    auto withLength = [&](const std::string& content) {
        return redirect("Content-Length: " + std::to_string(content.size()) + "\r\n", content);
    };
    // A 5000-byte head with no blank line overflows (-109). A Content-Length of 0, a negative one
    // or one without digits gives -108. A port of 70000 or 0, a missing host, a missing colon or a
    // 300-character host gives -111.
    const std::vector<RedirectCase> cases = {
        {"head without end overflows", "HTTP/1.0 200 OK\r\n" + std::string(5000, 'h'), -109},
        {"zero content length", redirect("Content-Length: 0\r\n", ""), -108},
        {"negative content length", redirect("Content-Length: -5\r\n", ""), -108},
        {"content length without digits", redirect("Content-Length: many\r\n", ""), -108},
        {"port above 65535", withLength(doc("127.0.0.1:70000")), -111},
        {"empty host", withLength(doc(":8000")), -111},
        {"host beyond the address limit", withLength(doc(std::string(300, 'h') + ":8000")), -111},
        {"no colon", withLength(doc("127.0.0.1")), -111},
        {"port 0", withLength(doc("127.0.0.1:0")), -111},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(createWithReply(c.reply), c.expected);
    }
}

// The user data is 9 + 1000 + 3 = 1012 characters, within the 1023 that creation accepts, so it
// passes the argument checks. Escaping adds 3 bytes per '>', reaching 4012.
TEST_F(ChannelWireTest, RegistrationRequestAboveLimitIsNeverSent) {
    // Each '>' of the user data is written back escaped as "&gt;", so 1,000
    // of them grow the body far beyond what a registration may carry.
    const std::string userData = "<Root A=\"" + std::string(1000, '>') + "\"/>";
    ASSERT_LE(userData.size(), 1023u);
    // The server returns what arrived within its wait: "" means the client connected and sent
    // nothing, "no connection" that the accept failed.
    auto server = std::async(std::launch::async, [&] {
        int fd = listener.accept();
        if (fd < 0) return std::string("no connection");
        std::string got;
        readExact(fd, got, 1, 2000);
        ::close(fd);
        return got;
    });
    MC_HANDLE h = nullptr;
    // -4 comes after the connection was made but before any byte was written.
    EXPECT_EQ(MC_Create("127.0.0.1", listener.port(), "user", kHash, "EPID", "0571", "CU",
                        userData.c_str(), 0, nullptr, &h),
              -4);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(server.get(), "");
    EXPECT_EQ(log().count("BuildRegisterRequest failed, buffer over flow"), 1);
}

// The server sends three identical answers for one transaction, then a notification.
TEST_F(ChannelWireTest, RepeatedResponseIsDeliveredOnceAndNeverAnswersALaterRequest) {
    MC_HANDLE h = createRegistered(std::string());
    ASSERT_NE(h, nullptr);
    uint32_t trans = 99;
    ASSERT_EQ(llMC_SendRequest(h, 3, "3", "question", 8, MC_CRYPT_NONE, &trans), 0);
    std::string pkt;
    ASSERT_TRUE(readExact(serverFd, pkt, 24 + 16));
    const std::string answer("first answer....", 16);
    std::string replies;
    for (int i = 0; i < 3; ++i) replies += header(false, 0, 1, 2, trans, 16) + answer;
    // A notification after the repeats shows when the client has read them all.
    replies += header(false, 0, 1, 3, 0, 16) + std::string("marker..........", 16);
    ASSERT_TRUE(writeAll(serverFd, replies));

    char* body = nullptr;
    int len = 0;
    int r = 1;
    // The first answer is delivered. The marker notification is read next, so by then both repeats
    // have been handled.
    ASSERT_TRUE(pumpUntil([&] { r = llMC_RecvResponse(h, trans, &body, &len, nullptr); },
                          [&] { return r != 1; }));
    ASSERT_EQ(r, 0);
    EXPECT_EQ(std::string(body, 16), answer);
    MC_Free(h, body);
    ASSERT_TRUE(pumpUntil([&] { r = llMC_RecvNotify(h, &body, &len, nullptr); },
                          [&] { return r != 1; }));
    ASSERT_EQ(r, 0);
    MC_Free(h, body);

    // Once the counter comes round to the same number, the new request must
    // wait for its own answer, not take a repeat of the old one.
    llMC_SetTransCounter(h, trans);
    // With the counter set back, the next request reuses trans. A stored repeat would answer it at
    // once, so the one RecvResponse below must return 1, still waiting.
    uint32_t again = 99;
    ASSERT_EQ(llMC_SendRequest(h, 3, "3", "question", 8, MC_CRYPT_NONE, &again), 0);
    ASSERT_EQ(again, trans);
    r = llMC_RecvResponse(h, again, &body, &len, nullptr);
    if (r == 0) MC_Free(h, body);
    EXPECT_EQ(r, 1);
    MC_Delete(h);
}

}  // namespace
