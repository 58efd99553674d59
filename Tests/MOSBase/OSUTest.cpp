// Socket utilities: resumable transfers over a loopback pair, the head
// receiver, host-and-port text, start-up counting.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "LoopbackPair.h"
#include "MOS.h"
#include "OSU.h"

namespace {

int quietPrint(const char *, va_list)
{
    return 0;
}

class OSUTest : public ::testing::Test {
protected:
    int client = -1;
    int server = -1;
    // The print hook is installed before the pair is made, so any output during set-up is already
    // silenced.
    void SetUp() override
    {
        MOS_SetPrintHook(quietPrint);
        ASSERT_TRUE(loopback::pair(&client, &server));
    }
    // Both closes are guarded because some tests close the server end early and set it to -1.
    // Cleanup repeats until the start-up count is zero, so a test that called OSU_Startup cannot
    // carry a running layer into the next test.
    void TearDown() override
    {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
        while (OSU_GetStartupCount() > 0) OSU_Cleanup();
        MOS_SetPrintHook(nullptr);
    }
    // Sends the whole text from the peer end in one call, then waits up to 2000 ms for the client
    // to become readable, so the nonblocking receive that follows finds the bytes instead of an
    // empty socket.
    void sendText(const std::string &s)
    {
        ASSERT_EQ(static_cast<ssize_t>(s.size()), send(server, s.data(), s.size(), 0));
        loopback::waitFor(client, POLLIN, 2000);
    }
};

}  // namespace

TEST_F(OSUTest, SendCompletesAndResetsTheCounter)
{
    // The sizes cover empty input, one byte, and both sides of 1400. Each must finish in a single
    // call on an idle loopback socket, and completion must reset progress to zero.
    for (int total : {0, 1, 1400, 1401, 3000}) {
        std::vector<char> data(static_cast<size_t>(total));
        for (int i = 0; i < total; ++i) data[static_cast<size_t>(i)] = static_cast<char>(i * 7);
        int progress = 0;
        EXPECT_EQ(0, OSU_TCPSendDataNB(client, data.data(), &progress, total)) << total;
        EXPECT_EQ(0, progress);
        // The one extra byte keeps the buffer non-empty when total is 0; that case drains with no
        // wait, since nothing will arrive.
        std::vector<char> got(static_cast<size_t>(total) + 1);
        EXPECT_EQ(total, loopback::drain(server, got.data(), total, total ? 2000 : 0));
        if (total > 0) {
            EXPECT_EQ(0, memcmp(got.data(), data.data(), static_cast<size_t>(total)));
        }
    }
}

TEST_F(OSUTest, PartialSendsResumeWhereTheyStopped)
{
    // Shrinking the client's send buffer and the server's receive buffer to 4096 bytes makes the
    // 64 KiB send overflow the path, so the first call has to stop part-way.
    loopback::setBuffers(client, 4096, 0);
    loopback::setBuffers(server, 0, 4096);
    const int total = 64 * 1024;  // well above both small buffers together
    std::vector<char> data(total);
    for (int i = 0; i < total; ++i) data[static_cast<size_t>(i)] = static_cast<char>(i % 251);

    int progress = 0;
    int r = OSU_TCPSendDataNB(client, data.data(), &progress, total);
    ASSERT_EQ(2, r);  // some sent, the socket filled up
    EXPECT_GT(progress, 0);
    EXPECT_LT(progress, total);
    int stuck = progress;
    // With nothing drained, a second call moves no bytes: the test expects 1 and an unchanged
    // progress value, unlike the 2 returned when some bytes did move.
    EXPECT_EQ(1, OSU_TCPSendDataNB(client, data.data(), &progress, total));  // nothing drained
    EXPECT_EQ(stuck, progress);

    std::vector<char> got(static_cast<size_t>(total));
    int received = 0;
    // Draining the peer and resuming the send with the same progress counter alternate until the
    // send reports 0. Each resume starts at the stored offset, so the bytes must arrive in order
    // with none repeated.
    while (r != 0) {
        loopback::waitFor(server, POLLIN, 1000);
        received += loopback::drain(server, got.data() + received, total - received, 0);
        r = OSU_TCPSendDataNB(client, data.data(), &progress, total);
        ASSERT_GE(r, 0);
    }
    EXPECT_EQ(0, progress);
    // Bytes from the last successful call may still be in flight, so this final drain may wait up
    // to 2000 ms.
    received += loopback::drain(server, got.data() + received, total - received, 2000);
    ASSERT_EQ(total, received);
    EXPECT_EQ(0, memcmp(got.data(), data.data(), static_cast<size_t>(total)));
}

