// The packet pool between the receive and decode threads: the frame-loss
// rule as a table, and every packet always in exactly one place.
#include "KWYLib/Classes/Video/FramePool.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

using namespace omtx2_sdk;

namespace {

// Fills the pool's filled list with packets whose key flags follow `keys`
// ('K' key, '.' other) and timestamps 0, 10, 20...
void fill(CVideoPacketPool& pool, const std::string& keys, std::atomic<bool>& lost, std::atomic<bool>& faster,
          uint32_t ts = 0)
{
    for (char k : keys) {
        _TFramePacket* p = pool.takeEmpty();
        ASSERT_NE(p, nullptr);
        p->flags = k == 'K' ? 0x80 : 0;
        p->timestamp = ts;
        ts += 10;
        pool.offer(p, lost, faster);
    }
}

// Timestamps of the waiting packets, oldest first.
std::vector<uint32_t> drain(CVideoPacketPool& pool)
{
    std::vector<uint32_t> out;
    while (pool.consumeOldest([&](const _TFramePacket& p, uint32_t) { out.push_back(p.timestamp); })) {
    }
    return out;
}

struct LossCase {
    const char* name;
    std::string waiting;  // 33 packets already waiting (the first is a key frame or not)
    char arriving;        // 'K' or '.'
    std::size_t wantWaiting;
    uint32_t wantOldestTs;  // of the waiting list after the arrival
    bool wantLost;
    friend void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }
};

class FrameLossTest : public ::testing::TestWithParam<LossCase> {};

TEST_P(FrameLossTest, Rule)
{
    const auto& c = GetParam();
    CVideoPacketPool pool(40, 64);
    std::atomic<bool> lost{false}, faster{false};
    // The list is built with the rule held off, as if the decoder had kept up.
    {
        std::atomic<bool> off{false}, ignored{false};
        std::string first = c.waiting.substr(0, 32);
        fill(pool, first, off, ignored);
        // The 33rd arrives while 32 wait: no rule yet.
        fill(pool, c.waiting.substr(32), off, ignored, 320);
        ASSERT_FALSE(ignored.load());
        ASSERT_EQ(pool.filledCount(), 33u);
    }
    _TFramePacket* p = pool.takeEmpty();
    p->flags = c.arriving == 'K' ? 0x80 : 0;
    p->timestamp = 9999;
    pool.offer(p, lost, faster);
    EXPECT_TRUE(faster.load());
    EXPECT_EQ(lost.load(), c.wantLost);
    EXPECT_EQ(pool.filledCount(), c.wantWaiting);
    EXPECT_EQ(pool.filledCount() + pool.emptyCount(), 40u);
    auto ts = drain(pool);
    if (!ts.empty()) {
        EXPECT_EQ(ts.front(), c.wantOldestTs);
    }
}

std::string pattern(std::size_t keyAt, std::size_t keyAt2 = std::string::npos)
{
    std::string s(33, '.');
    if (keyAt < s.size()) s[keyAt] = 'K';
    if (keyAt2 < s.size()) s[keyAt2] = 'K';
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameLossTest,
    ::testing::Values(
        // The newest key frame becomes the oldest waiting packet.
        LossCase{"NewestKeyBecomesOldest", pattern(0, 20), '.', 13 + 1, 200, false},
        LossCase{"KeyAtEnd", pattern(32), '.', 1 + 1, 320, false},
        LossCase{"KeyFirstDropsNothing", pattern(0), '.', 33 + 1, 0, false},
        // No key frame waiting: everything goes and frames are discarded
        // up to the next key frame, the arriving one too.
        LossCase{"NoKeyDropsAll", std::string(33, '.'), '.', 0, 0, true},
        // ...unless the arriving frame is that key frame.
        LossCase{"NoKeyButArrivingKeyKept", std::string(33, '.'), 'K', 1, 9999, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FramePool, ThirtyTwoWaitingDoNotTriggerRule)
{
    CVideoPacketPool pool(35, 64);
    std::atomic<bool> lost{false}, faster{false};
    fill(pool, std::string(33, '.'), lost, faster);
    EXPECT_FALSE(faster.load());
    EXPECT_EQ(pool.filledCount(), 33u);
}

TEST(FramePool, KeepsEveryFrameWhenDropsAreOff)
{
    CVideoPacketPool pool(40, 64);
    std::atomic<bool> lost{false}, faster{false};
    uint32_t ts = 0;
    for (int i = 0; i < 40; ++i) {
        _TFramePacket* p = pool.takeEmpty();
        ASSERT_NE(p, nullptr);
        p->timestamp = ts;
        ts += 10;
        pool.offer(p, lost, faster, false);
    }
    EXPECT_EQ(pool.filledCount(), 40u);
    EXPECT_FALSE(faster.load());
    EXPECT_EQ(pool.takeEmpty(), nullptr);  // the receive side has to wait
}

TEST(FramePool, DiscardsWhileFrameLost)
{
    CVideoPacketPool pool(35, 64);
    std::atomic<bool> lost{true}, faster{false};
    fill(pool, "...", lost, faster);
    EXPECT_EQ(pool.filledCount(), 0u);
    EXPECT_EQ(pool.emptyCount(), 35u);
}

TEST(FramePool, SpanIsNewestMinusOldestWaiting)
{
    CVideoPacketPool pool(35, 64);
    std::atomic<bool> lost{false}, faster{false};
    fill(pool, "K...", lost, faster);  // 0, 10, 20, 30
    std::vector<uint32_t> spans;
    while (pool.consumeOldest([&](const _TFramePacket&, uint32_t span) { spans.push_back(span); })) {
    }
    EXPECT_EQ(spans, (std::vector<uint32_t>{20, 10, 0, 0}));
}

TEST(FramePool, RunsDryWhenAllPacketsAreOut)
{
    CVideoPacketPool pool(35, 307200);
    std::vector<_TFramePacket*> held;
    for (int i = 0; i < 35; ++i) {
        auto* p = pool.takeEmpty();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->length, 307200u);
        ASSERT_NE(p->pData, nullptr);
        held.push_back(p);
    }
    EXPECT_EQ(pool.takeEmpty(), nullptr);
    for (auto* p : held) pool.returnEmpty(p);
    EXPECT_EQ(pool.emptyCount(), 35u);
}

// Pages of [p, p + size) the process holds in memory now.
std::size_t residentPages(const uint8_t* p, std::size_t size)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(p) / page * page;
    const std::size_t count = (reinterpret_cast<uintptr_t>(p) + size - start + page - 1) / page;
    std::vector<unsigned char> in(count);
    if (mincore(reinterpret_cast<void*>(start), count * page, in.data()) != 0) {
        ADD_FAILURE() << "mincore failed";
        return count;
    }
    return static_cast<std::size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
}

