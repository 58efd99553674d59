/*
 * Starts and runs a device's stream, talk and call channels. StartStream and StartCallOrTalk send
 * a start command, to the device in pull mode or else to the platform scheduler, and read the
 * relay IP, port and token from the reply. StartStream stores these in a token; StartCallOrTalk
 * connects at once through ConnectDataChannel, which polls the new channel until it runs.
 * ReadFrame and WriteFrame then move frames over the handle kept in the resource, and StopStream
 * deletes it.
 */
#include "KWYLib/Classes/Video/StreamSetup.h"

#include "KWYLib/Classes/KWYErrors.h"
#include "KWYLib/Classes/PlatformCallLock.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "CPBase/DTC/Src/DTC.h"
#include "CPBase/MC/Src/llMC.h"
#include "MOSBase/OSUtils/Src/MOS.h"

namespace omtx2_sdk {

namespace {

// Names the device resource that a scheduler request acts on.
TCUCommonMsgReqObjSetsRes deviceObject(const TPUResourceInfo& res)
{
    TCUCommonMsgReqObjSetsRes obj;
    obj.strOType = "201";
    obj.strOID = res.strPUID;
    obj.strType = res.strPUResType;
    obj.nIdx = static_cast<uint8_t>(res.nResIdx);
    return obj;
}

const std::string* findAttr(const TAttrMap& attrs, const char* name)
{
    auto it = attrs.find(name);
    return it == attrs.end() ? nullptr : &it->second;
}

// -206 names both a dropped short frame, after which the channel runs on,
// and an oversize one, which ends it.
bool DroppedOneFrame(DTC_HANDLE h, int r)
{
    // One code, two outcomes: it counts as a single dropped frame only while the channel still
    // reports running.
    return r == DTC_ERR_FRAME_LEN && DTC_GetState(h) == DTC_STATE_RUNNING;
}

// Stream, talk and call starts go to the device itself in pull mode, else
// to the platform's scheduler; a start's reply carries one relay address.
int RequestStart(CCU_NC& nc, const TPUResourceInfo& res, bool pullMode, const TCUCommonMsgReqFrame& req,
                 TCUCommonMsgRspFrame& rsp, std::size_t maxResults)
{
    const TCommonReplyShape shape{1, maxResults, KWY_ERR_BAD_STREAM_REPLY};
    return pullMode ? nc.DoCommonRequestChecked(NC_DST_PU, res.strPUID, req, rsp, shape)
                    : nc.DoCommonRequestChecked(NC_DST_SCHEDULER, "", req, rsp, shape);
}

}  // namespace

std::optional<bool> LoginIsPlatform(const CCU_NC& nc)
{
    // The server info is read under the SDK's platform call lock; no server means no session,
    // reported as no value.
    std::lock_guard calls(SdkPlatformCalls());
    const TServerInfo* server = nc.GetSever();
    if (!server) {
        return std::nullopt;
    }
    return server->bPlatform;
}

int LoginIsPlatform(const CCU_NC& nc, const std::function<bool()>& giveUp, bool& platform)
{
    // ended covers both application exit and the caller giving up. endedResult tells them apart,
    // giving KWY_ERR_STREAM_REMOVED when the caller gave up and the closed result otherwise.
    const auto ended = [&giveUp] { return MOS_GetAppEnded() != 0 || (giveUp && giveUp()); };
    const auto endedResult = [&giveUp] {
        return giveUp && giveUp() ? KWY_ERR_STREAM_REMOVED : MoveMCResult(MC_ERR_CLOSED);
    };
    PlatformCallLock& calls = SdkPlatformCalls();
    if (!calls.lockUnless(ended, std::chrono::milliseconds(kDataChannelConnectPollMs)))
        return endedResult();
    // adopt_lock takes over the lock lockUnless acquired, so it is released when held leaves
    // scope.
    std::lock_guard held(calls, std::adopt_lock);
    // A sign-in the application's end cut short left no channel: the download ends as its
    // channel's wait would have.
    if (ended())
        return endedResult();
    const TServerInfo* server = nc.GetSever();
    if (!server)
        return KWY_ERR_NO_CHANNEL;
    platform = server->bPlatform;
    return 0;
}

// Reads leading decimal digits and stops at the first other character, so empty or non-numeric
// text gives 0. Larger values keep their low 16 bits: "70000" gives 4464.
uint16_t PortFromText(const std::string& text)
{
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    return static_cast<uint16_t>(v & 0xFFFF);
}

int StartStream(CCU_NC& nc, TPUResourceInfo* res, TTokenInfo& token, const std::string& stream,
                const char* overrideAddr, uint16_t overridePort, bool pull, const std::string& /*transMode*/,
                const std::string& resolution, uint32_t frameRate, uint32_t bitRate)
{
    const std::optional<bool> platform = LoginIsPlatform(nc);
    if (!platform) {
        return KWY_ERR_NO_CHANNEL;
    }
    if (!res) {
        return KWY_ERR_NO_RESOURCE;
    }
    // With a non-platform login the start always goes to the device; only a platform login honours
    // pull false.
    const bool pullMode = *platform ? pull : true;

    TCUCommonMsgReqFrame req;
    req.ReqCmd.strCmdType = "C";
    TCUCommonMsgReqCmdDstRes dst;
    if (pullMode) {
        dst.strType = res->strPUResType;
        dst.nIdx = static_cast<uint8_t>(res->nResIdx);
        dst.strOptID = "C_RES_StartStream_PullMode";
    } else {
        dst.strType = "ST";
        dst.nIdx = 0;
        dst.strOptID = "C_SCHEDULER_StartStream";
    }
    dst.strStream = stream;
    if (!pullMode) {
        // Asks the scheduler for an H.264 baseline stream at the caller's resolution, frame rate
        // and bit rate.
        if (stream == "Transcode") {
            dst.strOptID = "C_SCHEDULER_StartTranscodeStream";
            dst.mapAttrVal["V_ProducerID"] = "1";
            dst.mapAttrVal["V_Alg"] = "H264";
            dst.mapAttrVal["V_Resolution"] = resolution;
            dst.mapAttrVal["V_FrameRate"] = std::to_string(frameRate);
            dst.mapAttrVal["V_BitRate"] = std::to_string(bitRate);
            dst.mapAttrVal["V_Profile"] = "baseline";
        }
        // The platform decides the transfer mode whatever the caller asked.
        dst.mapAttrVal["TransMode"] = "AUTO";
        // Scheduler requests name the device as their object; pull requests address the resource
        // directly.
        req.ReqObjSets.vctObjRes.push_back(deviceObject(*res));
    }
    req.ReqCmd.vctDstRes.push_back(dst);

    TCUCommonMsgRspFrame rsp;
    int r = RequestStart(nc, *res, pullMode, req, rsp, 1);
    if (r != 0) {
        return r;
    }
    const auto& out = rsp.vctDstRes[0];
    const std::string* ip = findAttr(out.mapAttrVal, "IP");
    const std::string* port = findAttr(out.mapAttrVal, "Port");
    const std::string* tok = findAttr(out.mapAttrVal, "Token");
    // All three attributes and the resource's data block are checked before token is written, so a
    // rejected reply leaves token unchanged.
    if (!ip || !port || !tok || !res->pResData) {
        return KWY_ERR_BAD_STREAM_REPLY;
    }
    // The override applies only to pull starts. Otherwise a fixed-address session uses the login
    // host instead of the relay's IP, together with the reply's port.
    if (pull && overrideAddr) {
        token.strIP = overrideAddr;
        token.usPort = overridePort;
    } else {
        token.strIP = nc.IsFixAddr() ? nc.GetLoginHost() : *ip;
        token.usPort = PortFromText(*port);
    }
    token.strToken = *tok;
    return 0;
}

int ConnectDataChannel(void** slot, const std::string& addr, uint16_t port, const std::string& token, bool* emptyFrame,
                       const std::function<bool()>& abandoned)
{
    if (!slot) {
        return DTC_ERR_PARAM;
    }
    DTC_HANDLE h = nullptr;
    int r = DTC_Create(addr.c_str(), port, token.c_str(), "", "", "", &h);
    if (r != 0) {
        *slot = nullptr;
        return r;
    }
    // Drive the connection until the relay has answered, so that a relay that
    // never connects or refuses the token fails the start instead of leaving
    // a stream that reports success while nothing arrives. Each step with a
    // zero-length buffer leaves any frame for the receive thread.
    for (;;) {
        // A buffer with length 0: each receive step advances the connection without taking a
        // frame.
        char none = 0;
        int len = 0;
        int key = 0;
        r = DTC_RecvRawFrame(h, &none, &len, nullptr, &key, nullptr);
        // A dropped short frame on a running channel is tolerated; any other error deletes the
        // handle and clears the slot.
        if (r < 0 && !DroppedOneFrame(h, r)) {
            DTC_Delete(h);
            *slot = nullptr;
            return r;
        }
        // Reports an empty frame seen while connecting, only to callers that passed a flag.
        if (r == DTC_EMPTY_FRAME && emptyFrame) {
            *emptyFrame = true;
        }
        // Running is the only success, and only then is the handle stored in the slot.
        if (DTC_GetState(h) == DTC_STATE_RUNNING) {
            break;
        }
        // Checked on every round, so a removed stream stops the poll without waiting for the
        // relay.
        if (abandoned && abandoned()) {
            DTC_Delete(h);
            *slot = nullptr;
            return KWY_ERR_STREAM_REMOVED;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kDataChannelConnectPollMs));
    }
    *slot = h;
    return 0;
}

