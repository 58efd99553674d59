#include "KWYLib/Classes/KWYSDK.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CPBase/DTC/Src/DTC.h"
#include "CPBase/MC/Src/MC.h"
#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/KWYSDKInternal.h"
#include "KWYLib/Classes/PlatformCallLock.h"
#include "KWYLib/Classes/Record/MP4Rec.h"
#include "KWYLib/Classes/Render/Render.h"
#include "KWYLib/Classes/Video/H264Dec.h"
#include "KWYLib/Classes/Video/StreamSetup.h"
#include "KWYLib/Classes/Video/VideoStream.h"
#include "MOSBase/OSUtils/Src/MOS.h"

using namespace omtx2_sdk;

namespace {

// Process-wide state of the API layer.
struct SdkState {
    CCU_NC* nc = nullptr;
    bool renderMode = false;

    std::atomic<bool> notifyRun{false};
    std::thread notifyThread;
    // The event callback and its user pointer, stored and read together so
    // the callback never gets another registration's pointer.
    std::mutex eventMutex;
    TEventCallBack eventCallback = nullptr;
    void* eventUser = nullptr;

    std::pair<TEventCallBack, void*> eventTarget()
    {
        std::lock_guard lock(eventMutex);
        return {eventCallback, eventUser};
    }

    // Guards streamIds; held only to read or change the list.
    std::mutex streamIdMutex;
    std::vector<int64_t> streamIds;

    // Guards stream, currentVideo and the start in progress. Never held across a
    // platform exchange or a channel connect, so a removal or a stop never
    // waits for a start; KWY_StopVideo holds it while it joins the stream's
    // threads (whose callbacks never take it). Taken before streamIdMutex
    // when both are held.
    std::mutex streamMutex;
    // The single-stream start under way: startGen is not 0 while it runs and
    // is still wanted, startId its stream id. Removing that id, or
    // KWY_StopVideo, gives it up (startGen 0) at once: another start may then
    // begin, and the start given up, once its exchange or connect ends on its
    // own thread, closes what it opened and answers 9004.
    uint64_t startGen = 0;
    uint64_t startCounter = 0;
    int64_t startId = 0;
    CVideoSettings video;
    CVideoStream stream{video};
    TPUResourceInfo* currentVideo = nullptr;

    // Render mode. renderMutex guards renders and renderStarting; renders
    // are deleted with it held, which joins their threads (whose callbacks
    // never take it). Taken after the stream-id mutex when both are held.
    std::mutex renderMutex;
    std::vector<std::unique_ptr<Render>> renders;
    // Resources whose render is being started, so a second start of the
    // same resource is refused before it reaches the platform.
    std::vector<TPUResourceInfo*> renderStarting;
};

SdkState& State()
{
    static SdkState* s = new SdkState;  // lives as long as the process, like the connection object
    return *s;
}

void NotifyThreadFunc()
{
    SdkState& s = State();
    while (s.notifyRun) {
        _TEventInfo event;
        const uint32_t droppedBefore = s.nc->DroppedEvents();
        const int r = s.nc->GetEvent(event);
        if (r == 0) {
            if (auto [cb, user] = s.eventTarget(); cb) {
                cb(user, event, 0);
            }
        } else if (r == KWY_EVENT_NONE) {
            // A notification dropped as malformed is not "nothing waiting": the next one
            // is read at once, so a peer's bad notifications never queue up behind the
            // idle wait.
            if (s.nc->DroppedEvents() != droppedBefore)
                continue;
            // The C base's sleep, which a test can replace to see when the thread idles.
            MOS_Sleep(kNotifyIdleMs);
        } else {
            const auto [cb, user] = s.eventTarget();
            if (cb) {
                cb(user, _TEventInfo{}, r);
            }
            std::printf("-------Recv Notify Error. Code: 0x%08x\n", static_cast<unsigned>(r));
            if (user != nullptr) {
                std::printf("--------g_hApplication relinkShow\n");
                s.notifyRun = false;
            } else {
                // Without an application to relink, keep polling, but never
                // in a hot loop on a broken channel.
                MOS_Sleep(kNotifyIdleMs);
            }
        }
    }
}

void StopAll()
{
    SdkState& s = State();
    KWY_StopVideo();
    KWY_StopAudio();
    // The talk-back and call channels are closed too, so no login outlives its own.
    KWY_StopTalk();
    SdkCloseCall();
    KWY_StopRecordLocal();
    s.notifyRun = false;
    if (s.notifyThread.joinable()) {
        s.notifyThread.join();
    }
}

void ClearLogin()
{
    SdkState& s = State();
    StopAll();
    if (s.nc) {
        s.nc->Logout();
    }
}

}  // namespace

