// The output stage of a render: takes the oldest filled frame, paces it by
// its timestamp, decodes it to RGB24 (or hands on the encoded frame in
// pass-through mode) and calls the render's video data callback with the
// render's own user pointer.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "KWYLib/Classes/PUResourceInfo.h"
#include "KWYLib/Classes/Render/CommonThread.h"
#include "KWYLib/Classes/Render/DataPool.h"
#include "KWYLib/Classes/Video/H264Dec.h"
#include "KWYLib/Classes/Video/VideoStream.h"

namespace omtx2_sdk {

class Receiver;

// Pacing modes.
inline constexpr int kRenderPacingLive = 0;
inline constexpr int kRenderPacingReplay = 1;

class CVideoOutput : public IOPipe {
public:
    // Makes its decoder (352 x 288 asked; none in pass-through mode) and
    // starts its thread at once.
    CVideoOutput(DataPool* pool, TPUResourceInfo* res, const std::string& name, void* user, TVideoDataCallBack callback,
                 bool onePicture, int pacingMode, const CVideoSettings& settings, IVideoClock* clock = nullptr);
    ~CVideoOutput() override;

    void Process() override;
    // Clears the run flag, joins the thread, frees the decoder.
    void Stop() override;
    void SetReceiver(Receiver* receiver) { m_pReceiver = receiver; }

private:
    [[maybe_unused]] TPUResourceInfo* m_pRes;  // kept as given; nothing reads it here
    void* m_pUser;
    std::mutex m_decoderMutex;  // guards m_pDecoder against a concurrent Stop
    H264Dec* m_pDecoder = nullptr;
    TVideoDataCallBack m_pfnVideo;
    std::atomic<bool> m_bFirstTimestamp{true};
    uint32_t m_uTimestampBase = 0;
    bool m_bOnePicture;
    Receiver* m_pReceiver = nullptr;
    int m_nPacingMode;
    std::string m_strName;
    const CVideoSettings& m_settings;
    IVideoClock& m_clock;
    std::vector<uint8_t> m_work;  // the frame's encoded data, with the decoder's padding after it
};

}  // namespace omtx2_sdk
