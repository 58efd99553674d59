// The help page: the application's own "SystemHelp.html" in a web view, with its
// pictures and style sheets taken from the resources folder. No edit menu shows over it.
#pragma once

#include "Classes/services/ScreenServices.h"
#include "Platform/UI/ViewController.h"
#include "Platform/UI/WebView.h"

#include <QPointer>

namespace kv::shell {

class SystemHelpController : public ui::ViewController, public ui::WebViewDelegate {
public:
    static constexpr const char* kLoadFailed = "加载网页出现错误";

    SystemHelpController() = default;
    explicit SystemHelpController(ScreenServices services) : m_services(std::move(services)) {}
    ~SystemHelpController() override;

    void viewDidLoad() override;
    void goBack();
    // No copy or selection menu over the page: the shared edit menu is hidden and no
    // action is offered.
    bool canPerformAction(const QString& action);

    void webViewDidStartLoad(ui::WebView&) override;
    void webViewDidFinishLoad(ui::WebView&) override;
    void didFailLoadWithError(ui::WebView&, const ui::WebError&) override;

    ui::WebView* webView() const { return m_webView; }

private:
    void showLoadError();

    ScreenServices m_services;
    QPointer<ui::WebView> m_webView;
};

} // namespace kv::shell
