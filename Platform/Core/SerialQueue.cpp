#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/BlockingCall.h"
#include "Platform/Core/ThreadStarter.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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
    bool threadStarted = false; // `thread` is set (guarded by `mutex`)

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
    // Work given meanwhile waits in the queue; the destructor waits for the start.
    auto start = [this] {
        std::thread started([this] { impl_->run(this); });
        // Told under the lock: once the destructor sees the start it frees the queue, so
        // nothing of it may be touched after the lock is let go.
        std::lock_guard<std::mutex> g(impl_->mutex);
        impl_->thread = std::move(started);
        impl_->threadStarted = true;
        impl_->cv.notify_all();
    };
    detail::startThreadsElsewhere(std::move(start));
}

SerialQueue::~SerialQueue()
{
    {
        std::unique_lock<std::mutex> lock(impl_->mutex);
        impl_->cv.wait(lock, [this] { return impl_->threadStarted; });
    }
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

// The shared queues by name, in the order they were made. Destroyed at exit, each after
// the work it was given.
struct SharedQueues {
    // On the real clock, as the reaper; it outlives the queues.
    RealClock clock;
    std::mutex mutex;
    std::vector<std::unique_ptr<SerialQueue>> queues;
};

SharedQueues& sharedQueues()
{
    static SharedQueues shared;
    return shared;
}

} // namespace

SerialQueue& SerialQueue::shared(const std::string& name)
{
    SharedQueues& s = sharedQueues();
    std::lock_guard<std::mutex> g(s.mutex);
    for (const auto& q : s.queues)
        if (q->name() == name)
            return *q;
    s.queues.push_back(std::make_unique<SerialQueue>(name, &s.clock));
    return *s.queues.back();
}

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
    std::vector<SerialQueue*> shared;
    {
        SharedQueues& s = sharedQueues();
        std::lock_guard<std::mutex> g(s.mutex);
        for (const auto& q : s.queues)
            shared.push_back(q.get());
    }
    for (SerialQueue* q : shared)
        q->sync([] {});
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
