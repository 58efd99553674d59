// The thread base of the replay object: a polymorphic object whose Process
// is the body a worker would run. Nothing here starts a thread.
#pragma once

#include <cstdint>

namespace omtx2_sdk {

class CThread {
public:
    CThread() = default;
    virtual ~CThread() = default;
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // The worker body; the base does nothing.
    virtual void Process() {}

private:
    // Kept for the layout the derived classes share; no operation reads them.
    [[maybe_unused]] uintptr_t m_uReserved1 = 0;
    [[maybe_unused]] uintptr_t m_uReserved2 = 0;
};

}  // namespace omtx2_sdk
