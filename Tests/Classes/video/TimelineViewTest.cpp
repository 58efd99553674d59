/*
 * Checks how TimelineView and HourPoint turn times of day into scale offsets and back: the
 * geometry for each width and idiom, the offsets on the hour and minute scales, the bars drawn for
 * recordings, and the label and delegate reports after user scrolls, setTime scrolls and switch
 * taps. The fixture pins TZ, so at() gives the same instants on any machine. userScroll calls the
 * delegate methods in the order a real drag produces them. TeacherSeesTheTimeline puts the view in
 * the window so that its drawing, hit testing and a real drag during an animated scroll can be
 * checked.
 */
#include "Classes/video/TimelineView.h"

#include "Tests/Platform/UI/UiTestSupport.h"

#include <cstdlib>
#include <ctime>

namespace {

using namespace kv::video;

// A fixed zone, so times of day are the same wherever the test runs.
class TimelineTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // The old value is kept so that TearDown can put it back; the C library only picks up the
        // new zone after tzset().
        saved_ = qgetenv("TZ");
        qputenv("TZ", "Asia/Shanghai");
        tzset();
        // Tests change the idiom, so each one starts from idiom 0.
        app().setIdiom(0);
    }
    void TearDown() override
    {
        app().setIdiom(0);
        // An empty saved value is treated as no TZ at all and removed, not set to an empty string.
        if (saved_.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", saved_);
        tzset();
        UiTest::TearDown();
    }
    static uint32_t at(int h, int m, int s)
    {
        // Seconds since the epoch of h:m:s on 2015-06-12 in the pinned zone; every expected time
        // below is built with it.
        return static_cast<uint32_t>(QDateTime(QDate(2015, 6, 12), QTime(h, m, s), Qt::LocalTime).toSecsSinceEpoch());
    }
    // A user's scroll to offset x that comes to rest there.
    static void userScroll(TimelineView& t, double x, bool decelerate = false)
    {
        // Begin, move, didScroll, end: the order of a real drag. The deceleration end follows only
        // when decelerate is true, as it would on a device.
        t.scrollViewWillBeginDragging(*t.timeScrollView());
        t.timeScrollView()->setContentOffset(QPointF(x, 0));
        t.scrollViewDidScroll(*t.timeScrollView());
        t.scrollViewDidEndDragging(*t.timeScrollView(), decelerate);
        if (decelerate)
            t.scrollViewDidEndDecelerating(*t.timeScrollView());
    }
    QByteArray saved_;
};

// Keeps every value and state the view reports, in order, so tests can count reports as well as
// read them.
struct Recorder : TimelineViewDelegate {
    std::vector<QString> values;
    std::vector<int64_t> states;
    void timeLineViewValueDidChanged(TimelineView&, const QString& t) override { values.push_back(t); }
    void timeLineViewStateDidChanged(TimelineView&, int64_t s) override { states.push_back(s); }
};

// Each width follows one rule: the first tick sits at half the width, and the content is the width
// plus 24 hour steps (hours) or 60 minute steps (minutes). A step is 80 points on idiom 0 and 192
// on idiom 1. For 320: 320 + 24*80 = 2240 and 320 + 60*80 = 5120. For 768: 768 + 24*192 = 5376.
TEST_F(TimelineTest, GeometryFollowsTheViewsWidth)
{
    struct Case {
        double width;
        int idiom;
        double firstTick, hours, minutes;
    };
    const Case cases[] = {
        {320, 0, 160, 2240, 5120},
        {375, 0, 187.5, 2295, 5175},
        {768, 1, 384, 5376, 12288},
    };
    for (const Case& c : cases) {
        app().setIdiom(c.idiom);
        TimelineView t(QRectF(0, 0, c.width, 94));
        EXPECT_EQ(t.hourView()->firstTickX(), c.firstTick) << c.width;
        EXPECT_EQ(t.timeScrollView()->contentSize().width(), c.hours) << c.width;
        EXPECT_EQ(t.contentWidthFor(HourPoint::kMinuteScale), c.minutes) << c.width;
        EXPECT_EQ(t.hourView()->tickXs().front(), c.firstTick);
        EXPECT_EQ(t.hourView()->tickXs().size(), 25u);
        EXPECT_EQ(t.hourView()->tickXs()[1] - c.firstTick, c.idiom == 1 ? 192 : 80);
    }
}

