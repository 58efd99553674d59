/*
 * The screen shows one address in a web view of its own. viewDidLoad builds the web view, a hidden
 * failure label and a busy indicator, then loads the address only if it is a valid http or https
 * address with a host; otherwise it shows the failure text at once. As the web view's delegate, it
 * runs the indicator from each load's start to its end. On any failure but kCancelled it logs the
 * error and shows the failure label with the error's description. The destructor detaches it from
 * a web view that is still alive, so no report reaches a controller that is gone.
 */
#include "Platform/UI/WebBrowser.h"
#include "Platform/UI/Colors.h"

#include "Platform/Core/Log.h"

namespace ui {

// Only the address is kept here; nothing loads until the view is built.
WebBrowserViewController::WebBrowserViewController(const QUrl& url, const QString& title) : m_url(url)
{
    setTitle(title);
}

WebBrowserViewController::~WebBrowserViewController()
{
    // The pointer is null once the view hierarchy has ended the web view; only a live one needs
    // its delegate cleared.
    if (m_webView)
        m_webView->setDelegate(nullptr);
}

void WebBrowserViewController::viewDidLoad()
{
    View* root = view();
    root->setBackgroundColor(Qt::white);
    const QRectF b = root->bounds();
    m_webView = new WebView(b);
    m_webView->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    m_webView->setScalesPageToFit(true);
    m_webView->setDelegate(this);
    root->addSubview(m_webView);

    // The label sits a third of the way down with a 20-point margin on each side: on 320 by 480
    // bounds it spans (20, 160) and is 280 wide and 80 high.
    m_failure = new Label(QRectF(20, b.height() / 3, b.width() - 40, 80));
    m_failure->setAutoresizingMask(FlexibleWidth | FlexibleTopMargin | FlexibleBottomMargin);
    m_failure->setTextAlignment(Qt::AlignCenter);
    m_failure->setNumberOfLines(0);
    m_failure->setTextColor(grayColor());
    m_failure->setFont(Label::systemFont(16));
    m_failure->setHiddenView(true);
    root->addSubview(m_failure);

    m_indicator = new ActivityIndicatorView(ActivityIndicatorView::Style::Gray);
    m_indicator->setCenter(b.center());
    m_indicator->setAutoresizingMask(FlexibleLeftMargin | FlexibleRightMargin | FlexibleTopMargin |
                                     FlexibleBottomMargin);
    root->addSubview(m_indicator);

    const QString scheme = m_url.scheme().toLower();
    if (!m_url.isValid() || m_url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        platform::logWarning("WebBrowser", "no web page at \"" + m_url.toString().toStdString() + "\"");
        // An empty reason leaves only the fixed text.
        showFailure(QString());
        return;
    }
    // This takes loadRequest's default time-out, so a page still loading after it comes back as a
    // kTimedOut failure with a description.
    m_webView->loadRequest(m_url);
}

void WebBrowserViewController::webViewDidStartLoad(WebView&)
{
    // Each new load hides the failure of the one before.
    m_failure->setHiddenView(true);
    m_indicator->startAnimating();
}

void WebBrowserViewController::webViewDidFinishLoad(WebView&)
{
    m_indicator->stopAnimating();
}

void WebBrowserViewController::didFailLoadWithError(WebView&, const WebError& error)
{
    // A load replaced by the next one, or a navigation the page was refused, is no
    // failure of the page; the indicator stops all the same (a load still to come
    // starts it again), so it never turns over a page that is shown.
    if (error.code == WebView::kCancelled) {
        m_indicator->stopAnimating();
        return;
    }
    platform::logWarning("WebBrowser",
                         "page failed (" + std::to_string(error.code) + "): " + error.description.toStdString());
    showFailure(error.description);
}

void WebBrowserViewController::showFailure(const QString& reason)
{
    m_indicator->stopAnimating();
    // The fixed text comes first, with the reason on a second line when there is one.
    QString text = QString::fromUtf8(kFailureText);
    if (!reason.isEmpty())
        text += QStringLiteral("\n") + reason;
    m_failure->setText(text);
    m_failure->setHiddenView(false);
    // The label is brought in front of the indicator, which was added after it.
    m_failure->raise();
}

} // namespace ui