int KWY_Init(bool bRenderMode)
{
    DTC_StartUp();
    MC_StartUp();
    MP4REC_Init();
    State().renderMode = bRenderMode;
    H264Dec_Register();
    return 0;
}

int KWY_Login(const char* pszHost, uint16_t usPort, const char* pszUser, const char* pszPassword, const char* pszEPID,
              const char* pszAreaCode, const char* pszClientType, const char* pszExtra, bool /*bUnused*/,
              bool bMediaHost)
{
    // One sign-in, sign-out or tree query at a time: a second sign-in waits, then ends
    // the first (its notification thread is joined before the next starts).
    std::lock_guard calls(SdkPlatformCalls());
    SdkState& s = State();
    if (s.nc) {
        ClearLogin();
    } else {
        s.nc = CCU_NC::GetInstance();
    }
    const int r =
        s.nc->Login(pszHost, usPort, pszUser, pszPassword, pszEPID, pszAreaCode, pszClientType, pszExtra, bMediaHost);
    if (r != 0) {
        ClearLogin();
        return r;
    }
    s.notifyRun = true;
    s.notifyThread = std::thread(NotifyThreadFunc);
    return 0;
}

int KWY_Logout()
{
    // Waits for the tree queries and readers under way: nothing they read is freed
    // before they end.
    std::lock_guard calls(SdkPlatformCalls());
    SdkState& s = State();
    StopAll();
    KWY_FreeLogicGroups();
    if (s.nc) {
        s.nc->Logout();
        s.nc->FreeServer();
    }
    return 0;
}

int KWY_IsLoggedOut()
{
    return State().notifyRun ? 0 : 1;
}

void KWY_SetEventCallBack(TEventCallBack pfnEvent, void* pUser)
{
    SdkState& s = State();
    std::lock_guard lock(s.eventMutex);
    s.eventCallback = pfnEvent;
    s.eventUser = pUser;
}

void KWY_SetVideoCallBack(TYUVDataCallBack pfnYUV, TVideoDataCallBack pfnVideo, void* pUser)
{
    State().video.setVideoCallBack(pfnYUV, pfnVideo, pUser);
}

void KWY_SetStreamErrorCallBack(TStreamErrorCallBack pfnError, void* pUser)
{
    State().video.setStreamErrorCallBack(pfnError, pUser);
}

int KWY_AddStream(int64_t nStreamId)
{
    SdkState& s = State();
    std::lock_guard lock(s.streamIdMutex);
    if (std::find(s.streamIds.begin(), s.streamIds.end(), nStreamId) == s.streamIds.end()) {
        s.streamIds.push_back(nStreamId);
    }
    std::printf("KWY_AddStream %lld\n", static_cast<long long>(nStreamId));
    return 0;
}

int KWY_RemoveStream(int64_t nStreamId)
{
    SdkState& s = State();
    {
        std::lock_guard lock(s.streamIdMutex);
        auto it = std::find(s.streamIds.begin(), s.streamIds.end(), nStreamId);
        if (it != s.streamIds.end()) {
            s.streamIds.erase(it);
        }
    }
    {
        // A start of that id still under way is given up; it ends on its own thread.
        std::lock_guard lock(s.streamMutex);
        if (s.startGen != 0 && s.startId == nStreamId) {
            s.startGen = 0;
        }
    }
    std::printf("KWY_RemoveStream %lld\n", static_cast<long long>(nStreamId));
    return 0;
}

