// DNS service discovery: publishing a service, browsing for services of a type and
// resolving one to its host name and port. Every answer arrives on the main queue.
//
// An operation lasts as long as the handle it returns: dropping the handle stops it, and
// no answer of it runs afterwards (also none already queued). Handles are made and
// dropped on the main thread.
#pragma once

#include "Platform/Core/Clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace net {

struct ServiceRecord {
    std::string name;   // "APN配置服务"
    std::string type;   // "_http._tcp."
    std::string domain; // "local."
    bool operator==(const ServiceRecord&) const = default;
};

struct ResolvedService {
    ServiceRecord service;
    std::string hostName; // may be empty
    std::uint16_t port = 0;
    std::vector<std::string> addresses;
};

class ServiceDiscovery {
public:
    class Operation {
    public:
        virtual ~Operation() = default;
    };

    // The name the service was published under (it may differ from the one asked for
    // when another host holds that one), or nothing with the reason.
    using Published = std::function<void(std::optional<std::string> name, const std::string& error)>;
    using Found = std::function<void(const ServiceRecord&)>;
    using Failed = std::function<void(const std::string& error)>;
    using Resolved = std::function<void(const ResolvedService&)>;
    using Stopped = std::function<void()>;

    virtual ~ServiceDiscovery() = default;

    // Publishes `service` on `port`; `done` runs once.
    virtual std::unique_ptr<Operation> publish(const ServiceRecord& service, std::uint16_t port, Published done) = 0;
    // Reports each service of `type` in `domain` as it is seen; `failed` ends the browse.
    virtual std::unique_ptr<Operation> browse(const std::string& type, const std::string& domain, Found found,
                                              Failed failed) = 0;
    // Resolves `service`; `resolved` may run more than once (one answer per address).
    // `stopped` runs once when the resolve ends: `timeout` of the current clock after the
    // start, or earlier when the resolve fails.
    std::unique_ptr<Operation> resolve(const ServiceRecord& service, platform::Clock::Duration timeout,
                                       Resolved resolved, Stopped stopped);

protected:
    // A backend's resolve without the time-out; `failed` ends it.
    virtual std::unique_ptr<Operation> startResolve(const ServiceRecord& service, Resolved resolved, Failed failed) = 0;
};

// The system's service discovery (the Avahi daemon). When no daemon answers, every
// operation reports its failure (publish and browse with the reason, resolve by
// stopping) instead of waiting.
std::unique_ptr<ServiceDiscovery> makeSystemServiceDiscovery();

} // namespace net
