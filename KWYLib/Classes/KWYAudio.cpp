// The flat API of listening and talk-back: the audio input bound to a video
// input, the device's audio output, one audio thread pair at a time, and the
// talk-back frames the application writes.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "KWYLib/Classes/Audio/AudioStream.h"
#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "KWYLib/Classes/KWYSDKInternal.h"
#include "KWYLib/Classes/PlatformCallLock.h"
#include "KWYLib/Classes/Video/StreamSetup.h"

using namespace omtx2_sdk;

namespace {

// What a start under way opens.
enum class StartKind { Listen, Talk, Call };

struct AudioState {
    CAudioSettings settings;

    // Guards stream, listening, talking and the start under way. Never held
    // across a platform exchange or a channel connect, so a stop never waits
    // for a start. Taken before writeMutex when both are held.
    std::mutex mutex;
    CAudioStream stream{settings};
    TPUResourceInfo* listening = nullptr;
    bool talking = false;  // the pair reads the talk resource
    // The one start under way (starting), and whether it is still wanted
    // (startGen not 0). The stop of its kind gives it up at once; the start,
    // when its exchange or connect ends on its own thread, closes what it
    // opened and answers 9004. A second start is refused while one runs: it
    // would connect into the same channel slot.
    bool starting = false;
    StartKind startKind = StartKind::Listen;
    uint64_t startGen = 0;
    uint64_t startCounter = 0;

    // Guards talk and call and their channels' lifetime: KWY_WriteFrame
    // holds it while it writes (on the application's capture thread), a
    // stop while it closes the channel, so a write never meets a closed one.
    std::mutex writeMutex;
    TPUResourceInfo* talk = nullptr;
    TPUResourceInfo* call = nullptr;
};

AudioState& Audio()
{
    static AudioState* s = new AudioState;  // lives as long as the process, like the connection object
    return *s;
}

// A reader of one resource's data channel for the audio pair.
TVideoFrameReader ReaderOf(TPUResourceInfo* res)
{
    return [res](uint8_t* buf, uint32_t cap, int& type, bool& key, uint32_t& len) {
        // The pool hands out cleared buffers: nothing to clear here.
        uint32_t cleared = 0;
        return ReadFrame(res, buf, cap, type, key, len, &cleared);
    };
}

bool ChannelOpen(const TPUResourceInfo* res)
{
    return res && res->pResData && res->pResData->hDTC;
}

// One start from its check to its end: begin() registers it (false when another
// start runs), wanted() tells, under the audio mutex, whether no stop gave it up,
// and the end forgets it.
class StartTicket {
public:
    StartTicket(AudioState& a, StartKind kind) : a_(a), kind_(kind) {}
    ~StartTicket()
    {
        if (!begun_) {
            return;
        }
        std::lock_guard lock(a_.mutex);
        a_.starting = false;
        if (a_.startGen == gen_) {
            a_.startGen = 0;
        }
    }
    StartTicket(const StartTicket&) = delete;
    StartTicket& operator=(const StartTicket&) = delete;

    // With the audio mutex held.
    bool begin()
    {
        if (a_.starting) {
            return false;
        }
        a_.starting = true;
        a_.startKind = kind_;
        gen_ = a_.startGen = ++a_.startCounter;
        begun_ = true;
        return true;
    }
    // With the audio mutex held.
    bool wanted() const { return a_.startGen == gen_; }
    // Takes the audio mutex: for the exchange's and the connect's polls.
    std::function<bool()> abandoned() const
    {
        return [this] {
            std::lock_guard lock(a_.mutex);
            return !wanted();
        };
    }

private:
    AudioState& a_;
    StartKind kind_;
    uint64_t gen_ = 0;
    bool begun_ = false;
};

// With the audio mutex held: a start of `kind` under way is given up.
void GiveUpStart(AudioState& a, StartKind kind)
{
    if (a.startGen != 0 && a.startKind == kind) {
        a.startGen = 0;
    }
}

// What a start sends and connects with: the resource's identity and resource data
// of its own. A start given up must touch no node after its stop returned (a
// sign-out frees the tree right after its stops), so it works on this copy and
// hands the channel to the node only while it is still wanted, under the audio
// mutex.
class StartCopy {
public:
    // With the platform-call lock held: the node is alive.
    explicit StartCopy(const TPUResourceInfo& res)
    {
        node_.strPUID = res.strPUID;
        node_.strPUResType = res.strPUResType;
        node_.nResIdx = res.nResIdx;
        node_.pResData = res.pResData ? &data_ : nullptr;
    }
    ~StartCopy()
    {
        StopStream(&node_);  // a channel not handed over closes
        node_.pResData = nullptr;
    }
    StartCopy(const StartCopy&) = delete;
    StartCopy& operator=(const StartCopy&) = delete;

    TPUResourceInfo* node() { return &node_; }
    // With the audio mutex held and the start still wanted: the open channel goes to
    // the node it was opened for.
    void handTo(TPUResourceInfo* res)
    {
        res->pResData->hDTC = data_.hDTC;
        data_.hDTC = nullptr;
    }

private:
    TResData data_;
    TPUResourceInfo node_;
};

}  // namespace

