#include "KWYLib/Classes/Search/CCSearch.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/DecimalText.h"
#include "KWYLib/Classes/KWYErrors.h"

namespace omtx2_sdk {

namespace {

// Any number of result elements, none included: every one is read.
const TCommonReplyShape kAnyResults{0, SIZE_MAX, KWY_ERR_BAD_RESPONSE};

std::string MapText(const TAttrMap& m, const char* name)
{
    auto it = m.find(name);
    return it == m.end() ? std::string() : it->second;
}

// "Begin" of a record as a decimal floating-point number, fraction dropped,
// kept within 0..4294967295 (text that is no number reads 0).
uint32_t BeginSeconds(const std::string& text)
{
    const double v = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(v) || v <= 0)
        return 0;
    if (v >= 4294967295.0)
        return 4294967295u;
    return static_cast<uint32_t>(v);
}

double DecimalDouble(const TAttrMap& m, const char* name)
{
    return std::strtod(MapText(m, name).c_str(), nullptr);
}

// The object set's entry for one resource of a device.
TCUCommonMsgReqObjSetsRes DeviceObject(const TPUResourceInfo& res, const char* type)
{
    TCUCommonMsgReqObjSetsRes obj;
    obj.strOType = "201";
    obj.strOID = res.strPUID;
    obj.strType = type;
    obj.nIdx = static_cast<uint8_t>(res.nResIdx);
    return obj;
}

bool HasCamera(const _TSearchCondition* c)
{
    return c && !c->vctRes.empty() && c->vctRes[0];
}

// A reply that is not read further: the exchange failed or the platform refused.
bool Unanswered(const TCUCommonMsgRspFrame& rsp)
{
    return rsp.vctDstRes.empty() || rsp.nSPError != 0;
}

}  // namespace

void CCSearch::Cancel()
{
    m_bCancelled = true;
}

int CCSearch::StartSearch(_TSearchCondition* pCondition, std::vector<_TPUResFileInfo>& results, int nSearchType,
                          TPUResourceInfo* pStorage, int nOffset, int nCount)
{
    if (nSearchType == kSearchDeviceRecords || nSearchType == kSearchDevicePictures) {
        if (!pStorage)
            return 0;
        if (!HasCamera(pCondition))
            return KWY_ERR_BAD_REQUEST;
        // The word is asked for as the platform expects, but any device that
        // is searched here is queried the CEFS way.
        std::string fileSystem;
        GetFileSystemType(fileSystem, pCondition->vctRes[0]->strPUID);
        return nSearchType == kSearchDeviceRecords
                   ? QueryCefsRecordFiles(pCondition, results, nSearchType, nOffset, nCount)
                   : QueryCefsPictureFiles(pCondition, results, nSearchType, nOffset, nCount);
    }
    if (nSearchType != kSearchPlatformRecords && nSearchType != kSearchPlatformPictures)
        return 0;
    CCU_NC* nc = CCU_NC::Instance();
    if (!nc)
        return -1;
    if (!pCondition)
        return KWY_ERR_BAD_REQUEST;

    // Without cameras the request goes without an object set: the platform then
    // answers for whatever it decides (the caller asked for no camera in particular).
    TCUCommonMsgReqFrame req = OneResourceRequest("C", NC_RES_PU, 0, "C_CSS_QueryStorageFiles");
    TAttrMap& param = req.ReqCmd.vctDstRes[0].mapAttrVal;
    param["Offset"] = std::to_string(nOffset);
    param["Count"] = std::to_string(nCount);
    param["Type"] = nSearchType == kSearchPlatformRecords ? "0" : "1";
    param["Begin"] = std::to_string(pCondition->uBeginTime);
    param["End"] = std::to_string(pCondition->uEndTime);
    for (TPUResourceInfo* res : pCondition->vctRes) {
        if (!res)
            return KWY_ERR_BAD_REQUEST;
        req.ReqObjSets.vctObjRes.push_back(DeviceObject(*res, NC_RES_INPUT_VIDEO));
    }

    TCUCommonMsgRspFrame rsp;
    const int r = nc->DoCommonRequestChecked(NC_DST_CSS, "", req, rsp, kAnyResults, GiveUp());
    if (Unanswered(rsp))
        return r;
    return ParseSearchResponse(rsp.vctDstRes, results, nSearchType, pCondition->uBeginTime);
}

