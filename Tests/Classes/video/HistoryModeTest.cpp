#include "Classes/session/ErrorCodeParser.h"
#include "Classes/video/SearchResultsManager.h"
#include "Classes/video/TimelineView.h"
#include "Classes/views/Toast.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/DatePicker.h"
#include "Platform/UI/NavigationController.h"
#include "Tests/Classes/video/VideoScreenTest.h"
#include "Tests/Support/KwyFake.h"

#include <QPointer>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace {

using namespace kv::video;
using namespace std::chrono_literals;

class HistoryModeTest : public videotest::VideoScreenTest {
protected:
    void SetUp() override
    {
        kwyfake::reset();
        saved_ = qgetenv("TZ");
        qputenv("TZ", "Asia/Shanghai");
        tzset();
        VideoScreenTest::SetUp();
    }
    void TearDown() override
    {
        VideoScreenTest::TearDown();
        kwyfake::reset();
        if (saved_.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", saved_);
        tzset();
    }
    static uint32_t at(int h, int m, int s)
    {
        return static_cast<uint32_t>(QDateTime(QDate(2015, 6, 12), QTime(h, m, s), Qt::LocalTime).toSecsSinceEpoch());
    }
    std::shared_ptr<VideoPlayViewController> history()
    {
        Camera c;
        auto s = make(c);
        s->setPlayMode(kPlayModeHistory);
        show(s);
        platform::MainQueue::runUntil([&] { return kwyfake::countOf("KWY_Login") > 0; }, 5s);
        return s;
    }
    void chooseDay(VideoPlayViewController& s)
    {
        s.selectDate();
        advance(0.3);
        s.picker()->setDate(QDateTime(QDate(2015, 6, 12), QTime(10, 0), Qt::LocalTime));
        s.picker()->sendActions(ui::ControlEvent::ValueChanged);
    }
    void search(VideoPlayViewController& s, int code, std::vector<std::pair<uint32_t, uint32_t>> windows)
    {
        omtx2_sdk::_TPUResFileInfo r;
        r.strPUID = "PU1";
        for (auto [b, e] : windows) {
            omtx2_sdk::_TStorageFileInfo f;
            f.strFileName = std::to_string(b) + ".mp4";
            f.strStartTime = std::to_string(b);
            f.strEndTime = std::to_string(e);
            r.vctFileInfo.push_back(f);
        }
        kwyfake::setSearchAnswer(code, {r});
        s.selectDateOk();
        ASSERT_TRUE(platform::MainQueue::runUntil([&] { return kwyfake::countOf("StartSearch") > searches; }, 20s));
        searches = kwyfake::countOf("StartSearch");
        // The answer reaches the screen from "requestQueue" through the main queue, and
        // the search counts as completed only once the screen has it.
        ASSERT_TRUE(platform::MainQueue::runUntil(
            [&] { return s.resultsManager() && s.resultsManager()->bSearchCompleted(); }, 20s))
            << "the answer reaches the screen";
        advance(0.5);
    }
    // A day's search of a day without recordings, held at the platform: the screen would
    // say "没有录像" when its answer came.
    void holdASearchOfNothing(VideoPlayViewController& s)
    {
        kwyfake::setSearchAnswer(16465, {});
        kwyfake::setHoldSearch(true);
        s.selectDateOk();
        // Waiting for the fake's thread to reach its hold is the test's own work.
        uitest::TestBodyWork waiting;
        ASSERT_TRUE(kwyfake::waitForBlockedSearch());
    }
    // Lets the held search answer and expects the answer to reach no screen.
    void releaseTheSearchToNobody(VideoPlayViewController& s)
    {
        kwyfake::releaseSearch();
        // The search ends on "requestQueue"; a delivery would have run on this thread first.
        ASSERT_TRUE(platform::MainQueue::runUntil(
            [&] { return s.resultsManager()->uiErrorCode() == 16465 && s.resultsManager()->bSearchCompleted(); }, 5s));
        pump();
        advance(0.5);
        EXPECT_NE(toastText(), QStringLiteral("没有录像")) << "the answer reached the screen that went";
    }
    static QString toastText()
    {
        kv::Toast* t = kv::Toast::current();
        return t && t->label() ? t->label()->text() : QString();
    }
    int searches = 0;
    QByteArray saved_;
};

TEST_F(HistoryModeTest, ChoosingADaySetsItsWindowAndTitle)
{
    auto s = history();
    ASSERT_TRUE(s->timelineView()) << "built while loading";
    ASSERT_TRUE(s->dayButton());
    EXPECT_EQ(nav->navigationBar()->titleView(), s->dayButton()) << "the day is the bar's title view";
    EXPECT_TRUE(s->backgroundView()->isHiddenView());
    chooseDay(*s);
    EXPECT_TRUE(s->pickerShown());
    EXPECT_FALSE(s->backgroundView()->isHiddenView());
    EXPECT_EQ(s->dayButton()->titleForState(ui::StateNormal), QStringLiteral("2015-06-12"));
    EXPECT_EQ(s->startTime(), at(0, 0, 0));
    EXPECT_EQ(s->endTime(), at(23, 59, 59));
    uitest::shot(&app().window(), "history_mode");
}

TEST_F(HistoryModeTest, ThreeRecordingsFillTheTimelineAndTheFirstIsChosen)
{
    auto s = history();
    chooseDay(*s);
    search(*s, 0, {{at(9, 0, 0), at(9, 30, 0)}, {at(10, 0, 0), at(10, 30, 0)}, {at(11, 0, 0), at(11, 30, 0)}});
    const auto calls = kwyfake::callsOf("StartSearch");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().args[0], "0");
    EXPECT_EQ(calls.back().args[1], std::to_string(at(0, 0, 0)));
    EXPECT_EQ(calls.back().args[2], std::to_string(at(23, 59, 59)));
    EXPECT_EQ(s->timelineView()->timelineArray().size(), 3u);
    ASSERT_TRUE(s->metaData());
    EXPECT_EQ(s->metaData()->startTime, at(9, 0, 0));
    EXPECT_FALSE(s->backgroundView()->isHiddenView() && s->backgroundView()->alpha() > 0) << "faded out and hidden";
    EXPECT_TRUE(s->backgroundView()->isHiddenView());
    EXPECT_EQ(kwyfake::countOf("KWY_PlayVideo"), 0) << "no stored recording plays";

