#pragma once

// Internal to Platform/Core: the wait shared by the queues' synchronous calls.

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>

namespace platform::detail {

// Hands `fn` to another thread through `submit` (which takes a std::function<void()>),
// blocks until it has run and rethrows what it threw on the caller's thread.
template <typename Submit>
void submitAndWait(Submit&& submit, const std::function<void()>& fn)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
    submit([&] {
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> g(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
    if (error)
        std::rethrow_exception(error);
}

} // namespace platform::detail
