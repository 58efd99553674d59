/*
 * Loads the set address into a full-screen web view each time the screen appears, hands
 * configuration-profile links to the system opener, and shares the address from a bar button.
 */
#include "Classes/shell/LTWebViewController.h"

#include "Platform/UI/NavigationController.h"
#include "Platform/UI/Services.h"
#include "Platform/UI/ShareSheet.h"

namespace kv::shell {

LTWebViewController::~LTWebViewController()
{
    // The web view is told to drop its delegate so it makes no calls into a destroyed controller.
    if (m_webView) m_webView->setDelegate(nullptr);
}

void LTWebViewController::viewDidLoad()
{
    ui::View* root = view();
    m_webView = new ui::WebView(root->bounds(), root);
    m_webView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_webView->setDelegate(this);

    navigationItem().rightBarButtonItem =
        std::make_shared<ui::BarButtonItem>(QStringLiteral("分享"), ui::BarButtonItem::Style::Bordered,
                                            [this] { share(navigationItem().rightBarButtonItem); });
}

void LTWebViewController::viewWillAppear(bool)
{
    // With no address set nothing loads and the title stays.
    if (m_urlString.isEmpty()) return;
    setTitle(m_urlString);
    m_webView->loadRequest(QUrl(m_urlString));
}

bool LTWebViewController::isConfigurationProfile(const QUrl& url)
{
    // Both forms are checked, so the name matches whether or not it is percent-encoded.
    return url.toString(QUrl::FullyEncoded).contains(QLatin1String(".mobileconfig"), Qt::CaseInsensitive) ||
           url.toString().contains(QLatin1String(".mobileconfig"), Qt::CaseInsensitive);
}

bool LTWebViewController::shouldStartLoadWithRequest(ui::WebView&, const QUrl& url, ui::WebNavigationType)
{
    if (isConfigurationProfile(url)) {
        ui::UrlOpener::openUrl(url.toString(QUrl::FullyEncoded));
        return false;
    }
    return true;
}

void LTWebViewController::share(const std::shared_ptr<ui::BarButtonItem>& sender)
{
    // A disabled sender means a sheet is already being shown, so repeated taps do nothing.
    if (!sender || !sender->isEnabled()) return;
    sender->setEnabled(false);
    // Weak, so a callback arriving after the button is gone does nothing.
    std::weak_ptr<ui::BarButtonItem> weak = sender;
    ui::ShareSheet::present({m_urlString}, [weak] {
        if (auto s = weak.lock()) s->setEnabled(true);
    });
}

} // namespace kv::shell
