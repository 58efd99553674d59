// Time limits of the tests, by build. A limit on the application's own work (a process
// that ends within 2 s, a give-up that returns at once, the main thread's turn, a wait
// for a condition) is written for the optimised build; a sanitizer build runs the same
// code several times slower, so its tests allow that many times longer. The factors are
// here and nowhere else; the optimised build's limits are the ones written.
//
//     endWithinAFewSeconds(kvtest::forBuild(2s));
//
// Virtual time (a timer moved on by the test) is no limit and is never scaled. The speed
// a teacher meets is measured in the optimised build and by the benchmarks, not by a
// sanitizer build's limits.
#pragma once

#include <chrono>

namespace kvtest {

#if defined(KV_TEST_SANITIZER_THREAD)
// ThreadSanitizer: every memory access and lock is recorded, in an unoptimised build.
inline constexpr int kBuildTimeFactor = 5;
#elif defined(KV_TEST_SANITIZER_ADDRESS)
// AddressSanitizer with UndefinedBehaviorSanitizer, unoptimised (what CI runs).
inline constexpr int kBuildTimeFactor = 2;
#elif defined(KV_TEST_SANITIZER_NONE)
inline constexpr int kBuildTimeFactor = 1;
#else
#error "the build's sanitizer is not named: kv_test_timeouts() in cmake/KvHelpers.cmake names it"
#endif

// `limit`, written for the optimised build, as this build allows it.
template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> forBuild(std::chrono::duration<Rep, Period> limit)
{
    return limit * kBuildTimeFactor;
}

} // namespace kvtest
