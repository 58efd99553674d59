// Where the live stream's decoded pictures go, and the video status the stream and the
// picture area share. No Qt: the SDK's decode thread calls in, and the stream session
// that feeds it has no screen of its own.
#pragma once

#include <atomic>
#include <cstdint>

namespace kv::video {

// Video status of a view: 0 stopped, 2 starting, 3 playing.
inline constexpr int kVideoStopped = 0;
inline constexpr int kVideoStarting = 2;
inline constexpr int kVideoPlaying = 3;

class VideoFrameSink {
public:
    virtual ~VideoFrameSink() = default;

    // Set by the stream (any thread) and read by the picture area and the decode thread.
    std::atomic<int> videoStatus{kVideoStopped};

    // Decode thread: one RGB24 picture of width × height whose rows are `lineBytes`
    // apart; false when it is dropped.
    virtual bool displayData(const uint8_t* data, int width, int height, int lineBytes) = 0;
};

} // namespace kv::video