TEST_F(TimelineTest, OffsetForTimeOnBothScales)
{
    HourPoint scale;
    EXPECT_EQ(HourPoint::getMargin(), 80);
    // 01:30 is 1.5 hours * 80 = 120.
    EXPECT_EQ(scale.offsetForTime({2015, 6, 12, 1, 30, 0}), 120);
    EXPECT_EQ(scale.offsetForTime({2015, 6, 12, 0, 0, 44}), 0) << "44 s is under one point";
    // 23:59:59 maps to 1919: 23*80, plus 78 for the 59 minutes, plus 1 for the 59 seconds. That is
    // below the 1920 that a full day would give.
    EXPECT_EQ(scale.offsetForTime({2015, 6, 12, 23, 59, 59}), 23 * 80 + 78 + 1);
    scale.setMode(HourPoint::kMinuteScale);
    // On the minute scale 80 points stand for one minute, and the hour is left out: 2.5 minutes *
    // 80 = 200.
    EXPECT_EQ(scale.offsetForTime({2015, 6, 12, 7, 2, 30}), 200);
    EXPECT_EQ(scale.offsetForUTC(at(7, 2, 30)), 200);
    // Splitting into components and joining them again must give back the same second.
    const DateComponents c = HourPoint::compnentsForUtc(at(7, 2, 30));
    EXPECT_EQ(c.hour, 7);
    EXPECT_EQ(HourPoint::dateFromCompoents(c).toSecsSinceEpoch(), at(7, 2, 30));
}

TEST_F(TimelineTest, HourOperations)
{
    const QDateTime d = QDateTime::fromSecsSinceEpoch(at(7, 2, 30), Qt::LocalTime);
    EXPECT_EQ(cc_dateByMovingToEndOfHour(d).toSecsSinceEpoch(), at(7, 59, 59));
    EXPECT_EQ(cc_dateByMovingToBeginOfHour(d).toSecsSinceEpoch(), at(7, 0, 0));
    // 07:02:30 + 1 h - 2 min + 30 s = 08:01:00.
    EXPECT_EQ(dateByAddingHours(d, 1, -2, 30).toSecsSinceEpoch(), at(8, 1, 0));
    VideoPlayModelData flags;
    EXPECT_FALSE(flags.videoPlaying || flags.localAudioPlaying);
}

TEST_F(TimelineTest, BarsAreOffsetAndARecordingEndingBeforeItStartsRunsToTheHoursEnd)
{
    TimelineView t(QRectF(0, 0, 320, 94));
    t.setTimeUnits({{at(1, 0, 0), at(2, 30, 0)}, {at(5, 0, 0), at(4, 0, 0)}});
    const auto bars = t.hourView()->barRects();
    ASSERT_EQ(bars.size(), 2u);
    // The first tick is at 160 and 01:00 is 80 further on. 1.5 hours * 80 = 120 wide, 36 high.
    EXPECT_EQ(bars[0], QRectF(160 + 80, 0, 120, 36));
    // curDate is the first unit's start (01:00): the bar runs to 01:59:59.
    EXPECT_EQ(bars[1].x(), 160 + 400);
    EXPECT_EQ(bars[1].right(), 160 + 80 + 78 + 1);
}

TEST_F(TimelineTest, AnEmptyListGoesToMidnightAndDrawsNoBar)
{
    // The wall clock reads 15:20, yet an empty list shows midnight, not the current time.
    clock_.setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(at(15, 20, 0))));
    TimelineView t(QRectF(0, 0, 320, 94));
    t.setTimeUnits({});
    advance(1);
    EXPECT_TRUE(t.hourView()->barRects().empty());
    EXPECT_EQ(t.timeLabel()->text(), QStringLiteral("00:00:00"));
    EXPECT_EQ(t.timeScrollView()->contentOffset().x(), 0);
}

TEST_F(TimelineTest, TheFarEndReadsTheLastSecond)
{
    TimelineView t(QRectF(0, 0, 320, 94));
    // On the window, where its picture is taken.
    app().window().addSubview(&t);
    t.setTimeUnits({{at(1, 0, 0), at(2, 0, 0)}});
    advance(1);
    // An offset far past the end is clamped, and the label then reads the day's last second, not
    // 24:00:00.
    userScroll(t, 1e6);
    EXPECT_EQ(t.timeLabel()->text(), QStringLiteral("23:59:59"));
    uitest::findView<ui::SegmentedControl>(&t, "scaleSwitch")->setSelectedSegmentIndex(1);
    // sendActions delivers the ValueChanged that a tap would send, so the scale actually switches.
    uitest::findView<ui::SegmentedControl>(&t, "scaleSwitch")->sendActions(ui::ControlEvent::ValueChanged);
    advance(1);
    EXPECT_EQ(t.timeScrollView()->contentSize().width(), 5120);
    userScroll(t, 1e6);
    EXPECT_EQ(t.timeLabel()->text(), QStringLiteral("23:59:59"));
    // The hour is still 23 from the far-end scroll; 200 minute-scale points are 2 min 30 s.
    userScroll(t, 200);
    EXPECT_EQ(t.timeLabel()->text(), QStringLiteral("23:02:30"));
    settledShot(&app().window(), "timeline_minutes");
    t.removeFromSuperview();
}

