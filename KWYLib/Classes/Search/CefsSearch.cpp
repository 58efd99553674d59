// The CEFS members of the search object: the transparent channel and the
// recordings, snapshots and GPS lists of a CEFS device.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "KWYLib/Classes/Base64.h"
#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/KWYErrors.h"
#include "KWYLib/Classes/Search/CCSearch.h"
#include "KWYLib/Classes/Search/CefsMessage.h"

namespace omtx2_sdk {

namespace {

void PrintTransparenceFailure(int code)
{
    std::printf("TransparenceCom failed, errorcode is 0x%08x\n", static_cast<unsigned>(code));
}

// One CEFS exchange for a node: the reply in `reply` (its first `len` bytes).
struct TCefsExchange {
    std::vector<uint8_t> reply = std::vector<uint8_t>(kCefsReplyBufferSize, 0);
    int len = kCefsReplyBufferSize;
};

int Exchange(CCSearch& search, const std::string& puid, const uint8_t (&request)[kCefsRequestLen], TCefsExchange& x)
{
    const int r =
        search.TransparenceCom(puid, reinterpret_cast<const char*>(request), static_cast<int>(kCefsRequestLen),
                               reinterpret_cast<char*>(x.reply.data()), &x.len);
    if (r != 0)
        PrintTransparenceFailure(r);
    return r;
}

float LittleFloat(const uint8_t* p)
{
    const uint32_t bits = GetLE32(p);
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// A coordinate of a GPS record: a float (form 0) or unsigned millionths.
double Coordinate(const uint8_t* p, uint8_t form)
{
    return form == 0 ? static_cast<double>(LittleFloat(p)) : static_cast<double>(GetLE32(p)) / 1000000.0;
}

}  // namespace

int CCSearch::TransparenceCom(const std::string& strPUID, const char* pInBuffer, int nInLen, char* pOutBuffer,
                              int* pnOutLen)
{
    if (!pInBuffer || nInLen < 0 || !pOutBuffer || !pnOutLen || *pnOutLen < 0)
        return KWY_ERR_BAD_REQUEST;
    CCU_NC* nc = CCU_NC::Instance();
    if (!nc)
        return -1;
    std::vector<char> text(static_cast<std::size_t>((nInLen + 2) / 3) * 4 + 1, '\0');
    Base64Encode(text.data(), pInBuffer, nInLen);

    TCUCommonMsgReqFrame req = OneResourceRequest("C", NC_RES_STORAGE_SG, 0, "CTL_SG_TransparenceCom");
    req.ReqCmd.vctDstRes[0].mapAttrVal["ReqData"] = text.data();
    TCUCommonMsgRspFrame rsp;
    int result = nc->DoCommonRequest(NC_DST_PU, strPUID, req, rsp, GiveUp());
    if (result != 0)
        return result;
    if (rsp.nSPError != 0)
        return rsp.nSPError;
    // A reply that carries no result says nothing about the device.
    if (rsp.vctDstRes.empty())
        return KWY_ERR_BAD_RESPONSE;
    // Every result's data is checked against the caller's capacity before any is
    // decoded: *pnOutLen becomes an answer's length once one is decoded, and a refused
    // reply leaves the buffer and the length as they were.
    const int capacity = *pnOutLen;
    const char* answer = nullptr;  // the last result's data: a later one replaces an earlier
    for (const auto& res : rsp.vctDstRes) {
        result = res.nError;
        if (res.nError != 0)
            continue;
        auto it = res.mapAttrVal.find("RspData");
        const char* data = it == res.mapAttrVal.end() ? "" : it->second.c_str();
        // Data that is not Base64, or that could pass the caller's buffer,
        // is refused whole: nothing of it may be read as a device answer.
        if (!Base64IsWellFormed(data) || Base64DecodedSize(data) >= capacity)
            return KWY_ERR_BAD_RESPONSE;
        answer = data;
    }
    if (answer) {
        const int bound = Base64DecodedSize(answer);
        std::memset(pOutBuffer, 0, static_cast<std::size_t>(bound));
        *pnOutLen = Base64Decode(pOutBuffer, static_cast<std::size_t>(bound), answer);
    }
    return result;
}

namespace {

// The continuation word of a list reply: W = 0 says no further entries follow.
struct TCefsWord {
    bool present = false;
    uint32_t value = 0;
};

// What differs between the lists: the command, its record and trailer sizes,
// request words 12 to 23 for a camera, and how a checked reply is read.
struct TCefsList {
    uint32_t command;
    std::size_t recordLen;
    uint32_t trailers;
    void (*fillRequest)(uint8_t* request, const TPUResourceInfo& node);
    void (*readReply)(const TCefsReply& reply, const TPUResourceInfo& node, _TSearchCondition& condition,
                      _TPUResFileInfo& entry, TCefsWord& w);
};

void AddFile(_TPUResFileInfo& entry, const TPUResourceInfo& node, _TStorageFileInfo file)
{
    entry.bCefs = true;
    entry.nResIdx = static_cast<uint8_t>(node.nResIdx);
    entry.strPUID = node.strPUID;
    entry.vctFileInfo.push_back(std::move(file));
}

void ReadRecordings(const TCefsReply& reply, const TPUResourceInfo& node, _TSearchCondition& condition,
                    _TPUResFileInfo& entry, TCefsWord& w)
{
    if (reply.trailerLen >= 4)
        w = TCefsWord{true, GetBE32(reply.trailer)};
    if (reply.trailerLen == 8)
        condition.uBeginTime = GetBE32(reply.trailer + 4);
    for (std::size_t i = 0; i < reply.count; ++i) {
        const uint8_t* rec = reply.record(i);
        const uint32_t start = GetBE32(rec);
        const uint32_t end = GetBE32(rec + 4);
        const auto rate = static_cast<int16_t>(static_cast<uint16_t>(rec[8] << 8 | rec[9]));
        _TStorageFileInfo file;
        file.strStartTime = CefsTimeText(start);
        file.strEndTime = CefsTimeText(end);
        // 32-bit arithmetic as the device's own lists compute it.
        file.uiFileSize = (end - start) * static_cast<uint32_t>(static_cast<int32_t>(rate)) * 128u;
        file.strFileName = file.strStartTime.substr(2) + ".avi";
        file.strFilePath = file.strStartTime + "_" + file.strEndTime + ".avi";
        AddFile(entry, node, std::move(file));
        if (i + 1 == reply.count && reply.trailerLen == 4 && w.value == 0)
            condition.uBeginTime = end + 1;
    }
}

void ReadPictures(const TCefsReply& reply, const TPUResourceInfo& node, _TSearchCondition& condition,
                  _TPUResFileInfo& entry, TCefsWord& w)
{
    if (reply.trailerLen == 4)
        w = TCefsWord{true, GetBE32(reply.trailer)};
    for (std::size_t i = 0; i < reply.count; ++i) {
        const uint8_t* rec = reply.record(i);
        const uint32_t time = GetBE32(rec);
        const bool last = i + 1 == reply.count;
        if (last && time == 0) {
            // The end marker: where the next search starts.
            condition.uBeginTime = GetBE32(rec + 4);
            w = TCefsWord{true, 0};
            break;
        }
        _TStorageFileInfo file;
        file.strStartTime = CefsTimeText(time);
        file.strEndTime = file.strStartTime;
        char name[40];
        std::snprintf(name, sizeof name, "%s_%02d.jpg", file.strStartTime.c_str(), rec[4]);
        file.strFileName = name;
        file.strFilePath = name;
        file.uiFileSize = kCefsPictureSize;
        std::printf(" %s, %s, %s, %s\r\n", file.strEndTime.c_str(), file.strFileName.c_str(), file.strFilePath.c_str(),
                    file.strStartTime.c_str());
        AddFile(entry, node, std::move(file));
        if (last && reply.trailerLen == 4 && w.value == 0)
            condition.uBeginTime = time + 1;
    }
}

const TCefsList kRecordings{CEFS_GET_LINK_RECORDFILES, kCefsRecordLen, CefsTrailer(0) | CefsTrailer(4) | CefsTrailer(8),
                            [](uint8_t* request, const TPUResourceInfo& node) {
                                PutBE32(request + 12, kCefsListWord);
                                request[20] = static_cast<uint8_t>(node.nResIdx);
                            },
                            ReadRecordings};

const TCefsList kPictures{CEFS_GET_LINK_PICTRUEFILES, kCefsPictureLen, CefsTrailer(0) | CefsTrailer(4),
                          [](uint8_t* request, const TPUResourceInfo& node) {
                              PutBE32(request + 12, 1u << (static_cast<uint8_t>(node.nResIdx) % 32));
                              PutBE32(request + 16, kCefsListWord);
                          },
                          ReadPictures};

// One list query per camera of the condition, each appending one entry
// (empty when nothing was read); the last camera's status.
int QueryEachCamera(CCSearch& search, _TSearchCondition* condition, std::vector<_TPUResFileInfo>& results,
                    const TCefsList& list)
{
    if (!condition)
        return KWY_ERR_BAD_REQUEST;
    int status = 0;
    for (TPUResourceInfo* node : condition->vctRes) {
        _TPUResFileInfo entry;
        if (!node) {
            status = KWY_ERR_BAD_REQUEST;
            results.push_back(entry);
            continue;
        }
        uint8_t request[kCefsRequestLen] = {};
        PutBE32(request, list.command);
        PutBE32(request + 4, condition->uBeginTime);
        PutBE32(request + 8, condition->uEndTime);
        list.fillRequest(request, *node);
        TCefsExchange x;
        status = Exchange(search, node->strPUID, request, x);
        TCefsWord w;
        if (status == 0) {
            const TCefsReplyCheck check = CheckCefsReply(x.reply.data(), static_cast<std::size_t>(x.len), list.command,
                                                         list.recordLen, list.trailers);
            status = check.status;
            if (status == 0)
                list.readReply(check.reply, *node, *condition, entry, w);
        }
        if (w.present && w.value == 0 && status == 0)
            status = CEFS_SEARCH_COMPLETE;
        results.push_back(std::move(entry));
    }
    return status;
}

}  // namespace

int CCSearch::QueryCefsRecordFiles(_TSearchCondition* pCondition, std::vector<_TPUResFileInfo>& results,
                                   int /*nSearchType*/, int /*nOffset*/, int /*nCount*/)
{
    return QueryEachCamera(*this, pCondition, results, kRecordings);
}

int CCSearch::QueryCefsPictureFiles(_TSearchCondition* pCondition, std::vector<_TPUResFileInfo>& results,
                                    int /*nSearchType*/, int /*nOffset*/, int /*nCount*/)
{
    return QueryEachCamera(*this, pCondition, results, kPictures);
}

int CCSearch::QueryCefsGpsFiles(_TSearchCondition* pCondition, std::vector<_TGPSDataInfo>& samples,
                                std::string& strNextStart, int /*nSearchType*/, int /*nOffset*/, int /*nCount*/)
{
    if (!pCondition || pCondition->vctRes.size() != 1 || !pCondition->vctRes[0])
        return KWY_ERR_BAD_REQUEST;
    const TPUResourceInfo& node = *pCondition->vctRes[0];
    uint8_t request[kCefsRequestLen] = {};
    PutBE32(request, CEFS_CMD_GPSData);
    PutBE32(request + 4, pCondition->uBeginTime);
    PutBE32(request + 8, pCondition->uEndTime);
    TCefsExchange x;
    int status = Exchange(*this, node.strPUID, request, x);
    if (status != 0)
        return status;
    const TCefsReplyCheck check = CheckCefsReply(x.reply.data(), static_cast<std::size_t>(x.len), CEFS_CMD_GPSData,
                                                 kCefsGpsLen, CefsTrailer(0) | CefsTrailer(8));
    if (check.status != 0)
        return check.status;
    const TCefsReply& reply = check.reply;
    if (reply.trailerLen == 8)
        strNextStart = CefsTimeText(GetBE32(reply.trailer + 4));
    for (std::size_t i = 0; i < reply.count; ++i) {
        const uint8_t* rec = reply.record(i);
        _TGPSDataInfo sample;
        const uint8_t form = rec[24];
        sample.dLatitude = Coordinate(rec, form);
        sample.dLongitude = Coordinate(rec + 4, form);
        // A bearing the device could not measure (not a finite number) reads 0.
        const float bearing = LittleFloat(rec + 8);
        sample.fBearing = std::isfinite(bearing) ? std::fmod(std::fabs(bearing), 360.0f) : 0.0f;
        sample.fSpeed = LittleFloat(rec + 12);
        sample.fAltitude = LittleFloat(rec + 16);
        sample.nUTC = static_cast<int32_t>(GetLE32(rec + 20));
        std::memcpy(sample.byDeviceData, rec + 25, 3);
        for (int k = 0; k < 3; ++k)
            sample.wDeviceData[k] = static_cast<uint16_t>(rec[28 + 2 * k] | rec[29 + 2 * k] << 8);
        samples.push_back(sample);
    }
    return 0;
}

}  // namespace omtx2_sdk
