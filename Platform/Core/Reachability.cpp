#include "Platform/Core/Reachability.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/NetworkTable.h"
#include "Platform/Core/NotificationCenter.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr const char* kTag = "Reachability";

// -1: ask the host; otherwise the fixed Status value.
std::atomic<int> g_fake{-1};
// Last status announced or read by refresh(); -1 before the first.
std::atomic<int> g_lastSeen{-1};

// Large enough for any one netlink datagram of the route family.
constexpr std::size_t kReceiveBytes = 64 * 1024;
// A dump that stalls this long is given up.
constexpr int kDumpWaitMs = 2000;

Reachability::Status statusOf(const NetworkTable& table)
{
    return table.hasNetwork() ? Reachability::Status::ReachableViaWiFi : Reachability::Status::NotReachable;
}

int openRouteSocket(unsigned groups)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads one datagram into `buffer`; its size, 0 for none waiting, -1 on an error
// (errno set; a datagram larger than the buffer counts as ENOBUFS, as lost events do).
ssize_t receiveDatagram(int fd, std::vector<unsigned char>& buffer)
{
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
    if (static_cast<std::size_t>(n) > buffer.size()) {
        errno = ENOBUFS;
        return -1;
    }
    return n;
}

// Asks for one dump (links, addresses or routes of every family) and applies its replies.
bool dumpOne(int fd, NetworkTable& table, std::uint16_t type, std::uint32_t seq)
{
    // The request's body is the type's own header, all zero: every family, no filter.
    const std::size_t bodySize = type == RTM_GETLINK ? sizeof(ifinfomsg)
                                 : type == RTM_GETADDR ? sizeof(ifaddrmsg)
                                                       : sizeof(rtmsg);
    struct {
        nlmsghdr header;
        unsigned char body[64];
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(bodySize);
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = seq;
    if (::send(fd, &request, request.header.nlmsg_len, 0) < 0)
        return false;
    std::vector<unsigned char> buffer(kReceiveBytes);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kDumpWaitMs) <= 0)
            return false;
        const ssize_t n = receiveDatagram(fd, buffer);
        if (n < 0)
            return false;
        const NetworkTable::Batch batch = table.apply(buffer.data(), static_cast<std::size_t>(n));
        if (batch.failed || !batch.wellFormed)
            return false;
        if (batch.done)
            return true;
    }
}

// Fills `table` with the host's current links, addresses and routes.
bool dumpHost(NetworkTable& table)
{
    const int fd = openRouteSocket(0);
    if (fd < 0)
        return false;
    const bool ok = dumpOne(fd, table, RTM_GETLINK, 1) && dumpOne(fd, table, RTM_GETADDR, 2) &&
                    dumpOne(fd, table, RTM_GETROUTE, 3);
    ::close(fd);
    return ok;
}

Reachability::Status hostStatus()
{
    NetworkTable table;
    if (!dumpHost(table)) {
        logWarning(kTag, std::string("cannot read the network state: ") + std::strerror(errno));
        return Reachability::Status::NotReachable;
    }
    return statusOf(table);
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
    if (const auto fake = fakeStatus())
        return *fake;
    return hostStatus();
}

Reachability::Status Reachability::refresh()
{
    const Status status = currentStatus();
    announceIfChanged(status);
    return status;
}

