// The camera list against the stand-in web service, with the fake flat API in place of
// the SDK: availability by the time of day, list and thumbnail rows, the list of each
// client kind, the video screen it opens, the refusals, pull to refresh and leaving.
#include "Classes/video/ResourcesListController.h"
#include "Classes/model/BabyInfoManager.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/video/CameraListCell.h"
#include "Classes/video/SnapshotCache.h"
#include "Classes/video/VideoPlayViewController.h"
#include "Classes/views/MoreLabelCell.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/CredentialStore.h"
#include "Platform/Core/Reachability.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/ScreenTransition.h"
#include "Standin/WebService/StandinWebService.h"
#include "Tests/Platform/UI/FacilityFakes.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/HeldQueue.h"
#include "Tests/Support/HeldTreeLock.h"
#include "Tests/Support/KwyFake.h"
#include "Tests/Support/ScreenFixture.h"

#include <QDateTime>
#include <QPainter>

using namespace kv::video;
using namespace std::chrono_literals;

namespace {

// The account that SetUp registers with the web service and then signs in with.
constexpr const char* kPhone = "13800000011";
constexpr const char* kPassword = "cam-pw";

// An empty list still sets enableTimes. That differs from resetting it, which the availability
// test does separately.
kv::model::Camera cameraWithWindows(std::vector<std::pair<std::string, std::string>> windows)
{
    kv::model::Camera c;
    c.name = "小一班";
    std::vector<kv::model::ViewingWindow> list;
    for (auto& [b, e] : windows)
        list.push_back({b, e});
    c.enableTimes = list;
    return c;
}

// One camera as the web service returns it: the puid is made from the index ("11" becomes
// "PU-11"), idx is the resource index as a string, and played_times "5" shows up as "播放5次" in the
// thumbnail row.
nlohmann::json cameraEntry(const std::string& index, const std::string& name, const std::string& idx,
                           nlohmann::json windows = nlohmann::json::array())
{
    return {{"index", index},        {"name", name},        {"puid", "PU-" + index}, {"idx", idx},
            {"enabletime", windows}, {"played_times", "5"}, {"liked_times", "1"}};
}

QString listToastText()
{
    return kvtest::toastText();
}

// The 320-point-wide screen preset fixes the thumbnail row height checked later: 180 + 35 = 215.
class CameraListTest : public kvtest::SignedInScreenFixture {
protected:
    CameraListTest()
    {
        screenPreset = ui::ScreenPreset::Phone320x568;
        deviceIdentifier = "DEV-CAM";
    }
    void SetUp() override
    {
        SignedInScreenFixture::SetUp();
        if (HasFatalFailure())
            return;
        kwyfake::reset();
        // Kind 4 makes the list ask for get_teacher_camera, as the client-kind test shows.
        kv::Clientkind::setKind(4);
        // 10:00 lies inside the 08:00–11:30 window of camera 12, so all three cameras start out
        // open.
        setLocalTime(10, 0, 0);
        web.addAccount({kPhone, kPassword, "S-9", "31", 4});
        web.setPlatform(standin::PlatformLogin{"127.0.0.2", 9966, "EP01", "platform-user", "platform-pw"});
        // The three cameras cover the cases: "11" has no windows and index 0, "12" has two windows
        // and index 200 (fits a byte), and "13" has index 300 (does not fit a byte and is
        // refused).
        web.setAccountData(kPhone, {{"cameras",
                                     {cameraEntry("11", "教室", "0"),
                                      cameraEntry("12", "操场", "200",
                                                  {{{"begintime", "08:00:00"}, {"endtime", "11:30:00"}},
                                                   {{"begintime", "14:00:00"}, {"endtime", "17:00:00"}}}),
                                      cameraEntry("13", "午睡室", "300")}}});
        signIn(kPhone, kPassword);
    }
    // The test's hold on the list is dropped before the base fixture's teardown runs.
    void TearDown() override
    {
        list.reset();
        SignedInScreenFixture::TearDown();
    }
    // The fake platform API is reset after the base fixture ends, so calls recorded while shutting
    // down do not reach the next test.
    void endFixture() override
    {
        SignedInScreenFixture::endFixture();
        kwyfake::reset();
    }

    // The date is fixed and only the time of day varies. QDateTime built from a date and a time is
    // local time, so the clock shows that local hour in whatever zone the tests run.
    void setLocalTime(int h, int m, int s)
    {
        const QDateTime when(QDate(2024, 3, 4), QTime(h, m, s));
        clock_.setWallTime(platform::Clock::WallTimePoint(std::chrono::milliseconds(when.toMSecsSinceEpoch())));
    }
    // Pushes a new list and waits for its first load.
    void open()
    {
        list = std::make_shared<ResourcesListController>(services());
        nav->pushViewController(list, false);
        pump();
        // Waits up to ten seconds for the first load to finish.
        ASSERT_TRUE(platform::MainQueue::runUntil([&] { return !list->isLoading(); }, 10s));
        // Laying the table out makes cellForRow and rectForRow answer for visible rows without a
        // later pump.
        list->tableViewResourcesList()->layoutIfNeeded();
    }
    ui::TableView& table() { return *list->tableViewResourcesList(); }

