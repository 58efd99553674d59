// Time limits of the tests, by build. A limit on the application's own work (a process
// that ends within 2 s, a give-up that returns at once, the main thread's turn, a wait
// for a condition) is written for the optimised build; a sanitizer build runs the same
// code several times slower, so its tests allow that many times longer: one factor per
// sanitizer, set in one place (kv_test_time_factor in cmake/KvHelpers.cmake, which ctest's
// bound on a case follows too) and given as KV_TEST_TIME_FACTOR. The optimised build's
// limits are the ones written.
//
//     endWithinAFewSeconds(kvtest::forBuild(2s));
//
// Virtual time (a timer moved on by the test) is no limit and is never scaled. The speed
// a teacher meets is measured in the optimised build and by the benchmarks, not by a
// sanitizer build's limits.
#pragma once

#include <chrono>

namespace kvtest {

#ifndef KV_TEST_TIME_FACTOR
#error "the build's time factor is not given: kv_test_timeouts() in cmake/KvHelpers.cmake gives it"
#endif
// 5 under ThreadSanitizer, 2 under AddressSanitizer and UBSan, 1 in the optimised build.
inline constexpr int kBuildTimeFactor = KV_TEST_TIME_FACTOR;

// `limit`, written for the optimised build, as this build allows it.
template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> forBuild(std::chrono::duration<Rep, Period> limit)
{
    return limit * kBuildTimeFactor;
}

} // namespace kvtest
