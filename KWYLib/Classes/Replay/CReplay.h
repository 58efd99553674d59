// The replay object: the description of one stored recording to be played
// back (which file, on which storage, through which stream resource, for
// which camera). It only records the description; no playback starts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "KWYLib/Classes/PUResourceInfo.h"
#include "KWYLib/Classes/Replay/CThread.h"

namespace omtx2_sdk {

inline constexpr std::size_t KWY_VOD_FILE_LEN = 260;

struct _TVodInfo {
    TPUResourceInfo* fileStream = nullptr;  // borrowed
    TPUResourceInfo* pStorage = nullptr;    // borrowed
    uint8_t nResIdx = 0;
    std::string strFileID;
    int32_t nPos = 0;
    char szFile[KWY_VOD_FILE_LEN] = {};  // at most 259 characters and a zero
};

class CReplay : public CThread {
public:
    CReplay();
    ~CReplay() override;

    // Records the description: 0, or -1 (nothing changed) for a null name.
    // The pointers are borrowed; a name is cut to 259 characters.
    int Init(const char* pszFile, TPUResourceInfo* pStorage, TPUResourceInfo* pFileStream, const std::string& strFileID,
             uint8_t nResIdx);
    // Prints "CReplay::Process()"; with a storage it looks for the
    // connection object, and without one it returns all the same.
    void Process() override;

    const _TVodInfo* VodInfo() const { return m_pVodInfo.get(); }

private:
    std::unique_ptr<_TVodInfo> m_pVodInfo;
};

}  // namespace omtx2_sdk
