// Loopback sockets for the tests: everything stays on 127.0.0.1 on ports the
// system picks.
#pragma once

#include <cstdint>

namespace loopback {

// Listening socket on 127.0.0.1 and a port the system chose; -1 on failure.
int listen(uint16_t *port);
// A socket bound to a free port without listening, so connecting to that
// port is refused; -1 on failure.
int refusingPort(uint16_t *port);
// A connected TCP pair; false on failure.
bool pair(int *client, int *server);
// Waits up to ms for events on fd; returns the revents (0 on time-out).
short waitFor(int fd, short events, int ms);
// Network-order address of 127.0.0.1.
uint32_t localhostAddress();
// Sets the kernel send or receive buffer size.
void setBuffers(int fd, int sendBytes, int recvBytes);
// Reads everything available within ms into out; returns the count read.
int drain(int fd, char *out, int cap, int ms);

}  // namespace loopback
