// Operation queue: runs added operations on up to `width` threads of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace platform {

class OperationQueue {
public:
    explicit OperationQueue(std::size_t width = 1);
    // Waits until every added operation has finished, then joins the threads.
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    void add(std::function<void()> fn);
    // Drops the operations not started yet and marks the running ones cancelled; a
    // running operation sees it through isCancelled() and decides itself when to stop.
    void cancelAll();
    void waitUntilAllFinished();
    // Operations pending or running.
    std::size_t operationCount() const;
    std::size_t width() const;

    // From inside an operation of this queue: whether cancelAll() was called after the
    // operation was added. From anywhere else: false.
    bool isCancelled() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