    // A time on the timeline: start included, end excluded.
    s->timeLineViewValueDidChanged(QStringLiteral("10:00:00"));
    advance(0.6);
    EXPECT_EQ(s->metaData()->startTime, at(10, 0, 0));
    s->timeLineViewValueDidChanged(QStringLiteral("10:30:00"));
    EXPECT_EQ(toastText(), QStringLiteral("该时间点没有录像"));
    EXPECT_EQ(s->metaData()->startTime, at(10, 0, 0));
}

TEST_F(HistoryModeTest, ResultCodes)
{
    struct Case {
        int code;
        bool found;
        QString toast;
    };
    const Case cases[] = {
        {0, false, QStringLiteral("没有录像")},
        {16465, false, QStringLiteral("没有录像")},
        {16465, true, QString()},
        {9005, false, QString::fromStdString(kv::ErrorCodeParser::errorDescription(9005))},
    };
    for (const Case& c : cases) {
        auto s = history();
        chooseDay(*s);
        kv::Toast::instance().setText({});
        search(*s, c.code,
               c.found ? std::vector<std::pair<uint32_t, uint32_t>>{{at(9, 0, 0), at(9, 30, 0)}}
                       : std::vector<std::pair<uint32_t, uint32_t>>{});
        advance(0.5);
        if (!c.toast.isEmpty()) {
            EXPECT_EQ(toastText(), c.toast) << c.code;
        }
        // The start step that starts nothing runs on "requestQueue" and then hides it.
        EXPECT_TRUE(
            platform::MainQueue::runUntil([&] { return !s->videoView()->activityIndicatorView()->isAnimating(); }, 5s))
            << c.code << " the indicator hides";
        nav->popToRootViewController(false);
        screen.reset();
        pump();
        platform::SerialQueue::waitForDestroyed();
    }
}