    uitest::FakeDeviceServices deviceServices;
    std::shared_ptr<ResourcesListController> list;
};

// Trace: with windows 08:00–11:30 and 14:00–17:00, 12:00 falls between them and is answered with
// the next start, 14:00, while 18:00 is past both.
TEST_F(CameraListTest, AvailabilityByTheTimeOfDay)
{
    const kv::model::Camera twoWindows = cameraWithWindows({{"08:00:00", "11:30:00"}, {"14:00:00", "17:00:00"}});
    struct Case {
        int h, m, s;
        kv::model::Camera cam;
        const char* text;
        bool open;
    };
    const Case cases[] = {
        {10, 0, 0, twoWindows, "正在直播 08:00:00-11:30:00", true},
        {12, 0, 0, twoWindows, "直播已经结束,下次播放时间14:00:00", false},
        {18, 0, 0, twoWindows, "明天更精彩。", false},
        {8, 0, 0, cameraWithWindows({{"08:00:00", "11:30:00"}}), "明天更精彩。", false},
        {7, 59, 59, cameraWithWindows({{"08:00:00", "11:30:00"}}), "直播已经结束,下次播放时间08:00:00", false},
        {3, 0, 0, cameraWithWindows({}), "正在直播 00:00-23:59", true},
    };
    for (const Case& c : cases) {
        setLocalTime(c.h, c.m, c.s);
        // The flag starts as the opposite of the expected value, so the check proves the call
        // wrote it.
        bool open = !c.open;
        EXPECT_EQ(ResourcesListController::availabelTimeFor(c.cam, &open), QString::fromUtf8(c.text))
            << c.h << ":" << c.m;
        EXPECT_EQ(open, c.open) << c.h << ":" << c.m;
    }
    // Without enableTimes the camera reads as open all day, and a null flag pointer is accepted.
    kv::model::Camera none = cameraWithWindows({});
    none.enableTimes.reset();
    EXPECT_EQ(ResourcesListController::availabelTimeFor(none, nullptr), QStringLiteral("正在直播 00:00-23:59"));
}

TEST_F(CameraListTest, ListRowsThenThumbnailRows)
{
    open();
    EXPECT_EQ(list->title(), QStringLiteral("宝贝视频"));
    EXPECT_TRUE(list->realPreview());
    // The first load sends exactly one list request for the three cameras set up in SetUp.
    ASSERT_EQ(list->cameraArray().size(), 3u);
    EXPECT_EQ(web.requestsFor("get_teacher_camera").size(), 1u);
    EXPECT_EQ(list->segmentControl()->titleForSegment(0), QStringLiteral("列表"));
    EXPECT_EQ(list->segmentControl()->titleForSegment(1), QStringLiteral("缩略图"));
    EXPECT_EQ(list->navigationItem().titleView, list->segmentControl());
    ASSERT_NE(list->navigationItem().rightBarButtonItem, nullptr);
    auto* first = dynamic_cast<kv::MoreLabelCell*>(table().cellForRow({0, 0}));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->titleLabel()->text(), QStringLiteral("教室"));
    EXPECT_EQ(first->secLabel()->text(), QStringLiteral("正在直播 00:00-23:59"));
    // List mode uses 60-point rows.
    EXPECT_EQ(table().rectForRow({0, 0}).height(), 60);
    auto* second = dynamic_cast<kv::MoreLabelCell*>(table().cellForRow({0, 1}));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->secLabel()->text(), QStringLiteral("正在直播 08:00:00-11:30:00"));
    // Checks that the system font at 16 points has real glyphs for every Chinese character the
    // screen shows, so the screenshots are not boxes.
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("教室操场午睡室正在直播宝贝视频列表缩略图"),
                                            ui::Label::systemFont(16)));
    pump(); // the styled second lines are laid out on the main queue
    uitest::shot(&app().window(), "camera_list_rows");

    // A picture taken of the second camera meanwhile shows as its thumbnail.
    QImage picture(640, 360, QImage::Format_RGB32);
    picture.fill(QColor(0x30, 0x90, 0xD0));
    QPainter(&picture).fillRect(0, 240, 640, 120, QColor(0x60, 0xC0, 0x40));
    SnapshotCache::cacheImage(ui::Image(picture), "PU-12", 200);
    // Switching to thumbnails removes the right bar button, and switching back at the end restores
    // it.
    list->segmentControl()->tapSegment(1);
    EXPECT_TRUE(list->segmentChanged());
    EXPECT_EQ(list->navigationItem().rightBarButtonItem, nullptr);
    table().layoutIfNeeded();
    EXPECT_DOUBLE_EQ(table().rectForRow({0, 0}).height(), 215) << "180 + 35 on a 320-point screen";
    auto* thumb = dynamic_cast<CameraListCell*>(table().cellForRow({0, 0}));
    ASSERT_NE(thumb, nullptr);
    // Camera 11 has no cached picture, so it keeps the loading image.
    EXPECT_EQ(thumb->cameraImageView()->image(), ui::Image::named("video_loading.png")) << "never watched";
    EXPECT_EQ(thumb->playTimes()->text(), QStringLiteral("播放5次"));
    EXPECT_EQ(thumb->useableTimeLabel()->text(), QStringLiteral("全天开放"));
    auto* watched = dynamic_cast<CameraListCell*>(table().cellForRow({0, 1}));
    ASSERT_NE(watched, nullptr);
    EXPECT_EQ(watched->cameraImageView()->image().size(), QSizeF(320, 180));
    uitest::shot(&app().window(), "camera_list_thumbnails");

    list->segmentControl()->tapSegment(0);
    EXPECT_FALSE(list->segmentChanged());
    EXPECT_NE(list->navigationItem().rightBarButtonItem, nullptr);
}

class SecondGlanceThumbnails : public CameraListTest {};

// A camera never watched shows the default thumbnail: a camera picture filling its place,
// without words ("加载中" said something loaded when nothing did). Read from the left, what
// is drawn on it is one shape, where the characters of a word leave gaps between them.
TEST_F(SecondGlanceThumbnails, TheDefaultThumbnailHoldsNoText)
{
    open();
    list->segmentControl()->tapSegment(1);
    table().layoutIfNeeded();
    auto* thumb = dynamic_cast<CameraListCell*>(table().cellForRow({0, 0}));
    ASSERT_NE(thumb, nullptr);
    const ui::Image shown = thumb->cameraImageView()->image();
    ASSERT_EQ(shown, ui::Image::named("video_loading.png")) << "never watched";
    // Converting to ARGB32 gives every pixel an alpha value to read. The pixel ratio is set to the
    // image's scale so that a rectangle of the image's own size covers the whole image.
    QImage drawn = shown.pixels().convertToFormat(QImage::Format_ARGB32);
    drawn.setDevicePixelRatio(shown.scale());
    // The top-left pixel is taken as the ground color, and the ink bounds below are the pixels
    // that differ from it.
    const QColor ground = drawn.pixelColor(0, 0);
    EXPECT_EQ(ground.alpha(), 255) << "the picture fills the thumbnail's place, its corners too";
    const QRectF whole(QPointF(0, 0), shown.size());
    const QRectF ink = uitest::inkBounds(drawn, whole, ground);
    ASSERT_FALSE(ink.isEmpty()) << "a picture, not a plain box";
    EXPECT_EQ(uitest::inkBounds(drawn, whole, ground, 40, true), ink) << "one shape, not a row of characters";
}

