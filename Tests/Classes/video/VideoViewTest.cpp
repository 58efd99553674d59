// The video view: pictures from another thread, what is shown at which status, the first
// frame of a run, padded rows, a size change, one pending draw at a time, the pan clamp
// and arc, snapshots and the thumbnail handed to the cache.
#include "Classes/video/VideoView.h"
#include "Classes/video/ResourceManager.h"
#include "Classes/video/SnapshotCache.h"
#include "Platform/UI/Controls.h"
#include "Tests/Platform/UI/FacilityFakes.h"
#include "Tests/Platform/UI/UiTestSupport.h"
#include "Tests/Support/HeldQueue.h"
#include "Tests/Support/KwyFake.h"
#include "Tests/Support/ScopedUmask.h"

#include <QDateTime>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <thread>

using namespace kv::video;
namespace fs = std::filesystem;

namespace {

// A picture whose every pixel tells where it is: R = x, G = y, B = seed.
std::vector<uint8_t> pattern(int w, int h, int lineBytes, uint8_t seed)
{
    // Room for whole rows even when the line length given is too short for them.
    const int stride = std::max(lineBytes, w * 3);
    // Every byte starts as 0xEE, so padding bytes past each row's pixels differ from any pattern
    // value; max(h, 1) still gives one row of storage when the height is zero. For 352x288 at 1056
    // bytes per line this is 304128 bytes, the buffer size the tests expect.
    std::vector<uint8_t> bytes(static_cast<std::size_t>(stride) * std::max(h, 1), 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The row offset is computed in size_t so a large stride times y cannot overflow int;
            // pixels are packed three bytes each with no gap inside a row.
            uint8_t* p = bytes.data() + static_cast<std::size_t>(y) * stride + x * 3;
            // The cast wraps past 255, so x = 350 stores 94; shows() compares against x & 0xFF for
            // the same reason.
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = seed;
        }
    return bytes;
}

// Checks the size, then five sample pixels: the four corners' worth of edges and centre, plus (13,
// h - 3), an interior point that a wrong row stride would shift. The samples need w of at least 14
// and h of at least 3.
bool shows(const ui::Image& image, int w, int h, uint8_t seed)
{
    // Rejecting a null image or a wrong size first keeps every sampled coordinate inside the
    // picture.
    if (image.isNull() || image.pixels().width() != w || image.pixels().height() != h)
        return false;
    for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {w / 2, h / 2}, {w - 1, h - 1}, {13, h - 3}}) {
        // QColor built from a QRgb is opaque, so the comparison is on red, green and blue alone.
        if (QColor(image.pixels().pixel(x, y)) != QColor(x & 0xFF, y & 0xFF, seed))
            return false;
    }
    return true;
}

// Each case gets a fresh 320x264 view placed at y = 20 in the app window, and fake device services
// that record sounds, album saves and idle inhibition.
class VideoViewTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // Clears the recorded KWY calls so the counts checked in each case start from zero.
        kwyfake::reset();
        view = new VideoView(QRectF(0, 20, 320, 264));
        app().window().addSubview(view);
        // Laying out at once makes the frame buffer's display size equal the view's bounds, which
        // the first case checks before any picture arrives.
        view->layoutIfNeeded();
    }
    void TearDown() override
    {
        // The view goes first and the queue is drained after, so any picture write the view queued
        // has finished before UiTest::TearDown runs.
        delete view;
        waitForPictureFiles(); // written in this case's data root, before it goes
        UiTest::TearDown();
    }

    // Until the picture queue has written what was handed to it so far.
    static void waitForPictureFiles()
    {
        uitest::TestBodyWork waiting;
        // An empty job queued with sync returns only after the jobs queued before it, which makes
        // it a barrier for pending picture files.
        pictureFileQueue().sync([] {});
    }

    // Hands a picture over from a thread of its own, as the decode thread does.
    bool deliver(int w, int h, int lineBytes, uint8_t seed)
    {
        // The bytes outlive the thread because it is joined before they go out of scope; the
        // lambda captures them by reference.
        const auto bytes = pattern(w, h, lineBytes, seed);
        bool taken = false;
        // The test's own thread, joined at once: no screen's wait.
        uitest::TestBodyWork handing;
        // displayData reports whether the picture was copied; the padded-rows case shows it
        // returning false for sizes it refuses.
        std::thread decode([&] { taken = view->frameBuffer()->displayData(bytes.data(), w, h, lineBytes); });
        // After the join the copy is complete and any draw has been posted to the main queue, but
        // nothing is drawn until the test pumps.
        decode.join();
        return taken;
    }

    uitest::FakeDeviceServices services;
    VideoView* view = nullptr;
};

