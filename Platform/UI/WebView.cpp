/*
 * WebView owns a page engine made by a process-wide factory. When no factory is set, or it returns
 * null, a RecordingWebEngine is used. The view pushes its settings and bounds into the engine and
 * serves as the engine's WebEngineClient. Loads go to the engine; its reports return through the
 * client methods, which keep m_loading, cancel the time-out timer and pass the news to the
 * delegate. "tel" and "sms" navigations are always refused and handed over as a call or a message
 * composer. RecordingWebEngine records requested loads and reports only the outcomes a test plays.
 */
#include "Platform/UI/WebView.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/Timer.h"
#include "Platform/UI/PhoneCalls.h"
#include "Platform/UI/Services.h"

#include <chrono>

namespace ui {

namespace {

WebView::EngineFactory& factory()
{
    // This stays empty until setEngineFactory is called, and an empty factory is never called.
    static WebView::EngineFactory f;
    return f;
}

// "tel:" and "sms:" addresses leave the page: the number (digits, "+", "*", "#", "-")
// goes to the desktop; any other text in it refuses the address.
// The number of "tel:N", "tel://N" or "sms:N1,N2". In the "//" form the number is the
// address's host, and a host of digits alone is read as an IPv4 address (10086 becomes
// 0.0.39.102): its value is the number again.
QString numberOf(const QUrl& url)
{
    if (url.host().isEmpty()) {
        QString path = url.path(QUrl::FullyDecoded);
        while (path.startsWith(QLatin1Char('/')))
            path.remove(0, 1);
        return path;
    }
    const QString host = url.host(QUrl::FullyDecoded);
    const QStringList parts = host.split(QLatin1Char('.'));
    bool dotted = parts.size() == 4;
    quint64 value = 0;
    for (const QString& p : parts) {
        bool ok = false;
        const uint octet = p.toUInt(&ok);
        dotted = dotted && ok && octet <= 255;
        value = value * 256 + octet;
    }
    // A host that is not dotted is kept as written, and any path follows it.
    return (dotted ? QString::number(value) : host) + url.path(QUrl::FullyDecoded);
}

bool handOver(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    const QString number = numberOf(url);
    if (scheme == QLatin1String("tel"))
        return callNumber(number);
    // Only "tel" and "sms" reach here, so the rest is sms. Recipients split on commas with empty
    // parts dropped, so "1,,2" gives "1" and "2".
    MessageComposer sms;
    sms.setRecipients(number.split(QLatin1Char(','), Qt::SkipEmptyParts));
    return sms.present() == MessageComposeResult::Sent;
}

} // namespace

void WebView::setEngineFactory(EngineFactory f)
{
    factory() = std::move(f);
}

WebView::WebView(const QRectF& frame, View* parent) : View(frame, parent)
{
    WebEngineClient& client = *this;
    // A factory may return null, and the recording engine takes that case too.
    if (factory())
        m_engine = factory()(this, client);
    if (!m_engine)
        m_engine = std::make_unique<RecordingWebEngine>(client);
    // The engine gets the default settings and bounds before any load.
    applySettings();
    m_engine->setGeometry(bounds());
}

WebView::~WebView()
{
    // The timer ends first, so its callback, which stops the engine, cannot fire once the engine
    // is gone.
    m_timeout.reset();
    m_engine.reset();
}

void WebView::layoutSubviews()
{
    m_engine->setGeometry(bounds());
}

void WebView::applySettings()
{
    m_engine->applySettings(m_scalesPageToFit, m_opaque, m_pageBackground, m_editMenu);
}

void WebView::setScalesPageToFit(bool on)
{
    m_scalesPageToFit = on;
    applySettings();
}

void WebView::setOpaque(bool on)
{
    m_opaque = on;
    applySettings();
}

void WebView::setPageBackgroundColor(const QColor& c)
{
    m_pageBackground = c;
    applySettings();
}

void WebView::setEditMenuEnabled(bool on)
{
    m_editMenu = on;
    applySettings();
}

void WebView::armTimeout(double seconds)
{
    // Any earlier load's timer is cancelled; zero or fewer seconds means no time-out.
    m_timeout.reset();
    if (seconds <= 0)
        return;
    auto delay = std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds));
    m_timeout = std::make_unique<platform::Timer>(delay, false, [this] {
        // A load that has finished or failed has cleared m_loading, so a late timer does nothing.
        if (!m_loading)
            return;
        platform::logInfo("ui", "a page load timed out");
        // The engine is stopped before the delegate hears of the time-out.
        m_engine->stop();
        m_loading = false;
        if (m_delegate)
            m_delegate->didFailLoadWithError(*this, {kTimedOut, QStringLiteral("The request timed out.")});
    });
}

