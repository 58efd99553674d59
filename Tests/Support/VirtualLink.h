// The network between a session and the stand-in web service, in virtual time.
//
// Each exchange goes to the stand-in over loopback as ever. While the stand-in holds it
// (reads its body slowly, or answers it late, by the test's virtual clock: hold() gives the
// stand-in that clock), the exchange waits on the same clock and meets its time-out there, as
// the platform's client meets it on the real one: the whole exchange's, or, for a request with
// a silence time-out, the silence after the stand-in has read its body. A time-out cuts the
// exchange (the stand-in sees its client go); met while the stand-in still read the body, it
// did not go out whole. The request's cancel flag ends it as ever, and its time-out passed in
// real time too (a clock nobody moves: a leave's turn while the test waits for it) ends it.
//
// A test moves the clock on only once the link is quiet (quietWith): the worker sleeps, and
// the writes' lane is idle, waits out a pause, or waits on an exchange the stand-in holds,
// each of the two a sleeper on the clock.
#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Core/HttpClient.h"
#include "Standin/WebService/StandinWebService.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kvtest {

class VirtualLink : public platform::HttpClient {
public:
    VirtualLink(platform::VirtualClock& clock, standin::WebService& server) : m_clock(clock), m_server(server) {}

    // The stand-in's delays run on the link's clock; a serving thread that holds one is a
    // sleeper on it, and looks at its client every few milliseconds.
    void hold()
    {
        standin::WebService::DelayClock delays;
        delays.now = [this] { return m_clock.monotonicNow(); };
        delays.wait = [this](std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                             std::chrono::steady_clock::time_point until, const std::function<bool()>& stop) {
            m_clock.waitUntil(lock, cv, until, stop, std::chrono::steady_clock::now() + kLook);
        };
        m_server.setClock(delays);
    }

    // Whether the clock may move on: `workers` threads (the session's workers, each a
    // sleeper between passes) and the writes' lane (`laneBusy`) have done what the time so far
    // asked of them. A busy lane is quiet only while the stand-in holds its exchange.
    bool quietWith(size_t workers, bool laneBusy) const
    {
        const size_t held = m_server.heldCount();
        if (laneBusy && held == 0)
            return false;
        return m_clock.sleeperCount() >= workers + (laneBusy ? 1 : 0) + held;
    }

    // Waits, up to `limit` of real time, until quietWith holds (`workers` and `laneBusy` read
    // anew at each look), waking as soon as a thread starts to sleep on the clock.
    bool waitQuiet(const std::function<size_t()>& workers, const std::function<bool()>& laneBusy,
                   std::chrono::milliseconds limit) const
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const bool busy = laneBusy();
            if (quietWith(workers(), busy))
                return true;
            if (std::chrono::steady_clock::now() >= until)
                return false;
            const size_t sleeping = m_clock.sleeperCount();
            m_clock.waitForSleepers(sleeping + 1, kLook);
        }
    }

    platform::HttpResponse send(const platform::HttpRequest& request) const override
    {
        const std::string tag = std::to_string(++m_next);
        platform::HttpRequest inner = request;
        inner.headers.emplace_back(kTagHeader, tag);
        // Time is the virtual clock's here: the real exchange is bounded in real time by the
        // same time-out, and held by the stand-in it is cut here first.
        inner.timeout = request.timeout + kLook * 100;
        inner.silence = std::chrono::milliseconds(0);
        auto flag = std::make_shared<platform::HttpCancelFlag>();
        inner.cancel = flag;
        auto state = std::make_shared<State>();
        const bool watching = request.cancel && request.cancel->watch(state.get(), [flag] { flag->cancel(); });
        if (request.cancel && !watching)
            flag->cancel(); // cancelled already
        std::thread exchange([this, inner, state] {
            platform::HttpResponse r = m_real.send(inner);
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->response = std::move(r);
                state->done = true;
            }
            state->changed.notify_all();
        });

        const auto began = m_clock.monotonicNow();
        const auto realDeadline = std::chrono::steady_clock::now() + request.timeout;
        const auto mine = [&tag](const standin::RecordedRequest& r) {
            const auto it = r.headers.find(kTagHeaderLower);
            return it != r.headers.end() && it->second == tag;
        };
        std::optional<platform::Clock::TimePoint> readUntil;
        bool timedOut = false;
        bool stillReading = false;
        std::unique_lock<std::mutex> lock(state->mutex);
        while (!state->done) {
            lock.unlock();
            const std::optional<standin::WebService::Held> held = m_server.heldRequest(mine);
            lock.lock();
            if (state->done)
                break;
            if (!held) {
                // On its way, or being handled: real time.
                state->changed.wait_for(lock, kLook);
                continue;
            }
            if (held->reading)
                readUntil = held->until;
            const auto deadline = deadlineOf(request, began, readUntil, held->reading);
            if (m_clock.monotonicNow() >= deadline || std::chrono::steady_clock::now() >= realDeadline) {
                timedOut = true;
                stillReading = held->reading && m_clock.monotonicNow() < held->until;
                break;
            }
            m_clock.waitUntil(
                lock, state->changed, deadline, [&] { return state->done; },
                std::min(std::chrono::steady_clock::now() + kLook, realDeadline));
        }
        if (timedOut)
            flag->cancel();
        state->changed.wait(lock, [&] { return state->done; });
        lock.unlock();
        exchange.join();
        if (watching)
            request.cancel->unwatch(state.get());
        if (!timedOut)
            return state->response;
        platform::HttpResponse late;
        late.error = platform::kHttpTimedOut;
        late.requestSent = true;
        late.requestWhole = !stillReading;
        return late;
    }

private:
    static constexpr const char* kTagHeader = "X-Link-Exchange";
    static constexpr const char* kTagHeaderLower = "x-link-exchange";
    static constexpr std::chrono::milliseconds kLook{2};

    struct State {
        std::mutex mutex;
        std::condition_variable_any changed;
        bool done = false;
        platform::HttpResponse response;
    };

    // When the exchange meets its time-out: its whole length, or its silence once the body
    // was read (none while it is being read).
    static platform::Clock::TimePoint deadlineOf(const platform::HttpRequest& request, platform::Clock::TimePoint began,
                                                 std::optional<platform::Clock::TimePoint> readUntil, bool reading)
    {
        const platform::Clock::TimePoint whole = began + request.timeout;
        if (request.silence.count() <= 0)
            return whole;
        if (reading)
            return whole;
        const platform::Clock::TimePoint quietSince = readUntil && *readUntil > began ? *readUntil : began;
        return std::min(whole, quietSince + request.silence);
    }

    platform::VirtualClock& m_clock;
    standin::WebService& m_server;
    platform::HttpClient m_real;
    mutable std::atomic<uint64_t> m_next{0};
};

} // namespace kvtest