TEST_F(TimelineTest, OneUserScrollTellsTheDelegateOnce)
{
    TimelineView t(QRectF(0, 0, 320, 94));
    app().window().addSubview(&t);
    Recorder r;
    t.setDelegate(&r);
    t.setTimeUnits({{at(1, 0, 0), at(2, 30, 0)}, {at(9, 15, 0), at(9, 45, 0)}});
    advance(1);
    // 80*9 + 20 = 740: nine hours, and 20 points = 15 minutes on the hour scale. Because
    // decelerate is true, both the drag end and the deceleration end arrive.
    userScroll(t, 80 * 9 + 20, true);
    ASSERT_EQ(r.values.size(), 1u) << "drag end and deceleration end";
    EXPECT_EQ(r.values[0], QStringLiteral("09:15:00"));
    uitest::shot(&app().window(), "timeline_hours");
    for (const char* text : {"小时", "分钟", "暂停", "播放"})
        EXPECT_TRUE(uitest::drawnWithRealGlyphs(QString::fromUtf8(text),
                                                uitest::findView<ui::SegmentedControl>(&t, "scaleSwitch")->font()))
            << text;
    t.removeFromSuperview();
}

TEST_F(TimelineTest, AScrollStartedBySetTimeDoesNotRewriteTheTime)
{
    TimelineView t(QRectF(0, 0, 320, 94));
    t.setTime(at(9, 15, 0));
    // setTime starts an animated scroll; offsets reported while it runs must not be read back as a
    // new time.
    EXPECT_TRUE(t.makeContentAnimated());
    t.timeScrollView()->setContentOffset(QPointF(10, 0));
    t.scrollViewDidScroll(*t.timeScrollView());
    EXPECT_EQ(t.hourView()->curDate().toSecsSinceEpoch(), at(9, 15, 0));
    EXPECT_EQ(t.timeLabel()->text(), QStringLiteral("09:15:00"));
}

TEST_F(TimelineTest, PauseSwitchReportsAndRelabels)
{
    TimelineView t(QRectF(0, 0, 320, 94));
    Recorder r;
    t.setDelegate(&r);
    t.startOrStop();
    EXPECT_EQ(uitest::findView<ui::SegmentedControl>(&t, "pauseSwitch")->titleForSegment(0), QStringLiteral("播放"));
    t.startOrStop();
    EXPECT_EQ(uitest::findView<ui::SegmentedControl>(&t, "pauseSwitch")->titleForSegment(0), QStringLiteral("暂停"));
    // The first toggle reports 1, the second 0, and the first segment's title swaps between the
    // two labels.
    EXPECT_EQ(r.states, (std::vector<int64_t>{1, 0}));
}

TEST_F(TimelineTest, TheMinuteScaleShowsTheHoursRecordingsOnly)
{
    TimelineView t(QRectF(0, 0, 320, 94));
    t.setTimeUnits({{at(9, 0, 0), at(9, 10, 0)}, {at(9, 59, 59), at(10, 5, 0)}, {at(10, 0, 0), at(10, 5, 0)}});
    uitest::findView<ui::SegmentedControl>(&t, "scaleSwitch")->setSelectedSegmentIndex(1);
    uitest::findView<ui::SegmentedControl>(&t, "scaleSwitch")->sendActions(ui::ControlEvent::ValueChanged);
    // The scale stays on the hour of the first unit's start (09). Of the three units, the two that
    // begin before 10:00 are kept.
    EXPECT_EQ(t.hourView()->timeArray().size(), 2u);
}

// ---- what a teacher sees and does ------------------------------------------------------

class TeacherSeesTheTimeline : public TimelineTest {
protected:
    // The timeline as the history mode shows it: in the window, its own width, 94 high.
    void SetUp() override
    {
        TimelineTest::SetUp();
        // A fresh 320x94 timeline for each test, placed in the window and reporting to recorder.
        timeline = std::make_unique<TimelineView>(QRectF(0, 0, 320, 94));
        app().window().addSubview(timeline.get());
        timeline->setDelegate(&recorder);
    }
    void TearDown() override
    {
        // The view leaves the window before it is destroyed; the base TearDown then puts TZ back.
        timeline->removeFromSuperview();
        timeline.reset();
        TimelineTest::TearDown();
    }
    // The strip in the window's coordinates.
    QRectF strip() const
    {
        ui::ScrollView* s = timeline->timeScrollView();
        // The scroll view's origin mapped to window coordinates, with its own frame size.
        return QRectF(QPointF(s->mapTo(&app().window(), QPoint(0, 0))), s->frame().size());
    }
    // The time a scale offset stands for on the hour scale, as the label writes it.
    static QString hourScaleTime(int64_t p)
    {
        // Reads a scale offset at 80 points per hour. For p = 740: 740/80 = 9, 740*60/80 % 60 =
        // 15, 740*3600/80 % 60 = 0, giving 09:15:00.
        return QStringLiteral("%1:%2:%3")
            .arg(p / 80, 2, 10, QChar('0'))
            .arg(p * 60 / 80 % 60, 2, 10, QChar('0'))
            .arg(p * 3600 / 80 % 60, 2, 10, QChar('0'));
    }