// Three rounds through every packet of `pool`, each time a frame of `frame` bytes of
// 0xAB read into it; `check` sees each packet as it is handed out.
void cycle(CVideoPacketPool& pool, uint32_t frame, const std::function<void(_TFramePacket&)>& check)
{
    for (int round = 0; round < 3; ++round) {
        std::vector<_TFramePacket*> held;
        for (int i = 0; i < 35; ++i) {
            _TFramePacket* p = pool.takeEmpty();
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(p->filled, 0u);
            check(*p);
            std::fill(p->pData, p->pData + frame, uint8_t{0xAB});
            p->filled = frame;
            held.push_back(p);
        }
        for (auto* p : held)
            pool.putFilled(p);
        while (_TFramePacket* p = pool.takeFilled())
            pool.returnEmpty(p);
    }
}

constexpr uint32_t kCapacity = 307200;
constexpr uint32_t kSmallFrame = 3000;  // one or two pages

TEST(FramePool, APacketComesOutAllZeroAfterAFrameFilledIt)
{
    CVideoPacketPool pool(35, kCapacity);
    cycle(pool, kSmallFrame, [](_TFramePacket& p) {
        const uint8_t* begin = p.pData;
        const uint8_t* end = begin + kCapacity;
        EXPECT_EQ(std::find_if(begin, end, [](uint8_t b) { return b != 0; }), end)
            << "a packet handed out with the last frame's bytes";
    });
}

// Small frames hold memory for what they filled, not for every packet's whole capacity
// (35 packets of 300 KB would be 10 MB resident for a stream of small frames).
TEST(FramePool, SmallFramesKeepOnlyTheirOwnPagesResident)
{
    CVideoPacketPool pool(35, kCapacity);
    cycle(pool, kSmallFrame, [](_TFramePacket&) {});
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<_TFramePacket*> held;
    for (int i = 0; i < 35; ++i) {
        _TFramePacket* p = pool.takeEmpty();
        ASSERT_NE(p, nullptr);
        EXPECT_LE(residentPages(p->pData, kCapacity), (kSmallFrame + page - 1) / page + 1) << "packet " << i;
        held.push_back(p);
    }
    for (auto* p : held)
        pool.returnEmpty(p);
}

// The picture size a packet carries, in units of 8: the announced size cut to a
// multiple of 8 up to 2040 pixels a side, scaled down with its aspect beyond.
struct PictureSizeCase {
    uint16_t width, height;
    int width8, height8;
};

TEST(FramePacketPictureSize, FitsTheLongerSideInto2040KeepingTheAspect)
{
    const PictureSizeCase cases[] = {
        {0, 0, 0, 0},             {7, 7, 0, 0},             {8, 8, 1, 1},
        {704, 576, 88, 72},       {1285, 723, 160, 90},     {2040, 2040, 255, 255},
        {2047, 1535, 255, 191},   {2048, 1536, 255, 191},   {2560, 1440, 255, 143},
        {1920, 2160, 227, 255},   {4096, 2160, 255, 134},   {2160, 4096, 134, 255},
        {65535, 65535, 255, 255}, {65535, 8, 255, 1},       {4096, 7, 255, 0},
        {7, 4096, 0, 255},        {2041, 16, 255, 2},
    };
    for (const PictureSizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        _TFramePacket p;
        p.setPictureSize(c.width, c.height);
        EXPECT_EQ(p.width8, c.width8);
        EXPECT_EQ(p.height8, c.height8);
    }
}

}  // namespace
