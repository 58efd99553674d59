/*
 * Implements a progress overlay that covers a parent view and shows a spinner, a ring, a custom
 * view or text, and can run a task on its own serial worker thread while it is shown.
 * showWhileExecuting starts the task and sets m_task. The worker posts to the main queue, where
 * m_task is cleared, the overlay hides and the caller's completion runs. A shared TaskState,
 * locked on both threads, lets the overlay withdraw that completion when it is abandoned or
 * destroyed. ScreenWatch abandons an overlay placed over a navigation container once the screen's
 * own view leaves it; show, hide and delayed hide each cancel pending posts and fades first, so
 * the last call wins.
 */
#include "Platform/UI/ProgressHUD.h"

#include "Platform/Core/MainQueue.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/NavigationController.h"

#include <QEvent>
#include <QPainter>

#include <chrono>
#include <mutex>

namespace ui {

// Shared with the worker thread: whether the overlay still wants the completion.
struct ProgressHUD::TaskState {
    // Taken by the worker when it checks and posts, and by the main thread when it checks or
    // clears the flag.
    std::mutex mutex; // guards alive
    bool alive = true;
};

namespace {
constexpr double kFadeSeconds = 0.3;
}

// Lives on the screen's view (its Qt child) while an overlay covers the screen's
// container: the view taken out of the container, or destroyed with its screen, takes the
// overlay along.
struct ProgressHUD::ScreenWatch : QObject {
    // Parented to the screen's view, so it is destroyed with that view, and its destructor then
    // releases the overlay.
    ScreenWatch(View* screenView, ProgressHUD* overlay) : QObject(screenView), hud(overlay)
    {
        screenView->installEventFilter(this);
    }
    ~ScreenWatch() override { release(); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Placing the view into the container is no leaving; taking it out is.
        if (event->type() == QEvent::ParentChange && !static_cast<QWidget*>(watched)->parentWidget())
            release();
        // Only watches: the event always passes on.
        return false;
    }
    void release()
    {
        // hud is cleared before abandon, so release acts once even though the destructor calls it
        // again.
        if (QPointer<ProgressHUD> h = hud) {
            hud = nullptr;
            h->abandon();
        }
    }

