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
        saved_ = qgetenv("TZ");
        qputenv("TZ", "Asia/Shanghai");
        tzset();
        app().setIdiom(0);
    }
    void TearDown() override
    {
        app().setIdiom(0);
        if (saved_.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", saved_);
        tzset();
        UiTest::TearDown();
    }
    static uint32_t at(int h, int m, int s)
    {
        return static_cast<uint32_t>(QDateTime(QDate(2015, 6, 12), QTime(h, m, s), Qt::LocalTime).toSecsSinceEpoch());
    }
    // A user's scroll to offset x that comes to rest there.
    static void userScroll(TimelineView& t, double x, bool decelerate = false)
    {
        t.scrollViewWillBeginDragging(*t.timeScrollView());
        t.timeScrollView()->setContentOffset(QPointF(x, 0));
        t.scrollViewDidScroll(*t.timeScrollView());
        t.scrollViewDidEndDragging(*t.timeScrollView(), decelerate);
        if (decelerate)
            t.scrollViewDidEndDecelerating(*t.timeScrollView());
    }
    QByteArray saved_;
};

struct Recorder : TimelineViewDelegate {
    std::vector<QString> values;
    std::vector<int64_t> states;
    void timeLineViewValueDidChanged(TimelineView&, const QString& t) override { values.push_back(t); }
    void timeLineViewStateDidChanged(TimelineView&, int64_t s) override { states.push_back(s); }
};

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
    EXPECT_EQ(scale.offsetForTime({2015, 6, 12, 1, 30, 0}), 120);
    EXPECT_EQ(scale.offsetForTime({2015, 6, 12, 0, 0, 44}), 0) << "44 s is under one point";
    EXPECT_EQ(scale.offsetForTime({2015, 6, 12, 23, 59, 59}), 23 * 80 + 78 + 1);
    scale.setMode(HourPoint::kMinuteScale);
    EXPECT_EQ(scale.offsetForTime({2015, 6, 12, 7, 2, 30}), 200);
    EXPECT_EQ(scale.offsetForUTC(at(7, 2, 30)), 200);
    const DateComponents c = HourPoint::compnentsForUtc(at(7, 2, 30));
    EXPECT_EQ(c.hour, 7);
    EXPECT_EQ(HourPoint::dateFromCompoents(c).toSecsSinceEpoch(), at(7, 2, 30));
}

TEST_F(TimelineTest, HourOperations)
{
    const QDateTime d = QDateTime::fromSecsSinceEpoch(at(7, 2, 30), Qt::LocalTime);
    EXPECT_EQ(cc_dateByMovingToEndOfHour(d).toSecsSinceEpoch(), at(7, 59, 59));
    EXPECT_EQ(cc_dateByMovingToBeginOfHour(d).toSecsSinceEpoch(), at(7, 0, 0));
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
    EXPECT_EQ(bars[0], QRectF(160 + 80, 0, 120, 36));
    // curDate is the first unit's start (01:00): the bar runs to 01:59:59.
    EXPECT_EQ(bars[1].x(), 160 + 400);
    EXPECT_EQ(bars[1].right(), 160 + 80 + 78 + 1);
}

TEST_F(TimelineTest, AnEmptyListGoesToMidnightAndDrawsNoBar)
{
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
    userScroll(t, 1e6);
    EXPECT_EQ(t.timeLabel()->text(), QStringLiteral("23:59:59"));
    uitest::findView<ui::SegmentedControl>(&t, "scaleSwitch")->setSelectedSegmentIndex(1);
    uitest::findView<ui::SegmentedControl>(&t, "scaleSwitch")->sendActions(ui::ControlEvent::ValueChanged);
    advance(1);
    EXPECT_EQ(t.timeScrollView()->contentSize().width(), 5120);
    userScroll(t, 1e6);
    EXPECT_EQ(t.timeLabel()->text(), QStringLiteral("23:59:59"));
    userScroll(t, 200);
    EXPECT_EQ(t.timeLabel()->text(), QStringLiteral("23:02:30"));
    settledShot(&app().window(), "timeline_minutes");
}

TEST_F(TimelineTest, OneUserScrollTellsTheDelegateOnce)
{
    TimelineView t(QRectF(0, 0, 320, 94));
    app().window().addSubview(&t);
    Recorder r;
    t.setDelegate(&r);
    t.setTimeUnits({{at(1, 0, 0), at(2, 30, 0)}, {at(9, 15, 0), at(9, 45, 0)}});
    advance(1);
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
    EXPECT_EQ(r.states, (std::vector<int64_t>{1, 0}));
}

TEST_F(TimelineTest, TheMinuteScaleShowsTheHoursRecordingsOnly)
{
    TimelineView t(QRectF(0, 0, 320, 94));
    t.setTimeUnits({{at(9, 0, 0), at(9, 10, 0)}, {at(9, 59, 59), at(10, 5, 0)}, {at(10, 0, 0), at(10, 5, 0)}});
    uitest::findView<ui::SegmentedControl>(&t, "scaleSwitch")->setSelectedSegmentIndex(1);
    uitest::findView<ui::SegmentedControl>(&t, "scaleSwitch")->sendActions(ui::ControlEvent::ValueChanged);
    EXPECT_EQ(t.hourView()->timeArray().size(), 2u);
}

} // namespace
