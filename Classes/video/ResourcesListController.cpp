/*
 * Lists the cameras the signed-in session may watch and opens a live video screen for the one
 * tapped. viewDidLoad builds the table, a two-segment control that switches between text rows and
 * thumbnail rows, and a pull-down refresh header. It then either loads a tree level or calls
 * fetchCameras, which asks the session on a background queue and moves the answer into
 * m_cameraArray on the main thread. The data source reads m_cameraArray unless m_treeRoad is set,
 * in which case rows come from rowsFor. A tap stores m_selectRow and calls startPreviewVideo;
 * goBack hands the kept camera nodes to the platform sign-out and pops the screen.
 */
#include "Classes/video/ResourcesListController.h"

#include "Classes/model/BabyInfoManager.h"
#include "Classes/services/ApplicationState.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/video/PlatformService.h"
#include "Classes/video/ResourceManager.h"
#include "Classes/video/SnapshotCache.h"
#include "Classes/video/VideoPlayViewController.h"
#include "Classes/views/ColorAdditions.h"
#include "Classes/views/MoreLabelCell.h"
#include "Classes/views/Toast.h"
#include "Classes/views/ViewAdditions.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/NavigationController.h"

#include <QDateTime>

#include <chrono>

namespace kv::video {

namespace {

// Gives an empty QString when the optional text is absent, so a missing camera name or window time
// shows or compares as empty rather than failing.
QString textResourcesList(const kv::model::Text& t)
{
    return t ? QString::fromStdString(*t) : QString();
}

// Now as "HH:mm:ss" in local time, from the platform clock.
QString nowText()
{
    const auto wall = platform::Clock::current().wallNow().time_since_epoch();
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall).count();
    // The zero-padded 24-hour form makes text order match clock order, e.g. "09:05:00" <
    // "14:30:00"; availabelTimeFor compares window times against it as plain strings.
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

ResourcesListController::ResourcesListController() : ResourcesListController(ScreenServices{}) {}

// The account is read once, here; goBack signs out this account even if the platform's current
// account changes later.
ResourcesListController::ResourcesListController(ScreenServices services)
    : m_services(std::move(services)), m_account(PlatformService::shared().account())
{
    setTitle(QStringLiteral("宝贝视频"));
    m_realPreview = true;
}

// Posted main-queue work keyed to this, such as the delayed end of a refresh, is dropped, and the
// table is cut off from this controller, so neither can call into it after it is destroyed.
ResourcesListController::~ResourcesListController()
{
    platform::MainQueue::cancel(this);
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setTableDelegate(nullptr);
    }
    releaseCameras();
}

kv::MyCameraUser& ResourcesListController::user() const
{
    return m_services.session();
}

void ResourcesListController::viewDidLoad()
{
    kv::setupBackItem(*this);
    ui::View* root = view();
    root->setBackgroundColor(colorFromHex(0xDFE2E7));

    m_table = new ui::TableView(root->bounds());
    m_table->setObjectName(QStringLiteral("tableViewResourcesList"));
    m_table->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_table->setSeparatorStyle(ui::TableView::SeparatorStyle::SingleLine);
    m_table->setDataSource(this);
    m_table->setTableDelegate(this);
    root->addSubview(m_table);

    m_segmentControl = new ui::SegmentedControl({QStringLiteral("列表"), QStringLiteral("缩略图")});
    m_segmentControl->setFrame(QRectF(0, 0, 160, 30));
    m_segmentControl->addTarget(ui::ControlEvent::ValueChanged, [this] { segmentValueChanged(); });
    root->addSubview(m_segmentControl);
    navigationItem().titleView = m_segmentControl;
    m_segmentControl->setSelectedSegmentIndex(0);

    // The header is built once and placed one table height above the table's top, so it is seen
    // only when the table is pulled down past its start.
    if (!m_refreshHeaderView) {
        const double h = m_table->frame().height();
        m_refreshHeaderView = new ui::RefreshTableHeaderView(QRectF(0, -h, root->bounds().width(), h));
        m_refreshHeaderView->setDelegate(this);
        m_refreshHeaderView->attachTo(*m_table, QRectF(0, -h, root->bounds().width(), h));
    }

    auto* organize = new ui::Button(QRectF(0, 0, 30, 30));
    organize->setImage(ui::Image::named("file_manager.png"));
    organize->addTarget(ui::ControlEvent::TouchUpInside, [this] { viewLocalFile(); });
    navigationItem().rightBarButtonItem = std::make_shared<ui::BarButtonItem>(organize);

    // The spinner and network indicator shown here are hidden by the answer posted from
    // fetchCameras; the tree path returns first and never calls fetchCameras.
    if (auto* app = this->app())
        app->showActivityView(root, ui::ActivityIndicatorView::Style::Gray);
    ui::Application::shared().setNetworkActivityIndicatorVisible(true);
    if (m_treeRoad) {
        loadTreeLevel();
        return;
    }
    fetchCameras();
}

void ResourcesListController::fetchCameras()
{
    m_loading = true;
    // Each load has its number: a pull-down during a slow load, or a load asked again,
    // answers after or before the one before it, and only the last one asked may replace
    // the list (an older failure would empty it, an older list undo the newer).
    const uint64_t load = ++m_loadNumber;
    // The background work holds only a weak reference, so the controller can go while a load runs;
    // shared_from_this needs the controller to be owned by a shared_ptr.
    std::weak_ptr<ResourcesListController> weak = std::static_pointer_cast<ResourcesListController>(shared_from_this());
    // The session's calls block; they run on a queue of their own, and the list is
    // replaced on the main thread before the table reads it again.
    auto queue = std::make_unique<platform::SerialQueue>("resourceFetch");
    // Raw pointers to the session and baby store go to the queue; they must outlive the blocking
    // call.
    kv::MyCameraUser* session = &user();
    kv::model::BabyInfoManager* babies = &m_services.babyStore();
    const int64_t kind = m_services.kind();
    queue->async([weak, session, babies, kind, load] {
        std::vector<kv::model::Camera> cameras = loadCameras(*session, *babies, kind);
        platform::MainQueue::post([weak, load, cameras = std::move(cameras)]() mutable {
            auto self = weak.lock();
            if (self && load != self->m_loadNumber)
                return; // a newer load runs or has answered: its answer stands
            ui::Application::shared().setNetworkActivityIndicatorVisible(false);
            // With the controller gone the stale check is skipped, so the network indicator is
            // still turned off; only the controller's own views wait for a live self.
            if (!self)
                return;
            if (auto* app = self->app())
                app->hideActivityView();
            self->m_cameraArray = std::move(cameras);
            self->m_loading = false;
            if (self->m_table)
                self->m_table->reloadData();
        });
    });
    platform::SerialQueue::destroyLater(std::move(queue));
}

void ResourcesListController::viewWillAppear(bool)
{
    // Thumbnails taken meanwhile show.
    if (m_table)
        m_table->reloadData();
}

// kind chooses the session call: 4 uses school and class indexes, 2 the school index, 6 the active
// baby's index, and any other value gives an empty list. A missing kind falls back to
// Clientkind::kindClient(), though fetchCameras always passes one. The error value filled by each
// call is not read.
std::vector<kv::model::Camera> ResourcesListController::loadCameras(kv::MyCameraUser& session,
                                                                    kv::model::BabyInfoManager& babies,
                                                                    std::optional<int64_t> kind)
{
    const kv::SessionInfo info = session.info();
    int64_t error = 0;
    switch (kind ? *kind : kv::Clientkind::kindClient()) {
    case 4: return session.getCamerasForTeacher(info.schoolIndex, info.classIndex, error);
    case 2: return session.getCamerasForHeadMaster(info.schoolIndex, error);
    case 6: {
        const auto baby = babies.getActiveBaby();
        // With no active baby, or one without an index, an empty string is passed as the parent's
        // index.
        return session.getCamerasForParent(baby && baby->index ? *baby->index : std::string(), error);
    }
    default: return {};
    }
}

// enable is optional: when null, writes go to a local instead. Each window is checked with strict
// bounds, so at exactly begin or end the camera counts as closed. Example: windows
// 08:00:00-11:00:00 and 14:00:00-17:00:00 at 12:30:00 match none, enable becomes false, and the
// second loop returns the next-time text with 14:00:00; at 18:00:00 no begin is later and the last
// text is returned.
QString ResourcesListController::availabelTimeFor(const kv::model::Camera& camera, bool* enable)
{
    bool dummy = true;
    bool& open = enable ? *enable : dummy;
    open = true;
    const std::vector<kv::model::ViewingWindow> none;
    const auto& windows = camera.enableTimes ? *camera.enableTimes : none;
    if (windows.empty())
        return QStringLiteral("正在直播 00:00-23:59");
    const QString now = nowText();
    for (const auto& w : windows) {
        const QString begin = textResourcesList(w.begintime), end = textResourcesList(w.endtime);
        if (begin < now && now < end)
            return QStringLiteral("正在直播 %1-%2").arg(begin, end);
    }
    open = false;
    // Windows are scanned in stored order, so the first later begin in that order is shown, not
    // necessarily the earliest.
    for (const auto& w : windows) {
        const QString begin = textResourcesList(w.begintime);
        if (now < begin)
            return QStringLiteral("直播已经结束,下次播放时间%1").arg(begin);
    }
    return QStringLiteral("明天更精彩。");
}

// Segment 0 is the text list and gets a new organize button, since the thumbnail segment drops it.
// Row height and cell type both depend on m_segmentChanged, so the table must reload after it
// changes.
void ResourcesListController::segmentValueChanged()
{
    if (m_segmentControl->selectedSegmentIndex() == 0) {
        m_segmentChanged = false;
        m_table->setSeparatorStyle(ui::TableView::SeparatorStyle::SingleLine);
        auto* organize = new ui::Button(QRectF(0, 0, 30, 30));
        organize->setImage(ui::Image::named("file_manager.png"));
        organize->addTarget(ui::ControlEvent::TouchUpInside, [this] { viewLocalFile(); });
        navigationItem().rightBarButtonItem = std::make_shared<ui::BarButtonItem>(organize);
    } else {
        m_segmentChanged = true;
        m_table->setSeparatorStyle(ui::TableView::SeparatorStyle::None);
        navigationItem().rightBarButtonItem.reset();
    }
    if (auto* nav = navigationController())
        nav->updateBar();
    m_table->reloadData();
}

void ResourcesListController::viewLocalFile()
{
    // The local file screen comes from the services by name; if none is given, nothing happens.
    auto screen = m_services.screen("LocalFileViewController");
    if (!screen)
        return;
    if (auto* nav = navigationController())
        nav->pushViewController(screen, true);
}

void ResourcesListController::openLoaclFile(const kv::model::Camera&)
{
    viewLocalFile();
}

void ResourcesListController::playVideo(const kv::model::Camera&)
{
    // The row's selection starts the video.
}

void ResourcesListController::startPreviewVideo()
{
    // The stored row is checked against the current list, which a reload may have shortened since
    // the tap.
    if (m_selectRow < 0 || m_selectRow >= static_cast<int64_t>(m_cameraArray.size()))
        return;
    const kv::model::Camera& camera = m_cameraArray[static_cast<std::size_t>(m_selectRow)];
    bool open = true;
    availabelTimeFor(camera, &open);
    // A camera outside its viewing windows shows a toast and opens nothing; an empty window list
    // always counts as open.
    if (!open) {
        kv::Toast::showText(QString::fromUtf8(kEndedToast));
        return;
    }
    // The resource index is one byte on the platform: another number would name another
    // camera once cut to a byte.
    const int64_t index = platform::integerFromText(camera.idx.value_or(std::string()));
    if (index < 0 || index > 255) {
        platform::logWarning("video", "camera resource index out of range: " + camera.idx.value_or(std::string()));
        kv::Toast::showText(QString::fromUtf8(kBadCameraToast));
        return;
    }
    auto node = MakeCameraResource(camera.puid.value_or(std::string()), static_cast<uint8_t>(index),
                                   camera.name.value_or(std::string()));
    // Every play appends its node, so the list may hold several for the same camera; they live
    // until releaseCameras or goBack.
    m_vctCamera.push_back(node);

    auto screen = makeVideoScreen(node, kPlayModeLive);
    screen->setCamera(camera);
    // The camera's last picture is written after the screen has gone: its row shows it
    // when it is there, while the list is.
    std::weak_ptr<ResourcesListController> weak = std::static_pointer_cast<ResourcesListController>(shared_from_this());
    // The camera is matched later by puid and idx, not by row number, because the list may be
    // reloaded before the picture is written.
    screen->setThumbnailWritten([weak, puid = camera.puid, idx = camera.idx] {
        if (auto self = weak.lock())
            self->thumbnailWritten(puid, idx);
    });
    if (auto* nav = navigationController())
        nav->pushViewController(screen, true);
}

std::shared_ptr<VideoPlayViewController>
ResourcesListController::makeVideoScreen(std::shared_ptr<omtx2_sdk::TPUResourceInfo> node, int playMode)
{
    // Host, port, epid, user ID and password all come from the session at the moment the screen is
    // made.
    auto screen = std::make_shared<VideoPlayViewController>(m_services);
    screen->setClassName("VideoPlayViewController");
    screen->setVideoRes(std::move(node));
    screen->setPlayMode(playMode);
    const kv::SessionInfo info = user().info();
    screen->setHost(info.c7Address);
    screen->setPort(info.c7Port);
    screen->setEpid(info.c7Epid);
    screen->setUserID(info.userID);
    screen->setPwd(user().password());
    screen->setHidesBottomBarWhenPushed(true);
    return screen;
}

void ResourcesListController::goBack()
{
    // The platform session closes in the background, after the requests asked before it
    // (a camera's start still waiting its turn finds itself left and starts nothing); the
    // nodes go only after it, so no stream still running on them outlives them. The
    // sign-out frees the trees the rows point into: the rows go now, before the table can
    // read them again, and the trees' count moves on before they are freed. A session that
    // is not this account's stays.
    forgetTreeRows();
    // The nodes move into a shared vector that the sign-out callback clears, so they outlive this
    // controller until the sign-out has run; clearing the moved-from member leaves it known to be
    // empty.
    auto nodes = std::make_shared<std::vector<std::shared_ptr<omtx2_sdk::TPUResourceInfo>>>(std::move(m_vctCamera));
    m_vctCamera.clear();
    PlatformTrees trees;
    if (auto* a = app()) {
        a->forgetPlatformTrees();
        // Without an app, trees keeps its default generation.
        trees.generation = a->platformTreeGenerationForSignOut();
    }
    PlatformService::shared().signOut(m_account, std::move(trees), [nodes] { nodes->clear(); });
    if (auto* nav = navigationController())
        nav->popViewController(true);
}

void ResourcesListController::thumbnailWritten(const kv::model::Text& puid, const kv::model::Text& idx)
{
    // Only thumbnail rows show the picture, so text mode and tree mode ignore it.
    if (!m_table || !m_segmentChanged || m_treeRoad)
        return;
    std::vector<ui::IndexPath> rows;
    for (std::size_t i = 0; i < m_cameraArray.size(); ++i) {
        // Optionals are compared as a pair, so every row with the same puid and idx is reloaded,
        // including duplicates.
        if (m_cameraArray[i].puid == puid && m_cameraArray[i].idx == idx)
            rows.push_back({0, static_cast<int>(i)});
    }
    if (!rows.empty())
        m_table->reloadRows(rows);
}

void ResourcesListController::refreshResources()
{
    // The header's loading state is ended by its own timer, not by this fetch finishing.
    ui::Keyboard::shared().dismiss();
    fetchCameras();
}

void ResourcesListController::doneLoadingTableViewData()
{
    if (m_refreshHeaderView && m_table)
        m_refreshHeaderView->refreshScrollViewDataSourceDidFinishedLoading(*m_table);
}

void ResourcesListController::releaseCameras()
{
    m_vctCamera.clear();
}

int ResourcesListController::numberOfRows(ui::TableView& table, int)
{
    // The section is ignored; in tree mode the count comes from the same rowsFor list that
    // cellForRow and didSelectRow index.
    if (m_treeRoad)
        return static_cast<int>(rowsFor(table).size());
    return static_cast<int>(m_cameraArray.size());
}

double ResourcesListController::heightForRow(ui::TableView&, const ui::IndexPath&)
{
    // Tree rows always use the list height, whichever segment is selected.
    if (m_treeRoad)
        return kListRowHeight;
    return m_segmentChanged ? CameraListCell::calculatedheight() : kListRowHeight;
}

ui::TableViewCell* ResourcesListController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    if (m_treeRoad)
        return treeCell(table, *rowsFor(table).at(static_cast<std::size_t>(ip.row)));
    // at() throws if the row is past the list, so the count the table holds must match
    // m_cameraArray, which is replaced only before a reload.
    const kv::model::Camera& camera = m_cameraArray.at(static_cast<std::size_t>(ip.row));
    if (m_segmentChanged) {
        auto* cell = dynamic_cast<CameraListCell*>(table.dequeueReusableCell(QStringLiteral("CameraListCell")));
        if (!cell)
            cell = new CameraListCell(ui::TableViewCell::Style::Default, QStringLiteral("CameraListCell"));
        // The delegate and camera are set again on each use, since a reused cell may still hold
        // another row's camera.
        cell->setCameraListCellDelegate(this);
        cell->setCamera(camera);
        const int64_t index = platform::integerFromText(camera.idx.value_or(std::string()));
        // The same 0 to 255 rule as playback applies; outside it, or with no cached picture, the
        // loading image is shown.
        ui::Image thumb =
            index >= 0 && index <= 255
                ? SnapshotCache::thumnalImageForPUID(camera.puid.value_or(std::string()), static_cast<int>(index))
                : ui::Image();
        cell->setCameraImage(thumb.isNull() ? ui::Image::named("video_loading.png") : thumb);
        cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
        return cell;
    }
    auto* cell = dynamic_cast<kv::MoreLabelCell*>(table.dequeueReusableCell(QStringLiteral("ListCameraCell")));
    if (!cell)
        cell = new kv::MoreLabelCell(ui::TableViewCell::Style::Default, QStringLiteral("ListCameraCell"));
    cell->titleLabel()->setText(textResourcesList(camera.name));
    // The availability text is computed when the cell is built, so it changes only when the table
    // reloads, e.g. on viewWillAppear or a finished fetch.
    cell->setSecondLabel(availabelTimeFor(camera, nullptr));
    cell->avatarImageView()->setImage(ui::Image::named("live_video_overlay.png"));
    cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
    cell->layoutIfNeeded();
    return cell;
}

