// Work a test does on the main thread for itself, which the main-thread watchdog of the
// screen tests does not count as the application's: a fake starting or joining the thread
// it plays a peer's part on, a test waiting for a condition. Under ThreadSanitizer a thread's
// start alone can hold its caller for a quarter of a second on a loaded machine.
#pragma once

#include <atomic>

namespace kvtest {

// How many pieces of the test's own work are under way.
inline std::atomic<int>& testWorkUnderWay()
{
    static std::atomic<int> count{0};
    return count;
}

// The test's own work while it lives.
class TestWork {
public:
    TestWork() { testWorkUnderWay().fetch_add(1); }
    ~TestWork() { testWorkUnderWay().fetch_sub(1); }
    TestWork(const TestWork&) = delete;
    TestWork& operator=(const TestWork&) = delete;
};

} // namespace kvtest
