// Named serial queue: one thread runs the submitted work in submission order.
#pragma once

#include "Platform/Core/Clock.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {

class SerialQueue {
public:
    // `clock` drives asyncAfter; nullptr means Clock::current() at construction.
    explicit SerialQueue(std::string name, Clock* clock = nullptr);
    // Runs all work already submitted (not delayed work that is not yet due), then joins
    // the thread. Must not be called from the queue's own thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& name() const;

    void async(std::function<void()> fn);
    // Runs `fn` on the queue and returns when it has run; runs inline when already on
    // this queue (so a nested sync cannot deadlock).
    void sync(const std::function<void()>& fn);
    // Runs `fn` once `delay` of the queue's clock has passed.
    void asyncAfter(Clock::Duration delay, std::function<void()> fn);

    bool isCurrent() const;
    // The serial queue whose thread is calling, or nullptr.
    static SerialQueue* current();

    // Destroys `queue` (its submitted work runs, then its thread is joined) on a
    // process-wide queue, so the caller never waits for work that may block for long (a
    // screen leaving while its queue waits for a server). Safe from the queue's own
    // thread too. The process waits for what is left at exit.
    static void destroyLater(std::unique_ptr<SerialQueue> queue);
    // Returns once every queue given to destroyLater so far is gone and the work given to
    // the shared queues so far has run (tests, tools).
    static void waitForDestroyed();

    // The process's queue of this name, made on first use and kept for the life of the
    // process: for work that any owner hands off and that must keep one order across
    // owners. At exit it runs what it was given and its thread ends; what it is given after
    // that runs on the giver's thread (delayed work is refused). Any thread.
    static SerialQueue& shared(const std::string& name);
    // The end the process's exit gives the shared queues and the queues handed to
    // destroyLater (their work run, their threads joined), run now on a thread of its own
    // and waited for at most `bound` of real time: true when it ended in time. For an exit
    // that must end the process early (std::_Exit), so that what those queues were given
    // (the teacher's writes among it) still reaches its end first. An end that outlasts
    // the bound is left to the process's end, which takes its thread with it. Once begun,
    // the exit does not run it again.
    static bool endKeptQueuesWithin(Clock::Duration bound);

private:
    struct Impl;
    struct Ending;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
