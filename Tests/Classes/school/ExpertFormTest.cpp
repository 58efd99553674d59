// The expert lectures on the fake flat API (kwy_fake), in virtual time on Wednesday
// 2015-03-04 10:00 in a zone of UTC+8.
#include "SchoolFixture.h"

#include "Classes/school/ExpertFormViewController.h"
#include "Classes/video/CameraCell.h"
#include "Classes/video/PlatformService.h"
#include "Classes/video/ResourceManager.h"
#include "Classes/video/VideoPlayViewController.h"
#include "KWYLib/Classes/PUResourceInfo.h"
#include "Platform/UI/Colors.h"
#include "Tests/Platform/UI/UiTestSupport.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/HeldTreeLock.h"
#include "Tests/Support/KwyFake.h"

#include <QDateTime>
#include <QImage>
#include <QTimeZone>

#include <iterator>

#include <thread>

namespace kv::school::test {
namespace {

// The video screen as the lectures open it; its stream starts on the fake flat API.
using VideoDouble = kv::video::VideoPlayViewController;

nlohmann::json lecture(const char* index, const char* idx, const char* title, const char* start, const char* end)
{
    return {{"index", index},
            {"idx", idx},
            {"title", title},
            {"description", std::string(title) + "的讲座"},
            {"starttime", start},
            {"endtime", end},
            {"puid", "PU-LECTURE"},
            {"omtx2_host", "127.0.0.1"},
            {"omtx2_port", "9901"},
            {"omtx2_epid", "EP-1"},
            {"omtx2_id", "lecture-user"},
            {"omtx2_password", "lecture-pw"}};
}

class ExpertLectures : public SchoolFixture {
protected:
    void SetUp() override
    {
        kwyfake::reset();
        SchoolFixture::SetUp();
    }
    void TearDown() override
    {
        screen.reset();
        SchoolFixture::TearDown();
        kwyfake::reset();
    }
    void open(nlohmann::json lectures)
    {
        web.setAccountData(kParentPhone, {{"profile", {{"name", "王伟"}}}, {"lectures", std::move(lectures)}});
        signedIn(kParentPhone, kv::kClientKindParent);
        doubles["VideoPlayViewController"] = [] { return std::make_shared<VideoDouble>(); };
        screen = std::make_shared<ExpertFormViewController>(schoolServices());
        show(screen, std::make_shared<ui::ViewController>());
        ASSERT_TRUE(loaded(screen->view()));
    }
    void choose(int item)
    {
        screen->segment()->setSelectedSegmentIndex(item);
        screen->segmentedControlChangedValue();
    }
    std::unique_ptr<kv::video::CameraCell> cell(int row)
    {
        return std::unique_ptr<kv::video::CameraCell>(
            dynamic_cast<kv::video::CameraCell*>(screen->cellForRow(*screen->aTableView(), {0, row})));
    }
    int rows() { return screen->numberOfRows(*screen->aTableView(), 0); }

