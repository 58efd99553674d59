#include "Platform/UI/WebEngineView.h"

#include "Platform/Core/Log.h"
#include "Platform/UI/WebView.h"

#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <memory>

namespace ui {

namespace {

WebNavigationType typeOf(QWebEnginePage::NavigationType t)
{
    switch (t) {
    case QWebEnginePage::NavigationTypeLinkClicked: return WebNavigationType::LinkClicked;
    case QWebEnginePage::NavigationTypeFormSubmitted: return WebNavigationType::FormSubmitted;
    case QWebEnginePage::NavigationTypeBackForward: return WebNavigationType::BackForward;
    case QWebEnginePage::NavigationTypeReload: return WebNavigationType::Reload;
    default: return WebNavigationType::Other;
    }
}

// Every navigation of the page, frames included, asks the web view first.
class Page : public QWebEnginePage {
public:
    Page(WebEngineClient& client, QObject* parent) : QWebEnginePage(parent), m_client(client) {}
    // An HTML text is loaded as a data address; the view asks about its base address.
    QUrl htmlBase;
    bool loadingHtml = false;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override
    {
        QUrl asked = url;
        if (loadingHtml && url.scheme() == QLatin1String("data")) {
            loadingHtml = false;
            asked = htmlBase.isEmpty() ? QUrl(QStringLiteral("about:blank")) : htmlBase;
        }
        return m_client.engineShouldNavigate(asked, typeOf(type));
    }

private:
    WebEngineClient& m_client;
};

class BrowserEngine : public WebEngine {
public:
    BrowserEngine(QWidget* host, WebEngineClient& client) : m_client(client), m_view(new QWebEngineView(host))
    {
        m_page = new Page(client, m_view);
        m_view->setPage(m_page);
        m_view->show();
        QObject::connect(m_page, &QWebEnginePage::loadStarted, m_view, [this] {
            m_failed = false;
            m_client.engineDidStart();
        });
        QObject::connect(m_page, &QWebEnginePage::loadFinished, m_view, [this](bool ok) {
            if (ok)
                m_client.engineDidFinish();
            else if (!m_failed)
                m_client.engineDidFail({WebView::kCancelled, QStringLiteral("The page could not be loaded.")});
        });
        QObject::connect(m_page, &QWebEnginePage::renderProcessTerminated, m_view,
                         [](QWebEnginePage::RenderProcessTerminationStatus, int code) {
                             platform::logError("ui", "the web page's process ended with " + std::to_string(code));
                         });
    }
    ~BrowserEngine() override { delete m_view; }

    void load(const QUrl& url) override
    {
        m_page->loadingHtml = false;
        m_page->load(url);
    }
    void loadHtml(const QString& html, const QUrl& baseUrl) override
    {
        m_page->htmlBase = baseUrl;
        m_page->loadingHtml = true;
        m_page->setHtml(html, baseUrl);
    }
    void stop() override
    {
        m_failed = true;
        m_page->triggerAction(QWebEnginePage::Stop);
    }
    void applySettings(bool scalesPageToFit, bool opaque, const QColor& background, bool editMenu) override
    {
        m_view->setZoomFactor(scalesPageToFit ? 1.0 : 1.0);
        m_page->setBackgroundColor(opaque ? background : QColor(Qt::transparent));
        m_view->setContextMenuPolicy(editMenu ? Qt::DefaultContextMenu : Qt::NoContextMenu);
    }
    void setGeometry(const QRectF& bounds) override { m_view->setGeometry(bounds.toRect()); }

private:
    WebEngineClient& m_client;
    QWebEngineView* m_view;
    Page* m_page;
    bool m_failed = false;
};

} // namespace

void installWebEngine()
{
    WebView::setEngineFactory([](QWidget* host, WebEngineClient& client) -> std::unique_ptr<WebEngine> {
        return std::make_unique<BrowserEngine>(host, client);
    });
}

} // namespace ui