std::optional<Reachability::Status> Reachability::fakeStatus()
{
    const int fake = g_fake.load();
    if (fake < 0)
        return std::nullopt;
    return static_cast<Status>(fake);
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

// --- ReachabilityMonitor -------------------------------------------------------------

struct ReachabilityMonitor::Impl {
    NotificationCenter& center;
    const bool followsHost;
    int fd = -1;                        // the event socket (or the test's)
    int wakeRead = -1, wakeWrite = -1;  // stop() wakes the thread's poll through this pipe
    std::thread thread;

    mutable std::mutex mutex; // guards table, lastStatus and events
    NetworkTable table;
    Reachability::Status lastStatus = Reachability::Status::NotReachable;
    std::size_t events = 0;

    Impl(NotificationCenter& c, bool host, int socket) : center(c), followsHost(host), fd(socket) {}

    ~Impl()
    {
        for (int f : {fd, wakeRead, wakeWrite})
            if (f >= 0)
                ::close(f);
    }

    // Applies a datagram (or, with none, a fresh dump) and posts a changed status.
    void update(const unsigned char* data, std::size_t size, bool redump)
    {
        Reachability::Status now;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (redump) {
                table.clear();
                if (!dumpHost(table))
                    logWarning(kTag, "cannot read the network state again");
            } else if (!table.apply(data, size).wellFormed) {
                logWarning(kTag, "malformed netlink message of " + std::to_string(size) + " bytes left out");
            }
            ++events;
            now = statusOf(table);
            if (now == lastStatus)
                return;
            lastStatus = now;
        }
        if (!Reachability::fakeStatus()) {
            logInfo(kTag, now == Reachability::Status::NotReachable ? "network lost" : "network back");
            center.post(Reachability::kChangedNotification, now);
        }
    }

    void run()
    {
        std::vector<unsigned char> buffer(kReceiveBytes);
        for (;;) {
            pollfd fds[2] = {{wakeRead, POLLIN, 0}, {fd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[0].revents)
                return; // stop()
            const short events = fds[1].revents;
            if (events & POLLNVAL)
                return;
            if (!(events & (POLLIN | POLLERR))) {
                if (events & POLLHUP)
                    return;
                continue;
            }
            // POLLERR: a netlink socket reports lost events so; recv says ENOBUFS.
            const ssize_t n = receiveDatagram(fd, buffer);
            if (n == 0 && (events & POLLHUP))
                return; // the other end has gone
            if (n < 0 && errno == ENOBUFS && followsHost) {
                // Events were lost: read the whole state again.
                update(nullptr, 0, true);
            } else if (n < 0) {
                logWarning(kTag, std::string("network events end: ") + std::strerror(errno));
                return;
            } else if (n > 0) {
                update(buffer.data(), static_cast<std::size_t>(n), false);
            }
        }
    }
};

ReachabilityMonitor::ReachabilityMonitor(NotificationCenter& center)
    : impl_(std::make_unique<Impl>(center, true, -1))
{
}

ReachabilityMonitor::ReachabilityMonitor(NotificationCenter& center, int fd)
    : impl_(std::make_unique<Impl>(center, false, fd))
{
}

ReachabilityMonitor::~ReachabilityMonitor()
{
    stop();
}

bool ReachabilityMonitor::start()
{
    Impl& m = *impl_;
    if (m.thread.joinable())
        return true;
    if (m.followsHost && m.fd < 0) {
        // Joined before the dump: an event during it is read afterwards and applied on
        // top, which leaves each link, address and route as its last report says.
        m.fd = openRouteSocket(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                               RTMGRP_IPV6_ROUTE);
        if (m.fd < 0) {
            logWarning(kTag, std::string("cannot follow network events: ") + std::strerror(errno));
            return false;
        }
        std::lock_guard<std::mutex> lock(m.mutex);
        if (!dumpHost(m.table))
            logWarning(kTag, "cannot read the network state; following events only");
        m.lastStatus = statusOf(m.table);
    }
    if (m.fd < 0)
        return false;
    if (m.wakeRead < 0) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return false;
        m.wakeRead = pipeFds[0];
        m.wakeWrite = pipeFds[1];
    }
    m.thread = std::thread([&m] { m.run(); });
    return true;
}

void ReachabilityMonitor::stop()
{
    Impl& m = *impl_;
    if (!m.thread.joinable())
        return;
    const char byte = 1;
    while (::write(m.wakeWrite, &byte, 1) < 0 && errno == EINTR) {
    }
    m.thread.join();
    // Ready for another start(): the pipe is emptied.
    char drain[16];
    while (::read(m.wakeRead, drain, sizeof drain) < 0 && errno == EINTR) {
    }
}

std::size_t ReachabilityMonitor::eventsRead() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->events;
}

Reachability::Status ReachabilityMonitor::status() const
{
    if (const auto fake = Reachability::fakeStatus())
        return *fake;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->lastStatus;
}

} // namespace platform
