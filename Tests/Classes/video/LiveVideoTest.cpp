// The live video screen on the real SDK against the stand-in access server (the demo
// platform) and media relay: the decoded picture on screen, the thumbnail written when
// it stops, a broken media channel, a switch to the second stream, and leaving while the
// relay holds its answer.
#include "Classes/video/ResourceManager.h"
#include "Classes/video/SnapshotCache.h"
#include "Classes/video/VideoPlayViewController.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/NavigationController.h"
#include "Standin/AccessServer/AccessServer.h"
#include "Standin/AccessServer/DemoPlatform.h"
#include "Standin/MediaRelay/MediaRelay.h"
#include "Tests/Classes/video/VideoScreenTest.h"
#include "Tests/KWYLib/Video/VideoTestClips.h"
#include "Tests/Platform/UI/FacilityFakes.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <chrono>

using namespace kv::video;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPuid = "151000000000000001"; // the demo platform's classroom camera

class LiveVideoTest : public videotest::VideoScreenTest {
protected:
    void SetUp() override
    {
        VideoScreenTest::SetUp();
        KWY_Init(false);
        standin::installDemoPlatform(access);
        ASSERT_TRUE(access.start());
        auto clip = standin::H264Clip::load(std::string(KWY_VIDEO_CLIP_DIR) + "/lime-176x144.h264");
        ASSERT_TRUE(clip.has_value());
        relayConfig.clips.push_back(*clip);
        relayConfig.pacing = standin::RelayPacing::RealTime;
        relayConfig.tokenCheck = [this](const std::string& t) {
            for (const auto& issued : access.issuedTokens())
                if (issued == t)
                    return true;
            return false;
        };
    }
    void TearDown() override
    {
        VideoScreenTest::TearDown();
        KWY_StopVideo();
        KWY_Logout();
        KWY_SetVideoCallBack(nullptr, nullptr, nullptr);
        KWY_SetStreamErrorCallBack(nullptr, nullptr);
        for (auto& r : relays)
            r->stop();
        access.stop();
    }

    standin::MediaRelay& startRelay(standin::MediaRelayConfig config)
    {
        relays.push_back(std::make_unique<standin::MediaRelay>(config));
        EXPECT_TRUE(relays.back()->start());
        access.setRelay("127.0.0.1", relays.back()->port());
        return *relays.back();
    }
    std::shared_ptr<VideoPlayViewController> make()
    {
        Camera c;
        c.puid = kPuid;
        c.name = "Classroom camera";
        c.port = std::to_string(access.port());
        c.epid = "E";
        return VideoScreenTest::make(c);
    }
    // The picture shown, once one is.
    bool waitForPicture(std::chrono::milliseconds timeout = 15s)
    {
        return platform::MainQueue::runUntil([&] { return !screen->videoView()->imageView()->image().isNull(); },
                                             timeout);
    }
    int worstShownPixel()
    {
        const QImage shown = screen->videoView()->imageView()->image().pixels().convertToFormat(QImage::Format_RGB888);
        return videotest::worstPixel(shown.constBits(), shown.width(), shown.height(),
                                     static_cast<int>(shown.bytesPerLine()), videotest::kLime);
    }

    standin::AccessServer access{[] {
        standin::AccessServerConfig c;
        c.user = "user";
        c.password = "secret";
        return c;
    }()};
    standin::MediaRelayConfig relayConfig;
    std::vector<std::unique_ptr<standin::MediaRelay>> relays;
    uitest::FakeDeviceServices services;
};

