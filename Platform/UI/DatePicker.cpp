/*
 * Holds one QDateTime and draws it as equal-width columns of text rows, with the chosen value in
 * the middle and kRowsAround neighbours above and below. User changes go through step, which moves
 * one component and clamps into the optional minimum and maximum. It sends ValueChanged only when
 * the date really changed. Setters from code clamp but send nothing. rowTexts derives the
 * neighbours the same way step moves, and drawRect and mouseReleaseEvent share componentFrame's
 * columns.
 */
#include "Platform/UI/DatePicker.h"

#include "Platform/UI/Label.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <chrono>

namespace ui {

DatePicker::DatePicker(const QRectF& frame, View* parent) : Control(frame, parent)
{
    setBackgroundColor(Qt::white);
    m_date = QDateTime::currentDateTime();
    // Seconds and milliseconds are dropped, so the minute wheel starts on a whole minute.
    m_date.setTime(QTime(m_date.time().hour(), m_date.time().minute()));
}

void DatePicker::setMode(Mode m)
{
    m_mode = m;
    update();
}

void DatePicker::setDate(const QDateTime& d)
{
    // An invalid date is ignored and the old one kept.
    if (!d.isValid())
        return;
    m_date = clamp(d);
    update();
}

void DatePicker::setMinimumDate(const QDateTime& d)
{
    m_minimum = d;
    // The current date is clamped again whenever a bound changes.
    m_date = clamp(m_date);
    update();
}

void DatePicker::setMaximumDate(const QDateTime& d)
{
    m_maximum = d;
    m_date = clamp(m_date);
    update();
}

QDateTime DatePicker::clamp(const QDateTime& d) const
{
    // An invalid bound means no limit on that side. If the minimum lies past the maximum, the
    // minimum is checked first and wins.
    if (m_minimum.isValid() && d < m_minimum)
        return m_minimum;
    if (m_maximum.isValid() && d > m_maximum)
        return m_maximum;
    return d;
}

std::vector<DatePicker::Component> DatePicker::components() const
{
    if (m_mode == Mode::Date)
        return {Component::Year, Component::Month, Component::Day};
    return {Component::Year, Component::Month, Component::Day, Component::Hour, Component::Minute};
}

QRectF DatePicker::componentFrame(int index) const
{
    const auto cs = components();
    if (index < 0 || index >= static_cast<int>(cs.size()))
        return {};
    // Example: 320 wide with 5 wheels gives columns 64 wide.
    const double w = bounds().width() / static_cast<double>(cs.size());
    return {index * w, 0, w, bounds().height()};
}

void DatePicker::step(Component c, int steps)
{
    if (steps == 0)
        return;
    QDateTime d = m_date;
    const QDate day = d.date();
    switch (c) {
    // QDate::addYears and addMonths move the day to the target month's last valid day when needed,
    // so days follow the month.
    case Component::Year: d.setDate(day.addYears(steps)); break;
    case Component::Month: d.setDate(day.addMonths(steps)); break;
    case Component::Day: {
        // The day wheel holds the month's days only: it stops at the first and the last.
        const int target = std::clamp(day.day() + steps, 1, day.daysInMonth());
        d.setDate(QDate(day.year(), day.month(), target));
        break;
    }
    // Hour and minute steps carry into the date: 23:30 stepped one hour becomes 00:30 the next
    // day.
    case Component::Hour: d = d.addSecs(3600LL * steps); break;
    case Component::Minute: d = d.addSecs(60LL * steps); break;
    }
    d = clamp(d);
    // Nothing is sent when clamping lands back on the same value, for example a step past the
    // maximum when already at it.
    if (d == m_date)
        return;
    m_date = d;
    update();
    sendActions(ControlEvent::ValueChanged);
}

QString DatePicker::textFor(Component c, const QDateTime& d) const
{
    switch (c) {
    case Component::Year: return QStringLiteral("%1年").arg(d.date().year());
    case Component::Month: return QStringLiteral("%1月").arg(d.date().month());
    case Component::Day: return QStringLiteral("%1日").arg(d.date().day());
    // Hours and minutes are zero-padded to two digits.
    case Component::Hour: return QStringLiteral("%1时").arg(d.time().hour(), 2, 10, QLatin1Char('0'));
    case Component::Minute: return QStringLiteral("%1分").arg(d.time().minute(), 2, 10, QLatin1Char('0'));
    }
    return {};
}

QStringList DatePicker::rowTexts(Component c) const
{
    QStringList rows;
    for (int offset = -kRowsAround; offset <= kRowsAround; ++offset) {
        QDateTime d = m_date;
        switch (c) {
        case Component::Year: d.setDate(d.date().addYears(offset)); break;
        case Component::Month: d.setDate(d.date().addMonths(offset)); break;
        case Component::Day: {
            // Nothing before the month's first day or after its last.
            const int day = d.date().day() + offset;
            // Example: on the 30th of a 31-day month, offset +1 shows 31 and +2 is blank.
            if (day < 1 || day > d.date().daysInMonth()) {
                rows << QString();
                continue;
            }
            d.setDate(QDate(d.date().year(), d.date().month(), day));
            break;
        }
        case Component::Hour: d = d.addSecs(3600LL * offset); break;
        case Component::Minute: d = d.addSecs(60LL * offset); break;
        }
        rows << textFor(c, d);
    }
    return rows;
}

void DatePicker::drawRect(QPainter& painter, const QRectF&)
{
    const auto cs = components();
    const double rowH = 36;
    const double mid = bounds().height() / 2;
    // A band 36 high marks the middle row, with hairlines on its edges.
    painter.fillRect(QRectF(0, mid - rowH / 2, bounds().width(), rowH), QColor(0xF2, 0xF2, 0xF4));
    painter.setPen(QColor(0xC8, 0xC7, 0xCC));
    painter.drawLine(QPointF(0, mid - rowH / 2), QPointF(bounds().width(), mid - rowH / 2));
    painter.drawLine(QPointF(0, mid + rowH / 2), QPointF(bounds().width(), mid + rowH / 2));
    for (int i = 0; i < static_cast<int>(cs.size()); ++i) {
        const QRectF col = componentFrame(i);
        const QStringList rows = rowTexts(cs[i]);
        for (int offset = -kRowsAround; offset <= kRowsAround; ++offset) {
            painter.setFont(Label::systemFont(offset == 0 ? 20 : 16));
            painter.setPen(offset == 0 ? QColor(Qt::black) : QColor(0xA0, 0xA0, 0xA6));
            // With the default height 216, mid is 108, so the rows' tops for offsets -2 to 2 are
            // 18, 54, 90, 126 and 162.
            painter.drawText(QRectF(col.left(), mid - rowH / 2 + offset * rowH, col.width(), rowH), Qt::AlignCenter,
                             rows[offset + kRowsAround]);
        }
    }
}

void DatePicker::mouseReleaseEvent(QMouseEvent* e)
{
    const bool tracking = isTracking();
    Control::mouseReleaseEvent(e);
    if (!tracking || !isEnabled())
        return;
    const QPointF p = e->position();
    const auto cs = components();
    for (int i = 0; i < static_cast<int>(cs.size()); ++i) {
        if (componentFrame(i).contains(p)) {
            const double mid = bounds().height() / 2;
            // 18 is half the 36 row height, so a tap inside the middle band turns nothing.
            if (p.y() < mid - 18)
                step(cs[i], -1);
            else if (p.y() > mid + 18)
                step(cs[i], 1);
            return;
        }
    }
}

} // namespace ui
