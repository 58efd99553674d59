/*
 * Shows one toast label at a time on the key window and keeps it in a file-wide guarded pointer.
 * Each show increments a token and schedules the label's deletion two seconds later. That deletion
 * runs only if no newer toast has been shown since. All pending deletions are posted under one
 * owner address, so they can be cancelled together.
 */
#include "Classes/shell/ShellToast.h"

#include "Platform/Core/MainQueue.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Label.h"

#include <QPointer>

#include <chrono>

namespace kv::shell {
namespace {

QPointer<ui::Label> g_label;
int g_token = 0;
const char g_owner = 0; // groups the hide calls for cancel()

} // namespace

void ShellToast::showText(const QString& text)
{
    // With no application or no key window, nothing is shown and any earlier toast is left as it
    // is.
    if (!ui::Application::exists()) return;
    ui::Window* window = ui::Application::shared().keyWindow();
    if (!window) return;
    // A toast still on screen is deleted at once instead of waiting for its timer.
    if (g_label) {
        delete g_label.data();
    }
    auto* label = new ui::Label();
    label->setText(text);
    label->setFont(ui::Label::systemFont(15));
    label->setTextColor(Qt::white);
    label->setBackgroundColor(QColor(0, 0, 0, 190));
    label->setCornerRadius(6);
    label->setMasksToBounds(true);
    label->setTextAlignment(Qt::AlignCenter);
    label->setNumberOfLines(0);
    const double maxWidth = window->bounds().width() - 40;
    label->setPreferredMaxLayoutWidth(maxWidth - 20);
    QSizeF size = label->textSizeForWidth(maxWidth - 20);
    // The label is the text width plus 20, capped at the window width minus 40, and the text
    // height plus 16. For example, on a 375-wide window maxWidth is 335 and the text wraps at 315,
    // so a 100-wide text gives a 120-wide label.
    size = QSizeF(std::min(maxWidth, size.width() + 20), size.height() + 16);
    label->setFrame(QRectF((window->bounds().width() - size.width()) / 2,
                           window->bounds().height() * 0.75 - size.height() / 2, size.width(),
                           size.height()));
    window->addSubview(label);
    label->raise();
    g_label = label;
    const int token = ++g_token;
    // The cancel, together with the token check inside the timer, keeps an older timer from
    // deleting a newer toast.
    platform::MainQueue::cancel(&g_owner);
    platform::MainQueue::postAfter(std::chrono::seconds(2), &g_owner, [token] {
        if (token == g_token && g_label) delete g_label.data();
    });
}

QString ShellToast::visibleText()
{
    return g_label ? g_label->text() : QString();
}

void ShellToast::hideForTesting()
{
    platform::MainQueue::cancel(&g_owner);
    if (g_label) delete g_label.data();
}

} // namespace kv::shell
