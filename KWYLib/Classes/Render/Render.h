// One stream of render mode: its frame pool, a receive thread and an output
// thread. Any number of renders run side by side; each calls back with the
// callback and user pointer it was made with.
#pragma once

#include <memory>
#include <string>

#include "KWYLib/Classes/Render/DataPool.h"
#include "KWYLib/Classes/Render/Receiver.h"
#include "KWYLib/Classes/Render/VideoOutput.h"

namespace omtx2_sdk {

// Frames of the pool a live render starts with.
inline constexpr int kRenderFrameCount = 35;

class Render {
public:
    // Starts both threads, the receiver with its connect callback (onError) already
    // set. The resource's data channel must be open; the render closes it when it goes.
    Render(TPUResourceInfo* res, void* displayContext, TVideoDataCallBack callback, const std::string& replayFile,
           bool replay, bool onePicture, int frameCount, const CVideoSettings& settings, IVideoClock* clock = nullptr,
           TConnectCallBack onError = nullptr, void* errorUser = nullptr);
    // Stops and deletes the receiver, then the output, then frees the pool.
    ~Render();
    Render(const Render&) = delete;
    Render& operator=(const Render&) = delete;

    void SetRecord(bool record) { m_pReceiver->SetRecord(record); }
    void SetConnectCallBack(TConnectCallBack callback, void* user) { m_pReceiver->SetConnectCallBack(callback, user); }

    TPUResourceInfo* GetRenderRes() const { return m_pRes; }
    void* GetDisplayContext() const { return m_pDisplayContext; }
    const std::string& GetReplayFile() const { return m_strReplayFile; }
    // The storage reader of a replay; none in this system.
    void* GetStorageReader() const { return nullptr; }
    DataPool& Pool() { return *m_pPool; }

private:
    TPUResourceInfo* m_pRes;
    void* m_pDisplayContext;
    std::string m_strReplayFile;
    std::unique_ptr<DataPool> m_pPool;
    std::unique_ptr<Receiver> m_pReceiver;
    std::unique_ptr<CVideoOutput> m_pOutput;
};

}  // namespace omtx2_sdk