int StartCallOrTalk(CCU_NC& nc, TPUResourceInfo* res, bool call, bool pull, const std::function<bool()>& abandoned)
{
    // A pull start goes to the device whatever the login is.
    const std::optional<bool> platform = pull ? std::optional<bool>(false) : LoginIsPlatform(nc);
    if (!platform) {
        return KWY_ERR_NO_CHANNEL;
    }
    if (!res) {
        return KWY_ERR_NO_RESOURCE;
    }
    // pull forces the device; otherwise a platform login goes to the scheduler and any other login
    // to the device.
    const bool pullMode = pull ? true : !*platform;
    TCUCommonMsgReqFrame req;
    req.ReqCmd.strCmdType = "C";
    TCUCommonMsgReqCmdDstRes dst;
    dst.nIdx = static_cast<uint8_t>(res->nResIdx);
    if (pullMode) {
        dst.strType = res->strPUResType;
        dst.strOptID = call ? "C_OA_StartCall_PullMode" : "C_OA_StartTalk_PullMode";
    } else {
        dst.strType = "ST";
        dst.strOptID = call ? "C_SCHEDULER_StartCall" : "C_SCHEDULER_StartTalk";
        req.ReqObjSets.vctObjRes.push_back(deviceObject(*res));
    }
    req.ReqCmd.vctDstRes.push_back(dst);
    TCUCommonMsgRspFrame rsp;
    // Results after the first are not read.
    int r = RequestStart(nc, *res, pullMode, req, rsp, SIZE_MAX);
    if (r != 0) {
        return r;
    }
    const auto& out = rsp.vctDstRes[0];
    if (!res->pResData) {
        return KWY_ERR_BAD_STREAM_REPLY;
    }
    const std::string* ip = findAttr(out.mapAttrVal, "IP");
    const std::string* port = findAttr(out.mapAttrVal, "Port");
    const std::string* tok = findAttr(out.mapAttrVal, "Token");
    // Checked after the reply, so a stream removed during the request opens no channel.
    if (abandoned && abandoned()) {
        return KWY_ERR_STREAM_REMOVED;
    }
    // A missing IP, Port or Token is passed on as an empty string or port 0 instead of failing
    // here.
    return ConnectDataChannel(&res->pResData->hDTC, ip ? *ip : std::string(), port ? PortFromText(*port) : 0,
                              tok ? *tok : std::string(), nullptr, abandoned);
}

