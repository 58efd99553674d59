/*
 * Keeps a picture of the host's network from rtnetlink messages and answers whether it has a
 * usable network. apply() walks a buffer of netlink messages and passes each link, address and
 * route message to applyLink, applyAddress or applyRoute. These update three sets: links_ with
 * each link's flags, addresses_ with usable addresses keyed by link, family and bytes, and
 * defaultRoutes_ with default routes keyed by family, link, table and priority. hasNetwork() joins
 * the three, and clear() empties all of them.
 */
#include "Platform/Core/NetworkTable.h"

#include <cstring>
#include <iterator>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <vector>

namespace platform {

namespace {

// Messages come from the kernel as bytes; every header is copied out (the buffer need
// not be aligned for it) after its length has been checked against what is left.
template <class T>
bool readAt(const unsigned char* data, std::size_t size, std::size_t offset, T& out)
{
    // offset is compared with size before the subtraction, so an offset past the end cannot make
    // size - offset wrap around.
    if (offset > size || size - offset < sizeof(T))
        return false;
    std::memcpy(&out, data + offset, sizeof(T));
    return true;
}

struct Attribute {
    unsigned short type;
    const unsigned char* data;
    std::size_t size;
};

// The attributes that follow a fixed header of `headerSize` bytes; a malformed one
// ends the list.
std::vector<Attribute> attributesOf(const unsigned char* body, std::size_t size, std::size_t headerSize)
{
    std::vector<Attribute> out;
    // Attributes start at the header size rounded up to netlink's 4-byte alignment; a 12-byte
    // rtmsg puts the first attribute at 12.
    std::size_t at = NLMSG_ALIGN(headerSize);
    rtattr rta;
    while (readAt(body, size, at, rta)) {
        // An attribute shorter than its own header, or longer than what is left, ends the list.
        // Attributes read before it are kept.
        if (rta.rta_len < sizeof(rtattr) || rta.rta_len > size - at)
            break;
        // Example: rta_len 8 is a 4-byte header plus 4 bytes of data. rta_len 5 gives 1 byte of
        // data and advances by RTA_ALIGN(5) = 8.
        out.push_back({rta.rta_type, body + at + RTA_LENGTH(0), rta.rta_len - RTA_LENGTH(0)});
        const std::size_t step = RTA_ALIGN(rta.rta_len);
        // When the padding of the last attribute would run past the end, the walk stops instead of
        // stepping outside.
        if (step > size - at)
            break;
        at += step;
    }
    return out;
}

bool u32Of(const Attribute& a, std::uint32_t& out)
{
    // A value shorter than four bytes is refused and `out` is left as it was, so the caller's
    // default stands.
    if (a.size < sizeof out)
        return false;
    std::memcpy(&out, a.data, sizeof out);
    return true;
}

bool routable(int family, const std::string& address)
{
    const auto* b = reinterpret_cast<const unsigned char*>(address.data());
    if (family == AF_INET && address.size() == 4) {
        const bool any = b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0;
        const bool loopback = b[0] == 127;
        const bool linkLocal = b[0] == 169 && b[1] == 254;
        const bool multicast = b[0] >= 224;
        return !any && !loopback && !linkLocal && !multicast;
    }
    if (family == AF_INET6 && address.size() == 16) {
        bool zeroPrefix = true; // :: and ::1
        for (int i = 0; i < 15; ++i)
            zeroPrefix = zeroPrefix && b[i] == 0;
        const bool unspecifiedOrLoopback = zeroPrefix && b[15] <= 1;
        const bool linkLocal = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
        const bool multicast = b[0] == 0xff;
        return !unspecifiedOrLoopback && !linkLocal && !multicast;
    }
    return false;
}

} // namespace

NetworkTable::Batch NetworkTable::apply(const void* data, std::size_t size)
{
    Batch batch;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t at = 0;
    nlmsghdr header;
    while (at < size) {
        // A header that does not fit, or that claims less than its own size or more than is left,
        // marks the batch malformed and returns at once. Messages before it have already changed
        // the table.
        if (!readAt(bytes, size, at, header) || header.nlmsg_len < NLMSG_HDRLEN ||
            header.nlmsg_len > size - at) {
            batch.wellFormed = false;
            return batch;
        }
        const unsigned char* body = bytes + at + NLMSG_HDRLEN;
        const std::size_t bodySize = header.nlmsg_len - NLMSG_HDRLEN;
        switch (header.nlmsg_type) {
        case NLMSG_DONE:
            batch.done = true;
            break;
        case NLMSG_ERROR: {
            nlmsgerr err;
            // An error message with code 0 is an acknowledgement and does not mark the batch
            // failed.
            if (readAt(body, bodySize, 0, err) && err.error != 0)
                batch.failed = true;
            break;
        }
        case RTM_NEWLINK:
        case RTM_DELLINK:
            applyLink(header.nlmsg_type, body, bodySize);
            break;
        case RTM_NEWADDR:
        case RTM_DELADDR:
            applyAddress(header.nlmsg_type, body, bodySize);
            break;
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            applyRoute(header.nlmsg_type, body, bodySize);
            break;
        default:
            break;
        }
        const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
        // Stops when the aligned length reaches or passes the end, so a last message without
        // trailing padding ends the loop. With size 40 and a message of length 38 at 0, the step
        // of 40 is not less than 40.
        if (step >= size - at)
            break;
        at += step;
    }
    return batch;
}

void NetworkTable::clear()
{
    links_.clear();
    addresses_.clear();
    defaultRoutes_.clear();
}

void NetworkTable::applyLink(std::uint16_t type, const unsigned char* body, std::size_t size)
{
    ifinfomsg info;
    if (!readAt(body, size, 0, info))
        return;
    if (type == RTM_NEWLINK) {
        // A new-link message for a known index replaces its flags.
        links_[info.ifi_index] = info.ifi_flags;
        return;
    }
    // A link that goes takes its addresses and routes with it.
    links_.erase(info.ifi_index);
    for (auto it = addresses_.begin(); it != addresses_.end();)
        it = std::get<0>(*it) == info.ifi_index ? addresses_.erase(it) : std::next(it);
    for (auto it = defaultRoutes_.begin(); it != defaultRoutes_.end();)
        it = std::get<1>(*it) == info.ifi_index ? defaultRoutes_.erase(it) : std::next(it);
}

void NetworkTable::applyAddress(std::uint16_t type, const unsigned char* body, std::size_t size)
{
    ifaddrmsg info;
    if (!readAt(body, size, 0, info))
        return;
    // Only IPv4 and IPv6 are kept. The length also checks the size of each address attribute.
    const std::size_t length = info.ifa_family == AF_INET ? 4 : info.ifa_family == AF_INET6 ? 16 : 0;
    if (length == 0)
        return;
    std::string address, local;
    // The 8-bit ifa_flags is the starting value. An IFA_FLAGS attribute, when present, replaces it
    // with its full 32 bits.
    std::uint32_t flags = info.ifa_flags;
    for (const Attribute& a : attributesOf(body, size, sizeof info)) {
        if (a.type == IFA_ADDRESS && a.size == length)
            address.assign(reinterpret_cast<const char*>(a.data), a.size);
        else if (a.type == IFA_LOCAL && a.size == length)
            local.assign(reinterpret_cast<const char*>(a.data), a.size);
        else if (a.type == IFA_FLAGS)
            u32Of(a, flags);
    }
    // On a point-to-point link IFA_ADDRESS is the peer and IFA_LOCAL our own address.
    const std::string own = local.empty() ? address : local;
    if (own.empty())
        return;
    const auto key = std::make_tuple(static_cast<int>(info.ifa_index), static_cast<int>(info.ifa_family), own);
    // An address is not usable while in duplicate address detection or after failing it, at link
    // or host scope, or when not routable. A new-address message for such an address removes any
    // earlier entry, so a tentative address stops counting and counts again once a later message
    // shows it ready.
    const bool usable = !(flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) && info.ifa_scope < RT_SCOPE_LINK &&
                        routable(info.ifa_family, own);
    if (type == RTM_NEWADDR && usable)
        addresses_.insert(key);
    else
        addresses_.erase(key); // removed, or no longer usable
}

void NetworkTable::applyRoute(std::uint16_t type, const unsigned char* body, std::size_t size)
{
    rtmsg info;
    if (!readAt(body, size, 0, info))
        return;
    // Only default routes count: prefix length 0, unicast, and IPv4 or IPv6.
    if (info.rtm_dst_len != 0 || info.rtm_type != RTN_UNICAST ||
        (info.rtm_family != AF_INET && info.rtm_family != AF_INET6))
        return;
    // The 8-bit table in the header is replaced by RTA_TABLE when present, which can carry ids
    // above 255.
    std::uint32_t table = info.rtm_table;
    std::uint32_t priority = 0;
    std::vector<int> links;
    for (const Attribute& a : attributesOf(body, size, sizeof info)) {
        std::uint32_t value = 0;
        if (a.type == RTA_TABLE && u32Of(a, value)) {
            table = value;
        } else if (a.type == RTA_PRIORITY && u32Of(a, value)) {
            priority = value;
        } else if (a.type == RTA_OIF && u32Of(a, value)) {
            links.push_back(static_cast<int>(value));
        } else if (a.type == RTA_MULTIPATH) {
            // A list of next hops, each naming its link.
            std::size_t at = 0;
            rtnexthop hop;
            // Each next hop is checked like an attribute: it must fit whole in what is left, and a
            // step that reaches the end stops the walk.
            while (readAt(a.data, a.size, at, hop) && hop.rtnh_len >= sizeof hop && hop.rtnh_len <= a.size - at) {
                links.push_back(hop.rtnh_ifindex);
                const std::size_t step = RTNH_ALIGN(hop.rtnh_len);
                if (step >= a.size - at)
                    break;
                at += step;
            }
        }
    }
    // Routes in the local table are left out; they are not default routes to a network.
    if (table == RT_TABLE_LOCAL)
        return;
    // A route with neither an output link nor next hops changes nothing, and a multipath route
    // adds or removes one entry per hop. Keys include table and priority, so two defaults on one
    // link with different metrics are separate entries, and deleting one leaves the other.
    for (int link : links) {
        const auto key = std::make_tuple(static_cast<int>(info.rtm_family), link, table, priority);
        if (type == RTM_NEWROUTE)
            defaultRoutes_.insert(key);
        else
            defaultRoutes_.erase(key);
    }
}

bool NetworkTable::hasNetwork() const
{
    // Returns true as soon as one usable address sits on a link that is up, running and not
    // loopback and that carries a default route of the same family. An address whose link is
    // unknown is skipped.
    for (const auto& [index, family, address] : addresses_) {
        const auto link = links_.find(index);
        if (link == links_.end())
            continue;
        const unsigned flags = link->second;
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK))
            continue;
        for (const auto& route : defaultRoutes_) {
            if (std::get<0>(route) == family && std::get<1>(route) == index)
                return true;
        }
    }
    return false;
}

} // namespace platform