TEST_F(HistoryModeTest, AFailedLoginBeforeTheSearch)
{
    kwyfake::setLoginResult(-1);
    auto s = history();
    chooseDay(*s);
    kwyfake::clearCalls();
    s->selectDateOk();
    const QString refused = QString::fromStdString(kv::ErrorCodeParser::errorDescription(-1));
    EXPECT_TRUE(platform::MainQueue::runUntil([&] { return kwyfake::countOf("KWY_Logout") > 0; }, 20s));
    // The toast is handed to the main queue after the sign-out, from "requestQueue".
    EXPECT_TRUE(platform::MainQueue::runUntil([&] { return toastText() == refused; }, 20s));
    advance(0.5);
    EXPECT_EQ(kwyfake::countOf("StartSearch"), 0);
    EXPECT_EQ(toastText(), refused);
}

TEST_F(HistoryModeTest, ATimeBeforeAnyResultSearchesTheDay)
{
    auto s = history();
    chooseDay(*s);
    advance(0.3);
    s->timeLineViewValueDidChanged(QStringLiteral("08:00:00"));
    platform::MainQueue::runUntil([&] { return kwyfake::countOf("StartSearch") > 0; }, 5s);
    EXPECT_EQ(kwyfake::countOf("StartSearch"), 1);
}

} // namespace

namespace {

TEST_F(HistoryModeTest, LeavingDuringADaysSearchStopsItAndNothingReachesTheGoneScreen)
{
    auto s = history();
    chooseDay(*s);
    ASSERT_NO_FATAL_FAILURE(holdASearchOfNothing(*s));
    kv::Toast::instance().setText({});
    s->goBack();
    EXPECT_FALSE(s->pickerShown());
    ASSERT_NO_FATAL_FAILURE(releaseTheSearchToNobody(*s));
    EXPECT_EQ(kwyfake::countOf("KWY_PlayVideo"), 0);
}

} // namespace

namespace {

class FirstGlanceHistory : public HistoryModeTest {
protected:
    // The video screen as a past lecture opens it: history mode with the lecture's window.
    std::shared_ptr<VideoPlayViewController> lecture()
    {
        Camera c;
        auto s = make(c);
        s->setPlayMode(kPlayModeHistory);
        s->setStartTime(at(9, 0, 0));
        s->setEndTime(at(10, 0, 0));
        show(s);
        platform::MainQueue::runUntil([&] { return kwyfake::countOf("KWY_Login") > 0; }, 5s);
        return s;
    }
    static bool buffering(VideoPlayViewController& s)
    {
        return s.videoView()->activityIndicatorView()->isAnimating() || !s.videoView()->loadingLabel()->isHiddenView();
    }
};

// Nothing plays before a recording is chosen, so the buffering line never shows: not as
// the lecture opens, and not when the timeline's switch is pressed twice.
TEST_F(FirstGlanceHistory, NoBufferingLineBeforeARecordingIsChosen)
{
    auto s = lecture();
    pump();
    advance(0.5);
    EXPECT_FALSE(buffering(*s)) << "as the lecture opens";
    settledShot(&app().window(), "history_mode_opened");
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        s->timelineView()->startOrStop();
        pump();
        advance(0.5);
        EXPECT_FALSE(buffering(*s));
    }
    EXPECT_FALSE(s->metaData());
}

// "确定" takes the day the picker shows, whether or not a wheel was turned: the search
// covers that day, the day button names it, and later times on the timeline count from it.
TEST_F(FirstGlanceHistory, TheDayThePickerShowsIsSearchedAndTimesCountFromIt)
{
    struct Case {
        const char* what;
        bool turnWheel;
    } cases[] = {{"confirmed as shown", false}, {"a wheel turned", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kwyfake::clearCalls();
        searches = 0;
        auto s = lecture();
        s->selectDate();
        advance(0.3);
        // The day the picker shows: today as it opens, or the day a wheel was turned to.
        if (c.turnWheel) {
            s->picker()->setDate(QDateTime(QDate(2015, 6, 12), QTime(10, 0), Qt::LocalTime));
            s->picker()->sendActions(ui::ControlEvent::ValueChanged);
        }
        const QDate shown = s->picker()->date().date();
        const int64_t first = QDateTime(shown, QTime(0, 0, 0), Qt::LocalTime).toSecsSinceEpoch();
        const int64_t last = QDateTime(shown, QTime(23, 59, 59), Qt::LocalTime).toSecsSinceEpoch();
        const auto on = [&](int h, int m) {
            return static_cast<uint32_t>(QDateTime(shown, QTime(h, m, 0), Qt::LocalTime).toSecsSinceEpoch());
        };
        search(*s, 0, {{on(9, 0), on(9, 30)}, {on(11, 0), on(11, 30)}});
        const auto calls = kwyfake::callsOf("StartSearch");
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().args[1], std::to_string(first));
        EXPECT_EQ(calls.back().args[2], std::to_string(last));
        EXPECT_EQ(s->dayButton()->titleForState(ui::StateNormal), shown.toString(QStringLiteral("yyyy-MM-dd")));
        EXPECT_EQ(QDateTime::fromSecsSinceEpoch(s->dateTime(), Qt::LocalTime).date(), shown);

        // A time on the timeline falls on that day and chooses its recording.
        kv::Toast::instance().setText({});
        s->timeLineViewValueDidChanged(QStringLiteral("11:10:00"));
        advance(0.6);
        EXPECT_EQ(s->startTime(), on(11, 10));
        ASSERT_TRUE(s->metaData());
        EXPECT_EQ(s->metaData()->startTime, on(11, 0));
        EXPECT_NE(toastText(), QStringLiteral("该时间点没有录像"));
        nav->popToRootViewController(false);
        screen.reset();
        pump();
        platform::SerialQueue::waitForDestroyed();
    }
}

