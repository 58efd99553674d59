/*
 * Takes filled frames from the shared DataPool one at a time and copies each payload past the
 * media header into a padded work buffer. It hands the frame back at once, then paces against the
 * frame timestamps when pacing is on. In pass-through mode it passes the encoded bytes to the
 * callback; otherwise it decodes under the decoder mutex and reports RGB data with timestamps
 * relative to the first decoded frame. Stop clears the run flag, wakes the pool, joins the thread
 * and then frees the decoder.
 */
#include "KWYLib/Classes/Render/VideoOutput.h"

#include <cstdio>
#include <cstring>

#include "KWYLib/Classes/SdkDebugLog.h"
#include "KWYLib/Classes/Video/Pacing.h"

namespace omtx2_sdk {

namespace {

// Replay pacing divides each frame's budget by the replay speed.
constexpr float kReplaySpeed = 1.0f;
// How long the output waits for a frame before it looks at its run flag again;
// a stop wakes it at once.
constexpr auto kFrameWait = std::chrono::milliseconds(100);

}  // namespace

CVideoOutput::CVideoOutput(DataPool* pool, TPUResourceInfo* res, const std::string& name, void* user,
                           TVideoDataCallBack callback, bool onePicture, int pacingMode, const CVideoSettings& settings,
                           IVideoClock* clock)
    : IOPipe(pool), m_pRes(res), m_pUser(user), m_pfnVideo(callback), m_bOnePicture(onePicture),
      m_nPacingMode(pacingMode), m_strName(name), m_settings(settings), m_clock(clock ? *clock : SteadyVideoClock()),
      m_work(KWY_VIDEO_PACKET_SIZE + KWY_DECODER_PADDING, 0)
{
    if (!m_settings.passThrough) {
        // A decoder exists only when frames are decoded; in pass-through mode m_pDecoder stays
        // null.
        m_pDecoder = H264Dec_Create(352, 288);
    }
    // The flag is set before Start so the thread's first loop test already sees true.
    m_bRun = true;
    Start();
}

CVideoOutput::~CVideoOutput()
{
    Stop();
}

void CVideoOutput::Stop()
{
    m_bRun = false;
    m_bFirstTimestamp = true;
    // Wake releases a pending WaitFilled so the thread sees the cleared flag now instead of after
    // up to 100 ms; the decoder is freed only after Join and under the mutex.
    m_pPool->Wake();
    Join();
    std::lock_guard lock(m_decoderMutex);
    H264Dec_Free(m_pDecoder);
    m_pDecoder = nullptr;
}

void CVideoOutput::Process()
{
    CVideoPacer pacer;
    while (m_bRun) {
        // Waits for a frame instead of polling an empty pool.
        if (!m_pPool->WaitFilled(kFrameWait)) {
            continue;
        }
        _TFrame* frame = m_pPool->GetFilledFrame();
        if (!frame) {
            continue;
        }
        const uint8_t width8 = frame->width8;
        const uint8_t height8 = frame->height8;
        auto header = TMediaFrameHeader::parse(frame->pData, frame->length);
        // A frame whose header does not parse, or that is longer than kRenderFrameSize, goes back
        // to the pool unread.
        if (!header || frame->length > kRenderFrameSize) {
            m_pPool->ReturnEmptyFrame(frame);
            continue;
        }
        const int dataLen = static_cast<int>(frame->length) - KWY_MEDIA_HEADER_LEN;
        std::memcpy(m_work.data(), frame->pData + KWY_MEDIA_HEADER_LEN, static_cast<std::size_t>(dataLen));
        // The zeroed tail after the payload lets the decoder read past the data's end.
        std::memset(m_work.data() + dataLen, 0, KWY_DECODER_PADDING);
        const bool prefix = header->algorithm == KWY_ALGORITHM_NEEDS_PREFIX;
        const uint32_t timestamp = frame->timestamp;
        const uint32_t headerWord = header->headerWord;
        // Every field used later was copied out above, so the frame is returned before the sleep
        // and the decode and can be refilled meanwhile.
        m_pPool->ReturnEmptyFrame(frame);

        const uint32_t span = m_pPool->GetFilledSpan();
        if (m_settings.pacing) {
            // The lost-frame flag is consumed once: it asks this frame's pacing to play faster,
            // then it is cleared.
            bool playFaster = m_pPool->IsFrameLost();
            if (playFaster) {
                m_pPool->SetFrameLost(false);
            }
            const uint32_t delay = m_settings.decodeDelay;
            uint32_t sleep = pacer.before(m_clock.nowMs(), timestamp, span, delay, playFaster, 0);
            const TPacingDecision& d = pacer.lastDecision();
            // In replay mode the pacer's own sleep is replaced by the budget divided by the speed;
            // with speed 1.0, a budget of 40 gives a sleep of 40 ms.
            if (m_nPacingMode == kRenderPacingReplay && d.paced) {
                sleep = d.budget > 0 ? static_cast<uint32_t>(static_cast<float>(d.budget) / kReplaySpeed) : 0;
            }
            if (sleep > 0) {
                m_clock.sleepMs(sleep);
            }
            if (d.paced && SdkDebugEnabled()) {
                char line[200];
                std::snprintf(line, sizeof line,
                              "decodeInterval=%d, stampInterval: %d, totalTimeStampDiffer:%d, sleep:%d, fxi=%d, "
                              "kwy_ivdecode_delay=%d",
                              static_cast<int>(d.elapsed), static_cast<int>(d.delta), static_cast<int>(span),
                              static_cast<int>(d.budget), static_cast<int>(d.expDelay), static_cast<int>(delay));
                SdkDebugLine(line);
            }
        }
        // This runs whether or not pacing is on, so the next frame's interval is measured from
        // this one.
        pacer.frameDone(m_clock.nowMs(), timestamp);

        if (m_settings.passThrough) {
            if (m_pfnVideo) {
                m_pfnVideo(m_work.data(), static_cast<uint32_t>(dataLen), timestamp, headerWord, m_strName.c_str(),
                           m_pUser, width8, height8);
            }
            continue;
        }
        std::lock_guard lock(m_decoderMutex);
        TDecodeInput input;
        input.nDataLen = dataLen;
        input.pData = m_work.data();
        input.nPrefix = prefix ? 1 : 0;
        // Dimensions are kept in units of 8, so a width8 of 44 asks for 352 pixels; a result of 1
        // means a picture came out.
        if (H264Dec_Decode(m_pDecoder, &input, width8 * 8, height8 * 8) == 1) {
            // The first decoded frame becomes the base, so timestamps 9000 and 9040 are reported
            // as 0 and 40.
            if (m_bFirstTimestamp.exchange(false)) {
                m_uTimestampBase = timestamp;
            }
            if (m_pfnVideo) {
                m_pfnVideo(input.pRGBData, static_cast<uint32_t>(input.nRGBLineSize), timestamp - m_uTimestampBase,
                           headerWord, m_strName.c_str(), m_pUser, width8, height8);
            }
            if (m_bOnePicture) {
                m_bRun = false;
            }
        }
    }
}

}  // namespace omtx2_sdk
