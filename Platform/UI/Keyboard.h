// The on-screen keyboard of this desktop build. A text input that takes the focus brings
// it up at the bottom of the window, showing the input's own input view (a face board)
// or a plain keyboard panel; giving the focus up lowers it. Both moves are announced on
// the default notification center before they start, with the frames, duration and
// curve that screens use to move their views out of its way. As on the phone, an input
// ends its editing (its delegate hears it) when a screen is presented or pushed over it,
// when an action sheet, an alert or the photo picker's file dialog shows, and when it
// is hidden or leaves the window.
#pragma once

#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/View.h"

#include <QEvent>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace ui {

inline constexpr const char* kKeyboardWillShowNotification = "KeyboardWillShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "KeyboardWillHideNotification";

// The object of both keyboard notifications. Frames are in window coordinates.
struct KeyboardInfo {
    QRectF beginFrame;
    QRectF endFrame;
    double duration = 0;
    int curve = 0;
};

// The keyboard info a notification carries; nothing for any other notification.
std::optional<KeyboardInfo> keyboardInfo(const platform::Notification& n);

// What the keyboard needs of a text input (TextView, TextField).
class TextInput {
public:
    virtual ~TextInput() = default;
    // The view the input shows in place of the keyboard, or null for the plain keyboard.
    // The keyboard shows it while this input has the focus and never owns it.
    virtual View* inputView() const { return nullptr; }
    // Gives up the focus (the keyboard goes down).
    virtual void resignFirstResponder() = 0;
    virtual View* inputAsView() = 0;
    // Another input took the focus; the keyboard stays up for it.
    virtual void focusTaken() {}

    // Whether an event on the input's editor asks for the focus: a tap, or the desktop's
    // own focus moving there (not a window coming to the front).
    static bool asksForFocus(const QEvent* event);
};

// A plain keyboard drawn as rows of keys; shown when the input has no input view.
class KeyboardPanel : public View {
public:
    explicit KeyboardPanel(const QRectF& frame = {}, View* parent = nullptr);

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override;
};

class Keyboard {
public:
    static constexpr double kHeight = 216;
    static constexpr double kAnimationDuration = 0.25;
    static constexpr int kAnimationCurve = 7;

    // The application's keyboard (main thread only).
    static Keyboard& shared();

    // Where a keyboard `height` points tall ends when shown and when hidden, in a window
    // of `windowSize`: flush with the bottom, or just below it.
    static QRectF shownFrame(const QSizeF& windowSize, double height);
    static QRectF hiddenFrame(const QSizeF& windowSize, double height);

    // Text inputs call these when they take and give up the focus. Taking it posts
    // will-show (again when another input had it: the keyboard may change); giving it up
    // posts will-hide. Repeated calls for the input that already has it do nothing.
    void beginEditing(TextInput* input);
    void endEditing(TextInput* input);
    // The input is going away: the keyboard drops it (and its input view) at once.
    void forget(TextInput* input);
    // The input that has the focus gives it up; nothing when none has it.
    void dismiss();
    // As dismiss, for an input that is `root` or lies under it: the screens and sheets
    // that cover a view end the editing there, as the phone does, so the input's delegate
    // hears of it before anything on the covered screen runs.
    void endEditingIn(const QWidget* root);

    TextInput* firstResponder() const;
    bool isVisible() const { return m_visible; }
    // Where the keyboard is now, in window coordinates (it may be moving).
    QRectF frame() const;
    // The host at the window's bottom, and what it shows (the input view or the panel).
    View* host();
    View* shownView() const;
    bool isShowingPanel() const;

private:
    Keyboard();
    void show(TextInput* input);
    void hide(bool animated);
    void animateTo(const QRectF& from, const QRectF& to, bool hideAtEnd);
    void detachShownView();
    QSizeF windowSize() const;

    QPointer<View> m_host;
    KeyboardPanel* m_panel = nullptr;
    QPointer<View> m_shown;
    QPointer<View> m_inputView;
    TextInput* m_input = nullptr;
    QPointer<View> m_inputWidget;
    bool m_visible = false;
    int m_animation = 0;
};

} // namespace ui