namespace {

// The stream-start arguments of KWY_PlayVideo that go to the platform.
struct StartArgs {
    const char* stream;
    const char* mediaAddr;
    uint16_t mediaPort;
    bool pull;
    const char* resolution;
    uint32_t frameRate;
    uint32_t bitRate;
};

bool IdListed(SdkState& s, int64_t id)
{
    std::lock_guard lock(s.streamIdMutex);
    return std::find(s.streamIds.begin(), s.streamIds.end(), id) != s.streamIds.end();
}

// Asks the platform to start the stream: 9004 when the id was removed
// meanwhile (a stream the platform started is left to it), else the start's
// result.
int StartAtPlatform(SdkState& s, TPUResourceInfo* res, int64_t id, const StartArgs& a, TTokenInfo& token)
{
    const int r = StartStream(*s.nc, res, token, a.stream ? a.stream : "", a.mediaAddr, a.mediaPort, a.pull, "AUTO",
                              a.resolution ? a.resolution : "", a.frameRate, a.bitRate);
    if (!IdListed(s, id)) {
        std::printf("stream id = %lld not exist, just ignore it\n\n", static_cast<long long>(id));
        return KWY_ERR_STREAM_REMOVED;
    }
    return r;
}

// Connects the data channel of a stream the platform started (start result
// 0); the connect's result, or the start's failure as it was. The connect
// gives up (9004) as soon as `abandoned` answers true.
int ConnectStarted(TPUResourceInfo* res, const TTokenInfo& token, int started, const std::function<bool()>& abandoned)
{
    if (started != 0) {
        std::printf("---KWY_PlayVideo StartStream Error: 0x%08x\n", static_cast<unsigned>(started));
        return started;
    }
    const int r =
        ConnectDataChannel(&res->pResData->hDTC, token.strIP, token.usPort, token.strToken, nullptr, abandoned);
    std::printf("4 p2p %d\n", r);
    return r;
}

// KWY_PlayVideo in render mode: a Render of its own per stream.
int PlayRender(SdkState& s, TPUResourceInfo* res, int64_t nStreamId, const StartArgs& args)
{
    {
        std::lock_guard lock(s.renderMutex);
        const bool rendering =
            std::find(s.renderStarting.begin(), s.renderStarting.end(), res) != s.renderStarting.end() ||
            std::any_of(s.renders.begin(), s.renders.end(),
                        [res](const std::unique_ptr<Render>& r) { return r->GetRenderRes() == res; }) ||
            (res->pResData && res->pResData->hDTC);
        if (rendering) {
            // Its channel slot is taken: a second channel would be lost.
            std::printf("---KWY_PlayVideo the resource is already rendering\n");
            return -1;
        }
        s.renderStarting.push_back(res);
    }
    struct StartingDone {
        SdkState& s;
        TPUResourceInfo* res;
        ~StartingDone()
        {
            std::lock_guard lock(s.renderMutex);
            std::erase(s.renderStarting, res);
        }
    } done{s, res};

    TTokenInfo token;
    int r = StartAtPlatform(s, res, nStreamId, args, token);
    if (r == KWY_ERR_STREAM_REMOVED) {
        return r;
    }
    r = ConnectStarted(res, token, r, [&s, nStreamId] { return !IdListed(s, nStreamId); });
    if (r == 0 && !IdListed(s, nStreamId)) {
        StopStream(res);  // removed while it connected: the channel just opened closes
        return KWY_ERR_STREAM_REMOVED;
    }
    if (r == 0) {
        // The render keeps the callback and user pointer registered now.
        const auto [callback, user] = s.video.videoCallBack();
        const auto [onError, errorUser] = s.video.streamErrorCallBack();
        (void)errorUser;
        std::lock_guard renderLock(s.renderMutex);
        // The connect callback is set before the receiver runs: a read error on the
        // first frames is reported too.
        auto render = std::make_unique<Render>(res, user, callback, "", false, false, kRenderFrameCount, s.video,
                                               nullptr, onError, user);
        s.renders.push_back(std::move(render));
    }
    return r;
}

}  // namespace

int KWY_PlayVideo(TPUResourceInfo** ppRes, int64_t nStreamId, const char* pszStream, const char* pszMediaAddr,
                  uint16_t usMediaPort, bool bPullMode, const char* pszResolution, uint32_t nFrameRate,
                  uint32_t nBitRate, const char* /*pszCodec: the decoder is H.264 whatever is asked*/)
{
    SdkState& s = State();
    TPUResourceInfo* res = ppRes ? *ppRes : nullptr;
    if (!res || res->strPUResType != "IV") {
        return KWY_ERR_NO_RESOURCE;
    }
    if (!s.nc) {
        return -1;
    }
    const StartArgs args{pszStream, pszMediaAddr, usMediaPort, bPullMode, pszResolution, nFrameRate, nBitRate};
    if (s.renderMode) {
        return PlayRender(s, res, nStreamId, args);
    }
    // A second start is refused before its request goes out: the platform
    // would start a stream that nothing ever connects to or stops.
    uint64_t gen = 0;
    {
        std::lock_guard streamLock(s.streamMutex);
        if (s.startGen != 0) {
            std::printf("---KWY_PlayVideo another start is in progress\n");
            return -1;
        }
        if (s.stream.started()) {
            // Its threads still read its channel (perhaps in this very
            // resource's slot), so no second channel is made either.
            std::printf("---KWY_PlayVideo a stream is still running, stop it first\n");
            return -1;
        }
        gen = s.startGen = ++s.startCounter;
        s.startId = nStreamId;
    }
    struct StartDone {
        SdkState& s;
        uint64_t gen;
        ~StartDone()
        {
            std::lock_guard streamLock(s.streamMutex);
            if (s.startGen == gen) {
                s.startGen = 0;
            }
        }
    } done{s, gen};
    // With streamMutex held: still wanted (not given up, the id still listed).
    auto wanted = [&s, gen, nStreamId] { return s.startGen == gen && IdListed(s, nStreamId); };

    TTokenInfo token;
    int r = StartAtPlatform(s, res, nStreamId, args, token);
    if (r == KWY_ERR_STREAM_REMOVED) {
        return r;
    }
    r = ConnectStarted(res, token, r, [&s, &wanted] {
        std::lock_guard streamLock(s.streamMutex);
        return !wanted();
    });
    std::lock_guard streamLock(s.streamMutex);
    if (!wanted()) {
        // Given up while it started or connected: what it opened closes, and
        // nothing of the stream that may run meanwhile is touched.
        StopStream(res);
        std::printf("stream id = %lld given up while it connected\n", static_cast<long long>(nStreamId));
        return KWY_ERR_STREAM_REMOVED;
    }
    // Only the start still wanted starts a stream, so none has started since
    // the check above.
    if (r == 0) {
        s.stream.start([res](uint8_t* buf, uint32_t cap, int& type, bool& key, uint32_t& len) {
            // The pool hands out cleared buffers: nothing to clear here.
            uint32_t cleared = 0;
            return ReadFrame(res, buf, cap, type, key, len, &cleared);
        });
        s.currentVideo = res;
    }
    return r;
}

