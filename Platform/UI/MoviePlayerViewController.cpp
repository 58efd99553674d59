/*
 * Plays a video's pictures in three steps. The main thread asks a queue of the player's own for
 * one picture at a time. Each answer comes back through the main queue tagged with a generation
 * number; it is buffered up to kDecodeAhead, or shown at once after a seek. A timer then shows the
 * front picture when the platform clock reaches m_startMs plus the picture's time. seekTo and
 * restarting after the end bump the generation, which drops every answer and timer of the older
 * one.
 */
#include "Platform/UI/MoviePlayerViewController.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Media/MediaReader.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/GestureRecognizer.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <chrono>

namespace ui {

namespace {

int64_t nowMs()
{
    using namespace std::chrono;
    // Milliseconds of the platform clock's monotonic time, the base that m_startMs and every
    // display wait are counted on.
    return duration_cast<milliseconds>(platform::Clock::current().monotonicNow().time_since_epoch()).count();
}

// Reads the picture as packed RGB, 3 bytes a pixel with rows width * 3 apart. A QImage built on
// outside memory does not copy it, so copy() gives the image pixels of its own that outlive the
// picture.
Image imageOf(const media::Picture& p)
{
    QImage pixels(p.rgb.data(), p.width, p.height, p.width * 3, QImage::Format_RGB888);
    return Image(pixels.copy());
}

} // namespace

// The reader, used on the decoding queue once opened.
struct MoviePlayerViewController::Decoder {
    // Owned through a shared_ptr that each queued task copies, so a task still on the queue keeps
    // the reader alive after the player is destroyed.
    std::unique_ptr<media::MovieReader> reader;
};

MoviePlayerViewController::MoviePlayerViewController(const QString& path) : m_path(path) {}

MoviePlayerViewController::~MoviePlayerViewController()
{
    // Drops the display timers posted under this player's key, whose callbacks capture a raw this;
    // decode answers hold only a weak pointer.
    platform::MainQueue::cancel(this);
    // A decode under way ends on the queue, which goes in the background; its answer
    // finds no player.
    if (m_queue)
        platform::SerialQueue::destroyLater(std::move(m_queue));
}

bool MoviePlayerViewController::isPlayable() const
{
    // False before prepareToPlay and when the file could not be opened.
    return m_reader && m_reader->isOpen();
}

// Runs once. m_decoder is kept even when opening fails, so later calls return at once and
// isPlayable stays false. m_queue is made only on success, and the methods that use it check
// isPlayable first.
void MoviePlayerViewController::prepareToPlay()
{
    if (m_decoder)
        return;
    m_decoder = std::make_shared<Decoder>();
    m_decoder->reader = std::make_unique<media::MovieReader>(m_path.toStdString());
    m_reader = m_decoder->reader.get();
    if (!m_reader->isOpen()) {
        platform::logWarning("ui", "movie player: cannot read " + m_path.toStdString());
        return;
    }
    m_durationMs = m_reader->durationMs();
    m_queue = std::make_unique<platform::SerialQueue>("moviePlayer");
    updateControls();
}

// Negative times count as 0. Example: 3725000 ms is 3725 s, so h 1, m 2, sec 5, giving "1:02:05";
// 65000 ms gives "01:05".
QString MoviePlayerViewController::timeText(int64_t ms)
{
    const int64_t seconds = std::max<int64_t>(0, ms) / 1000;
    const int64_t h = seconds / 3600, m = seconds / 60 % 60, sec = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(sec, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m, 2, 10, QLatin1Char('0')).arg(sec, 2, 10, QLatin1Char('0'));
}

void MoviePlayerViewController::viewDidLoad()
{
    View* root = view();
    root->setBackgroundColor(Qt::black);
    // A black layer of the player's own under the picture and the controls: its openers
    // give its view a clear background, and the screen it covers must not show around
    // the picture or through the controls' translucent bar.
    auto* backdrop = new View(root->bounds());
    backdrop->setObjectName(QStringLiteral("movieBackdrop"));
    backdrop->setBackgroundColor(Qt::black);
    backdrop->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    root->addSubview(backdrop);
    m_picture = new ImageView(root->bounds());
    m_picture->setContentMode(ContentMode::ScaleAspectFit);
    m_picture->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    root->addSubview(m_picture);
    m_done = new Button(QRectF(8, 24, 64, 32));
    m_done->setTitle(QStringLiteral("完成"));
    m_done->setTitleColor(Qt::white);
    m_done->setBackgroundColor(QColor(0, 0, 0, 140));
    m_done->addTarget(ControlEvent::TouchUpInside, [this] { done(); });
    root->addSubview(m_done);
    // The style is read here only; changing it after the view loads does not hide or show the done
    // button or the bar.
    m_done->setHiddenView(m_style == ControlStyle::None);

    // The bar at the bottom: play and pause, elapsed time, position, total time.
    const QRectF b = root->bounds();
    const double H = kControlBarHeight;
    m_bar = new View(QRectF(0, b.height() - H, b.width(), H));
    m_bar->setBackgroundColor(QColor(0, 0, 0, 160));
    m_bar->setAutoresizingMask(FlexibleWidth | FlexibleTopMargin);
    root->addSubview(m_bar);
    m_playPause = new Button(QRectF(4, 6, 52, H - 12));
    m_playPause->setTitleColor(Qt::white);
    m_playPause->addTarget(ControlEvent::TouchUpInside, [this] { togglePlayPause(); });
    m_bar->addSubview(m_playPause);
    QFont small;
    small.setPixelSize(12);
    m_elapsed = new Label(QRectF(58, 0, 52, H));
    m_elapsed->setTextColor(Qt::white);
    m_elapsed->setFont(small);
    m_elapsed->setTextAlignment(Qt::AlignCenter);
    m_bar->addSubview(m_elapsed);
    m_total = new Label(QRectF(b.width() - 56, 0, 52, H));
    m_total->setTextColor(Qt::white);
    m_total->setFont(small);
    m_total->setTextAlignment(Qt::AlignCenter);
    m_total->setAutoresizingMask(FlexibleLeftMargin);
    m_bar->addSubview(m_total);
    // The bar fills the gap between the elapsed label (ending at 110) and the total label.
    // Example: a width of 320 gives 150 points, from 112 to 262, and the total label starts at
    // 264.
    m_position = new MoviePositionBar(QRectF(112, 0, std::max(0.0, b.width() - 112 - 58), H));
    m_position->setAutoresizingMask(FlexibleWidth);
    // The bar sends this only when a drag ends. Example: a value of 0.5 of a 90000 ms file seeks
    // to 45000 ms.
    m_position->addTarget(ControlEvent::ValueChanged, [this] {
        if (m_durationMs > 0)
            seekTo(static_cast<int64_t>(m_position->value() * static_cast<double>(m_durationMs)));
    });
    m_bar->addSubview(m_position);
    m_bar->setHiddenView(m_style != ControlStyle::Fullscreen);
    updateControls();
}

void MoviePlayerViewController::viewDidAppear(bool)
{
    // Starts by itself unless already playing or at the end; after the end the play button
    // restarts it.
    if (!m_playing && !m_ended)
        play();
}

void MoviePlayerViewController::viewWillDisappear(bool)
{
    stop();
}

// Each control is checked because prepareToPlay can run before viewDidLoad has built them.
void MoviePlayerViewController::updateControls()
{
    if (m_playPause)
        m_playPause->setTitle(m_playing ? QStringLiteral("暂停") : QStringLiteral("播放"));
    if (m_elapsed)
        m_elapsed->setText(timeText(m_positionMs));
    if (m_total)
        m_total->setText(timeText(m_durationMs));
    // The knob is left alone while dragged, so it stays under the finger rather than jumping back
    // to the playing position.
    if (m_position && !m_position->isDragging())
        m_position->setValue(m_durationMs > 0 ? static_cast<double>(m_positionMs) / static_cast<double>(m_durationMs)
                                              : 0.0);
}

bool MoviePlayerViewController::decodingCaughtUp() const
{
    return !m_decoding && (m_decodeEnded || m_ready.size() >= kDecodeAhead || !isPlayable());
}

void MoviePlayerViewController::requestDecode()
{
    // At most one decode is in flight. pictureDecoded calls this again, so the chain runs until
    // kDecodeAhead pictures wait or the file ends.
    if (!isPlayable() || m_decoding || m_decodeEnded || m_ready.size() >= kDecodeAhead)
        return;
    m_decoding = true;
    std::shared_ptr<Decoder> decoder = m_decoder;
    // shared_from_this needs the player to be held by a shared_ptr. The weak pointer makes an
    // answer that arrives after the player is gone do nothing.
    std::weak_ptr<MoviePlayerViewController> weak =
        std::static_pointer_cast<MoviePlayerViewController>(shared_from_this());
    const uint64_t generation = m_generation;
    m_queue->async([decoder, weak, generation] {
        std::optional<media::Picture> p = decoder->reader->next();
        // A missing picture travels as a null pointer, which pictureDecoded takes as the file's
        // end.
        std::shared_ptr<media::Picture> picture = p ? std::make_shared<media::Picture>(std::move(*p)) : nullptr;
        platform::MainQueue::post([weak, generation, picture] {
            if (auto self = weak.lock())
                self->pictureDecoded(generation, picture);
        });
    });
}

void MoviePlayerViewController::pictureDecoded(uint64_t generation, std::shared_ptr<media::Picture> picture)
{
    // m_decoding is not cleared here: seekTo already cleared it for the new generation.
    if (generation != m_generation)
        return; // asked before a seek or a stop
    m_decoding = false;
    if (!picture) {
        m_decodeEnded = true;
        m_showOnArrival = false;
        finishIfDone();
        return;
    }
    if (m_showOnArrival) {
        // The first picture after a seek shows at once; playing goes on from its time.
        m_showOnArrival = false;
        // Rebases the clock on this picture. Example: now 10000 and picture time 45040 give
        // m_startMs -35040, so a picture at 45080 is due at 10040. This also runs while paused, so
        // a seek shows its picture.
        m_startMs = nowMs() - picture->timeMs;
        showPicture(*picture);
    } else {
        m_ready.push_back(std::move(picture));
    }
    // Schedules the buffered pictures first, then asks for one more to refill the buffer.
    scheduleDisplay();
    requestDecode();
}

// One timer at a time, for the front picture only; each firing schedules the next.
void MoviePlayerViewController::scheduleDisplay()
{
    if (!m_playing || m_timerPending || m_ready.empty())
        return;
    // Each picture waits for its time, counted from the start on the platform clock.
    const int64_t wait = std::max<int64_t>(0, m_startMs + m_ready.front()->timeMs - nowMs());
    m_timerPending = true;
    const uint64_t generation = m_generation;
    // Posted under this player's key so that pause, stop, seekTo and the destructor can cancel it;
    // the generation check drops one that still runs after a seek.
    platform::MainQueue::postAfter(std::chrono::milliseconds(wait), this, [this, generation] {
        m_timerPending = false;
        if (generation != m_generation || !m_playing || m_ready.empty())
            return;
        std::shared_ptr<media::Picture> p = std::move(m_ready.front());
        m_ready.pop_front();
        showPicture(*p);
        scheduleDisplay();
        requestDecode();
        // The end is checked after each picture shown, so reachedEnd turns true only once the last
        // buffered picture has shown.
        finishIfDone();
    });
}

void MoviePlayerViewController::showPicture(const media::Picture& p)
{
    if (m_picture)
        m_picture->setImage(imageOf(p));
    ++m_shown;
    m_positionMs = p.timeMs;
    updateControls();
}

void MoviePlayerViewController::finishIfDone()
{
    // Ends only while playing, after the decoder reported the end, with no picture buffered and no
    // timer waiting.
    if (!m_playing || !m_decodeEnded || !m_ready.empty() || m_timerPending)
        return;
    m_playing = false;
    m_ended = true;
    updateControls();
}

void MoviePlayerViewController::play()
{
    prepareToPlay();
    if (!isPlayable())
        return;
    // After the end, playing restarts from 0 through seekTo. m_playing is set first so that the
    // pictures after the first one get scheduled.
    if (m_ended) {
        m_ended = false;
        m_positionMs = 0;
        m_playing = true;
        seekTo(0);
        return;
    }
    m_playing = true;
    // Keeps the position. Example: position 5000 at clock 20000 gives m_startMs 15000, so the next
    // picture at 5040 shows at 20040.
    m_startMs = nowMs() - m_positionMs;
    updateControls();
    requestDecode();
    scheduleDisplay();
    // Ends at once if the decoder already reached the end with nothing left to show.
    finishIfDone();
}

// Buffered pictures and a decode in flight are kept. Clearing m_timerPending lets play schedule a
// new timer after the cancel.
void MoviePlayerViewController::pause()
{
    m_playing = false;
    m_timerPending = false;
    platform::MainQueue::cancel(this);
    updateControls();
}

void MoviePlayerViewController::togglePlayPause()
{
    if (m_playing)
        pause();
    else
        play();
}

void MoviePlayerViewController::seekTo(int64_t ms)
{
    prepareToPlay();
    if (!isPlayable())
        return;
    // Example: with a 90000 ms file, 120000 becomes 90000 and -5 becomes 0.
    ms = std::clamp<int64_t>(ms, 0, std::max<int64_t>(0, m_durationMs));
    // A new generation: what was decoded or asked for before is dropped.
    ++m_generation;
    m_ready.clear();
    // Cleared so a new decode can be asked for at once, though an older one may still be running;
    // its answer carries the old generation and is dropped.
    m_decoding = false;
    m_decodeEnded = false;
    m_timerPending = false;
    platform::MainQueue::cancel(this);
    m_ended = false;
    m_showOnArrival = true;
    m_positionMs = ms;
    updateControls();
    std::shared_ptr<Decoder> decoder = m_decoder;
    // Queued ahead of the decode that requestDecode queues next, so that decode reads from the new
    // place.
    m_queue->async([decoder, ms] {
        if (!decoder->reader->seek(ms))
            platform::logWarning("ui", "movie player: cannot seek to " + std::to_string(ms) + " ms");
    });
    requestDecode();
}

// Keeps the position and the buffered pictures; play goes on from the position.
void MoviePlayerViewController::stop()
{
    m_playing = false;
    m_timerPending = false;
    platform::MainQueue::cancel(this);
    updateControls();
}

void MoviePlayerViewController::done()
{
    stop();
    // Dismisses only when something presented the player.
    if (presentingViewController())
        dismissViewController(true);
}

// ---- position bar --------------------------------------------------------------------

MoviePositionBar::MoviePositionBar(const QRectF& frame, View* parent) : Control(frame, parent) {}

void MoviePositionBar::setValue(double v)
{
    m_value = std::clamp(v, 0.0, 1.0);
    update();
}

// The track is inset by half the knob so the knob stays inside. Example: width 200 gives left 7
// and right 193, and a value of 0.5 puts the knob at 100.
void MoviePositionBar::drawRect(QPainter& painter, const QRectF& rect)
{
    const double knob = 14;
    const double left = rect.left() + knob / 2, right = rect.right() - knob / 2;
    const double y = rect.center().y();
    const double x = left + (right - left) * m_value;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255, 90), 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(left, y), QPointF(right, y));
    painter.setPen(QPen(QColor(0x1B, 0x90, 0xE9), 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(left, y), QPointF(x, y));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(x, y), knob / 2, knob / 2);
}

