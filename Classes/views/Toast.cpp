#include "Classes/views/Toast.h"

#include "Platform/Core/MainQueue.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/NavigationController.h"

#include <chrono>
#include <memory>

namespace kv {

namespace {
// A plain pointer, not a static owner: a toast still shown when the process ends is
// left alone at exit, after the animation and queue registries it would unhook itself
// from are already gone.
Toast*& shared()
{
    static Toast* t = nullptr;
    return t;
}

void dropShared()
{
    Toast* t = shared();
    shared() = nullptr;
    delete t;
}
} // namespace

ui::ViewController* Toast::topVisibleViewController()
{
    ui::ViewController* c = ui::Application::shared().window().rootViewController();
    while (c && c->presentedViewController())
        c = c->presentedViewController();
    if (auto* nav = dynamic_cast<ui::NavigationController*>(c))
        c = nav->topViewController();
    return c;
}

Toast::Toast()
{
    ui::ViewController* top = topVisibleViewController();
    ui::View* host = top ? top->view() : &ui::Application::shared().window();
    auto* label = new ui::Label(QRectF(), host);
    label->setFont(ui::Label::systemFont(15));
    label->setNumberOfLines(0);
    label->setTextAlignment(Qt::AlignCenter);
    label->setTextColor(Qt::white);
    label->setBackgroundColor(QColor(0, 0, 0, static_cast<int>(0.75 * 255 + 0.5)));
    label->setCornerRadius(4);
    label->setPreferredMaxLayoutWidth(kMaxLayoutWidth);
    // Stays centred when its screen is resized.
    label->setAutoresizingMask(ui::FlexibleLeftMargin | ui::FlexibleRightMargin | ui::FlexibleTopMargin |
                               ui::FlexibleBottomMargin);
    host->bringSubviewToFront(label);
    label->setAlpha(0);
    m_label = label;
}

Toast::~Toast()
{
    platform::MainQueue::cancel(this);
    if (m_animation)
        ui::Animation::cancel(m_animation);
    delete m_label.data();
}

Toast& Toast::instance()
{
    // The screen the label lived on was destroyed meanwhile (popped and released): a
    // toast without a label would swallow every text until its timer ran out, so a new
    // one goes onto the screen now on top.
    if (shared() && !shared()->m_label)
        dropShared();
    if (!shared())
        shared() = new Toast();
    return *shared();
}

Toast* Toast::current()
{
    return shared();
}

void Toast::showText(const QString& text)
{
    Toast& t = instance();
    t.setText(text);
    auto delay = std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(kShowSeconds));
    Toast* self = &t;
    platform::MainQueue::postAfter(delay, self, [self] {
        if (shared() == self)
            self->dismiss();
    });
}

void Toast::layout()
{
    if (!m_label)
        return;
    QSizeF s = m_label->intrinsicContentSize();
    // The size bounds of every text shown stay in force: the label never shrinks.
    m_minWidth = std::max(m_minWidth, s.width() + 40);
    m_minHeight = std::max(m_minHeight, s.height() + 50);
    QSizeF size(std::max(s.width(), m_minWidth), std::max(s.height(), m_minHeight));
    ui::View* host = m_label->superview();
    QRectF b = host ? host->bounds() : QRectF(QPointF(0, 0), size);
    QRectF f(QPointF(0, 0), size);
    f.moveCenter(b.center());
    m_label->setFrame(f);
}

void Toast::setText(const QString& text)
{
    if (!m_label)
        return;
    m_label->setText(text);
    layout();
    if (m_animation) {
        // A new text while fading out keeps the toast: the fade-out stops here without
        // ending it, and the text fades in again.
        m_fadingOut = false;
        int id = m_animation;
        m_animation = 0;
        ui::Animation::cancel(id);
    }
    double from = m_label->alpha();
    QPointer<ui::Label> label(m_label);
    m_animation = ui::Animation::run(
        kFadeSeconds,
        [label, from](double t) { if (label) label->setAlpha(from + (1.0 - from) * t); },
        [this](bool) { m_animation = 0; });
}

void Toast::dismiss()
{
    platform::MainQueue::cancel(this);
    // Dismissals due at the same moment may already be on their way: the first one
    // fades the toast out, the others find it fading and leave it be.
    if (m_fadingOut)
        return;
    if (m_animation) {
        int id = m_animation;
        m_animation = 0;
        ui::Animation::cancel(id);
    }
    if (!m_label) {
        end();
        return;
    }
    m_fadingOut = true;
    double from = m_label->alpha();
    QPointer<ui::Label> label(m_label);
    m_animation = ui::Animation::run(
        kFadeSeconds, [label, from](double t) { if (label) label->setAlpha(from * (1.0 - t)); },
        [this](bool) {
            m_animation = 0;
            if (m_fadingOut)
                end();
        });
}

void Toast::end()
{
    // Clears the shared instance; this deletes the toast and its label.
    if (shared() == this)
        dropShared();
}

} // namespace kv
