// The stream threads reading through a real data channel from the stand-in
// relay: pictures of the clip's colour arrive, and the threads end cleanly.
#include "KWYLib/Classes/Video/VideoStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "CPBase/DTC/Src/DTC.h"
#include "Standin/MediaRelay/MediaRelay.h"
#include "Tests/KWYLib/Video/VideoTestClips.h"

using namespace omtx2_sdk;
using namespace videotest;

namespace {

struct Seen {
    std::mutex m;
    int pictures = 0;
    int worst = 0;
    uint32_t firstTs = 1;
    uint8_t w8 = 0, h8 = 0;
    std::vector<uint32_t> errors;
};

void onVideo(uint8_t* data, uint32_t len, uint32_t ts, uint32_t, const char*, void* user, uint8_t w8, uint8_t h8)
{
    auto* s = static_cast<Seen*>(user);
    std::lock_guard lock(s->m);
    if (s->pictures++ == 0) s->firstTs = ts;
    s->worst = std::max(s->worst, worstPixel(data, w8 * 8, h8 * 8, static_cast<int>(len), kLime));
    s->w8 = w8;
    s->h8 = h8;
}

void onError(uint32_t code, void* user)
{
    auto* s = static_cast<Seen*>(user);
    std::lock_guard lock(s->m);
    s->errors.push_back(code);
}

// The frame read of the SDK's connection object, reduced to the channel:
// data-channel errors are moved away from the SDK's own codes by 4000.
TVideoFrameReader channelReader(DTC_HANDLE h)
{
    return [h](uint8_t* buf, uint32_t cap, int& type, bool& key, uint32_t& len) {
        int l = static_cast<int>(cap), t = 0, k = 0;
        int r = DTC_RecvRawFrame(h, reinterpret_cast<char*>(buf), &l, &t, &k, nullptr);
        if (r == 0) {
            type = t;
            key = k != 0;
            len = static_cast<uint32_t>(l);
        }
        return r > 1 ? r + 4000 : r < 0 ? r - 4000 : r;
    };
}

TEST(VideoOverChannel, RelayClipArrivesAsPictures)
{
    ASSERT_EQ(DTC_StartUp(), 0);
    standin::MediaRelayConfig config;
    auto clip = standin::H264Clip::load(std::string(KWY_VIDEO_CLIP_DIR) + "/lime-176x144.h264");
    ASSERT_TRUE(clip.has_value());
    config.clips.push_back(*clip);
    config.tokens = {"t1"};
    config.pacing = standin::RelayPacing::Burst;
    standin::MediaRelay relay(config);
    ASSERT_TRUE(relay.start());

    DTC_HANDLE h = nullptr;
    ASSERT_EQ(DTC_Create("127.0.0.1", relay.port(), "t1", "", "", "", &h), 0);
    CVideoSettings settings;
    settings.pacing = false;
    Seen seen;
    settings.setVideoCallBack(nullptr, onVideo, &seen);
    settings.setStreamErrorCallBack(onError, &seen);
    CVideoStream stream(settings);
    ASSERT_TRUE(stream.start(channelReader(h)));
    for (int i = 0; i < 1000; ++i) {
        {
            std::lock_guard lock(seen.m);
            if (seen.pictures >= 30) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A dropped relay is a read error: reported once, and the threads end.
    relay.dropConnections();
    for (int i = 0; i < 1000 && stream.active(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(stream.active());
    stream.stop();
    DTC_Delete(h);
    std::lock_guard lock(seen.m);
    EXPECT_GE(seen.pictures, 30);
    EXPECT_EQ(seen.firstTs, 0u);
    EXPECT_EQ(seen.w8, 22);
    EXPECT_EQ(seen.h8, 18);
    EXPECT_LE(seen.worst, kTolerance);
    ASSERT_EQ(seen.errors.size(), 1u);
    EXPECT_EQ(static_cast<int32_t>(seen.errors[0]), -4008);
}

}  // namespace