TEST_F(LiveVideoTest, ShowsTheDecodedPictureAndLeavesItAsTheThumbnail)
{
    startRelay(relayConfig);
    show(make());
    ASSERT_TRUE(waitForPicture());
    EXPECT_EQ(screen->videoView()->imageView()->image().size(), QSizeF(176, 144));
    EXPECT_LE(worstShownPixel(), videotest::kTolerance);
    EXPECT_EQ(screen->supportStreamCount(), 2u) << "the platform's count for the camera";
    EXPECT_EQ(VideoPlayViewController::localSupportStreamForPUID(kPuid), 2);
    EXPECT_EQ(screen->toolsView()->streamCount(), 2);
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("高清当前观众"), ui::Label::systemFont(14)));
    uitest::shot(&app().window(), "live_video");

    screen->goBack();
    pump();
    const ui::Image thumb = SnapshotCache::thumnalImageForPUID(kPuid, 0);
    ASSERT_FALSE(thumb.isNull()) << "stopping keeps the last picture as the camera's thumbnail";
    EXPECT_EQ(thumb.size(), QSizeF(320, 180));
    const QColor middle = thumb.pixels().pixelColor(160, 90);
    EXPECT_LE(std::abs(middle.green() - 255) + middle.red() + middle.blue(), 3 * videotest::kTolerance);
}

TEST_F(LiveVideoTest, ABrokenMediaChannelShowsTheErrorAndIsNotRetried)
{
    standin::MediaRelayConfig broken = relayConfig;
    broken.fault = standin::RelayFault::ShortPacket;
    broken.faultAfterFrames = 6;
    startRelay(broken);
    show(make());
    ASSERT_TRUE(waitForPicture());
    ASSERT_TRUE(
        platform::MainQueue::runUntil([&] { return screen->videoView()->videoStatus() == kVideoStopped; }, 15s));
    pump();
    EXPECT_FALSE(screen->videoView()->errorImageView()->isHiddenView());
    EXPECT_TRUE(screen->videoView()->loadingLabel()->text().contains(QStringLiteral("错误码")));
    const std::size_t starts = access.startedStreams().size();
    advance(4);
    EXPECT_EQ(access.startedStreams().size(), starts) << "no new request by itself";
}

TEST_F(LiveVideoTest, AStoredCountOfTwoLetsASwitchStartTheSecondStream)
{
    VideoPlayViewController::updateSupportStream(kPuid, 2);
    startRelay(relayConfig);
    show(make());
    ASSERT_TRUE(waitForPicture());
    EXPECT_EQ(screen->toolsView()->streamCount(), 2);
    screen->toolsView()->streamButton()->tap();
    EXPECT_EQ(defaults->integer(kSelectResolution), 1);
    advance(0.6);
    ASSERT_TRUE(platform::MainQueue::runUntil(
        [&] { return access.startedStreams().size() == 2 && screen->videoView()->videoStatus() == kVideoPlaying; },
        15s));
    bool askedForSecond = false;
    for (const auto& m : access.received())
        askedForSecond = askedForSecond || m.text.find("Stream=\"1\"") != std::string::npos;
    EXPECT_TRUE(askedForSecond);
    screen->videoView()->imageView()->setImage(ui::Image());
    ASSERT_TRUE(waitForPicture());
    EXPECT_LE(worstShownPixel(), videotest::kTolerance);
}

TEST_F(LiveVideoTest, LeavingWhileTheRelayHoldsItsAnswerNeverWaitsAndANewScreenPlaysSoon)
{
    standin::MediaRelayConfig silentConfig = relayConfig;
    silentConfig.fault = standin::RelayFault::SilentBeforeStatus;
    standin::MediaRelay& silent = startRelay(silentConfig);
    show(make());
    ASSERT_TRUE(silent.waitFor([](const auto& s) { return !s.empty() && !s[0].requestBody.empty(); }, 10s));

    const auto leaving = std::chrono::steady_clock::now();
    screen->goBack();
    pump();
    std::weak_ptr<VideoPlayViewController> gone = screen;
    screen.reset();
    pump();
    EXPECT_TRUE(gone.expired());
    EXPECT_LT(std::chrono::steady_clock::now() - leaving, 1s) << "leaving never waits for the connect";

    const auto again = std::chrono::steady_clock::now();
    startRelay(relayConfig);
    show(make());
    ASSERT_TRUE(waitForPicture(10s));
    EXPECT_LT(std::chrono::steady_clock::now() - again, 10s) << "well before the 15 s connect limit";
    EXPECT_LE(worstShownPixel(), videotest::kTolerance);
}

} // namespace