int CCSearch::StartSearchDevice(_TSearchCondition* pCondition, std::vector<_TPUResFileInfo>& results, int nSearchType,
                                TPUResourceInfo* /*pStorage: not used*/, int nOffset, int nCount)
{
    CCU_NC* nc = CCU_NC::Instance();
    if (!nc)
        return -1;
    if (!HasCamera(pCondition))
        return KWY_ERR_BAD_REQUEST;
    const TPUResourceInfo& camera = *pCondition->vctRes[0];

    TCUCommonMsgReqFrame req = OneResourceRequest("C", NC_RES_STORAGE_SG, 0, "C_SG_QueryRecordFiles");
    TAttrMap& param = req.ReqCmd.vctDstRes[0].mapAttrVal;
    param["Offset"] = std::to_string(nOffset);
    param["Cnt"] = std::to_string(nCount);
    param["Idx"] = std::to_string(static_cast<int>(camera.nResIdx));
    param["BeginTime"] = std::to_string(pCondition->uBeginTime);
    param["EndTime"] = std::to_string(pCondition->uEndTime);
    param["Type"] = nSearchType == kSearchDeviceRecords ? "0" : "1";
    param["LogicMode"] = "OR";

    TCUCommonMsgRspFrame rsp;
    const int r = nc->DoCommonRequestChecked(NC_DST_PU, camera.strPUID, req, rsp, kAnyResults, GiveUp());
    if (Unanswered(rsp))
        return r;
    return ParseSearchResponse(rsp.vctDstRes, results, nSearchType, pCondition->uBeginTime);
}

void CCSearch::GetFileSystemType(std::string& value, const std::string& strPUID)
{
    CCU_NC* nc = CCU_NC::Instance();
    if (!nc)
        return;
    const TCUCommonMsgReqFrame req = OneResourceRequest("G", NC_RES_STORAGE_SG, 0, "CFG_SG_FileSystemType");
    TCUCommonMsgRspFrame rsp;
    nc->DoCommonRequestChecked(NC_DST_PU, strPUID, req, rsp, kAnyResults, GiveUp());
    if (Unanswered(rsp))
        return;
    for (const auto& res : rsp.vctDstRes) {
        if (res.nError == 0) {
            value = MapText(res.mapAttrVal, "Value");
            return;
        }
    }
}

int CCSearch::ParseSearchResponse(const std::vector<TCUCommonMsgRspDstRes>& resources,
                                  std::vector<_TPUResFileInfo>& results, int /*nSearchType*/, uint32_t uMinBegin)
{
    int result = 0;
    // The entries by camera (the first of each that is not a CEFS one) and how many
    // entries have index 0, the caller's included, kept up as entries are added, so a
    // reply of many results is filed in time linear in its length.
    std::map<std::pair<std::string, uint8_t>, std::size_t> byCamera;
    std::size_t indexZero = 0;  // entries with index 0
    // The entry of no camera and no file, made for a resource whose records were all
    // dropped: the first camera whose records come later takes it and its label, so that
    // the first entry holds files (callers read the first entry).
    // (kNoEntry: none.)
    constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);
    std::size_t unlabelled = kNoEntry;
    const auto isUnlabelled = [](const _TPUResFileInfo& e) {
        return !e.bCefs && e.strPUID.empty() && e.nResIdx == 0 && e.vctFileInfo.empty();
    };
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!results[i].bCefs)
            byCamera.emplace(std::make_pair(results[i].strPUID, results[i].nResIdx), i);
        indexZero += results[i].nResIdx == 0 ? 1 : 0;
        if (unlabelled == kNoEntry && isUnlabelled(results[i]))
            unlabelled = i;
    }
    for (const auto& res : resources) {
        if (res.nError != 0) {
            result = res.nError;
            continue;
        }
        if (res.vctStationAttr.empty())
            continue;
        bool filed = false;
        // One record per station; an attribute a record lacks carries the
        // value of an earlier record of the same resource (the station maps
        // are merged as they are read).
        for (const TAttrMap& record : res.vctStationAttr) {
            if (BeginSeconds(MapText(record, "Begin")) < uMinBegin)
                continue;
            _TStorageFileInfo file;
            file.strFileName = MapText(record, "Name");
            file.strFilePath = MapText(record, "Path");
            file.strStartTime = MapText(record, "Begin");
            file.strEndTime = MapText(record, "End");
            file.uiFileSize = ReadDecimalUInt32(MapText(record, "Size").c_str());
            file.strID = MapText(record, "ID");
            file.strReason = MapText(record, "Reason");
            const std::string puid = MapText(record, "PUID");
            const uint8_t idx = ReadDecimalLow8(MapText(record, "ResIdx").c_str());
            // Filed with its own camera, so a second camera never relabels
            // the first camera's entry; only the entry of no camera and no file is
            // relabelled.
            auto [at, fresh] = byCamera.try_emplace(std::make_pair(puid, idx), results.size());
            if (fresh && unlabelled != kNoEntry && isUnlabelled(results[unlabelled])) {
                const auto none = byCamera.find(std::make_pair(std::string(), uint8_t{0}));
                if (none != byCamera.end() && none->second == unlabelled)
                    byCamera.erase(none);
                at->second = unlabelled;
                results[unlabelled].strPUID = puid;
                results[unlabelled].nResIdx = idx;
                unlabelled = kNoEntry;
                indexZero -= idx == 0 ? 0 : 1;
            } else if (fresh) {
                results.emplace_back();
                results.back().strPUID = puid;
                results.back().nResIdx = idx;
                indexZero += idx == 0 ? 1 : 0;
            }
            _TPUResFileInfo* target = &results[at->second];
            target->bCefs = false;
            target->vctFileInfo.push_back(std::move(file));
            filed = true;
        }
        if (!filed && indexZero == 0) {
            // A resource whose records were all dropped still has its entry,
            // as a search of one camera always had.
            results.emplace_back();
            byCamera.emplace(std::make_pair(std::string(), uint8_t{0}), results.size() - 1);
            ++indexZero;
            if (unlabelled == kNoEntry || !isUnlabelled(results[unlabelled]))
                unlabelled = results.size() - 1;
        }
    }
    return result;
}

