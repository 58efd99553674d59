/*
 * Routes share requests to the installed backend, or to a fresh ClipboardShareSheet when none is
 * set, which joins the items with newlines onto the general pasteboard and calls `presented`
 * before returning.
 */
#include "Platform/UI/ShareSheet.h"

#include "Platform/UI/Pasteboard.h"

namespace ui {

namespace {
std::shared_ptr<ShareSheetBackend>& backend()
{
    static std::shared_ptr<ShareSheetBackend> b;
    return b;
}
} // namespace

void ShareSheet::present(const QStringList& items, std::function<void()> presented)
{
    // A local copy of the shared pointer, so a backend replaced during `present` stays alive until
    // the call ends.
    std::shared_ptr<ShareSheetBackend> b = backend();
    if (!b)
        b = std::make_shared<ClipboardShareSheet>();
    b->present(items, std::move(presented));
}

void ShareSheet::setBackend(std::shared_ptr<ShareSheetBackend> b)
{
    backend() = std::move(b);
}

void ClipboardShareSheet::present(const QStringList& items, std::function<void()> presented)
{
    Pasteboard::general().setString(items.join(QLatin1Char('\n')));
    if (presented)
        presented();
}

} // namespace ui