// Always asks the device itself, never the scheduler, for a key frame on the named stream.
int StartKeyFrame(CCU_NC& nc, TPUResourceInfo* res, const std::string& stream)
{
    if (!res) {
        return KWY_ERR_NO_RESOURCE;
    }
    TCUCommonMsgReqFrame req;
    req.ReqCmd.strCmdType = "C";
    TCUCommonMsgReqCmdDstRes dst;
    dst.strType = res->strPUResType;
    dst.nIdx = static_cast<uint8_t>(res->nResIdx);
    dst.strOptID = "C_IV_StartKeyFrame";
    dst.strStream = stream;
    req.ReqCmd.vctDstRes.push_back(dst);
    TCUCommonMsgRspFrame rsp;
    return nc.DoCommonRequestChecked(NC_DST_PU, res->strPUID, req, rsp, {1, 1, KWY_ERR_BAD_STREAM_REPLY});
}

int ReadFrame(TPUResourceInfo* res, uint8_t* buffer, uint32_t capacity, int& frameType, bool& key, uint32_t& length,
              uint32_t* filled)
{
    if (!res || !res->pResData || !res->pResData->hDTC || !buffer) {
        return -1;
    }
    // With filled given, only the bytes the previous read wrote are cleared, as the pool does;
    // without it, the whole capacity is cleared.
    if (filled) {
        std::memset(buffer, 0, std::min(*filled, capacity));
        *filled = 0;
    } else {
        std::memset(buffer, 0, capacity);
    }
    // Capacity is capped to int range for the channel's length argument; on return len holds the
    // bytes received.
    int len = static_cast<int>(std::min<uint32_t>(capacity, 0x7FFFFFFF));
    int type = 0;
    int k = 0;
    auto h = static_cast<DTC_HANDLE>(res->pResData->hDTC);
    int r = DTC_RecvRawFrame(h, reinterpret_cast<char*>(buffer), &len, &type, &k, nullptr);
    // Tested first: a dropped frame has its own result and leaves frameType, key and length
    // untouched.
    if (DroppedOneFrame(h, r)) {
        return KWY_READ_FRAME_DROPPED;
    }
    if (r == 0) {
        frameType = type;
        key = k != 0;
        length = static_cast<uint32_t>(len);
        if (filled)
            *filled = std::min(length, capacity);
    }
    // Every other result, success included, is mapped by MoveDTCReadResult.
    return MoveDTCReadResult(r);
}

int WriteFrame(TPUResourceInfo* res, const uint8_t* frame, int length, int frameType, uint16_t frameNumber)
{
    if (!res || !res->pResData || !res->pResData->hDTC) {
        return -1;
    }
    auto h = static_cast<DTC_HANDLE>(res->pResData->hDTC);
    // A null frame sends an empty packet instead.
    if (!frame) {
        return DTC_SendEmptyPacket(h);
    }
    return DTC_SendFrame(h, reinterpret_cast<const char*>(frame), length, frameType, frameNumber);
}

void StopStream(TPUResourceInfo* res)
{
    if (!res || !res->pResData || !res->pResData->hDTC) {
        return;
    }
    DTC_Delete(static_cast<DTC_HANDLE>(res->pResData->hDTC));
    // Clearing the handle makes a later StopStream, ReadFrame or WriteFrame return early.
    res->pResData->hDTC = nullptr;
}

}  // namespace omtx2_sdk
