// The stream threads reading through a real data channel from the stand-in
// relay: pictures of the clip's colour arrive, and the threads end cleanly.
#include "KWYLib/Classes/Video/VideoStream.h"

#include <gtest/gtest.h>

#include <chrono>

#include "CPBase/DTC/Src/DTC.h"
#include "Standin/MediaRelay/MediaRelay.h"
#include "Tests/KWYLib/Video/PictureWatch.h"
#include "Tests/KWYLib/Video/VideoTestClips.h"
#include "Tests/Support/Eventually.h"

using namespace omtx2_sdk;
using namespace videotest;

namespace {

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
    Watch watch;
    settings.setVideoCallBack(nullptr, onVideo, &watch);
    settings.setStreamErrorCallBack(onStreamError, &watch);
    CVideoStream stream(settings);
    ASSERT_TRUE(stream.start(channelReader(h)));
    watch.waitPictures(30);
    // A dropped relay is a read error: reported once, and the threads end once the
    // pictures already taken are decoded (slow under a sanitizer on a loaded machine).
    relay.dropConnections();
    kvtest::eventually([&] { return !stream.active(); }, std::chrono::seconds(120));
    EXPECT_FALSE(stream.active());
    stream.stop();
    DTC_Delete(h);
    const Seen seen = watch.seen.snapshot();
    EXPECT_GE(seen.timestamps.size(), 30u);
    ASSERT_FALSE(seen.timestamps.empty());
    EXPECT_EQ(seen.timestamps[0], 0u);
    EXPECT_EQ(seen.w8, 22);
    EXPECT_EQ(seen.h8, 18);
    EXPECT_LE(seen.worst, kTolerance);
    ASSERT_EQ(seen.errors.size(), 1u);
    // The drop fails the receive, or the channel's keep-alive when one falls due
    // first (every 5 s: a slow run reaches it).
    const int32_t error = static_cast<int32_t>(seen.errors[0]);
    EXPECT_TRUE(error == -4008 || error == -4007) << error;
}

}  // namespace
