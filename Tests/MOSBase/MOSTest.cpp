// Portability layer: start-up counting, the tick, sleeping, sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LoopbackPair.h"
#include "MOS.h"

namespace {

// Virtual time that the tests set directly and install through MOS_SetClockSource.
std::atomic<uint32_t> g_virtualMs{0};
uint32_t virtualClock()
{
    return g_virtualMs.load();
}

// Records each sleep hook call in order as ('s', seconds) or ('m', milliseconds), so a test can
// compare the exact split.
std::vector<std::pair<char, unsigned>> g_sleeps;
void sleepSeconds(unsigned int s)
{
    g_sleeps.emplace_back('s', s);
}
void sleepMillis(unsigned int ms)
{
    g_sleeps.emplace_back('m', ms);
}

std::vector<std::string> g_printed;
// Formats into 512 bytes, so vsnprintf cuts longer messages; each call adds one entry, which lets
// printed() match whole messages.
int capturePrint(const char *fmt, va_list ap)
{
    char buf[512];
    vsnprintf(buf, sizeof(buf), fmt, ap);
    g_printed.emplace_back(buf);
    return 0;
}

class MOSTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_printed.clear();
        MOS_SetPrintHook(capturePrint);
    }
    void TearDown() override
    {
        while (MOS_GetStartupCount() > 0) MOS_Cleanup();
        MOS_SetPrintHook(nullptr);
        MOS_SetClockSource(nullptr);
        MOS_SetSleepHooks(nullptr, nullptr);
    }
    static bool printed(const std::string &text)
    {
        for (const auto &s : g_printed) {
            if (s == text) return true;
        }
        return false;
    }
};

}  // namespace

TEST_F(MOSTest, StartupAndCleanupAreCounted)
{
    struct Step {
        bool startup;  // false: cleanup
        int count;
    };
    // A clean-up at zero leaves the count at zero, and two start-ups need two clean-ups before it
    // drops back.
    const Step steps[] = {{false, 0}, {true, 1}, {true, 2}, {false, 1}, {false, 0}, {false, 0}, {true, 1}, {false, 0}};
    for (const auto &s : steps) {
        if (s.startup) {
            EXPECT_EQ(0, MOS_Startup());
        } else {
            MOS_Cleanup();
        }
        EXPECT_EQ(s.count, MOS_GetStartupCount());
    }
    // The first start-up prints the "ok" line and a nested one prints the "already" line.
    EXPECT_TRUE(printed("MOS_Startup ok: v2.2015.6.22.\r\n"));
    EXPECT_TRUE(printed("MOS_Startup already: v2.2015.6.22.\r\n"));
}

TEST_F(MOSTest, ClockThreadRunsOnlyWhileStarted)
{
    MOS_SetClockSource(virtualClock);
    g_virtualMs = 1000;
    ASSERT_EQ(0, MOS_Startup());
    ASSERT_EQ(0, MOS_Startup());
    // Here the tick changes only through the clock thread's refresh, so the loop polls for up to 5
    // s.
    g_virtualMs = 5000;
    // The clock thread picks the new time up within its period.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (MOS_GetTickCount() != 5000u && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(5000u, MOS_GetTickCount());
    MOS_Cleanup();
    EXPECT_EQ(1, MOS_GetStartupCount());  // still running after one clean-up
    MOS_Cleanup();
    EXPECT_EQ(0, MOS_GetStartupCount());
}

// A clock-thread refresh that read the old source must not land after the refresh
// made when the source is replaced: a test that installs a virtual clock would
// otherwise see one stale tick and take the difference for a long time-out.
namespace {
// Armed makes the next read from a thread other than the test thread stall, entered reports that
// the stall has begun, and released lets it finish.
std::atomic<bool> g_holdArmed{false};
std::atomic<bool> g_holdEntered{false};
std::atomic<bool> g_holdReleased{false};
std::thread::id g_testThread;
uint32_t heldClock()
{
    // exchange(false) disarms at once, so only one read stalls; later reads, including any by the
    // setter thread, return immediately.
    if (std::this_thread::get_id() != g_testThread && g_holdArmed.exchange(false)) {
        g_holdEntered = true;
        while (!g_holdReleased) std::this_thread::yield();
    }
    // The held source always returns 111, so a stale tick shows up as 111 instead of 5000.
    return 111u;
}
}  // namespace

