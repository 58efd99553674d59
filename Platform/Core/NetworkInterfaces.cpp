/*
 * Lists the host's IPv4 addresses from getifaddrs and picks one by interface name or, without a
 * name, the first usable one.
 */
#include "Platform/Core/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace platform {

std::vector<InterfaceAddress> ipv4Interfaces()
{
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    // A failing getifaddrs gives an empty list, the same as a host with no IPv4 address.
    if (::getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // Entries without an address, of another family, or without a name are skipped. An
        // interface with several IPv4 addresses gives one entry for each.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_name)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            continue;
        out.push_back(
            {i->ifa_name, text, (i->ifa_flags & IFF_UP) != 0, (i->ifa_flags & IFF_LOOPBACK) != 0});
    }
    ::freeifaddrs(list);
    return out;
}

std::optional<std::string> ipv4AddressOf(const std::vector<InterfaceAddress>& list,
                                         const std::string& name)
{
    std::optional<std::string> found;
    for (const InterfaceAddress& a : list) {
        // With no name, the first entry that is up and not loopback returns at once. With a name,
        // the loop runs to the end, so the last matching entry wins.
        if (name.empty()) {
            if (a.up && !a.loopback)
                return a.address;
        } else if (a.name == name) {
            found = a.address;
        }
    }
    return found;
}

std::optional<std::string> ipv4AddressOf(const std::string& name)
{
    return ipv4AddressOf(ipv4Interfaces(), name);
}

} // namespace platform