    std::shared_ptr<ExpertFormViewController> screen;
};

TEST_F(ExpertLectures, TimeTextsInTheZoneOfThePhone)
{
    struct Case {
        const char* start;
        const char* end;
        QString text;
    };
    const std::vector<Case> cases = {
        {"2015-05-03 09:30:00", "2015-05-03 10:30:00", QStringLiteral("直播时间:05-03 09:30:00")},
        {"2015-03-04 09:30:00", "2015-03-04 11:00:00", QStringLiteral("正在直播")},
        {"2015-03-01 09:00:00", "2015-03-01 09:45:00", QStringLiteral("时长:45:00")},
        {"2015-03-01 09:00:00", "2015-03-01 10:05:03", QStringLiteral("时长:01:05:03")},
        // Starting now is neither coming nor running: its length is shown.
        {"2015-03-04 10:00:00", "2015-03-04 10:30:00", QStringLiteral("时长:30:00")},
    };
    for (const Case& c : cases) {
        model::Camera l;
        l.startTime = c.start;
        l.endTime = c.end;
        EXPECT_EQ(ExpertFormViewController::countTime(l), c.text) << c.start;
    }
}

TEST_F(ExpertLectures, LiveAndHistoryAreSplitByTheEnd)
{
    open(nlohmann::json::array({lecture("1", "0", "幼儿营养", "2015-03-04 09:30:00", "2015-03-04 11:00:00"),
          lecture("2", "1", "亲子阅读", "2015-03-01 09:00:00", "2015-03-01 09:45:00"),
          lecture("3", "2", "安全教育", "2015-05-03 09:30:00", "2015-05-03 10:30:00")}));
    EXPECT_EQ(screen->title(), QStringLiteral("专家讲堂"));
    EXPECT_EQ(lastContent("query_expert_forum")["mobilephone"], kParentPhone);
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(cell(0)->cameraNameLabel()->text(), QStringLiteral("幼儿营养"));
    EXPECT_EQ(cell(0)->title()->text(), QStringLiteral("正在直播"));
    EXPECT_EQ(cell(1)->title()->text(), QStringLiteral("直播时间:05-03 09:30:00"));
    EXPECT_GT(screen->heightForRow(*screen->aTableView(), {0, 0}), 375 * 9 / 16) << "the picture and the texts";
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("专家讲堂 直播 历史讲坛 幼儿营养 正在直播 敬请期待"),
                                            ui::Label::systemFont(15)));
    EXPECT_FALSE(screenshot(QStringLiteral("expert_lectures")).isEmpty());
    choose(1);
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(cell(0)->cameraNameLabel()->text(), QStringLiteral("亲子阅读"));
    EXPECT_EQ(cell(0)->title()->text(), QStringLiteral("时长:45:00"));
    EXPECT_GT(screen->heightForRow(*screen->aTableView(), {0, 0}), 0);
    EXPECT_EQ(screen->heightForRow(*screen->aTableView(), {0, 1}), 0);
    EXPECT_FALSE(screenshot(QStringLiteral("expert_lectures_history")).isEmpty());
}

class SecondGlanceLectures : public ExpertLectures {};

// A lecture's picture is black until it plays: the play mark laid over it shows on that
// black, at the picture's middle, and says "tap to watch".
TEST_F(SecondGlanceLectures, ThePlayMarkShowsOnTheBlackPicture)
{
    open(nlohmann::json::array({lecture("1", "0", "幼儿营养", "2015-03-04 09:30:00", "2015-03-04 11:00:00")}));
    ASSERT_EQ(rows(), 1);
    auto* shown = dynamic_cast<kv::video::CameraCell*>(screen->aTableView()->cellForRow({0, 0}));
    ASSERT_NE(shown, nullptr);
    ui::ImageView* thumb = shown->thumbImageView();
    ASSERT_TRUE(thumb->image().isNull());
    ASSERT_EQ(thumb->backgroundColor(), QColor(Qt::black));
    const QSizeF size = thumb->bounds().size();
    ASSERT_GT(size.height(), 100);
    const QRectF middle(size.width() / 2 - 15, size.height() / 2 - 15, 30, 30);
    EXPECT_FALSE(uitest::inkBounds(ui::renderView(thumb, 2), middle, Qt::black).isEmpty())
        << "the black picture's middle shows nothing";
}

TEST_F(ExpertLectures, NoLectureShowsAPlaceholderThatOpensNothing)
{
    open(nlohmann::json::array());
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(cell(0)->cameraNameLabel()->text(), QStringLiteral("敬请期待..."));
    EXPECT_TRUE(cell(0)->playImageView()->isHiddenView());
    screen->aTableView()->tapRow({0, 0});
    pump();
    EXPECT_EQ(nav->topViewController(), screen.get());
    EXPECT_TRUE(opened.empty());
    choose(1);
    EXPECT_EQ(rows(), 0);
}