TEST_F(MOSTest, ReplacingTheClockSourceNeverLeavesAStaleTick)
{
    g_testThread = std::this_thread::get_id();
    g_holdEntered = false;
    g_holdReleased = false;
    MOS_SetClockSource(heldClock);
    ASSERT_EQ(0, MOS_Startup());
    // Armed only after start-up, so the stall hits a read made by the clock thread.
    g_holdArmed = true;  // the clock thread's next read of the old source stalls
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!g_holdEntered && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(g_holdEntered.load());

    g_virtualMs = 5000;
    // The replacement runs on its own thread so the test thread stays free to release the stall
    // while it is in progress; the 2 ms sleep lets the setter get going first.
    std::thread setter([] { MOS_SetClockSource(virtualClock); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    g_holdReleased = true;  // the stalled refresh now stores the old source's tick
    setter.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // 5000 comes from the new source; 111 would mean the stalled refresh stored its tick last.
    EXPECT_EQ(5000u, MOS_GetTickCount());
    MOS_Cleanup();
}

TEST_F(MOSTest, TickDifferencesSurviveThe32BitWrap)
{
    struct Case {
        uint32_t start;
        uint32_t elapsed;
    };
    // For 0xFFFFFFF0 plus 0x20, the end tick wraps to 0x10, and 0x10 - 0xFFFFFFF0 is 0x20 modulo
    // 2^32; 0x7FFFFFFF and 24 days in ms, 2073600000, both stay below 2^31.
    const Case cases[] = {{0u, 25u}, {0xFFFFFFF0u, 0x20u}, {0xFFFFFFFFu, 1u}, {0x80000000u, 0x7FFFFFFFu},
                          {0xFFFFFF00u, 24u * 24u * 3600u * 1000u}};
    MOS_SetClockSource(virtualClock);
    for (const auto &c : cases) {
        g_virtualMs = c.start;
        // The tick is refreshed directly, with no start-up and so no clock thread involved.
        MOS_RefreshTick();
        uint32_t then = MOS_GetTickCount();
        g_virtualMs = c.start + c.elapsed;  // wraps modulo 2^32
        MOS_RefreshTick();
        uint32_t now = MOS_GetTickCount();
        EXPECT_EQ(c.elapsed, static_cast<uint32_t>(now - then)) << std::hex << c.start;
    }
}

TEST_F(MOSTest, SleepSplitsIntoSecondsAndMilliseconds)
{
    using Calls = std::vector<std::pair<char, unsigned>>;
    struct Case {
        unsigned ms;
        Calls calls;
    };
    // 1500 splits into 1 s and 500 ms, 61001 into 61 s and 1 ms, 0 makes no call, and
    // MOS_SLEEP_FOREVER becomes a single seconds call.
    const Case cases[] = {
        {1500, {{'s', 1}, {'m', 500}}},
        {999, {{'m', 999}}},
        {0, {}},
        {2000, {{'s', 2}}},
        {61001, {{'s', 61}, {'m', 1}}},
        {MOS_SLEEP_FOREVER, {{'s', 0x7FFFFFFFu}}},
    };
    MOS_SetSleepHooks(sleepSeconds, sleepMillis);
    for (const auto &c : cases) {
        g_sleeps.clear();
        MOS_Sleep(c.ms);
        EXPECT_EQ(c.calls, g_sleeps) << c.ms;
    }
}

TEST_F(MOSTest, NullHandlesAreToleratedWithAMessage)
{
    MOSSem_Post(nullptr);
    MOSSem_Pend(nullptr);
    MOSSem_Delete(nullptr);
    MOSMutex_Lock(nullptr);
    MOSMutex_Unlock(nullptr);
    MOSMutex_Delete(nullptr);
    const char *expected[] = {"MOSSem_Post handle is null.\r\n",  "MOSSem_Pend handle is null.\r\n",
                              "MOSSem_Delete handle is null.\r\n", "MOSMutex_Lock handle is null.\r\n",
                              "MOSMutex_Unlock handle is null.\r\n", "MOSMutex_Delete handle is null.\r\n"};
    // Each null call prints exactly one line, in call order.
    ASSERT_EQ(6u, g_printed.size());
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(expected[i], g_printed[i]);
}

TEST_F(MOSTest, SemaphoreCountsPostsAndThreadsRun)
{
    MOS_SEM sem = MOSSem_Create(0);
    ASSERT_NE(nullptr, sem);
    // Static so the lambda, which captures nothing and therefore converts to a plain function
    // pointer, can still reach it.
    static std::atomic<int> ran{0};
    ran = 0;
    auto body = [](void *arg) -> void * {
        ran++;
        MOSSem_Post(static_cast<MOS_SEM>(arg));
        return nullptr;
    };
    for (int i = 0; i < 3; ++i) ASSERT_EQ(1, MOSThread_Create(0, body, sem));
    // Each thread increments ran before it posts, so after three pends ran must be 3.
    for (int i = 0; i < 3; ++i) MOSSem_Pend(sem);
    EXPECT_EQ(3, ran.load());
    MOSSem_Delete(sem);
    // A null body is refused with 0, whereas a successful create returns 1.
    EXPECT_EQ(0, MOSThread_Create(0, nullptr, nullptr));
}

TEST_F(MOSTest, ConnectErrorsMapToLayerCodes)
{
    // Each pair maps an errno to a layer code; errors not listed here, including 0, map to -1.
    const std::pair<int, int> cases[] = {{ENETUNREACH, -2}, {ETIMEDOUT, -3}, {EHOSTUNREACH, -3},
                                         {ECONNREFUSED, -4}, {ECONNRESET, -1}, {0, -1}};
    for (const auto &c : cases) EXPECT_EQ(c.second, MOS_MapConnectError(c.first)) << c.first;
}

TEST_F(MOSTest, NonBlockingConnectToALoopbackListener)
{
    uint16_t port = 0;
    int listener = loopback::listen(&port);
    ASSERT_GE(listener, 0);
    int sock = MOS_TCPConnectNB(loopback::localhostAddress(), port);
    ASSERT_GE(sock, 0);
    int r = 1;
    // The probe returns 1 while the connect is in progress; the loop allows up to 100 waits of 50
    // ms.
    for (int i = 0; i < 100 && r == 1; ++i) {
        loopback::waitFor(sock, POLLOUT, 50);
        r = MOS_TCPConnectProbeEx(sock);
    }
    EXPECT_EQ(0, r);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    uint32_t ip = 0;
    uint16_t localPort = 0;
    EXPECT_EQ(1, MOS_GetSockName(sock, &ip, &localPort));
    EXPECT_EQ(loopback::localhostAddress(), ip);
    EXPECT_NE(0, localPort);

    // Receive: nothing yet is 0, data is its length, a closed peer is -1.
    char buf[16];
    // Nothing has been sent yet, so the non-blocking receive reports 0.
    EXPECT_EQ(0, MOS_TCPRecvNB(sock, buf, sizeof(buf)));
    ASSERT_EQ(5, send(peer, "hello", 5, 0));
    loopback::waitFor(sock, POLLIN, 2000);
    EXPECT_EQ(5, MOS_TCPRecvNB(sock, buf, sizeof(buf)));
    EXPECT_EQ(0, memcmp(buf, "hello", 5));
    close(peer);
    loopback::waitFor(sock, POLLIN, 2000);
    EXPECT_EQ(-1, MOS_TCPRecvNB(sock, buf, sizeof(buf)));
    // A zero-length buffer is also answered with -1.
    EXPECT_EQ(-1, MOS_TCPRecvNB(sock, buf, 0));

    MOS_CloseSocket(sock);
    close(listener);
    // Closing prints the descriptor number through the print hook.
    EXPECT_TRUE(printed(std::to_string(sock) + " close socket.\r\n"));
}

TEST_F(MOSTest, RefusedConnectGivesMappedAndPlainCodes)
{
    uint16_t port = 0;
    // The socket is bound but not listening, so connects to its port are refused.
    int closedPort = loopback::refusingPort(&port);
    ASSERT_GE(closedPort, 0);
    struct Case {
        bool ex;
        int expected;
    };
    // The Ex probe maps the refusal to -4, the same code MOS_MapConnectError gives ECONNREFUSED,
    // while the plain probe reports only -1.
    for (const Case &c : {Case{true, -4}, Case{false, -1}}) {
        int sock = MOS_TCPConnectNB(loopback::localhostAddress(), port);
        ASSERT_GE(sock, 0);  // loopback refusals arrive after connect returns
        int r = 1;
        for (int i = 0; i < 100 && r == 1; ++i) {
            loopback::waitFor(sock, POLLOUT, 50);
            r = c.ex ? MOS_TCPConnectProbeEx(sock) : MOS_TCPConnectProbe(sock);
        }
        EXPECT_EQ(c.expected, r) << (c.ex ? "Ex" : "plain");
        MOS_CloseSocket(sock);
    }
    close(closedPort);
    EXPECT_EQ(-1, MOS_TCPConnectProbe(-1));
    EXPECT_EQ(-1, MOS_TCPConnectProbeEx(-1));
}

TEST_F(MOSTest, ConnectRefusesNoAddress)
{
    // Both 0 and 0xFFFFFFFF count as no address and give -1.
    EXPECT_EQ(-1, MOS_TCPConnectNB(0, 80));
    EXPECT_EQ(-1, MOS_TCPConnectNB(0xFFFFFFFFu, 80));
}

TEST_F(MOSTest, UdpDatagramsOverLoopback)
{
    int a = MOS_UDPBind(loopback::localhostAddress(), 0);
    int b = MOS_UDPBind(loopback::localhostAddress(), 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    uint32_t ipB = 0;
    uint16_t portA = 0, portB = 0;
    ASSERT_EQ(1, MOS_GetSockName(a, nullptr, &portA));
    ASSERT_EQ(1, MOS_GetSockName(b, &ipB, &portB));

    char buf[8];
    uint32_t fromIp = 0;
    uint16_t fromPort = 0;
    // For UDP an empty queue gives -1, where TCP's non-blocking receive gives 0.
    EXPECT_EQ(-1, MOS_UDPRecvFromNB(b, buf, sizeof(buf), &fromIp, &fromPort));  // nothing waiting

    struct Case {
        std::string data;
        int expected;
    };
    // buf holds 8 bytes: an 8-byte datagram fits, a 9-byte one gives -1, and an empty datagram
    // gives 0.
    const Case cases[] = {{"ping", 4}, {"", 0}, {"12345678", 8}, {"123456789", -1}};
    for (const auto &c : cases) {
        EXPECT_EQ(0, MOS_UDPSendToNB(a, c.data.data(), static_cast<int>(c.data.size()), ipB, portB));
        loopback::waitFor(b, POLLIN, 2000);
        // Reset on every case so a value left from the previous case cannot satisfy the port
        // check.
        fromPort = 0;
        int n = MOS_UDPRecvFromNB(b, buf, sizeof(buf), &fromIp, &fromPort);
        EXPECT_EQ(c.expected, n) << c.data;  // an oversized datagram is refused, not cut
        if (n >= 0) {
            EXPECT_EQ(0, memcmp(buf, c.data.data(), c.data.size()));
            EXPECT_EQ(loopback::localhostAddress(), fromIp);
            EXPECT_EQ(portA, fromPort);
        }
    }
    EXPECT_EQ(-1, MOS_UDPSendToNB(a, nullptr, 4, ipB, portB));
    MOS_CloseSocket(a);
    MOS_CloseSocket(b);
}

TEST_F(MOSTest, AddressTextConversions)
{
    struct Case {
        const char *text;
        uint32_t hostOrder;
    };
    const Case cases[] = {{"127.0.0.1", 0x7F000001u}, {"10.0.0.1", 0x0A000001u},
                          {"255.255.255.255", 0xFFFFFFFFu}, {"not an address", 0xFFFFFFFFu},
                          {"1.2.3.256", 0xFFFFFFFFu}};
    for (const auto &c : cases) {
        EXPECT_EQ(htonl(c.hostOrder), MOS_InetAddr(c.text)) << c.text;
    }
    char buf[16];
    // An address converted to text comes back as the same dotted string.
    EXPECT_STREQ("192.0.2.33", MOS_IPToString(MOS_InetAddr("192.0.2.33"), buf));
    EXPECT_STREQ("255.255.255.255", MOS_IPToString(0xFFFFFFFFu, buf));
    EXPECT_EQ(htonl(0x7F000001u), MOS_GetHostByName("localhost"));
    EXPECT_EQ(0u, MOS_GetHostByName(""));
    EXPECT_EQ(0u, MOS_GetHostByName(nullptr));
}

TEST_F(MOSTest, PrintGoesToTheHookAndLocalTimeIsFilled)
{
    MOS_Printf("value %d.\r\n", 42);
    ASSERT_FALSE(g_printed.empty());
    EXPECT_EQ("value 42.\r\n", g_printed.back());
    struct tm t;
    memset(&t, 0, sizeof(t));
    MOS_LocalTime(&t);
    // tm_year of at least 120 shows the struct was filled from the clock rather than left zeroed.
    EXPECT_GE(t.tm_year, 120);
    EXPECT_EQ(getpid(), MOS_GetPid());
}
