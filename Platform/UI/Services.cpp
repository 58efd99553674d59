#include "Platform/UI/Services.h"

#include <QUrl>

namespace ui {

namespace {
std::mutex g_urlMutex; // guards g_urls
QStringList g_urls;
} // namespace

bool UrlOpener::canOpenUrl(const QString& url)
{
    QUrl u(url, QUrl::StrictMode);
    return !url.isEmpty() && u.isValid() && !u.scheme().isEmpty();
}

bool UrlOpener::openUrl(const QString& url)
{
    if (!canOpenUrl(url))
        return false;
    std::lock_guard<std::mutex> lock(g_urlMutex);
    g_urls << url;
    return true;
}

QStringList UrlOpener::openedUrls()
{
    std::lock_guard<std::mutex> lock(g_urlMutex);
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
        m_speakerOverride = false;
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
    m_outputs = {Output::BuiltInReceiver};
    m_listeners.clear();
}

} // namespace ui