// The same three cameras come back for each kind; only the action, and for kind 6 the chosen
// baby's index, change.
TEST_F(CameraListTest, EachClientKindAsksForItsOwnList)
{
    struct Case {
        int kind;
        const char* action;
        const char* key;
        const char* value;
    };
    kv::model::BabyInfo baby;
    baby.index = "77";
    baby.name = "小明";
    // The baby saved here supplies index "77", which kind 6 must send as babyindex.
    babies->saveBaby(baby);
    const Case cases[] = {
        {4, "get_teacher_camera", nullptr, nullptr},
        {2, "get_headmaster_camera", nullptr, nullptr},
        {6, "get_user_camera", "babyindex", "77"},
    };
    for (const Case& c : cases) {
        // Requests are cleared on each turn, so the count of one belongs to this kind's call
        // alone.
        web.clearRequests();
        kv::Clientkind::setKind(c.kind);
        auto cameras = ResourcesListController::loadCameras(*session, *babies);
        EXPECT_EQ(cameras.size(), 3u) << c.kind;
        const auto sent = web.requestsFor(c.action);
        ASSERT_EQ(sent.size(), 1u) << c.kind;
        if (c.key) {
            EXPECT_EQ(sent[0].content.value(c.key, std::string()), c.value);
        }
    }
    // The same reply gave the session the platform's login.
    EXPECT_EQ(session->info().c7Address, "127.0.0.2");
    EXPECT_EQ(session->info().c7Port, "9966");
}

TEST_F(CameraListTest, TheClientKindAndTheScreensComeFromTheListsServices)
{
    // The process is a teacher's; the list's services say head teacher and make the
    // screens themselves.
    kv::Clientkind::setKind(4);
    // The services' clientKind 2 overrides the process kind 4, and makeScreen takes the place of
    // the registry for the screens the list opens.
    kv::ScreenServices s = services();
    s.clientKind = 2;
    std::vector<std::string> asked;
    auto made = std::make_shared<ui::ViewController>();
    s.makeScreen = [&](const std::string& name) -> std::shared_ptr<ui::ViewController> {
        asked.push_back(name);
        return made;
    };
    web.clearRequests();
    list = std::make_shared<ResourcesListController>(s);
    nav->pushViewController(list, false);
    pump();
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return !list->isLoading(); }, 10s));
    EXPECT_EQ(web.requestsFor("get_headmaster_camera").size(), 1u);
    EXPECT_TRUE(web.requestsFor("get_teacher_camera").empty());
    EXPECT_EQ(list->cameraArray().size(), 3u);
    // The right bar button asks makeScreen for "LocalFileViewController" and pushes whatever it
    // returns.
    list->navigationItem().rightBarButtonItem->trigger();
    pump();
    EXPECT_EQ(asked, std::vector<std::string>{"LocalFileViewController"});
    EXPECT_EQ(nav->topViewController(), made.get());
    nav->popViewController(false);
    pump();
}

TEST_F(CameraListTest, ARowOpensTheLiveVideoWithTheSchoolsPlatformLogin)
{
    open();
    // Row 0 is camera 11: puid PU-11, index 0, no parent.
    table().tapRow({0, 0});
    pump();
    auto* video = dynamic_cast<VideoPlayViewController*>(nav->topViewController());
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->className(), "VideoPlayViewController");
    EXPECT_EQ(list->selectRow(), 0);
    ASSERT_NE(video->videoRes(), nullptr);
    EXPECT_EQ(video->videoRes()->strPUResType, "IV");
    EXPECT_EQ(video->videoRes()->strPUID, "PU-11");
    EXPECT_EQ(video->videoRes()->nResIdx, 0);
    EXPECT_EQ(video->videoRes()->strName, "教室");
    EXPECT_EQ(video->videoRes()->pParent, nullptr);
    EXPECT_NE(dynamic_cast<omtx2_sdk::TIVData*>(video->videoRes()->pResData), nullptr);
    EXPECT_EQ(video->playMode(), kPlayModeLive);
    EXPECT_TRUE(video->hidesBottomBarWhenPushed());
    EXPECT_EQ(video->camera().index, "11");
    // Waits up to five seconds for exactly one platform login. Its arguments begin with the
    // address, port, user, password and "EP01" set with setPlatform in SetUp.
    ASSERT_TRUE(platform::MainQueue::runUntil([] { return kwyfake::countOf("KWY_Login") == 1; }, 5s));
    EXPECT_EQ(kwyfake::callsOf("KWY_Login")[0].args,
              (std::vector<std::string>{"127.0.0.2", "9966", "platform-user", "platform-pw", "EP01", "0551",
                                        "iBelmaraKinderview", "", "0", "0"}));
    // The list keeps the node it made for the camera now playing.
    ASSERT_EQ(list->vctCamera().size(), 1u);

    // The second camera's resource index 200 is kept in its one byte.
    video->goBack();
    pump();
    table().tapRow({0, 1});
    pump();
    auto* second = dynamic_cast<VideoPlayViewController*>(nav->topViewController());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(static_cast<uint8_t>(second->videoRes()->nResIdx), 200);
    second->goBack();
    pump();
}

// Camera 12 is refused at 12:00 because it lies between its windows. Camera 13 is refused at 10:00
// because index 300 does not fit a byte, and no node is made for it.
TEST_F(CameraListTest, AnEndedCameraAndAResourceIndexBeyondAByteAreRefusedWithAToast)
{
    open();
    setLocalTime(12, 0, 0);
    table().tapRow({0, 1});
    pump();
    EXPECT_EQ(listToastText(), QString::fromUtf8(ResourcesListController::kEndedToast));
    EXPECT_EQ(nav->topViewController(), list.get());
    setLocalTime(10, 0, 0);
    table().tapRow({0, 2});
    pump();
    EXPECT_EQ(listToastText(), QString::fromUtf8(ResourcesListController::kBadCameraToast)) << "idx 300";
    EXPECT_EQ(nav->topViewController(), list.get());
    EXPECT_TRUE(list->vctCamera().empty());
    // Row 7 does not exist among the three, so starting the preview pushes no screen.
    list->setSelectRow(7);
    list->startPreviewVideo();
    EXPECT_EQ(nav->topViewController(), list.get());
}

