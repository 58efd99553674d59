#include "Platform/UI/Keyboard.h"

#include "Platform/UI/Animation.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Label.h"

#include <QFocusEvent>
#include <QPainter>

namespace ui {

std::optional<KeyboardInfo> keyboardInfo(const platform::Notification& n)
{
    if (n.name != kKeyboardWillShowNotification && n.name != kKeyboardWillHideNotification)
        return std::nullopt;
    if (const auto* info = std::any_cast<KeyboardInfo>(&n.object))
        return *info;
    return std::nullopt;
}

bool TextInput::asksForFocus(const QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress)
        return true;
    if (event->type() != QEvent::FocusIn)
        return false;
    const auto reason = static_cast<const QFocusEvent*>(event)->reason();
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

KeyboardPanel::KeyboardPanel(const QRectF& frame, View* parent) : View(frame, parent)
{
    setBackgroundColor(QColor(0xd1, 0xd5, 0xdb));
}

void KeyboardPanel::drawRect(QPainter& painter, const QRectF&)
{
    // Four rows of keys as a phone's letter keyboard lays them out; the keys only show
    // where typing happens, the desktop's own keyboard does the typing.
    static const char* const kRows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    const double w = bounds().width();
    const double rowHeight = bounds().height() / 4;
    const double keyWidth = w / 10;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(Label::systemFont(16));
    auto key = [&](const QRectF& r, const QString& title) {
        QRectF k = r.adjusted(3, 5, -3, -5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x89, 0x8a, 0x8d));
        painter.drawRoundedRect(k.translated(0, 1), 5, 5);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(k, 5, 5);
        painter.setPen(Qt::black);
        painter.drawText(k, Qt::AlignCenter, title);
    };
    for (int row = 0; row < 3; ++row) {
        const QString letters = QString::fromLatin1(kRows[row]);
        const double left = (w - letters.size() * keyWidth) / 2;
        for (int i = 0; i < letters.size(); ++i)
            key(QRectF(left + i * keyWidth, row * rowHeight, keyWidth, rowHeight), letters.mid(i, 1));
    }
    key(QRectF(0, 3 * rowHeight, keyWidth * 2.5, rowHeight), QStringLiteral("123"));
    key(QRectF(keyWidth * 2.5, 3 * rowHeight, keyWidth * 5, rowHeight), QStringLiteral("space"));
    key(QRectF(keyWidth * 7.5, 3 * rowHeight, w - keyWidth * 7.5, rowHeight), QStringLiteral("return"));
}

Keyboard& Keyboard::shared()
{
    // Lives as long as the application's window, which is never destroyed.
    static Keyboard* keyboard = new Keyboard;
    return *keyboard;
}

Keyboard::Keyboard() = default;

QRectF Keyboard::shownFrame(const QSizeF& windowSize, double height)
{
    return {0, windowSize.height() - height, windowSize.width(), height};
}

QRectF Keyboard::hiddenFrame(const QSizeF& windowSize, double height)
{
    return {0, windowSize.height(), windowSize.width(), height};
}

QSizeF Keyboard::windowSize() const
{
    return Application::shared().window().bounds().size();
}

View* Keyboard::host()
{
    if (!m_host) {
        m_host = new View(hiddenFrame(windowSize(), kHeight), &Application::shared().window());
        m_host->setHiddenView(true);
        // What an input view leaves clear shows the keyboard's own background.
        m_host->setBackgroundColor(QColor(0xEC, 0xEC, 0xEF));
        m_panel = new KeyboardPanel(QRectF(0, 0, windowSize().width(), kHeight), m_host);
        m_panel->setHiddenView(true);
    }
    return m_host;
}

TextInput* Keyboard::firstResponder() const
{
    return m_inputWidget ? m_input : nullptr;
}

QRectF Keyboard::frame() const
{
    return m_host ? m_host->frame() : hiddenFrame(windowSize(), kHeight);
}

