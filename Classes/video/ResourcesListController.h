// The camera list: the kindergarten's cameras for the signed-in user, as a plain list or
// as thumbnails (each camera's last picture), with whether each may be watched now; a
// camera opens the live video screen with the school's platform login. Opened by class
// name from the main menu. Leaving logs out of the video platform in the background.
#pragma once

#include "Classes/model/Records.h"
#include "Classes/services/ScreenServices.h"
#include "Classes/video/CameraListCell.h"
#include "Classes/video/NSResObect.h"
#include "Classes/views/ViewAdditions.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/RefreshTableHeaderView.h"
#include "Platform/UI/SearchDisplayController.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace omtx2_sdk {
class TPUResourceInfo;
}

namespace kv {
class ApplicationState;
class MyCameraUser;
namespace model {
class BabyInfoManager;
}
} // namespace kv

namespace kv::video {

class VideoPlayViewController;

class ResourcesListController : public ui::ViewController,
                                public ui::TableViewDataSource,
                                public ui::TableViewDelegate,
                                public ui::RefreshTableHeaderDelegate,
                                public CameraListCellDelegate,
                                public kv::GoBackHandler {
public:
    static constexpr double kListRowHeight = 60;
    static constexpr double kDoneLoadingSeconds = 3.0;
    static constexpr const char* kEndedToast = "直播已经结束";
    static constexpr const char* kBadCameraToast = "摄像头信息有误,无法打开";

    ResourcesListController();
    explicit ResourcesListController(ScreenServices services);
    ~ResourcesListController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // The cameras of client kind `kind` (none: the process's), from the session (blocking;
    // never on the main thread). The same reply gives the session the video platform's
    // login.
    static std::vector<kv::model::Camera> loadCameras(kv::MyCameraUser& session, kv::model::BabyInfoManager& babies,
                                                      std::optional<int64_t> kind = std::nullopt);
    // "正在直播 ..." / "直播已经结束,下次播放时间..." / "明天更精彩。" for now, the local
    // time of the platform clock; `enable` tells whether the camera may be opened.
    static QString availabelTimeFor(const kv::model::Camera& camera, bool* enable);

    void segmentValueChanged();
    void viewLocalFile();
    void startPreviewVideo();
    // The back item: the platform's log-out on its own queue, the screen popped at once.
    void goBack() override;
    void refreshResources();
    // A camera's thumbnail was written: its thumbnail rows show it.
    void thumbnailWritten(const kv::model::Text& puid, const kv::model::Text& idx);
    void doneLoadingTableViewData();
    void releaseCameras();

    // Camera cell delegate.
    void openLoaclFile(const kv::model::Camera& camera) override;
    void playVideo(const kv::model::Camera& camera) override;

    // Table.
    int numberOfRows(ui::TableView&, int section) override;
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    double heightForRow(ui::TableView&, const ui::IndexPath&) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void scrollViewDidScroll(ui::ScrollView& scrollView) override;
    void scrollViewDidEndDragging(ui::ScrollView& scrollView, bool willDecelerate) override;

    // Pull to refresh.
    void refreshTableHeaderDidTriggerRefresh(ui::RefreshTableHeaderView&) override;
    // While a load runs the header does not ask for another.
    bool refreshTableHeaderDataSourceIsLoading(ui::RefreshTableHeaderView&) override { return m_loading; }
    QDateTime refreshTableHeaderDataSourceLastUpdated(ui::RefreshTableHeaderView&) override;

    const std::vector<kv::model::Camera>& cameraArray() const { return m_cameraArray; }
    ui::TableView* tableViewResourcesList() const { return m_table; }
    ui::SegmentedControl* segmentControl() const { return m_segmentControl; }
    ui::RefreshTableHeaderView* refreshHeaderView() const { return m_refreshHeaderView; }
    bool segmentChanged() const { return m_segmentChanged; }
    int64_t selectRow() const { return m_selectRow; }
    void setSelectRow(int64_t row) { m_selectRow = row; }
    bool realPreview() const { return m_realPreview; }
    void setRealPreview(bool on) { m_realPreview = on; }
    // The nodes built for the video screen so far.
    const std::vector<std::shared_ptr<omtx2_sdk::TPUResourceInfo>>& vctCamera() const { return m_vctCamera; }
    // True while a load runs (the last one asked, on the camera road).
    bool isLoading() const { return m_loading; }

    // ---- the platform's resource tree (ResourceTreeRoad.cpp) ----
    // A screen on this road (after reloadRes or opened by btnEnterNext) lists the level's
    // rows, or the search results, instead of cameras; a row descends or opens video.
    int reloadRes(omtx2_sdk::TPUResourceInfo* node, bool refresh);
    void sortResource();
    void GetAllResListInfo();
    void btnEnterNext(const NSResObect& row);
    void enterVideoView(const NSResObect& row, bool real);
    void viewCloudVideo(ui::View* button);
    void backToPreView();
    void filterContentForSearchText(const QString& text);
    bool isExistInSearchArray(const NSResObect* row) const;
    bool searchDisplayControllerShouldReloadTableForSearchString(const QString& text);
    void searchBarSearchButtonClicked();
    // The process-wide search results of the tree lists.
    static const std::vector<std::shared_ptr<NSResObect>>& searchResults();

    omtx2_sdk::TPUResourceInfo* rootRes() const { return m_rootRes; }
    void setRootRes(omtx2_sdk::TPUResourceInfo* node);
    bool bShowLogicGroup() const { return m_bShowLogicGroup; }
    void setBShowLogicGroup(bool on) { m_bShowLogicGroup = on; }
    bool onTreeRoad() const { return m_treeRoad; }
    const std::vector<std::shared_ptr<NSResObect>>& arrayResourcesList() const { return m_arrayResourcesList; }
    ui::SearchBar* mySearchBar() const { return m_mySearchBar; }
    ui::SearchDisplayController* searchDisplay() const { return m_searchDisplay.get(); }

private:
    kv::MyCameraUser& user() const;
    void fetchCameras();
    kv::ApplicationState* app() const;
    // The video screen for a camera node in a play mode, with the session's platform login.
    std::shared_ptr<VideoPlayViewController> makeVideoScreen(std::shared_ptr<omtx2_sdk::TPUResourceInfo> node,
                                                             int playMode);
    // The tree road's side of the view's load and of the table. The level is read as a
    // request to the platform service from copies of the application state's lists, under
    // the tree lock and only while the trees' count is the one they were taken under, and
    // taken on the main thread unless the screen went or the trees were forgotten since.
    void loadTreeLevel();
    // Drops the rows (this level's and the shared search results), which point into the
    // platform's trees, and shows the empty table: before the trees are freed.
    void forgetTreeRows();
    struct TreeLevel;
    static TreeLevel treeLevelOf(const kv::ApplicationState& app, omtx2_sdk::TPUResourceInfo* node);
    static void readTreeLevel(TreeLevel& level, bool refresh, bool realPreview, bool showLogicGroup);
    void takeTreeLevel(kv::ApplicationState& app, TreeLevel level);
    void setUpTreeSearch();
    ui::TableViewCell* treeCell(ui::TableView& table, const NSResObect& row);
    const std::vector<std::shared_ptr<NSResObect>>& rowsFor(const ui::TableView& table) const;

    ScreenServices m_services;
    // The application's account the list was opened under (the platform service's).
    uint64_t m_account = 0;
    std::vector<kv::model::Camera> m_cameraArray;
    ui::TableView* m_table = nullptr;
    ui::SegmentedControl* m_segmentControl = nullptr;
    ui::RefreshTableHeaderView* m_refreshHeaderView = nullptr;
    bool m_segmentChanged = false;
    bool m_loading = false;
    // The number of the last camera load asked; only its answer is taken.
    uint64_t m_loadNumber = 0;
    int64_t m_selectRow = 0;
    bool m_realPreview = true;
    std::vector<std::shared_ptr<omtx2_sdk::TPUResourceInfo>> m_vctCamera;

    // Tree road.
    omtx2_sdk::TPUResourceInfo* m_rootRes = nullptr; // not owned: the SDK's tree
    bool m_bShowLogicGroup = false;
    bool m_treeRoad = false;
    std::vector<std::shared_ptr<NSResObect>> m_arrayResourcesList;
    ui::SearchBar* m_mySearchBar = nullptr;
    std::unique_ptr<ui::SearchDisplayController> m_searchDisplay;
    struct TreeSearch;
    std::shared_ptr<TreeSearch> m_treeSearch;
};

} // namespace kv::video
