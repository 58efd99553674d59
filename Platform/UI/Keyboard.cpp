/*
 * Runs one on-screen keyboard for the application window. Keyboard::shared hands out a single
 * Keyboard, which builds on first use a hidden host view at the window's bottom with a drawn
 * KeyboardPanel inside. show puts the input's own input view or the panel into the host, posts
 * will-show and slides the host up. hide posts will-hide and either slides the host down or snaps
 * it below the window. The panel's PanelTouches filter turns mouse releases into synthetic key
 * presses sent to the editor of the first responder. Views are held through QPointer, so one
 * destroyed elsewhere reads as null.
 */
#include "Platform/UI/Keyboard.h"

#include "Platform/UI/Animation.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Label.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTextEdit>

#include <vector>

namespace ui {

std::optional<KeyboardInfo> keyboardInfo(const platform::Notification& n)
{
    if (n.name != kKeyboardWillShowNotification && n.name != kKeyboardWillHideNotification)
        return std::nullopt;
    // The object must hold exactly a KeyboardInfo; any other type gives nothing, even under a
    // keyboard notification's name.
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
    // Focus that arrives because the window became active, or because a popup opened or closed,
    // counts as no request, so it does not bring the keyboard up.
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

namespace {

// One key of the drawn keyboard: where it is, what it shows and what it sends.
struct PanelKey {
    QRectF rect;
    QString title;
    enum class Kind { Text, Space, Return, Delete, Switch } kind = Kind::Text;
};

// The keys as a phone lays them out in four rows: letters (or digits and signs), the
// delete key at the end of the third row, then the switch, space and return.
std::vector<PanelKey> panelKeys(const QRectF& bounds, bool digits)
{
    // The rows hold 10, 9 and 7 letters, or 10, 10 and 5 digits and signs.
    static const char* const kLetters[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const char* const kDigits[] = {"1234567890", "-/:;()$&@\"", ".,?!'"};
    const double w = bounds.width();
    const double rowHeight = bounds.height() / 4;
    const double keyWidth = w / 10;
    std::vector<PanelKey> keys;
    for (int row = 0; row < 3; ++row) {
        const QString chars = QString::fromLatin1(digits ? kDigits[row] : kLetters[row]);
        // Each row is centred. For example, at width 320 the key width is 32, and the 9-key row
        // starts at (320 − 288) / 2 = 16.
        const double left = (w - chars.size() * keyWidth) / 2;
        for (int i = 0; i < chars.size(); ++i)
            keys.push_back({QRectF(left + i * keyWidth, row * rowHeight, keyWidth, rowHeight), chars.mid(i, 1)});
    }
    // In letter mode the 7-key row ends at 8.5 key widths, exactly where this 1.5-wide delete key
    // begins.
    keys.push_back({QRectF(w - keyWidth * 1.5, 2 * rowHeight, keyWidth * 1.5, rowHeight), QStringLiteral("⌫"),
                    PanelKey::Kind::Delete});
    // The bottom row is the switch key (2.5 key widths), then space (5), then return over the
    // remaining 2.5.
    keys.push_back({QRectF(0, 3 * rowHeight, keyWidth * 2.5, rowHeight),
                    digits ? QStringLiteral("ABC") : QStringLiteral("123"), PanelKey::Kind::Switch});
    keys.push_back({QRectF(keyWidth * 2.5, 3 * rowHeight, keyWidth * 5, rowHeight), QStringLiteral("space"),
                    PanelKey::Kind::Space});
    keys.push_back({QRectF(keyWidth * 7.5, 3 * rowHeight, w - keyWidth * 7.5, rowHeight), QStringLiteral("return"),
                    PanelKey::Kind::Return});
    return keys;
}

// The editor that takes the typing: the focused widget inside the input, else the
// input's own line or text editor (an offscreen window may have no focus widget).
QWidget* editorOf(TextInput* input)
{
    View* view = input ? input->inputAsView() : nullptr;
    if (!view)
        return nullptr;
    QWidget* focus = QApplication::focusWidget();
    // The focused widget is used only when it is the input's view or lies inside it, so a focused
    // widget elsewhere never receives the panel's typing.
    if (focus && (focus == view || view->isAncestorOf(focus)))
        return focus;
    if (auto* line = view->findChild<QLineEdit*>())
        return line;
    if (auto* text = view->findChild<QTextEdit*>())
        return text;
    // With no editor child found, the keys go to the input's view itself.
    return view;
}

void sendKey(QWidget* target, int key, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

// Takes the panel's taps: a key types into the input that has the keyboard, as the
// desktop's keyboard does; the switch key changes the rows. Clicks take no focus, so the
// desktop's keyboard keeps typing too.
class PanelTouches : public QObject {
public:
    explicit PanelTouches(KeyboardPanel* panel) : QObject(panel), m_panel(panel) {}
    bool digits = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Presses are swallowed so the panel never takes the focus; the key is chosen on release.
        if (event->type() == QEvent::MouseButtonPress)
            return true;
        if (event->type() != QEvent::MouseButtonRelease)
            return false;
        const QPointF at = static_cast<QMouseEvent*>(event)->position();
        // The keys are rebuilt from the current bounds and mode on each tap, so the hit test
        // matches what drawRect drew.
        for (const PanelKey& key : panelKeys(m_panel->bounds(), digits)) {
            if (key.rect.contains(at)) {
                press(key);
                break;
            }
        }
        // Every release is consumed, including one that hits no key.
        return true;
    }

private:
    void press(const PanelKey& key)
    {
        if (key.kind == PanelKey::Kind::Switch) {
            digits = !digits;
            m_panel->update();
            return;
        }
        // firstResponder is null once the input's view is gone, so a tap then types nowhere.
        QWidget* target = editorOf(Keyboard::shared().firstResponder());
        if (!target)
            return;
        switch (key.kind) {
        // Qt's letter key codes are the upper-case Latin code points, so "a" sends Qt::Key_A with
        // the text "a". Digits and signs are their own code points.
        case PanelKey::Kind::Text: sendKey(target, key.title.at(0).toUpper().unicode(), key.title); break;
        case PanelKey::Kind::Space: sendKey(target, Qt::Key_Space, QStringLiteral(" ")); break;
        case PanelKey::Kind::Return: sendKey(target, Qt::Key_Return, QStringLiteral("\r")); break;
        // Backspace carries no text; the editor acts on the key code alone.
        case PanelKey::Kind::Delete: sendKey(target, Qt::Key_Backspace, QString()); break;
        case PanelKey::Kind::Switch: break;
        }
    }

    KeyboardPanel* m_panel;
};

} // namespace

KeyboardPanel::KeyboardPanel(const QRectF& frame, View* parent) : View(frame, parent)
{
    setBackgroundColor(QColor(0xd1, 0xd5, 0xdb));
    // The filter is parented to the panel and dies with it. drawRect finds it again as a direct
    // child to read the mode.
    installEventFilter(new PanelTouches(this));
}

void KeyboardPanel::drawRect(QPainter& painter, const QRectF&)
{
    // With no filter found, the letters are drawn.
    const auto* touches = findChild<PanelTouches*>(QString(), Qt::FindDirectChildrenOnly);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(Label::systemFont(16));
    for (const PanelKey& key : panelKeys(bounds(), touches && touches->digits)) {
        // The 3 by 5 inset leaves gaps between keys. A darker copy shifted one point down shows as
        // a shadow under each key face.
        QRectF k = key.rect.adjusted(3, 5, -3, -5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x89, 0x8a, 0x8d));
        painter.drawRoundedRect(k.translated(0, 1), 5, 5);
        // Character and space keys are white; delete, switch and return are grey.
        painter.setBrush(key.kind == PanelKey::Kind::Text || key.kind == PanelKey::Kind::Space
                             ? QColor(Qt::white)
                             : QColor(0xad, 0xb3, 0xbc));
        painter.drawRoundedRect(k, 5, 5);
        painter.setPen(Qt::black);
        painter.drawText(k, Qt::AlignCenter, key.title);
    }
}

Keyboard& Keyboard::shared()
{
    // Lives as long as the application's window, which is never destroyed.
    static Keyboard* keyboard = new Keyboard;
    return *keyboard;
}

Keyboard::Keyboard() = default;

// For example, in a 375×667 window with height 216, the keyboard is shown at y = 451 and hidden at
// y = 667.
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
    // The host is built on first use, parented to the window, with host and panel both hidden. The
    // host owns the panel, which is kept as a plain pointer.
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
    // If the input's view has been destroyed, the pointer in m_input may be stale, so no responder
    // is reported at all.
    return m_inputWidget ? m_input : nullptr;
}

QRectF Keyboard::frame() const
{
    // Before the host exists, the keyboard reads as hidden at the default height.
    return m_host ? m_host->frame() : hiddenFrame(windowSize(), kHeight);
}

View* Keyboard::shownView() const
{
    // Tracks the host rather than m_visible: while the host slides down after an animated hide, it
    // still reports what is shown.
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
    // It returns early only for the same input, already up, with the same input view; a changed
    // input view reruns show so the new view replaces the old one.
    if (input == firstResponder() && m_visible && input->inputView() == m_inputView)
        return;
    show(input);
}

void Keyboard::endEditing(TextInput* input)
{
    // Calls from an input that does not hold the keyboard are ignored, so a late call from the
    // previous input cannot lower the keyboard for the new one.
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
    // Not animated: the host is hidden and its shown view detached at once, before the departing
    // input and its input view go away.
    hide(false);
}

void Keyboard::dismiss()
{
    if (TextInput* input = firstResponder())
        input->resignFirstResponder();
    else if (m_visible)
        hide(true);
}

void Keyboard::endEditingIn(const QWidget* root)
{
    TextInput* input = firstResponder();
    if (!input || !root)
        return;
    const View* view = input->inputAsView();
    if (view && (view == root || root->isAncestorOf(view)))
        input->resignFirstResponder();
}

void Keyboard::detachShownView()
{
    // An input view is only taken out of the host, since the keyboard never owns it. The panel
    // stays in the host for reuse and is just hidden.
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
    // The keyboard takes its height from the input view's frame when that is positive, else
    // kHeight.
    const double height = inputView && inputView->frame().height() > 0 ? inputView->frame().height() : kHeight;
    // From where the keyboard is: it may still be on its way down.
    const QRectF begin = host->isHiddenView() ? hiddenFrame(size, height) : host->frame();
    const QRectF end = shownFrame(size, height);

    // m_input changes before previous hears focusTaken, so an endEditing it makes from there is
    // ignored and the keyboard stays up.
    m_input = input;
    m_inputWidget = input->inputAsView();
    if (previous && previous != input)
        previous->focusTaken();

    View* wanted = inputView ? inputView : m_panel;
    // The shown view is detached only when it changes; the same view is kept and resized.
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
    // The host starts at begin and is raised above its siblings; animateTo moves it from there.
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
    // A second hide does nothing and posts no second will-hide.
    if (!m_visible)
        return;
    m_visible = false;
    View* host = this->host();
    const QRectF begin = host->frame();
    // The end keeps the current height, so the host slides straight down.
    const QRectF end = hiddenFrame(windowSize(), begin.height());
    // Stops a running show animation so it cannot carry the host back up.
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
    // If a will-hide observer gave the focus to an input, show has set m_visible again, and the
    // slide down is skipped.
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
            // A cancelled run leaves m_animation to the code that cancelled it.
            if (!finished)
                return;
            m_animation = 0;
            // Hides only if still not visible, because a show during the slide starts its own
            // animation.
            if (hideAtEnd && !m_visible && m_host) {
                m_host->setHiddenView(true);
                detachShownView();
            }
        });
}

} // namespace ui