int KWY_StopVideo()
{
    SdkState& s = State();
    {
        std::lock_guard renderLock(s.renderMutex);
        s.renders.clear();  // each render joins its threads and closes its channel
    }
    {
        std::lock_guard streamLock(s.streamMutex);
        s.startGen = 0;   // a start under way is given up; it closes its own channel
        s.stream.stop();  // joins both threads, frees the decoder, resets the first timestamp
        if (s.currentVideo && s.nc) {
            StopStream(s.currentVideo);
        }
        s.currentVideo = nullptr;
    }
    KWY_StopAudio();
    return 0;
}

namespace omtx2_sdk {

bool SdkRenderMode()
{
    return State().renderMode;
}

bool SdkSetRenderRecord(TPUResourceInfo* res, bool record)
{
    SdkState& s = State();
    std::lock_guard lock(s.renderMutex);
    for (auto& render : s.renders) {
        if (render->GetRenderRes() == res) {
            render->SetRecord(record);
            return true;
        }
    }
    return false;
}

void SdkSetStreamFrameSink(IVideoFrameSink* sink)
{
    State().stream.setFrameSink(sink);
}

}  // namespace omtx2_sdk

int KWY_SnapShot(const char* /*pszPath*/, TPUResourceInfo* /*pRes*/)
{
    return 0;
}

int KWY_GetSupportStreamNum(TPUResourceInfo* pRes, int* pnCount)
{
    SdkState& s = State();
    if (!s.nc) {
        return -1;
    }
    int count = 1;
    const int r = s.nc->GetSupportSteams(pRes, count);
    if (pnCount) {
        *pnCount = count;
    }
    return r;
}

int KWY_SetDecodeDelay(int nDelayMs)
{
    State().video.decodeDelay = static_cast<uint32_t>(std::max(nDelayMs, 0));
    return 0;
}

void KWY_SetHWDecode(bool bPassThrough)
{
    State().video.passThrough = bPassThrough;
}

void KWY_SetPacing(bool bOn)
{
    State().video.pacing = bOn;
}

int KWY_StopReplay(const char* pszName)
{
    SdkState& s = State();
    const std::string name = pszName ? pszName : "";
    std::lock_guard lock(s.renderMutex);
    auto it = std::find_if(s.renders.begin(), s.renders.end(),
                           [&name](const std::unique_ptr<Render>& r) { return r->GetReplayFile() == name; });
    if (it != s.renders.end()) {
        s.renders.erase(it);
    }
    return 0;
}

int KWY_StartReplayAudio(void* pWnd)
{
    SdkState& s = State();
    std::lock_guard lock(s.renderMutex);
    auto it = std::find_if(s.renders.begin(), s.renders.end(),
                           [pWnd](const std::unique_ptr<Render>& r) { return pWnd && r->GetDisplayContext() == pWnd; });
    // Nothing plays without a render of that window and its storage reader: a
    // failure, so a caller never shows listening that is not there.
    if (it == s.renders.end()) {
        std::printf("Error:No render wnd find\n");
        return KWY_ERR_NO_RESOURCE;
    }
    if (!(*it)->GetStorageReader()) {
        std::printf("Error:No storage reader find\n");
        return KWY_ERR_NOT_BUILT;
    }
    return 0;
}