TEST_F(CameraListTest, LeavingLogsOutOfThePlatformBeforeTheNodesAreFreed)
{
    open();
    table().tapRow({0, 0});
    pump();
    auto* video = dynamic_cast<VideoPlayViewController*>(nav->topViewController());
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(platform::MainQueue::runUntil([] { return kwyfake::countOf("KWY_PlayVideo") == 1; }, 5s));
    // A weak pointer watches the node without keeping it alive, so its expiry shows when the list
    // frees it.
    std::weak_ptr<omtx2_sdk::TPUResourceInfo> node = list->vctCamera().at(0);
    video->goBack();
    pump();
    {
        // The test's own wait for what the gone screen handed off, not the screen's.
        uitest::TestBodyWork waiting;
        platform::SerialQueue::waitForDestroyed();
    }
    EXPECT_FALSE(node.expired()) << "the list still holds it";
    std::atomic<int> aliveAtLogout{-1}; // 1 alive, 0 freed, -1 no sign-out yet
    // The hook records whether the node was still alive at the moment of the sign-out, which is
    // the ordering this test checks.
    kwyfake::setOnCall([&](const kwyfake::Call& c) {
        if (c.name == "KWY_Logout")
            aliveAtLogout = node.expired() ? 0 : 1;
    });
    list->goBack();
    pump();
    // The list's back button returns to the first screen of the stack.
    EXPECT_EQ(nav->topViewController(), nav->viewControllers().front().get());
    // Dropping the test's reference lets the controller be destroyed, and that destruction hands
    // the sign-out off.
    list.reset();
    pump();
    {
        uitest::TestBodyWork waiting;
        platform::SerialQueue::waitForDestroyed();
    }
    // The sign-out runs on the platform's queue, and the fake logs a call before its hook.
    ASSERT_TRUE(kvtest::eventually([&] { return aliveAtLogout.load() != -1; }));
    kwyfake::setOnCall({});
    EXPECT_EQ(kwyfake::countOf("KWY_Logout"), 1);
    EXPECT_EQ(aliveAtLogout.load(), 1);
    EXPECT_TRUE(node.expired()) << "freed after the log-out";
}

// The data is cut to one camera first, so the refreshed table shows that the pull really loaded
// again.
TEST_F(CameraListTest, PullToRefreshLoadsAgainAndClosesThreeSecondsLater)
{
    open();
    web.setAccountData(kPhone, {{"cameras", {cameraEntry("11", "教室", "0")}}});
    web.clearRequests();
    table().beginDrag();
    // An 80-point drag is pulled far enough that the header starts a load.
    table().dragBy(QPointF(0, 80));
    table().endDrag();
    pump();
    EXPECT_EQ(list->refreshHeaderView()->state(), ui::RefreshTableHeaderView::State::Loading);
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return list->cameraArray().size() == 1; }, 10s));
    EXPECT_EQ(web.requestsFor("get_teacher_camera").size(), 1u);
    EXPECT_EQ(table().numberOfRows(0), 1);
    // The header stays in its loading state at 2.9 seconds and is back to normal by 3.1 seconds.
    advance(2.9);
    EXPECT_EQ(list->refreshHeaderView()->state(), ui::RefreshTableHeaderView::State::Loading);
    advance(0.2);
    EXPECT_EQ(list->refreshHeaderView()->state(), ui::RefreshTableHeaderView::State::Normal);
}

// Two loads of the list at once: the older one is held by the service and answers after
// the newer, failing or with the list as it stood. The newer list stays. While a load runs
// the pull-down's header hears so and asks for no other.
class SmallFaultsCameraList : public CameraListTest {
protected:
    // The next request of the list is held until the test lets it go (failing when
    // `fails`); the ones after it are answered at once.
    void holdTheNextLoad(bool fails)
    {
        // The counter lives in a shared_ptr so that it survives inside the handler the web service
        // keeps. Only the first request is delayed by 60 seconds, and it fails only when `fails`
        // is set.
        auto asked = std::make_shared<std::atomic<int>>(0);
        // real_ is copied into the handler when this is called, so it must already hold the
        // service's own handler, as the test sets it before the first call.
        web.setAction("get_teacher_camera", [real = real_, asked, fails](const standin::RecordedRequest& req) {
            const bool first = ++*asked == 1;
            standin::Reply reply = first && fails ? standin::Reply::code(1) : real(req);
            if (first)
                reply.delay = std::chrono::seconds(60);
            return reply;
        });
    }
    // count must be at most three. Every camera here has index 0 and no windows, so all of them
    // can be opened.
    void setCameras(size_t count)
    {
        const nlohmann::json all = {cameraEntry("11", "教室", "0"), cameraEntry("12", "操场", "0"),
                                    cameraEntry("13", "午睡室", "0")};
        web.setAccountData(kPhone, {{"cameras", std::vector<nlohmann::json>(all.begin(), all.begin() + count)}});
    }
    standin::ActionHandler real_;
};

TEST_F(SmallFaultsCameraList, AnOlderLoadAnsweringLastLeavesTheNewerList)
{
    open();
    real_ = web.action("get_teacher_camera");
    ASSERT_TRUE(real_);
    const struct {
        const char* name;
        bool olderFails;
        size_t newer; // the cameras of the newer answer (the older one has one)
    } cases[] = {{"the older load fails", true, 2}, {"the older load brings the older list", false, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setCameras(1);
        holdTheNextLoad(c.olderFails);
        web.clearRequests();
        list->refreshResources();
        // Waiting until the older request is held guarantees it reached the service before the
        // newer one is sent.
        ASSERT_TRUE(platform::MainQueue::runUntil([&] { return web.heldCount() == 1; }, 10s));
        EXPECT_TRUE(list->isLoading());

        // The newer load answers first.
        setCameras(c.newer);
        list->refreshResources();
        ASSERT_TRUE(platform::MainQueue::runUntil([&] { return !list->isLoading(); }, 10s));
        EXPECT_EQ(web.requestsFor("get_teacher_camera").size(), 2u);
        EXPECT_EQ(list->cameraArray().size(), c.newer);

        // Releasing the older request lets it answer only after the newer list is already shown.
        web.releaseHeld();
        ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
        EXPECT_EQ(list->cameraArray().size(), c.newer) << "the older answer replaced the newer list";
        EXPECT_EQ(table().numberOfRows(0), static_cast<int>(c.newer));
        EXPECT_FALSE(list->isLoading());
    }

    // A pull-down while a load runs starts nothing: the header hears that a load runs.
    setCameras(2);
    holdTheNextLoad(false);
    web.clearRequests();
    list->refreshResources();
    // The held load is still running while the drag below happens.
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return web.heldCount() == 1; }, 10s));
    table().beginDrag();
    table().dragBy(QPointF(0, 80));
    table().endDrag();
    pump();
    EXPECT_NE(list->refreshHeaderView()->state(), ui::RefreshTableHeaderView::State::Loading);
    web.releaseHeld();
    ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
    // Only the held load was sent; the pull-down added no request.
    EXPECT_EQ(web.requestsFor("get_teacher_camera").size(), 1u) << "a second load from the pull-down";
    EXPECT_EQ(list->cameraArray().size(), 2u);
    EXPECT_FALSE(list->isLoading());
}

