/*
 * Places picture buttons along a popover row and fades the row and its dim button in and out. show
 * and dismiss each cancel a running fade first, so one animation at a time drives the alpha, and
 * only a dismiss that runs to its end removes the views.
 */
#include "Classes/video/VideoToolBar.h"

#include "Platform/UI/Animation.h"
#include "Platform/UI/Application.h"

#include <QPointer>

namespace kv::video {

VideoToolBar::VideoToolBar(const QSizeF& size, ui::View* parentView) : kv::PopoverView(size, parentView) {}

void VideoToolBar::addButtons(const std::vector<ui::Button*>& buttons, const QStringList& titles)
{
    // Only non-null buttons are kept in m_array.
    for (ui::Button* b : buttons) {
        if (b)
            m_array.push_back(b);
    }
    setBackgroundColor(Qt::transparent);
    const double W = frame().width(), H = frame().height();
    const auto n = static_cast<double>(buttons.size());
    const bool tablet = ui::Application::shared().device().idiom == 1;
    // The phone spacing fills the width between 10-point margins. With W 320 and 4 buttons, the
    // gap is (320 − 20 − 200) / 3 ≈ 33.3, so the buttons sit at x 10, 93.3, 176.7 and 260, and the
    // last one ends at 310. A single button gets no gap, which also avoids dividing by n − 1 = 0.
    const double gap = tablet || buttons.size() < 2 ? 0 : (W - 20 - kButtonWidth * n) / (n - 1);
    // The tablet case (idiom 1) has no gap and centres the row: W 768 and 4 buttons start at (768
    // − 200) / 2 = 284.
    double x = tablet ? (W - kButtonWidth * n) / 2 : 10;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        ui::Button* b = buttons[i];
        if (!b)
            continue;
        b->setFrame(QRectF(x, (H - kButtonHeight) / 2, kButtonWidth, kButtonHeight));
        // A missing title gives an empty picture name.
        const QString name = i < static_cast<std::size_t>(titles.size()) ? titles[static_cast<int>(i)] : QString();
        b->setImage(ui::Image::named(name), ui::StateNormal);
        b->setImage(ui::Image::named(QStringLiteral("%1-s").arg(name)), ui::StateSelected);
        addSubview(b);
        x += kButtonWidth + gap;
    }
}

void VideoToolBar::show()
{
    if (m_fade)
        ui::Animation::cancel(m_fade);
    intSubView();
    // The QPointer guards let the animation outlive the bar or the dim button.
    QPointer<VideoToolBar> self(this);
    QPointer<ui::Control> dim(dismissButton());
    setAlpha(0);
    dim->setAlpha(0);
    m_fade = ui::Animation::run(
        kFadeSeconds,
        [self, dim](double t) {
            if (self)
                self->setAlpha(t);
            if (dim)
                dim->setAlpha(t);
        },
        [self](bool) {
            if (self)
                self->m_fade = 0;
        });
}

void VideoToolBar::dismiss()
{
    if (m_fade)
        ui::Animation::cancel(m_fade);
    QPointer<VideoToolBar> self(this);
    QPointer<ui::Control> dim(dismissButton());
    // Starting from the current alpha lets a dismiss that comes during show fade out from wherever
    // the fade-in stopped.
    const double from = alpha(), dimFrom = dim->alpha();
    m_fade = ui::Animation::run(
        kFadeSeconds,
        [self, dim, from, dimFrom](double t) {
            if (self)
                self->setAlpha(from * (1 - t));
            if (dim)
                dim->setAlpha(dimFrom * (1 - t));
        },
        [self, dim](bool finished) {
            if (self)
                self->m_fade = 0;
            // A cancelled fade, such as one that show() replaces, leaves both views in place.
            if (!finished)
                return;
            if (dim && dim->superview())
                dim->removeFromSuperview();
            if (self && self->superview())
                self->removeFromSuperview();
        });
}

} // namespace kv::video
