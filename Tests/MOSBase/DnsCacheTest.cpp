// Host-name cache: refresher passes, least-recently-used eviction, long names.
// Time is virtual (a replaceable clock) and passes are run by the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <string>
#include <thread>

#include "MOS.h"
#include "OSU.h"

namespace {

std::atomic<uint32_t> g_now{0};
uint32_t virtualClock()
{
    return g_now.load();
}

// Lookups answer only on the test's own thread while it allows them, so the
// background refresher cannot resolve anything behind the test's back.
std::atomic<bool> g_lookupsAllowed{false};
std::thread::id g_testThread;
// A distinct address per name: 10.x.y.z from a hash of the name; names
// beginning with "unknown" do not resolve.
uint32_t addressFor(const char *name)
{
    std::string n(name);
    if (n.rfind("unknown", 0) == 0) return 0;
    uint32_t h = 2166136261u;
    for (unsigned char c : n) h = (h ^ c) * 16777619u;
    return htonl(0x0A000000u | (h & 0x00FFFFFFu) | 1u);
}

uint32_t fakeLookup(const char *name)
{
    if (!g_lookupsAllowed.load() || std::this_thread::get_id() != g_testThread) return 0;
    return addressFor(name);
}

int quietPrint(const char *, va_list)
{
    return 0;
}

class DnsCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MOS_SetPrintHook(quietPrint);
        MOS_SetClockSource(virtualClock);
        g_now = 1000;
        g_lookupsAllowed = false;
        g_testThread = std::this_thread::get_id();
        DNS_SetLookupHook(fakeLookup);
        ASSERT_EQ(0, DNS_Init());
    }
    void TearDown() override
    {
        DNS_Cleanup();
        DNS_SetLookupHook(nullptr);
        MOS_SetClockSource(nullptr);
        MOS_SetPrintHook(nullptr);
    }
    static int pass()
    {
        g_lookupsAllowed = true;
        int n = DNS_RefreshPass();
        g_lookupsAllowed = false;
        return n;
    }
    static int slotOf(const std::string &name)
    {
        char buf[DNS_MAX_NAME_LEN + 1];
        for (int i = 0; i < DNS_SLOT_COUNT; ++i) {
            if (DNS_GetSlot(i, buf, nullptr) == 1 && name == buf) return i;
        }
        return -1;
    }
    static int slotsInUse()
    {
        int n = 0;
        for (int i = 0; i < DNS_SLOT_COUNT; ++i) n += DNS_GetSlot(i, nullptr, nullptr) == 1;
        return n;
    }
};

}  // namespace

TEST_F(DnsCacheTest, LocalhostResolvesOnARefresherPass)
{
    DNS_SetLookupHook(nullptr);  // the real system lookup
    EXPECT_EQ(0u, DNS_Resolve("localhost"));
    ASSERT_GE(DNS_RefreshPass(), 0);
    EXPECT_EQ(htonl(0x7F000001u), DNS_Resolve("localhost"));
}

TEST_F(DnsCacheTest, DottedAddressesBypassTheCache)
{
    EXPECT_EQ(htonl(0x0A000001u), DNS_Resolve("10.0.0.1"));
    EXPECT_EQ(0, slotsInUse());
    EXPECT_EQ(0u, DNS_Resolve(""));
    EXPECT_EQ(0u, DNS_Resolve(nullptr));
    EXPECT_EQ(0, slotsInUse());
}

TEST_F(DnsCacheTest, ResolvedNamesAreRefreshedOnlyWhenOld)
{
    EXPECT_EQ(0u, DNS_Resolve("cam.example"));
    EXPECT_EQ(0u, DNS_Resolve("unknown.example"));
    EXPECT_EQ(2, pass());
    EXPECT_EQ(addressFor("cam.example"), DNS_Resolve("cam.example"));
    EXPECT_EQ(0u, DNS_Resolve("unknown.example"));

    struct Step {
        uint32_t advanceMs;
        int lookups;  // on the next pass
    };
    // The unresolved name is tried on every pass; the resolved one at 60 s.
    const Step steps[] = {{1000, 1}, {58000, 1}, {999, 1}, {1, 2}, {1000, 1}};
    for (const auto &s : steps) {
        g_now += s.advanceMs;
        EXPECT_EQ(s.lookups, pass()) << "after " << g_now.load();
    }
}

