// Netlink route messages as the kernel sends them, built by tests (links, addresses and
// routes appearing and going, in datagrams of one or more messages); a socket to raise
// them to a ReachabilityMonitor, and what the monitor then posts.
#pragma once

#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Reachability.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace platform::test {

// The link flags treated as a link that is up and running.
inline constexpr unsigned kLinkUp = IFF_UP | IFF_RUNNING | IFF_BROADCAST;

// The bytes of a textual IPv4 or IPv6 address.
inline std::string ip(const char* text)
{
    // Big enough for either family. Text that is neither gives an empty string.
    unsigned char b[16];
    if (::inet_pton(AF_INET, text, b) == 1)
        return std::string(reinterpret_cast<char*>(b), 4);
    if (::inet_pton(AF_INET6, text, b) == 1)
        return std::string(reinterpret_cast<char*>(b), 16);
    return {};
}

// Decides the family by size alone: 4 bytes is IPv4, any other size IPv6.
inline int familyOf(const std::string& address)
{
    return address.size() == 4 ? AF_INET : AF_INET6;
}

// Appends netlink messages to one byte string in call order. Each builder returns *this for
// chaining, and done() closes a multipart dump, so one send can carry several messages.
class Datagram {
public:
    Datagram& link(std::uint16_t type, int index, unsigned flags)
    {
        ifinfomsg m{};
        m.ifi_family = AF_UNSPEC;
        m.ifi_index = index;
        m.ifi_flags = flags;
        // Every link is named "eth0"; the 5 bytes include the terminating NUL.
        return message(type, &m, sizeof m, attribute(IFLA_IFNAME, "eth0", 5));
    }
    Datagram& address(std::uint16_t type, int index, const std::string& address,
                      unsigned char scope = RT_SCOPE_UNIVERSE, std::uint32_t flags = 0)
    {
        ifaddrmsg m{};
        m.ifa_family = static_cast<unsigned char>(familyOf(address));
        // The prefix lengths are fixed: 24 for IPv4, 64 for IPv6.
        m.ifa_prefixlen = address.size() == 4 ? 24 : 64;
        m.ifa_index = static_cast<std::uint32_t>(index);
        m.ifa_scope = scope;
        std::string attrs = attribute(IFA_ADDRESS, address.data(), address.size());
        // IPv4 messages also carry IFA_LOCAL with the same address; IPv6 ones carry only
        // IFA_ADDRESS.
        if (address.size() == 4)
            attrs += attribute(IFA_LOCAL, address.data(), address.size());
        attrs += attribute(IFA_FLAGS, &flags, sizeof flags);
        return message(type, &m, sizeof m, attrs);
    }
    // A route to `dstLen` bits (0: the default route) leaving through `links` (more than
    // one: a multipath route).
    Datagram& route(std::uint16_t type, int family, std::vector<int> links, unsigned char dstLen = 0,
                    unsigned char routeType = RTN_UNICAST, std::uint32_t table = RT_TABLE_MAIN)
    {
        rtmsg m{};
        m.rtm_family = static_cast<unsigned char>(family);
        m.rtm_dst_len = dstLen;
        // rtm_table has 8 bits, so ids of 256 and up put RT_TABLE_UNSPEC there. RTA_TABLE always
        // holds the full id, e.g. table 1000 gives rtm_table UNSPEC and RTA_TABLE 1000.
        m.rtm_table = static_cast<unsigned char>(table < 256 ? table : unsigned{RT_TABLE_UNSPEC});
        m.rtm_protocol = RTPROT_DHCP;
        m.rtm_scope = RT_SCOPE_UNIVERSE;
        m.rtm_type = routeType;
        std::string attrs = attribute(RTA_TABLE, &table, sizeof table);
        // One link gives RTA_OIF; any other count, an empty list included, gives an RTA_MULTIPATH
        // of rtnexthop entries.
        if (links.size() == 1) {
            const std::uint32_t oif = static_cast<std::uint32_t>(links[0]);
            attrs += attribute(RTA_OIF, &oif, sizeof oif);
        } else {
            std::string hops;
            for (int link : links) {
                rtnexthop hop{};
                // Each hop's length covers only its own header, since hops carry no nested
                // attributes.
                hop.rtnh_len = sizeof hop;
                hop.rtnh_ifindex = link;
                hops.append(reinterpret_cast<const char*>(&hop), sizeof hop);
            }
            attrs += attribute(RTA_MULTIPATH, hops.data(), hops.size());
        }
        return message(type, &m, sizeof m, attrs);
    }
    Datagram& done()
    {
        // A DONE message carries a 4-byte integer payload, here 0.
        const int zero = 0;
        return message(NLMSG_DONE, &zero, sizeof zero, {});
    }

