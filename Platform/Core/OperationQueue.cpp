/*
 * Runs added closures on a fixed pool of worker threads that are launched through
 * startThreadsElsewhere, so the constructor returns before any thread exists. All shared state
 * sits in Impl under one mutex: add() appends to pending and wakes one worker, a worker pops an
 * operation, runs it outside the lock, and signals idleCv once nothing is pending or running.
 * Cancellation is a generation counter: each operation records it when added, cancelAll() bumps it
 * and drops the pending ones, and isCancelled() compares the calling thread's recorded generation
 * with the current one. The destructor drains the queue, waits until the threads exist, then stops
 * and joins them.
 */
#include "Platform/Core/OperationQueue.h"
#include "Platform/Core/ThreadStarter.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

namespace {
// Per-thread record of the queue whose operation this thread is running and the generation that
// operation was added under; outside an operation it holds a null queue, so isCancelled() on any
// queue returns false there.
struct Running {
    const void* queue = nullptr;
    std::uint64_t generation = 0;
};
thread_local Running t_running;
} // namespace

struct OperationQueue::Impl {
    struct Op {
        std::function<void()> fn;
        std::uint64_t generation; // cancelAll() count when added
    };

    std::size_t width;
    // Bumped by each cancelAll(); atomic so isCancelled() can read it without taking the mutex.
    std::atomic<std::uint64_t> cancelGeneration{0};

    mutable std::mutex mutex; // guards pending, running, stopping, threads, threadsStarted
    std::condition_variable workCv;
    std::condition_variable idleCv;
    std::condition_variable startedCv;
    std::deque<Op> pending;
    std::size_t running = 0;
    bool stopping = false;
    std::vector<std::thread> threads;
    bool threadsStarted = false;

    // Loop of each pool thread. It returns only once pending is empty, so while stopping it still
    // takes any operation left in the queue before exiting.
    void worker()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            workCv.wait(lock, [this] { return stopping || !pending.empty(); });
            if (pending.empty())
                return; // stopping
            Op op = std::move(pending.front());
            pending.pop_front();
            // Counted as running before the lock is dropped, so waitUntilAllFinished never sees
            // pending empty and running zero while an operation is between the queue and its call.
            ++running;
            lock.unlock();
            t_running = Running{this, op.generation};
            op.fn();
            // The closure and what it captured are destroyed before running is decremented, so a
            // waiter woken below never finds them still alive.
            op.fn = nullptr;
            t_running = Running{};
            lock.lock();
            --running;
            if (pending.empty() && running == 0)
                idleCv.notify_all();
        }
    }
};

OperationQueue::OperationQueue(std::size_t width) : impl_(std::make_unique<Impl>())
{
    // A width of 0 becomes 1, so every queue gets at least one thread.
    impl_->width = width == 0 ? 1 : width;
    // The threads are started elsewhere (see ThreadStarter.h): a queue made on a tap never
    // waits for a thread's start. Operations added meanwhile wait in the queue.
    Impl* impl = impl_.get();
    detail::startThreadsElsewhere([impl] {
        // The threads are gathered in a local vector and moved in under the lock, so the
        // destructor sees either no threads or all of them.
        std::vector<std::thread> started;
        started.reserve(impl->width);
        for (std::size_t i = 0; i < impl->width; ++i)
            started.emplace_back([impl] { impl->worker(); });
        // Told under the lock: once the destructor sees the start it may free the queue.
        std::lock_guard<std::mutex> g(impl->mutex);
        impl->threads = std::move(started);
        impl->threadsStarted = true;
        impl->startedCv.notify_all();
    });
}

OperationQueue::~OperationQueue()
{
    waitUntilAllFinished();
    std::vector<std::thread> threads;
    {
        std::unique_lock<std::mutex> lock(impl_->mutex);
        // Waits for the starter to publish the threads: only then is there something to join and
        // no other thread still writing into Impl.
        impl_->startedCv.wait(lock, [this] { return impl_->threadsStarted; });
        impl_->stopping = true;
        // Swapped out and joined outside the lock, since a worker must take the mutex to see
        // stopping and leave.
        threads.swap(impl_->threads);
    }
    impl_->workCv.notify_all();
    for (std::thread& t : threads)
        t.join();
}

void OperationQueue::add(std::function<void()> fn)
{
    if (!fn)
        return;
    {
        std::lock_guard<std::mutex> g(impl_->mutex);
        impl_->pending.push_back(Impl::Op{std::move(fn), impl_->cancelGeneration.load()});
    }
    impl_->workCv.notify_one();
}

void OperationQueue::cancelAll()
{
    std::deque<Impl::Op> dropped; // destroyed outside the lock
    {
        std::lock_guard<std::mutex> g(impl_->mutex);
        // Example: an operation added at generation 0 that is running sees isCancelled() true once
        // this makes it 1, while one added afterwards records 1 and sees false.
        impl_->cancelGeneration.fetch_add(1);
        dropped.swap(impl_->pending);
        // With nothing running the queue is idle now, so waiters are released here; otherwise the
        // last worker to finish does it.
        if (impl_->running == 0)
            impl_->idleCv.notify_all();
    }
}

void OperationQueue::waitUntilAllFinished()
{
    std::unique_lock<std::mutex> lock(impl_->mutex);
    impl_->idleCv.wait(lock, [this] { return impl_->pending.empty() && impl_->running == 0; });
}

std::size_t OperationQueue::operationCount() const
{
    std::lock_guard<std::mutex> g(impl_->mutex);
    return impl_->pending.size() + impl_->running;
}

std::size_t OperationQueue::width() const
{
    return impl_->width;
}

bool OperationQueue::isCancelled() const
{
    // A thread that is not running one of this queue's operations gets false.
    if (t_running.queue != impl_.get())
        return false;
    return impl_->cancelGeneration.load() != t_running.generation;
}

} // namespace platform
