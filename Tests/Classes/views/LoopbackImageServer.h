// A small HTTP/1.1 server on 127.0.0.1 at a port the system picks, serving pictures from
// a table and counting the requests for each path. A path can be held: its answer waits
// until release() is called. One request per connection.
#pragma once

#include "Tests/Support/Loopback.h"

#include <QBuffer>
#include <QImage>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

class LoopbackImageServer {
public:
    struct Answer {
        int status = 200;
        std::string contentType = "image/png";
        std::string body;
    };

    // m_listener is constructed before the body runs, so the port is bound before the accept
    // thread starts.
    LoopbackImageServer()
    {
        m_thread = std::thread([this] { acceptLoop(); });
    }

    ~LoopbackImageServer()
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_stop = true;
            // Clearing the held paths lets workers that are waiting send their answers during
            // shutdown.
            m_held.clear();
        }
        m_cv.notify_all();
        // The accept thread is joined first, so m_workers no longer grows while it is being
        // joined.
        m_thread.join();
        for (std::thread& t : m_workers)
            t.join();
    }

    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_listener.port()) + path;
    }

    void serve(const std::string& path, Answer answer)
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // A later call for the same path replaces the earlier answer.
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

private:
    bool stopping() const
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_stop;
    }

    void acceptLoop()
    {
        while (!stopping()) {
            const int fd = m_listener.accept(20);
            // Each connection gets its own worker thread, so a held answer does not block other
            // paths.
            if (fd >= 0)
                m_workers.emplace_back([this, fd] { answer(fd); });
        }
    }

    // The request line and headers; the requests carry no body.
    std::string readHead(int fd) const
    {
        std::string head;
        char buf[2048];
        pollfd p{fd, POLLIN, 0};
        // Reads until the blank line that ends the head, 64 KiB have arrived, poll finds nothing
        // for 5000 ms, or recv reports an end or an error.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && ::poll(&p, 1, 5000) == 1) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            head.append(buf, static_cast<std::size_t>(n));
        }
        return head;
    }

    void answer(int fd)
    {
        const std::string head = readHead(fd);
        const auto sp1 = head.find(' ');
        const auto sp2 = head.find(' ', sp1 + 1);
        const std::string path =
            sp1 == std::string::npos || sp2 == std::string::npos ? std::string() : head.substr(sp1 + 1, sp2 - sp1 - 1);
        Answer a{404, "text/plain", "not found"};
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_counts[path];
            // Waits while the path is held, unless the server is stopping.
            m_cv.wait(lock, [&] { return m_stop || !m_held.count(path); });
            auto it = m_answers.find(path);
            if (it != m_answers.end())
                a = it->second;
        }
        // The answer is copied under the lock and written after the lock is released. Connection:
        // close matches the single request per connection.
        kvtest::writeAll(fd, "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Type: " + a.contentType +
                                 "\r\nContent-Length: " + std::to_string(a.body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + a.body);
        ::close(fd);
    }

    kvtest::LoopbackListener m_listener;
    mutable std::mutex m_mutex; // guards everything below but the threads
    std::condition_variable m_cv;
    bool m_stop = false;
    std::map<std::string, Answer> m_answers;
    std::set<std::string> m_held;
    std::map<std::string, int> m_counts;
    std::thread m_thread;
    std::vector<std::thread> m_workers; // touched by the accept thread only, joined after it
};

} // namespace viewstest
