#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/BlockingCall.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/ThreadStarter.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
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
    // The thread has left its loop: what is given from then on runs on the giver's
    // thread (a queue kept for the life of the process, ended at exit).
    bool finished = false;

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
            if (stopping) {
                finished = true;
                break;
            }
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

    // Runs the work already given (not delayed work that is not yet due, which is
    // dropped), then joins the thread. From the queue's own thread (the process ended in
    // one of its items) the thread is left to end by itself.
    void end()
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [this] { return threadStarted; });
        }
        // Delayed work not yet due is destroyed without the lock held, since what it
        // captured may post to this queue (or take a lock a running item holds while it
        // posts); work posted so meanwhile still runs.
        for (;;) {
            std::map<std::pair<Clock::TimePoint, std::uint64_t>, std::function<void()>> dropped;
            {
                std::lock_guard<std::mutex> g(mutex);
                if (delayed.empty()) {
                    stopping = true;
                    break;
                }
                dropped.swap(delayed);
            }
        }
        cv.notify_all();
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
            thread.join();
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
    impl_->end();
}

namespace {

// The reaper and the shared queues are kept for the life of the process: work handed off
// while the process ends (an item still running, a static's destructor) may still give
// them work. At exit, a hook registered with the first of them lets the reaper run what
// it was given (its items may hand work to the shared queues), then each shared queue,
// and joins their threads; from then on each runs what it is given on the giver's thread,
// so that work still runs and nothing waits for a thread that is gone. On the real clock:
// a test's clock may be gone before the process ends.
struct KeptQueues {
    RealClock clock;
    std::mutex mutex; // guards shared
    std::unique_ptr<SerialQueue> reaper;
    // By name, in the order they were made.
    std::vector<std::unique_ptr<SerialQueue>> shared;
};

} // namespace

// The kept queues and their end at exit: a member, for the queues' own state.
struct SerialQueue::Ending {
    static KeptQueues& kept()
    {
        static KeptQueues* queues = [] {
            auto* k = new KeptQueues;
            k->reaper = std::make_unique<SerialQueue>("queueReaper", &k->clock);
            std::atexit(&Ending::run);
            return k;
        }();
        return *queues;
    }

    // The reaper first, then each shared queue (one made meanwhile too). The application
    // has ended by now (nothing runs the main queue once the process exits): work that
    // waits for the main thread gives up rather than hold its queue's end for ever.
    static void run()
    {
        // Once: an exit that ended them early (endKeptQueuesWithin) may still come here.
        static std::atomic<bool> begun{false};
        if (begun.exchange(true))
            return;
        MainQueue::endApplication();
        KeptQueues& k = kept();
        k.reaper->impl_->end();
        for (std::size_t i = 0;; ++i) {
            SerialQueue* q = nullptr;
            {
                std::lock_guard<std::mutex> g(k.mutex);
                if (i == k.shared.size())
                    break;
                q = k.shared[i].get();
            }
            q->impl_->end();
        }
    }
};

bool SerialQueue::endKeptQueuesWithin(Clock::Duration bound)
{
    struct Early {
        std::mutex mutex; // guards ended
        std::condition_variable changed;
        bool ended = false;
    };
    // Kept for the life of the process, as is the thread: the caller ends the process
    // whether or not the end ended, and an end still running must find its state.
    static Early* early = [] {
        auto* made = new Early;
        // Neither joined nor detached: it ends with the process, which ends right after
        // (the one caller is an exit that ends the process at once).
        new std::thread([made] {
            Ending::run();
            {
                std::lock_guard<std::mutex> g(made->mutex);
                made->ended = true;
            }
            made->changed.notify_all();
        });
        return made;
    }();
    std::unique_lock<std::mutex> lock(early->mutex);
    return early->changed.wait_for(lock, bound, [] { return early->ended; });
}

SerialQueue& SerialQueue::shared(const std::string& name)
{
    KeptQueues& k = Ending::kept();
    std::lock_guard<std::mutex> g(k.mutex);
    for (const auto& q : k.shared)
        if (q->name() == name)
            return *q;
    k.shared.push_back(std::make_unique<SerialQueue>(name, &k.clock));
    return *k.shared.back();
}

void SerialQueue::destroyLater(std::unique_ptr<SerialQueue> queue)
{
    if (!queue)
        return;
    // std::function needs a copyable callable, hence the shared holder.
    auto held = std::make_shared<std::unique_ptr<SerialQueue>>(std::move(queue));
    Ending::kept().reaper->async([held] { held->reset(); });
}

void SerialQueue::waitForDestroyed()
{
    KeptQueues& k = Ending::kept();
    k.reaper->sync([] {});
    std::vector<SerialQueue*> shared;
    {
        std::lock_guard<std::mutex> g(k.mutex);
        for (const auto& q : k.shared)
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
        if (!impl_->finished) {
            impl_->ready.push_back(std::move(fn));
            impl_->changed = true;
            fn = nullptr;
        }
    }
    if (fn) {
        // Ended (the process ends): runs here, after what the queue ran.
        fn();
        return;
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
        // Ended (the process ends): refused, as delayed work not yet due is when a queue
        // ends; destroyed outside the lock.
        if (impl_->finished || impl_->stopping)
            return;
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
