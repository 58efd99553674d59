// Whether work a screen handed to another queue is still wanted. The screen (a photo
// viewer, an overlay, a picker) owns a `Wanted`; each job it hands off holds a
// `WantedToken` of it, a value of its own, and asks it before each costly step (reading a
// file, decoding it, fitting it). The answer turns to no, for good, when the owner clears
// it (it closes, or shows something else) or goes, and when the application ends, when
// nothing would take the result any more. A job no longer wanted stops where it is: a
// closed viewer's reads hold up no one queued behind them, and the end does not wait for
// them.
#pragma once

#include "Platform/Core/MainQueue.h"

#include <atomic>
#include <memory>
#include <utility>

namespace platform {

class WantedToken {
public:
    // Wanted until the application ends: work that no screen owns.
    WantedToken() = default;

    // Any thread.
    bool wanted() const
    {
        return (!m_flag || m_flag->load(std::memory_order_acquire)) &&
               !MainQueue::applicationEnded();
    }

private:
    friend class Wanted;
    explicit WantedToken(std::shared_ptr<const std::atomic<bool>> flag) : m_flag(std::move(flag)) {}

    std::shared_ptr<const std::atomic<bool>> m_flag;
};

// Owned by one screen, used on its thread (the main thread).
class Wanted {
public:
    Wanted() = default;
    ~Wanted() { clear(); }
    Wanted(const Wanted&) = delete;
    Wanted& operator=(const Wanted&) = delete;

    // For a job handed off now.
    WantedToken token() const { return WantedToken(m_flag); }
    // Nothing handed off so far is wanted any more (the owner closes).
    void clear() { m_flag->store(false, std::memory_order_release); }
    // Nothing handed off so far is wanted any more; what is handed off from now on is
    // (the owner shows another picture).
    void renew()
    {
        clear();
        m_flag = std::make_shared<std::atomic<bool>>(true);
    }

private:
    std::shared_ptr<std::atomic<bool>> m_flag = std::make_shared<std::atomic<bool>>(true);
};

} // namespace platform