TEST_F(VideoViewTest, TheFirstPictureFromAnotherThreadIsShownWhilePlaying)
{
    // Before any picture the view is in its first-frame state and dimmed by the suspend overlay.
    EXPECT_TRUE(view->firstFrame());
    EXPECT_TRUE(view->suspendOverLay()->superview() == view) << "dimmed until the first picture";
    EXPECT_EQ(view->frameBuffer()->displayWidth(), 320) << "display size = the view's bounds";
    EXPECT_EQ(view->frameBuffer()->displayHeight(), 264);
    view->showActivity();
    view->setVideoStatus(kVideoPlaying);

    ASSERT_TRUE(deliver(352, 288, 352 * 3, 9));
    // 352 * 288 * 3 = 304128: the buffer is resized to the picture, and the display size follows
    // it.
    EXPECT_EQ(view->frameBuffer()->bufferSize(), 304128u);
    EXPECT_EQ(view->frameBuffer()->displayWidth(), 352);
    EXPECT_EQ(view->frameBuffer()->displayHeight(), 288);
    EXPECT_TRUE(view->imageView()->image().isNull()) << "drawn on the main thread only";
    // Running the posted draw is what puts the picture in the image view, removes the dimming,
    // enables scrolling and ends the activity display.
    pump();
    EXPECT_TRUE(shows(view->imageView()->image(), 352, 288, 9));
    EXPECT_TRUE(shows(view->displayImage(), 352, 288, 9));
    EXPECT_EQ(view->suspendOverLay()->superview(), nullptr);
    EXPECT_FALSE(view->firstFrame());
    EXPECT_TRUE(view->scrollView()->isScrollEnabled());
    EXPECT_FALSE(view->activityIndicatorView()->isAnimating());
    EXPECT_TRUE(view->loadingLabel()->isHiddenView());
    EXPECT_TRUE(ui::IdleTimer::isDisabled()) << "the screen stays lit while pictures show";
    // Exactly one inhibition request was made, and it was a request to inhibit.
    EXPECT_EQ(services.idleInhibited(), std::vector<bool>{true});
}

TEST_F(VideoViewTest, APictureWhileStartingIsCopiedButNotShownAndTheDimmingGoes)
{
    // While starting, the picture is copied and the dimming removed, but nothing is drawn and the
    // first-frame state stays set.
    view->setVideoStatus(kVideoStarting);
    ASSERT_TRUE(deliver(352, 288, 352 * 3, 1));
    EXPECT_EQ(view->frameBuffer()->bufferSize(), 304128u);
    pump();
    EXPECT_TRUE(view->imageView()->image().isNull());
    EXPECT_TRUE(view->displayImage().isNull());
    EXPECT_EQ(view->suspendOverLay()->superview(), nullptr);
    EXPECT_TRUE(view->firstFrame());
}

