/*
 * Opens URLs and keeps an in-memory audio session. UrlOpener checks a URL, records each accepted
 * one in a mutex-guarded list that tests can read and clear, and hands it to an optional
 * process-wide backend. DesktopUrlOpener is such a backend: http and https go straight to the
 * launcher, and other schemes go only when a handler lookup finds one. AudioSession is a single
 * shared object that keeps its category, activation, outputs, speaker override and route listeners
 * under one mutex.
 */
#include "Platform/UI/Services.h"

#include "Platform/Core/Log.h"

#include <QDesktopServices>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

namespace ui {

namespace {
std::mutex g_urlMutex; // guards g_urls
QStringList g_urls;

std::shared_ptr<UrlOpenerBackend>& backend()
{
    static std::shared_ptr<UrlOpenerBackend> b;
    return b;
}
} // namespace

bool UrlOpener::canOpenUrl(const QString& url)
{
    QUrl u(url, QUrl::StrictMode);
    // StrictMode rejects malformed input instead of repairing it; an empty string or a URL without
    // a scheme is refused.
    return !url.isEmpty() && u.isValid() && !u.scheme().isEmpty();
}


bool UrlOpener::openUrl(const QString& url)
{
    if (!canOpenUrl(url))
        return false;
    {
        // Recorded before the backend is tried, so the list holds the URL even when the backend
        // fails to open it.
        std::lock_guard<std::mutex> lock(g_urlMutex);
        g_urls << url;
    }
    // The copied shared pointer keeps the backend alive for this call even if setBackend replaces
    // it meanwhile.
    if (auto b = backend()) {
        // "tel://10086" would read 10086 as an IPv4 host (0.0.39.102): the desktop gets
        // the number as the address's path, "tel:10086".
        QString address = url;
        static const QRegularExpression kAuthorityForm(QStringLiteral("^(tel|sms)://"),
                                                       QRegularExpression::CaseInsensitiveOption);
        address.replace(kAuthorityForm, QStringLiteral("\\1:"));
        return b->open(QUrl(address, QUrl::StrictMode));
    }
    // With no backend, an accepted URL counts as opened.
    return true;
}

void UrlOpener::setBackend(std::shared_ptr<UrlOpenerBackend> b)
{
    backend() = std::move(b);
}

DesktopUrlOpener::DesktopUrlOpener(std::function<void(const QUrl&)> noHandler, Launcher launch, HandlerLookup lookup)
    : m_noHandler(std::move(noHandler)), m_launch(std::move(launch)), m_lookup(std::move(lookup))
{
    // An empty launcher or lookup falls back to the desktop services or the xdg-mime query, so
    // tests can pass in either.
    if (!m_launch)
        m_launch = [](const QUrl& u) { return QDesktopServices::openUrl(u); };
    if (!m_lookup)
        m_lookup = &DesktopUrlOpener::desktopHasHandler;
}

bool DesktopUrlOpener::open(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return m_launch(url);
    // An unhandled scheme logs, hands the full URL to the optional callback and returns false
    // without launching.
    if (!m_lookup(scheme)) {
        platform::logInfo("ui", "no handler for " + scheme.toStdString() + ": addresses");
        if (m_noHandler)
            m_noHandler(url);
        return false;
    }
    return m_launch(url);
}

bool DesktopUrlOpener::desktopHasHandler(const QString& scheme)
{
    // Only a plain scheme name reaches the query.
    static const QRegularExpression kScheme(QStringLiteral("^[a-z][a-z0-9+.-]*$"));
    // Only a lowercase letter followed by letters, digits, '+', '.' or '-' passes; open lowercases
    // the scheme first.
    if (!kScheme.match(scheme).hasMatch())
        return false;
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                              QStringLiteral("x-scheme-handler/") + scheme});
    // Waits up to 2 seconds; waitForFinished is also false when xdg-mime could not start. The
    // process is killed and given half a second, and the scheme counts as unhandled.
    if (!query.waitForFinished(2000)) {
        query.kill();
        query.waitForFinished(500);
        return false;
    }
    // Handled only when the query exits normally with code 0 and prints a non-blank default.
    return query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0 &&
           !query.readAllStandardOutput().trimmed().isEmpty();
}

QStringList UrlOpener::openedUrls()
{
    std::lock_guard<std::mutex> lock(g_urlMutex);
    // Returns a copy taken under the lock, so callers can iterate it while other threads add URLs.
    return g_urls;
}

void UrlOpener::clearForTesting()
{
    std::lock_guard<std::mutex> lock(g_urlMutex);
    g_urls.clear();
}

AudioSession& AudioSession::shared()
{
    static AudioSession s;
    return s;
}

void AudioSession::setCategoryPlayAndRecord()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_playAndRecord = true;
}

bool AudioSession::isPlayAndRecord() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_playAndRecord;
}

bool AudioSession::setActive(bool active)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only activation can be made to fail; on failure m_active keeps its old value.
    if (active && m_activationFails)
        return false;
    m_active = active;
    return true;
}

bool AudioSession::isActive() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_active;
}

void AudioSession::setActivationFails(bool fails)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_activationFails = fails;
}

int AudioSession::addRouteChangeListener(Listener l)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ids only count up and are not reused, so removing one id never removes a later listener.
    int id = m_nextId++;
    m_listeners.emplace_back(id, std::move(l));
    return id;
}

void AudioSession::removeRouteChangeListener(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::erase_if(m_listeners, [id](const auto& p) { return p.first == id; });
}

std::vector<AudioSession::Output> AudioSession::currentOutputs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The override changes only the reported list, mapping receiver to speaker, while m_outputs
    // keeps the real outputs.
    if (m_speakerOverride) {
        std::vector<Output> out = m_outputs;
        for (auto& o : out) {
            if (o == Output::BuiltInReceiver)
                o = Output::BuiltInSpeaker;
        }
        return out;
    }
    return m_outputs;
}

void AudioSession::overrideToSpeaker()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_speakerOverride = true;
}

bool AudioSession::isOverriddenToSpeaker() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_speakerOverride;
}

void AudioSession::simulateRouteChange(ChangeReason reason, std::vector<Output> outputs)
{
    std::vector<std::pair<int, Listener>> listeners;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outputs = outputs;
        // A route change drops the speaker override.
        m_speakerOverride = false;
        // Listeners are copied under the lock and called after it is released. A listener may then
        // add or remove listeners without deadlocking, and one removed during the loop still runs
        // this time.
        listeners = m_listeners;
    }
    // Called without the lock: listeners read the session.
    for (auto& [id, l] : listeners)
        l(reason, outputs);
}

void AudioSession::resetForTesting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_playAndRecord = m_active = m_activationFails = m_speakerOverride = false;
    // Resets to a single receiver output; m_nextId keeps counting.
    m_outputs = {Output::BuiltInReceiver};
    m_listeners.clear();
}

} // namespace ui