// Before any day is chosen, a time on the timeline falls on the lecture's own day: the
// search it starts runs from that time to the lecture's end, not from 1970.
TEST_F(FirstGlanceHistory, ATimeBeforeAnyDayFallsOnTheLecturesDay)
{
    auto s = lecture();
    s->timeLineViewValueDidChanged(QStringLiteral("09:20:00"));
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return kwyfake::countOf("StartSearch") > 0; }, 5s));
    const auto calls = kwyfake::callsOf("StartSearch");
    EXPECT_EQ(calls.back().args[1], std::to_string(at(9, 20, 0)));
    EXPECT_EQ(calls.back().args[2], std::to_string(at(10, 0, 0)));
}

} // namespace

namespace {

class SecondGlanceReplay : public FirstGlanceHistory {};

// A stored recording opened from the result list starts no stream, so no buffering line
// shows: not while the platform queue works on the screen's request (held here at the
// platform's login), and not once it has reported that nothing started.
TEST_F(SecondGlanceReplay, AStoredRecordingShowsNoBufferingLine)
{
    kwyfake::setHoldLogin(true);
    Camera c;
    auto s = make(c);
    s->setPlayMode(kPlayModeReplay);
    auto file = std::make_shared<FileMetaData>();
    file->name = QStringLiteral("20150612090000.mp4");
    file->puid = QStringLiteral("PU1");
    file->startTime = at(9, 0, 0);
    file->endTime = at(9, 30, 0);
    s->setMetaData(file);
    show(s);
    {
        // Waiting for the fake's thread to reach its hold is the test's own work.
        uitest::TestBodyWork waiting;
        ASSERT_TRUE(kwyfake::waitForBlockedLogin());
    }
    pump();
    EXPECT_FALSE(buffering(*s)) << "while the platform queue works";
    kwyfake::setHoldLogin(false);
    kwyfake::releaseLogin();
    ASSERT_TRUE(platform::MainQueue::runUntil([] { return kwyfake::countOf("KWY_RemoveStream") > 0; }, 5s))
        << "the request ends";
    advance(0.5);
    EXPECT_FALSE(buffering(*s)) << "once nothing started";
    EXPECT_EQ(kwyfake::countOf("KWY_PlayVideo"), 0);
}

} // namespace

