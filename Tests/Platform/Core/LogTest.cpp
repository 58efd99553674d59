#include "Platform/Core/Log.h"
#include "Platform/Core/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

using namespace platform;

struct MaskCase {
    std::string in;
    std::string out;
};
void PrintTo(const MaskCase& c, std::ostream* os)
{
    *os << c.in;
}

class MaskSecretsTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskSecretsTest, MasksSecretValuesOnly)
{
    EXPECT_EQ(maskSecrets(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, MaskSecretsTest,
    ::testing::Values(
        // JSON
        MaskCase{R"({"action":"login","content":{"phone":"13800000000","password":"E10ADC39"}})",
                 R"({"action":"login","content":{"phone":"13800000000","password":"***"}})"},
        MaskCase{R"({"sessionId" : "ab12", "n":1})", R"({"sessionId" : "***", "n":1})"},
        MaskCase{R"({"token": 12345, "x": 2})", R"({"token": ***, "x": 2})"},
        MaskCase{R"({"pwd":"a\"b","next":"v"})", R"({"pwd":"***","next":"v"})"},
        MaskCase{R"({"newPassword":"x","oldPWD":"y"})", R"({"newPassword":"***","oldPWD":"***"})"},
        MaskCase{R"({"action":"keepalive"})", R"({"action":"keepalive"})"},
        // JSON quoted inside another text
        MaskCase{R"({\"password\":\"abc\"})", R"({\"password\":\"***\"})"},
        MaskCase{R"(&quot;session_id&quot;:&quot;S9&quot;)", R"(&quot;session_id&quot;:&quot;***&quot;)"},
        // XML elements and attributes
        MaskCase{"<password>secret</password>", "<password>***</password>"},
        MaskCase{R"(<ns:sessionid xsi:type="xsd:string">S1</ns:sessionid>)",
                 R"(<ns:sessionid xsi:type="xsd:string">***</ns:sessionid>)"},
        MaskCase{"&lt;md5&gt;ABCD&lt;/md5&gt;", "&lt;md5&gt;***&lt;/md5&gt;"},
        MaskCase{R"(<user name="bob" pwd="hunter2"/>)", R"(<user name="bob" pwd="***"/>)"},
        MaskCase{"<a key='k1'>x</a>", "<a key='***'>x</a>"},
        MaskCase{"<password/><name>n</name>", "<password/><name>n</name>"},
        // XML text in a CDATA section
        MaskCase{"<password><![CDATA[s<e>cret]]></password><n>1</n>",
                 "<password><![CDATA[***]]></password><n>1</n>"},
        // property lists: the key names the secret, the element after it holds it
        MaskCase{"<key>password</key><string>hunter2</string><key>phone</key><string>138</string>",
                 "<key>password</key><string>***</string><key>phone</key><string>138</string>"},
        MaskCase{"<key>SessionId</key>\n\t<integer>42</integer>", "<key>SessionId</key>\n\t<integer>***</integer>"},
        MaskCase{"&lt;key&gt;pwd&lt;/key&gt;&lt;string&gt;x&lt;/string&gt;",
                 "&lt;key&gt;pwd&lt;/key&gt;&lt;string&gt;***&lt;/string&gt;"},
        MaskCase{"<key>token</key><data><![CDATA[T]]></data>", "<key>token</key><data><![CDATA[***]]></data>"},
        MaskCase{"<key>rememberPassword</key><true/><key>a</key><string>b</string>",
                 "<key>rememberPassword</key><true/><key>a</key><string>b</string>"},
        MaskCase{"<key>password</key><dict><key>x</key><string>y</string></dict>",
                 "<key>password</key><dict><key>x</key><string>y</string></dict>"},
        // header and log-line form
        MaskCase{"Token: abc def\r\nAccept: */*", "Token: ***\r\nAccept: */*"},
        MaskCase{"login with password: hunter2", "login with password: ***"},
        MaskCase{"X-SessionId:\tS1\nnext: 1", "X-SessionId:\t***\nnext: 1"},
        MaskCase{"phone: 138", "phone: 138"},
        // query
        MaskCase{"a=1&password=xyz&b=2", "a=1&password=***&b=2"},
        MaskCase{"GET /x?hash=9F&token=T#f", "GET /x?hash=***&token=***#f"},
        MaskCase{"phone=138&name=Anna", "phone=138&name=Anna"},
        MaskCase{"", ""}));

TEST(LogTest, MessagesAreMaskedBeforeTheSink)
{
    ScopedLogCapture capture;
    logInfo("Session", R"(Response: {"sessionId":"S-123","errorcode":0})");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].tag, "Session");
    EXPECT_EQ(lines[0].level, LogLevel::Info);
    EXPECT_EQ(lines[0].message.find("S-123"), std::string::npos);
    EXPECT_TRUE(capture.contains(R"("errorcode":0)"));
}

TEST(LogTest, LevelsBelowMinimumAreDropped)
{
    ScopedLogCapture capture;
    const LogLevel before = setMinimumLogLevel(LogLevel::Warning);
    logInfo("t", "quiet");
    logError("t", "loud");
    setMinimumLogLevel(before);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "loud");
}

TEST(LogTest, MaskValueShowsPresenceOrLength)
{
    EXPECT_EQ(maskValue(""), "(empty)");
    EXPECT_EQ(maskValue("secret"), "(set)");
    EXPECT_EQ(maskValue("secret", true), "(set, 6 bytes)");
}

namespace {

// Set by an exit handler registered before the log's first line: it runs once the
// process's exit has passed what the log made of itself at that line.
std::atomic<bool> g_pastTheLog{false};

// A kept queue's work that logs while the process ends, after the statics made after the
// queue have gone (as the platform's sign-out at the end does, or a screen's queue that
// is never joined).
void endWhileAQueueLogs()
{
    platform::SerialQueue& queue = platform::SerialQueue::shared("logsAtExit");
    std::atexit([] {
        g_pastTheLog = true;
        g_pastTheLog.notify_all();
    });
    logInfo("exit", "the first line of the process");
    queue.async([] {
        g_pastTheLog.wait(false);
        logWarning("exit", "a line while the process ends");
    });
    std::exit(0);
}

} // namespace

// The log is kept for the life of the process: a thread that logs while the process
// exits finds its sink, never a freed one.
TEST(LogAtExit, AQueueLogsWhileTheProcessEnds)
{
    // The program runs threads from its load: the child runs it again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWhileAQueueLogs(), ::testing::ExitedWithCode(0), "a line while the process ends");
}
