// Short messages in a dark rounded label centred over the screen on top: fade in, and
// fade out 2 s later. Main thread only.
#pragma once

#include "Platform/UI/Label.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>
#include <QString>

namespace kv {

class Toast {
public:
    // Shows the text (the one operation screens call).
    static void showText(const QString& text);
    // The shared toast, made (on the screen now on top) when there is none.
    static Toast& instance();
    static Toast* current();
    // The screen on top: from the window's root through presented screens, then the
    // top of a navigation stack.
    static ui::ViewController* topVisibleViewController();

    void setText(const QString& text);
    void dismiss();

    ui::Label* label() const { return m_label; }

    static constexpr double kShowSeconds = 2.0;
    static constexpr double kFadeSeconds = 0.45;
    static constexpr double kMaxLayoutWidth = 250;

    ~Toast();

private:
    Toast();
    void layout();
    void end();

    QPointer<ui::Label> m_label;
    double m_minWidth = 0;
    double m_minHeight = 0;
    int m_animation = 0;
    bool m_fadingOut = false;
};

} // namespace kv
