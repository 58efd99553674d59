// Network reachability facade.
//
// The host's answer comes from the kernel over a netlink route socket (see NetworkTable):
// ReachableViaWiFi when a link other than loopback is up and running with a routable
// address and a default route, else NotReachable (this platform tells no cellular path
// apart). Tests install a fixed answer instead.
//
// Changes are announced as kChangedNotification (object: the new Status), on the thread
// that noticed them:
// - on the default NotificationCenter by setFakeStatus() when the fixed answer changes,
//   and by refresh() when the answer differs from the one it last saw;
// - on its own center by a running ReachabilityMonitor, which follows the kernel's link,
//   address and route events as they come.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

namespace platform {

class NotificationCenter;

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
    static std::optional<Status> fakeStatus();
};

// Follows the network on a thread of its own and posts kChangedNotification on its
// center, on that thread, each time the status changes (not for the status it starts
// with). While a fake status is installed it posts nothing: the fake's changes are
// announced by setFakeStatus.
class ReachabilityMonitor {
public:
    // Follows the host: a netlink socket joined to the link, IPv4 and IPv6 address and
    // IPv4 and IPv6 route groups, read after a dump of the current state.
    explicit ReachabilityMonitor(NotificationCenter& center);
    // Follows the netlink messages that arrive on `fd`, a datagram socket it takes over,
    // starting from an empty table: how tests raise the kernel's events.
    ReachabilityMonitor(NotificationCenter& center, int fd);
    // Stops.
    ~ReachabilityMonitor();
    ReachabilityMonitor(const ReachabilityMonitor&) = delete;
    ReachabilityMonitor& operator=(const ReachabilityMonitor&) = delete;

    // Reads the current state and starts the thread; false (and nothing runs) when the
    // socket cannot be opened. Returns once the starting status is known.
    bool start();
    // Ends and joins the thread.
    void stop();

    // The fake status when one is installed, else the status of the monitor's table.
    Reachability::Status status() const;
    // Datagrams of events applied so far (the starting dump not counted).
    std::size_t eventsRead() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
