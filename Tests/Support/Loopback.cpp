/*
 * Helpers for tests that act as a TCP peer on 127.0.0.1. readExact and writeAll loop over poll,
 * recv and send until a whole count of bytes has moved or a bound is reached. LoopbackListener
 * binds port 0 and reads back the port the system chose. LoopbackClient connects at once and
 * bounds each read with SO_RCVTIMEO. unusedPort picks a port outside the system's range for port 0
 * and checks that it can be bound.
 */
#include "Tests/Support/Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <utility>

namespace kvtest {

namespace {

sockaddr_in loopbackAddress(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// getsockname's result is not checked; on failure the zeroed address gives port 0.
uint16_t boundPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

} // namespace

bool readExact(int fd, std::string& out, std::size_t n, int timeoutMs)
{
    out.clear();
    // One deadline for the whole read, so a peer that trickles bytes still ends within timeoutMs
    // in total, not timeoutMs per poll.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        // A poll result of 0 (time-out) or -1 (error) both give false, and out keeps the bytes
        // already read.
        if (::poll(&p, 1, static_cast<int>(left)) != 1) {
            return false;
        }
        char buf[65536];
        // Asks for no more than is still missing, so bytes past n stay in the socket for the next
        // read.
        const ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (r <= 0) {
            return false;
        }
        out.append(buf, static_cast<std::size_t>(r));
    }
    return true;
}

bool writeAll(int fd, const std::string& s)
{
    std::size_t done = 0;
    while (done < s.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE, which would end the test process.
        const ssize_t r = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (r <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(r);
    }
    return true;
}

LoopbackListener::LoopbackListener()
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopbackAddress(0);
    // On failure close() sets fd_ to -1, so ok() is false and port_ stays 0.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) {
        close();
        return;
    }
    port_ = boundPort(fd_);
}

LoopbackListener::~LoopbackListener()
{
    close();
}

// Set on the listening socket so that connections accepted afterwards inherit it; it must come
// before accept.
void LoopbackListener::setReceiveBuffer(int bytes)
{
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int LoopbackListener::accept(int timeoutMs)
{
    pollfd p{fd_, POLLIN, 0};
    // Both a time-out and a poll error give -1; accept4 itself can also return -1.
    if (::poll(&p, 1, timeoutMs) != 1) {
        return -1;
    }
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

void LoopbackListener::close()
{
    // Safe to call twice: the destructor after an explicit close() finds -1 and does nothing.
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
}

LoopbackClient::LoopbackClient(uint16_t port, int timeoutMs)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Splits milliseconds into seconds and microseconds, e.g. 2500 gives {2, 500000}. A value of 0
    // means reads never time out.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a = loopbackAddress(port);
    // A blocking connect; a refused one leaves the descriptor open until the destructor closes it.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

LoopbackClient::~LoopbackClient()
{
    ::close(fd_);
}

bool LoopbackClient::send(const std::string& bytes)
{
    return writeAll(fd_, bytes);
}

std::string LoopbackClient::read(std::size_t n)
{
    std::string out;
    char buf[4096];
    while (out.size() < n) {
        const ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
        if (r <= 0) {
            // A receive time-out returns -1, so eof_ is false; only a clean close (0) sets it.
            // eof_ changes only when a read comes up short.
            eof_ = r == 0;
            break;
        }
        out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
}

bool LoopbackClient::closedByPeer()
{
    char b;
    // Waits up to the receive time-out. A byte that arrives is consumed and gives false, as does a
    // time-out.
    return ::recv(fd_, &b, 1, 0) == 0;
}

namespace {

// The system's range of ports for connections and listeners bound to port 0.
std::pair<unsigned, unsigned> ephemeralRange()
{
    // The fallback when the file cannot be read or holds an implausible pair.
    unsigned low = 32768, high = 60999;
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned l = 0, h = 0;
    if (in >> l >> h && l >= 1 && l <= h && h <= 65535) {
        low = l;
        high = h;
    }
    return {low, high};
}

bool bindable(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a = loopbackAddress(port);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

} // namespace

uint16_t unusedPort()
{
    // Outside the range the system hands out for port 0: the connections and stand-in
    // servers of the tests running beside this one draw from that range, and one of them
    // could take a port picked there before this test binds it (or connects to it to be
    // refused). A random port below (or above) it, found free, stays free.
    const auto [low, high] = ephemeralRange();
    unsigned from = 0, to = 0;
    // Needs at least 1024 free ports below or above the range. With 32768–60999 the pick is from
    // 10000 to 32767.
    if (low > 11024) {
        from = 10000;
        to = low - 1;
    } else if (high < 64511) {
        from = high + 1;
        to = 65535;
    }
    if (from != 0) {
        // The process id is mixed into the seed so that test processes started together draw
        // different ports.
        std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
        std::uniform_int_distribution<unsigned> any(from, to);
        for (int i = 0; i < 200; ++i) {
            const auto port = static_cast<uint16_t>(any(pick));
            if (bindable(port))
                return port;
        }
    }
    // No room outside that range: one the system picks, just released.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Fallback: the port may be handed out again as soon as the socket closes. The bind's result
    // is not checked.
    sockaddr_in a = loopbackAddress(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const uint16_t port = boundPort(fd);
    ::close(fd);
    return port;
}

} // namespace kvtest
