#include "KWYLib/Classes/Replay/CReplay.h"

#include <cstdio>
#include <cstring>

#include "KWYLib/Classes/CU_NC.h"

namespace omtx2_sdk {

CReplay::CReplay() : m_pVodInfo(std::make_unique<_TVodInfo>()) {}

CReplay::~CReplay()
{
    m_pVodInfo.reset();
}

int CReplay::Init(const char* pszFile, TPUResourceInfo* pStorage, TPUResourceInfo* pFileStream,
                  const std::string& strFileID, uint8_t nResIdx)
{
    if (!pszFile)
        return -1;
    _TVodInfo& vod = *m_pVodInfo;
    vod.fileStream = pFileStream;
    vod.pStorage = pStorage;
    vod.nPos = 0;
    vod.nResIdx = nResIdx;
    const std::size_t n = strnlen(pszFile, KWY_VOD_FILE_LEN - 1);
    std::memcpy(vod.szFile, pszFile, n);
    vod.szFile[n] = '\0';
    vod.strFileID = strFileID;
    return 0;
}

void CReplay::Process()
{
    std::printf("CReplay::Process()\n");
    if (!m_pVodInfo->pStorage)
        return;
    // The connection object would carry the playback requests; none are
    // made, so a missing one ends the step the same way.
    (void)CCU_NC::Instance();
}

}  // namespace omtx2_sdk
