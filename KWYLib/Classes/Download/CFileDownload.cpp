#include "KWYLib/Classes/Download/CFileDownload.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/KWYErrors.h"
#include "KWYLib/Classes/Search/CefsMessage.h"
#include "KWYLib/Classes/Video/StreamSetup.h"
#include "MOSBase/OSUtils/Src/MOS.h"

namespace omtx2_sdk {

namespace {

// Frame types of a download and the bytes each carries ahead of the file's.
constexpr int kFrameTypeFile = 3;
constexpr uint32_t kFileFrameHead = 12;
constexpr int kFrameTypeFileLong = 6;
constexpr uint32_t kFileFrameLongHead = 20;

// The sender's end mark: the channel's empty frame, moved by 4000.
constexpr int kEndOfFile = 3 + KWY_DTC_ERROR_BASE;

constexpr auto kReadWait = std::chrono::milliseconds(1);

}  // namespace

CFileDownload::CFileDownload()
    : m_pszFrameBuffer(new uint8_t[KWY_DOWNLOAD_BUFFER_SIZE]()), m_pScratch(new uint8_t[KWY_DOWNLOAD_BUFFER_SIZE]())
{
    fileStream.pResData = &m_fileData;
}

CFileDownload::~CFileDownload()
{
    std::lock_guard<std::mutex> lock(m_startMutex);
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();  // the thread closes the channel as it ends
}

void CFileDownload::Cancel()
{
    m_bCancelled = true;
}

void CFileDownload::SetCallBack(TDownloadCallBack callBack, void* user)
{
    pfnCallBack = callBack;
    pUser = user;
}

int CFileDownload::StartDownloadFile(_TDownloadTaskInfo* pTask)
{
    std::lock_guard<std::mutex> lock(m_startMutex);
    if (bDownloading)
        return -1;
    if (m_thread.joinable())
        m_thread.join();
    if (!pTask || !pTask->pStorage)
        return KWY_ERR_BAD_REQUEST;
    if (m_bCancelled)
        return KWY_ERR_STREAM_REMOVED;
    CCU_NC* nc = CCU_NC::Instance();
    if (!nc)
        return -1;
    uDataLen = 0;
    m_fileData.bEmptyFrameSeen = false;
    const std::function<bool()> giveUp = [this] { return m_bCancelled.load(); };
    int result = 0;
    if (pTask->bCefs) {
        const auto when = ParseCefsFileTime(pTask->strFile);
        if (!when) {
            std::printf("CFileDownload: \"%s\" is not a CEFS snapshot name\r\n", pTask->strFile.c_str());
            return KWY_ERR_BAD_REQUEST;
        }
        result = nc->StartDownloadCefsFile(pTask, &fileStream, pTask->nResIdx, when->time, when->number, giveUp);
    } else {
        result = nc->StartDownloadFat32File(pTask, &fileStream, pTask->strFile, pTask->nOffset, pTask->nLength, giveUp);
    }
    if (m_bCancelled || MOS_GetAppEnded()) {
        // Given up, or the application ended while it started: there is nothing to read,
        // and no thread starts that nobody would join.
        StopStream(&fileStream);
        return result != 0 ? result : KWY_ERR_STREAM_REMOVED;
    }
    m_bStop = false;
    bDownloading = true;
    m_thread = std::thread(&CFileDownload::Run, this);
    return result;
}

void CFileDownload::Run()
{
    while (bDownloading && !m_bStop && !m_bCancelled) {
        if (!Process())
            return;
    }
    if (bDownloading)
        Finish();  // stopped by the destructor or given up: no callback
}

void CFileDownload::Finish()
{
    StopStream(&fileStream);
    bDownloading = false;
}

bool CFileDownload::Process()
{
    int type = 0;
    bool key = false;
    uint32_t len = 0;
    int r = 0;
    if (m_fileData.bEmptyFrameSeen) {
        // The end mark came with the relay's answer: an empty file.
        m_fileData.bEmptyFrameSeen = false;
        r = kEndOfFile;
    } else {
        // Only what the last frame filled is cleared: a waiting download polls every
        // millisecond, and clearing all 3 MiB each time cost more than the transfer.
        r = ReadFrame(&fileStream, m_pScratch.get(), KWY_DOWNLOAD_BUFFER_SIZE, type, key, len, &m_uScratchFilled);
    }
    if (r == 0) {
        const uint32_t head = type == kFrameTypeFile       ? kFileFrameHead
                              : type == kFrameTypeFileLong ? kFileFrameLongHead
                                                           : 0;
        // A frame no longer than its head carries nothing of the file.
        if (len > head) {
            const uint32_t payload = len - head;
            const uint32_t have = uDataLen;
            if (payload > KWY_DOWNLOAD_BUFFER_SIZE - have) {
                std::printf("ReadFrame error-----------++++file larger than %u bytes\r\n", KWY_DOWNLOAD_BUFFER_SIZE);
                Finish();
                return false;
            }
            std::memcpy(m_pszFrameBuffer.get() + have, m_pScratch.get() + head, payload);
            uDataLen = have + payload;
        }
        return true;
    }
    if (r == 1 || r == KWY_READ_FRAME_DROPPED) {
        // Nothing yet, or a frame too short to hold its head: the channel runs on.
        std::this_thread::sleep_for(kReadWait);
        return true;
    }
    if (r == kEndOfFile) {
        std::printf("ReadFrame end-----------++++%d\r\n", r);
        if (pfnCallBack)
            pfnCallBack(m_pszFrameBuffer.get(), uDataLen, pUser);
        Finish();
        return false;
    }
    std::printf("ReadFrame error-----------++++%d\r\n", r);
    Finish();
    return false;
}

}  // namespace omtx2_sdk