TEST_F(CameraListTest, TheOrganizeButtonAndAThumbnailsFileButtonOpenTheLocalFiles)
{
    open();
    list->navigationItem().rightBarButtonItem->trigger();
    pump();
    // While no screen is registered under that name, the button opens nothing.
    EXPECT_EQ(nav->topViewController(), list.get()) << "not in this build yet: nothing opens";
    ui::ViewControllerRegistry::registerClass("LocalFileViewController",
                                              [] { return std::make_shared<ui::ViewController>(); });
    list->navigationItem().rightBarButtonItem->trigger();
    pump();
    EXPECT_NE(nav->topViewController(), list.get());
    nav->popViewController(false);
    pump();
    list->openLoaclFile(list->cameraArray().at(0));
    pump();
    EXPECT_NE(nav->topViewController(), list.get());
    // Replaces the factory with one that makes no screen, so the registration above does not carry
    // over to later tests.
    ui::ViewControllerRegistry::registerClass("LocalFileViewController",
                                              []() -> std::shared_ptr<ui::ViewController> { return nullptr; });
}

// ---- leaving the live video -------------------------------------------------------------

class LeaveAndCloseThumbnailRows : public CameraListTest {
protected:
    // Opens the camera of row 0 and waits until it shows a picture: the video screen.
    VideoPlayViewController* watchFirstCamera()
    {
        // Every failed wait returns null, so the caller's ASSERT_NE reports it.
        table().tapRow({0, 0});
        pump();
        auto* video = dynamic_cast<VideoPlayViewController*>(nav->topViewController());
        if (!video ||
            !platform::MainQueue::runUntil([&] { return video->videoView()->videoStatus() == kVideoPlaying; }, 5s))
            return nullptr;
        // The count taken before the frames start lets the wait below look for two new frames
        // rather than a total.
        const int before = kwyfake::framesDelivered();
        kwyfake::startFrames(384, 216, 384 * 3, 2);
        // The main queue turns meanwhile: the pictures are drawn as they come.
        if (!platform::MainQueue::runUntil([&] { return kwyfake::framesDelivered() >= before + 2; }, 10s))
            return nullptr;
        pump();
        return video->videoView()->displayImage().isNull() ? nullptr : video;
    }
    ui::Image firstRowPicture()
    {
        // An empty image comes back when row 0 is not a thumbnail cell, for example in list mode.
        auto* cell = dynamic_cast<CameraListCell*>(table().cellForRow({0, 0}));
        return cell ? cell->cameraImageView()->image() : ui::Image();
    }
};

// Leaving the live video never waits for the camera's thumbnail: the list shows again at
// once, and the camera's row shows the picture once it is written. One written after the
// list has gone touches nothing.
TEST_F(LeaveAndCloseThumbnailRows, TheRowShowsTheThumbnailOnceWrittenAndALateOneTouchesNothing)
{
    open();
    list->segmentControl()->tapSegment(1);
    table().layoutIfNeeded();
    const ui::Image loading = ui::Image::named("video_loading.png");
    ASSERT_EQ(firstRowPicture(), loading);
    VideoPlayViewController* video = watchFirstCamera();
    ASSERT_NE(video, nullptr);
    {
        // While the picture-file queue is held, the thumbnail cannot be written, yet going back
        // must still show the list at once.
        kvtest::HeldQueue held(pictureFileQueue());
        video->goBack();
        pump();
        EXPECT_EQ(nav->topViewController(), list.get());
        EXPECT_EQ(firstRowPicture(), loading) << "the thumbnail is written in the picture queue's turn";
    }
    // Once the queue is let go, the row picks up the written 320×180 picture.
    ASSERT_TRUE(eventually([&] { return firstRowPicture().size() == QSizeF(320, 180); }));
    settledShot(&app().window(), "camera_list_thumbnail_after_watching");

    video = watchFirstCamera();
    ASSERT_NE(video, nullptr);
    {
        // The list leaves and is freed while the write is still held; releasing the queue
        // afterwards must touch nothing of it.
        kvtest::HeldQueue held(pictureFileQueue());
        video->goBack();
        pump();
        list->goBack();
        pump();
        std::weak_ptr<ResourcesListController> gone = list;
        list.reset();
        pump();
        EXPECT_TRUE(gone.expired());
    }
    ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
}

using LeaveAndCloseDoubleTaps = LeaveAndCloseThumbnailRows;

