/*
 * Shows the bundled help page. viewDidLoad reads the resource into memory and loads it into a web
 * view whose base URL is the resources folder. This controller is the web view's delegate, so
 * loading shows and then hides the application's activity view. A missing, unreadable or oversized
 * file and a failed load both end in the same alert. The destructor detaches the delegate so the
 * web view cannot call back into a destroyed controller.
 */
#include "Classes/shell/SystemHelpController.h"

#include "Classes/services/ApplicationState.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Paths.h"
#include "Platform/UI/AlertView.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/Strings.h"

#include <QFile>
#include <QUrl>

namespace kv::shell {

namespace {
constexpr const char* kSystemHelpTag = "SystemHelpController";
// Larger than any help page; a bigger resource is taken as damaged.
constexpr qint64 kMaxPageBytes = 4 * 1024 * 1024;
} // namespace

SystemHelpController::~SystemHelpController()
{
    // m_webView is a guarded pointer, so a web view already destroyed along with the root view is
    // skipped.
    if (m_webView) m_webView->setDelegate(nullptr);
}

void SystemHelpController::viewDidLoad()
{
    ui::View* root = view();
    m_webView = new ui::WebView(root->bounds(), root);
    m_webView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_webView->setDelegate(this);

    // The page, read whole as UTF-8.
    QString html;
    bool read = false;
    if (const auto path = platform::Paths::resourcePath("SystemHelp", "html")) {
        QFile file(QString::fromStdString(path->string()));
        // A file that cannot be opened, or one larger than 4 MiB, is left unread: `read` stays
        // false and `html` stays empty.
        if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxPageBytes) {
            html = QString::fromUtf8(file.readAll());
            read = true;
        }
    }
    m_webView->setOpaque(false);
    m_webView->setScalesPageToFit(true);
    m_webView->setPageBackgroundColor(QColor(233, 233, 233));
    m_webView->setBackgroundColor(QColor(233, 233, 233));
    if (read) {
        const QString folder = QString::fromStdString(platform::Paths::resourcesDir().string());
        // The trailing slash makes the base URL a folder, so relative picture and style-sheet
        // paths in the page resolve inside the resources folder and not against its parent.
        m_webView->loadHTMLString(html, QUrl::fromLocalFile(folder + QLatin1Char('/')));
    } else {
        platform::logWarning(kSystemHelpTag, "the help page resource SystemHelp.html cannot be read");
    }

    if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, true);
    setTitle(ui::localizedString(QStringLiteral("Tab_SystemHelp")));
    // The left button replaces the default back item and pops this screen, with animation, through
    // goBack.
    navigationItem().leftBarButtonItem = std::make_shared<ui::BarButtonItem>(
        ui::localizedString(QStringLiteral("Back")), ui::BarButtonItem::Style::Bordered, [this] { goBack(); });
    // A page that cannot be read fails as a page that cannot be loaded.
    if (!read) showLoadError();
}

void SystemHelpController::goBack()
{
    if (auto* nav = navigationController()) nav->popViewController(true);
}

bool SystemHelpController::canPerformAction(const QString&)
{
    // The shared menu is hidden each time any action is queried, not only once.
    ui::MenuController::shared().setMenuVisible(false);
    return false;
}

void SystemHelpController::webViewDidStartLoad(ui::WebView&)
{
    // If the services hold no application state, no activity view is shown; the finish and failure
    // handlers then have nothing to hide and skip that step.
    if (kv::ApplicationState* app = m_services.app())
        app->showActivityView(view(), ui::ActivityIndicatorView::Style::Gray);
}

void SystemHelpController::webViewDidFinishLoad(ui::WebView&)
{
    if (kv::ApplicationState* app = m_services.app()) app->hideActivityView();
}

void SystemHelpController::didFailLoadWithError(ui::WebView&, const ui::WebError& error)
{
    // The error description goes only to the log; the user sees the fixed load-failed text.
    platform::logWarning(kSystemHelpTag, "the help page did not load: " + error.description.toStdString());
    if (kv::ApplicationState* app = m_services.app()) app->hideActivityView();
    showLoadError();
}

void SystemHelpController::showLoadError()
{
    // The same alert serves both an unreadable resource and a failed load, so the user sees one
    // message for either case.
    auto* alert =
        new ui::AlertView(QStringLiteral("提 示"), QString::fromUtf8(kLoadFailed), nullptr, QStringLiteral("确 定"));
    alert->show();
}

} // namespace kv::shell
