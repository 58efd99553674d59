// The C base's, the message channel's and the SDK's lines in the application's log:
// levels kept, masked, each line once, the SDK's trace off unless asked for.
#include "Classes/shell/LogBridges.h"

#include "CPBase/MC/Src/llMCInternal.h"
#include "KWYLib/Classes/SdkDebugLog.h"
#include "MOSBase/OSUtils/Src/OSULog.h"
#include "Platform/Core/Log.h"
#include "Tests/Support/ProcessEnd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kv::shell::test {
namespace {

using platform::LogLevel;

class LogBridgesTest : public ::testing::Test {
protected:
    void SetUp() override { installLogBridges(); }
    void TearDown() override { removeLogBridges(); }

    // The lines `print` puts in the application's log.
    static std::vector<platform::ScopedLogCapture::Line> linesOf(const std::function<void()>& print)
    {
        platform::ScopedLogCapture capture;
        print();
        return capture.lines();
    }
};

struct Case {
    const char* name;
    std::function<void()> print;
    LogLevel level;
    const char* tag;
    const char* message;
};

TEST_F(LogBridgesTest, EachLineArrivesOnceWithItsLevelAndMasked)
{
    const Case cases[] = {
        {"ordinary C base line", [] { XXprintf("DTC_StartUp OK. Version: %s.\r\n", "1.0"); }, LogLevel::Info, "MOS",
         "DTC_StartUp OK. Version: 1.0."},
        {"critical level", [] { OSULog_LevelPrintf("[%s] disk gone\r\n", "CR"); }, LogLevel::Error, "MOS",
         "[CR] disk gone"},
        {"exception level", [] { OSULog_LevelPrintf("[%s] odd reply\r\n", "EX"); }, LogLevel::Warning, "MOS",
         "[EX] odd reply"},
        {"unprefixed print in pieces",
         [] {
             nprintf("print memery ");
             nprintf("at 0x0(4):\r\n");
         },
         LogLevel::Info, "MOS", "print memery at 0x0(4):"},
        {"secret in a C base line", [] { XXprintf("relay answered token=%s\r\n", "T42ABCDEF"); }, LogLevel::Info, "MOS",
         "relay answered token=***"},
        {"channel failure", [] { llMC_Log(1, "llMC_Run Register recv failed result: %d.\r\n", 7); }, LogLevel::Error,
         "MC", "llMC_Run Register recv failed result: 7."},
        {"channel progress", [] { llMC_Log(2, "\tpszEPID: %s.\r\n", "E"); }, LogLevel::Debug, "MC", "\tpszEPID: E."},
        {"channel unusual traffic", [] { llMC_Log(3, "llMC_Run OnRecvBody recv other drop.\r\n"); }, LogLevel::Warning,
         "MC", "llMC_Run OnRecvBody recv other drop."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = linesOf(c.print);
        ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? std::string("none") : lines.back().message);
        EXPECT_EQ(lines[0].level, c.level);
        EXPECT_EQ(lines[0].tag, c.tag);
        EXPECT_EQ(lines[0].message, c.message);
    }
}

TEST_F(LogBridgesTest, TheSdkTraceIsOffUnlessAskedFor)
{
    EXPECT_FALSE(omtx2_sdk::SdkDebugEnabled());
    EXPECT_TRUE(linesOf([] { omtx2_sdk::SdkDebugLine("Request: <M Type=\"Req\"/>"); }).empty());

    installLogBridges(true);
    EXPECT_TRUE(omtx2_sdk::SdkDebugEnabled());
    const auto lines = linesOf([] { omtx2_sdk::SdkDebugLine("Response: <Token Value=\"abc\"/> sessionid=77\n"); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::Debug);
    EXPECT_EQ(lines[0].tag, "SDK");
    EXPECT_EQ(lines[0].message, "Response: <Token Value=\"abc\"/> sessionid=***");

    installLogBridges();
    EXPECT_FALSE(omtx2_sdk::SdkDebugEnabled());
}

TEST_F(LogBridgesTest, RemovedBridgesPassNothingOn)
{
    removeLogBridges();
    EXPECT_TRUE(linesOf([] {
                    XXprintf("after removal\r\n");
                    llMC_Log(1, "after removal.\r\n");
                }).empty());
}

// Set in the death test's process only: its exit ends with a line of the C base.
std::atomic<bool> g_logOnceTheStaticsHaveGone{false};

// Runs at the very end of the process's exit, once its statics have been destroyed: a thread
// of the C base that is still running then logs the end of a line begun before.
__attribute__((destructor)) void logOnceTheStaticsHaveGone()
{
    if (!g_logOnceTheStaticsHaveGone.load()) return;
    std::thread([] { nprintf("and its end\r\n"); }).join();
}

[[noreturn]] void exitWithALineOfTheBaseUnderWay()
{
    kvtest::ending::endWithinAFewSeconds();
    installLogBridges();
    nprintf("the start of a line longer than a short text, "); // held until its end comes
    g_logOnceTheStaticsHaveGone = true;
    kvtest::ending::endProcess(0);
}

// The bridge of the C base's log lives as long as the process: a thread of the C base that
// logs while the process exits finds it, never a destroyed one.
TEST(NothingLostAtExit, TheCBasesLogBridgeOutlivesTheStatics)
{
    // The program runs threads from its load: the child runs it again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kvtest::ending::NoLeakScanInCases noLeakScan;
    EXPECT_EXIT(exitWithALineOfTheBaseUnderWay(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kv::shell::test
