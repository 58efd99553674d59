#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/BlockingCall.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

namespace {
thread_local SerialQueue* t_currentQueue = nullptr;
} // namespace

struct SerialQueue::Impl {
    std::string name;
    Clock* clock;

    std::mutex mutex; // guards everything below
    std::condition_variable_any cv;
    std::deque<std::function<void()>> ready;
    // Delayed work by (due time, submission number): equal due times keep their order.
    std::map<std::pair<Clock::TimePoint, std::uint64_t>, std::function<void()>> delayed;
    std::uint64_t nextSeq = 0;
    bool changed = false;
    bool stopping = false;

    std::thread thread;

    void run(SerialQueue* owner)
    {
        t_currentQueue = owner;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (!delayed.empty()) {
                const Clock::TimePoint now = clock->monotonicNow();
                while (!delayed.empty() && delayed.begin()->first.first <= now) {
                    ready.push_back(std::move(delayed.begin()->second));
                    delayed.erase(delayed.begin());
                }
            }
            if (!ready.empty()) {
                std::function<void()> fn = std::move(ready.front());
                ready.pop_front();
                lock.unlock();
                fn();
                fn = nullptr; // captured state dies on the queue, before the next item
                lock.lock();
                continue;
            }
            if (stopping)
                break;
            changed = false;
            if (!delayed.empty()) {
                const Clock::TimePoint due = delayed.begin()->first.first;
                clock->waitUntil(lock, cv, due, [this] { return changed || stopping; });
            } else {
                cv.wait(lock, [this] { return changed || stopping; });
            }
        }
        t_currentQueue = nullptr;
    }
};

SerialQueue::SerialQueue(std::string name, Clock* clock) : impl_(std::make_unique<Impl>())
{
    impl_->name = std::move(name);
    impl_->clock = clock ? clock : &Clock::current();
    impl_->thread = std::thread([this] { impl_->run(this); });
}

SerialQueue::~SerialQueue()
{
    // Delayed work not yet due is dropped, the queue is going away. It is destroyed
    // without the lock held, since what it captured may post to this queue (or take a
    // lock a running item holds while it posts); work posted so meanwhile still runs.
    for (;;) {
        std::map<std::pair<Clock::TimePoint, std::uint64_t>, std::function<void()>> dropped;
        {
            std::lock_guard<std::mutex> g(impl_->mutex);
            if (impl_->delayed.empty()) {
                impl_->stopping = true;
                break;
            }
            dropped.swap(impl_->delayed);
        }
    }
    impl_->cv.notify_all();
    impl_->thread.join();
}

namespace {

// Made on first use, destroyed at exit after the work it was given: each item joins one
// queue. On the real clock: a test's clock may be gone before the process ends.
SerialQueue& reaper()
{
    static RealClock realClock;
    static SerialQueue queue("queueReaper", &realClock);
    return queue;
}

} // namespace

void SerialQueue::destroyLater(std::unique_ptr<SerialQueue> queue)
{
    if (!queue)
        return;
    // std::function needs a copyable callable, hence the shared holder.
    auto held = std::make_shared<std::unique_ptr<SerialQueue>>(std::move(queue));
    reaper().async([held] { held->reset(); });
}

void SerialQueue::waitForDestroyed()
{
    reaper().sync([] {});
}

const std::string& SerialQueue::name() const
{
    return impl_->name;
}

void SerialQueue::async(std::function<void()> fn)
{
    if (!fn)
        return;
    {
        std::lock_guard<std::mutex> g(impl_->mutex);
        impl_->ready.push_back(std::move(fn));
        impl_->changed = true;
    }
    impl_->cv.notify_all();
}

void SerialQueue::asyncAfter(Clock::Duration delay, std::function<void()> fn)
{
    if (!fn)
        return;
    const Clock::TimePoint due = deadlineAfter(impl_->clock->monotonicNow(), delay);
    {
        std::lock_guard<std::mutex> g(impl_->mutex);
        impl_->delayed.emplace(std::make_pair(due, impl_->nextSeq++), std::move(fn));
        impl_->changed = true;
    }
    impl_->cv.notify_all();
}

void SerialQueue::sync(const std::function<void()>& fn)
{
    if (!fn)
        return;
    if (isCurrent()) {
        fn();
        return;
    }
    detail::submitAndWait([this](std::function<void()> call) { async(std::move(call)); }, fn);
}

bool SerialQueue::isCurrent() const
{
    return t_currentQueue == this;
}

SerialQueue* SerialQueue::current()
{
    return t_currentQueue;
}

} // namespace platform