int KWY_SetAudioCallBack(TAudioDataCallBack pfnAudio, void* pUser)
{
    Audio().settings.setAudioCallBack(pfnAudio, pUser);
    return 0;
}

TPUResourceInfo* GetSiblingRes(TDomainInfo* pDomainInfo, TPUResourceInfo* pVideoResInfo, const char* pszType)
{
    if (!pDomainInfo || !pVideoResInfo || !pszType) {
        return nullptr;
    }
    // Depth first without recursion: a domain, then each sub-domain's whole subtree in
    // order (the tree may be deeper than the stack allows).
    std::vector<TDomainInfo*> pending{pDomainInfo};
    while (!pending.empty()) {
        TDomainInfo* domain = pending.back();
        pending.pop_back();
        for (TPUInfo* pu : domain->vctPUInfo) {
            if (!pu || pu->strPUID != pVideoResInfo->strPUID) {
                continue;
            }
            // The first device with that PUID ends the walk of devices, found or not.
            for (TPUResourceInfo* res : pu->vctPURes) {
                if (res && res->nResIdx == pVideoResInfo->nResIdx && res->strPUResType == pszType) {
                    return res;
                }
            }
            break;
        }
        for (auto sub = domain->vctSubDomain.rbegin(); sub != domain->vctSubDomain.rend(); ++sub) {
            if (*sub) {
                pending.push_back(*sub);
            }
        }
    }
    return nullptr;
}

TPUResourceInfo* GetBindedAudio(TPUResourceInfo* pVideoResInfo)
{
    CCU_NC* nc = CCU_NC::Instance();
    TServerInfo* server = nc ? nc->GetSever() : nullptr;
    if (!server || !pVideoResInfo) {
        return nullptr;
    }
    // The microphone is found by the camera's PUID and index in the platform's tree, so
    // a node the application made from a web-service camera (no parent) finds it too.
    return GetSiblingRes(server->pDomainInfo, pVideoResInfo, NC_RES_INPUT_AUDIO);
}

namespace {

// The device of a resource: its own link, else the device of that PUID in the platform's
// tree (a node the application made has no link).
TPUInfo* DeviceOf(CCU_NC& nc, TPUResourceInfo* pRes)
{
    if (pRes->pPU) {
        return pRes->pPU;
    }
    TServerInfo* server = nc.GetSever();
    if (!server || pRes->strPUID.empty()) {
        return nullptr;
    }
    std::vector<TDomainInfo*> pending{server->pDomainInfo};
    while (!pending.empty()) {
        TDomainInfo* domain = pending.back();
        pending.pop_back();
        if (!domain) {
            continue;
        }
        for (TPUInfo* pu : domain->vctPUInfo) {
            if (pu && pu->strPUID == pRes->strPUID) {
                return pu;
            }
        }
        pending.insert(pending.end(), domain->vctSubDomain.rbegin(), domain->vctSubDomain.rend());
    }
    return nullptr;
}

} // namespace

TPUResourceInfo* KWY_GetSubRes(TPUInfo* pPU, const char* pszType, int nIndex)
{
    if (!pPU || !pszType) {
        return nullptr;
    }
    for (TPUResourceInfo* res : pPU->vctPURes) {
        if (res && res->strPUResType == pszType && res->nResIdx == nIndex) {
            return res;
        }
    }
    return nullptr;
}

int KWY_PlayAudio(TPUResourceInfo** ppRes, bool bPullMode)
{
    KWY_StopAudio();
    TPUResourceInfo* video = ppRes ? *ppRes : nullptr;
    if (!video || video->strPUResType != NC_RES_INPUT_VIDEO) {
        return KWY_ERR_NO_RESOURCE;
    }
    AudioState& a = Audio();
    StartTicket ticket(a, StartKind::Listen);
    TPUResourceInfo* input = nullptr;
    std::optional<StartCopy> copy;
    CCU_NC* nc = CCU_NC::Instance();
    {
        // The tree is read under the platform-call lock, so no sign-out frees it
        // meanwhile; from the ticket on, a sign-out's stop gives this start up first.
        std::lock_guard calls(SdkPlatformCalls());
        input = GetBindedAudio(video);
        if (!input || !nc) {
            return KWY_ERR_NO_AUDIO;
        }
        std::lock_guard lock(a.mutex);
        if (!ticket.begin()) {
            std::printf("---KWY_PlayAudio another audio start is still under way\n");
            return -1;
        }
        if (ChannelOpen(input)) {
            // Its channel slot is taken (a listening elsewhere that was not
            // stopped): a second channel would be lost.
            std::printf("---KWY_PlayAudio the audio input is already open\n");
            return -1;
        }
        copy.emplace(*input);
    }
    TTokenInfo token;
    int r = StartStream(*nc, copy->node(), token, "0", nullptr, 0, bPullMode, "AUTO", "QVGA", 5, 200);
    if (r != 0) {
        std::printf("---KWY_PlayAudio StartStream Error: 0x%08x\n", static_cast<unsigned>(r));
        return r;
    }
    const std::function<bool()> abandoned = ticket.abandoned();
    if (abandoned()) {
        // Given up during the exchange: the stream the platform started is left to it.
        return KWY_ERR_STREAM_REMOVED;
    }
    r = ConnectDataChannel(&copy->node()->pResData->hDTC, token.strIP, token.usPort, token.strToken, nullptr,
                           abandoned);
    std::lock_guard lock(a.mutex);
    if (!ticket.wanted()) {
        // Given up while it connected: the channel it opened closes with the copy,
        // and neither the node (perhaps freed by a sign-out) nor a listening or
        // talk-back begun meanwhile is touched.
        std::printf("---KWY_PlayAudio given up while it connected\n");
        return KWY_ERR_STREAM_REMOVED;
    }
    if (r != 0) {
        return r;
    }
    copy->handTo(input);
    a.listening = input;
    a.talking = false;
    a.stream.start(ReaderOf(input));
    return 0;
}

