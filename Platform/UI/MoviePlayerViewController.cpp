#include "Platform/UI/MoviePlayerViewController.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Media/MediaReader.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/GestureRecognizer.h"

#include <QImage>

#include <chrono>

namespace ui {

namespace {

int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(platform::Clock::current().monotonicNow().time_since_epoch()).count();
}

Image imageOf(const media::Picture& p)
{
    QImage pixels(p.rgb.data(), p.width, p.height, p.width * 3, QImage::Format_RGB888);
    return Image(pixels.copy());
}

} // namespace

MoviePlayerViewController::MoviePlayerViewController(const QString& path) : m_path(path) {}

MoviePlayerViewController::~MoviePlayerViewController()
{
    platform::MainQueue::cancel(this);
}

bool MoviePlayerViewController::isPlayable() const
{
    return m_reader && m_reader->isOpen();
}

void MoviePlayerViewController::prepareToPlay()
{
    if (!m_reader) {
        m_reader = std::make_unique<media::MovieReader>(m_path.toStdString());
        if (!m_reader->isOpen())
            platform::logWarning("ui", "movie player: cannot read " + m_path.toStdString());
    }
}

void MoviePlayerViewController::viewDidLoad()
{
    View* root = view();
    root->setBackgroundColor(Qt::black);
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
    m_done->setHiddenView(m_style == ControlStyle::None);
}

void MoviePlayerViewController::viewDidAppear(bool)
{
    if (!m_playing && !m_ended)
        play();
}

void MoviePlayerViewController::viewWillDisappear(bool)
{
    stop();
}

void MoviePlayerViewController::play()
{
    prepareToPlay();
    if (!isPlayable())
        return;
    m_playing = true;
    m_startMs = nowMs();
    showNext();
}

void MoviePlayerViewController::showNext()
{
    if (!m_playing || !m_reader)
        return;
    std::optional<media::Picture> p = m_reader->next();
    if (!p) {
        m_playing = false;
        m_ended = true;
        return;
    }
    // Each picture waits for its time, counted from the start on the platform clock.
    const int64_t wait = std::max<int64_t>(0, m_startMs + p->timeMs - nowMs());
    auto shown = std::make_shared<media::Picture>(std::move(*p));
    platform::MainQueue::postAfter(std::chrono::milliseconds(wait), this, [this, shown] {
        if (!m_playing)
            return;
        if (m_picture)
            m_picture->setImage(imageOf(*shown));
        ++m_shown;
        showNext();
    });
}

void MoviePlayerViewController::stop()
{
    m_playing = false;
    platform::MainQueue::cancel(this);
}

void MoviePlayerViewController::done()
{
    stop();
    if (presentingViewController())
        dismissViewController(true);
}

// ---- popover -------------------------------------------------------------------------

PopoverController::PopoverController(std::shared_ptr<ViewController> content) : m_content(std::move(content)) {}

PopoverController::~PopoverController()
{
    dismissPopover(false);
}

void PopoverController::setPopoverContentSize(const QSizeF& size, bool)
{
    m_size = size;
    if (m_panel)
        m_panel->setFrame(QRectF(m_panel->frame().topLeft(), size));
}

void PopoverController::presentPopoverFromRect(const QRectF& rect, View* view, Arrow arrow, bool)
{
    dismissPopover(false);
    Window& window = Application::shared().window();
    const QRectF inWindow(view ? QPointF(view->mapTo(&window, rect.topLeft().toPoint())) : rect.topLeft(), rect.size());
    auto* backdrop = new View(window.bounds());
    backdrop->setBackgroundColor(Qt::transparent);
    window.addSubview(backdrop);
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
    at.setX(std::clamp(at.x(), 0.0, std::max(0.0, W.width() - m_size.width())));
    at.setY(std::clamp(at.y(), 0.0, std::max(0.0, W.height() - m_size.height())));
    auto* panel = new View(QRectF(at, m_size));
    panel->setBackgroundColor(Qt::black);
    backdrop->addSubview(panel);
    View* content = m_content->view();
    content->setFrame(QRectF(QPointF(0, 0), m_size));
    content->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    panel->addSubview(content);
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