TEST_F(VideoViewTest, AfterFlushTheNextPictureIsAFirstPictureAgain)
{
    view->setVideoStatus(kVideoPlaying);
    ASSERT_TRUE(deliver(352, 288, 352 * 3, 1));
    pump();
    // Flush restores the dimmed first-frame state, disables scrolling and resets the display size
    // to the view's 320 width.
    view->flush();
    EXPECT_TRUE(view->firstFrame());
    EXPECT_EQ(view->suspendOverLay()->superview(), view);
    EXPECT_FALSE(view->scrollView()->isScrollEnabled());
    EXPECT_EQ(view->frameBuffer()->displayWidth(), 320);
    EXPECT_TRUE(view->currentImage().isNull()) << "no picture of the view's size is held";
    view->showActivity();
    ASSERT_TRUE(deliver(352, 288, 352 * 3, 2));
    pump();
    EXPECT_TRUE(shows(view->imageView()->image(), 352, 288, 2));
    EXPECT_FALSE(view->firstFrame());
    EXPECT_TRUE(view->scrollView()->isScrollEnabled());
    EXPECT_FALSE(view->activityIndicatorView()->isAnimating());
}

// The stream's stop ends its threads off the main thread: a picture decoded just before
// it is drawn after the view was stopped and flushed, and changes nothing.
TEST_F(VideoViewTest, APictureDrawnAfterTheStopLeavesTheStoppedViewAsItWas)
{
    view->setVideoStatus(kVideoPlaying);
    ASSERT_TRUE(deliver(352, 288, 352 * 3, 1));
    pump();
    // The second picture's draw is queued here, then stop and flush run before it, so the draw
    // lands on a stopped, flushed view.
    ASSERT_TRUE(deliver(352, 288, 352 * 3, 2)); // its draw is posted, not yet run
    view->setVideoStatus(kVideoStopped);
    view->flush();
    pump();
    EXPECT_EQ(view->suspendOverLay()->superview(), view) << "the late picture took the dimming away";
    EXPECT_TRUE(shows(view->imageView()->image(), 352, 288, 1));
    EXPECT_TRUE(view->firstFrame());

    // Started again: the next picture is drawn.
    view->setVideoStatus(kVideoPlaying);
    ASSERT_TRUE(deliver(352, 288, 352 * 3, 3));
    pump();
    EXPECT_TRUE(shows(view->imageView()->image(), 352, 288, 3)) << "no draw was posted for it";
}

TEST_F(VideoViewTest, PaddedRowsAreCopiedRowByRowAndShortRowsDropped)
{
    view->setVideoStatus(kVideoPlaying);
    // 352 * 3 + 64 = 1120 bytes per line: the 64 padding bytes of each row must be skipped, not
    // copied into the picture.
    ASSERT_TRUE(deliver(352, 288, 352 * 3 + 64, 5));
    pump();
    EXPECT_TRUE(shows(view->imageView()->image(), 352, 288, 5));
    // 1055 bytes per line cannot hold 352 pixels; a zero width and a 5000-pixel width are refused
    // too, the last even though its line length fits it exactly.
    EXPECT_FALSE(deliver(352, 288, 352 * 3 - 1, 6)) << "rows shorter than the width";
    EXPECT_FALSE(deliver(0, 288, 0, 6));
    EXPECT_FALSE(deliver(5000, 8, 15000, 6));
    pump();
    EXPECT_TRUE(shows(view->imageView()->image(), 352, 288, 5)) << "the shown picture is kept";
}

TEST_F(VideoViewTest, AnotherSizeGetsABufferOfThatSize)
{
    view->setVideoStatus(kVideoPlaying);
    ASSERT_TRUE(deliver(352, 288, 352 * 3, 1));
    pump();
    ASSERT_TRUE(deliver(176, 144, 176 * 3, 2));
    // 176 * 144 * 3 = 76032 bytes, the buffer shrunk to the new picture.
    EXPECT_EQ(view->frameBuffer()->bufferSize(), 176u * 144 * 3);
    pump();
    EXPECT_TRUE(shows(view->imageView()->image(), 176, 144, 2));
}

