#include "LoopbackPair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace loopback {

uint32_t localhostAddress()
{
    return htonl(INADDR_LOOPBACK);
}

static int boundSocket(uint16_t *port)
{
    // SOCK_CLOEXEC keeps the descriptor out of any program the process later executes.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = localhostAddress();
    // Port 0 asks the kernel for a free port, and getsockname then reports which one it chose.
    a.sin_port = 0;
    socklen_t len = sizeof(a);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

int listen(uint16_t *port)
{
    int fd = boundSocket(port);
    // The backlog of 8 only matters while connections wait for accept.
    if (fd >= 0 && ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int refusingPort(uint16_t *port)
{
    return boundSocket(port);
}

bool pair(int *client, int *server)
{
    uint16_t port = 0;
    int l = listen(&port);
    if (l < 0) return false;
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = localhostAddress();
    a.sin_port = htons(port);
    if (c < 0 || ::connect(c, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
        if (c >= 0) ::close(c);
        ::close(l);
        return false;
    }
    // The blocking connect has already completed the handshake, so the connection is queued and
    // accept returns it; the listener is closed because only one connection is wanted.
    int s = ::accept(l, nullptr, nullptr);
    ::close(l);
    if (s < 0) {
        ::close(c);
        return false;
    }
    *client = c;
    *server = s;
    return true;
}

short waitFor(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    // poll gives 0 on time-out and -1 on error, and both become 0, so callers only test the event
    // bits.
    if (::poll(&p, 1, ms) <= 0) return 0;
    return p.revents;
}

void setBuffers(int fd, int sendBytes, int recvBytes)
{
    if (sendBytes > 0) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBytes, sizeof(sendBytes));
    if (recvBytes > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &recvBytes, sizeof(recvBytes));
}

int drain(int fd, char *out, int cap, int ms)
{
    int got = 0;
    // Stops at cap, when no data arrives within ms, or when recv returns 0 on a closed peer or
    // fails; ms applies to each wait, so the total time can exceed ms.
    while (got < cap && (waitFor(fd, POLLIN, ms) & POLLIN)) {
        ssize_t n = ::recv(fd, out + got, static_cast<size_t>(cap - got), MSG_DONTWAIT);
        if (n <= 0) break;
        got += static_cast<int>(n);
    }
    return got;
}

}  // namespace loopback
