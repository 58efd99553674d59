#include "Platform/UI/AlertView.h"

#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/Label.h"

#include <QLineF>
#include <QPainter>
#include <QPen>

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
const QColor kHairline(0xDB, 0xDB, 0xDF);

// The rounded box: the hairlines between the message and the buttons and between the
// buttons are drawn inside its rounded shape, so nothing square shows at its corners.
class AlertBox : public View {
public:
    explicit AlertBox(View* parent) : View(QRectF(), parent) {}
    void setLines(std::vector<QLineF> lines)
    {
        m_lines = std::move(lines);
        update();
    }

protected:
    void drawRect(QPainter& painter, const QRectF&) override
    {
        painter.setPen(QPen(kHairline, 0.5));
        for (const QLineF& line : m_lines)
            painter.drawLine(line);
    }

private:
    std::vector<QLineF> m_lines;
};

// Only the alert on top shows, over one dimmed backdrop; those under it wait hidden and
// come back, in turn, as the ones above them go.
void restack()
{
    const std::vector<AlertView*>& alerts = shown();
    for (size_t i = 0; i < alerts.size(); ++i)
        alerts[i]->setVisible(i + 1 == alerts.size());
    if (!alerts.empty())
        alerts.back()->raise();
}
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
    const bool wasShown = std::erase(shown(), this) > 0;
    std::erase(alive(), this);
    if (wasShown)
        restack();
}

QString AlertView::buttonTitleAtIndex(int index) const
{
    return index >= 0 && index < m_buttons.size() ? m_buttons[index] : QString();
}

void AlertView::show()
{
    if (m_showing)
        return;
    // The alert covers the window and the keyboard goes down under it.
    Keyboard::shared().dismiss();
    Window& win = Application::shared().window();
    setFrame(win.bounds());
    setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    delete m_box.data();
    auto* box = new AlertBox(this);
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
    restack();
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
    // Two buttons sit side by side, more are stacked; a hairline runs above each row of
    // buttons and between the two side by side.
    std::vector<QLineF> lines;
    if (n == 2) {
        for (int i = 0; i < 2; ++i) {
            if (View* b = m_box->viewWithTag(100 + i))
                b->setFrame(QRectF(i * kBoxWidth / 2, y, kBoxWidth / 2, kButtonHeight));
        }
        lines.emplace_back(0, y, kBoxWidth, y);
        lines.emplace_back(kBoxWidth / 2, y, kBoxWidth / 2, y + kButtonHeight);
        y += kButtonHeight;
    } else {
        for (int i = 0; i < n; ++i) {
            if (View* b = m_box->viewWithTag(100 + i))
                b->setFrame(QRectF(0, y, kBoxWidth, kButtonHeight));
            lines.emplace_back(0, y, kBoxWidth, y);
            y += kButtonHeight;
        }
    }
    static_cast<AlertBox*>(m_box.data())->setLines(std::move(lines));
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
    restack();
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
