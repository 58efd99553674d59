// A small HTTP/1.1 server on 127.0.0.1 at a port the kernel picks, serving pictures from
// a table and counting the requests for each path. A path can be held: its answer waits
// until release() is called. One request per connection.
#pragma once

#include <QBuffer>
#include <QImage>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace viewstest {

// PNG bytes of a picture filled with one colour.
inline std::string pngOf(int width, int height, QColor colour)
{
    QImage img(width, height, QImage::Format_ARGB32);
    img.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes.toStdString();
}

// A loopback port nobody listens on.
inline std::uint16_t closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

class LoopbackImageServer {
public:
    struct Answer {
        int status = 200;
        std::string contentType = "image/png";
        std::string body;
    };

    LoopbackImageServer()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listen, 16);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { acceptLoop(); });
    }

    ~LoopbackImageServer()
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_stop = true;
            m_held.clear();
        }
        m_cv.notify_all();
        m_thread.join();
        for (std::thread& t : m_workers)
            t.join();
        ::close(m_listen);
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    void serve(const std::string& path, Answer answer)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_answers[path] = std::move(answer);
    }
    void hold(const std::string& path)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_held.insert(path);
    }
    void release(const std::string& path)
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_held.erase(path);
        }
        m_cv.notify_all();
    }
    int requests(const std::string& path) const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        auto it = m_counts.find(path);
        return it == m_counts.end() ? 0 : it->second;
    }
    int totalRequests() const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        int n = 0;
        for (const auto& [path, count] : m_counts)
            n += count;
        return n;
    }

private:
    bool readable(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        for (;;) {
            {
                std::lock_guard<std::mutex> g(m_mutex);
                if (m_stop)
                    return false;
            }
            const int n = ::poll(&p, 1, 20);
            if (n != 0)
                return n > 0;
        }
    }

    void acceptLoop()
    {
        while (readable(m_listen)) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            m_workers.emplace_back([this, fd] { answer(fd); });
        }
    }

    void answer(int fd)
    {
        std::string request;
        char buf[2048];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 && readable(fd)) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        const auto sp1 = request.find(' ');
        const auto sp2 = request.find(' ', sp1 + 1);
        const std::string path = sp1 == std::string::npos || sp2 == std::string::npos
                                     ? std::string()
                                     : request.substr(sp1 + 1, sp2 - sp1 - 1);
        Answer a;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_counts[path];
            m_cv.wait(lock, [&] { return m_stop || !m_held.count(path); });
            auto it = m_answers.find(path);
            if (it != m_answers.end())
                a = it->second;
            else
                a = Answer{404, "text/plain", "not found"};
        }
        std::string reply = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Type: " + a.contentType +
                            "\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\nConnection: close\r\n\r\n" +
                            a.body;
        std::size_t sent = 0;
        while (sent < reply.size()) {
            const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }

    int m_listen = -1;
    std::uint16_t m_port = 0;
    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_cv;
    bool m_stop = false;
    std::map<std::string, Answer> m_answers;
    std::set<std::string> m_held;
    std::map<std::string, int> m_counts;
    std::thread m_thread;
    std::vector<std::thread> m_workers; // touched by the accept thread only, joined after it
};

} // namespace viewstest
