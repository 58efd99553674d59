/*
 * Wires one render together. A pool is shared by a receiver, whose thread starts inside its own
 * constructor, and a video output given the same pool. The destructor stops the receiver before
 * the output. It then frees the frames explicitly, because the pool was made with
 * freeFramesOnDestroy false.
 */
#include "KWYLib/Classes/Render/Render.h"

namespace omtx2_sdk {

Render::Render(TPUResourceInfo* res, void* displayContext, TVideoDataCallBack callback, const std::string& replayFile,
               bool replay, bool onePicture, int frameCount, const CVideoSettings& settings, IVideoClock* clock,
               TConnectCallBack onError, void* errorUser)
    : m_pRes(res), m_pDisplayContext(displayContext), m_strReplayFile(replayFile),
      m_pPool(std::make_unique<DataPool>(frameCount, false))
{
    m_pReceiver =
        std::make_unique<Receiver>(m_pPool.get(), res, onePicture, replay ? 1 : 0, settings, onError, errorUser);
    m_pOutput = std::make_unique<CVideoOutput>(m_pPool.get(), res, replayFile, displayContext, callback, onePicture,
                                               replay ? kRenderPacingReplay : kRenderPacingLive, settings, clock);
    m_pOutput->SetReceiver(m_pReceiver.get());
}

Render::~Render()
{
    m_pReceiver->Stop();
    m_pReceiver.reset();
    m_pOutput->Stop();
    m_pOutput.reset();
    m_pPool->FreeFrames();
    m_pPool.reset();
}

}  // namespace omtx2_sdk
