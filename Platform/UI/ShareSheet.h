// The system share sheet: a screen hands it items (texts, addresses) and learns when the
// sheet is on screen. Where the items go is replaceable: this desktop has no share sheet,
// so by default the items are put on the clipboard (ClipboardShareSheet); tests install a
// backend that records them.
#pragma once

#include <QStringList>

#include <functional>
#include <memory>

namespace ui {

class ShareSheetBackend {
public:
    virtual ~ShareSheetBackend() = default;
    // Shows the sheet for `items`; `presented` runs (on the main thread) once it is on
    // screen.
    virtual void present(const QStringList& items, std::function<void()> presented) = 0;
};

class ShareSheet {
public:
    // Main thread. `presented` may run before this returns.
    static void present(const QStringList& items, std::function<void()> presented);
    // nullptr goes back to the clipboard.
    static void setBackend(std::shared_ptr<ShareSheetBackend> backend);
};

// The desktop's stand-in for the sheet: the items, one a line, go to the clipboard
// (Pasteboard), where the user can paste them into any application; then it is done.
class ClipboardShareSheet : public ShareSheetBackend {
public:
    void present(const QStringList& items, std::function<void()> presented) override;
};

} // namespace ui
