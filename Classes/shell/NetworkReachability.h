// The network check before a sign-in: is the internet reachable, and on a cellular path,
// does one plain web request get through (which also brings the connection up).
#pragma once

#include "Platform/Core/HttpClient.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::shell {

class NetworkReachability {
public:
    // Reachability flags read.
    static constexpr uint32_t kFlagReachable = 2;
    static constexpr uint32_t kFlagConnectionRequired = 4;
    static constexpr uint32_t kFlagIsWWAN = 0x40000;

    // True when the internet is reachable now; `notCellular` (when given) becomes true
    // when the path is not cellular. Unreadable flags answer false and leave it alone.
    static bool checkNetwork(bool* notCellular);
    // One synchronous GET of `address`; false only when no data came back and an error
    // was reported.
    static bool activeNetwork(const std::string& address);
    // The combined check with its toasts ("invalid_network", "net_error_notice").
    static bool checkAndActiveNetwork();

    // The two front pages probed on a cellular path: the environment variable
    // KV_NETWORK_PROBE_URLS (addresses separated by white space), else the resource
    // file "NetworkProbe.txt" (one address a line, '#' starts a comment). Only http and
    // https addresses are kept, at most two.
    static std::vector<std::string> probeAddresses();
    static std::vector<std::string> parseProbeAddresses(const std::string& text);

    // Seams: the flags reader (nullopt: unreadable) and the HTTP client. Empty / null
    // returns to the platform's.
    static void setFlagsReader(std::function<std::optional<uint32_t>()> reader);
    static void setHttpClient(std::shared_ptr<const platform::HttpClient> client);
    static void setProbeAddresses(std::optional<std::vector<std::string>> addresses);
};

} // namespace kv::shell
