// Network reachability facade.
//
// The default answer is ReachableViaWiFi when the host has a network interface other than
// loopback that is up, running and has an address, else NotReachable. Tests install a
// fixed answer.
//
// Changes are announced as kChangedNotification on the default NotificationCenter (object:
// the new Status), on the thread that noticed them: setFakeStatus() when the fixed answer
// changes, refresh() when the host's answer differs from the one last seen. Nothing polls
// by itself; the screens call refresh() from a timer if they want to follow the host.
#pragma once

#include <optional>

namespace platform {

class Reachability {
public:
    enum class Status { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

    static constexpr const char* kChangedNotification = "kReachabilityChangedNotification";

    static Status currentStatus();
    static bool isReachable() { return currentStatus() != Status::NotReachable; }

    // Re-reads the status and posts kChangedNotification when it differs from the last one
    // seen. Returns the status.
    static Status refresh();

    // nullopt: back to asking the host.
    static void setFakeStatus(std::optional<Status> status);
};

} // namespace platform
