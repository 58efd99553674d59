// Download of one stored file into memory: a platform request makes the
// storage push the file over a media data channel, and the object's reading
// thread collects the frames into a 3 MiB buffer until the sender's end
// mark, then hands the whole file to the callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "KWYLib/Classes/PUResourceInfo.h"
#include "KWYLib/Classes/ResData.h"

namespace omtx2_sdk {

// The largest file a download collects.
inline constexpr uint32_t KWY_DOWNLOAD_BUFFER_SIZE = 3145728;

// Download callback: the whole file, its length and the user pointer. Runs
// on the download's thread once the file is complete; the data is valid
// during the call only. It must not delete the download object.
using TDownloadCallBack = void (*)(uint8_t* pData, uint32_t nLen, void* pUser);

struct _TDownloadTaskInfo {
    // A device's storage ("SG": the FAT32 request) or the platform's storage
    // unit (any other type word: the platform request); its PUID addresses
    // the request. Borrowed.
    TPUResourceInfo* pStorage = nullptr;
    // CEFS: the snapshot name the CEFS list gives ("YYYYMMDDhhmmss_NN.jpg");
    // otherwise the file's path followed by its name.
    std::string strFile;
    uint8_t nResIdx = 0;
    int32_t nLength = -1;  // -1: to the end
    int32_t nOffset = 0;
    int32_t nReserved[4] = {0, 0, 0, 0};
    bool bCefs = false;
};

class CFileDownload {
public:
    CFileDownload();
    // Stops a running download (no callback) and joins its thread.
    ~CFileDownload();
    CFileDownload(const CFileDownload&) = delete;
    CFileDownload& operator=(const CFileDownload&) = delete;

    void SetCallBack(TDownloadCallBack pfnCallBack, void* pUser);
    // Asks the storage for the file and starts the reading thread (which
    // ends at its first read when the request failed). The request's result:
    // 0; -1 while a download runs or without a connection object; 9006
    // (nothing sent) without a task or storage, or for a CEFS name not of
    // the form 14 digits, "_", 2 digits; 9005 for a token-pair, FAT32,
    // platform or pull reply without a result; 9004 once the download was
    // given up (Cancel); the data channel's connect result; else the codes of
    // the platform exchange. The task's storage node is read only during the
    // call. A start given up, or one the application's end cut short, starts
    // no reading thread.
    int StartDownloadFile(_TDownloadTaskInfo* pTask);
    // Gives the download up for good, from any thread, waiting for nothing: a
    // start under way ends its exchanges and its connect at their next poll
    // and opens nothing, the reading thread ends without the callback, and a
    // later start answers 9004.
    void Cancel();
    bool IsDownloading() const { return bDownloading.load(); }
    // Bytes collected so far; may be read from any thread.
    uint32_t GetDataLen() const { return uDataLen.load(); }
    // One step of the reading thread; false once the download has ended.
    bool Process();

private:
    void Run();
    // Closes the channel and ends the download.
    void Finish();

    std::unique_ptr<uint8_t[]> m_pszFrameBuffer;
    std::unique_ptr<uint8_t[]> m_pScratch;  // one frame as it is read
    uint32_t m_uScratchFilled = 0;          // bytes of m_pScratch not zero (reading thread)
    std::atomic<uint32_t> uDataLen{0};
    TResData m_fileData;
    TPUResourceInfo fileStream;
    TDownloadCallBack pfnCallBack = nullptr;
    void* pUser = nullptr;
    // Serialises starts against each other and against the destructor.
    std::mutex m_startMutex;
    std::thread m_thread;
    std::atomic<bool> bDownloading{false};
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bCancelled{false};
};

}  // namespace omtx2_sdk
