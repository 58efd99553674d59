// Record, snapshot and GPS search over the connection object: the platform's
// central storage, a device's own storage, the GPS samples the storage unit
// keeps, and the lists of CEFS devices through the transparent channel. Every
// search blocks its caller for its platform exchanges and appends to a list
// the caller owns; another thread can give it up (Cancel).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KWYLib/Classes/CUCommonMsg.h"
#include "KWYLib/Classes/PUResourceInfo.h"

namespace omtx2_sdk {

// The CEFS device reported that no further files follow (treated like 0).
inline constexpr int32_t CEFS_SEARCH_COMPLETE = 16465;

// Search kinds, the numbers of the storage categories.
inline constexpr int kSearchPlatformRecords = 0;
inline constexpr int kSearchPlatformPictures = 1;
inline constexpr int kSearchDeviceRecords = 2;
inline constexpr int kSearchDevicePictures = 3;
inline constexpr int kSearchPlatformGps = 4;
inline constexpr int kSearchDeviceGps = 5;

struct _TSearchCondition {
    std::vector<TPUResourceInfo*> vctRes;  // the cameras (or the GPS resource)
    uint32_t uBeginTime = 0;               // seconds since 1970-01-01 00:00 UTC
    uint32_t uEndTime = 0;
    std::string strLogicMode;  // "OR" or empty; no search reads it
};

struct _TStorageFileInfo {
    std::string strFileName;
    std::string strStartTime;
    std::string strEndTime;
    uint32_t uiFileSize = 0;
    std::string strID;
    std::string strReason;
    std::string strFilePath;
};

// The files found for one camera.
struct _TPUResFileInfo {
    std::string strPUID;
    uint8_t nResIdx = 0;
    std::vector<_TStorageFileInfo> vctFileInfo;
    bool bCefs = false;
};

struct _TGPSDataInfo {
    double dLatitude = 0;
    double dLongitude = 0;
    float fBearing = 0;
    float fSpeed = 0;
    float fAltitude = 0;
    int32_t nUTC = 0;
    uint8_t byReserved = 0;
    uint8_t byDeviceData[3] = {0, 0, 0};
    uint16_t wDeviceData[3] = {0, 0, 0};
    std::string strText;
};

class CCSearch {
public:
    CCSearch() = default;
    CCSearch(const CCSearch&) = delete;
    CCSearch& operator=(const CCSearch&) = delete;

    // Gives the object's searches up for good, from any thread, waiting for
    // nothing: an exchange under way ends at its next poll of the channel (a
    // storage unit or device that never answers holds its caller no longer),
    // and every platform request of this object's operations ends with 9004
    // from then on without being sent: a search answers 9004. What a search
    // appended before stays; a CEFS query still appends its empty entries.
    void Cancel();
    bool IsCancelled() const { return m_bCancelled.load(); }

    // Kinds 0 and 1: the platform's central storage, one object per camera of
    // vctRes. Kinds 2 and 3 with a storage resource: the CEFS lists (asks the
    // file-system word first, then queries whatever it says); null storage:
    // 0, nothing sent. Other kinds: 0. 9006 (nothing sent) without a camera;
    // -1 without a connection object.
    int StartSearch(_TSearchCondition* pCondition, std::vector<_TPUResFileInfo>& results, int nSearchType,
                    TPUResourceInfo* pStorage, int nOffset, int nCount);
    // Kinds 2 and 3 on the first camera's device (any kind but 2 asks for
    // snapshots). 9006 (nothing sent) without a camera.
    int StartSearchDevice(_TSearchCondition* pCondition, std::vector<_TPUResFileInfo>& results, int nSearchType,
                          TPUResourceInfo* pStorage, int nOffset, int nCount);
    // The device's file-system word (such as "CEFS") into value, or value unchanged.
    void GetFileSystemType(std::string& value, const std::string& strPUID);
    // Files of a platform or device search, filed per camera ("PUID" and
    // "ResIdx" of each record). The last non-zero result error (a later good
    // resource keeps it, and its records are filed still), else 0.
    int ParseSearchResponse(const std::vector<TCUCommonMsgRspDstRes>& resources, std::vector<_TPUResFileInfo>& results,
                            int nSearchType, uint32_t uMinBegin);
    // Kind 4: the samples of the first node's GPS resource, asked of the
    // storage unit. Returns 0 or the failing step's code: 9006 without a node,
    // 9001 without a storage unit ("CSU"), the exchange's, the SPError, the
    // first failing result's error. Kind 5: the CEFS device's samples
    // (QueryCefsGpsFiles). Other kinds: 0, nothing sent.
    int StartSearchGpsData(_TSearchCondition* pCondition, std::vector<_TGPSDataInfo>& samples, int nSearchType,
                           TPUResourceInfo* pStorage, int nOffset, int nCount);

    // ---- CEFS devices ----
    // Sends nInLen bytes to the device strPUID inside "CTL_SG_TransparenceCom"
    // and decodes its answer into pOutBuffer; *pnOutLen holds the capacity on
    // entry and the answer's length after a successful answer. 0; the
    // exchange's code; the SPError; a result's error; 9005 (buffer and length
    // untouched) for a reply without a result, or whose "RspData" is not
    // Base64 or does not fit the buffer; 9006 for a null input or output.
    int TransparenceCom(const std::string& strPUID, const char* pInBuffer, int nInLen, char* pOutBuffer, int* pnOutLen);
    // The CEFS recordings and snapshots of every camera of the condition, one
    // entry per camera (empty when its query failed); they move uBeginTime
    // past what the device returned when it says so. The last camera's
    // status: 0, 16465 (no further files), the transparent channel's code, the
    // device's status word, or 9005 for a malformed reply (no file taken).
    // nSearchType, nOffset and nCount are not used. 9006 for a null condition.
    int QueryCefsRecordFiles(_TSearchCondition* pCondition, std::vector<_TPUResFileInfo>& results, int nSearchType,
                             int nOffset, int nCount);
    int QueryCefsPictureFiles(_TSearchCondition* pCondition, std::vector<_TPUResFileInfo>& results, int nSearchType,
                              int nOffset, int nCount);
    // The GPS samples of the condition's one node on its CEFS device;
    // strNextStart gets the device's continuation time as a time text when
    // the reply has one. 0, or the failing step's code as above (9006 unless
    // the condition holds exactly one node); no sample from a failed step.
    int QueryCefsGpsFiles(_TSearchCondition* pCondition, std::vector<_TGPSDataInfo>& samples, std::string& strNextStart,
                          int nSearchType, int nOffset, int nCount);

private:
    // The give-up each exchange asks at every poll of its wait.
    std::function<bool()> GiveUp() const
    {
        return [this] { return m_bCancelled.load(); };
    }

    [[maybe_unused]] bool m_bReserved = false;
    std::string m_strReserved;
    std::atomic<bool> m_bCancelled{false};
};

}  // namespace omtx2_sdk