View* Keyboard::shownView() const
{
    return m_host && !m_host->isHiddenView() ? m_shown.data() : nullptr;
}

bool Keyboard::isShowingPanel() const
{
    return shownView() && m_shown == m_panel;
}

void Keyboard::beginEditing(TextInput* input)
{
    if (!input)
        return;
    if (input == firstResponder() && m_visible && input->inputView() == m_inputView)
        return;
    show(input);
}

void Keyboard::endEditing(TextInput* input)
{
    if (!input || input != m_input)
        return;
    m_input = nullptr;
    m_inputWidget = nullptr;
    hide(true);
}

void Keyboard::forget(TextInput* input)
{
    if (!input || input != m_input)
        return;
    m_input = nullptr;
    m_inputWidget = nullptr;
    hide(false);
}

void Keyboard::dismiss()
{
    if (TextInput* input = firstResponder())
        input->resignFirstResponder();
    else if (m_visible)
        hide(true);
}

void Keyboard::detachShownView()
{
    if (m_shown && m_shown != m_panel)
        m_shown->removeFromSuperview();
    else if (m_panel)
        m_panel->setHiddenView(true);
    m_shown = nullptr;
    m_inputView = nullptr;
}

void Keyboard::show(TextInput* input)
{
    TextInput* previous = firstResponder();
    View* host = this->host();
    const QSizeF size = windowSize();
    View* inputView = input->inputView();
    const double height = inputView && inputView->frame().height() > 0 ? inputView->frame().height() : kHeight;
    // From where the keyboard is: it may still be on its way down.
    const QRectF begin = host->isHiddenView() ? hiddenFrame(size, height) : host->frame();
    const QRectF end = shownFrame(size, height);

    m_input = input;
    m_inputWidget = input->inputAsView();
    if (previous && previous != input)
        previous->focusTaken();

    View* wanted = inputView ? inputView : m_panel;
    if (m_shown != wanted)
        detachShownView();
    m_shown = wanted;
    m_inputView = inputView;
    if (wanted != m_panel)
        host->addSubview(wanted);
    wanted->setFrame(QRectF(0, 0, size.width(), height));
    wanted->setHiddenView(false);
    if (wanted == m_panel)
        m_panel->show();
    host->setFrame(begin);
    host->setHiddenView(false);
    host->raise();
    m_visible = true;

    platform::NotificationCenter::defaultCenter().post(kKeyboardWillShowNotification,
                                                       KeyboardInfo{begin, end, kAnimationDuration, kAnimationCurve});
    // An observer may have taken the focus away again.
    if (m_visible && m_input == input)
        animateTo(begin, end, false);
}

void Keyboard::hide(bool animated)
{
    if (!m_visible)
        return;
    m_visible = false;
    View* host = this->host();
    const QRectF begin = host->frame();
    const QRectF end = hiddenFrame(windowSize(), begin.height());
    if (m_animation) {
        Animation::cancel(m_animation);
        m_animation = 0;
    }
    if (!animated) {
        host->setFrame(end);
        host->setHiddenView(true);
        detachShownView();
    }
    platform::NotificationCenter::defaultCenter().post(kKeyboardWillHideNotification,
                                                       KeyboardInfo{begin, end, kAnimationDuration, kAnimationCurve});
    if (animated && !m_visible)
        animateTo(begin, end, true);
}

void Keyboard::animateTo(const QRectF& from, const QRectF& to, bool hideAtEnd)
{
    if (m_animation)
        Animation::cancel(m_animation);
    m_animation = Animation::run(
        kAnimationDuration,
        [this, from, to](double t) {
            if (m_host)
                m_host->setFrame(QRectF(from.topLeft() + (to.topLeft() - from.topLeft()) * t, to.size()));
        },
        [this, hideAtEnd](bool finished) {
            if (!finished)
                return;
            m_animation = 0;
            if (hideAtEnd && !m_visible && m_host) {
                m_host->setHiddenView(true);
                detachShownView();
            }
        });
}

} // namespace ui
