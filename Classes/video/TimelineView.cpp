/*
 * Builds the playback timeline and maps between scroll position and time of day. HourPoint turns a
 * date's hour, minute and second into an x offset of getMargin points per unit, and draws ticks,
 * labels and recording bars at that offset plus firstTickX. TimelineView sizes its scroll content
 * so that a content offset equal to offsetForTime puts that time under the centre line. setTime
 * and modeSetting scroll there with m_makeContentAnimated set, so scrollViewDidScroll does not
 * rewrite the current date from the animation's passing offsets. A user's drag instead runs
 * updateContent on each scroll, turning the offset back into a time, and tellValue reports it once
 * when the drag comes to rest.
 */
#include "Classes/video/TimelineView.h"

#include "Classes/views/ColorAdditions.h"
#include "Platform/Core/Clock.h"
#include "Platform/UI/Application.h"

#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kv::video {

namespace {

// Recording bars fill the top 36 points of the scale and are painted over the ticks drawn at 30 to
// 35.
constexpr double kBarHeight = 36;
// The scale draws its ticks from 30 to 35 and their labels from 40 to 60 points down:
// the strip that shows it is at least that tall.
constexpr double kScaleHeight = 60;

// Whole seconds since 1970, read in the phone's local time zone; the timeline's current date is
// always built here or with Qt::LocalTime.
QDateTime localFromSeconds(int64_t s)
{
    return QDateTime::fromSecsSinceEpoch(s, Qt::LocalTime);
}

// The bars and the time label's background share this tint; the two switches build the same colour
// again in initSubViews.
QColor barColour()
{
    QColor c = kv::colorFromHex(0x2DA5DA);
    c.setAlphaF(0.95f);
    return c;
}

} // namespace

// Keeps the date and hour and sets 59:59, dropping any milliseconds: 10:30:12 gives 10:59:59 on
// the same day. updateTimeLine uses it as the inclusive last second of the hour.
QDateTime cc_dateByMovingToEndOfHour(const QDateTime& d)
{
    return QDateTime(d.date(), QTime(d.time().hour(), 59, 59), Qt::LocalTime);
}

QDateTime cc_dateByMovingToBeginOfHour(const QDateTime& d)
{
    return QDateTime(d.date(), QTime(d.time().hour(), 0, 0), Qt::LocalTime);
}

// Rebuilding from whole seconds first drops any milliseconds. The three parts are then added as
// one count of seconds, so 1 hour, 30 minutes and 5 seconds add 5405; negative parts move the date
// back.
QDateTime dateByAddingHours(const QDateTime& d, int64_t hours, int64_t minutes, int64_t seconds)
{
    const QDateTime whole = localFromSeconds(d.toSecsSinceEpoch());
    return whole.addSecs(hours * 3600 + minutes * 60 + seconds);
}

// Converts to local time before reading the fields, so a UTC date gives the same hour the scale
// shows.
DateComponents cc_components(const QDateTime& d)
{
    const QDateTime l = d.toLocalTime();
    return {l.date().year(), l.date().month(), l.date().day(), l.time().hour(), l.time().minute(), l.time().second()};
}

// ---- scale -----------------------------------------------------------------------------------

HourPoint::HourPoint(const QRectF& frame, ui::View* parent) : ui::View(frame, parent) {}

// Device idiom 1 gets 192 points per unit and any other idiom 80. The scale, the content width and
// updateContent all multiply or divide by this value, so they agree only while it stays the same.
int64_t HourPoint::getMargin()
{
    return ui::Application::shared().device().idiom == 1 ? 192 : 80;
}

void HourPoint::updateTimeUnits(const std::vector<TimeDesc>& units)
{
    m_timeArray = units;
    update();
}

// Gives the x of a time in the scale, without firstTickX. The minute scale uses only minute and
// second: with m = 80, 30:12 gives 2400 + 16 = 2416. The hour scale uses all three: 10:30:00 gives
// 800 + 40 + 0 = 840. Each term is divided on its own, so fractions of a point are dropped, and
// the date is ignored, so the same time on any day lands at the same place.
int32_t HourPoint::offsetForTime(const DateComponents& c) const
{
    const int64_t m = getMargin();
    if (m_mode == kMinuteScale)
        return static_cast<int32_t>(c.minute * m + (c.second * m) / 60);
    return static_cast<int32_t>(c.hour * m + (c.minute * m) / 60 + (c.second * m) / 3600);
}

