/*
 * Records video by handing frames from receive threads to one writer thread: OfferVideoFrame
 * copies a frame into the queue under m_queueMutex, and the record thread waits on m_queueChanged,
 * pops one entry and writes it through the MP4REC writer outside the mutex. StopLocked clears
 * m_bRecording, stops and joins the thread, then closes the writer, and StartRecord opens the
 * writer before it starts the thread.
 */
#include "KWYLib/Classes/Record/CRMedia.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace omtx2_sdk {

CRMedia::~CRMedia()
{
    StopRecord();
}

int CRMedia::StartRecord(const std::string& path)
{
    std::lock_guard control(m_controlMutex);
    // One writer and one thread at a time: a running recording ends first.
    StopLocked();
    if (path.empty()) {
        std::printf("Invalid file path\r\n");
        return MP4REC_ERR_CREATE;
    }
    m_strPath = path;
    {
        std::lock_guard lock(m_queueMutex);
        // Frames left from an earlier recording never reach the new file.
        m_queue.clear();
    }
    MP4REC_HANDLE writer = nullptr;
    const int r = MP4REC_Create(path.c_str(), &writer);
    std::printf("%s, %d\n", path.c_str(), r);
    if (r != 0 || !writer) {
        return r != 0 ? r : MP4REC_ERR_CREATE;
    }
    m_hWriter = writer;
    m_nWritten = 0;
    // Each file starts at a key frame; frames before the first one are refused.
    m_bNeedKeyFrame = true;
    m_bRun = true;
    m_bRecording = true;
    m_thread = std::thread([this] { RecordThreadFunc(); });
    return 0;
}

int CRMedia::StopRecord()
{
    std::lock_guard control(m_controlMutex);
    StopLocked();
    return 0;
}

void CRMedia::StopLocked()
{
    m_bRecording = false;  // the receive threads queue nothing more from here on
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_queueMutex);
            // Set under the queue mutex so the record thread cannot test its predicate and then
            // sleep past this notify.
            m_bRun = false;
        }
        m_queueChanged.notify_all();
        // Joined before the writer is closed, since the thread writes through m_hWriter.
        m_thread.join();
    }
    if (m_hWriter) {
        MP4REC_Close(m_hWriter);
        m_hWriter = nullptr;
    }
    std::deque<std::unique_ptr<TMediaData>> dropped;
    {
        std::lock_guard lock(m_queueMutex);
        // The frames are freed when dropped leaves scope, outside the mutex.
        dropped.swap(m_queue);
    }
}

void CRMedia::AddMediaData(std::unique_ptr<TMediaData> data, int kind)
{
    if (!data || kind != KWY_MEDIA_VIDEO) {
        return;
    }
    {
        std::lock_guard lock(m_queueMutex);
        m_queue.push_back(std::move(data));
    }
    m_queueChanged.notify_one();
}

void CRMedia::OfferVideoFrame(const uint8_t* data, uint32_t length, bool key)
{
    if (key) {
        m_bNeedKeyFrame = false;
    }
    if (m_bNeedKeyFrame || !m_bRecording || !data) {
        return;
    }
    auto entry = std::make_unique<TMediaData>();
    // An allocation that fails drops this frame only.
    entry->pData.reset(new (std::nothrow) uint8_t[length]);
    if (!entry->pData) {
        return;
    }
    std::memcpy(entry->pData.get(), data, length);
    entry->nLen = length;
    entry->bKey = key;
    AddMediaData(std::move(entry), KWY_MEDIA_VIDEO);
}

void CRMedia::RecordThreadFunc()
{
    for (;;) {
        std::unique_ptr<TMediaData> entry;
        {
            std::unique_lock lock(m_queueMutex);
            // Waits for a frame or the stop instead of polling an empty queue.
            m_queueChanged.wait(lock, [this] { return !m_bRun || !m_queue.empty(); });
            // The stop wins over frames still queued: those are dropped by StopLocked, not
            // written.
            if (!m_bRun) {
                return;
            }
            entry = std::move(m_queue.front());
            m_queue.pop_front();
        }
        const int r = MP4REC_PumpVideoFrame(m_hWriter, entry->pData.get(), entry->nLen, entry->bKey);
        if (r == 0) {
            ++m_nWritten;
        } else {
            std::printf(">>>>>>>>>>>>>>>>MP4REC_PumpVideoFrame ErroCode: %d<<<<<<<<<<<<<<<<<<\r\n", r);
        }
    }
}

}  // namespace omtx2_sdk
