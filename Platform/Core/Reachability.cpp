#include "Platform/Core/Reachability.h"

#include <atomic>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

namespace {
// -1: ask the host; otherwise the fixed Status value.
std::atomic<int> g_fake{-1};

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
} // namespace

Reachability::Status Reachability::currentStatus()
{
    const int fake = g_fake.load();
    if (fake >= 0)
        return static_cast<Status>(fake);
    return hostStatus();
}

void Reachability::setFakeStatus(std::optional<Status> status)
{
    g_fake.store(status ? static_cast<int>(*status) : -1);
}

} // namespace platform