DateComponents HourPoint::compnentsForUtc(uint32_t seconds)
{
    return cc_components(localFromSeconds(seconds));
}

int32_t HourPoint::offsetForUTC(uint32_t seconds) const
{
    return offsetForTime(compnentsForUtc(seconds));
}

QDateTime HourPoint::dateFromCompoents(const DateComponents& c)
{
    return QDateTime(QDate(c.year, c.month, c.day), QTime(c.hour, c.minute, c.second), Qt::LocalTime);
}

// There is one tick at each end of the range: 25 for hours 00 to 24 and 61 for minutes 00 to 60,
// spaced by getMargin from firstTickX.
std::vector<double> HourPoint::tickXs() const
{
    const int ticks = m_mode == kMinuteScale ? 61 : 25;
    std::vector<double> xs;
    for (int i = 0; i < ticks; ++i)
        xs.push_back(m_firstTickX + i * static_cast<double>(getMargin()));
    return xs;
}

// Each bar runs from its start's offset to its end's offset, both shifted by the first tick and
// truncated to whole points, at full bar height from the top.
std::vector<QRectF> HourPoint::barRects() const
{
    std::vector<QRectF> out;
    const double x0 = m_firstTickX;
    for (const TimeDesc& t : m_timeArray) {
        const double start = std::trunc(offsetForUTC(t.startTime) + x0);
        double end = std::trunc(offsetForUTC(t.endTime) + x0);
        // For example, in the hour scale with m = 80, a recording from 23:30 to 00:30 the next day
        // gives start 1880 and end 40 before the shift, so its end is replaced.
        if (end < start) {
            // Ends before it starts, or past the scale: drawn to the end of the hour shown.
            end = std::trunc(offsetForTime(cc_components(cc_dateByMovingToEndOfHour(m_curDate))) + x0);
        }
        out.emplace_back(start, 0, end - start, kBarHeight);
    }
    return out;
}

// Ticks and labels are drawn first and the bars last, so the bars cover the ticks where they
// overlap. Each label starts 15 points left of its tick and its number is zero-padded to two
// digits, such as 07:00 or 05 min.
void HourPoint::drawRect(QPainter& painter, const QRectF&)
{
    QFont f = painter.font();
    f.setPixelSize(13);
    painter.setFont(f);
    const std::vector<double> xs = tickXs();
    for (std::size_t i = 0; i < xs.size(); ++i) {
        painter.setPen(QColor(200, 200, 200));
        painter.drawLine(QPointF(xs[i], 30), QPointF(xs[i], 35));
        const QString label = m_mode == kMinuteScale ? QStringLiteral("%1 min").arg(i, 2, 10, QChar('0'))
                                                     : QStringLiteral("%1:00").arg(i, 2, 10, QChar('0'));
        painter.drawText(QRectF(xs[i] - 15, 40, 100, 20), Qt::AlignLeft | Qt::AlignTop, label);
    }
    for (const QRectF& r : barRects())
        painter.fillRect(r, barColour());
}

// ---- timeline --------------------------------------------------------------------------------

TimelineView::TimelineView(const QRectF& frame, ui::View* parent) : ui::View(frame, parent)
{
    initSubViews();
    m_clickToStart = false;
}

// Gives the units' width plus the view's width. With m = 80 and a 320-point view, the hour scale
// is 1920 + 320 = 2240 wide. The largest offset, 2240 - 320 = 1920, then brings 24:00 under the
// centre line, and offset 0 brings 00:00 there.
double TimelineView::contentWidthFor(int32_t mode) const
{
    const double units = mode == HourPoint::kMinuteScale ? 60 : 24;
    return units * static_cast<double>(HourPoint::getMargin()) + 2 * (frame().width() / 2);
}