TEST_F(OSUTest, TransfersRefuseCountersOutOfRange)
{
    char buf[8] = {};
    struct Case {
        int progress;
        int total;
    };
    // Progress below zero, progress past the total (9 of 8) and a negative total must each be
    // refused with -1 by both directions. Progress is reset before the second call in case the
    // first changed it.
    for (const Case &c : {Case{-1, 8}, Case{9, 8}, Case{0, -1}}) {
        int p = c.progress;
        EXPECT_EQ(-1, OSU_TCPSendDataNB(client, buf, &p, c.total)) << c.progress << "/" << c.total;
        p = c.progress;
        EXPECT_EQ(-1, OSU_TCPRecvDataNB(client, buf, &p, c.total)) << c.progress << "/" << c.total;
    }
    EXPECT_EQ(-1, OSU_TCPSendDataNB(client, buf, nullptr, 8));
    int p = 0;
    // An invalid socket, a null progress pointer and a null buffer are refused the same way.
    EXPECT_EQ(-1, OSU_TCPSendDataNB(-1, buf, &p, 8));
    EXPECT_EQ(-1, OSU_TCPRecvDataNB(client, nullptr, &p, 8));
}

TEST_F(OSUTest, ReceiveAnExactLengthInPieces)
{
    char buf[25];
    int progress = 0;
    // With nothing queued the call returns 1 and leaves progress at 0.
    EXPECT_EQ(1, OSU_TCPRecvDataNB(client, buf, &progress, 25));  // nothing yet
    sendText("0123456789");
    // Ten of the 25 bytes arrive: the call returns 2 and records 10, so the next call writes into
    // the buffer from offset 10.
    EXPECT_EQ(2, OSU_TCPRecvDataNB(client, buf, &progress, 25));
    EXPECT_EQ(10, progress);
    EXPECT_EQ(1, OSU_TCPRecvDataNB(client, buf, &progress, 25));
    // Twenty bytes are queued, but only the first 15 are needed to reach 25. The call completes
    // with 0 and resets progress, and the 5 extra bytes stay on the socket for the next receive.
    sendText("abcdefghijklmno" "EXTRA");
    EXPECT_EQ(0, OSU_TCPRecvDataNB(client, buf, &progress, 25));
    EXPECT_EQ(0, progress);
    EXPECT_EQ(0, memcmp(buf, "0123456789abcdefghijklmno", 25));
    // Nothing beyond the asked length was taken.
    EXPECT_EQ(0, OSU_TCPRecvDataNB(client, buf, &progress, 5));
    EXPECT_EQ(0, memcmp(buf, "EXTRA", 5));
    // Closing the peer makes the client readable at end of stream; a receive then reports -1, not
    // 1.
    close(server);
    server = -1;
    loopback::waitFor(client, POLLIN, 2000);
    EXPECT_EQ(-1, OSU_TCPRecvDataNB(client, buf, &progress, 5));
}

TEST_F(OSUTest, HeadReceiverStopsAtTheTerminator)
{
    struct Case {
        std::vector<std::string> chunks;
        int size;
        std::vector<int> results;  // one call after each chunk
        std::string head;          // buffer after the last call
    };
    // The second case splits the terminator across two chunks, so the receiver must match it
    // across calls. A buffer of 5 holds the 4-byte terminator plus a nul. With size 4 only three
    // bytes fit before the nul, so the head cannot complete and the call returns -2. The same
    // happens to "abcdef" at size 3.
    const Case cases[] = {
        {{"HTTP/1.1 200 OK\r\nA: b\r\n\r\nBODY"}, 64, {0}, "HTTP/1.1 200 OK\r\nA: b\r\n\r\n"},
        {{"HTTP/1.1 2", "00 OK\r\n\r", "\nrest"}, 64, {2, 2, 0}, "HTTP/1.1 200 OK\r\n\r\n"},
        {{"\r\n\r\n"}, 5, {0}, "\r\n\r\n"},
        {{"abcdef"}, 3, {-2}, "ab"},  // never completes: full after two bytes
        {{"\r\n\r\n"}, 4, {-2}, "\r\n\r"},
    };
    for (const auto &c : cases) {
        int cl = -1, sv = -1;
        ASSERT_TRUE(loopback::pair(&cl, &sv));
        // The buffer is filled with 'x', one byte beyond size included. The string comparison
        // therefore passes only if the receiver wrote a nul inside the first size bytes.
        std::vector<char> buf(static_cast<size_t>(c.size) + 1, 'x');
        int progress = 0;
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            ASSERT_EQ(static_cast<ssize_t>(c.chunks[i].size()), send(sv, c.chunks[i].data(), c.chunks[i].size(), 0));
            loopback::waitFor(cl, POLLIN, 2000);
            EXPECT_EQ(c.results[i], OSU_TCPRecvHeadNB(cl, buf.data(), c.size, &progress, "\r\n\r\n"))
                << c.chunks[0] << " chunk " << i;
        }
        EXPECT_EQ(c.head, std::string(buf.data())) << c.chunks[0];
        // Progress is checked only for heads that completed; a -2 result leaves it unchecked.
        if (c.results.back() == 0) {
            EXPECT_EQ(0, progress);
        }
        close(cl);
        close(sv);
    }
}