// The inverse of drawRect's mapping; a span of at least 1 keeps a very narrow bar from dividing by
// zero. Example: width 200 gives a span of 186, and x 100 gives (100 - 7) / 186 = 0.5.
void MoviePositionBar::follow(double x)
{
    const double knob = 14;
    const double span = std::max(1.0, width() - knob);
    setValue((x - knob / 2) / span);
}

void MoviePositionBar::mousePressEvent(QMouseEvent* e)
{
    Control::mousePressEvent(e);
    // A disabled bar passes the press on but never starts a drag.
    if (!isEnabled())
        return;
    m_dragging = true;
    follow(e->position().x());
}

void MoviePositionBar::mouseMoveEvent(QMouseEvent* e)
{
    Control::mouseMoveEvent(e);
    if (m_dragging)
        follow(e->position().x());
}

void MoviePositionBar::mouseReleaseEvent(QMouseEvent* e)
{
    // ValueChanged is sent only for a drag that began on this bar, with the value at the release
    // point.
    const bool dragging = m_dragging;
    m_dragging = false;
    Control::mouseReleaseEvent(e);
    if (!dragging)
        return;
    follow(e->position().x());
    sendActions(ControlEvent::ValueChanged);
}

// ---- popover -------------------------------------------------------------------------

PopoverController::PopoverController(std::shared_ptr<ViewController> content) : m_content(std::move(content)) {}

