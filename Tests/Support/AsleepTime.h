// How long the calling thread slept (waited for a lock, a condition, a join, the network)
// while it ran something: its real time less its time on a processor and in the run
// queue, as the kernel accounts them per thread. A machine too busy to run the thread
// makes it slower, not asleep, so a bound on this holds on a loaded machine where a bound
// on real time fails.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>

namespace kvtest {

class AsleepTime {
public:
    AsleepTime() : m_start(std::chrono::steady_clock::now()), m_accounted(accountedNs()) {}

    // Since construction.
    std::chrono::milliseconds asleep() const
    {
        const auto real = std::chrono::steady_clock::now() - m_start;
        const auto accounted = std::chrono::nanoseconds(accountedNs() - m_accounted);
        return std::chrono::duration_cast<std::chrono::milliseconds>(real - std::min(real, accounted));
    }

private:
    // Run time and run-queue wait of the calling thread; 0 where the kernel keeps none,
    // and then all of the real time counts as asleep.
    static std::uint64_t accountedNs()
    {
        std::ifstream stat("/proc/thread-self/schedstat");
        std::uint64_t run = 0, queued = 0;
        if (!(stat >> run >> queued))
            return 0;
        return run + queued;
    }

    std::chrono::steady_clock::time_point m_start;
    std::uint64_t m_accounted;
};

} // namespace kvtest