    QPointer<ProgressHUD> hud;
};

// Starts at the parent's bounds, and the autoresizing mask keeps it sized to the parent. It stays
// hidden until show.
ProgressHUD::ProgressHUD(View* parent) : View(parent ? parent->bounds() : QRectF(), parent)
{
    setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    m_spinner = new ActivityIndicatorView(ActivityIndicatorView::Style::WhiteLarge, this);
    m_label = new Label(QRectF(), this);
    m_label->setTextColor(Qt::white);
    m_label->setFont(Label::systemFont(16, true));
    m_label->setTextAlignment(Qt::AlignCenter);
    m_details = new Label(QRectF(), this);
    m_details->setTextColor(Qt::white);
    m_details->setFont(Label::systemFont(12, true));
    m_details->setTextAlignment(Qt::AlignCenter);
    m_details->setNumberOfLines(0);
    m_label->show();
    m_details->show();
    setHiddenView(true);
}

ProgressHUD::~ProgressHUD()
{
    if (m_animation)
        Animation::cancel(m_animation);
    // Drops any delayed hide posted under this overlay as key.
    platform::MainQueue::cancel(this);
    // The watch lives on the screen's view, which can outlive the overlay, so it is deleted here.
    if (auto* watch = static_cast<ScreenWatch*>(m_watch.data())) {
        watch->hud = nullptr; // this overlay is half gone: nothing to release any more
        delete watch;
    }
    // A running task's completion will not reach this overlay.
    dropCompletion();
    // The screen may be leaving while the task waits for a server: the task's thread is
    // not waited for here but handed off, and joined once the task is over.
    platform::SerialQueue::destroyLater(std::move(m_worker));
}

ProgressHUD* ProgressHUD::showHUDAddedTo(View* parent, bool animated)
{
    auto* hud = new ProgressHUD(parent);
    // Overlays made this way delete themselves after hiding, once no task runs.
    hud->setRemoveFromSuperViewOnHide(true);
    hud->show(animated);
    return hud;
}

View* ProgressHUD::containerViewOf(ViewController& screen)
{
    NavigationController* nav = screen.navigationController();
    // Covers the navigation container when it is loaded, so the overlay also spans the bar.
    if (nav && nav->isViewLoaded())
        return nav->view();
    return screen.view();
}

ProgressHUD* ProgressHUD::overScreen(ViewController& screen)
{
    View* own = screen.view();
    View* host = containerViewOf(screen);
    auto* hud = new ProgressHUD(host);
    hud->setRemoveFromSuperViewOnHide(true);
    // Only needed when the host is a container: removing the screen's view does not destroy the
    // container, and the overlay would otherwise stay over the next screen. overScreen does not
    // show the overlay; the caller does.
    if (host != own)
        hud->m_watch = new ScreenWatch(own, hud);
    return hud;
}

void ProgressHUD::dropCompletion()
{
    if (m_task) {
        std::lock_guard<std::mutex> lock(m_task->mutex);
        // Under the lock, so the worker cannot be between its check and its post while this is
        // set.
        m_task->alive = false;
    }
}

// Withdraws the completion, stops pending posts and fades, hides, and deletes later, even while a
// task still runs.
void ProgressHUD::abandon()
{
    dropCompletion();
    platform::MainQueue::cancel(this);
    if (m_animation)
        Animation::cancel(m_animation);
    m_animation = 0;
    m_showing = false;
    setHiddenView(true);
    deleteLater();
}

void ProgressHUD::setMode(Mode m)
{
    m_mode = m;
    setNeedsLayout();
    // Lays out at once, unlike the text setters, which only mark layout as needed.
    layoutIfNeeded();
}

QString ProgressHUD::labelText() const
{
    return m_label->text();
}

void ProgressHUD::setLabelText(const QString& t)
{
    m_label->setText(t);
    setNeedsLayout();
}

QString ProgressHUD::detailsLabelText() const
{
    return m_details->text();
}

void ProgressHUD::setDetailsLabelText(const QString& t)
{
    m_details->setText(t);
    setNeedsLayout();
}

void ProgressHUD::setCustomView(View* v)
{
    // The previous custom view is deleted unless it is being set again; passing null deletes it
    // and leaves none.
    if (m_custom && m_custom != v)
        delete m_custom;
    m_custom = v;
    if (v)
        addSubview(v);
    setNeedsLayout();
}

void ProgressHUD::layoutSubviews()
{
    QRectF b = bounds();
    QPointF c = b.center();
    // The spinner or custom view sits 30 above centre, the label 26 below that and the details 50
    // below it. A height of 600 puts the spinner at 270, the label at y 296 to 318 and the details
    // from 320.
    double y = c.y() - 30;
    bool indeterminate = m_mode == Mode::Indeterminate;
    if (indeterminate) {
        m_spinner->setCenter(QPointF(c.x(), y));
        m_spinner->startAnimating();
    } else {
        m_spinner->stopAnimating();
    }
    if (m_custom) {
        m_custom->setHiddenView(m_mode != Mode::CustomView);
        m_custom->setCenter(QPointF(c.x(), y));
    }
    m_label->setFrame(QRectF(b.left() + 20, y + 26, b.width() - 40, 22));
    // The details' height is measured at width 200, though its frame is the overlay's width less
    // 40.
    m_details->setFrame(QRectF(b.left() + 20, y + 50, b.width() - 40, m_details->textSizeForWidth(200).height()));
}

void ProgressHUD::drawRect(QPainter& painter, const QRectF& rect)
{
    // The dark box around the spinner and the label.
    double w = std::max(120.0, std::min(rect.width() - 40, m_label->textSizeForWidth(0).width() + 40));
    // The box is 20 taller when there are details.
    double h = m_details->text().isEmpty() ? 110 : 130;
    QRectF box(rect.center().x() - w / 2, rect.center().y() - 65, w, h);
    if (m_mode == Mode::Text)
        box = QRectF(rect.center().x() - w / 2, rect.center().y() + 5, w, 50);
    // With a minimum size, the box grows to at least that size and is centred on the label, not on
    // the view.
    if (!m_minSize.isEmpty()) {
        const QPointF labelCentre = m_label->frame().center();
        const double bw = std::max(box.width(), m_minSize.width());
        const double bh = std::max(box.height(), m_minSize.height());
        box = QRectF(labelCentre.x() - bw / 2, labelCentre.y() - bh / 2, bw, bh);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 204));
    painter.drawRoundedRect(box, 10, 10);
    if (m_mode == Mode::Determinate || m_mode == Mode::AnnularDeterminate) {
        QRectF ring(rect.center().x() - 18, rect.center().y() - 48, 36, 36);
        painter.setPen(QPen(Qt::white, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(ring);
        painter.setBrush(Qt::white);
        // Qt angles are in sixteenths of a degree. The pie starts at 12 o'clock and a negative
        // span runs clockwise, so progress 0.25 gives -1440, a quarter of the circle.
        painter.drawPie(ring.adjusted(3, 3, -3, -3), 90 * 16, static_cast<int>(-m_progress * 360 * 16));
    }
}

void ProgressHUD::show(bool animated)
{
    // Cancels a pending delayed hide, so showing after hide(animated, seconds) is not undone
    // later.
    platform::MainQueue::cancel(this);
    if (m_animation)
        Animation::cancel(m_animation);
    m_showing = true;
    // Refits to the parent in case its size changed since construction.
    if (View* p = superview())
        setFrame(p->bounds());
    raise();
    setNeedsLayout();
    layoutIfNeeded();
    setHiddenView(false);
    if (!animated) {
        setAlpha(1);
        return;
    }
    QPointer<ProgressHUD> self(this);
    // The fade in always starts from alpha 0, whatever the current alpha is.
    m_animation = Animation::run(kFadeSeconds, [self](double t) { if (self) self->setAlpha(t); },
                                 [self](bool) { if (self) self->m_animation = 0; });
}

void ProgressHUD::hide(bool animated)
{
    platform::MainQueue::cancel(this);
    if (m_animation)
        Animation::cancel(m_animation);
    m_showing = false;
    QPointer<ProgressHUD> self(this);
    auto done = [self] {
        if (!self)
            return;
        self->m_spinner->stopAnimating();
        self->setHiddenView(true);
        // While a task runs, the overlay is not deleted even with removal on hide. The completion
        // path calls finishTask and then hide, which deletes it.
        if (self->m_removeOnHide && !self->isExecuting())
            self->deleteLater();
    };
    if (!animated) {
        done();
        return;
    }
    // Fades out from the current alpha, so hiding during a fade in does not jump.
    double from = alpha();
    m_animation = Animation::run(kFadeSeconds, [self, from](double t) { if (self) self->setAlpha(from * (1 - t)); },
                                 [self, done](bool finished) {
                                     if (!self)
                                         return;
                                     self->m_animation = 0;
                                     // A fade cancelled by a later show or hide skips done, so
                                     // that call is not undone.
                                     if (finished)
                                         done();
                                 });
}

void ProgressHUD::hide(bool animated, double afterSeconds)
{
    // Seconds become the main queue's clock duration; 1.5 gives 1.5 s.
    auto delay = std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(afterSeconds));
    QPointer<ProgressHUD> self(this);
    // Keyed by this, so a later show or hide, or the destructor, cancels it.
    platform::MainQueue::postAfter(delay, this, [self, animated] {
        if (self)
            self->hide(animated);
    });
}

bool ProgressHUD::isExecuting() const
{
    return m_task != nullptr;
}

bool ProgressHUD::showWhileExecuting(std::function<void()> task, std::function<void()> completion, bool animated)
{
    // One task at a time: a second call returns false and neither shows the overlay nor runs its
    // task.
    if (m_task)
        return false;
    // The worker is made on first use and reused, so later tasks run in order on the same thread.
    if (!m_worker)
        m_worker = std::make_unique<platform::SerialQueue>("progressTask");
    show(animated);
    auto state = std::make_shared<TaskState>();
    m_task = state;
    QPointer<ProgressHUD> self(this);
    // The task itself always runs, even if the overlay goes meanwhile; only the completion is
    // withheld.
    m_worker->async([state, self, task = std::move(task), completion = std::move(completion), animated]() mutable {
        if (task)
            task();
        // Checked under the lock; the main-thread closure checks again, because the overlay may be
        // abandoned after the post.
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!state->alive)
            return;
        platform::MainQueue::post([state, self, completion = std::move(completion), animated] {
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                if (!state->alive || !self)
                    return;
            }
            // Clearing the task before hide lets hide's done see the overlay as idle and delete it
            // when removal on hide is set.
            self->finishTask();
            self->hide(animated);
            // Runs after the hide has begun, possibly after the overlay is already queued for
            // deletion.
            if (completion)
                completion();
        });
    });
    return true;
}

void ProgressHUD::finishTask()
{
    m_task.reset();
}

} // namespace ui