void TimelineView::initSubViews()
{
    const double w = frame().width(), h = frame().height();
    const ui::Image bg = ui::Image::named("playback_playbar_bg.png");
    // The strip is at least kScaleHeight tall even when the picture is missing or shorter, so the
    // labels at 40 to 60 points stay inside it.
    const double bgH = std::max(kScaleHeight, bg.isNull() ? 0.0 : bg.size().height());
    auto* background = new ui::ImageView(QRectF(0, h - bgH, w, bgH));
    background->setImage(bg);
    background->setBackgroundColor(Qt::transparent);
    background->setAutoresizingMask(ui::FlexibleWidth);
    addSubview(background);

    m_timeLabel = new ui::Label(QRectF((w - 100) / 2, 4, 100, 25));
    m_timeLabel->setTextColor(Qt::white);
    m_timeLabel->setBackgroundColor(barColour());
    m_timeLabel->setTextAlignment(Qt::AlignCenter);
    QFont bold = m_timeLabel->font();
    bold.setPixelSize(14);
    bold.setBold(true);
    m_timeLabel->setFont(bold);
    m_timeLabel->setText(QStringLiteral("00:00:00"));
    m_timeLabel->setCornerRadius(4);
    m_timeLabel->setAutoresizingMask(ui::FlexibleLeftMargin | ui::FlexibleRightMargin);
    addSubview(m_timeLabel);

    // The scroll view takes the background's frame, so the scale scrolls over the strip while the
    // time label and the switches stay fixed.
    m_scroll = new ui::ScrollView(background->frame());
    m_scroll->setBackgroundColor(Qt::transparent);
    m_scroll->setShowsHorizontalScrollIndicator(false);
    m_scroll->setShowsVerticalScrollIndicator(false);
    m_scroll->setAutoresizingMask(ui::FlexibleWidth);
    m_scroll->setBounces(false);
    addSubview(m_scroll);
    const double contentW = contentWidthFor(HourPoint::kHourScale);
    m_hourView = new HourPoint(QRectF(0, 0, contentW, m_scroll->height()));
    // Set to half the view's width, so time 0 sits under the centre line at content offset 0;
    // contentWidthFor adds the same half at each end.
    m_hourView->setFirstTickX(w / 2);
    m_hourView->setBackgroundColor(Qt::transparent);
    m_scroll->addSubview(m_hourView);
    m_scroll->setContentSize(QSizeF(contentW, m_scroll->height()));
    m_scroll->setDelegate(this);

    const ui::Image line = ui::Image::named("playback_playbar_line.png");
    // Across the whole strip.
    const QSizeF ls(line.isNull() ? 2 : line.size().width(), std::max(bgH, line.isNull() ? 0.0 : line.size().height()));
    // Centred horizontally and anchored to the bottom, so it marks the x that scrollToCurrent
    // scrolls a time under; a missing picture gives a view 2 points wide.
    auto* centre = new ui::ImageView(QRectF((w - ls.width()) / 2, h - ls.height(), ls.width(), ls.height()));
    centre->setImage(line);
    centre->setBackgroundColor(Qt::transparent);
    centre->setAutoresizingMask(ui::FlexibleLeftMargin | ui::FlexibleRightMargin);
    // Touches pass through the line to the scroll view beneath it.
    centre->setUserInteractionEnabled(false);
    addSubview(centre);

    QColor tint = kv::colorFromHex(0x2DA5DA);
    tint.setAlphaF(0.95f);
    m_scaleSwitch = new ui::SegmentedControl({QStringLiteral("小时"), QStringLiteral("分钟")});
    m_scaleSwitch->setObjectName(QStringLiteral("scaleSwitch"));
    m_scaleSwitch->setMomentary(false);
    m_scaleSwitch->setSelectedSegmentIndex(0);
    m_scaleSwitch->setFrame(QRectF(5, 4, 100, 25));
    m_scaleSwitch->setTintColor(tint);
    // Segment 0 is the hour scale and segment 1 the minute scale, matching the index that
    // modeSetting reads.
    m_scaleSwitch->addTarget(ui::ControlEvent::ValueChanged, [this] { modeSetting(); });
    addSubview(m_scaleSwitch);
    m_pauseSwitch = new ui::SegmentedControl({QStringLiteral("暂停")});
    m_pauseSwitch->setObjectName(QStringLiteral("pauseSwitch"));
    // Momentary, so the pause switch keeps no selection; startOrStop changes its title instead.
    m_pauseSwitch->setMomentary(true);
    m_pauseSwitch->setFrame(QRectF(w - 105, 4, 100, 25));
    m_pauseSwitch->setTintColor(tint);
    m_pauseSwitch->addTarget(ui::ControlEvent::ValueChanged, [this] { startOrStop(); });
    addSubview(m_pauseSwitch);

    using namespace std::chrono;
    const int64_t now = duration_cast<seconds>(platform::Clock::current().wallNow().time_since_epoch()).count();
    // The current date starts as now, but no scroll is made here, so the label reads 00:00:00 at
    // offset 0 until setTime is called.
    m_hourView->setCurDate(localFromSeconds(now));
}

