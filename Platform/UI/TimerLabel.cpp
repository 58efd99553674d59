/*
 * Keeps a stopwatch as the total counted before the current run (m_counted) plus, while running,
 * the clock time since m_since. A repeating timer calls refresh every tenth of a second, and
 * refresh sets the label's text only when the formatted value has changed. Whether the timer
 * exists is the running state.
 */
#include "Platform/UI/TimerLabel.h"

#include "Platform/Core/Timer.h"

#include <chrono>

namespace ui {

namespace {
// Often enough that a shown second is never late by more than a tenth.
constexpr auto kRefresh = std::chrono::milliseconds(100);
} // namespace

TimerLabel::TimerLabel(const QRectF& frame, View* parent) : Label(frame, parent)
{
    refresh();
}

TimerLabel::~TimerLabel() = default;

void TimerLabel::setTimeFormat(const QString& format)
{
    m_format = format;
    refresh();
}

void TimerLabel::start()
{
    // Starting while already running does nothing, so the time counted so far is kept.
    if (m_timer)
        return;
    m_since = platform::Clock::current().monotonicNow();
    m_timer = std::make_unique<platform::Timer>(std::chrono::duration_cast<platform::Clock::Duration>(kRefresh), true,
                                                [this] { refresh(); });
}

void TimerLabel::pause()
{
    if (!m_timer)
        return;
    // The running span is added to m_counted before the timer is dropped.
    m_counted += platform::Clock::current().monotonicNow() - m_since;
    m_timer.reset();
    refresh();
}

void TimerLabel::reset()
{
    m_counted = {};
    // m_since moves too, so a running stopwatch counts on from zero.
    m_since = platform::Clock::current().monotonicNow();
    refresh();
}

int64_t TimerLabel::elapsedSeconds() const
{
    auto counted = m_counted;
    if (m_timer)
        counted += platform::Clock::current().monotonicNow() - m_since;
    return std::chrono::duration_cast<std::chrono::seconds>(counted).count();
}

QString TimerLabel::formatted(int64_t seconds, const QString& format)
{
    // Each field has at least two digits; hours keep growing past 99.
    const auto two = [](int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    QString text = format;
    // For example, 3725 seconds in "HH:mm:ss" gives hours 1, minutes 62 % 60 = 2, seconds 5, so
    // "01:02:05".
    text.replace(QStringLiteral("HH"), two(seconds / 3600));
    text.replace(QStringLiteral("mm"), two(seconds / 60 % 60));
    text.replace(QStringLiteral("ss"), two(seconds % 60));
    return text;
}

void TimerLabel::refresh()
{
    const QString text = formatted(elapsedSeconds(), m_format);
    if (text != this->text())
        setText(text);
}

} // namespace ui