int CCSearch::StartSearchGpsData(_TSearchCondition* pCondition, std::vector<_TGPSDataInfo>& samples, int nSearchType,
                                 TPUResourceInfo* /*pStorage: not used*/, int nOffset, int nCount)
{
    if (nSearchType == kSearchDeviceGps) {
        std::string nextStart;
        return QueryCefsGpsFiles(pCondition, samples, nextStart, nSearchType, nOffset, nCount);
    }
    if (nSearchType != kSearchPlatformGps)
        return 0;
    CCU_NC* nc = CCU_NC::Instance();
    if (!nc)
        return -1;
    if (!HasCamera(pCondition))
        return KWY_ERR_BAD_REQUEST;
    const TPUResourceInfo& gps = *pCondition->vctRes[0];

    // The samples are asked with an empty option.
    TCUCommonMsgReqFrame req = OneResourceRequest("C", NC_RES_STORAGE_SC, 0, "");
    TAttrMap& param = req.ReqCmd.vctDstRes[0].mapAttrVal;
    param["Offset"] = std::to_string(nOffset);
    param["Cnt"] = std::to_string(nCount);
    param["BeginTime"] = std::to_string(pCondition->uBeginTime);
    param["EndTime"] = std::to_string(pCondition->uEndTime);
    TCUCommonMsgReqObjSetsRes obj = DeviceObject(gps, NC_RES_GPS);
    obj.strCType = "C";
    obj.bEPID = true;
    req.ReqObjSets.vctObjRes.push_back(obj);

    TPUInfo* csu = nc->GetCSUInfo();
    if (!csu)
        return KWY_ERR_NO_RESOURCE;
    TCUCommonMsgRspFrame rsp;
    const int r = nc->DoCommonRequestChecked(NC_DST_PU, csu->strPUID, req, rsp, kAnyResults, GiveUp());
    if (Unanswered(rsp))
        return r;
    int status = 0;
    for (const auto& res : rsp.vctDstRes) {
        if (res.nError != 0) {
            status = status == 0 ? res.nError : status;
            continue;
        }
        // The samples: the elements inside the last element that Param holds.
        for (const TAttrMap& attrs : res.vctSubAttr) {
            _TGPSDataInfo sample;
            sample.dLatitude = DecimalDouble(attrs, "Latitude");
            sample.dLongitude = DecimalDouble(attrs, "Longitude");
            sample.fSpeed = static_cast<float>(DecimalDouble(attrs, "Speed"));
            sample.fBearing = static_cast<float>(DecimalDouble(attrs, "Bearing"));
            sample.fAltitude = static_cast<float>(DecimalDouble(attrs, "Altitude"));
            sample.nUTC = ReadDecimalInt32(MapText(attrs, "UTC").c_str());
            std::printf("pszLongitude = %s, pszLatitude = %s\r\n", MapText(attrs, "Longitude").c_str(),
                        MapText(attrs, "Latitude").c_str());
            samples.push_back(sample);
        }
    }
    return status;
}

}  // namespace omtx2_sdk
