// A web page by its address, with a share button. Configuration-profile links are not
// loaded in the page: the system's browser and profile installer take them.
#pragma once

#include "Platform/UI/ViewController.h"
#include "Platform/UI/WebView.h"

#include <QPointer>
#include <QString>

#include <memory>

namespace kv::shell {

class LTWebViewController : public ui::ViewController, public ui::WebViewDelegate {
public:
    ~LTWebViewController() override;

    QString URLString() const { return m_urlString; }
    void setURLString(const QString& url) { m_urlString = url; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    bool shouldStartLoadWithRequest(ui::WebView&, const QUrl& url, ui::WebNavigationType type) override;
    // Shares the page's address; the sender is disabled until the sheet is on screen.
    void share(const std::shared_ptr<ui::BarButtonItem>& sender);

    ui::WebView* webView() const { return m_webView; }
    // Whether an address is a configuration profile (".mobileconfig" anywhere in it, in
    // any letter case).
    static bool isConfigurationProfile(const QUrl& url);

private:
    QString m_urlString;
    QPointer<ui::WebView> m_webView;
};

} // namespace kv::shell
