// What a stream's video and stream-error callbacks delivered, for tests that
// play a lime clip: register onVideo and onStreamError with a Watch.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "Tests/KWYLib/Video/VideoTestClips.h"
#include "Tests/Support/Watched.h"

namespace videotest {

// What the video and stream-error callbacks saw.
struct Seen {
    std::vector<uint32_t> timestamps;
    std::vector<uint32_t> errors;
    int worst = 0;
    uint8_t w8 = 0, h8 = 0;
    uint32_t lineSize = 0;
    int afterStop = 0;  // callbacks that ended after the stop returned
};

struct Watch {
    kvtest::Watched<Seen> seen;
    // Set by the test as soon as the stop (KWY_StopVideo, CVideoStream::stop)
    // has returned.
    std::atomic<bool> stopReturned{false};

    std::size_t pictures() const
    {
        return seen.read([](const Seen& s) { return s.timestamps.size(); });
    }
    bool waitPictures(std::size_t n)
    {
        return seen.waitUntil([n](const Seen& s) { return s.timestamps.size() >= n; });
    }
    // A callback that ends after the stop returned, waited for many times the
    // 66 ms a running stream takes for its next picture.
    bool lateCallback() const
    {
        return seen.waitUntil([](const Seen& s) { return s.afterStop > 0; }, std::chrono::milliseconds(300));
    }
};

inline void onVideo(uint8_t* data, uint32_t len, uint32_t ts, uint32_t, const char*, void* user, uint8_t w8, uint8_t h8)
{
    auto* w = static_cast<Watch*>(user);
    const int worst = worstPixel(data, w8 * 8, h8 * 8, static_cast<int>(len), kLime);
    w->seen.update([&](Seen& s) {
        s.timestamps.push_back(ts);
        s.worst = std::max(s.worst, worst);
        s.w8 = w8;
        s.h8 = h8;
        s.lineSize = len;
        // Read as the callback ends, so one still running when the stop
        // returned counts as well.
        if (w->stopReturned) ++s.afterStop;
    });
}

inline void onStreamError(uint32_t code, void* user)
{
    static_cast<Watch*>(user)->seen.update([code](Seen& s) { s.errors.push_back(code); });
}

}  // namespace videotest