TEST_F(VideoViewTest, PicturesArrivingFasterThanDrawnPostOneDrawShowingTheLatest)
{
    view->setVideoStatus(kVideoPlaying);
    // Five pictures arrive with no pump between them.
    for (uint8_t seed = 1; seed <= 5; ++seed)
        ASSERT_TRUE(deliver(176, 144, 176 * 3, seed));
    // Only one task runs for all five, and it shows seed 5, so a draw already pending is not
    // posted again and it reads the latest copy.
    EXPECT_EQ(platform::MainQueue::runUntilIdle(), 1u);
    EXPECT_TRUE(shows(view->imageView()->image(), 176, 144, 5));
    ASSERT_TRUE(deliver(176, 144, 176 * 3, 6));
    // Once that draw has run, the next picture posts a draw of its own.
    EXPECT_EQ(platform::MainQueue::runUntilIdle(), 1u) << "a new draw once the last one ran";
}

TEST_F(VideoViewTest, PanningClampsAtTheEndsAndTurnsTheArc)
{
    view->setVideoStatus(kVideoPlaying);
    ASSERT_TRUE(deliver(352, 288, 352 * 3, 1));
    pump();
    view->layoutIfNeeded();
    ui::ScrollView* scroll = view->scrollView();
    // The image keeps a 16:9 shape at the view's height: 264 * 16 / 9 ≈ 469.33 wide, which is also
    // the scroll content size.
    const double H = 264;
    EXPECT_DOUBLE_EQ(view->imageView()->frame().width(), H * 16 / 9);
    EXPECT_EQ(scroll->contentSize(), QSizeF(H * 16 / 9, H));
    // The 54-point arc base is centred horizontally at x = 133 and sits 4 points above the bottom,
    // at y = 206.
    EXPECT_EQ(view->arcBaseView()->frame(), QRectF((320 - 54) * 0.5, 264 - 54 - 4, 54, 54));
    const double p = view->arcPointer()->frame().width();
    // The pointer's top-left is the point on a radius-31 circle about a fixed centre in the arc,
    // moved back by half the pointer's width.
    auto pointerAt = [&](double degrees) {
        const double t = degrees * std::numbers::pi / 180;
        return QPointF(46.74737773668832 - 31 * std::cos(t) - p / 2, 54 - 31 * std::sin(t) - p / 2);
    };

    // A 0.3 offset snaps to 0, and the left end puts the pointer at 40 degrees.
    scroll->setContentOffset(QPointF(0.3, 0));
    EXPECT_EQ(scroll->contentOffset(), QPointF(0, 0)) << "0.3 snaps to 0";
    EXPECT_NEAR(view->arcPointer()->frame().x(), pointerAt(40).x(), 1e-9);
    EXPECT_NEAR(view->arcPointer()->frame().y(), pointerAt(40).y(), 1e-9);

    // The pannable span is 469.33 - 320 ≈ 149.33; half of it gives 90 degrees and the full span
    // 140 degrees.
    const double span = H * 16 / 9 - 320;
    scroll->setContentOffset(QPointF(span / 2, 0));
    EXPECT_NEAR(view->arcPointer()->frame().x(), pointerAt(90).x(), 1e-9);
    scroll->setContentOffset(QPointF(span, 0));
    EXPECT_NEAR(view->arcPointer()->frame().y(), pointerAt(140).y(), 1e-9);

    // Full screen: the arc is hidden and does not move.
    view->setFullScreen(true);
    // Forcing a layout after switching to full screen applies the hidden arc before its frame is
    // captured.
    view->setNeedsLayout();
    view->layoutIfNeeded();
    const QRectF before = view->arcPointer()->frame();
    EXPECT_EQ(view->arcBaseView()->alpha(), 0);
    // Recomputing the arc in full screen leaves the pointer where it was.
    view->reCalculateArcPos();
    EXPECT_EQ(view->arcPointer()->frame(), before);
}

