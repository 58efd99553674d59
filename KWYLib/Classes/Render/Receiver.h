// The receive stage of a render: reads frames of one video input from its
// data channel into the pool, keeps the backlog short by dropping up to the
// newest key frame, and reports a read error once through its connect callback.
#pragma once

#include <mutex>

#include "KWYLib/Classes/PUResourceInfo.h"
#include "KWYLib/Classes/Render/CommonThread.h"
#include "KWYLib/Classes/Render/DataPool.h"
#include "KWYLib/Classes/Video/VideoStream.h"

namespace omtx2_sdk {

// Connect callback of the render pipeline: the failed read's result and the
// user pointer. Runs on the receiver thread.
using TConnectCallBack = void (*)(uint32_t nCode, void* pUser);

// More filled frames than this start the frame-loss rule (live streams only).
inline constexpr int kRenderFrameLossThreshold = 33;

class Receiver : public IOPipe {
public:
    // Starts its thread at once. The resource's data channel must be open;
    // Stop closes it.
    // The connect callback given here is in place before the thread starts, so an
    // error on the very first frames is reported too.
    Receiver(DataPool* pool, TPUResourceInfo* res, bool onePicture, int replay, const CVideoSettings& settings,
             TConnectCallBack onError = nullptr, void* errorUser = nullptr);
    ~Receiver() override;

    void Process() override;
    // Clears the run flag, joins the thread, closes the data channel.
    void Stop() override;

    void SetRecord(bool record) { m_bRecord = record; }
    void SetConnectCallBack(TConnectCallBack callback, void* user);

private:
    // Closes the resource's data channel and forgets the resource.
    void CloseChannel();

    std::atomic<bool> m_bWaitKeyFrame{true};
    std::atomic<bool> m_bRecord{false};
    std::mutex m_callbackMutex;  // guards the callback and its user pointer, read together
    TConnectCallBack m_pfnConnect = nullptr;
    void* m_pConnectUser = nullptr;
    bool m_bOneFrame;
    std::mutex m_resMutex;  // guards m_pRes against a concurrent Stop
    TPUResourceInfo* m_pRes;
    int m_nReplay;  // 0: live
    const CVideoSettings& m_settings;
};

}  // namespace omtx2_sdk
