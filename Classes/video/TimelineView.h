// The playback timeline of the video screen's history mode: an hour or minute scale in a
// horizontal scroll view, with bars where recordings exist, a fixed centre line and the
// time under it, a scale switch and a pause switch. Scrolling moves the time under the
// line; once a user's scroll comes to rest the delegate hears the new time (once).
//
// Geometry comes from the view: the first tick sits at half the view's width (so time 0
// can be brought under the centre line), the bars are offset by the same amount, and the
// content is 24 (hours) or 60 (minutes) units of getMargin points plus twice that offset.
#pragma once

#include "Platform/UI/Controls.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/ScrollView.h"

#include <QDateTime>

#include <cstdint>
#include <vector>

namespace kv::video {

// One recording's start and end, seconds since 1970.
struct TimeDesc {
    uint32_t startTime = 0;
    uint32_t endTime = 0;
};

struct DateComponents {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Hour operations on dates (the phone's calendar and time zone; seconds below one dropped).
QDateTime cc_dateByMovingToEndOfHour(const QDateTime& d);
QDateTime cc_dateByMovingToBeginOfHour(const QDateTime& d);
QDateTime dateByAddingHours(const QDateTime& d, int64_t hours, int64_t minutes, int64_t seconds);
DateComponents cc_components(const QDateTime& d);

// The scale: ticks with their labels and the recordings' bars.
class HourPoint : public ui::View {
public:
    static constexpr int kHourScale = 0;
    static constexpr int kMinuteScale = 1;

    explicit HourPoint(const QRectF& frame = {}, ui::View* parent = nullptr);

    // Points per hour or per minute: 192 on a tablet, else 80.
    static int64_t getMargin();
    // x of the first tick, and the bars' offset: half the width of the timeline.
    double firstTickX() const { return m_firstTickX; }
    void setFirstTickX(double x) { m_firstTickX = x; }
    int32_t mode() const { return m_mode; }
    void setMode(int32_t m) { m_mode = m; }
    QDateTime curDate() const { return m_curDate; }
    void setCurDate(const QDateTime& d) { m_curDate = d; }
    const std::vector<TimeDesc>& timeArray() const { return m_timeArray; }
    void updateTimeUnits(const std::vector<TimeDesc>& units);

    int32_t offsetForTime(const DateComponents& c) const;
    static DateComponents compnentsForUtc(uint32_t seconds);
    int32_t offsetForUTC(uint32_t seconds) const;
    static QDateTime dateFromCompoents(const DateComponents& c);
    // The bars as drawn, in the scale's coordinates.
    std::vector<QRectF> barRects() const;
    // The ticks' x, as drawn.
    std::vector<double> tickXs() const;

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override;

private:
    std::vector<TimeDesc> m_timeArray;
    int32_t m_mode = kHourScale;
    QDateTime m_curDate;
    double m_firstTickX = 160;
};

class TimelineView;

class TimelineViewDelegate {
public:
    virtual ~TimelineViewDelegate() = default;
    // The time under the line ("HH:mm:ss") once a user's scroll has come to rest.
    virtual void timeLineViewValueDidChanged(TimelineView&, const QString& /*time*/) {}
    // After each press of the pause switch: 1 paused, 0 playing.
    virtual void timeLineViewStateDidChanged(TimelineView&, int64_t /*state*/) {}
};

class TimelineView : public ui::View, public ui::ScrollViewDelegate {
public:
    explicit TimelineView(const QRectF& frame, ui::View* parent = nullptr);

    void setDelegate(TimelineViewDelegate* d) { m_delegate = d; }
    void setTimeUnits(const std::vector<TimeDesc>& units);
    void setTime(uint32_t seconds);
    void updateTimeLine();
    void updateContent();
    void modeSetting();
    void startOrStop();

    // Content width of a scale for this view's width.
    double contentWidthFor(int32_t mode) const;

    ui::Label* timeLabel() const { return m_timeLabel; }
    ui::ScrollView* timeScrollView() const { return m_scroll; }
    HourPoint* hourView() const { return m_hourView; }
    const std::vector<TimeDesc>& timelineArray() const { return m_timelineArray; }
    bool clickToStart() const { return m_clickToStart; }
    bool makeContentAnimated() const { return m_makeContentAnimated; }

    // Scroll view.
    void scrollViewWillBeginDragging(ui::ScrollView&) override;
    void scrollViewDidScroll(ui::ScrollView&) override;
    void scrollViewDidEndDragging(ui::ScrollView&, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(ui::ScrollView&) override;
    void scrollViewDidEndScrollingAnimation(ui::ScrollView&) override;

private:
    void initSubViews();
    void tellValue();
    void scrollToCurrent(bool animated);

    ui::Label* m_timeLabel = nullptr;
    ui::ScrollView* m_scroll = nullptr;
    HourPoint* m_hourView = nullptr;
    ui::SegmentedControl* m_scaleSwitch = nullptr;
    ui::SegmentedControl* m_pauseSwitch = nullptr;
    std::vector<TimeDesc> m_timelineArray;
    bool m_makeContentAnimated = false;
    bool m_clickToStart = false;
    bool m_respondeEvent = false;
    TimelineViewDelegate* m_delegate = nullptr;
};

// The video screen's state flags, all off at first.
struct VideoPlayModelData {
    bool videoPlaying = false, talking = false, calling = false, recording = false, audioPlaying = false,
         ptzAnimating = false, moreVisible = false, presetVisible = false, ptzButtonVisible = false,
         ptzGestureVisible = false, odl = false, localAudioPlaying = false;
};

} // namespace kv::video