TEST_F(VideoViewTest, ZoomingBetweenOneAndFourTimes)
{
    ui::ScrollView* scroll = view->scrollView();
    const QSizeF base = view->imageView()->frame().size();
    // At scale 2 both the image frame and the content size double.
    scroll->zoomBy(2, QPointF(0, 0));
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 2);
    EXPECT_EQ(view->imageView()->frame().size(), base * 2);
    EXPECT_EQ(scroll->contentSize(), base * 2);
    // Asking for a factor of 10 ends at scale 4, the upper limit.
    scroll->zoomBy(10, QPointF(160, 132));
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 4) << "at most 4";
    // Flush returns to scale 1 with the offset back at the origin.
    view->flush();
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 1);
    EXPECT_EQ(scroll->contentOffset(), QPointF(0, 0));
}

TEST_F(VideoViewTest, ASnapshotFlashesPlaysTheShutterAndWritesTheCamerasFileByLocalTime)
{
    // Under umask 022, group and other read bits would normally stay; the checks below require no
    // group or other permissions at all.
    kvtest::ScopedUmask mask(022); // the folders and the file are private all the same
    // The slash in the id "PU/1" is percent-encoded as PU%2F1 in the folder name, so it does not
    // create a subfolder.
    auto res = MakeCameraResource("PU/1", 3, "门口");
    view->setVideoRes(res.get());
    // Setting a resource puts the view in the playing state, which the snapshot needs.
    ASSERT_EQ(view->videoStatus(), kVideoPlaying);
    ASSERT_TRUE(deliver(352, 288, 352 * 3, 4));
    pump();
    const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9));
    // The wall clock is set from a local-time QDateTime; the file name below is the same local
    // time written as year, month, day, hour, minute and second.
    clock_.setWallTime(platform::Clock::WallTimePoint(std::chrono::milliseconds(when.toMSecsSinceEpoch())));

    view->snapshot();
    ASSERT_NE(view->frontOverlay(), nullptr);
    EXPECT_EQ(view->frontOverlay()->superview(), view);
    EXPECT_EQ(services.sounds().size(), 1u);
    EXPECT_EQ(services.sounds().at(0).filename(), "photoShutter.wav");
    waitForPictureFiles();
    // The file is written under the document directory's Snapshot folder, in the camera's folder.
    const fs::path file = platform::Paths::documentsDir() / "Snapshot" / "PU%2F1" / "20240506070809.png";
    EXPECT_TRUE(fs::exists(file));
    for (const fs::path& p : {file.parent_path().parent_path(), file.parent_path(), file})
        EXPECT_EQ(fs::status(p).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << p;
    EXPECT_TRUE(shows(ui::Image(QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32)),
                      352, 288, 4));
    const auto calls = kwyfake::callsOf("KWY_SnapShot");
    ASSERT_EQ(calls.size(), 1u);
    // The KWY snapshot call gets the written file's full path as its first argument.
    EXPECT_EQ(calls[0].args.at(0), file.string());
    ASSERT_EQ(services.album().size(), 1u);
    EXPECT_EQ(services.album()[0].size(), QSize(352, 288));
    // 0.8 s passes the 0.75 s fade, after which the flash overlay is removed.
    advance(0.8);
    EXPECT_EQ(view->frontOverlay()->superview(), nullptr) << "the flash fades in 0.75 s";

    // Not playing: nothing at all.
    view->setVideoStatus(kVideoStopped);
    view->snapshot();
    EXPECT_EQ(services.sounds().size(), 1u);
}

class ChangeKeptSnapshots : public VideoViewTest {};

