// A date picker: wheels of year, month and day, and of hour and minute in date-and-time
// mode. A tap above a wheel's middle row turns it back one step, below it forward one;
// each change sends value-changed. The day wheel holds the days of the chosen month only
// (it stops at the month's first and last day) and days follow the month; the date stays
// within the minimum and maximum when they are set.
#pragma once

#include "Platform/UI/View.h"

#include <QDateTime>
#include <QStringList>

namespace ui {

class DatePicker : public Control {
public:
    enum class Mode { Date, DateAndTime };
    enum class Component { Year, Month, Day, Hour, Minute };

    explicit DatePicker(const QRectF& frame = QRectF(0, 0, 320, 216), View* parent = nullptr);

    Mode mode() const { return m_mode; }
    void setMode(Mode m);
    QDateTime date() const { return m_date; }
    void setDate(const QDateTime& d);
    void setMinimumDate(const QDateTime& d);
    void setMaximumDate(const QDateTime& d);

    // The wheels shown, left to right, and the frame of one.
    std::vector<Component> components() const;
    QRectF componentFrame(int index) const;
    // Turns a wheel by `steps` as a finger would (value-changed follows a change).
    void step(Component c, int steps);
    // The rows a wheel shows, top to bottom, the chosen one in the middle; a row past the
    // end of the wheel is empty.
    QStringList rowTexts(Component c) const;
    static constexpr int kRowsAround = 2;

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QDateTime clamp(const QDateTime& d) const;
    QString textFor(Component c, const QDateTime& d) const;

    Mode m_mode = Mode::DateAndTime;
    QDateTime m_date;
    QDateTime m_minimum;
    QDateTime m_maximum;
};

} // namespace ui