void ResourcesListController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, true);
    // Tree rows are bounds-checked here and open the next level instead of a video.
    if (m_treeRoad) {
        const auto& rows = rowsFor(table);
        if (ip.row >= 0 && ip.row < static_cast<int>(rows.size()))
            btnEnterNext(*rows[static_cast<std::size_t>(ip.row)]);
        return;
    }
    m_selectRow = ip.row;
    startPreviewVideo();
}

void ResourcesListController::scrollViewDidScroll(ui::ScrollView& scrollView)
{
    // The header decides from the scroll offset whether the pull has gone far enough to trigger a
    // refresh.
    if (m_refreshHeaderView)
        m_refreshHeaderView->refreshScrollViewDidScroll(scrollView);
}

void ResourcesListController::scrollViewDidEndDragging(ui::ScrollView& scrollView, bool)
{
    if (m_refreshHeaderView)
        m_refreshHeaderView->refreshScrollViewDidEndDragging(scrollView);
}

void ResourcesListController::refreshTableHeaderDidTriggerRefresh(ui::RefreshTableHeaderView&)
{
    refreshResources();
    // The header is marked done after kDoneLoadingSeconds whether or not the fetch has answered;
    // the post is keyed to this, so the destructor's cancel drops it.
    platform::MainQueue::postAfter(std::chrono::milliseconds(static_cast<int>(kDoneLoadingSeconds * 1000)), this,
                                   [this] { doneLoadingTableViewData(); });
}

QDateTime ResourcesListController::refreshTableHeaderDataSourceLastUpdated(ui::RefreshTableHeaderView&)
{
    // The time reported is the time of each ask, not the time the last load finished.
    const auto wall = platform::Clock::current().wallNow().time_since_epoch();
    return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(wall).count());
}

} // namespace kv::video