// A second tap on "←" while the live video slides away reaches nothing: the camera list
// under the finger stays, and the platform is not signed out.
TEST_F(LeaveAndCloseDoubleTaps, ASecondBackTapWhileTheLiveVideoLeavesLeavesTheCameraList)
{
    open();
    ui::View* listBack = list->navigationItem().leftBarButtonItem->customView();
    ASSERT_NE(listBack, nullptr);
    // The list's back item, in window coordinates, is used to find a point that both back buttons
    // cover.
    const QRectF listBackArea(listBack->convertPointTo(QPointF(0, 0), &app().window()), listBack->frame().size());
    VideoPlayViewController* video = watchFirstCamera();
    ASSERT_NE(video, nullptr);
    video->handleTapGesture(); // the overlay's "←" slides in
    advance(0.6);
    ui::Button* back = video->backButton();
    const QRectF videoBackArea(back->convertPointTo(QPointF(0, 0), &app().window()), back->frame().size());
    const QRectF both = listBackArea.intersected(videoBackArea);
    ASSERT_FALSE(both.isEmpty()) << "the list's back item lies under the video's";
    const QPointF at = both.center();
    // The hit test confirms that the first tap lands on the video's button, which lies on top.
    ASSERT_EQ(uitest::hit(&app().window(), at).first, back);

    // With a 0.4-second transition, the second tap comes 0.05 seconds in, while the video screen
    // is still sliding away, and 0.5 seconds later the transition has ended.
    ui::ScreenTransition::setDuration(0.4);
    uitest::tapAt(&app().window(), at);
    ASSERT_TRUE(ui::ScreenTransition::isRunning());
    advance(0.05);
    uitest::tapAt(&app().window(), at);
    advance(0.5);
    EXPECT_EQ(nav->topViewController(), list.get());
    // Two screens remain: the first one and the camera list.
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
    EXPECT_EQ(kwyfake::countOf("KWY_Logout"), 0);
}

} // namespace

// ---- the platform resource tree road, on hand-built trees -----------------------------------

namespace {

// A domain with two encoders (one online), one other device and a disabled camera.
struct HandTree {
    // enc1 is a WENC with three cameras, cam2 offline and hidden disabled; enc2 is an offline ENC;
    // other is a DOOR device. All three stations hang under root.
    omtx2_sdk::TDomainInfo root;
    omtx2_sdk::TPUInfo enc1, enc2, other;
    omtx2_sdk::TPUResourceInfo cam1, cam2, hidden;
    HandTree()
    {
        root.strPUResType = "DOMAIN";
        root.strName = "学校";
        for (auto* pu : {&enc1, &enc2, &other}) {
            pu->strPUResType = "ST";
            pu->pParent = &root;
        }
        enc1.strName = "xAbc";
        enc1.strPUID = "PU1";
        enc1.strDeviceType = "WENC";
        enc2.strName = "Café";
        enc2.strPUID = "PU2";
        enc2.strDeviceType = "ENC";
        enc2.bOnline = false;
        other.strName = "门禁";
        other.strPUID = "PU3";
        other.strDeviceType = "DOOR";
        for (auto* c : {&cam1, &cam2, &hidden}) {
            c->strPUResType = "IV";
            c->strPUID = "PU1";
            c->pPU = &enc1;
        }
        cam1.strName = "大门";
        cam2.strName = "操场";
        cam2.nResIdx = 1;
        cam2.bOnline = false;
        hidden.strName = "停用";
        hidden.nResIdx = 2;
        hidden.bEnable = false;
        enc1.vctPURes = {&cam1, &cam2, &hidden};
        root.vctPUInfo = {&enc1, &enc2, &other};
    }
    // The root followed by its three stations, as untyped pointers in the form the fake's tree
    // answers take.
    std::vector<void*> level() { return {&root, &enc1, &enc2, &other}; }
};

class TreeRoadTest : public CameraListTest {
protected:
    void SetUp() override
    {
        CameraListTest::SetUp();
        // Tree screens get this fake as their application state through treeServices, and it holds
        // the domain and resource list they write.
        delegate = std::make_unique<kvtest::FakeApplicationState>();
    }
    // The order matters: every controller that was given the delegate is released before the
    // delegate itself is destroyed.
    void TearDown() override
    {
        list.reset();
        app().window().setRootViewController(nullptr);
        nav.reset();
        pump();
        delegate.reset();
        CameraListTest::TearDown();
    }
    void openTree()
    {
        list = std::make_shared<ResourcesListController>(treeServices());
        nav->pushViewController(list, false);
        pump();
        ASSERT_TRUE(platform::MainQueue::runUntil([&] { return !list->isLoading(); }, 10s));
    }
    std::vector<QString> names(const std::vector<std::shared_ptr<NSResObect>>& rows)
    {
        std::vector<QString> out;
        for (const auto& r : rows)
            out.push_back(r->nsResName);
        return out;
    }
    // The list's services with `delegate` as the application's state.
    kv::ScreenServices treeServices() const
    {
        kv::ScreenServices s = services();
        s.application = delegate.get();
        return s;
    }
    std::unique_ptr<kvtest::FakeApplicationState> delegate;
    HandTree tree;
};

TEST_F(TreeRoadTest, TheDomainLevelWithCountsAndIcons)
{
    openTree();
    // Both tree reads answer with the same four nodes.
    kwyfake::setDomainAnswer(0, &tree.root);
    kwyfake::setTreeAnswer("KWY_GetPUIDSets", 0, tree.level());
    kwyfake::setTreeAnswer("KWY_GetPUIDRes", 0, tree.level());
    EXPECT_EQ(list->reloadRes(nullptr, false), 0);
    EXPECT_EQ(delegate->g_pDomainInfo, &tree.root);
    EXPECT_EQ(list->rootRes(), &tree.root);
    // The level read sends the domain's name, and the resource read also sends the station IDs
    // joined by commas in list order.
    EXPECT_EQ(kwyfake::callsOf("KWY_GetPUIDSets").at(0).args, (std::vector<std::string>{"学校", "0"}));
    EXPECT_EQ(kwyfake::callsOf("KWY_GetPUIDRes").at(0).args, (std::vector<std::string>{"学校", "PU1,PU2,PU3", "0"}));
    list->sortResource();
    const auto& rows = list->arrayResourcesList();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]->nsResName, QStringLiteral("学校"));
    // The counts 2 and 1 match enc1 and enc2, of which only enc1 is online; the DOOR station is
    // not counted.
    EXPECT_EQ(rows[0]->allResCount, 2);
    EXPECT_EQ(rows[0]->allOnlineResCount, 1);
    EXPECT_EQ(rows[1]->image.pixels(), ui::Image::named("Station.png").pixels());
    EXPECT_EQ(table().numberOfRows(0), 4) << "the tree's rows instead of cameras";
    settledShot(&app().window(), "resource_tree");
}

