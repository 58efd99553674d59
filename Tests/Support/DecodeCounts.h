// Decodes counted while a test watches: by where they ran (the main thread or another),
// what they decoded in the order they began, and how many ended. hold() makes each
// decode off the main thread wait in its hook until release(); the main thread is the
// test's own, so a decode there is counted, never held. A class that installs a decoding
// hook derives from it and hands the hook `tracker()`, which outlives the test's object.
#pragma once

#include "Platform/Core/MainQueue.h"
#include "Tests/Support/Watched.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

class DecodeCounts {
public:
    DecodeCounts() = default;
    DecodeCounts(const DecodeCounts&) = delete;
    DecodeCounts& operator=(const DecodeCounts&) = delete;

    int onMain() const
    {
        return m_tracker->state.read([](const State& s) { return s.onMain; });
    }
    int elsewhere() const
    {
        return m_tracker->state.read([](const State& s) { return s.elsewhere; });
    }
    int done() const
    {
        return m_tracker->state.read([](const State& s) { return s.done; });
    }
    // What the decodes were of, in the order they began.
    std::vector<std::string> order() const
    {
        return m_tracker->state.read([](const State& s) { return s.order; });
    }
    void hold()
    {
        m_tracker->state.update([](State& s) { s.held = true; });
    }
    void release()
    {
        m_tracker->state.update([](State& s) { s.held = false; });
    }

protected:
    struct State {
        int onMain = 0, elsewhere = 0, done = 0;
        std::vector<std::string> order;
        bool held = false;
    };
    // What a hook calls on the decoding thread: began() before it decodes (and waits
    // there while held, off the main thread), ended() after.
    struct Tracker {
        Watched<State> state;
        void began(std::string what)
        {
            const bool main = platform::MainQueue::isMainThread();
            state.update([&](State& s) {
                ++(main ? s.onMain : s.elsewhere);
                s.order.push_back(std::move(what));
            });
            if (!main)
                state.waitUntil([](const State& s) { return !s.held; }, std::chrono::seconds(30));
        }
        void ended()
        {
            state.update([](State& s) { ++s.done; });
        }
    };
    const std::shared_ptr<Tracker>& tracker() const { return m_tracker; }

private:
    std::shared_ptr<Tracker> m_tracker = std::make_shared<Tracker>();
};

} // namespace kvtest