namespace {

// The day and the picker's button are the past lecture's own, in its navigation item:
// the screen under it (a list with a switch as its title view and a button, as the camera
// list has) gets its bar back as it was when the lecture goes, whether the picker was open
// or not; a live camera, which hides the bar, gives it back shown.
class ThirdGlanceHistoryBar : public FirstGlanceHistory {};

TEST_F(ThirdGlanceHistoryBar, TheDayAndItsButtonLeaveTheBarWithTheScreen)
{
    auto under = std::make_shared<ui::ViewController>();
    auto* segments = new ui::SegmentedControl({QStringLiteral("列表"), QStringLiteral("缩略图")});
    segments->setFrame(QRectF(0, 0, 160, 30));
    under->view()->addSubview(segments);
    under->navigationItem().titleView = segments;
    under->navigationItem().rightBarButtonItem =
        std::make_shared<ui::BarButtonItem>(QStringLiteral("编辑"), ui::BarButtonItem::Style::Plain, [] {});
    nav->pushViewController(under, false);
    pump();
    ui::NavigationBar* bar = nav->navigationBar();
    const auto rightTitle = [bar] {
        auto* b = dynamic_cast<ui::Button*>(bar->rightView());
        return b && b->isVisibleTo(bar) ? b->currentTitle() : QString();
    };
    const auto shows = [&](const ui::View* v) { return v && v->isVisibleTo(&app().window()); };

    struct Case {
        const char* what;
        bool history;
        bool pickerOpen;
    } cases[] = {{"a past lecture", true, false},
                 {"a past lecture left with its picker open", true, true},
                 {"a live camera", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<VideoPlayViewController> s;
        if (c.history) {
            s = lecture();
        } else {
            Camera camera;
            s = make(camera);
            show(s);
        }
        pump();
        QPointer<ui::View> day = bar->titleView();
        if (c.history) {
            ASSERT_TRUE(shows(bar));
            auto* dayButton = dynamic_cast<ui::Button*>(day.data());
            ASSERT_TRUE(dayButton && shows(dayButton)) << "the day in the bar";
            EXPECT_EQ(dayButton->currentTitle(), QStringLiteral("2015-06-12"));
            EXPECT_EQ(rightTitle(), QStringLiteral("选择"));
            if (!c.pickerOpen) {
                // Full screen has the whole screen; the bar comes back with the rest.
                s->enterFullScreenMode();
                advance(0.5);
                EXPECT_FALSE(shows(bar)) << "in full screen";
                s->cancelFullScreen();
                advance(0.5);
                EXPECT_TRUE(shows(bar)) << "out of full screen";
                EXPECT_EQ(bar->titleView(), day.data());
            }
            if (c.pickerOpen) {
                s->selectDate();
                advance(0.3);
                EXPECT_EQ(rightTitle(), QStringLiteral("确定"));
                // "确定" in the bar takes the day.
                dynamic_cast<ui::Button*>(bar->rightView())->tap();
                advance(0.3);
                EXPECT_FALSE(s->pickerShown());
                EXPECT_EQ(rightTitle(), QStringLiteral("选择"));
                s->selectDate();
                advance(0.3);
            }
        } else {
            EXPECT_FALSE(shows(bar)) << "the live picture has the screen's top";
        }
        // Left by the bar's back button where the bar shows, else by the picture's own.
        auto* barBack = dynamic_cast<ui::Button*>(bar->leftView());
        if (c.history && barBack)
            barBack->tap();
        else
            s->goBack();
        pump();
        advance(0.5);
        ASSERT_EQ(nav->topViewController(), under.get());
        EXPECT_TRUE(shows(bar));
        EXPECT_FALSE(bar->isTranslucent()) << "the screen under it keeps its own bar";
        EXPECT_EQ(bar->titleView(), segments);
        EXPECT_TRUE(shows(segments));
        EXPECT_EQ(rightTitle(), QStringLiteral("编辑"));
        if (c.history) {
            EXPECT_FALSE(day && shows(day)) << "the day left the bar";
        }
        screen.reset();
        s.reset();
        pump();
        platform::SerialQueue::waitForDestroyed();
    }
}

// The bar's back button leaves a past lecture as the picture's own back button does: the
// day's search still running is given up and its late answer reaches nobody.
TEST_F(ThirdGlanceHistoryBar, TheBarsBackButtonGivesUpTheDaysSearch)
{
    auto s = lecture();
    chooseDay(*s);
    ASSERT_NO_FATAL_FAILURE(holdASearchOfNothing(*s));
    advance(0.3);
    kv::Toast::instance().setText({});
    auto* back = dynamic_cast<ui::Button*>(nav->navigationBar()->leftView());
    ASSERT_TRUE(back && back->isVisibleTo(&app().window())) << "the bar's back button";
    back->tap();
    pump();
    EXPECT_NE(nav->topViewController(), s.get());
    EXPECT_FALSE(nav->isNavigationBarHidden());
    ASSERT_NO_FATAL_FAILURE(releaseTheSearchToNobody(*s));
}

} // namespace
