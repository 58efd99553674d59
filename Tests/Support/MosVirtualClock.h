// Virtual millisecond clock behind the C base's replaceable tick. Time moves
// only when the test advances it, or, while a blocking call of the test
// thread polls, by sleepAdvance() per poll sleep. Background threads of the C
// base (clock, name cache, idle) keep sleeping in real time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "MOS.h"

namespace kvtest {

class MosVirtualClock {
public:
    static MosVirtualClock& instance()
    {
        static MosVirtualClock c;
        return c;
    }
    static uint32_t source() { return instance().now_.load(); }
    static void sleepSeconds(unsigned s) { instance().sleep(s * 1000u); }
    static void sleepMillis(unsigned ms) { instance().sleep(ms); }

    void install()
    {
        // Start near the 32-bit wrap so that every interval measured crosses it.
        now_.store(0xFFFFF000u);
        sleepAdvance_.store(0);
        testThread_ = std::this_thread::get_id();
        MOS_SetClockSource(&MosVirtualClock::source);
        MOS_SetSleepHooks(&MosVirtualClock::sleepSeconds, &MosVirtualClock::sleepMillis);
    }
    void uninstall()
    {
        MOS_SetSleepHooks(nullptr, nullptr);
        MOS_SetClockSource(nullptr);
    }
    void advance(uint32_t ms)
    {
        now_.fetch_add(ms);
        MOS_RefreshTick();
    }
    void setSleepAdvance(uint32_t ms) { sleepAdvance_.store(ms); }
    uint32_t now() const { return now_.load(); }

private:
    void sleep(unsigned ms)
    {
        if (std::this_thread::get_id() == testThread_) {
            advance(sleepAdvance_.load());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    }
    std::atomic<uint32_t> now_{0xFFFFF000u};
    std::atomic<uint32_t> sleepAdvance_{0};
    std::thread::id testThread_;
};

} // namespace kvtest