TEST_F(DnsCacheTest, FullCacheEvictsTheLeastRecentlyUsedName)
{
    for (int i = 0; i < DNS_SLOT_COUNT; ++i) {
        g_now = 1000 + static_cast<uint32_t>(i);
        DNS_Resolve(("host" + std::to_string(i)).c_str());
    }
    EXPECT_EQ(DNS_SLOT_COUNT, slotsInUse());
    pass();
    g_now = 5000;
    EXPECT_NE(0u, DNS_Resolve("host0"));  // a hit makes host0 recent again

    g_now = 5001;
    int victim = slotOf("host1");
    ASSERT_GE(victim, 0);
    EXPECT_EQ(0u, DNS_Resolve("host128"));
    EXPECT_EQ(victim, slotOf("host128"));
    EXPECT_EQ(-1, slotOf("host1"));
    EXPECT_GE(slotOf("host0"), 0);
    uint32_t ip = 1;
    DNS_GetSlot(victim, nullptr, &ip);
    EXPECT_EQ(0u, ip);  // unknown until the next pass
    pass();
    EXPECT_EQ(addressFor("host128"), DNS_Resolve("host128"));
}

TEST_F(DnsCacheTest, EvictionSurvivesTheTickWrap)
{
    // Names added just before the wrap are older than names added after it.
    for (int i = 0; i < DNS_SLOT_COUNT; ++i) {
        g_now = 0xFFFFFFC0u + static_cast<uint32_t>(i);  // wraps at i = 64
        DNS_Resolve(("w" + std::to_string(i)).c_str());
    }
    g_now = 0x100u;
    int oldest = slotOf("w0");
    DNS_Resolve("newcomer");
    EXPECT_EQ(oldest, slotOf("newcomer"));
}

TEST_F(DnsCacheTest, EqualAgesEvictTheLowestSlot)
{
    g_now = 42;
    for (int i = 0; i < DNS_SLOT_COUNT; ++i) DNS_Resolve(("same" + std::to_string(i)).c_str());
    DNS_Resolve("one-more");
    EXPECT_EQ(0, slotOf("one-more"));
}

TEST_F(DnsCacheTest, LongNamesAreKeptWholeUpToTheDnsLimit)
{
    struct Case {
        size_t length;
        bool cached;
    };
    for (const Case &c : {Case{63, true}, Case{64, true}, Case{100, true}, Case{DNS_MAX_NAME_LEN, true},
                          Case{DNS_MAX_NAME_LEN + 1, false}, Case{1000, false}}) {
        std::string name(c.length, 'h');
        name.replace(0, 4, "long");
        EXPECT_EQ(0u, DNS_Resolve(name.c_str())) << c.length;
        EXPECT_EQ(c.cached, slotOf(name) >= 0) << c.length;
        pass();
        uint32_t expect = c.cached ? addressFor(name.c_str()) : 0u;
        EXPECT_EQ(expect, DNS_Resolve(name.c_str())) << c.length;
    }
    // A near-miss of a long name is a different name, not a truncated match.
    std::string a(100, 'a');
    std::string b = a + "b";
    DNS_Resolve(a.c_str());
    pass();
    EXPECT_EQ(0u, DNS_Resolve(b.c_str()));
}

TEST_F(DnsCacheTest, StoppedCacheKnowsNothing)
{
    DNS_Cleanup();
    EXPECT_EQ(0u, DNS_Resolve("10.0.0.1"));
    EXPECT_EQ(0u, DNS_Resolve("cam.example"));
    EXPECT_EQ(-1, DNS_RefreshPass());
    EXPECT_EQ(-1, DNS_GetSlot(0, nullptr, nullptr));
    ASSERT_EQ(0, DNS_Init());
    EXPECT_EQ(0, DNS_Init());  // already running
    EXPECT_EQ(-1, DNS_GetSlot(DNS_SLOT_COUNT, nullptr, nullptr));
}
