/*
 * Runs the receive loop of one video input on its own thread. Each pass takes an empty frame from
 * the pool and reads one frame from the resource's data channel into it. The frame head is filled
 * in from the media header, and the frame goes to the filled list or back to the empty list. The
 * resource pointer and the connect callback each have a mutex, because Stop and SetConnectCallBack
 * can run on other threads. Stop joins the loop before closing the channel, so no read runs after
 * Stop has closed it.
 */
#include "KWYLib/Classes/Render/Receiver.h"

#include <chrono>
#include <cstdio>

#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/Record/CRMedia.h"
#include "KWYLib/Classes/Video/StreamSetup.h"

namespace omtx2_sdk {

namespace {

void pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

Receiver::Receiver(DataPool* pool, TPUResourceInfo* res, bool onePicture, int replay, const CVideoSettings& settings,
                   TConnectCallBack onError, void* errorUser)
    : IOPipe(pool), m_bOneFrame(onePicture), m_pRes(res), m_nReplay(replay), m_settings(settings)
{
    SetConnectCallBack(onError, errorUser);
    // Running from here on, so a Stop right after construction is never lost.
    m_bRun = true;
    Start();
}

Receiver::~Receiver()
{
    Stop();
}

void Receiver::SetConnectCallBack(TConnectCallBack callback, void* user)
{
    std::lock_guard lock(m_callbackMutex);
    m_pfnConnect = callback;
    m_pConnectUser = user;
}

void Receiver::CloseChannel()
{
    std::lock_guard lock(m_resMutex);
    if (CCU_NC::Instance() && m_pRes) {
        StopStream(m_pRes);
    }
    m_pRes = nullptr;
}

void Receiver::Stop()
{
    m_bRun = false;
    std::printf("Receiver stopRun %08x\r\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    Join();
    CloseChannel();
}

void Receiver::Process()
{
    if (!CCU_NC::Instance()) {
        return;
    }
    m_bWaitKeyFrame = true;
    TPUResourceInfo* res = nullptr;
    {
        std::lock_guard lock(m_resMutex);
        // The resource is read once. m_pRes is cleared only after the loop has been joined, or by
        // this thread itself as it leaves.
        res = m_pRes;
    }
    while (m_bRun) {
        _TFrame* frame = m_pPool->GetEmptyFrame();
        if (!frame) {
            // No empty frame is available because all of them are filled or held, so wait 5 ms for
            // one to come back.
            pause(5);
            continue;
        }
        int frameType = KWY_FRAME_TYPE_VIDEO;
        bool key = false;
        uint32_t length = 0;
        const int r = ReadFrame(res, frame->pData, kRenderFrameSize, frameType, key, length);
        frame->length = r == 0 ? length : 0;
        if (r == 0 && frameType != KWY_FRAME_TYPE_VIDEO) {
            m_pPool->ReturnEmptyFrame(frame);
            continue;
        }
        // A result of 1 is not an error: the frame goes back and the read is retried after 5 ms.
        if (r == 1) {
            m_pPool->ReturnEmptyFrame(frame);
            pause(5);
            continue;
        }
        if (r == KWY_READ_FRAME_DROPPED) {
            // One malformed frame between whole ones: the stream reads on.
            m_pPool->ReturnEmptyFrame(frame);
            continue;
        }
        if (r != 0) {
            m_pPool->ReturnEmptyFrame(frame);
            // The callback and its user pointer are copied together under the mutex and called
            // outside it, so a callback that calls SetConnectCallBack does not deadlock on the
            // non-recursive mutex.
            TConnectCallBack callback;
            void* user;
            {
                std::lock_guard lock(m_callbackMutex);
                callback = m_pfnConnect;
                user = m_pConnectUser;
            }
            if (callback) {
                callback(static_cast<uint32_t>(r), user);
            }
            // The loop ends itself here, so the error is reported once. The channel is closed from
            // this thread, and a later Stop finds m_pRes null and skips StopStream.
            m_bRun = false;
            CloseChannel();
            std::printf("DCM_ReadFrame video error: %d\r\n", r);
            pause(10);
            break;
        }
        // Every reader of the frame relies on its whole media header.
        auto header = TMediaFrameHeader::parse(frame->pData, length);
        if (!header) {
            m_pPool->ReturnEmptyFrame(frame);
            continue;
        }
        // Bit 0x80 marks a key frame. The codec byte keeps the algorithm in its low four bits and
        // the frame type in its high four.
        frame->flags = key ? 0x80 : 0;
        frame->codec = static_cast<uint8_t>((header->algorithm & 0x0F) | (KWY_FRAME_TYPE_VIDEO << 4));
        frame->setPictureSize(header->width, header->height);
        frame->timestamp = header->timestamp;
        // Raises the pool's frame count for this picture size and the configured decode delay; the
        // count never shrinks.
        m_pPool->AdjustBufferCount(header->width, header->height, m_settings.decodeDelay);
        // Until the first key frame arrives, every frame goes back to the empty list.
        if (m_bWaitKeyFrame && key) {
            m_bWaitKeyFrame = false;
        }
        if (m_bRecord) {
            // Offered before the key-frame gate and the frame-loss rule, so the recorder sees
            // every frame with a valid header, including frames this loop then discards.
            CRMedia::GetInstance()->OfferVideoFrame(frame->pData, length, key);
        }
        // Applies only to a live stream with pacing on, after a first key frame: more than 33
        // filled frames drop the backlog up to the newest key frame.
        if (!m_bWaitKeyFrame && m_nReplay == 0 && m_settings.pacing &&
            m_pPool->GetFilledCount() > kRenderFrameLossThreshold) {
            std::printf("--1--------Begin Frame lost\n");
            bool noKeyFrame = false;
            m_pPool->DropToKeyFrame(noKeyFrame);
            // An arriving key frame is the next key frame: it starts the
            // pool anew instead of being thrown away with the backlog.
            if (noKeyFrame && !key) {
                m_bWaitKeyFrame = true;
            }
        }
        if (!m_bWaitKeyFrame) {
            m_pPool->PutFilledFrame(frame);
            // In one-picture mode the loop ends after its first filled frame.
            if (m_bOneFrame) {
                m_bRun = false;
            }
        } else {
            m_pPool->ReturnEmptyFrame(frame);
        }
    }
}

}  // namespace omtx2_sdk