    std::unique_ptr<TimelineView> timeline;
    Recorder recorder;
};

// Everything the scale draws (bars from the top, ticks at 30 to 35, labels at 40 to 60)
// lies inside the strip that shows it, below the time label and the switches; and the
// hour labels are there to read, in the rows where they are drawn.
TEST_F(TeacherSeesTheTimeline, TheTicksLabelsAndBarsLieInsideItsStrip)
{
    timeline->setTimeUnits({{at(1, 0, 0), at(2, 30, 0)}});
    advance(1);
    const QRectF s = strip();
    const QRectF view(QPointF(timeline->mapTo(&app().window(), QPoint(0, 0))), timeline->frame().size());
    EXPECT_TRUE(view.contains(s)) << "the strip is cut by the timeline's own edge";
    EXPECT_GE(s.height(), 60);
    EXPECT_GE(timeline->hourView()->height(), 60) << "the scale is cut below its labels";
    for (const QRectF& bar : timeline->hourView()->barRects())
        EXPECT_LE(bar.bottom(), timeline->hourView()->height());
    for (ui::View* above :
         {static_cast<ui::View*>(timeline->timeLabel()),
          static_cast<ui::View*>(uitest::findView<ui::SegmentedControl>(timeline.get(), "scaleSwitch")),
          static_cast<ui::View*>(uitest::findView<ui::SegmentedControl>(timeline.get(), "pauseSwitch"))})
        EXPECT_LE(above->frame().bottom(), s.top() - view.top()) << "a control over the scale";

    // The label of 01:00 as drawn: light pixels in its rows, under its tick.
    const QImage drawn = ui::renderView(timeline.get(), 1);
    const double offset = timeline->timeScrollView()->contentOffset().x();
    const double tick = timeline->hourView()->tickXs()[1] - offset; // 01:00, in the strip
    // These bounds keep the sampled columns, tick - 15 to tick + 40, inside the 320-wide picture.
    ASSERT_GT(tick, 20);
    ASSERT_LT(tick, 320 - 60);
    const double top = s.top() - view.top();
    int lit = 0;
    // Rows 40 to 60 below the strip's top, where the labels are drawn. More than 20 pixels lighter
    // than 150 counts as a label.
    for (int y = static_cast<int>(top + 40); y < static_cast<int>(top + 60); ++y)
        for (int x = static_cast<int>(tick - 15); x < static_cast<int>(tick + 40); ++x)
            lit += drawn.pixelColor(x, y).lightness() > 150 ? 1 : 0;
    EXPECT_GT(lit, 20) << "no hour label in the strip";
    uitest::shot(&app().window(), "timeline_hours_whole");
}

// A finger that catches the scale while setTime's scroll still animates: the label
// follows the finger, and letting go reports the time under the line then.
TEST_F(TeacherSeesTheTimeline, ADragDuringTheScrollReportsItsOwnTime)
{
    timeline->setTime(at(9, 15, 0));
    ASSERT_TRUE(timeline->makeContentAnimated());
    // The drag starts while setTime's scroll is still moving.
    advance(0.1); // a third of the way
    const QRectF s = strip();
    uitest::dragFrom(&app().window(), s.center(), s.center() - QPointF(160, 0), 8);
    pump();
    // The offset where the finger left the scale, truncated to whole points as hourScaleTime
    // expects.
    const int64_t p = static_cast<int64_t>(timeline->timeScrollView()->contentOffset().x());
    ASSERT_EQ(recorder.values.size(), 1u);
    EXPECT_EQ(recorder.values[0], hourScaleTime(p));
    EXPECT_NE(recorder.values[0], QStringLiteral("09:15:00")) << "the scroll's time, not the finger's";
    EXPECT_EQ(timeline->timeLabel()->text(), hourScaleTime(p));
    advance(1);
    EXPECT_EQ(timeline->timeLabel()->text(), hourScaleTime(p)) << "the stopped scroll does not come back";
}

} // namespace
