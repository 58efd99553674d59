// Video frames as the data channel delivers them (the 40-byte media header, then the
// H.264 data) through the live stream's receive and decode threads into the decoder.
// The input is a run of frames, each a two-byte little-endian length, a flags byte
// (bit 0 key frame, bit 1 an audio frame, which the video path skips) and the frame.
// When the input runs out the reader fails, as a broken channel does, and the stream
// drains and ends.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "FuzzSupport.h"
#include "KWYLib/Classes/Video/VideoStream.h"

using namespace omtx2_sdk;

namespace {

// Pacing time that never sleeps.
class InstantClock : public IVideoClock {
public:
    uint32_t nowMs() override { return now_.load(); }
    void sleepMs(uint32_t ms) override { now_ += ms; }

private:
    std::atomic<uint32_t> now_{0};
};

void onPicture(uint8_t*, uint32_t, uint32_t, uint32_t, const char*, void*, uint8_t, uint8_t) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    H264Dec_Register();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static InstantClock clock;
    CVideoSettings settings;
    settings.pacing = (size & 1) != 0;  // paced and unpaced decoding alike
    settings.decodeDelay = 0;
    settings.setVideoCallBack(nullptr, onPicture, nullptr);
    CVideoStream stream(settings, &clock);

    size_t offset = 0;
    stream.start([&](uint8_t* buffer, uint32_t capacity, int& frameType, bool& key, uint32_t& length) -> int {
        if (size - offset < 3) return -8;  // the channel's receive error
        const uint32_t len = data[offset] | uint32_t(data[offset + 1]) << 8;
        const uint8_t flags = data[offset + 2];
        offset += 3;
        const uint32_t have = static_cast<uint32_t>(std::min<size_t>(len, size - offset));
        if (have > capacity) {
            // As the channel answers a frame larger than the buffer: dropped.
            offset += have;
            return KWY_READ_FRAME_DROPPED;
        }
        std::memcpy(buffer, data + offset, have);
        offset += have;
        frameType = (flags & 2) ? KWY_FRAME_TYPE_AUDIO : KWY_FRAME_TYPE_VIDEO;
        key = (flags & 1) != 0;
        length = have;
        return 0;
    });
    // The stream ends by itself once the reader failed and the frames are decoded.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (stream.active() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stream.stop();
    return 0;
}
