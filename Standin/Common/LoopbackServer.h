// Socket plumbing of the stand-in servers' serving threads: a listener on
// 127.0.0.1 with a wake-up pipe for the poll loop, a queue of calls to run on
// the serving thread, and reading and sending on non-blocking connections.
// It knows nothing of any protocol.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace standin {

class LoopbackListener {
public:
    LoopbackListener() = default;
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Binds 127.0.0.1:port (0: any free port), listens and makes the wake-up
    // pipe; false (nothing left open) when any step fails.
    bool open(uint16_t port);
    // Closes the listener and the pipe. Safe to call twice.
    void close();

    uint16_t port() const { return port_; }
    int listenFd() const { return listenFd_; }
    int wakeFd() const { return wakeRead_; }

    // Makes the poll loop return; callable from any thread.
    void wake();
    // Empties the wake-up pipe after the poll loop saw it readable.
    void drainWake();
    // One waiting connection, non-blocking, or -1 when none is waiting.
    int accept();

private:
    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    uint16_t port_ = 0;
};

// Calls queued by any thread and run by the serving thread.
class CommandQueue {
public:
    void post(std::function<void()> fn);
    // Runs every call queued so far, in order, without holding the lock.
    void runAll();

private:
    std::mutex mutex_;  // guards commands_
    std::vector<std::function<void()>> commands_;
};

// What one poll of a serving loop saw.
struct PollOutcome {
    bool acceptable = false;     // a connection waits on the listener
    std::vector<short> revents;  // per connection, in the order given
};

// The serving thread of a stand-in: the listener, the calls queued for the
// thread, and the thread itself, which runs the owner's pass until stop().
class ServingThread {
public:
    ServingThread() = default;
    ~ServingThread() { stop(); }
    ServingThread(const ServingThread&) = delete;
    ServingThread& operator=(const ServingThread&) = delete;

    // Opens the listener on 127.0.0.1:port and runs pass() over and over on
    // a new thread until stop(); false when the listener cannot be opened.
    bool start(uint16_t port, std::function<void()> pass);
    // Ends the loop after its current pass, joins the thread and closes the
    // listener; false when it was not running.
    bool stop();
    bool running() const { return thread_.joinable(); }
    uint16_t port() const { return listener_.port(); }

    // From any thread: queue a call for the serving thread, or just wake it.
    void post(std::function<void()> fn);
    void wake() { listener_.wake(); }

    int accept() { return listener_.accept(); }

    // For the pass: waits at most timeoutMs for the wake-up pipe, the
    // listener or any connection (c->fd readable while reads(*c), or writable
    // while c->out holds bytes), then runs the queued calls.
    template <class Conns, class Reads>
    PollOutcome poll(const Conns& conns, int timeoutMs, Reads reads) {
        std::vector<pollfd> fds;
        fds.push_back({listener_.wakeFd(), POLLIN, 0});
        fds.push_back({listener_.listenFd(), POLLIN, 0});
        for (const auto& c : conns) {
            const short events = static_cast<short>((reads(*c) ? POLLIN : 0) | (c->out.empty() ? 0 : POLLOUT));
            fds.push_back({c->fd, events, 0});
        }
        ::poll(fds.data(), fds.size(), timeoutMs);
        if (fds[0].revents & POLLIN) {
            listener_.drainWake();
        }
        commands_.runAll();
        PollOutcome out;
        out.acceptable = (fds[1].revents & POLLIN) != 0;
        for (std::size_t i = 2; i < fds.size(); ++i) {
            out.revents.push_back(fds[i].revents);
        }
        return out;
    }

private:
    LoopbackListener listener_;
    CommandQueue commands_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Reads what waits on a non-blocking socket, at most kReadBudget bytes a call
// (a peer that writes as fast as it is read never holds the loop; the poll
// reports the rest); appends it to *in, or drops it when in is none. True when
// the peer has closed or the read failed.
constexpr std::size_t kReadBudget = 256 * 1024;
bool readAvailable(int fd, std::string* in);

enum class SendResult {
    Drained,     // everything went out
    WouldBlock,  // the socket is full; the rest stays in out
    Failed,      // the connection is gone
};

// Sends as much of out as the socket takes and erases what went out;
// *sentSome (if given) tells whether any byte went out.
SendResult sendPending(int fd, std::string& out, bool* sentSome = nullptr);

}  // namespace standin
