// A view that shows web pages. Every navigation, the first load included, passes the
// delegate's should-start, which may refuse it; "tel:" and "sms:" addresses are never
// loaded as pages but handed to the desktop (UrlOpener) as a call or a message. A load
// that has not finished within its time-out fails with kTimedOut.
//
// The page engine is replaceable: the application installs the browser engine
// (installWebEngine in WebEngineView.h); without one, a RecordingWebEngine records the
// loads and plays the outcomes a test scripts.
#pragma once

#include "Platform/UI/View.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

namespace platform {
class Timer;
}

namespace ui {

class WebView;

enum class WebNavigationType {
    LinkClicked = 0,
    FormSubmitted = 1,
    BackForward = 2,
    Reload = 3,
    FormResubmitted = 4,
    Other = 5
};

struct WebError {
    int code = 0;
    QString description;
    bool operator==(const WebError&) const = default;
};

class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    virtual bool shouldStartLoadWithRequest(WebView&, const QUrl&, WebNavigationType) { return true; }
    virtual void webViewDidStartLoad(WebView&) {}
    virtual void webViewDidFinishLoad(WebView&) {}
    virtual void didFailLoadWithError(WebView&, const WebError&) {}
};

// What a page engine reports back to its web view.
class WebEngineClient {
public:
    virtual ~WebEngineClient() = default;
    // A navigation is about to start; false stops it.
    virtual bool engineShouldNavigate(const QUrl& url, WebNavigationType type) = 0;
    virtual void engineDidStart() = 0;
    virtual void engineDidFinish() = 0;
    virtual void engineDidFail(const WebError& error) = 0;
};

class WebEngine {
public:
    virtual ~WebEngine() = default;
    virtual void load(const QUrl& url) = 0;
    virtual void loadHtml(const QString& html, const QUrl& baseUrl) = 0;
    virtual void stop() = 0;
    // The view's settings, applied to the page.
    virtual void applySettings(bool scalesPageToFit, bool opaque, const QColor& background, bool editMenu) = 0;
    virtual void setGeometry(const QRectF& bounds) = 0;
};

class WebView : public View, private WebEngineClient {
public:
    static constexpr int kTimedOut = -1001;
    static constexpr int kCancelled = -999;
    // The engine could not show the page (it did not start, or the page's process ended).
    static constexpr int kEngineFailed = -1100;

    using EngineFactory = std::function<std::unique_ptr<WebEngine>(QWidget* host, WebEngineClient& client)>;
    // The engine of views made from now on (main thread); an empty factory goes back to
    // the recording engine.
    static void setEngineFactory(EngineFactory factory);

    explicit WebView(const QRectF& frame = {}, View* parent = nullptr);
    ~WebView() override;

    // Not owned.
    void setDelegate(WebViewDelegate* d) { m_delegate = d; }
    WebViewDelegate* delegate() const { return m_delegate; }

    // Loads the address; fails with kTimedOut when not finished within `timeoutSeconds`.
    void loadRequest(const QUrl& url, double timeoutSeconds = 60);
    void loadHTMLString(const QString& html, const QUrl& baseUrl);
    void stopLoading();
    bool isLoading() const { return m_loading; }
    QUrl requestUrl() const { return m_url; }

    bool scalesPageToFit() const { return m_scalesPageToFit; }
    void setScalesPageToFit(bool on);
    bool isOpaque() const { return m_opaque; }
    void setOpaque(bool on);
    void setPageBackgroundColor(const QColor& c);
    // The page's own edit menu (copy, select); off unless turned on.
    bool isEditMenuEnabled() const { return m_editMenu; }
    void setEditMenuEnabled(bool on);

    WebEngine* engine() const { return m_engine.get(); }

protected:
    void layoutSubviews() override;

private:
    bool engineShouldNavigate(const QUrl& url, WebNavigationType type) override;
    void engineDidStart() override;
    void engineDidFinish() override;
    void engineDidFail(const WebError& error) override;
    void applySettings();
    void armTimeout(double seconds);

    std::unique_ptr<WebEngine> m_engine;
    WebViewDelegate* m_delegate = nullptr;
    std::unique_ptr<platform::Timer> m_timeout;
    QUrl m_url;
    bool m_loading = false;
    bool m_scalesPageToFit = false;
    bool m_opaque = true;
    QColor m_pageBackground{Qt::white};
    bool m_editMenu = false;
};

// The engine of tests: records what it is asked to load and reports only what the test
// plays.
class RecordingWebEngine : public WebEngine {
public:
    struct Load {
        QUrl url;
        QString html; // for an HTML load
        bool operator==(const Load&) const = default;
    };

    explicit RecordingWebEngine(WebEngineClient& client) : m_client(client) {}
    // The recording engine of a view, or null when it has another engine.
    static RecordingWebEngine* of(WebView& view);

    void load(const QUrl& url) override;
    void loadHtml(const QString& html, const QUrl& baseUrl) override;
    void stop() override { ++m_stops; }
    void applySettings(bool scalesPageToFit, bool opaque, const QColor& background, bool editMenu) override;
    void setGeometry(const QRectF&) override {}

    // Scripted outcomes of the load in progress.
    void finish() { m_client.engineDidFinish(); }
    void fail(const WebError& error) { m_client.engineDidFail(error); }
    // The page follows a link (or a script navigates): it asks first, then loads.
    bool navigate(const QUrl& url, WebNavigationType type = WebNavigationType::LinkClicked);

    const std::vector<Load>& loads() const { return m_loads; }
    int stops() const { return m_stops; }
    bool editMenu() const { return m_editMenuOn; }
    bool opaque() const { return m_opaque; }

private:
    WebEngineClient& m_client;
    std::vector<Load> m_loads;
    int m_stops = 0;
    bool m_editMenuOn = false;
    bool m_opaque = true;
};

} // namespace ui