TEST_F(OSUTest, HeadReceiverLeavesTheBodyOnTheSocket)
{
    sendText("HTTP/1.1 200 OK\r\n\r\nBODY");
    char head[64];
    int progress = 0;
    ASSERT_EQ(0, OSU_TCPRecvHeadNB(client, head, sizeof(head), &progress, "\r\n\r\n"));
    char body[8] = {};
    // The body bytes that followed the terminator are still queued, so a plain receive gets
    // exactly those 4 bytes.
    EXPECT_EQ(4, MOS_TCPRecvNB(client, body, sizeof(body)));
    EXPECT_STREQ("BODY", body);
    // With nothing left to read, the head receiver returns 1. After the peer closes it returns -1,
    // also when given an empty terminator.
    EXPECT_EQ(1, OSU_TCPRecvHeadNB(client, head, sizeof(head), &progress, "\r\n\r\n"));
    close(server);
    server = -1;
    loopback::waitFor(client, POLLIN, 2000);
    EXPECT_EQ(-1, OSU_TCPRecvHeadNB(client, head, sizeof(head), &progress, "\r\n\r\n"));
    EXPECT_EQ(-1, OSU_TCPRecvHeadNB(client, head, sizeof(head), &progress, ""));
}

TEST_F(OSUTest, ParsesHostAndPortText)
{
    struct Case {
        const char *text;
        int portOptional;
        int result;
        const char *ip;  // expected dotted address when result is 1
        uint16_t port;   // expected port (0: not checked)
    };
    const Case cases[] = {
        {"10.0.0.1:80", 0, 1, "10.0.0.1", 80},
        {"10.0.0.1:65535", 0, 1, "10.0.0.1", 65535},
        {"10.0.0.1:0", 0, 0, nullptr, 0},
        {"10.0.0.1:65616", 0, 0, nullptr, 0},  // would wrap to 80
        {"10.0.0.1:8o", 0, 0, nullptr, 0},
        {"10.0.0.1:", 0, 0, nullptr, 0},
        {"10.0.0.1", 0, 0, nullptr, 0},
        {"10.0.0.1", 1, 1, "10.0.0.1", 0},
        {"255.255.255.255:80", 0, 0, nullptr, 0},
        {"", 1, 0, nullptr, 0},
    };
    for (const auto &c : cases) {
        // The parser writes into the text it is given, so each case gets its own writable copy.
        std::string text = c.text;
        uint32_t ip = 0;
        // A port preset to 7 shows whether the parser left the port untouched when the text has no
        // colon.
        uint16_t port = 7;
        EXPECT_EQ(c.result, OSU_ParseHostPort(text.data(), &ip, &port, c.portOptional)) << c.text;
        if (c.result == 1) {
            char buf[16];
            EXPECT_STREQ(c.ip, MOS_IPToString(ip, buf)) << c.text;
            EXPECT_EQ(c.port ? c.port : 7, port) << c.text;  // no colon: port untouched
        }
    }
    EXPECT_EQ(0, OSU_ParseHostPort(nullptr, nullptr, nullptr, 1));
}

// A host name is not resolved on first sight. The first parse returns 0, one refresh pass resolves
// the queued name, and a repeat parse returns the loopback address in network order.
TEST_F(OSUTest, HostNamesResolveThroughTheCache)
{
    ASSERT_EQ(0, OSU_Startup());
    std::string text = "localhost:8080";
    uint32_t ip = 0;
    uint16_t port = 0;
    // The first sight of a name only queues it for the refresher.
    EXPECT_EQ(0, OSU_ParseHostPort(text.data(), &ip, &port, 0));
    EXPECT_STREQ("localhost", text.c_str());  // the colon was replaced
    ASSERT_GE(DNS_RefreshPass(), 0);
    // The text has to be restored, because the first parse overwrote the colon with a nul.
    text = "localhost:8080";
    EXPECT_EQ(1, OSU_ParseHostPort(text.data(), &ip, &port, 0));
    EXPECT_EQ(htonl(0x7F000001u), ip);
    EXPECT_EQ(8080, port);
}

// Only the first OSU_Startup starts the MOS layer; a second call raises just the OSU count. Dotted
// text still resolves while one start-up remains. After the last cleanup both counts are zero and
// resolving returns 0. An extra cleanup keeps the count at zero rather than going negative.
TEST_F(OSUTest, StartupIsCountedAndStartsTheLayerBelow)
{
    EXPECT_EQ(0, OSU_Startup());
    EXPECT_EQ(1, MOS_GetStartupCount());
    EXPECT_EQ(0, OSU_Startup());
    EXPECT_EQ(2, OSU_GetStartupCount());
    EXPECT_EQ(1, MOS_GetStartupCount());  // the second start-up only counts
    OSU_Cleanup();
    EXPECT_EQ(1, OSU_GetStartupCount());
    EXPECT_EQ(MOS_InetAddr("10.1.2.3"), DNS_Resolve("10.1.2.3"));  // cache still running
    OSU_Cleanup();
    EXPECT_EQ(0, OSU_GetStartupCount());
    EXPECT_EQ(0, MOS_GetStartupCount());
    EXPECT_EQ(0u, DNS_Resolve("10.1.2.3"));  // stopped: nothing is known
    OSU_Cleanup();
    EXPECT_EQ(0, OSU_GetStartupCount());
}
