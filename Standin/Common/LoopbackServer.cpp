#include "Standin/Common/LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace standin {

LoopbackListener::~LoopbackListener() { close(); }

bool LoopbackListener::open(uint16_t port) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        return false;
    }
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // getsockname fills addr back in, so with port 0 the port read at the end is the one the
    // kernel chose.
    socklen_t len = sizeof addr;
    int fds[2];
    // The pipe is made last, so when any step fails only the listening socket is open and needs
    // closing.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    port_ = ntohs(addr.sin_port);
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    return true;
}

void LoopbackListener::close() {
    for (int* fd : {&listenFd_, &wakeRead_, &wakeWrite_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

void LoopbackListener::wake() {
    // The byte's value does not matter. If the pipe is full the write fails, but the pipe is
    // already readable, so poll still returns.
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &b, 1);
}

void LoopbackListener::drainWake() {
    char buf[64];
    // Reads until the non-blocking pipe is empty, so many wakes collapse into one poll return.
    while (::read(wakeRead_, buf, sizeof buf) > 0) {
    }
}

int LoopbackListener::accept() {
    return ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

void CommandQueue::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(fn));
}

void CommandQueue::runAll() {
    std::vector<std::function<void()>> todo;
    {
        std::lock_guard lock(mutex_);
        // The queue is taken out under the lock and run outside it, so a call can post more calls
        // without deadlocking; those run on a later pass.
        todo.swap(commands_);
    }
    for (auto& fn : todo) {
        fn();
    }
}

bool ServingThread::start(uint16_t port, std::function<void()> pass) {
    if (!listener_.open(port)) {
        return false;
    }
    // Cleared so the thread can start again after a stop().
    stopping_ = false;
    thread_ = std::thread([this, pass = std::move(pass)] {
        while (!stopping_) {
            pass();
        }
    });
    return true;
}

bool ServingThread::stop() {
    if (!thread_.joinable()) {
        return false;
    }
    stopping_ = true;
    wake();
    thread_.join();
    listener_.close();
    return true;
}

void ServingThread::post(std::function<void()> fn) {
    commands_.post(std::move(fn));
    wake();
}

bool readAvailable(int fd, std::string* in) {
    char buf[16384];
    // It stops after kReadBudget bytes and reports not ended even if more is waiting; a later poll
    // finds the rest.
    for (std::size_t total = 0; total < kReadBudget;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            if (in) {
                in->append(buf, static_cast<std::size_t>(n));
            }
            total += static_cast<std::size_t>(n);
            continue;
        }
        // A return of 0 (the peer closed) or any error other than EAGAIN counts as ended; only
        // EAGAIN means nothing more for now.
        return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
    return false;
}

SendResult sendPending(int fd, std::string& out, bool* sentSome) {
    if (sentSome) {
        *sentSome = false;
    }
    while (!out.empty()) {
        // MSG_NOSIGNAL makes a vanished peer give an error, which returns Failed, instead of a
        // SIGPIPE that would end the process.
        ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            // Erasing from the front keeps the unsent tail in order for the next flush.
            out.erase(0, static_cast<std::size_t>(n));
            if (sentSome) {
                *sentSome = true;
            }
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return SendResult::WouldBlock;
        } else {
            return SendResult::Failed;
        }
    }
    return SendResult::Drained;
}

}  // namespace standin
