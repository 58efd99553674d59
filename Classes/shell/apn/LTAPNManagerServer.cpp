// The server of LTAPNManager: the local profile server, its name check and the host
// name it answers under.
#include "Classes/shell/apn/APNRequestHandler.h"
#include "Classes/shell/apn/LTAPNManager.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Timer.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/Strings.h"

#include <chrono>
#include <cstdlib>

namespace kv::shell {

namespace {

constexpr const char* kLTAPNManagerServerTag = "LTAPNManager";
constexpr auto kNameCheckInterval = std::chrono::milliseconds(100);
constexpr auto kResolveTimeout = std::chrono::milliseconds(4000);
constexpr float kNameCheckLimitSeconds = 10;

// Reads a variable from the process environment. An unset variable reads as empty, so callers
// cannot tell unset from set to empty.
std::string environment(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

} // namespace

LTAPNManager::Settings LTAPNManager::Settings::fromEnvironment()
{
    Settings s;
    const std::string port = environment("KV_APN_PORT");
    if (!port.empty()) {
        const std::int64_t n = platform::integerFromText(port);
        // The round trip through to_string keeps only text that prints back exactly as the parsed
        // number. Text such as "080" or "0" falls to the warning, and the default port stays.
        if (n >= 1 && n <= 65535 && std::to_string(n) == port)
            s.port = std::uint16_t(n);
        else
            platform::logWarning(kLTAPNManagerServerTag, "KV_APN_PORT is no port from 1 to 65535; the server uses " +
                                                             std::to_string(kDefaultAPNServerPort));
    }
    // Only the exact text "1" turns publishing on; "true" or "yes" leave it off.
    s.publish = environment("KV_APN_PUBLISH") == "1";
    s.interfaceName = environment("KV_APN_INTERFACE");
    return s;
}

net::ServiceDiscovery* LTAPNManager::discovery()
{
    // An injected discovery wins and is never owned. Otherwise the system's discovery is made once
    // and held in m_ownDiscovery, which the header orders to outlive the operations made from it.
    if (m_env.discovery) return m_env.discovery;
    if (!m_ownDiscovery) m_ownDiscovery = net::makeSystemServiceDiscovery();
    return m_ownDiscovery.get();
}

net::HttpServer& LTAPNManager::server()
{
    if (m_server) return *m_server;
    m_server = net::makeHttpServer();
    // The profiles hold passwords: only this phone's own browser may fetch them.
    m_server->setListenAddress("127.0.0.1");
    m_server->setPort(m_settings.port);
    net::ServiceRecord service{ui::localizedString(QStringLiteral("APN Configration Server")).toStdString(),
                               kAPNServiceType, kAPNServiceDomain};
    // Without publishing, the server still gets the service name, but with no type, no domain and
    // no discovery.
    if (m_settings.publish) {
        m_server->setPublishing(service, discovery());
    } else {
        m_server->setPublishing({service.name, "", ""}, nullptr);
    }
    // The lambda holds its own shared reference to the handler, so the server's thread keeps the
    // handler even if m_handler is later replaced.
    std::shared_ptr<APNRequestHandler> handler = m_handler;
    m_server->setHandler([handler](const net::HttpRequest& request) { return handler->answer(request); });
    return *m_server;
}

bool LTAPNManager::startServer()
{
    // When already on, the flag is answered as it stands. It can be false while the server runs,
    // until a delegate has taken the started notification.
    if (isServerOn()) return m_isServerOn;
    updateIndexHTML();
    // The name check counts from zero again for this run.
    m_serverStartTimeoutTicker = 0;
    // A start error is only logged, and code 0 counts as no error. The name check is armed anyway
    // and later reports the failure or the stop.
    if (const std::optional<net::HttpServerError> error = server().start(); error && error->code != 0)
        platform::logError(kLTAPNManagerServerTag, error->message + " (" + std::to_string(error->code) + ")");
    armTimer();
    return m_isServerOn;
}

void LTAPNManager::stopServer()
{
    server().stop();
    // Cleared, so a later startServer starts the server again.
    m_isServerOn = false;
    armTimer();
}

void LTAPNManager::rebroadcast()
{
    if (isServerOn()) server().republish();
}

bool LTAPNManager::isServerOn()
{
    return (m_server && m_server->isRunning()) || m_isServerOn;
}

void LTAPNManager::armTimer()
{
    if (m_timer) return;
    m_timer = std::make_unique<platform::Timer>(kNameCheckInterval, true, [this] { checkPublishedName(); });
}

void LTAPNManager::resetTimer()
{
    if (!m_timer) return;
    m_timer.reset();
    m_serverStartTimeoutTicker = 0;
}

void LTAPNManager::checkPublishedName()
{
    // Counted as a 32-bit float, as the check always has been: the sum of 0.1s passes 10
    // on the 100th tick.
    m_serverStartTimeoutTicker = float(double(m_serverStartTimeoutTicker) + 0.1);
    std::shared_ptr<LTAPNManagerDelegate> delegate = m_delegate.lock();
    // Each run of the check ends in one of three ways, and each drops the timer: failure after
    // more than 10 s, a browse once a name is published, or a stop report once the server no
    // longer runs.
    if (m_serverStartTimeoutTicker > kNameCheckLimitSeconds) {
        if (delegate && delegate->serverDidFailToStart) delegate->serverDidFailToStart();
        resetTimer();
        return;
    }
    // A published name means the server is visible. Browsing for its service type leads, through
    // didFindService, to the host name it answers under.
    if (!server().publishedName().empty()) {
        m_netServiceBrowser = discovery()->browse(
            kAPNServiceType, kAPNServiceDomain, [this](const net::ServiceRecord& s) { didFindService(s); },
            [](const std::string& error) {
                platform::logWarning(kLTAPNManagerServerTag, "browsing stopped: " + error);
            });
        resetTimer();
        return;
    }
    // Still running but not yet published: the check keeps ticking.
    if (server().isRunning()) return;
    if (delegate && delegate->serverDidStop) delegate->serverDidStop();
    resetTimer();
}

void LTAPNManager::didFindService(const net::ServiceRecord& service)
{
    m_netService = discovery()->resolve(
        service, kResolveTimeout, [this](const net::ResolvedService& r) { didResolveAddress(r); },
        [this] { didStopResolving(); });
}

void LTAPNManager::didResolveAddress(const net::ResolvedService& resolved)
{
    // Only a resolution of this server's own name that carries a host name counts. Other services
    // of the same type are only logged.
    if (!resolved.hostName.empty() && resolved.service.name == server().name()) {
        m_hostName = resolved.hostName;
        callServerDidStartDelegate();
    }
    platform::logInfo(kLTAPNManagerServerTag, "netServiceDidResolveAddress: " + resolved.hostName);
}

void LTAPNManager::didStopResolving()
{
    // When no resolution gave a host name, the interface address is used. The started notification
    // is then sent only if the server is on.
    if (!m_hostName) m_hostName = ipaddr();
    if (isServerOn()) callServerDidStartDelegate();
}

void LTAPNManager::callServerDidStartDelegate()
{
    std::shared_ptr<LTAPNManagerDelegate> delegate = m_delegate.lock();
    if (!delegate || !delegate->serverDidStart) return;
    platform::logInfo(kLTAPNManagerServerTag, server().name() + " " + address());
    // The flag is set only when a delegate takes the notification. isServerOn() then stays true
    // even after the server stops, until stopServer clears it.
    m_isServerOn = true;
    delegate->serverDidStart();
}

std::string LTAPNManager::address()
{
    std::string host = "localhost";
    if (m_hostName)
        host = *m_hostName;
    else if (std::optional<std::string> ip = ipaddr())
        host = *ip;
    // Once the server object exists, its port is used; before that, the setting's port.
    const std::uint16_t p = m_server ? m_server->port() : m_settings.port;
    return "http://" + host + ":" + std::to_string(p) + "/";
}

std::optional<std::string> LTAPNManager::ipaddr() const
{
    const std::vector<platform::InterfaceAddress> list =
        m_env.interfaces ? m_env.interfaces() : platform::ipv4Interfaces();
    // An empty interfaceName selects the default interface described in Settings.
    return platform::ipv4AddressOf(list, m_settings.interfaceName);
}

} // namespace kv::shell
