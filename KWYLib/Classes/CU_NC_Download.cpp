// The connection object's storage-download requests: token pairs from the
// scheduler, the pushes of CEFS snapshots and of FAT32 and platform files to
// a relay, the pull of a CEFS snapshot, and the data channel that follows.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/Download/CFileDownload.h"
#include "KWYLib/Classes/Video/StreamSetup.h"

namespace omtx2_sdk {

namespace {

// A reply that must carry a result to be answered, and one that may not.
const TCommonReplyShape kNeedsResult{1, SIZE_MAX, KWY_ERR_BAD_RESPONSE};
// kNeedsResult is for replies whose first result the caller reads, and kAnyResult for replies that
// may come back without one. Because of this, vctDstRes[0] is there whenever a kNeedsResult
// exchange returns 0.
const TCommonReplyShape kAnyResult{0, SIZE_MAX, KWY_ERR_BAD_RESPONSE};

// A missing attribute reads as empty text, so a reply without, say, "Token2" leaves that field
// empty instead of failing.
std::string Attr(const TAttrMap& m, const char* name)
{
    auto it = m.find(name);
    return it == m.end() ? std::string() : it->second;
}

// Opens the download's data channel to where the token points.
int Connect(TPUResourceInfo* fileStream, const TTokenInfo& token, const std::function<bool()>& giveUp)
{
    // KWY_ERR_BAD_REQUEST is returned before anything opens when there is no stream or no stream
    // data.
    if (!fileStream || !fileStream->pResData)
        return KWY_ERR_BAD_REQUEST;
    TResData& data = *fileStream->pResData;
    // The flag is cleared before its address goes to the connect, so a value left by an earlier
    // connection does not carry over.
    data.bEmptyFrameSeen = false;
    return ConnectDataChannel(&data.hDTC, token.strIP, token.usPort, token.strToken, &data.bEmptyFrameSeen, giveUp);
}

TCUCommonMsgReqFrame CefsSnapshotRequest(const char* optId, uint8_t resIdx, int32_t time, int32_t number)
{
    // Both snapshot modes share this request: the SG storage unit at index 0, with time, number
    // and resource index as decimal text. resIdx is widened first so it prints as a number, not a
    // character.
    TCUCommonMsgReqFrame req = OneResourceRequest("C", NC_RES_STORAGE_SG, 0, optId);
    TAttrMap& param = req.ReqCmd.vctDstRes[0].mapAttrVal;
    param["Time"] = std::to_string(time);
    param["NoInSecond"] = std::to_string(number);
    param["ResIdx"] = std::to_string(static_cast<unsigned>(resIdx));
    return req;
}

}  // namespace

int CCU_NC::RequestTokenPair(TTokenInfo& token, const std::function<bool()>& giveUp)
{
    TCUCommonMsgReqFrame req = OneResourceRequest("C", NC_RES_PU, 0, "C_SCHEDULER_RequestTokenPair");
    // Asks the scheduler for one pair; the reply's first result carries the relay's IP, port and
    // both tokens.
    req.ReqCmd.vctDstRes[0].mapAttrVal["TokenNum"] = "1";
    TCUCommonMsgRspFrame rsp;
    const int r = DoCommonRequestChecked(NC_DST_SCHEDULER, "", req, rsp, kNeedsResult, giveUp);
    if (r != 0)
        return r;
    const TAttrMap& a = rsp.vctDstRes[0].mapAttrVal;
    token.strIP = Attr(a, "IP");
    token.usPort = PortFromText(Attr(a, "Port"));
    token.strToken = Attr(a, "Token1");
    token.strToken2 = Attr(a, "Token2");
    return 0;
}

int CCU_NC::StartDownloadCefsFile(_TDownloadTaskInfo* task, TPUResourceInfo* fileStream, uint8_t resIdx, int32_t time,
                                  int32_t number, const std::function<bool()>& giveUp)
{
    // The login record is read under the lock a sign-out frees it under (and a sign-in
    // holds while it waits for its access server).
    bool platform = false;
    int r = LoginIsPlatform(*this, giveUp, platform);
    if (r != 0)
        return r;
    TTokenInfo token;
    // After a platform login, the scheduler's token pair tells the device which relay to push to.
    // After a device login, the device's pull reply fills the token. Either way, the token then
    // addresses the data channel.
    if (platform) {
        r = RequestTokenPair(token, giveUp);
        if (r == 0)
            r = DownloadSnapShotCefs(task, resIdx, time, number, token, giveUp);
    } else {
        r = DownloadSnapShotCefsPull(task, resIdx, time, number, token, giveUp);
    }
    if (r != 0)
        return r;
    // The data channel is opened only once the snapshot request has been accepted.
    return Connect(fileStream, token, giveUp);
}

int CCU_NC::StartDownloadFat32File(_TDownloadTaskInfo* task, TPUResourceInfo* fileStream, const std::string& file,
                                   int32_t offset, int32_t length, const std::function<bool()>& giveUp)
{
    TTokenInfo token;
    // The FAT32 path always asks for a token pair, whatever kind of login is in place.
    const int r = RequestTokenPair(token, giveUp);
    if (r != 0)
        return r;
    return RequestDownloadFat32File(task, fileStream, token, file, offset, length, giveUp);
}

int CCU_NC::DownloadSnapShotCefs(_TDownloadTaskInfo* task, uint8_t resIdx, int32_t time, int32_t number,
                                 const TTokenInfo& token, const std::function<bool()>& giveUp)
{
    if (!task || !task->pStorage)
        return KWY_ERR_BAD_REQUEST;
    // The relay's address and first token from the pair are added to the shared snapshot request.
    TCUCommonMsgReqFrame req = CefsSnapshotRequest("CTL_SG_CEFSDownLoadSnapshot_PushMode", resIdx, time, number);
    TAttrMap& param = req.ReqCmd.vctDstRes[0].mapAttrVal;
    param["IP"] = token.strIP;
    param["Port"] = std::to_string(token.usPort);
    param["Token"] = token.strToken;
    TCUCommonMsgRspFrame rsp;
    // The request goes to the storage unit's device by its PUID. The push reply may carry no
    // result.
    return DoCommonRequestChecked(NC_DST_PU, task->pStorage->strPUID, req, rsp, kAnyResult, giveUp);
}

int CCU_NC::DownloadSnapShotCefsPull(_TDownloadTaskInfo* task, uint8_t resIdx, int32_t time, int32_t number,
                                     TTokenInfo& token, const std::function<bool()>& giveUp)
{
    if (!task || !task->pStorage)
        return KWY_ERR_BAD_REQUEST;
    const TCUCommonMsgReqFrame req = CefsSnapshotRequest("CTL_SG_CEFSDownLoadSnapshot_PullMode", resIdx, time, number);
    TCUCommonMsgRspFrame rsp;
    const int r = DoCommonRequestChecked(NC_DST_PU, task->pStorage->strPUID, req, rsp, kNeedsResult, giveUp);
    if (r != 0)
        return r;
    // The relay address, port and token come from the device's reply into the caller's token,
    // which Connect then uses.
    const TAttrMap& a = rsp.vctDstRes[0].mapAttrVal;
    token.strIP = Attr(a, "IP");
    token.strToken = Attr(a, "Token");
    token.usPort = PortFromText(Attr(a, "Port"));
    return 0;
}

int CCU_NC::RequestDownloadFat32File(_TDownloadTaskInfo* task, TPUResourceInfo* fileStream, const TTokenInfo& token,
                                     const std::string& file, int32_t offset, int32_t length,
                                     const std::function<bool()>& giveUp)
{
    if (!task || !task->pStorage)
        return KWY_ERR_BAD_REQUEST;
    const std::string& type = task->pStorage->strPUResType;
    // Only an SG storage unit gets the FAT32 push option; any other storage type gets
    // "CTL_SC_DownLoadFile" on its own resource type.
    const bool fat32 = type == NC_RES_STORAGE_SG;
    TCUCommonMsgReqFrame req =
        OneResourceRequest("C", type.c_str(), 0, fat32 ? "CTL_SG_FAT32DownLoadFile_PushMode" : "CTL_SC_DownLoadFile");
    TAttrMap& param = req.ReqCmd.vctDstRes[0].mapAttrVal;
    param["Name"] = file;
    param["IP"] = token.strIP;
    param["Port"] = std::to_string(token.usPort);
    param["Token"] = token.strToken;
    param["Offset"] = std::to_string(offset);
    param["Length"] = std::to_string(length);
    TCUCommonMsgRspFrame rsp;
    const int r = DoCommonRequestChecked(NC_DST_PU, task->pStorage->strPUID, req, rsp, kNeedsResult, giveUp);
    if (r != 0)
        return r;
    // The data channel opens only after the storage unit has accepted the push to the relay.
    return Connect(fileStream, token, giveUp);
}

}  // namespace omtx2_sdk