PopoverController::~PopoverController()
{
    // Takes a popover still shown off the window.
    dismissPopover(false);
}

void PopoverController::setPopoverContentSize(const QSizeF& size, bool)
{
    m_size = size;
    // Keeps the panel's top-left; the new size is not kept inside the window.
    if (m_panel)
        m_panel->setFrame(QRectF(m_panel->frame().topLeft(), size));
}

void PopoverController::presentPopoverFromRect(const QRectF& rect, View* view, Arrow arrow, bool)
{
    // Only one popover at a time: a shown one is taken down first.
    dismissPopover(false);
    Window& window = Application::shared().window();
    // Converts to window coordinates through an integer point, so a fractional origin is rounded.
    // Without a view, the rectangle is taken as window coordinates already.
    const QRectF inWindow(view ? QPointF(view->mapTo(&window, rect.topLeft().toPoint())) : rect.topLeft(), rect.size());
    auto* backdrop = new View(window.bounds());
    backdrop->setBackgroundColor(Qt::transparent);
    window.addSubview(backdrop);
    // The backdrop covers the whole window, so a tap outside the panel closes the popover.
    new TapGestureRecognizer(backdrop, [this](GestureRecognizer&) { dismissPopover(true); });
    // Beside the rectangle on the arrow's side, kept inside the window.
    QPointF at;
    switch (arrow) {
    case Arrow::Left: at = QPointF(inWindow.right(), inWindow.center().y() - m_size.height() / 2); break;
    case Arrow::Right:
        at = QPointF(inWindow.left() - m_size.width(), inWindow.center().y() - m_size.height() / 2);
        break;
    case Arrow::Up: at = QPointF(inWindow.center().x() - m_size.width() / 2, inWindow.bottom()); break;
    case Arrow::Down: at = QPointF(inWindow.center().x() - m_size.width() / 2, inWindow.top() - m_size.height()); break;
    }
    const QRectF W = window.bounds();
    // Example: Arrow::Up under the rectangle (100, 50, 40, 20) with the 320 x 240 size gives x =
    // 120 - 160 = -40, clamped to 0, and y = 70.
    at.setX(std::clamp(at.x(), 0.0, std::max(0.0, W.width() - m_size.width())));
    at.setY(std::clamp(at.y(), 0.0, std::max(0.0, W.height() - m_size.height())));
    auto* panel = new View(QRectF(at, m_size));
    panel->setBackgroundColor(Qt::black);
    backdrop->addSubview(panel);
    View* content = m_content->view();
    content->setFrame(QRectF(QPointF(0, 0), m_size));
    content->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    panel->addSubview(content);
    // Held as QPointer, so each becomes null if its view is deleted elsewhere.
    m_backdrop = backdrop;
    m_panel = panel;
    m_content->beginAppearance(true, false);
    m_content->endAppearance(true, false);
}

void PopoverController::dismissPopover(bool)
{
    if (!m_backdrop)
        return;
    m_content->beginAppearance(false, false);
    // The content view is taken out of the panel before the backdrop goes, so it is not deleted
    // with it. An unloaded view is not loaded just to remove it.
    if (View* content = m_content->isViewLoaded() ? m_content->view() : nullptr)
        content->removeFromSuperview();
    m_content->endAppearance(false, false);
    View* backdrop = m_backdrop;
    m_backdrop = nullptr;
    m_panel = nullptr;
    backdrop->removeFromSuperview();
    backdrop->deleteLater();
}

} // namespace ui
