#include "Platform/Core/Reachability.h"

#include "Platform/Core/NotificationCenter.h"

#include <atomic>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

namespace {
// -1: ask the host; otherwise the fixed Status value.
std::atomic<int> g_fake{-1};
// Last status announced or read by refresh(); -1 before the first.
std::atomic<int> g_lastSeen{-1};

Reachability::Status hostStatus()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return Reachability::Status::NotReachable;
    bool up = false;
    for (ifaddrs* a = list; a && !up; a = a->ifa_next) {
        if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP) ||
            !(a->ifa_flags & IFF_RUNNING))
            continue;
        const int family = a->ifa_addr->sa_family;
        up = family == AF_INET || family == AF_INET6;
    }
    ::freeifaddrs(list);
    return up ? Reachability::Status::ReachableViaWiFi : Reachability::Status::NotReachable;
}

void announceIfChanged(Reachability::Status status)
{
    const int now = static_cast<int>(status);
    const int before = g_lastSeen.exchange(now);
    if (before != -1 && before != now)
        NotificationCenter::defaultCenter().post(Reachability::kChangedNotification, status);
}
} // namespace

Reachability::Status Reachability::currentStatus()
{
    const int fake = g_fake.load();
    if (fake >= 0)
        return static_cast<Status>(fake);
    return hostStatus();
}

Reachability::Status Reachability::refresh()
{
    const Status status = currentStatus();
    announceIfChanged(status);
    return status;
}

void Reachability::setFakeStatus(std::optional<Status> status)
{
    g_fake.store(status ? static_cast<int>(*status) : -1);
    // The first fixed answer is compared with what the host would say, so going from the
    // real network to a fake "no network" is announced as well.
    if (g_lastSeen.load() == -1)
        g_lastSeen.store(static_cast<int>(hostStatus()));
    announceIfChanged(currentStatus());
}

} // namespace platform