TEST_F(ExpertLectures, OpeningGivesTheVideoScreenItsCameraLiveOrBounded)
{
    // The lecture's "index" names its video resource; its "idx" plays no part.
    open(nlohmann::json::array({lecture("1", "3", "幼儿营养", "2015-03-04 09:30:00", "2015-03-04 11:00:00"),
          lecture("7", "", "亲子阅读", "2015-03-01 09:00:00", "2015-03-01 09:45:00")}));
    screen->aTableView()->tapRow({0, 0});
    pump();
    auto* live = dynamic_cast<VideoDouble*>(nav->topViewController());
    ASSERT_NE(live, nullptr);
    ASSERT_NE(live->videoRes(), nullptr);
    EXPECT_EQ(live->videoRes()->strPUResType, "IV");
    EXPECT_EQ(live->videoRes()->strPUID, "PU-LECTURE");
    EXPECT_EQ(live->videoRes()->nResIdx, 1);
    EXPECT_EQ(live->videoRes()->strName, "幼儿营养");
    EXPECT_TRUE(live->videoRes()->bEnable);
    EXPECT_TRUE(live->videoRes()->bOnline);
    EXPECT_NE(live->videoRes()->pResData, nullptr);
    EXPECT_EQ(live->videoRes()->pParent, nullptr);
    EXPECT_EQ(live->playMode(), 0);
    EXPECT_TRUE(live->enableComment());
    EXPECT_EQ(live->host(), "127.0.0.1");
    EXPECT_EQ(live->port(), "9901");
    EXPECT_EQ(live->epid(), "EP-1");
    EXPECT_EQ(live->userID(), "lecture-user");
    EXPECT_EQ(live->pwd(), "lecture-pw");
    EXPECT_EQ(live->camera().index, "1");
    EXPECT_TRUE(live->hidesBottomBarWhenPushed());
    nav->popViewController(false);
    pump();
    // History: play mode 1 with the bounds in seconds.
    choose(1);
    screen->aTableView()->tapRow({0, 0});
    pump();
    auto* history = dynamic_cast<VideoDouble*>(nav->topViewController());
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->playMode(), 1);
    EXPECT_EQ(history->startTime(), 1425171600); // 2015-03-01 09:00:00 +08:00
    EXPECT_EQ(history->endTime(), 1425171600 + 45 * 60);
    EXPECT_EQ(history->videoRes()->nResIdx, 7);
    EXPECT_EQ(screen->vctCamera().size(), 2u);
}

TEST_F(ExpertLectures, AResourceIndexOutsideOneSignedByteOpensNothing)
{
    for (const char* index : {"128", "-1", "300", ""}) {
        SCOPED_TRACE(index);
        open(nlohmann::json::array({lecture(index, "0", "幼儿营养", "2015-03-04 09:30:00", "2015-03-04 11:00:00")}));
        screen->aTableView()->tapRow({0, 0});
        pump();
        EXPECT_EQ(nav->topViewController(), screen.get());
        EXPECT_TRUE(screen->vctCamera().empty());
        session->logout();
        pump();
    }
}

TEST_F(ExpertLectures, BackLogsOutOnceOffTheMainThreadWhileTheScreenGoes)
{
    open(nlohmann::json::array({lecture("1", "0", "幼儿营养", "2015-03-04 09:30:00", "2015-03-04 11:00:00")}));
    screen->aTableView()->tapRow({0, 0});
    pump();
    // The lecture's platform session is open once its stream started.
    ASSERT_TRUE(runUntil([] { return kwyfake::countOf("KWY_PlayVideo") == 1; }));
    nav->popViewController(false);
    pump();
    const std::thread::id main = std::this_thread::get_id();
    std::atomic<bool> onMain{false};
    kwyfake::setOnCall([&](const kwyfake::Call& c) {
        if (c.name == "KWY_Logout" && std::this_thread::get_id() == main)
            onMain = true;
    });
    screen->goBack();
    // The screen goes at once, whatever the log-out does.
    EXPECT_NE(nav->topViewController(), screen.get());
    std::weak_ptr<ui::ViewController> weak = screen;
    screen.reset();
    pump();
    EXPECT_TRUE(weak.expired());
    ASSERT_TRUE(runUntil([] { return kwyfake::countOf("KWY_Logout") == 1; }));
    EXPECT_FALSE(onMain);
}

// ---- what a teacher sees ---------------------------------------------------------------

class TeacherSeesLectureRows : public ExpertLectures {};

