// The in-app web browser: one web page in a screen of its own, under a fixed title,
// with a busy indicator while the page loads and a message when it cannot be shown.
// It offers no action button and does not take the pages' titles.
#pragma once

#include "Platform/UI/Controls.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/ViewController.h"
#include "Platform/UI/WebView.h"

#include <QPointer>
#include <QUrl>

namespace ui {

class WebBrowserViewController : public ViewController, public WebViewDelegate {
public:
    // The text shown when a page cannot be shown.
    static constexpr const char* kFailureText = "网页加载失败";

    // `url` is loaded when the screen is first shown; only http and https addresses are
    // web pages (anything else shows the failure text).
    WebBrowserViewController(const QUrl& url, const QString& title);
    ~WebBrowserViewController() override;

    QUrl url() const { return m_url; }
    WebView* webView() const { return m_webView.data(); }
    ActivityIndicatorView* activityIndicator() const { return m_indicator.data(); }
    // Shown (with the reason) when the page failed.
    Label* failureLabel() const { return m_failure.data(); }

    void viewDidLoad() override;

    void webViewDidStartLoad(WebView& view) override;
    void webViewDidFinishLoad(WebView& view) override;
    void didFailLoadWithError(WebView& view, const WebError& error) override;

private:
    void showFailure(const QString& reason);

    QUrl m_url;
    // The views go with the screen's view, which its container may end first.
    QPointer<WebView> m_webView;
    QPointer<ActivityIndicatorView> m_indicator;
    QPointer<Label> m_failure;
};

} // namespace ui