// Two snapshots in one second: the second gets its own file beside the first, named in
// the same form with "-2" after the time, and the first keeps its picture.
TEST_F(ChangeKeptSnapshots, TwoSnapshotsInOneSecondKeepBothPictures)
{
    auto res = MakeCameraResource("PU", 3, "门口");
    view->setVideoRes(res.get());
    ASSERT_EQ(view->videoStatus(), kVideoPlaying);
    const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9));
    clock_.setWallTime(platform::Clock::WallTimePoint(std::chrono::milliseconds(when.toMSecsSinceEpoch())));
    ASSERT_TRUE(deliver(352, 288, 352 * 3, 4));
    pump();
    view->snapshot();
    // 300 ms later the clock is still at 07:08:09, so the second snapshot's name collides with the
    // first.
    clock_.advance(std::chrono::milliseconds(300));
    ASSERT_TRUE(deliver(352, 288, 352 * 3, 9));
    pump();
    view->snapshot();
    waitForPictureFiles();

    const fs::path folder = platform::Paths::documentsDir() / "Snapshot" / "PU";
    const fs::path first = folder / "20240506070809.png";
    const fs::path second = folder / "20240506070809-2.png";
    const auto read = [](const fs::path& p) {
        return ui::Image(QImage(QString::fromStdString(p.string())).convertToFormat(QImage::Format_RGB32));
    };
    EXPECT_TRUE(shows(read(first), 352, 288, 4)) << "the first is not written over";
    EXPECT_TRUE(shows(read(second), 352, 288, 9));
    const auto calls = kwyfake::callsOf("KWY_SnapShot");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].args.at(0), second.string());
    EXPECT_EQ(services.album().size(), 2u);
    // The folder holds exactly the two pictures and nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST_F(VideoViewTest, ASnapshotWithoutAResourceFlashesAndWritesNothing)
{
    view->setVideoStatus(kVideoPlaying);
    // With no resource the shutter still sounds, but no folder is made and no KWY call is made.
    view->snapshot();
    waitForPictureFiles();
    EXPECT_EQ(services.sounds().size(), 1u);
    EXPECT_FALSE(fs::exists(platform::Paths::documentsDir() / "Snapshot" / "PU"));
    EXPECT_EQ(kwyfake::countOf("KWY_SnapShot"), 0);
    // originPath takes an index and yields Snapshot/<index>.png under the document directory.
    EXPECT_EQ(VideoView::originPath(7), (platform::Paths::documentsDir() / "Snapshot" / "7.png").string());
}

TEST_F(VideoViewTest, TheLastPictureBecomesTheThumbnailUnderTheUnsignedIndex)
{
    auto res = MakeCameraResource("PU", 200, "后院");
    view->setVideoRes(res.get());
    // Before any picture has been shown, reserving the last image writes nothing to the snapshot
    // cache.
    view->reserveLastImageBuf();
    EXPECT_FALSE(fs::exists(SnapshotCache::folder())) << "nothing shown yet";
    ASSERT_TRUE(deliver(352, 288, 352 * 3, 8));
    pump();
    bool told = false;
    // The callback runs on the main queue after the thumbnail file is written; runUntil returns
    // true once it has.
    view->reserveLastImageBuf([&told] { told = true; });
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return told; })) << "told once the thumbnail is written";
    // The thumbnail is found by the camera id and index 200 it was made with.
    EXPECT_FALSE(SnapshotCache::thumnalImageForPUID("PU", 200).isNull());
}

class LeaveAndCloseSnapshots : public VideoViewTest {};

// A snapshot flashes and sounds at once and never stops the picture: the snapshot file
// and the album's copy are encoded and written on the picture queue, in its turn.
TEST_F(LeaveAndCloseSnapshots, TheFlashShowsAtOnceAndBothFilesAreWrittenOffTheMainThread)
{
    auto res = MakeCameraResource("PU", 3, "门口");
    view->setVideoRes(res.get());
    ASSERT_TRUE(deliver(640, 360, 640 * 3, 5));
    pump();
    const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9));
    clock_.setWallTime(platform::Clock::WallTimePoint(std::chrono::milliseconds(when.toMSecsSinceEpoch())));
    const fs::path file = platform::Paths::documentsDir() / "Snapshot" / "PU" / "20240506070809.png";
    {
        // While the held queue is in scope its jobs wait, so everything checked inside the block
        // happens before any picture file is written.
        kvtest::HeldQueue held(pictureFileQueue());
        view->snapshot();
        EXPECT_EQ(view->frontOverlay()->superview(), view) << "the flash";
        EXPECT_EQ(services.sounds().size(), 1u) << "the shutter";
        EXPECT_FALSE(fs::exists(file)) << "written in the picture queue's turn";
        EXPECT_TRUE(services.album().empty());
        EXPECT_EQ(kwyfake::countOf("KWY_SnapShot"), 0);
        // The camera's node may go meanwhile (the list that built it left).
        res.reset();
        view->setVideoRes(nullptr);
    }
    // The held queue is released at the end of the block; the barrier then waits for the file, the
    // album copy and the KWY call.
    waitForPictureFiles();
    EXPECT_TRUE(shows(ui::Image(QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32)),
                      640, 360, 5));
    ASSERT_EQ(services.album().size(), 1u);
    EXPECT_EQ(services.album()[0].size(), QSize(640, 360));
    const auto calls = kwyfake::callsOf("KWY_SnapShot");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{file.string(), "PU"}));
}

