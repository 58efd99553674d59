// A linked page in the web view (30 s to load), with the back item and no title.
#pragma once

#include "Platform/UI/ViewController.h"
#include "Platform/UI/WebView.h"

#include <QPointer>
#include <QUrl>

namespace kv::school {

class WebViewController : public ui::ViewController {
public:
    static constexpr double kTimeoutSeconds = 30;

    void setUrl(const QUrl& url) { m_url = url; }
    const QUrl& url() const { return m_url; }

    void viewDidLoad() override;

    ui::WebView* webView() const { return m_webView; }

private:
    QUrl m_url;
    QPointer<ui::WebView> m_webView;
};

} // namespace kv::school
