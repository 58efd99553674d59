/*
 * A pop-up panel that puts itself and a dimming control into a parent view, centred, and animates
 * in and out. The constructor places both views at once. show() repeats that placement, then zooms
 * down from kZoom while fading in. dismiss() reverses from wherever the panel stands, then removes
 * both views and, unless the panel is kept, deletes it on a later main-queue turn. Both animations
 * write through QPointers, and m_animation tracks the one that is running.
 */
#include "Classes/views/PopoverView.h"

#include "Platform/Core/MainQueue.h"
#include "Platform/UI/Animation.h"

namespace kv {

PopoverView::PopoverView(const QSizeF& size, ui::View* parentView)
    : ui::View(QRectF(QPointF(0, 0), size)), m_parentView(parentView)
{
    intSubView();
    setMasksToBounds(true);
    setBackgroundColor(Qt::transparent);
}

PopoverView::~PopoverView()
{
    // Stops any running animation so its callbacks no longer write to this panel.
    cancelAnimation();
    // The dimming layer lives in the parent; it goes with the panel.
    delete m_dismissButton.data();
}

void PopoverView::cancelAnimation()
{
    if (m_animation) {
        int id = m_animation;
        // Cleared before the cancel, so anything the cancel calls back into finds no live
        // animation id.
        m_animation = 0;
        ui::Animation::cancel(id);
    }
}

void PopoverView::centre()
{
    if (!m_parentView)
        return;
    // Half the width of the parent's bounds, half the height of its frame.
    setCenter(QPointF(m_parentView->bounds().width() / 2, m_parentView->frame().height() / 2));
}

ui::Control* PopoverView::dismissButton()
{
    if (!m_dismissButton) {
        // Without a parent the layer starts with an empty frame; intSubView sizes it once a parent
        // is known.
        m_dismissButton = new ui::Control(m_parentView ? m_parentView->bounds() : QRectF());
        m_dismissButton->setBackgroundColor(QColor(0, 0, 0, 51)); // black at alpha 0.2
    }
    return m_dismissButton;
}

void PopoverView::intSubView()
{
    centre();
    // A layer made just now already has the parent's bounds; one made earlier is resized, since
    // the parent may have changed size since.
    bool made = !m_dismissButton;
    ui::Control* dim = dismissButton();
    if (!made && m_parentView)
        dim->setFrame(m_parentView->bounds());
    if (m_parentView && dim->superview() == nullptr && !dim->parentWidget()) {
        m_parentView->addSubview(dim);
        dim->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    }
    // The tap target is added only once, although show() calls this again on every opening.
    if (!m_dismissTarget)
        m_dismissTarget = dim->addTarget(ui::ControlEvent::TouchUpInside, [this] { dismiss(); });
    if (m_parentView && !parentWidget()) {
        m_parentView->addSubview(this);
        setAutoresizingMask(ui::FlexibleLeftMargin | ui::FlexibleRightMargin | ui::FlexibleTopMargin |
                            ui::FlexibleBottomMargin);
    }
    // The panel sits above its dimming layer.
    if (parentWidget() && parentWidget() == dim->parentWidget())
        raise();
}

void PopoverView::updateFrameSize(const QSizeF& size)
{
    setFrame(QRectF(frame().topLeft(), size));
    centre();
}

void PopoverView::showInView(ui::View* view)
{
    m_parentView = view;
    show();
}

void PopoverView::show()
{
    cancelAnimation();
    intSubView();
    QPointer<PopoverView> self(this);
    QPointer<ui::Control> dim(m_dismissButton);
    // Starts enlarged: at t = 0.5 the scale is 1.3 + (1 - 1.3) * 0.5 = 1.15, and it reaches 1 at
    // the end while alpha goes from 0 to 1.
    setTransformScale(kZoom);
    m_animation = ui::Animation::run(
        kAnimationSeconds,
        [self, dim](double t) {
            if (self) {
                self->setAlpha(t);
                self->setTransformScale(kZoom + (1.0 - kZoom) * t);
            }
            if (dim)
                dim->setAlpha(t);
        },
        [self](bool) {
            if (self)
                self->m_animation = 0;
        });
}

void PopoverView::dismiss()
{
    cancelAnimation();
    QPointer<PopoverView> self(this);
    QPointer<ui::Control> dim(m_dismissButton);
    // Starting from the current values lets a dismiss that interrupts a show fade from where it
    // stood: a panel at alpha 0.6 is at 0.3 halfway through.
    double from = alpha(), dimFrom = dim ? dim->alpha() : 0;
    double scaleFrom = transformScale();
    m_animation = ui::Animation::run(
        kAnimationSeconds,
        [self, dim, from, dimFrom, scaleFrom](double t) {
            if (self) {
                self->setAlpha(from * (1 - t));
                self->setTransformScale(scaleFrom + (kZoom - scaleFrom) * t);
            }
            if (dim)
                dim->setAlpha(dimFrom * (1 - t));
        },
        [self, dim](bool finished) {
            if (self)
                self->m_animation = 0;
            // Interrupted by a new show: the views stay where show put them.
            if (!finished)
                return;
            if (dim)
                dim->removeFromSuperview();
            if (self)
                self->removeFromSuperview();
            // Freed from the main queue, not inside the animation that is calling; a panel
            // shown again by then stays.
            platform::MainQueue::post([self] {
                if (self && !self->m_keptWhenClosed && !self->superview())
                    delete self.data();
            });
        });
}

void PopoverView::bringViewsToFront()
{
    if (!m_parentView)
        return;
    // The layer is brought to the front first, so the panel ends above it.
    if (m_dismissButton)
        m_parentView->bringSubviewToFront(m_dismissButton);
    m_parentView->bringSubviewToFront(this);
}

} // namespace kv
