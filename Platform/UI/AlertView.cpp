#include "Platform/UI/AlertView.h"

#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Label.h"

#include <algorithm>

namespace ui {

namespace {
std::vector<AlertView*>& shown()
{
    static std::vector<AlertView*> v;
    return v;
}
// Every alert alive, shown or not, so a delegate that goes can be unhooked (main thread).
std::vector<AlertView*>& alive()
{
    static std::vector<AlertView*> v;
    return v;
}
constexpr double kBoxWidth = 270;
constexpr double kButtonHeight = 44;
} // namespace

AlertViewDelegate::~AlertViewDelegate()
{
    for (AlertView* a : alive()) {
        if (a->delegate() == this)
            a->setDelegate(nullptr);
    }
}

AlertView::AlertView(const QString& title, const QString& message, AlertViewDelegate* delegate,
                     const QString& cancelButtonTitle, const QStringList& otherButtonTitles)
    : m_title(title), m_message(message), m_delegate(delegate)
{
    if (!cancelButtonTitle.isEmpty()) {
        m_cancelIndex = 0;
        m_buttons << cancelButtonTitle;
    }
    m_buttons << otherButtonTitles;
    setBackgroundColor(QColor(0, 0, 0, 102));
    alive().push_back(this);
}

AlertView::~AlertView()
{
    std::erase(shown(), this);
    std::erase(alive(), this);
}

QString AlertView::buttonTitleAtIndex(int index) const
{
    return index >= 0 && index < m_buttons.size() ? m_buttons[index] : QString();
}

void AlertView::show()
{
    if (m_showing)
        return;
    Window& win = Application::shared().window();
    setFrame(win.bounds());
    setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    delete m_box.data();
    auto* box = new View(QRectF(), this);
    box->setBackgroundColor(QColor(0xF8, 0xF8, 0xF8));
    box->setCornerRadius(7);
    m_box = box;
    auto* title = new Label(QRectF(), box);
    title->setTag(1);
    title->setText(m_title);
    title->setFont(Label::systemFont(17, true));
    title->setTextAlignment(Qt::AlignCenter);
    title->setNumberOfLines(0);
    auto* message = new Label(QRectF(), box);
    message->setTag(2);
    message->setText(m_message);
    message->setFont(Label::systemFont(13));
    message->setTextAlignment(Qt::AlignCenter);
    message->setNumberOfLines(0);
    for (int i = 0; i < m_buttons.size(); ++i) {
        auto* b = new Button(QRectF(), box, Button::Type::System);
        b->setTag(100 + i);
        b->setTitle(m_buttons[i]);
        b->setTitleFont(Label::systemFont(17, i == m_cancelIndex));
        b->setBorderWidth(0.5);
        b->setBorderColor(QColor(0xDB, 0xDB, 0xDF));
        QPointer<AlertView> self(this);
        b->addTarget(ControlEvent::TouchUpInside, [self, i] {
            if (self)
                self->clickButton(i);
        });
    }
    win.addSubview(this);
    QWidget::show();
    for (View* v : box->subviews())
        v->show();
    box->show();
    m_showing = true;
    shown().push_back(this);
    layoutSubviews();
}

void AlertView::layoutSubviews()
{
    if (!m_box)
        return;
    double y = 20;
    auto* title = static_cast<Label*>(m_box->viewWithTag(1));
    auto* message = static_cast<Label*>(m_box->viewWithTag(2));
    double inner = kBoxWidth - 32;
    if (title && !m_title.isEmpty()) {
        double h = title->textSizeForWidth(inner).height();
        title->setFrame(QRectF(16, y, inner, h));
        y += h + 6;
    }
    if (message && !m_message.isEmpty()) {
        double h = message->textSizeForWidth(inner).height();
        message->setFrame(QRectF(16, y, inner, h));
        y += h;
    }
    y += 20;
    int n = static_cast<int>(m_buttons.size());
    // Two buttons sit side by side, more are stacked.
    if (n == 2) {
        for (int i = 0; i < 2; ++i) {
            if (View* b = m_box->viewWithTag(100 + i))
                b->setFrame(QRectF(i * kBoxWidth / 2, y, kBoxWidth / 2, kButtonHeight));
        }
        y += kButtonHeight;
    } else {
        for (int i = 0; i < n; ++i) {
            if (View* b = m_box->viewWithTag(100 + i))
                b->setFrame(QRectF(0, y, kBoxWidth, kButtonHeight));
            y += kButtonHeight;
        }
    }
    QRectF b = bounds();
    m_box->setFrame(QRectF((b.width() - kBoxWidth) / 2, (b.height() - y) / 2, kBoxWidth, y));
}

void AlertView::clickButton(int index)
{
    if (!m_showing || index < 0 || index >= m_buttons.size())
        return;
    QPointer<AlertView> self(this);
    if (m_delegate)
        m_delegate->alertViewClickedButtonAtIndex(*this, index);
    if (self)
        dismissWithClickedButtonIndex(index, true);
}

void AlertView::dismissWithClickedButtonIndex(int index, bool)
{
    if (!m_showing)
        return;
    m_showing = false;
    std::erase(shown(), this);
    hide();
    removeFromSuperview();
    if (m_delegate)
        m_delegate->alertViewDidDismissWithButtonIndex(*this, index);
    // A shown alert owns itself, as on the phone; it goes once the event loop runs.
    deleteLater();
}

std::vector<AlertView*> AlertView::visibleAlerts()
{
    return shown();
}

} // namespace ui
