// What the tests of the application's end share. Each case runs in a process of its own
// (a threadsafe death test) up to what the application does once its event loop has
// returned; the process must then end by itself, cleanly, within a few seconds of its own
// time: a watcher thread ends it with kHung otherwise. The time the process's threads
// waited for a processor on a loaded machine does not count, up to a limit whatever the
// load.
#pragma once

#include "Tests/Support/Sanitizers.h"
#include "Tests/Support/TestTimeouts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <optional>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace kvtest::ending {

// How long the process may take to end once the application has, in the optimised build
// (a sanitizer build allows forBuild() of it), not counting the time its threads waited
// for a processor; and the limit whatever the load, in every build.
constexpr std::chrono::seconds kEndTime{5};
constexpr std::chrono::seconds kEndTimeLoaded{60};

// How the process tells a failure of its own.
constexpr int kNotReached = 3;         // what was to be under way never was
constexpr int kHung = 4;               // the process did not end in time
constexpr int kStartedAfterTheEnd = 5; // the platform was asked to start something
constexpr int kSanitizerReported = 7;  // a sanitizer's report that did not end the process

// Set once a sanitizer begins a report on any thread (the hooks below).
inline std::atomic<bool>& sanitizerReportBegun()
{
    static std::atomic<bool> begun{false};
    return begun;
}

// A report begun on another thread is written whole before the process ends: AddressSanitizer
// and UndefinedBehaviorSanitizer end the process with their own code once it is written, and
// ThreadSanitizer's report fails the case here. Without the wait, an exit(0) racing the report
// ends the process with 0 and a report cut short, and the case passes over the fault.
inline void waitOutAReportUnderWay()
{
    if (!sanitizerReportBegun().load())
        return;
    for (int i = 0; i < 200; ++i)
        ::usleep(10'000);
    std::_Exit(kSanitizerReported);
}

// How a case's process ends once it has done what it came for.
[[noreturn]] inline void endProcess(int code)
{
    waitOutAReportUnderWay();
    std::exit(code);
}

inline void need(bool reached)
{
    if (!reached)
        std::_Exit(kNotReached);
}

// The time each thread of the process spent waiting for a processor, added up as the
// threads come and go: a thread that ended keeps what it waited.
class ProcessorWaits {
public:
    std::chrono::nanoseconds look()
    {
        DIR* dir = ::opendir("/proc/self/task");
        if (!dir)
            return m_total;
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/schedstat");
            std::uint64_t run = 0, queued = 0;
            if (!(stat >> run >> queued))
                continue;
            const auto [seen, fresh] = m_queued.try_emplace(std::atoi(e->d_name), queued);
            if (!fresh && queued > seen->second)
                m_total += std::chrono::nanoseconds(queued - seen->second);
            seen->second = queued;
        }
        ::closedir(dir);
        return m_total;
    }

private:
    std::map<int, std::uint64_t> m_queued; // thread id -> its wait at the last look
    std::chrono::nanoseconds m_total{0};
};

// Ends the process with kHung once it has had `within` (kEndTime unless a case promises
// less; written for the optimised build, and allowed as this build allows it) to run since
// the call, or once kEndTimeLoaded has passed. A thread of its own
// looks every 50 ms: what the process spent waiting for a processor is no time of its
// own, and a process that is stuck waits for none.
inline void endWithinAFewSeconds(std::chrono::milliseconds within = kEndTime)
{
    // Read by the watcher (one a process): it outlives the call.
    static std::atomic<std::chrono::milliseconds::rep> limit{0};
    limit.store(forBuild(within).count());
    pthread_t watcher;
    const int made = ::pthread_create(
        &watcher, nullptr,
        [](void* given) -> void* {
            using Clock = std::chrono::steady_clock;
            const Clock::duration own =
                std::chrono::milliseconds(static_cast<std::atomic<std::chrono::milliseconds::rep>*>(given)->load());
            const Clock::time_point start = Clock::now();
            ProcessorWaits waits;
            waits.look();
            for (;;) {
                ::usleep(50'000);
                const Clock::duration wall = Clock::now() - start;
                const Clock::duration waited = waits.look();
                if (wall - std::min(wall, waited) > own || wall > kEndTimeLoaded) {
                    static const char says[] = "the process did not end in time\n";
                    (void)!::write(STDERR_FILENO, says, sizeof says - 1);
                    std::_Exit(kHung);
                }
            }
        },
        &limit);
    need(made == 0);
    ::pthread_detach(watcher);
    // The exit's own handlers (a queue joined, a static destroyed) may set a report off.
    std::atexit(waitOutAReportUnderWay);
}

// Each case's process looks for a hang, a use of freed memory and what it must not do
// after the end; the scan of its whole heap for leaks at exit costs more than all of
// that, so the cases' processes leave it out (the environment they start with says so).
class NoLeakScanInCases {
public:
    NoLeakScanInCases()
    {
#if KV_ASAN
        const char* options = std::getenv("ASAN_OPTIONS");
        m_saved = options ? std::optional<std::string>(options) : std::nullopt;
        const std::string given = m_saved.value_or("");
        if (given.find("detect_leaks=0") == std::string::npos)
            ::setenv("ASAN_OPTIONS", ((given.empty() ? given : given + ":") + "detect_leaks=0").c_str(), 1);
#endif
    }
    ~NoLeakScanInCases()
    {
#if KV_ASAN
        if (m_saved)
            ::setenv("ASAN_OPTIONS", m_saved->c_str(), 1);
        else
            ::unsetenv("ASAN_OPTIONS");
#endif
    }
    NoLeakScanInCases(const NoLeakScanInCases&) = delete;
    NoLeakScanInCases& operator=(const NoLeakScanInCases&) = delete;

#if KV_ASAN
private:
    std::optional<std::string> m_saved;
#endif
};

} // namespace kvtest::ending

// The sanitizers' hooks at the start of a report (weak in their runtimes; weak here too,
// as every test program that includes this header defines them).
extern "C" {
__attribute__((weak)) void __asan_on_error()
{
    kvtest::ending::sanitizerReportBegun().store(true);
}
__attribute__((weak)) void __ubsan_on_report()
{
    kvtest::ending::sanitizerReportBegun().store(true);
}
__attribute__((weak)) void __tsan_on_report(const void*)
{
    kvtest::ending::sanitizerReportBegun().store(true);
}
}