int KWY_StopAudio()
{
    AudioState& a = Audio();
    std::lock_guard lock(a.mutex);
    GiveUpStart(a, StartKind::Listen);
    a.stream.stop();  // the pair, whichever resource it reads
    if (a.listening && CCU_NC::Instance()) {
        StopStream(a.listening);
    }
    a.listening = nullptr;
    return 0;
}

int KWY_StartCallOrTalk(TPUResourceInfo* pRes, bool bCall, bool bPullMode)
{
    CCU_NC* nc = CCU_NC::Instance();
    AudioState& a = Audio();
    StartTicket ticket(a, bCall ? StartKind::Call : StartKind::Talk);
    TPUResourceInfo* output = nullptr;
    std::optional<StartCopy> copy;
    {
        // As in KWY_PlayAudio: the tree is read under the platform-call lock.
        std::lock_guard calls(SdkPlatformCalls());
        output = pRes && nc ? KWY_GetSubRes(DeviceOf(*nc, pRes), NC_RES_OUTPUT_AUDIO, 0) : nullptr;
        if (!nc || !output) {
            return KWY_ERR_NO_RESOURCE;
        }
        std::lock_guard lock(a.mutex);
        if (!bCall && a.stream.started()) {
            // Two receive threads would share the one audio pool; the caller
            // stops listening first.
            std::printf("---KWY_StartCallOrTalk the audio threads are running, stop them first\n");
            return -1;
        }
        if (!ticket.begin()) {
            std::printf("---KWY_StartCallOrTalk another audio start is still under way\n");
            return -1;
        }
        if (ChannelOpen(output)) {
            std::printf("---KWY_StartCallOrTalk the audio output is already open\n");
            return -1;
        }
        copy.emplace(*output);
    }
    // The talk-back codec is always "ADPCM".
    const int r = StartCallOrTalk(*nc, copy->node(), bCall, bPullMode, ticket.abandoned());
    std::lock_guard lock(a.mutex);
    if (!ticket.wanted()) {
        // The channel it may have opened closes with the copy; the node is not touched.
        std::printf("---KWY_StartCallOrTalk given up while it started\n");
        return KWY_ERR_STREAM_REMOVED;
    }
    if (r != 0) {
        return r;
    }
    if (!bCall && a.stream.started()) {
        // A listening began while this connected: the pair is taken.
        std::printf("---KWY_StartCallOrTalk the audio threads started meanwhile\n");
        return -1;
    }
    copy->handTo(output);
    {
        std::lock_guard writeLock(a.writeMutex);
        (bCall ? a.call : a.talk) = output;
    }
    if (!bCall) {
        a.talking = true;
        a.stream.start(ReaderOf(output));
    }
    return 0;
}

int KWY_StartTalk(TPUResourceInfo* pRes, bool bPullMode)
{
    return KWY_StartCallOrTalk(pRes, false, bPullMode);
}

int KWY_StopTalk()
{
    AudioState& a = Audio();
    std::lock_guard lock(a.mutex);
    GiveUpStart(a, StartKind::Talk);
    a.stream.stop();
    std::lock_guard writeLock(a.writeMutex);
    if (a.talk && CCU_NC::Instance()) {
        StopStream(a.talk);
    }
    a.talk = nullptr;
    a.talking = false;
    return 0;
}

int KWY_WriteFrame(const uint8_t* pFrame, int nLen, bool bCall, int nFrameType)
{
    if (!CCU_NC::Instance()) {
        return -1;
    }
    AudioState& a = Audio();
    std::lock_guard lock(a.writeMutex);
    TPUResourceInfo* target = bCall ? a.call : a.talk;
    if (!target) {
        return -1;
    }
    // The bytes go as they are: the SDK neither reads nor checks them.
    return WriteFrame(target, pFrame, nLen, nFrameType, 0);
}

namespace omtx2_sdk {

void SdkCloseCall()
{
    AudioState& a = Audio();
    {
        std::lock_guard lock(a.mutex);
        GiveUpStart(a, StartKind::Call);
    }
    std::lock_guard lock(a.writeMutex);
    if (a.call && CCU_NC::Instance()) {
        StopStream(a.call);
    }
    a.call = nullptr;
}

}  // namespace omtx2_sdk