void TimelineView::setTimeUnits(const std::vector<TimeDesc>& units)
{
    // Shows the first unit's start, or else midnight today. setTime runs before the array is
    // replaced and updateTimeLine after it, so the minute scale filters the new units by the hour
    // just scrolled to.
    if (!units.empty()) {
        setTime(units.front().startTime);
    } else {
        using namespace std::chrono;
        const int64_t now = duration_cast<seconds>(platform::Clock::current().wallNow().time_since_epoch()).count();
        const QDateTime today = localFromSeconds(now);
        setTime(static_cast<uint32_t>(QDateTime(today.date(), QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch()));
    }
    m_timelineArray = units;
    updateTimeLine();
}

// A content offset equal to the time's offset puts it under the centre line, because the first
// tick sits half the view's width into the content.
void TimelineView::scrollToCurrent(bool animated)
{
    const DateComponents c = cc_components(m_hourView->curDate());
    m_scroll->setContentOffset(QPointF(m_hourView->offsetForTime(c), m_scroll->contentOffset().y()), animated);
    m_timeLabel->setText(QStringLiteral("%1:%2:%3")
                             .arg(c.hour, 2, 10, QChar('0'))
                             .arg(c.minute, 2, 10, QChar('0'))
                             .arg(c.second, 2, 10, QChar('0')));
}

void TimelineView::setTime(uint32_t seconds)
{
    // Set before scrolling so that scrollViewDidScroll leaves the current date alone during the
    // animation; scrollViewDidEndScrollingAnimation or a new drag clears it.
    m_makeContentAnimated = true;
    m_hourView->setCurDate(localFromSeconds(seconds));
    scrollToCurrent(true);
}

void TimelineView::updateTimeLine()
{
    // The hour scale shows every unit. The minute scale shows only units whose start lies between
    // the current hour's first and last second, inclusive, so a unit begun in an earlier hour is
    // left out.
    if (m_hourView->mode() != HourPoint::kMinuteScale) {
        m_hourView->updateTimeUnits(m_timelineArray);
        return;
    }
    const QDateTime cur = m_hourView->curDate();
    const int64_t from = cc_dateByMovingToBeginOfHour(cur).toSecsSinceEpoch();
    const int64_t to = cc_dateByMovingToEndOfHour(cur).toSecsSinceEpoch();
    std::vector<TimeDesc> inHour;
    for (const TimeDesc& t : m_timelineArray) {
        if (t.startTime >= from && t.startTime <= to)
            inHour.push_back(t);
    }
    m_hourView->updateTimeUnits(inHour);
}

void TimelineView::updateContent()
{
    // The largest offset the content allows. The offset is capped to it, or to 0 when the content
    // is narrower than the view.
    const int64_t limit =
        static_cast<int64_t>(m_scroll->contentSize().width()) - static_cast<int64_t>(m_scroll->width());
    const int64_t p = std::min(static_cast<int64_t>(m_scroll->contentOffset().x()), std::max<int64_t>(limit, 0));
    const int64_t m = HourPoint::getMargin();
    const QDateTime cur = m_hourView->curDate();
    int hour = cur.time().hour(), minute, second;
    // Inverts offsetForTime. With m = 80 in the minute scale, p = 2416 gives minute 30 and 144960
    // / 80 % 60 = 12 seconds; in the hour scale, p = 840 gives 10:30:00. In the minute scale the
    // hour is kept from the current date, and the date is kept in both scales.
    if (m_hourView->mode() == HourPoint::kMinuteScale) {
        minute = static_cast<int>(p / m);
        second = static_cast<int>((p * 60 / m) % 60);
        // The far end (p = 60 m or 24 m) would read as minute 60 or hour 24, so it is held at the
        // last second instead.
        if (minute >= 60) {
            minute = 59;
            second = 59;
        }
    } else {
        hour = static_cast<int>(p / m);
        minute = static_cast<int>((p * 60 / m) % 60);
        second = static_cast<int>((p * 3600 / m) % 60);
        if (hour >= 24) {
            hour = 23;
            minute = 59;
            second = 59;
        }
    }
    m_timeLabel->setText(QStringLiteral("%1:%2:%3")
                             .arg(hour, 2, 10, QChar('0'))
                             .arg(minute, 2, 10, QChar('0'))
                             .arg(second, 2, 10, QChar('0')));
    // The label and the current date are written together, so a later scrollToCurrent returns to
    // this same place.
    m_hourView->setCurDate(QDateTime(cur.date(), QTime(hour, minute, second), Qt::LocalTime));
}

void TimelineView::modeSetting()
{
    // Set only when the scroll is away from offset 0, to keep the switch's own scroll from
    // rewriting the current date.
    m_makeContentAnimated = m_scroll->contentOffset().x() != 0;
    const int32_t mode = m_scaleSwitch->selectedSegmentIndex() == 1 ? HourPoint::kMinuteScale : HourPoint::kHourScale;
    const double w = contentWidthFor(mode);
    m_scroll->setContentSize(QSizeF(w, m_scroll->contentSize().height()));
    // The mode is set before updateTimeLine so the units are filtered for the new scale. The
    // scale's frame is widened before scrollToCurrent so that the new offset, such as 2416 for
    // 10:30:12 in the minute scale, lies inside the content.
    m_hourView->setMode(mode);
    updateTimeLine();
    m_hourView->setFrame(QRectF(m_hourView->frame().topLeft(), QSizeF(w, m_hourView->height())));
    m_hourView->update();
    scrollToCurrent(true);
}

void TimelineView::startOrStop()
{
    // The title is chosen from the old flag and the delegate gets the new one: a press while the
    // flag is false sets it and reports 1.
    m_pauseSwitch->setTitleForSegment(m_clickToStart ? QStringLiteral("暂停") : QStringLiteral("播放"), 0);
    m_clickToStart = !m_clickToStart;
    if (m_delegate)
        m_delegate->timeLineViewStateDidChanged(*this, m_clickToStart ? 1 : 0);
}

void TimelineView::tellValue()
{
    // m_respondeEvent makes this report once per drag: scrollViewWillBeginDragging clears it and
    // the first report sets it.
    if (m_delegate && !m_respondeEvent) {
        m_respondeEvent = true;
        m_delegate->timeLineViewValueDidChanged(*this, m_timeLabel->text());
    }
}

void TimelineView::scrollViewWillBeginDragging(ui::ScrollView&)
{
    m_respondeEvent = false;
    // A finger that catches a scroll still animating takes over from it (the scroll view
    // stops it without telling): from here on the time under the line is the finger's.
    m_makeContentAnimated = false;
}

void TimelineView::scrollViewDidScroll(ui::ScrollView& scrollView)
{
    const int64_t x = static_cast<int64_t>(scrollView.contentOffset().x());
    const int64_t limit = static_cast<int64_t>(scrollView.contentSize().width() - scrollView.width());
    // Only offsets inside the content are turned into a time, and none while a programmatic scroll
    // is animating.
    if (x >= 0 && x <= limit && !m_makeContentAnimated)
        updateContent();
}

void TimelineView::scrollViewDidEndDragging(ui::ScrollView&, bool willDecelerate)
{
    m_makeContentAnimated = false;
    // A drag that stops without momentum is reported now; otherwise scrollViewDidEndDecelerating
    // reports once the scroll comes to rest.
    if (!willDecelerate)
        tellValue();
}

void TimelineView::scrollViewDidEndDecelerating(ui::ScrollView&)
{
    m_makeContentAnimated = false;
    tellValue();
}

void TimelineView::scrollViewDidEndScrollingAnimation(ui::ScrollView&)
{
    // Ends the suppression that setTime and modeSetting start.
    m_makeContentAnimated = false;
}

} // namespace kv::video