void WebView::loadRequest(const QUrl& url, double timeoutSeconds)
{
    m_url = url;
    // The timer is armed before the load because an engine may report its start from inside load.
    // If the load is refused, m_loading stays false and the timer does nothing.
    armTimeout(timeoutSeconds);
    m_engine->load(url);
}

void WebView::loadHTMLString(const QString& html, const QUrl& baseUrl)
{
    m_url = baseUrl;
    // An HTML load has no time-out, and a pending one is cancelled.
    m_timeout.reset();
    m_engine->loadHtml(html, baseUrl);
}

void WebView::stopLoading()
{
    m_timeout.reset();
    m_engine->stop();
    // Stopping clears the load without telling the delegate.
    m_loading = false;
}

bool WebView::engineShouldNavigate(const QUrl& url, WebNavigationType type)
{
    const QString scheme = url.scheme().toLower();
    // "tel" and "sms" addresses never reach the delegate's should-start.
    if (scheme == QLatin1String("tel") || scheme == QLatin1String("sms")) {
        handOver(url);
        return false;
    }
    if (m_delegate && !m_delegate->shouldStartLoadWithRequest(*this, url, type))
        return false;
    return true;
}

void WebView::engineDidStart()
{
    m_loading = true;
    if (m_delegate)
        m_delegate->webViewDidStartLoad(*this);
}

void WebView::engineDidFinish()
{
    m_timeout.reset();
    m_loading = false;
    if (m_delegate)
        m_delegate->webViewDidFinishLoad(*this);
}

void WebView::engineDidFail(const WebError& error)
{
    m_timeout.reset();
    m_loading = false;
    if (m_delegate)
        m_delegate->didFailLoadWithError(*this, error);
}

RecordingWebEngine* RecordingWebEngine::of(WebView& view)
{
    return dynamic_cast<RecordingWebEngine*>(view.engine());
}

void RecordingWebEngine::load(const QUrl& url)
{
    // A refused load is neither recorded nor started.
    if (!m_client.engineShouldNavigate(url, WebNavigationType::Other))
        return;
    m_loads.push_back({url, {}});
    m_client.engineDidStart();
}

void RecordingWebEngine::loadHtml(const QString& html, const QUrl& baseUrl)
{
    // An empty base address is asked about as "about:blank".
    if (!m_client.engineShouldNavigate(baseUrl.isEmpty() ? QUrl(QStringLiteral("about:blank")) : baseUrl,
                                       WebNavigationType::Other))
        return;
    m_loads.push_back({baseUrl, html});
    m_client.engineDidStart();
}

bool RecordingWebEngine::navigate(const QUrl& url, WebNavigationType type)
{
    if (!m_client.engineShouldNavigate(url, type))
        return false;
    m_loads.push_back({url, {}});
    m_client.engineDidStart();
    return true;
}

void RecordingWebEngine::applySettings(bool, bool opaque, const QColor&, bool editMenu)
{
    // Only the opacity and edit menu are kept, for tests to read.
    m_opaque = opaque;
    m_editMenuOn = editMenu;
}

} // namespace ui