// A live lecture's row, as the list lays it out, holds its name, its whole-width 16:9
// picture, its time and all of its description, on every phone width.
TEST_F(TeacherSeesLectureRows, ALiveRowHoldsItsDescriptionAtEveryWidth)
{
    const QString desc = QStringLiteral("讲解三到六岁儿童的膳食搭配、零食选择和饮水习惯，家长可以在直播中留言提问。");
    for (const ui::ScreenPreset preset :
         {ui::ScreenPreset::Phone320x568, ui::ScreenPreset::Phone375x667, ui::ScreenPreset::Phone414x736}) {
        app().setScreenPreset(preset);
        const int width = static_cast<int>(app().device().screenSize.width());
        nlohmann::json l = lecture("1", "0", "幼儿营养", "2015-03-04 09:30:00", "2015-03-04 11:00:00");
        l["description"] = desc.toStdString();
        open(nlohmann::json::array({l}));
        ui::TableView* table = screen->aTableView();
        table->layoutIfNeeded();
        auto* row = dynamic_cast<kv::video::CameraCell*>(table->cellForRow({0, 0}));
        ASSERT_NE(row, nullptr) << width;
        row->layoutIfNeeded();
        ASSERT_EQ(row->descLabel()->text(), desc) << width;
        const double height = row->contentView()->height();
        EXPECT_NEAR(height, screen->heightForRow(*table, {0, 0}), 1) << width << ": the row is as measured";
        const QRectF shown = row->descLabel()->frame();
        EXPECT_LE(shown.bottom(), height) << width << ": the description runs out of its row";
        EXPECT_GE(shown.height(), row->descLabel()->textSizeForWidth(shown.width()).height()) << width;
        EXPECT_GE(row->thumbImageView()->frame().height(), width * 9 / 16.0 - 0.5) << width;
        if (preset == ui::ScreenPreset::Phone320x568) {
            EXPECT_FALSE(screenshot(QStringLiteral("expert_lectures_320")).isEmpty());
        }
        session->logout();
        pump();
    }
}

using PlatformOwnerLectureSignOut = ExpertLectures;

// The lectures are left while a tree read elsewhere holds the platform (a recording search),
// so their sign-out waits; a lecture opened again at once asks after it, in turn: it finds
// the session ended and signs in again, and its video plays on a session that stays open.
TEST_F(PlatformOwnerLectureSignOut, ALectureOpenedAgainSignsInAfterTheSignOutOfTheLast)
{
    const nlohmann::json lectures = nlohmann::json::array({lecture("1", "0", "幼儿营养", "2015-03-04 09:30:00", "2015-03-04 11:00:00")});
    open(lectures);
    screen->aTableView()->tapRow({0, 0});
    pump();
    ASSERT_TRUE(runUntil([] { return kwyfake::countOf("KWY_PlayVideo") == 1; }));
    auto* video = dynamic_cast<kv::video::VideoPlayViewController*>(nav->topViewController());
    ASSERT_TRUE(video);
    video->goBack();
    pump();

    auto reader = std::make_unique<kvtest::HeldTreeLock>();
    screen->goBack();
    pump();
    {
        // Waiting for the sign-out to queue behind the reader is the test's own work.
        uitest::TestBodyWork waiting;
        ASSERT_TRUE(kvtest::eventually([] { return kvtest::HeldTreeLock::waiting() == 1; }));
    }
    screen.reset();
    pump();

    screen = std::make_shared<ExpertFormViewController>(schoolServices());
    nav->pushViewController(screen, false);
    ASSERT_TRUE(loaded(screen->view()));
    screen->aTableView()->tapRow({0, 0});
    pump();
    // The new lecture's request waits its turn behind the sign-out.
    ASSERT_TRUE(runUntil([] { return kv::video::PlatformService::shared().requestsWaiting() == 1; }));
    reader.reset();
    ASSERT_TRUE(runUntil([] { return kwyfake::countOf("KWY_PlayVideo") == 2 && kwyfake::playingStream() != 0; }));
    pump();
    EXPECT_TRUE(kwyfake::loggedIn()) << "the lecture plays on a session that was signed out";
    const auto calls = kwyfake::calls();
    std::vector<std::string> order;
    for (const auto& c : calls) {
        if (c.name == "KWY_Login" || c.name == "KWY_Logout" || c.name == "KWY_PlayVideo")
            order.push_back(c.name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"KWY_Login", "KWY_PlayVideo", "KWY_Logout", "KWY_Login",
                                               "KWY_PlayVideo"}));
    auto* again = dynamic_cast<kv::video::VideoPlayViewController*>(nav->topViewController());
    ASSERT_TRUE(again);
    again->goBack();
    pump();
}

// A past lecture's bar is drawn as every other bar is: the lecture list's colour, read
// from the window's pixels, with the picture still starting below it.
class NothingForNobodyLectureBar : public ExpertLectures {
protected:
    // The colour the window shows at `at` (points).
    static QColor windowPixel(const QPointF& at)
    {
        // Drawing the window to look at a pixel is the test's work.
        uitest::TestBodyWork looking;
        const QImage shot =
            ui::renderView(&ui::Application::shared().window(), 1).convertToFormat(QImage::Format_RGB32);
        return shot.pixelColor(at.toPoint());
    }
};

