// What the kernel says about the host's network, read from netlink route messages.
//
// The table holds the links, their usable routable addresses and the default routes that
// dump replies and events (RTM_NEWLINK, RTM_DELLINK, RTM_NEWADDR, RTM_DELADDR,
// RTM_NEWROUTE, RTM_DELROUTE) report. The host has a network when a link other than
// loopback is up and running, holds a routable address and carries a default route of
// that address's family. A link-local address (169.254.0.0/16, fe80::/10) is not
// routable: a cable without a lease is no network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>

namespace platform {

class NetworkTable {
public:
    struct Batch {
        bool wellFormed = true; // false: a message's lengths did not add up; the rest was skipped
        bool done = false;      // an NLMSG_DONE ended a dump
        bool failed = false;    // an NLMSG_ERROR with an error code came
    };

    // Applies one datagram of messages in order. Messages of other types are skipped;
    // a malformed one ends the datagram, keeping what came before it.
    Batch apply(const void* data, std::size_t size);
    void clear();

    bool hasNetwork() const;

private:
    void applyLink(std::uint16_t type, const unsigned char* body, std::size_t size);
    void applyAddress(std::uint16_t type, const unsigned char* body, std::size_t size);
    void applyRoute(std::uint16_t type, const unsigned char* body, std::size_t size);

    std::map<int, unsigned> links_; // index -> IFF_* flags
    // (link index, family, address bytes): routable and usable (not tentative).
    std::set<std::tuple<int, int, std::string>> addresses_;
    // (family, output link, table, priority) of each unicast default route.
    std::set<std::tuple<int, int, std::uint32_t, std::uint32_t>> defaultRoutes_;
};

} // namespace platform
