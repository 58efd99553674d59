// A short message over the window that goes by itself (the shell's own small toast, so
// the sign-in road needs nothing from the shared views while they are being finished).
#pragma once

#include <QString>

namespace kv::shell {

class ShellToast {
public:
    // Shows `text` centred low on the key window for 2 s of the current clock; a new
    // text replaces one still showing.
    static void showText(const QString& text);
    // The text on screen now (empty when none); tests read it.
    static QString visibleText();
    static void hideForTesting();
};

} // namespace kv::shell
