// The local recorder: from the next key frame on, the receive thread hands it
// a copy of every received video frame, and its own thread writes them into
// an MP4 file. One recorder serves the single-stream path (made by the first
// recording and kept), a second one render mode (GetInstance).
//
// Threads: StartRecord starts the record thread, StopRecord joins it; both
// run on the caller's thread, serialised with each other. OfferVideoFrame
// runs on a receive thread; it only copies the frame into the queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "KWYLib/Classes/CR_Common/CR_Singleton.h"
#include "KWYLib/Classes/PUResourceInfo.h"
#include "KWYLib/Classes/Record/MP4Rec.h"
#include "KWYLib/Classes/Video/FramePacket.h"

namespace omtx2_sdk {

// One queued frame: its bytes (media header included), their length, the key bit.
struct TMediaData {
    std::unique_ptr<uint8_t[]> pData;
    uint32_t nLen = 0;
    bool bKey = false;
};

inline constexpr int KWY_MEDIA_VIDEO = 1;

class CRMedia : public CCR_Singleton<CRMedia>, public IVideoFrameSink {
public:
    CRMedia() = default;
    ~CRMedia() override;
    CRMedia(const CRMedia&) = delete;
    CRMedia& operator=(const CRMedia&) = delete;

    // A recording running already is stopped first. 0 recording; -3 when the
    // file cannot be made (an empty path included): the recorder stays idle.
    int StartRecord(const std::string& path);
    // Joins the record thread, closes the file (removed when no frame went
    // in) and drops what is still queued. Always 0.
    int StopRecord();
    // Queues an entry (ownership passes); kinds other than video are dropped.
    void AddMediaData(std::unique_ptr<TMediaData> data, int kind);

    // The receive threads' step: a key frame ends the wait for one; while
    // recording and no longer waiting, a copy of the frame is queued.
    void OfferVideoFrame(const uint8_t* data, uint32_t length, bool key) override;

    void SetRecordVideo(TPUResourceInfo* res) { m_pRecordVideo = res; }
    TPUResourceInfo* GetRecordVideo() const { return m_pRecordVideo; }
    bool IsRecording() const { return m_bRecording; }
    bool IsNeedKeyFrame() const { return m_bNeedKeyFrame; }
    void SetNeedKeyFrame(bool need) { m_bNeedKeyFrame = need; }
    // Frames written into the current (or last) file.
    uint32_t WrittenFrames() const { return m_nWritten; }

private:
    void RecordThreadFunc();
    void StopLocked();  // StopRecord's work, with m_controlMutex held

    std::mutex m_controlMutex;  // serialises StartRecord and StopRecord; taken before m_queueMutex
    std::mutex m_queueMutex;    // guards m_queue and wakes the record thread through m_queueChanged
    std::condition_variable m_queueChanged;
    std::deque<std::unique_ptr<TMediaData>> m_queue;
    MP4REC_HANDLE m_hWriter = nullptr;  // the record thread's while it runs
    std::thread m_thread;
    std::atomic<bool> m_bRun{false};
    std::atomic<bool> m_bRecording{false};
    std::atomic<bool> m_bNeedKeyFrame{true};
    std::atomic<uint32_t> m_nWritten{0};
    std::atomic<TPUResourceInfo*> m_pRecordVideo{nullptr};
    std::string m_strPath;
};

}  // namespace omtx2_sdk
