// The C base's clock standing still while it lives: no wait of a channel (a request's
// answer, a connect, a registration) times out by itself, so a peer that never answers
// keeps it waiting until something ends it from outside.
#pragma once

#include <atomic>
#include <cstdint>

#include "MOSBase/OSUtils/Src/MOS.h"

namespace kvtest {

class StillChannelClock {
public:
    StillChannelClock()
    {
        now() = MOS_GetTickCount();
        MOS_SetClockSource([] { return now().load(); });
    }
    ~StillChannelClock() { MOS_SetClockSource(nullptr); }
    StillChannelClock(const StillChannelClock&) = delete;
    StillChannelClock& operator=(const StillChannelClock&) = delete;

private:
    static std::atomic<uint32_t>& now()
    {
        static std::atomic<uint32_t> tick{0};
        return tick;
    }
};

} // namespace kvtest