TEST_F(TreeRoadTest, ADisabledNodeGivesNoRow)
{
    openTree();
    delegate->g_pDomainInfo = &tree.root;
    // hidden has bEnable false and gets no row, while the offline cam2 still gets one.
    delegate->g_vctResList = {&tree.enc1, &tree.cam1, &tree.cam2, &tree.hidden};
    list->GetAllResListInfo();
    EXPECT_EQ(names(list->arrayResourcesList()), (std::vector<QString>{"xAbc", "大门", "操场"}));
    EXPECT_EQ(list->arrayResourcesList()[2]->image.pixels(), ui::Image::named("Video-1.png").pixels());
}

TEST_F(TreeRoadTest, FilteringKeepsTheFirstRowAndIgnoresCaseAndAccents)
{
    openTree();
    delegate->g_vctResList = tree.level();
    list->GetAllResListInfo();
    struct Case {
        QString text;
        std::vector<QString> rows;
    };
    const std::vector<Case> cases = {
        {"ab", {"学校", "xAbc"}}, {"e", {"学校", "Café"}}, {"É", {"学校", "Café"}},
        {"nothing", {"学校"}},    {"学", {"学校"}},
    };
    for (const Case& c : cases) {
        list->filterContentForSearchText(c.text);
        EXPECT_EQ(names(ResourcesListController::searchResults()), c.rows) << c.text.toStdString();
    }
    // With no resources there is no root row to keep, so the results are empty.
    delegate->g_vctResList.clear();
    list->GetAllResListInfo();
    list->filterContentForSearchText("a");
    EXPECT_TRUE(ResourcesListController::searchResults().empty());
}

TEST_F(TreeRoadTest, DescendingIntoADeviceReadsItsVideoInputs)
{
    openTree();
    delegate->g_pDomainInfo = &tree.root;
    delegate->g_vctResList = tree.level();
    list->GetAllResListInfo();
    kwyfake::setTreeAnswer("KWY_GetPUIDRes", 0, {&tree.enc1, &tree.cam1, &tree.cam2, &tree.hidden});
    // Row 1 is enc1, the first station after the root, as the pushed screen's rootRes confirms.
    list->btnEnterNext(*list->arrayResourcesList()[1]);
    pump();
    auto* next = dynamic_cast<ResourcesListController*>(nav->topViewController());
    ASSERT_TRUE(next);
    ASSERT_NE(next, list.get());
    EXPECT_EQ(next->rootRes(), &tree.enc1);
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return !next->arrayResourcesList().empty(); }, 5s));
    EXPECT_EQ(kwyfake::callsOf("KWY_GetPUIDRes").back().args, (std::vector<std::string>{"学校", "PU1", "0"}));
    // Without refresh every listed entry takes the device's state.
    EXPECT_EQ(names(next->arrayResourcesList()), (std::vector<QString>{"xAbc", "大门", "操场"}));
    for (const auto& row : next->arrayResourcesList())
        EXPECT_TRUE(row->pPUResInfo->bOnline);
    EXPECT_TRUE(next->mySearchBar());
    // With refresh the device and its video inputs are listed.
    EXPECT_EQ(next->reloadRes(&tree.enc1, true), 0);
    // With refresh, the application's list holds the answer exactly as given, hidden included.
    EXPECT_EQ(delegate->g_vctResList, (std::vector<void*>{&tree.enc1, &tree.cam1, &tree.cam2, &tree.hidden}));
}

TEST_F(TreeRoadTest, VideoInputsOpenLiveOrHistoryWithThePlatformLogin)
{
    openTree();
    delegate->g_vctResList = {&tree.cam1};
    list->GetAllResListInfo();
    list->btnEnterNext(*list->arrayResourcesList()[0]);
    pump();
    auto* live = dynamic_cast<VideoPlayViewController*>(nav->topViewController());
    ASSERT_TRUE(live);
    // Entering through a row opens live video, while enterVideoView with false below opens
    // history.
    EXPECT_EQ(live->playMode(), kPlayModeLive);
    EXPECT_EQ(live->videoRes(), &tree.cam1);
    EXPECT_EQ(delegate->g_pVideoResInfo, &tree.cam1);
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return kwyfake::countOf("KWY_Login") > 0; }, 5s));
    const auto login = kwyfake::callsOf("KWY_Login").back().args;
    EXPECT_EQ(login[0], "127.0.0.2");
    EXPECT_EQ(login[1], "9966");
    EXPECT_EQ(login[4], "EP01");
    live->goBack();
    pump();
    list->enterVideoView(*list->arrayResourcesList()[0], false);
    pump();
    auto* history = dynamic_cast<VideoPlayViewController*>(nav->topViewController());
    ASSERT_TRUE(history);
    EXPECT_EQ(history->playMode(), kPlayModeHistory);
    EXPECT_TRUE(history->hidesBottomBarWhenPushed());
    history->goBack();
    pump();
}

