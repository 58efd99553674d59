/*
 * Decides whether the device can use the network, first from reachability flags and, on a cellular
 * connection, also by fetching one of a few probe addresses over HTTP. The flags reader, the HTTP
 * client and the probe list are process-wide seams guarded by g_mutex. Each is copied out under
 * the lock and used after the lock is released, so a slow request never holds it. An unset seam
 * falls back to the platform status, a new default client, or addresses from the environment or a
 * bundled file. checkAndActiveNetwork ties these together and shows a toast when the check fails.
 */
#include "Classes/shell/NetworkReachability.h"

#include "Platform/UI/Strings.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/Reachability.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace kv::shell {
namespace {

constexpr const char* kNetworkReachabilityTag = "NetworkReachability";
constexpr size_t kMaxProbeAddresses = 2;
constexpr size_t kMaxProbeFileBytes = 4096;

std::mutex g_mutex; // guards the three seams below
std::function<std::optional<uint32_t>()> g_flagsReader;
std::shared_ptr<const platform::HttpClient> g_http;
std::optional<std::vector<std::string>> g_probes;

// Maps the platform status onto the same flag bits a custom reader returns. A status not listed
// gives nullopt, which checkNetwork treats as no network.
std::optional<uint32_t> platformFlags()
{
    switch (platform::Reachability::currentStatus()) {
    case platform::Reachability::Status::NotReachable:
        return 0u;
    case platform::Reachability::Status::ReachableViaWiFi:
        return NetworkReachability::kFlagReachable;
    case platform::Reachability::Status::ReachableViaWWAN:
        return NetworkReachability::kFlagReachable | NetworkReachability::kFlagIsWWAN;
    }
    return std::nullopt;
}

bool isWebAddress(const std::string& a)
{
    return (a.rfind("http://", 0) == 0 && a.size() > 7) || (a.rfind("https://", 0) == 0 && a.size() > 8);
}

} // namespace

bool NetworkReachability::checkNetwork(bool* notCellular)
{
    std::function<std::optional<uint32_t>()> reader;
    {
        std::lock_guard lock(g_mutex);
        reader = g_flagsReader;
    }
    // An empty reader falls back to the platform status.
    const std::optional<uint32_t> flags = reader ? reader() : platformFlags();
    if (!flags) return false;
    // Cellular counts as up from the flags alone. Otherwise the link must be reachable with no
    // connection required, so reachable plus connection-required gives false, and so does 0.
    if (notCellular) *notCellular = (*flags & kFlagIsWWAN) == 0;
    if (*flags & kFlagIsWWAN) return true;
    return (*flags & (kFlagReachable | kFlagConnectionRequired)) == kFlagReachable;
}

bool NetworkReachability::activeNetwork(const std::string& address)
{
    if (!isWebAddress(address)) {
        platform::logWarning(kNetworkReachabilityTag, "probe address is not an http(s) address: " + address);
        return false;
    }
    std::shared_ptr<const platform::HttpClient> http;
    {
        std::lock_guard lock(g_mutex);
        http = g_http;
    }
    if (!http) http = std::make_shared<platform::HttpClient>();
    platform::HttpRequest request;
    request.method = "GET";
    request.url = address;
    request.maxResponseBytes = 4u * 1024 * 1024; // a front page; more is not needed to say "up"
    const platform::HttpResponse response = http->send(request);
    // Only an empty body together with a failed status counts as down. A non-success answer that
    // carries a body still shows that the server was reached.
    if (response.body.empty() && !response.ok()) {
        platform::logInfo(kNetworkReachabilityTag, "probe " + address + " failed: " + response.error);
        return false;
    }
    return true;
}

bool NetworkReachability::checkAndActiveNetwork()
{
    bool notCellular = false;
    if (!checkNetwork(&notCellular)) {
        kv::Toast::showText(ui::localizedString("invalid_network"));
        return false;
    }
    // Non-cellular links pass on their flags alone. Only cellular is probed, stopping at the first
    // address that answers, and an empty probe list on cellular ends in the error toast.
    if (notCellular) return true;
    for (const std::string& address : probeAddresses()) {
        if (activeNetwork(address)) return true;
    }
    kv::Toast::showText(ui::localizedString("net_error_notice"));
    return false;
}

std::vector<std::string> NetworkReachability::parseProbeAddresses(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line) && out.size() < kMaxProbeAddresses) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string word;
        while (words >> word && out.size() < kMaxProbeAddresses) {
            if (isWebAddress(word)) {
                out.push_back(word);
            } else {
                platform::logWarning(kNetworkReachabilityTag, "ignoring probe address that is not http(s): " + word);
            }
        }
    }
    return out;
}

std::vector<std::string> NetworkReachability::probeAddresses()
{
    {
        std::lock_guard lock(g_mutex);
        // A set override wins, even an empty list, which means no probes. Otherwise a non-empty
        // KV_NETWORK_PROBE_URLS is used, and after that the bundled file.
        if (g_probes) return *g_probes;
    }
    if (const char* env = std::getenv("KV_NETWORK_PROBE_URLS"); env && *env) {
        return parseProbeAddresses(env);
    }
    const auto file = platform::Paths::resourcePath("NetworkProbe", "txt");
    if (!file) return {};
    std::ifstream in(*file, std::ios::binary);
    // Reads at most 4096 bytes and trims to the count actually read, so a longer file is cut
    // there. An unreadable file gives empty text and no addresses.
    std::string text(kMaxProbeFileBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return parseProbeAddresses(text);
}

void NetworkReachability::setFlagsReader(std::function<std::optional<uint32_t>()> reader)
{
    std::lock_guard lock(g_mutex);
    // An empty function restores the platform status.
    g_flagsReader = std::move(reader);
}

void NetworkReachability::setHttpClient(std::shared_ptr<const platform::HttpClient> client)
{
    std::lock_guard lock(g_mutex);
    // Null restores a new default client on each probe.
    g_http = std::move(client);
}

void NetworkReachability::setProbeAddresses(std::optional<std::vector<std::string>> addresses)
{
    std::lock_guard lock(g_mutex);
    // nullopt restores the environment and file lookup.
    g_probes = std::move(addresses);
}

} // namespace kv::shell
