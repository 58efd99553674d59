// A label that shows a stopwatch: the time counted while it runs, formatted with "HH",
// "mm" and "ss" (default "HH:mm:ss"; minutes and seconds wrap at 60). It counts on the
// core clock (platform::Clock), so virtual time moves it in tests.
#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/UI/Label.h"

#include <memory>

namespace platform {
class Timer;
}

namespace ui {

class TimerLabel : public Label {
public:
    explicit TimerLabel(const QRectF& frame = {}, View* parent = nullptr);
    ~TimerLabel() override;

    QString timeFormat() const { return m_format; }
    void setTimeFormat(const QString& format);

    // Counts on from the time shown.
    void start();
    // Stops counting and keeps the time shown.
    void pause();
    // Back to zero; a running stopwatch goes on counting from there.
    void reset();
    bool counting() const { return m_timer != nullptr; }
    // Whole seconds counted.
    int64_t elapsedSeconds() const;

    // `seconds` in `format`.
    static QString formatted(int64_t seconds, const QString& format);

private:
    void refresh();

    QString m_format = QStringLiteral("HH:mm:ss");
    platform::Clock::Duration m_counted{};
    platform::Clock::TimePoint m_since{};
    std::unique_ptr<platform::Timer> m_timer;
};

} // namespace ui