TEST_F(TreeRoadTest, ALevelWhoseReadThePlatformHoldsNeverHoldsTheScreen)
{
    // The root's level is read while the platform holds its answers; the screen stays,
    // goes back, or sees the platform's trees forgotten (a log-out) before the answer.
    enum class Then { Stay, GoBack, Forget };
    const struct {
        const char* name;
        Then then;
    } cases[] = {{"stays", Then::Stay}, {"goes back", Then::GoBack}, {"trees forgotten", Then::Forget}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no trees and fresh fake answers, so the previous case's result
        // cannot leak in.
        kwyfake::reset();
        delegate->forgetPlatformTrees();
        kwyfake::setDomainAnswer(0, &tree.root);
        kwyfake::setTreeAnswer("KWY_GetPUIDSets", 0, tree.level());
        kwyfake::setTreeAnswer("KWY_GetPUIDRes", 0, tree.level());
        kwyfake::setHoldTree(true);
        auto level = std::make_shared<ResourcesListController>(treeServices());
        level->setClassName("ResourcesListController");
        level->setRootRes(nullptr);
        nav->pushViewController(level, false);
        pump();
        // The main thread turns while the platform holds the read (the watchdog, once the
        // read reached its hold).
        {
            // Waiting for the fake's thread to reach its hold is the test's own work.
            uitest::TestBodyWork waiting;
            // waitForBlockedTree(1) returns once one read has reached the fake's hold, so the
            // checks below run while that read is still held.
            ASSERT_TRUE(kwyfake::waitForBlockedTree(1));
        }
        EXPECT_TRUE(level->isLoading());
        EXPECT_EQ(nav->topViewController(), level.get());
        std::weak_ptr<ResourcesListController> weak = level;
        if (c.then == Then::GoBack) {
            // The screen is freed at once even though its read is still held by the platform.
            level->backToPreView();
            level.reset();
            pump();
            EXPECT_TRUE(weak.expired()) << "gone at once, the read still held";
        } else if (c.then == Then::Forget) {
            delegate->forgetPlatformTrees();
        }
        // Turning the hold off before releasing keeps later reads from blocking.
        kwyfake::setHoldTree(false);
        kwyfake::releaseTree();
        ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
        if (c.then == Then::Stay) {
            EXPECT_FALSE(level->isLoading());
            EXPECT_EQ(delegate->g_pDomainInfo, &tree.root);
            EXPECT_EQ(level->rootRes(), &tree.root);
            EXPECT_EQ(level->arrayResourcesList().size(), 4u);
        } else {
            // The late answer changed nothing the application keeps.
            EXPECT_EQ(delegate->g_pDomainInfo, nullptr);
            EXPECT_TRUE(delegate->g_vctResList.empty());
        }
        // Only the Stay and Forget cases still hold a screen to check and pop.
        if (level) {
            EXPECT_FALSE(level->isLoading());
            if (c.then == Then::Forget) {
                EXPECT_TRUE(level->arrayResourcesList().empty());
            }
            nav->popViewController(false);
            level.reset();
            pump();
        }
    }
}

TEST_F(TreeRoadTest, LeavingTheLogicGroupsReadsTheRootForTheLevelBelowOffTheMainThread)
{
    openTree();
    for (const bool forgotten : {false, true}) {
        SCOPED_TRACE(forgotten ? "trees forgotten meanwhile" : "taken");
        delegate->forgetPlatformTrees();
        kwyfake::setDomainAnswer(0, &tree.root);
        kwyfake::setTreeAnswer("KWY_GetLogicGroupInfo", 0, {});
        auto groups = std::make_shared<ResourcesListController>(treeServices());
        groups->setRootRes(&tree.root);
        // A logic-group screen over the root; its empty group answer leaves the domain unset, as
        // the assertion below requires.
        groups->setBShowLogicGroup(true);
        nav->pushViewController(groups, false);
        pump();
        ASSERT_TRUE(platform::MainQueue::runUntil([&] { return !groups->isLoading(); }, 10s));
        ASSERT_EQ(delegate->g_pDomainInfo, nullptr);

        kwyfake::setHoldTree(true);
        std::weak_ptr<ResourcesListController> weak = groups;
        // Going back from the group screen starts the root's read for the level below, and the
        // platform holds that read.
        groups->backToPreView();
        groups.reset();
        pump();
        // Gone at once while the platform holds the root's read.
        EXPECT_TRUE(weak.expired());
        EXPECT_EQ(nav->topViewController(), list.get());
        {
            // Waiting for the fake's thread to reach its hold is the test's own work.
            uitest::TestBodyWork waiting;
            ASSERT_TRUE(kwyfake::waitForBlockedTree(1));
        }
        if (forgotten)
            delegate->forgetPlatformTrees();
        kwyfake::setHoldTree(false);
        kwyfake::releaseTree();
        ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
        // The late root is stored only when the trees were not forgotten while the read was held.
        EXPECT_EQ(delegate->g_pDomainInfo, forgotten ? nullptr : &tree.root);
    }
}

TEST_F(TreeRoadTest, AMissingRootOrParentIsAnAnswerNotAnAbort)
{
    openTree();
    // A failing domain read (-1) is passed back as the result, and nothing is stored.
    kwyfake::setDomainAnswer(-1, nullptr);
    EXPECT_EQ(list->reloadRes(nullptr, false), -1);
    EXPECT_EQ(delegate->g_pDomainInfo, nullptr);
    EXPECT_EQ(list->rootRes(), nullptr);
    omtx2_sdk::TPUInfo orphan;
    orphan.strPUResType = "ST";
    orphan.strPUID = "PU9";
    // A station without a parent domain gets an error code, and no resource read is sent.
    EXPECT_EQ(list->reloadRes(&orphan, false), 9001);
    EXPECT_EQ(kwyfake::countOf("KWY_GetPUIDRes"), 0);
    list->setRealPreview(false);
    EXPECT_EQ(list->reloadRes(&orphan, false), 0) << "no device level without live preview";
}

} // namespace

namespace {

using PlatformOwnerTreeReaders = TreeRoadTest;

// A level's read waits for the tree lock a reader holds; a sign-out on its way meanwhile
// (the trees forgotten, their count moved) freed the level's node: the read asks nothing
// of it and the level stays empty.
TEST_F(PlatformOwnerTreeReaders, ALevelWhoseTreesWereForgottenBeforeItsTurnReadsNothingOfThem)
{
    delegate->g_pDomainInfo = &tree.root;
    kwyfake::setTreeAnswer("KWY_GetPUIDRes", 0, {&tree.enc1, &tree.cam1});
    // The held lock keeps the level's read waiting in line behind this reader.
    kvtest::HeldTreeLock reader;
    auto level = std::make_shared<ResourcesListController>(treeServices());
    level->setClassName("ResourcesListController");
    level->setRootRes(&tree.enc1);
    nav->pushViewController(level, false);
    pump();
    {
        // Waiting for the read to queue behind the reader is the test's own work.
        uitest::TestBodyWork waiting;
        ASSERT_TRUE(kvtest::eventually([] { return kvtest::HeldTreeLock::waiting() == 1; }));
    }
    // The trees are forgotten while the read is still queued, before the reader lets the lock go.
    delegate->forgetPlatformTrees();
    reader.release();
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return !level->isLoading(); }, 10s));
    EXPECT_EQ(kwyfake::countOf("KWY_GetPUIDRes"), 0) << "the freed device was read";
    EXPECT_TRUE(level->arrayResourcesList().empty());
    EXPECT_TRUE(delegate->g_vctResList.empty());
    nav->popViewController(false);
    level.reset();
    pump();
}

} // namespace
