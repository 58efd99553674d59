// Sockets on 127.0.0.1 for tests that play a peer by hand. Every wait is
// bounded, so a silent peer fails a test instead of hanging it.
#pragma once

#include <cstdint>
#include <string>

namespace kvtest {

// Reads exactly n bytes into out within timeoutMs; false on close, error or
// time-out (out then holds what came).
bool readExact(int fd, std::string& out, std::size_t n, int timeoutMs = 5000);
// Sends all of s; false when the connection failed.
bool writeAll(int fd, const std::string& s);

// A listening socket on 127.0.0.1 with a port the system picks.
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool ok() const { return fd_ >= 0; }
    uint16_t port() const { return port_; }
    // Receive buffer of the connections accepted later.
    void setReceiveBuffer(int bytes);
    // One connection within timeoutMs; -1 when none came.
    int accept(int timeoutMs = 5000);
    void close();

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A blocking client connection to 127.0.0.1:port whose reads give up after
// timeoutMs.
class LoopbackClient {
public:
    explicit LoopbackClient(uint16_t port, int timeoutMs = 5000);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return connected_; }
    // True when every byte went out.
    bool send(const std::string& bytes);
    // Exactly n bytes, or fewer when the peer closed or stayed silent.
    std::string read(std::size_t n);
    // The last short read ended because the peer closed.
    bool eof() const { return eof_; }
    // Reads one byte: true when the peer has closed the connection.
    bool closedByPeer();

private:
    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
};

// A port on 127.0.0.1 that nothing listens on, outside the range the system gives out
// for port 0, so the tests beside this one do not take it before this one binds it.
uint16_t unusedPort();

} // namespace kvtest