TEST_F(NothingForNobodyLectureBar, APastLecturesBarIsTheColourOfTheLectureListsBar)
{
    open(nlohmann::json::array({lecture("2", "1", "亲子阅读", "2015-03-01 09:00:00", "2015-03-01 09:45:00")}));
    choose(1);
    pump();
    ASSERT_EQ(rows(), 1);
    const double barBottom = ui::NavigationBar::kStatusBarHeight + ui::NavigationBar::kBarHeight;
    // Places of the bar where nothing is drawn on it: left of its back button, under the
    // status bar and halfway down.
    const QPointF places[] = {{3, ui::NavigationBar::kStatusBarHeight + 2}, {3, barBottom - 22}, {3, barBottom - 3}};
    std::vector<QColor> listBar;
    for (const QPointF& p : places)
        listBar.push_back(windowPixel(p));
    ASSERT_EQ(listBar[0], QColor(0x1B, 0x90, 0xE9)) << "the bar of every screen";

    screen->aTableView()->tapRow({0, 0});
    pump();
    auto* video = dynamic_cast<kv::video::VideoPlayViewController*>(nav->topViewController());
    ASSERT_TRUE(video);
    ASSERT_EQ(video->playMode(), kv::video::kPlayModeHistory);
    ASSERT_TRUE(runUntil([] { return kwyfake::countOf("KWY_Login") > 0; }));
    pump();
    for (size_t i = 0; i < std::size(places); ++i) {
        const QColor drawn = windowPixel(places[i]);
        EXPECT_EQ(drawn, listBar[i]) << "at " << places[i].x() << ", " << places[i].y() << ": (" << drawn.red() << ", "
                                     << drawn.green() << ", " << drawn.blue() << ")";
    }
    ui::Window& window = ui::Application::shared().window();
    EXPECT_EQ(video->videoView()->convertPointTo(QPointF(0, 0), &window).y(), barBottom)
        << "the picture starts below the bar";
    EXPECT_FALSE(screenshot(QStringLiteral("lecture_history_bar")).isEmpty());
    video->goBack();
    pump();
}

// A past lecture's comment list runs from the tool bar down to the input bar: nothing of
// the black window shows between them, whatever the phone, whether the lecture was opened
// from the lecture list or directly.
class RoughEdgesPastLecture : public ExpertLectures {
protected:
    // A past lecture's video screen as the lecture list makes it, opened on its own.
    void openDirectly()
    {
        auto video = std::make_shared<VideoDouble>();
        model::Camera lecture;
        lecture.index = "2";
        lecture.idx = "1";
        lecture.name = "亲子阅读";
        lecture.puid = "PU-LECTURE";
        lecture.startTime = "2015-03-01 09:00:00";
        lecture.endTime = "2015-03-01 09:45:00";
        video->setVideoRes(kv::video::MakeCameraResource("PU-LECTURE", 2, "亲子阅读"));
        video->setPlayMode(kv::video::kPlayModeHistory);
        video->setStartTime(QDateTime(QDate(2015, 3, 1), QTime(9, 0), QTimeZone(8 * 3600)).toSecsSinceEpoch());
        video->setEndTime(QDateTime(QDate(2015, 3, 1), QTime(9, 45), QTimeZone(8 * 3600)).toSecsSinceEpoch());
        video->setEnableComment(true);
        video->setHost("127.0.0.1");
        video->setPort("9901");
        video->setEpid("EP-1");
        video->setUserID("lecture-user");
        video->setPwd("lecture-pw");
        video->setCamera(lecture);
        video->setHidesBottomBarWhenPushed(true);
        show(video, std::make_shared<ui::ViewController>());
    }
    // The dark pixels the window shows from the tool bar's bottom to a point into the
    // input bar, down three lines (at the sides and the middle), drawn at `scale`: each as
    // "(x, y) #rrggbb", the first few.
    static std::string darkBetweenTheBars(kv::video::VideoPlayViewController& video, double scale)
    {
        ui::Window& window = ui::Application::shared().window();
        const double top = video.toolsView()->convertPointTo(QPointF(0, 0), &window).y() +
                           video.toolsView()->frame().height();
        ui::View* input = uitest::findView<ui::View>(video.view(), "messgeInputView");
        if (!input)
            return "no input bar";
        const double bottom = input->convertPointTo(QPointF(0, 0), &window).y() + 1;
        const double width = video.view()->bounds().width();
        QImage shot;
        {
            // Drawing the window to look at it is the test's work.
            uitest::TestBodyWork looking;
            shot = ui::renderView(&window, scale).convertToFormat(QImage::Format_RGB32);
        }
        QStringList dark;
        for (const double x : {1.0, width / 2, width - 2}) {
            for (int y = static_cast<int>(std::ceil(top * scale)); y < static_cast<int>(bottom * scale); ++y) {
                const QColor pixel = shot.pixelColor(static_cast<int>(x * scale), y);
                if (std::max({pixel.red(), pixel.green(), pixel.blue()}) < 0x60 && dark.size() < 4)
                    dark << QStringLiteral("(%1, %2) %3").arg(x).arg(y / scale).arg(pixel.name());
            }
        }
        return dark.join(QStringLiteral("; ")).toStdString();
    }
};

