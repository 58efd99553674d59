#include "Platform/UI/WebEngineView.h"

#include "Platform/Core/Log.h"
#include "Platform/UI/WebView.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cstdlib>
#include <memory>

#include <unistd.h>

// The application's shared drawing context, which the engine draws its pages with. The
// application object makes it at start when asked to; an engine loaded later (a module
// loaded with the first page) makes it here, before its first page.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace ui {

namespace {

// Said once, before the engine's first page. The engine refuses to start its sandbox in
// a process run as root and ends the whole process instead: there (containers, kiosk
// machines) it runs without the sandbox, and the log says so. Its shared drawing context
// is made now if the application did not make one at start (the engine cannot make a
// page without one).
void prepareEngineStart()
{
    static const bool prepared = [] {
        if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
            platform::logWarning("ui", "running as root: the browser engine runs without its sandbox");
        }
        if (!qt_gl_global_share_context() && QCoreApplication::instance()) {
            auto* context = new QOpenGLContext(QCoreApplication::instance());
            context->setFormat(QSurfaceFormat::defaultFormat());
            if (!context->create())
                platform::logWarning("ui", "no shared drawing context: web pages are drawn without one");
            qt_gl_set_global_share_context(context);
        }
        return true;
    }();
    (void)prepared;
}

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
    BrowserEngine(QWidget* host, WebEngineClient& client)
        : m_client(client), m_view((prepareEngineStart(), new QWebEngineView(host)))
    {
        m_page = new Page(client, m_view);
        // A phone's page has no scroll bar beside it: the engine's desktop bar (a grey
        // track with arrow buttons) would take the page's right edge. The page scrolls
        // by touch and wheel all the same.
        m_page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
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
        // A page whose process ended shows the failure in its place; the application goes on.
        QObject::connect(
            m_page, &QWebEnginePage::renderProcessTerminated, m_view,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                platform::logError("ui", "the web page's process ended with " + std::to_string(code));
                if (status == QWebEnginePage::NormalTerminationStatus)
                    return;
                m_failed = true;
                m_client.engineDidFail({WebView::kEngineFailed, QStringLiteral("The page's process ended.")});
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

// The entry of the engine's loadable module (see WebEngineModule.h).
extern "C" __attribute__((visibility("default"))) ui::WebEngine* kvCreateWebEngine(QWidget* host,
                                                                                   ui::WebEngineClient* client)
{
    return client ? new ui::BrowserEngine(host, *client) : nullptr;
}
