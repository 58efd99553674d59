// Levelled log: the exact line prefix, level rules, sinks and the hex dump.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MOS.h"
#include "OSU.h"
#include "OSULog.h"

namespace {

// Collects, in order, each text handed to the capture sink.
std::vector<std::string> g_pieces;
int g_stopAfter = -1;  // capture answers non-zero on this piece number

// Checks it receives the context it was registered with, and answers 1 on the g_stopAfter-th
// piece; with -1 the size never matches, so it keeps answering 0.
int capture(void *ctx, const char *text)
{
    EXPECT_EQ(&g_pieces, ctx);
    g_pieces.emplace_back(text);
    return static_cast<int>(g_pieces.size()) == g_stopAfter ? 1 : 0;
}

std::string g_chars;
// Collects the characters that the log hands to the character callback.
void charSink(char c)
{
    g_chars += c;
}

// 7 March, 14:03:09.
void fixedTime(struct tm *t)
{
    std::memset(t, 0, sizeof(*t));
    // tm_mon counts from 0, so 2 prints as 03 in the line prefix.
    t->tm_mon = 2;
    t->tm_mday = 7;
    t->tm_hour = 14;
    t->tm_min = 3;
    t->tm_sec = 9;
}

std::string joined()
{
    std::string s;
    for (const auto &p : g_pieces) s += p;
    return s;
}

std::string pidField()
{
    char buf[16];
    // The pid is right-aligned in five columns inside brackets, as in the prefix the log writes.
    std::snprintf(buf, sizeof(buf), "[%5d]", static_cast<int>(getpid()));
    return buf;
}

class OSULogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_pieces.clear();
        g_chars.clear();
        g_stopAfter = -1;
        MOS_SetLocalTimeSource(fixedTime);
        OSULog_SetCaptureCallback(capture, &g_pieces);
    }
    void TearDown() override
    {
        OSULog_SetCaptureCallback(nullptr, nullptr);
        OSULog_SetCharCallback(nullptr);
        OSULog_SetSocket(-1);
        MOS_SetLocalTimeSource(nullptr);
        while (OSU_GetStartupCount() > 0) OSU_Cleanup();
        MOS_SetPrintHook(nullptr);
    }
};

}  // namespace

TEST_F(OSULogTest, LineHasTheExactPrefixThenTheText)
{
    EXPECT_EQ(0, XXprintf("OSU_Startup ok.\r\n"));
    // An XX line arrives as two pieces: the prefix ending in "[XX]: ", then the text.
    ASSERT_EQ(2u, g_pieces.size());
    EXPECT_EQ("== 03-07 14:03:09 " + pidField() + "[XX]: ", g_pieces[0]);
    EXPECT_EQ("OSU_Startup ok.\r\n", g_pieces[1]);
}

TEST_F(OSULogTest, LevelRules)
{
    struct Case {
        const char *level;
        bool printed;
    };
    // Once registered with empty text, llmc_msg is printed by none of the cases; unregistered
    // dtc_send and lower-case xx are dropped as well.
    OSULog_RegisterCustomLevel("llmc_msg", "");
    const Case cases[] = {{"XX", true},        {"IM", true},       {"EX", true},  {"CR", true},
                          {"UC", true},        {"llmc_msg", false}, {"dtc_send", false},
                          {"xx", false}};
    for (const auto &c : cases) {
        g_pieces.clear();
        EXPECT_EQ(0, OSULog_LevelPrintf("[%s] value %d.\r\n", c.level, 5));
        if (c.printed) {
            ASSERT_EQ(2u, g_pieces.size()) << c.level;
            // Levelled lines get the short prefix without "[XX]: ", and the bracketed level at the
            // start of the text takes its place.
            EXPECT_EQ("== 03-07 14:03:09 " + pidField(), g_pieces[0]);  // short prefix
            EXPECT_EQ(std::string("[") + c.level + "] value 5.\r\n", g_pieces[1]);
        } else {
            EXPECT_TRUE(g_pieces.empty()) << c.level;
        }
    }
}

// The register is process-wide, so this runs in a child process of its own
// to start from an empty register.
static void registerUntilFull()
{
    OSULog_SetCaptureCallback(capture, &g_pieces);
    g_pieces.clear();
    OSULog_RegisterCustomLevel("llmc_msg", "");
    // The first registration prints nothing.
    bool ok = g_pieces.empty();
    OSULog_RegisterCustomLevel("llmc_msg", "");
    ok = ok && g_pieces.size() == 1 && g_pieces[0] == "OSULog_RegisterCustomLevel failed: exist.\r\n";
    // With llmc_msg these add OSULOG_MAX_CUSTOM_LEVELS - 1 more names, so the register ends
    // exactly full and the next name is refused.
    for (int i = 1; i < OSULOG_MAX_CUSTOM_LEVELS; ++i) {
        OSULog_RegisterCustomLevel(("level" + std::to_string(i)).c_str(), "text");
    }
    ok = ok && g_pieces.size() == 1;  // 128 entries fit
    OSULog_RegisterCustomLevel("one_too_many", "");
    ok = ok && g_pieces.size() == 2 && g_pieces[1] == "OSULog_RegisterCustomLevel failed: full.\r\n";
    // The exit code carries the result back to EXPECT_EXIT in the parent.
    std::exit(ok ? 0 : 1);
}