TEST_F(RoughEdgesPastLecture, NoBlackLineBetweenTheToolBarAndTheInputBar)
{
    bool signedIn = false;
    for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
        uitest::ScopedPhoneScreen on(phone.preset);
        for (const bool fromTheList : {true, false}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(phone.width)) + " points wide, opened " +
                         (fromTheList ? "from the lecture list" : "directly"));
            if (!signedIn) {
                open(nlohmann::json::array({lecture("2", "1", "亲子阅读", "2015-03-01 09:00:00", "2015-03-01 09:45:00")}));
                signedIn = true;
            } else if (fromTheList) {
                screen = std::make_shared<ExpertFormViewController>(schoolServices());
                show(screen, std::make_shared<ui::ViewController>());
                ASSERT_TRUE(loaded(screen->view()));
            }
            if (fromTheList) {
                choose(1);
                pump();
                ASSERT_EQ(rows(), 1);
                screen->aTableView()->tapRow({0, 0});
            } else {
                openDirectly();
            }
            pump();
            auto* video = dynamic_cast<kv::video::VideoPlayViewController*>(nav->topViewController());
            ASSERT_TRUE(video);
            ASSERT_EQ(video->playMode(), kv::video::kPlayModeHistory);
            ASSERT_TRUE(video->timelineView());
            for (const double scale : {1.0, 2.0})
                EXPECT_EQ(darkBetweenTheBars(*video, scale), "") << "at " << scale << " pixels a point";
            video->goBack();
            pump();
            screen.reset();
            pump();
        }
    }
}

class ThirdGlanceGreysLectures : public ExpertLectures {};

// The switch's titles and each lecture's two lines are the phone's grey, on both tabs, and
// no text of the screen is drawn in Qt's lighter grey (#A0A0A4).
TEST_F(ThirdGlanceGreysLectures, TheSwitchAndTheLecturesLinesAreThePhonesGrey)
{
    open(nlohmann::json::array({lecture("1", "0", "幼儿营养", "2015-03-04 09:30:00", "2015-03-04 11:00:00"),
          lecture("2", "1", "亲子阅读", "2015-03-01 09:00:00", "2015-03-01 09:45:00")}));
    for (const int tab : {0, 1}) {
        SCOPED_TRACE(tab == 0 ? "live" : "history");
        choose(tab);
        pump();
        // The title not chosen, as drawn on the switch's white: its strokes read as the
        // phone's grey does (3.9:1), where Qt's reached 2.6:1.
        ui::SegmentedControl* segment = screen->segment();
        const QImage drawn = ui::renderView(segment, 2);
        const double half = segment->bounds().width() / 2;
        const QRectF other(tab == 0 ? half : 0, 0, half, segment->bounds().height() - 4);
        EXPECT_GE(uitest::strongestContrast(drawn, other, Qt::white), 3.5);
        ASSERT_EQ(rows(), 1);
        auto* shown = dynamic_cast<kv::video::CameraCell*>(screen->aTableView()->cellForRow({0, 0}));
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->title()->textColor(), ui::grayColor());
        EXPECT_EQ(shown->descLabel()->textColor(), ui::grayColor());
        EXPECT_EQ(uitest::textsDrawnIn(&ui::Application::shared().window(), uitest::kQtGray), "");
    }
}

} // namespace
} // namespace kv::school::test