    const std::string& bytes() const { return bytes_; }

private:
    // rta_len is the unpadded header plus data, and the buffer is zero-padded to RTA_SPACE. For
    // "eth0\0": length 9, space 12.
    static std::string attribute(unsigned short type, const void* data, std::size_t size)
    {
        rtattr a{};
        a.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        a.rta_type = type;
        std::string out(RTA_SPACE(size), '\0');
        std::memcpy(out.data(), &a, sizeof a);
        std::memcpy(out.data() + RTA_LENGTH(0), data, size);
        return out;
    }
    // nlmsg_len counts the netlink header, the aligned family header and the attributes. An
    // ifinfomsg with the name attribute gives 16 + 16 + 12 = 44. Sequence, flags and pid stay 0.
    Datagram& message(std::uint16_t type, const void* header, std::size_t headerSize, const std::string& attrs)
    {
        nlmsghdr h{};
        h.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(NLMSG_ALIGN(headerSize) + attrs.size()));
        h.nlmsg_type = type;
        std::string out(NLMSG_ALIGN(h.nlmsg_len), '\0');
        std::memcpy(out.data(), &h, sizeof h);
        std::memcpy(out.data() + NLMSG_HDRLEN, header, headerSize);
        std::memcpy(out.data() + NLMSG_HDRLEN + NLMSG_ALIGN(headerSize), attrs.data(), attrs.size());
        bytes_ += out;
        return *this;
    }

    std::string bytes_;
};

// A link up with a leased IPv4 address and a default route through it.
inline Datagram wiredNetwork(int index = 2)
{
    Datagram d;
    d.link(RTM_NEWLINK, index, kLinkUp)
        .address(RTM_NEWADDR, index, ip("192.168.1.20"))
        .route(RTM_NEWROUTE, AF_INET, {index});
    return d;
}

// The kernel's end of a monitor's event socket.
class KernelEvents {
public:
    // A datagram socketpair keeps message boundaries, so each raise() arrives as one receive. The
    // destructor closes only this end, because the monitor takes over fds_[0].
    KernelEvents() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds_), 0); }
    ~KernelEvents() { ::close(fds_[1]); }
    KernelEvents(const KernelEvents&) = delete;
    KernelEvents& operator=(const KernelEvents&) = delete;

    // The end to hand to ReachabilityMonitor, which takes it over.
    int monitorEnd() const { return fds_[0]; }
    void raise(const Datagram& d) const
    {
        // A short or failed send fails the test through ASSERT_EQ, which returns from raise().
        ASSERT_EQ(::send(fds_[1], d.bytes().data(), d.bytes().size(), 0), static_cast<ssize_t>(d.bytes().size()));
    }

private:
    int fds_[2] = {-1, -1};
};

// Collects a center's reachability notifications, posted on a monitor's thread.
class ReachabilityChanges {
public:
    explicit ReachabilityChanges(NotificationCenter& center) : center_(center)
    {
        // Keyed by this; the destructor removes the observer before the mutex and vector go away.
        // any_cast throws if a notification's object holds another type.
        center_.addObserver(Reachability::kChangedNotification, this, [this](const Notification& n) {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(std::any_cast<Reachability::Status>(n.object));
            changed_.notify_all();
        });
    }
    ~ReachabilityChanges() { center_.removeObserver(this); }
    ReachabilityChanges(const ReachabilityChanges&) = delete;
    ReachabilityChanges& operator=(const ReachabilityChanges&) = delete;

    // Waits (real time, bounded) until `count` changes have come; returns them all.
    std::vector<Reachability::Status> waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Gives up after ten seconds and returns a copy of what came, which may be fewer than
        // count, so callers check the size.
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= count; });
        return seen_;
    }

private:
    NotificationCenter& center_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Reachability::Status> seen_;
};

} // namespace platform::test
