// Cameras of every size through the flat API against the stand-in access server
// and relay: a picture larger than the video data callback can carry (2040 pixels
// a side) reaches it whole, scaled down with its aspect kept, in the single-stream
// mode the application plays live video in and in the render mode of replays; a
// smaller one keeps its size.
#include "KWYLib/Classes/KWYSDK.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "KWYLib/Classes/ResData.h"
#include "Standin/AccessServer/AccessServer.h"
#include "Standin/MediaRelay/MediaRelay.h"
#include "Tests/KWYLib/Video/VideoTestClips.h"
#include "Tests/Support/Watched.h"

using namespace omtx2_sdk;
using namespace videotest;
using namespace std::chrono_literals;

namespace {

// The cameras, in the order of their video inputs on the stand-in's one device.
const std::vector<std::string> kSizes = {"1280x720", "2040x1530", "2048x1536", "2560x1440", "1920x2160", "4096x2160"};

// A picture as the callback handed it over.
struct Picture {
    int width = 0;   // the callback's width / 8, times 8
    int height = 0;
    uint32_t lineSize = 0;
    bool whole = false;  // showsTheWholeQuadPicture
};

struct Pictures {
    std::vector<Picture> seen;
};

void onPicture(uint8_t* data, uint32_t len, uint32_t, uint32_t, const char*, void* user, uint8_t w8, uint8_t h8)
{
    Picture p;
    p.width = w8 * 8;
    p.height = h8 * 8;
    p.lineSize = len;
    p.whole = showsTheWholeQuadPicture(data, p.width, p.height, static_cast<int>(len));
    static_cast<kvtest::Watched<Pictures>*>(user)->update([&](Pictures& s) { s.seen.push_back(p); });
}

class BigCameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin::PlatformPU pu;
        pu.puid = "P1";
        for (std::size_t i = 0; i < kSizes.size(); ++i) {
            auto clip = standin::H264Clip::load(std::string(KWY_VIDEO_CLIP_DIR) + "/quad-" + kSizes[i] + ".h264");
            ASSERT_TRUE(clip.has_value()) << kSizes[i];
            ASSERT_EQ(std::to_string(clip->width) + "x" + std::to_string(clip->height), kSizes[i])
                << "the relay announces the clip's own size";
            relayConfig_.clips.push_back(*clip);
            standin::PlatformResource camera;
            camera.type = "IV";
            camera.idx = static_cast<int>(i);
            camera.clip = static_cast<int>(i);
            pu.resources.push_back(camera);
        }
        standin::PlatformModel model;
        model.systemName = "Sys";
        model.pus = {pu};
        access_.setPlatform(model);
        relayConfig_.pacing = standin::RelayPacing::RealTime;
        relayConfig_.clipForToken = [this](const std::string& token) -> std::optional<std::size_t> {
            auto started = access_.streamForToken(token);
            auto platform = access_.platform();
            if (!started || !platform) return std::nullopt;
            return platform->clipFor(started->device, started->playedIdx, relayConfig_.clips.size());
        };
        relayConfig_.tokenCheck = [this](const std::string& t) { return access_.streamForToken(t).has_value(); };
        ASSERT_TRUE(access_.start());
        relay_ = std::make_unique<standin::MediaRelay>(relayConfig_);
        ASSERT_TRUE(relay_->start());
        access_.setRelay("127.0.0.1", relay_->port());
    }
    void TearDown() override
    {
        KWY_StopVideo();
        KWY_Logout();
        KWY_SetVideoCallBack(nullptr, nullptr, nullptr);
        if (relay_) relay_->stop();
        access_.stop();
    }
    void login(bool renderMode)
    {
        KWY_Init(renderMode);
        ASSERT_EQ(KWY_Login("127.0.0.1", access_.port(), "user", "secret", "E", "0551", "iBelmaraKinderview", "", false,
                            false),
                  0);
    }

    // Plays the camera of kSizes[index] until it has shown two pictures (the first
    // within 5 s of the start), and checks them against the size its relay announces.
    void playAndCheck(std::size_t index)
    {
        SCOPED_TRACE(kSizes[index]);
        const standin::H264Clip& clip = relayConfig_.clips[index];
        kvtest::Watched<Pictures> pictures;
        KWY_SetVideoCallBack(nullptr, onPicture, &pictures);
        TIVData data;
        TPUResourceInfo node;
        node.strPUResType = "IV";
        node.strPUID = "P1";
        node.nResIdx = static_cast<int8_t>(index);
        node.pResData = &data;
        TPUResourceInfo* p = &node;
        const int64_t id = 1700000000000 + static_cast<int64_t>(index);
        KWY_AddStream(id);
        ASSERT_EQ(KWY_PlayVideo(&p, id, "1", nullptr, 0, false, "", 15, 1, "H264"), 0);
        const bool first = pictures.waitUntil([](const Pictures& s) { return !s.seen.empty(); }, 5s);
        const bool second = first && pictures.waitUntil([](const Pictures& s) { return s.seen.size() >= 2; });
        EXPECT_EQ(KWY_StopVideo(), 0);
        KWY_RemoveStream(id);
        KWY_SetVideoCallBack(nullptr, nullptr, nullptr);
        ASSERT_TRUE(first) << "no picture within 5 s";
        ASSERT_TRUE(second);

        const double announced = static_cast<double>(clip.width) / clip.height;
        for (const Picture& pic : pictures.snapshot().seen) {
            EXPECT_GT(pic.width, 0);
            EXPECT_GT(pic.height, 0);
            EXPECT_LE(pic.width, 2040);
            EXPECT_LE(pic.height, 2040);
            if (clip.width <= 2040 && clip.height <= 2040) {
                EXPECT_EQ(pic.width, clip.width / 8 * 8) << "a picture that fits keeps its size";
                EXPECT_EQ(pic.height, clip.height / 8 * 8);
            } else {
                EXPECT_EQ(std::max(pic.width, pic.height), 2040) << "a larger picture fills the longer side";
            }
            ASSERT_GT(pic.height, 0);
            EXPECT_NEAR(static_cast<double>(pic.width) / pic.height / announced, 1.0, 0.01)
                << pic.width << "x" << pic.height;
            EXPECT_EQ(pic.lineSize, static_cast<uint32_t>(pic.width) * 3);
            EXPECT_TRUE(pic.whole) << "the whole picture, neither cut nor squashed";
        }
    }

    standin::AccessServer access_{[] {
        standin::AccessServerConfig c;
        c.user = "user";
        c.password = "secret";
        return c;
    }()};
    standin::MediaRelayConfig relayConfig_;
    std::unique_ptr<standin::MediaRelay> relay_;
};

// The live video screen's road: one stream at a time, each camera in turn.
class BigCameraStream : public BigCameraTest {};

TEST_F(BigCameraStream, EverySizeReachesTheCallbackWholeAndAtMost2040ASide)
{
    login(false);
    for (std::size_t i = 0; i < kSizes.size(); ++i) playAndCheck(i);
}

// Render mode (replays and downloads): its receiver keeps the size the same way.
class BigCameraRender : public BigCameraTest {};

TEST_F(BigCameraRender, A2560x1440StreamReachesTheCallbackWholeAndAtMost2040ASide)
{
    login(true);
    playAndCheck(3);
}

}  // namespace
