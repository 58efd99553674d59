// The process's access-point entries: the list and its file "APNs.plist" in the
// documents folder, the profile of each entry in the folder "configs" with the list page
// "index.htm" beside it, and the local profile server that hands them to the phone's
// browser, with the name check that finds the host name the server answers under.
//
// Everything runs on the main thread; the server answers from its own thread and reads
// only what APNRequestHandler lets it.
#pragma once

#include "Classes/shell/apn/LTAPN.h"
#include "Platform/Core/NetworkInterfaces.h"
#include "Platform/Net/HttpServer.h"
#include "Platform/Net/ServiceDiscovery.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Timer;
}

namespace kv::shell {

class APNRequestHandler;

inline constexpr const char* kAPNListFileName = "APNs.plist";
inline constexpr const char* kAPNProfileFolder = "configs";
inline constexpr const char* kAPNIndexFileName = "index.htm";
inline constexpr const char* kAPNServiceType = "_http._tcp.";
inline constexpr const char* kAPNServiceDomain = "local.";
inline constexpr std::uint16_t kDefaultAPNServerPort = 1983;
// How long the address "安装" opens fetches its profile: the browser asks at once.
inline constexpr std::chrono::seconds kOneTimeSecretLifetime{60};

// Observer of the server's name check. Each notification is sent only when set.
struct LTAPNManagerDelegate {
    std::function<void()> serverDidStart;
    std::function<void()> serverDidStop;
    std::function<void()> serverDidFailToStart;
};

class LTAPNManager {
public:
    // The settings, read from the environment by fromEnvironment():
    //   KV_APN_PORT       the server's port (default 1983)
    //   KV_APN_PUBLISH    "1" publishes the server on the local network (default off)
    //   KV_APN_INTERFACE  the interface whose IPv4 address ipaddr() reads (default: the
    //                     first one that is up and not loopback)
    struct Settings {
        std::uint16_t port = kDefaultAPNServerPort;
        bool publish = false;
        std::string interfaceName;
        static Settings fromEnvironment();
    };

    struct Environment {
        std::optional<Settings> settings;           // none: Settings::fromEnvironment()
        net::ServiceDiscovery* discovery = nullptr; // none: the system's, made when publishing
        // The host's interfaces; none: platform::ipv4Interfaces().
        std::function<std::vector<platform::InterfaceAddress>()> interfaces;
    };

    // The process's manager, made on first use with the settings of the environment.
    static LTAPNManager& shared();

    LTAPNManager();
    explicit LTAPNManager(Environment env);
    ~LTAPNManager();
    LTAPNManager(const LTAPNManager&) = delete;
    LTAPNManager& operator=(const LTAPNManager&) = delete;

    // ---- the store

    // The documents folder; nothing when it is not there and cannot be made.
    std::optional<std::filesystem::path> documentRoot() const;
    std::optional<std::filesystem::path> filename() const;
    // The entries in the user's order, read from the file on first use. Callers change
    // the list in place and then call synchronize(). A list file that cannot be read is
    // set aside as "APNs.plist.unreadable" (then "-2", "-3"...) and the list starts empty.
    std::vector<std::shared_ptr<LTAPN>>& APNs();
    void setAPNs(std::vector<std::shared_ptr<LTAPN>> list);
    // Rebuilds every profile and the page (updateFiles), then writes the list file
    // ("APNs.plist", 0600); answers whether the list file was written. Writes nothing
    // while an unreadable list file could not be set aside.
    bool synchronize();
    // A change made on a copy of the list: `list` is written as synchronize() writes, and
    // becomes the list only once its file is written. When it is not, the list stays as it
    // was (and the profiles and the page are made again from it), so what the screens show
    // and what a later save writes never hold a change that was not stored.
    bool saveAPNs(std::vector<std::shared_ptr<LTAPN>> list);

    // ---- the builder

    // Writes the profile of every entry ("configs" 0700, each profile 0600; a fresh
    // payload UUID every time), removes every profile in "configs" that is no current
    // entry's, then rewrites the page.
    void updateFiles();
    // Rewrites "index.htm" (0600).
    void updateIndexHTML();

    // ---- the server

    // Made and configured on first use: bound to 127.0.0.1 on the setting's port, named
    // with the localised "APN Configration Server", published only when the setting
    // says so.
    net::HttpServer& server();
    // Starts the server unless isServerOn() (rewriting the list page first, so that it
    // links with this run's token), and arms the name check unless it runs; answers the
    // started flag.
    bool startServer();
    // Stops the server, clears the started flag and arms the name check (which then
    // reports the stop).
    void stopServer();
    // Publishes the server again while isServerOn().
    void rebroadcast();
    // The server runs, or a delegate took the started notification.
    bool isServerOn();
    // "http://<host>:<port>/": host hostName(), else ipaddr(), else "localhost".
    std::string address();
    // The server answers only below this run's random token: "/<token>/index.htm" and
    // "/<token>/configs/<UUID>.mobileconfig". The list page links with it.
    const std::string& token() const { return m_token; }
    std::string indexPath() const;
    std::string profilePath(const std::string& uuid) const;
    // Where this phone's browser fetches the profile of `uuid` when "安装" opens it: the
    // loopback address with the server's port and a secret made now for that profile
    // alone, good for one download within kOneTimeSecretLifetime. The address goes on the
    // browser's command line, which every local user can read; the run's token never does.
    std::string installAddress(const std::string& uuid);
    // The IPv4 address of the interface of the settings (see Settings).
    std::optional<std::string> ipaddr() const;
    const std::optional<std::string>& hostName() const { return m_hostName; }
    // The port the server answers on (the setting's).
    std::uint16_t port() const { return m_settings.port; }

    void setDelegate(std::weak_ptr<LTAPNManagerDelegate> delegate) { m_delegate = std::move(delegate); }

    // For tests: whether the name check runs, and the time it has counted.
    bool isCheckingName() const { return m_timer != nullptr; }
    float nameCheckSeconds() const { return m_serverStartTimeoutTicker; }

private:
    void checkPublishedName();
    void resetTimer();
    void armTimer();
    void didFindService(const net::ServiceRecord& service);
    void didResolveAddress(const net::ResolvedService& service);
    void didStopResolving();
    void callServerDidStartDelegate();
    net::ServiceDiscovery* discovery();

    Settings m_settings;
    Environment m_env;
    // Made once per manager (per run of the process) from the system's random source.
    std::string m_token;
    std::vector<std::shared_ptr<LTAPN>> m_apns;
    bool m_loaded = false;
    // The list file could not be read nor set aside: saving would replace its entries.
    bool m_unreadableListInPlace = false;

    // The discovery is dropped last: the server's publication and the browse and resolve
    // below are its operations.
    std::unique_ptr<net::ServiceDiscovery> m_ownDiscovery;
    std::shared_ptr<APNRequestHandler> m_handler;
    std::unique_ptr<net::HttpServer> m_server;
    std::unique_ptr<platform::Timer> m_timer;
    float m_serverStartTimeoutTicker = 0;
    bool m_isServerOn = false;
    std::unique_ptr<net::ServiceDiscovery::Operation> m_netServiceBrowser;
    std::unique_ptr<net::ServiceDiscovery::Operation> m_netService;
    std::optional<std::string> m_hostName;
    std::weak_ptr<LTAPNManagerDelegate> m_delegate;
};

} // namespace kv::shell
