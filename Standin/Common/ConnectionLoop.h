// The serving loop every stand-in server runs on its own thread: poll,
// accept, read, let the server take its protocol steps, flush what it
// queued, forget closed connections. The server supplies the steps through
// the hooks below; the loop knows nothing of any protocol.
#pragma once

#include "Standin/Common/LoopbackServer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace standin {

// What the loop keeps of one connection; a server derives its own record.
struct LoopConnection {
    int fd = -1;
    std::size_t id = 0;            // accept order, from 0
    std::string in;                // received, not yet taken by a step
    std::string out;               // queued for sending
    bool closeAfterFlush = false;  // close once out has gone
    bool closed = false;
};

// True when KV_STANDIN_DEBUG asks every stand-in for its trace.
inline bool standinDebugFromEnvironment() {
    const char* env = std::getenv("KV_STANDIN_DEBUG");
    return env && *env && std::strcmp(env, "0") != 0;
}

// Conn derives from LoopConnection. Every hook runs on the serving thread.
// The deriving server must call stopLoop() in its own destructor at the
// latest: the thread calls the hooks until then.
template <class Conn>
class ConnectionLoop {
public:
    // name: the trace's prefix; debug: trace to stderr (KV_STANDIN_DEBUG=1
    // turns it on as well).
    ConnectionLoop(const char* name, bool debug) : name_(name), debug_(debug || standinDebugFromEnvironment()) {}
    virtual ~ConnectionLoop() = default;
    ConnectionLoop(const ConnectionLoop&) = delete;
    ConnectionLoop& operator=(const ConnectionLoop&) = delete;

    bool startLoop(uint16_t port) {
        if (!thread_.start(port, [this] { pass(); })) {
            return false;
        }
        trace("listening on 127.0.0.1:%u", thread_.port());
        return true;
    }

    // Joins the serving thread, then closes every connection (the server's
    // onClosed() hook sees each). False when the loop was not running.
    bool stopLoop() {
        if (!thread_.stop()) {
            return false;
        }
        for (auto& c : conns_) {
            closeConn(*c);
        }
        conns_.clear();
        trace("stopped");
        return true;
    }

    bool running() const { return thread_.running(); }
    uint16_t port() const { return thread_.port(); }
    // From any thread: run fn on the serving thread, or just wake it.
    void post(std::function<void()> fn) { thread_.post(std::move(fn)); }
    void wake() { thread_.wake(); }

    void trace(const char* fmt, ...) const __attribute__((format(printf, 2, 3))) {
        if (!debug_) {
            return;
        }
        char line[1024];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(line, sizeof line, fmt, ap);
        va_end(ap);
        std::fprintf(stderr, "[%s:%u] %s\n", name_, thread_.port(), line);
    }

    void closeConn(Conn& c) {
        if (c.closed) {
            return;
        }
        trace("conn %zu: closed", c.id);
        ::close(c.fd);
        c.fd = -1;
        c.closed = true;
        onClosed(c);
    }

    // Closes every connection (on the serving thread).
    void dropAll() {
        post([this] {
            for (auto& c : conns_) {
                closeConn(*c);
            }
        });
    }

protected:
    // A new connection; its id is set.
    virtual void onAccepted(Conn& c) = 0;
    // One protocol step with the bytes in c.in; false when more are needed
    // (or the step closed the connection).
    virtual bool step(Conn& c) = 0;
    // False while the connection reads and drops whatever arrives.
    virtual bool keepsInput(const Conn&) const { return true; }
    // False while the server takes nothing more from c (what it would pass on
    // still waits elsewhere): the socket fills and holds the peer back. A peer
    // that hung up is read all the same.
    virtual bool readsNow(const Conn&) const { return true; }
    // The connection was closed (by either side, or by stopLoop()).
    virtual void onClosed(Conn&) {}
    // How long the next poll may wait.
    virtual int nextTimeoutMs() { return 200; }
    // After each poll, before connections are accepted and read.
    virtual void onPolled() {}
    // After reading, before flushing: queue what is due on c.
    virtual void produce(Conn&) {}
    // Some of c.out went out.
    virtual void onSent(Conn&) {}

    // The open connections, in accept order; serving thread only.
    std::vector<std::unique_ptr<Conn>> conns_;

private:
    void pass() {
        PollOutcome outcome = thread_.poll(conns_, nextTimeoutMs(), [this](const Conn& c) { return readsNow(c); });
        onPolled();
        if (outcome.acceptable) {
            acceptAll();
        }
        for (std::size_t i = 0; i < outcome.revents.size(); ++i) {
            Conn& c = *conns_[i];
            const short ev = outcome.revents[i];
            if (!c.closed && ((ev & (POLLHUP | POLLERR)) || ((ev & POLLIN) && readsNow(c)))) {
                readConn(c);
            }
        }
        for (auto& c : conns_) {
            if (!c->closed) {
                produce(*c);
            }
            if (!c->closed && (!c->out.empty() || c->closeAfterFlush)) {
                flush(*c);
            }
        }
        std::erase_if(conns_, [](const std::unique_ptr<Conn>& c) { return c->closed; });
    }

    void acceptAll() {
        while (true) {
            int fd = thread_.accept();
            if (fd < 0) {
                return;
            }
            auto c = std::make_unique<Conn>();
            c->fd = fd;
            c->id = acceptedCount_++;
            onAccepted(*c);
            conns_.push_back(std::move(c));
        }
    }

    void readConn(Conn& c) {
        bool ended = readAvailable(c.fd, keepsInput(c) ? &c.in : nullptr);
        while (!c.closed && step(c)) {
        }
        if (ended && !c.closed) {
            trace("conn %zu: peer closed", c.id);
            closeConn(c);
        }
    }

    void flush(Conn& c) {
        bool some = false;
        SendResult r = sendPending(c.fd, c.out, &some);
        if (some) {
            onSent(c);
        }
        if (r == SendResult::Failed || (r == SendResult::Drained && c.closeAfterFlush)) {
            closeConn(c);
        }
    }

    const char* name_;
    bool debug_;
    std::size_t acceptedCount_ = 0;
    ServingThread thread_;
};

}  // namespace standin
