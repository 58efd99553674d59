// The peer side of the socket targets: one listener on 127.0.0.1 for the process, one
// accepted connection per input that sends the input and then closes its sending side,
// so the client under test reads exactly those bytes and then the end of the stream.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "Tests/Support/Loopback.h"

namespace kvfuzz {

// Bytes sent per input at most: far below what the socket buffers hold, so sending
// never waits for the client.
inline constexpr size_t kMaxPeerBytes = 64 * 1024;

inline kvtest::LoopbackListener& listener()
{
    static kvtest::LoopbackListener l;
    return l;
}

class PeerConnection {
public:
    // Takes the client's connection, stepping the client until it has dialled (its
    // first steps may still be resolving the address). False when none came in 2 s.
    template <typename Step>
    bool accept(Step step)
    {
        for (int i = 0; i < 2000 && fd_ < 0; ++i) {
            if (!step()) return false;
            fd_ = listener().accept(1);
        }
        return fd_ >= 0;
    }
    ~PeerConnection()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    void sendAndFinish(const std::string& bytes)
    {
        kvtest::writeAll(fd_, bytes.substr(0, kMaxPeerBytes));
        ::shutdown(fd_, SHUT_WR);
    }
    // Reads and drops what the client sent so far.
    void drain()
    {
        char buf[4096];
        while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }

private:
    int fd_ = -1;
};

}  // namespace kvfuzz
