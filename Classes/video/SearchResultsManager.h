// Finds media for the recording screens as FileMetaData records: recordings and pictures
// on the platform's central storage or on a device's own storage, GPS samples of one
// resource, and the local recordings and snapshots in the documents folder. A search runs
// on the caller's queue and blocks it; the results reach the receiving screen on the main
// thread while the searching queue waits for that, unless the search is stopped or the
// application has ended.
#pragma once

#include "KWYLib/Classes/Search/CCSearch.h"
#include "Platform/UI/Image.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kv::video {

using omtx2_sdk::TPUResourceInfo;

// One found or local media file.
class FileMetaData {
public:
    QString name;
    ui::Image thumbImage;
    ui::Image normalImage;
    QString puid;
    int32_t ivIndex = 0;
    bool downloadDidStart = false;
    bool downloadSuccess = false;
    bool cefs = false;
    uint32_t startTime = 0;
    uint32_t endTime = 0;
    QString path;
    TPUResourceInfo* fileStream = nullptr; // not owned
    // The node made for a replay of this file (fileStream points at it): the entry owns
    // it, so it lives exactly as long as the entry that names it.
    std::shared_ptr<TPUResourceInfo> fileStreamNode;
    TPUResourceInfo* inputVideo = nullptr; // not owned
    QString fileID;

    // The record as the platform gave it, copied in and out.
    omtx2_sdk::_TStorageFileInfo fileInfo() const { return m_fileInfo; }
    void setFileInfo(const omtx2_sdk::_TStorageFileInfo& info) { m_fileInfo = info; }

private:
    omtx2_sdk::_TStorageFileInfo m_fileInfo;
};

using SearchResults = std::vector<std::vector<std::shared_ptr<FileMetaData>>>;

class SearchResultsReceiver {
public:
    virtual ~SearchResultsReceiver() = default;
    // Main thread.
    virtual void searchResultFromManager(const SearchResults& results) = 0;
};

// Storage categories; 0 to 3 are also the search modes.
inline constexpr int kStorageCategoryPlatformRecord = 0;
inline constexpr int kStorageCategoryPlatformPicture = 1;
inline constexpr int kStorageCategoryDeviceRecord = 2;
inline constexpr int kStorageCategoryDevicePicture = 3;
inline constexpr int kStorageCategoryLocalRecord = 4;
inline constexpr int kStorageCategoryLocalSnapshot = 5;

class SearchResultsManager {
public:
    SearchResultsManager();
    // Stops delivery; a search still running ends without delivering.
    ~SearchResultsManager();
    SearchResultsManager(const SearchResultsManager&) = delete;
    SearchResultsManager& operator=(const SearchResultsManager&) = delete;

    // One list per searched resource (a local listing: one list).
    SearchResults results() const;
    std::vector<omtx2_sdk::_TPUResFileInfo> vctFiles() const;
    std::vector<omtx2_sdk::_TGPSDataInfo> vctGpsData() const;
    uint32_t uiErrorCode() const;
    bool bSearchCompleted() const;
    void setViewController(std::weak_ptr<SearchResultsReceiver> receiver);

    // The platform's trees the searched nodes were taken from: the application state's
    // count of them and its value when the nodes were taken.
    struct TreeGeneration {
        std::shared_ptr<const std::atomic<uint64_t>> count;
        uint64_t taken = 0;
    };

    // Platform or device search (mode = storage category 0 to 3), 100 files at most, on
    // the calling thread. An empty list or a window ending before it begins delivers an
    // empty result; a device search on a device without storage ("SG") gives 9001. The
    // nodes are read under the tree lock (omtx2_sdk::TreeReadLock), and with `trees`
    // given only while their count has not moved since the nodes were taken: after a
    // sign-out they are gone, and the search delivers 9001 without reading them. What the
    // search needs of them is copied there; the platform is asked after the lock is let
    // go, so its wait holds up no other platform call, and stopSearch ends that wait at
    // once. A search stopped before it asks asks nothing. Never on the main thread.
    void startSearch(std::vector<TPUResourceInfo*> resources, uint32_t begin, uint32_t end, int64_t mode,
                     std::optional<TreeGeneration> trees = std::nullopt);
    // The GPS samples of one resource (50 at most), appended to vctGpsData.
    void startSearchGpsData(TPUResourceInfo* resource, uint32_t begin, uint32_t end);
    // The local folder of the application's storage category (4 recordings in
    // Documents/"LocalRecord", 5 snapshots in Documents/"Snapshot"/<camera>).
    void locadLocalMediaFiles();
    void locadLocalMediaFiles(int32_t category);
    // Main thread: nothing more is delivered; a delivery waiting for the main thread ends,
    // and so does the search's wait for the platform's answer (omtx2_sdk::CCSearch::Cancel).
    // (The application's end ends both too: its end signal ends every wait of the
    // platform's channels, and a search that has not begun by then asks the platform
    // nothing.)
    void stopSearch();
    // A node of its own holding what a search reads of `node` (type word, PUID, index and
    // name), for a search that asks the platform after the tree's lock is let go.
    static std::shared_ptr<TPUResourceInfo> searchedCamera(const TPUResourceInfo& node);

    static constexpr int kSearchCount = 100;
    static constexpr int kGpsCount = 50;

private:
    struct Shared;
    void deliver();

    std::shared_ptr<Shared> m_shared;
};

} // namespace kv::video
