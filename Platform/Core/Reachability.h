// Network reachability facade.
//
// The default answer is ReachableViaWiFi when the host has a network interface other than
// loopback that is up and has an address, else NotReachable. Tests install a fixed answer.
#pragma once

#include <optional>

namespace platform {

class Reachability {
public:
    enum class Status { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

    static Status currentStatus();
    static bool isReachable() { return currentStatus() != Status::NotReachable; }

    // nullopt: back to asking the host.
    static void setFakeStatus(std::optional<Status> status);
};

} // namespace platform
