#include "Platform/Core/ThreadStarter.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <utility>

namespace platform::detail {

namespace {

// The starter: made once when the program loads and kept until the process ends (queues
// made and destroyed while the program ends still need it).
class ThreadStarter {
public:
    static ThreadStarter& shared()
    {
        static ThreadStarter* starter = new ThreadStarter;
        return *starter;
    }

    // In a forked child the starter's thread is not there.
    static bool unavailable() { return s_forked.load(); }

    // Runs `start` on the starter's thread, after the starts asked for before it.
    void post(std::function<void()> start)
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_starts.push_back(std::move(start));
        }
        m_changed.notify_all();
    }

private:
    ThreadStarter()
    {
        ::pthread_atfork(nullptr, nullptr, [] { s_forked = true; });
        m_thread = std::thread([this] { run(); });
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return !m_starts.empty(); });
            std::function<void()> start = std::move(m_starts.front());
            m_starts.pop_front();
            lock.unlock();
            start();
            lock.lock();
        }
    }

    std::mutex m_mutex; // guards m_starts
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_starts;
    std::thread m_thread;
    static inline std::atomic<bool> s_forked{false};
};

// The starter's thread is there before the first queue is made.
[[maybe_unused]] const bool g_starterReady = (ThreadStarter::shared(), true);

} // namespace

void startThreadsElsewhere(std::function<void()> start)
{
    if (ThreadStarter::unavailable())
        start();
    else
        ThreadStarter::shared().post(std::move(start));
}

} // namespace platform::detail