TEST_F(VideoViewTest, TheErrorLineAndTheBufferingLine)
{
    view->showActivity();
    EXPECT_TRUE(view->activityIndicatorView()->isAnimating());
    // The activity display shows the buffering text and keeps the error image hidden.
    EXPECT_EQ(view->loadingLabel()->text(), QString::fromUtf8(VideoView::kBufferingText));
    EXPECT_TRUE(view->errorImageView()->isHiddenView());
    view->showError(QStringLiteral("网络错误"));
    EXPECT_FALSE(view->activityIndicatorView()->isAnimating());
    EXPECT_FALSE(view->errorImageView()->isHiddenView());
    EXPECT_EQ(view->loadingLabel()->text(), QStringLiteral("网络错误"));
    // The error line sits 25 points above the view's bottom edge, at y = 239.
    EXPECT_EQ(view->loadingLabel()->frame().y(), 264 - 25);
    // hideActivity hides both the line and the error image.
    view->hideActivity();
    EXPECT_TRUE(view->loadingLabel()->isHiddenView());
    EXPECT_TRUE(view->errorImageView()->isHiddenView());
}

TEST_F(VideoViewTest, AQuarterTurnKeepsTheBoundsAndDrawsThePictureTurned)
{
    view->setVideoStatus(kVideoPlaying);
    ASSERT_TRUE(deliver(352, 288, 352 * 3, 4));
    pump();
    view->setFullScreen(true);
    view->setQuarterTurned(true);
    // The quarter turn swaps the frame to 264x320 while the bounds keep the unturned 320x264.
    EXPECT_EQ(view->bounds().size(), QSizeF(320, 264));
    EXPECT_EQ(view->frame().size(), QSizeF(264, 320));
    view->setFrame(QRectF(0, 0, 320, 568));
    // A 320x568 frame then gives 568x320 bounds, which the scroll view and image fill after
    // layout.
    EXPECT_EQ(view->bounds().size(), QSizeF(568, 320));
    view->layoutIfNeeded();
    EXPECT_EQ(view->scrollView()->frame().size(), QSizeF(568, 320));
    EXPECT_EQ(view->imageView()->frame().size(), QSizeF(568, 320));
    const QImage drawn = view->grab().toImage();
    // The grab is in device pixels, so logical points are scaled by its pixel ratio before
    // sampling.
    const double s = drawn.devicePixelRatio();
    auto at = [&](double x, double y) { return drawn.pixelColor(int(x * s), int(y * s)); };
    // The picture's left edge (red 0) runs along the top now, its right edge (red 94 at
    // x = 350) along the bottom.
    EXPECT_LT(at(318, 1).red(), 20);
    EXPECT_GT(at(318, 566).red(), 70);
    view->setQuarterTurned(false);
    // Turning back and restoring the frame returns the original bounds, with the scroll view still
    // a subview of the view.
    view->setFrame(QRectF(0, 20, 320, 264));
    EXPECT_EQ(view->bounds().size(), QSizeF(320, 264));
    EXPECT_EQ(view->scrollView()->superview(), view);
}

} // namespace