TEST_F(OSULogTest, CustomLevelRegisterRefusesDuplicatesAndOverflow)
{
    // The threadsafe style runs the child in a freshly started copy of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(registerUntilFull(), ::testing::ExitedWithCode(0), "");
}

TEST_F(OSULogTest, HexDumpRows)
{
    unsigned char bytes[20];
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>('A' + i);
    char head[64];

    struct Case {
        int length;
        std::string rows;
    };
    // Rows hold 16 bytes: hex, three spaces, then the characters; 20 bytes give one full row and a
    // 4-byte row at 0x10, exactly 16 still gives an empty row at 0x10, and 0 or a negative length
    // gives only the header.
    const Case cases[] = {
        {20,
         "00000000: 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50   ABCDEFGHIJKLMNOP\r\n"
         "00000010: 51 52 53 54   QRST\r\n"},
        {16,
         "00000000: 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50   ABCDEFGHIJKLMNOP\r\n"
         "00000010:   \r\n"},
        {1, "00000000: 41   A\r\n"},
        {0, ""},
        {-3, ""},
    };
    for (const auto &c : cases) {
        g_pieces.clear();
        EXPECT_EQ(0, OSULog_PrintMemory(bytes, c.length));
        // The header shows the low 32 bits of the address and the length as passed, including -3.
        std::snprintf(head, sizeof(head), "print memery at 0x%08X(%d):\r\n",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(bytes) & 0xFFFFFFFFu), c.length);
        EXPECT_EQ(std::string(head) + c.rows, joined()) << c.length;
    }
}

TEST_F(OSULogTest, NonZeroCaptureAnswerUninstallsIt)
{
    OSULog_SetCharCallback(charSink);
    // The capture answers 1 on the second piece, which is the text of the first line, so that
    // whole line still reaches it.
    g_stopAfter = 2;
    XXprintf("first.\r\n");
    EXPECT_EQ(2u, g_pieces.size());
    EXPECT_TRUE(g_chars.empty());  // the capture took both pieces
    XXprintf("second.\r\n");
    EXPECT_EQ(2u, g_pieces.size());
    // Once the capture is gone, the character sink gets the whole line, prefix included.
    EXPECT_EQ("== 03-07 14:03:09 " + pidField() + "[XX]: second.\r\n", g_chars);
}

TEST_F(OSULogTest, WithoutSinksTextIsDropped)
{
    OSULog_SetCaptureCallback(nullptr, nullptr);
    EXPECT_EQ(0, XXprintf("nobody listens %d.\r\n", 1));
    EXPECT_EQ(0, nprintf("plain"));
    // With no sinks, even a null buffer is accepted and 0 returned.
    EXPECT_EQ(0, OSULog_PrintMemory(nullptr, 4));
    EXPECT_TRUE(g_pieces.empty());
    EXPECT_TRUE(g_chars.empty());
}

TEST_F(OSULogTest, LogSocketReceivesEveryCharacter)
{
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    OSULog_SetCaptureCallback(nullptr, nullptr);
    OSULog_SetCharCallback(charSink);
    OSULog_SetSocket(fds[0]);  // the log owns fds[0] from here
    nprintf("to socket %s\r\n", "ok");
    char buf[64] = {};
    pollfd p{fds[1], POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 2000));
    ssize_t n = recv(fds[1], buf, sizeof(buf) - 1, 0);
    EXPECT_EQ("to socket ok\r\n", std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
    // The socket takes precedence over the character callback.
    EXPECT_TRUE(g_chars.empty());  // the socket takes precedence
    OSULog_Cleanup();               // closes the log socket
    nprintf("after\r\n");
    // After clean-up the character sink receives text again.
    EXPECT_EQ("after\r\n", g_chars);
    // recv returning 0 shows the log closed its end of the pair.
    EXPECT_EQ(0, recv(fds[1], buf, sizeof(buf), 0));  // closed
    close(fds[1]);
}

TEST_F(OSULogTest, OversizedTextIsCutAtTheBuffer)
{
    std::string big(OSULOG_BUFFER_SIZE + 100, 'z');
    nprintf("%s", big.c_str());
    ASSERT_EQ(1u, g_pieces.size());
    // The text is cut to OSULOG_BUFFER_SIZE - 1 characters, and nprintf adds no prefix, so it
    // arrives as one piece.
    EXPECT_EQ(static_cast<size_t>(OSULOG_BUFFER_SIZE - 1), g_pieces[0].size());
}

TEST_F(OSULogTest, UtilitiesRoutePortabilityMessagesToTheLog)
{
    ASSERT_EQ(0, OSU_Startup());
    g_pieces.clear();
    MOS_Printf("%d close socket.\r\n", 7);
    // After OSU_Startup, MOS_Printf messages reach the log as XX lines with the full prefix.
    ASSERT_EQ(2u, g_pieces.size());
    EXPECT_EQ("== 03-07 14:03:09 " + pidField() + "[XX]: ", g_pieces[0]);
    EXPECT_EQ("7 close socket.\r\n", g_pieces[1]);
}
