// The media of one storage category: platform or device recordings and pictures of one
// video input over a time window, or the phone's own recordings and snapshots. Shown as
// a list (one row per file) or a grid of two tiles per row whose thumbnails are fetched
// while the grid rests; an entry opens in the video screen's replay mode, the picture
// display or the movie player; local entries can be deleted.
//
// Threads: the search runs on a new "MediaFilesFetch" queue per load and delivers on the
// main thread; thumbnail work runs one at a time on the screen's "downloadQueue";
// downloads call back on their own threads, where a downloaded picture is decoded, and
// replay pictures arrive on the SDK's decode thread, where they are copied. Both hand
// the picture to the main thread, bound to the entry it belongs to (never to a tile,
// which the grid reuses). The screen owns its download objects: when it goes it stops
// them, and its download queue waits for their threads (a decode under way among them).
#pragma once

#include "Classes/Storage/PhotoCell.h"
#include "Classes/services/ScreenServices.h"
#include "Classes/video/SearchResultsManager.h"
#include "Classes/views/ViewAdditions.h"
#include "KWYLib/Classes/PUResourceInfo.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/ProgressHUD.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {
class SerialQueue;
class UserDefaults;
} // namespace platform

namespace kv {
class ApplicationState;
}

namespace kv::storage {

using kv::video::SearchResults;
using kv::video::SearchResultsManager;

inline constexpr const char* kSynReplayKey = "synReplay";
inline constexpr const char* kGpsPlayKey = "gpsPlay";

class SearchResultViewController : public ui::ViewController,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate,
                                   public PhotoCellDelegate,
                                   public kv::video::SearchResultsReceiver,
                                   public kv::GoBackHandler {
public:
    static constexpr double kGridRowHeight = 140;
    static constexpr double kListRowHeight = 55;
    static constexpr double kNoResultSeconds = 1.5;
    static constexpr int32_t kCodeNoMoreFiles = 16465;

    SearchResultViewController();
    explicit SearchResultViewController(ScreenServices services);
    ~SearchResultViewController() override;

    // Set by the opener: the video input to search and the window (seconds since 1970).
    void setPRes(omtx2_sdk::TPUResourceInfo* res) { m_pRes = res; }
    omtx2_sdk::TPUResourceInfo* pRes() const { return m_pRes; }
    void setUiBeginTime(uint32_t t) { m_begin = t; }
    void setUiEndTime(uint32_t t) { m_end = t; }
    uint32_t uiBeginTime() const { return m_begin; }
    uint32_t uiEndTime() const { return m_end; }

    void viewDidLoad() override;
    unsigned supportedInterfaceOrientations() override;

    // Actions. The back item's: in local recordings tells the movie players to stop
    // ("StopAllStream"), stops the search, then pops the screen (which may end it at once).
    void goBack() override;
    void editTable();
    void thumbModeAction();
    void listModeAction();
    void synPlayAction();
    void gpsPlayAction();

    void startSearchFiles();
    void searchResultFromManager(const SearchResults& results) override;
    // The phone's snapshots listed again (a snapshot was published): the rows are replaced
    // by the new listing.
    void rereadLocalFiles();

    // Opening (preview YES) or fetching the thumbnail of one entry.
    void startDowload(int64_t index, bool preview);
    // The platform preview of one entry: its replay description or its picture download.
    void previewOneFrame(omtx2_sdk::TPUResourceInfo* res, const std::shared_ptr<FileMetaData>& entry);
    void previewLocalOneFrame();
    // Frees, on "downloadQueue", the downloads that have delivered or ended.
    void releaseEndedDownloads();
    // Download objects the list holds now.
    int downloadsHeld() const;
    void loadImagesForOnscreenRows();
    // A replay picture for the resource `name` (decode thread or any): matched to the
    // entry with that path on the main thread.
    void thumbVideoDecodeSuccess(const QString& name, const ui::Image& picture);
    void updateTableView(int64_t index);
    // Removes a local entry's file with its companion; true when done.
    bool removeLocalMediaFile(const QString& name, const QString& folder);
    void deleteEntryAt(int64_t index);

    // Table.
    int numberOfRows(ui::TableView& table, int section) override;
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    double heightForRow(ui::TableView& table, const ui::IndexPath&) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;
    bool canEditRow(ui::TableView& table, const ui::IndexPath&) override;
    ui::EditingStyle editingStyleForRow(ui::TableView& table, const ui::IndexPath&) override;
    void commitEditingStyle(ui::TableView& table, ui::EditingStyle style, const ui::IndexPath& ip) override;
    void scrollViewDidEndDragging(ui::ScrollView&, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(ui::ScrollView&) override;

    // Grid.
    void didSelectPhoto(RenderView& tile, PhotoCell& cell) override;
    std::optional<bool> photoCellCanDeleteAtIndex(PhotoCell&, int32_t) override { return m_editing; }
    void photoCellDeleteAtIndex(PhotoCell& cell, int32_t index) override;

    int32_t category() const { return m_category; }
    const std::vector<std::shared_ptr<FileMetaData>>& fileMetaDataArray() const { return m_files; }
    ui::TableView* tableView() const { return m_table; }
    ui::TableView* listTableView() const { return m_listTable; }
    bool thumbMode() const { return m_thumbMode; }
    bool bEditing() const { return m_editing; }
    int64_t selectedIndex() const { return m_selectedIndex; }
    bool synPlay() const { return m_synPlay; }
    bool playGps() const { return m_playGps; }
    ui::ProgressHUD* hud() const { return m_hud; }
    ui::Button* thumbModeButton() const { return m_thumbModeButton; }
    ui::Button* listModeButton() const { return m_listModeButton; }
    ui::Button* synPlayButton() const { return m_synPlayButton; }
    ui::Button* gpsPlayButton() const { return m_gpsPlayButton; }
    ui::Label* synPlayLabel() const { return m_synPlayLabel; }
    ui::Label* gpsPlayLabel() const { return m_gpsPlayLabel; }
    std::shared_ptr<SearchResultsManager> resultsManager() const { return m_resultsManager; }
    // Deliveries received since the view loaded.
    int deliveries() const { return m_deliveries; }
    // The tile that shows `entry` now, if any.
    RenderView* tileShowing(const std::shared_ptr<FileMetaData>& entry) const;

    // What the download and decode threads share with the screen; defined in the source.
    struct Core;

private:
    kv::ApplicationState* app() const;
    platform::UserDefaults& defaults() const;
    void changeMediaViewMode();
    void downloadFrameForView(RenderView& tile, const ui::IndexPath& ip);
    void queueFetch(const std::shared_ptr<FileMetaData>& entry);
    void openEntry(const std::shared_ptr<FileMetaData>& entry);
    void showPicture(const std::shared_ptr<FileMetaData>& entry);
    void directPreviewPhoto(const std::shared_ptr<FileMetaData>& entry);
    void directPreviewVideo(const std::shared_ptr<FileMetaData>& entry);
    void refreshAfterDelete(const std::string& path);
    void setCheckBox(ui::Button* button, ui::Label* label, bool on);
    std::shared_ptr<FileMetaData> entryAt(int64_t index) const;
    ui::TableView* currentTable() const;

    ScreenServices m_services;
    std::shared_ptr<Core> m_core;
    omtx2_sdk::TPUResourceInfo* m_pRes = nullptr; // not owned
    uint32_t m_begin = 0;
    uint32_t m_end = 0;
    int32_t m_category = 0;
    // The platform trees' generation when the list opened (its camera is a tree node).
    uint64_t m_treeGeneration = 0;
    ui::TableView* m_table = nullptr;
    ui::TableView* m_listTable = nullptr;
    ui::Button* m_thumbModeButton = nullptr;
    ui::Button* m_listModeButton = nullptr;
    ui::Button* m_synPlayButton = nullptr;
    ui::Button* m_gpsPlayButton = nullptr;
    ui::Label* m_synPlayLabel = nullptr;
    ui::Label* m_gpsPlayLabel = nullptr;
    QPointer<ui::ProgressHUD> m_hud;
    std::shared_ptr<SearchResultsManager> m_resultsManager;
    std::vector<std::shared_ptr<FileMetaData>> m_files;
    // A listing again is under way; the files deleted since it began stay out of it.
    bool m_rereading = false;
    std::vector<QString> m_removedWhileReading;
    int m_deliveries = 0;
    bool m_thumbMode = false;
    bool m_editing = false;
    int64_t m_selectedIndex = 0;
    bool m_synPlay = false;
    bool m_playGps = false;
    std::unique_ptr<platform::SerialQueue> m_downloadQueue;
};

} // namespace kv::storage
