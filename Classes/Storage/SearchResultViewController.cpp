#include "Classes/Storage/SearchResultViewController.h"

#include "Classes/session/Notifications.h"

#include "Classes/Storage/LocalMedia.h"
#include "Classes/Storage/PictureDisplayController.h"
#include "Classes/services/ApplicationState.h"
#include "Classes/session/ErrorCodeParser.h"
#include "Classes/session/Notifications.h"
#include "Classes/video/CallbackRegistry.h"
#include "Classes/video/ResourceManager.h"
#include "Classes/video/VideoPlayViewController.h"
#include "Classes/views/ColorAdditions.h"
#include "Classes/views/Toast.h"
#include "Classes/views/ViewAdditions.h"
#include "KWYLib/Classes/Download/CFileDownload.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "KWYLib/Classes/Replay/CReplay.h"
#include "KWYLib/Classes/ResData.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/MoviePlayerViewController.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/Strings.h"

#include <QImage>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

namespace kv::storage {

using omtx2_sdk::TDomainInfo;
using omtx2_sdk::TPUResourceInfo;

namespace {

bool isTablet()
{
    return ui::Application::shared().device().idiom == 1;
}

bool isRecordCategory(int32_t c)
{
    return c == kv::video::kStorageCategoryPlatformRecord || c == kv::video::kStorageCategoryDeviceRecord ||
           c == kv::video::kStorageCategoryLocalRecord;
}

bool isLocalCategory(int32_t c)
{
    return c == kv::video::kStorageCategoryLocalRecord || c == kv::video::kStorageCategoryLocalSnapshot;
}

// A node of our own for a replay: the camera's type word, PUID and index, no name,
// parent or device, enabled and online, with empty resource data; freed with its data.
std::shared_ptr<TPUResourceInfo> makeReplayNode(const TPUResourceInfo& camera)
{
    auto* node = new TPUResourceInfo();
    node->strPUResType = camera.strPUResType;
    node->strPUID = camera.strPUID;
    node->nResIdx = camera.nResIdx;
    node->bEnable = true;
    node->bOnline = true;
    node->pResData = new omtx2_sdk::TResData();
    return std::shared_ptr<TPUResourceInfo>(node, [](TPUResourceInfo* n) {
        delete n->pResData;
        delete n;
    });
}

} // namespace

// ---- shared with the download and decode threads ------------------------------------------

struct SearchResultViewController::Core {
    std::weak_ptr<SearchResultViewController> screen;
    void* key = nullptr;

    // One picture download: the entry it fetches for and the SDK object. The object is
    // the last member, so it is destroyed first: its destruction joins the download's
    // thread, whose callback reads the members above until it returns.
    struct Download {
        std::weak_ptr<SearchResultViewController> screen;
        std::weak_ptr<FileMetaData> entry;
        std::atomic<bool> delivered{false};
        omtx2_sdk::CFileDownload object;
    };
    // Guards downloads and closed. The list is only changed on "downloadQueue" (and
    // emptied there when the screen goes), so no start runs while its object dies.
    std::mutex mutex;
    std::vector<std::unique_ptr<Download>> downloads;
    bool closed = false;

    // Starts a picture's download from `storage`, a node of the download's own (the
    // platform's tree is not read meanwhile): the start waits for the platform and the
    // storage unit, and ends at once when the list closes or the application ends.
    void startDownload(TPUResourceInfo& storage, const std::string& file, uint8_t index, bool cefs,
                       const std::shared_ptr<FileMetaData>& entry);
    // On "downloadQueue": frees the downloads that have delivered or ended (each holds
    // two 3 MiB buffers), joining their threads, which have finished or are finishing.
    void releaseEndedDownloads();
};

namespace {

// The live result lists by key: the replay pictures' user pointer is a key, never an
// address, so a picture arriving while a list goes, or after, is dropped. The decode
// thread holds the list only weakly: the main thread, not the decode thread, ends it. The
// decode thread looks keys up until the process ends: the registry is kept for the life
// of the process, as the SDK's state is.
video::CallbackRegistry<SearchResultViewController>& resultLists()
{
    static auto* lists = new video::CallbackRegistry<SearchResultViewController>;
    return *lists;
}

// Download thread: decodes the whole file there (a 1080p JPEG takes a frame's time, a PNG
// several) and hands the picture to the main thread for its entry. A list that went
// meanwhile gets nothing: its entries are gone with it.
void ImageDownload(uint8_t* pData, uint32_t nLen, void* pUser)
{
    auto* d = static_cast<SearchResultViewController::Core::Download*>(pUser);
    if (!d)
        return;
    std::weak_ptr<SearchResultViewController> screen = d->screen;
    std::weak_ptr<FileMetaData> entry = d->entry;
    ui::Image picture;
    if (pData && nLen > 0 && !entry.expired())
        picture = pictureFromBytes(
            QByteArray::fromRawData(reinterpret_cast<const char*>(pData), static_cast<qsizetype>(nLen)));
    d->delivered = true;
    platform::MainQueue::post([screen, entry, picture] {
        auto s = screen.lock();
        if (!s)
            return;
        // The download has delivered: what it holds goes.
        s->releaseEndedDownloads();
        auto e = entry.lock();
        if (!e || picture.isNull())
            return; // not a picture: the entry stays as it was
        e->downloadSuccess = true;
        e->thumbImage = picture;
        if (RenderView* tile = s->tileShowing(e))
            tile->setEntity(e);
    });
}

// Decode thread of a replay: the picture's rows are `nLen` bytes apart.
void ReplayVideoDataCallBack(uint8_t* pData, uint32_t nLen, uint32_t, uint32_t, const char* pszName, void* pUser,
                             uint8_t nWidth8, uint8_t nHeight8)
{
    if (!pData)
        return;
    const int width = nWidth8 * 8, height = nHeight8 * 8;
    const std::size_t stride = nLen;
    std::weak_ptr<SearchResultViewController> weak = resultLists().find(pUser);
    if (weak.expired())
        return;
    const ui::Image picture =
        imageFromRgb(pData, stride * static_cast<std::size_t>(std::max(height, 0)), width, height, stride);
    if (picture.isNull())
        return;
    const QString name = QString::fromUtf8(pszName ? pszName : "");
    platform::MainQueue::post([weak, name, picture] {
        if (auto s = weak.lock())
            s->thumbVideoDecodeSuccess(name, picture);
    });
}

} // namespace

namespace {

// What the platform preview of one entry gives the entry: its camera and, for a
// recording, the node of its replay. The entries are the main thread's: the preview is
// made on "downloadQueue" and written to its entry on the main thread.
struct PreviewResult {
    TPUResourceInfo* inputVideo = nullptr;
    std::shared_ptr<TPUResourceInfo> fileStreamNode;
};

// What a picture's download needs of the platform's tree, copied out of it: the storage
// unit's type word, PUID and index. The download starts from the copy once the tree is
// let go, so a start that waits for a silent storage unit holds no sign-in, stream start
// or tree read behind it.
struct DownloadStart {
    TPUResourceInfo storage;
    std::string file;
    uint8_t index = 0;
    bool cefs = false;
};

DownloadStart downloadFrom(const TPUResourceInfo& storage, std::string file, uint8_t index, bool cefs)
{
    DownloadStart d;
    d.storage.strPUResType = storage.strPUResType;
    d.storage.strPUID = storage.strPUID;
    d.storage.nResIdx = storage.nResIdx;
    d.file = std::move(file);
    d.index = index;
    d.cefs = cefs;
    return d;
}

void applyPreview(FileMetaData& entry, const PreviewResult& p)
{
    entry.inputVideo = p.inputVideo;
    if (p.fileStreamNode) {
        entry.fileStreamNode = p.fileStreamNode;
        entry.fileStream = p.fileStreamNode.get();
    }
}

// The platform preview of one entry (see previewOneFrame). Runs on "downloadQueue" with
// the platform's tree held, or on the caller's thread when called directly; reads only
// what the entry's search gave. A picture's download is not started here but handed out
// in `download`, to start once the tree is let go.
PreviewResult prepareFrame(int32_t category, TDomainInfo* root, TPUResourceInfo* res,
                           const std::shared_ptr<FileMetaData>& entry, std::optional<DownloadStart>& download)
{
    PreviewResult out;
    if (!res || !entry)
        return out;
    out.inputVideo = res;
    const omtx2_sdk::_TStorageFileInfo info = entry->fileInfo();
    const std::string file = entry->cefs ? info.strFilePath : info.strFilePath + info.strFileName;
    const uint8_t index = entry->cefs ? static_cast<uint8_t>(entry->ivIndex) : 255;
    const bool platformStorage =
        category == kv::video::kStorageCategoryPlatformRecord || category == kv::video::kStorageCategoryPlatformPicture;
    TPUResourceInfo* storage =
        platformStorage ? kv::video::GetCSURes(root) : kv::video::GetSubRes(res->pPU, omtx2_sdk::NC_RES_STORAGE_SG, 0);
    if (!storage) {
        platform::logWarning("storage", "no storage for " + file);
        return out;
    }
    if (category == kv::video::kStorageCategoryPlatformRecord || category == kv::video::kStorageCategoryDeviceRecord) {
        // The replay object only records the description; it plays nothing.
        auto replay = std::make_unique<omtx2_sdk::CReplay>();
        out.fileStreamNode = makeReplayNode(*res);
        replay->Init(file.c_str(), storage, out.fileStreamNode.get(), entry->fileID.toStdString(), index);
        replay.reset();
        return out;
    }
    download = downloadFrom(*storage, file, index, entry->cefs);
    return out;
}

} // namespace

void SearchResultViewController::Core::releaseEndedDownloads()
{
    std::vector<std::unique_ptr<Download>> ended;
    {
        std::lock_guard lock(mutex);
        for (auto& d : downloads) {
            if (d->delivered || !d->object.IsDownloading())
                ended.push_back(std::move(d));
        }
        std::erase(downloads, nullptr);
    }
    // Destroyed outside the lock: each joins its thread.
    ended.clear();
}

void SearchResultViewController::Core::startDownload(TPUResourceInfo& storage, const std::string& file, uint8_t index,
                                                     bool cefs, const std::shared_ptr<FileMetaData>& entry)
{
    // Downloads that failed without delivering are freed here.
    releaseEndedDownloads();
    auto d = std::make_unique<Download>();
    d->screen = screen;
    d->entry = entry;
    d->object.SetCallBack(&ImageDownload, d.get());
    Download* started = d.get();
    {
        std::lock_guard lock(mutex);
        if (closed)
            return;
        downloads.push_back(std::move(d));
    }
    omtx2_sdk::_TDownloadTaskInfo task;
    task.pStorage = &storage; // read during the start only
    task.strFile = file;
    task.nResIdx = index;
    task.nLength = -1;
    task.bCefs = cefs;
    const int r = started->object.StartDownloadFile(&task);
    if (r != 0)
        platform::logWarning("storage", "download of " + file + " not started: " + std::to_string(r));
}

// ---- screen --------------------------------------------------------------------------------

SearchResultViewController::SearchResultViewController() : SearchResultViewController(ScreenServices{}) {}

SearchResultViewController::SearchResultViewController(ScreenServices services)
    : m_services(std::move(services)), m_core(std::make_shared<Core>())
{}

SearchResultViewController::~SearchResultViewController()
{
    resultLists().remove(m_core->key);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    platform::MainQueue::cancel(this);
    if (m_resultsManager)
        m_resultsManager->stopSearch();
    {
        std::lock_guard lock(m_core->mutex);
        m_core->closed = true;
        // A start still waiting for the platform, the storage unit or its relay ends at
        // its next poll; nothing here waits for it.
        for (const auto& d : m_core->downloads)
            d->object.Cancel();
    }
    if (m_downloadQueue) {
        // The downloads end on their queue, after any start still running there; each
        // object's destruction stops its download and joins its thread. The queue is
        // handed off: the screen goes without waiting for a start that waits for the
        // storage unit.
        std::shared_ptr<Core> core = m_core;
        m_downloadQueue->async([core] {
            std::vector<std::unique_ptr<Core::Download>> ending;
            {
                std::lock_guard lock(core->mutex);
                ending.swap(core->downloads);
            }
            ending.clear();
        });
        platform::SerialQueue::destroyLater(std::move(m_downloadQueue));
    }
    for (ui::TableView* t : {m_table, m_listTable}) {
        if (t) {
            t->setDataSource(nullptr);
            t->setTableDelegate(nullptr);
        }
    }
}

kv::ApplicationState* SearchResultViewController::app() const
{
    return m_services.app();
}

platform::UserDefaults& SearchResultViewController::defaults() const
{
    return m_services.defaults();
}

unsigned SearchResultViewController::supportedInterfaceOrientations()
{
    return ui::kOrientationMaskPortrait | ui::kOrientationMaskPortraitUpsideDown;
}

void SearchResultViewController::viewDidLoad()
{
    auto self = std::static_pointer_cast<SearchResultViewController>(shared_from_this());
    m_core->screen = self;
    m_core->key = resultLists().add(self);
    kv::setupBackItem(*this);
    m_category = app() ? app()->category() : 0;
    m_treeGeneration = app() ? app()->platformTreeGeneration() : 0;
    ui::View* root = view();
    root->setBackgroundColor(Qt::white);
    const double W = root->bounds().width();

    m_table = new ui::TableView(root->bounds());
    m_table->setObjectName(QStringLiteral("tableView"));
    m_table->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_table->setSeparatorStyle(ui::TableView::SeparatorStyle::None);
    m_table->setBackgroundColor(Qt::transparent);
    m_table->setDataSource(this);
    m_table->setTableDelegate(this);
    root->addSubview(m_table);

    m_synPlay = defaults().boolean(kSynReplayKey);
    m_playGps = defaults().boolean(kGpsPlayKey);
    auto checkBox = [&](double x, const QString& text, bool on, ui::Button*& button, ui::Label*& label,
                        std::function<void()> action) {
        button = new ui::Button(QRectF(x, 4, 20, 20));
        button->addTarget(ui::ControlEvent::TouchUpInside, std::move(action));
        root->addSubview(button);
        label = new ui::Label(QRectF(x + 24, 4, 80, 20));
        label->setText(text);
        root->addSubview(label);
        setCheckBox(button, label, on);
    };
    checkBox(10, QStringLiteral("同步回放"), m_synPlay, m_synPlayButton, m_synPlayLabel, [this] { synPlayAction(); });
    checkBox(120, QStringLiteral("GPS"), m_playGps, m_gpsPlayButton, m_gpsPlayLabel, [this] { gpsPlayAction(); });

    switch (m_category) {
    case kv::video::kStorageCategoryPlatformRecord: setTitle(QStringLiteral("云端录像")); break;
    case kv::video::kStorageCategoryLocalRecord: setTitle(QStringLiteral("本地录像")); break;
    case kv::video::kStorageCategoryLocalSnapshot: setTitle(QStringLiteral("本地图片")); break;
    default: break;
    }
    if (isLocalCategory(m_category))
        navigationItem().rightBarButtonItem = std::make_shared<ui::BarButtonItem>(
            QStringLiteral("编辑"), ui::BarButtonItem::Style::Bordered, [this] { editTable(); });

    m_editing = false;
    m_files.clear();
    m_thumbMode = false;
    m_thumbModeButton = new ui::Button(QRectF(W - 70, 4, 30, 30));
    m_thumbModeButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { thumbModeAction(); });
    root->addSubview(m_thumbModeButton);
    m_listModeButton = new ui::Button(QRectF(W - 36, 4, 30, 30));
    m_listModeButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { listModeAction(); });
    root->addSubview(m_listModeButton);
    changeMediaViewMode();
    m_downloadQueue = std::make_unique<platform::SerialQueue>("downloadQueue");
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver("ImageDownloadSuccess", this, [](const platform::Notification& n) {
        if (const auto* tile = std::any_cast<RenderView*>(&n.object); tile && *tile && (*tile)->entity())
            platform::logDebug("storage", "downloaded " + (*tile)->entity()->name.toStdString());
    });
    center.addObserver("RefreshLocalFileAfterDelete", this, [this](const platform::Notification& n) {
        auto it = n.userInfo.find("path");
        refreshAfterDelete(it == n.userInfo.end() ? std::string() : it->second);
    });
    if (m_category == kv::video::kStorageCategoryLocalSnapshot) {
        // A snapshot published while the list shows (or is being read) is listed at once.
        center.addObserver(kv::kLocalSnapshotsChanged, this,
                           [this](const platform::Notification&) { rereadLocalFiles(); });
    }

    const bool boxes = isTablet() && (m_category == kv::video::kStorageCategoryPlatformRecord ||
                                      m_category == kv::video::kStorageCategoryDeviceRecord);
    for (ui::View* v :
         std::initializer_list<ui::View*>{m_synPlayButton, m_synPlayLabel, m_gpsPlayButton, m_gpsPlayLabel})
        v->setHiddenView(!boxes);
    m_thumbModeButton->setImage(ui::Image::named("thumb_sel.png"));
    m_listModeButton->setImage(ui::Image::named("listmode.png"));
    // The list stays: the mode buttons are not offered.
    m_thumbModeButton->setHiddenView(true);
    m_listModeButton->setHiddenView(true);

    m_hud = new ui::ProgressHUD(root);
    m_hud->setLabelText(ui::localizedString(QStringLiteral("Searching")));
    m_hud->show(true);
    startSearchFiles();
}

void SearchResultViewController::setCheckBox(ui::Button* button, ui::Label* label, bool on)
{
    label->setTextColor(kv::colorFromHex(on ? 0x2DA5DA : 0x929292));
    button->setImage(ui::Image::named(on ? "CheckBox_Sel.png" : "CheckBox_UnSel.png"));
}

void SearchResultViewController::synPlayAction()
{
    m_synPlay = !m_synPlay;
    setCheckBox(m_synPlayButton, m_synPlayLabel, m_synPlay);
    defaults().setBool(kSynReplayKey, m_synPlay);
}

void SearchResultViewController::gpsPlayAction()
{
    m_playGps = !m_playGps;
    setCheckBox(m_gpsPlayButton, m_gpsPlayLabel, m_playGps);
    defaults().setBool(kGpsPlayKey, m_playGps);
}

void SearchResultViewController::startSearchFiles()
{
    // A new manager and a new "MediaFilesFetch" queue for every load.
    auto manager = std::make_shared<SearchResultsManager>();
    if (m_resultsManager)
        m_resultsManager->stopSearch();
    m_resultsManager = manager;
    if (auto* a = app())
        a->hideActivityView();
    manager->setViewController(std::static_pointer_cast<SearchResultViewController>(shared_from_this()));
    const int32_t category = m_category;
    TPUResourceInfo* res = m_pRes;
    const uint32_t begin = m_begin, end = m_end;
    // The camera is a node of the platform's tree, taken under the trees' count of the
    // list's load: the search reads it only while that count stands.
    std::optional<SearchResultsManager::TreeGeneration> trees;
    if (kv::ApplicationState* a = app())
        trees = SearchResultsManager::TreeGeneration{a->platformTreeGenerationCounter(), m_treeGeneration};
    auto queue = std::make_unique<platform::SerialQueue>("MediaFilesFetch");
    queue->async([manager, category, res, begin, end, trees] {
        if (isLocalCategory(category))
            manager->locadLocalMediaFiles(category);
        else
            manager->startSearch({res}, begin, end, category, trees);
    });
    platform::SerialQueue::destroyLater(std::move(queue));
}

void SearchResultViewController::rereadLocalFiles()
{
    // A list that has left reads nothing more.
    if (!isLocalCategory(m_category) || !navigationController())
        return;
    m_rereading = true;
    m_removedWhileReading.clear();
    startSearchFiles();
}

void SearchResultViewController::searchResultFromManager(const SearchResults& delivered)
{
    ++m_deliveries;
    SearchResults results = delivered;
    if (m_rereading) {
        // The listing again replaces the rows; a file deleted while it was read stays out.
        m_rereading = false;
        m_files.clear();
        if (!results.empty()) {
            std::erase_if(results.front(), [this](const std::shared_ptr<FileMetaData>& e) {
                return std::find(m_removedWhileReading.begin(), m_removedWhileReading.end(), e->path) !=
                       m_removedWhileReading.end();
            });
        }
        m_removedWhileReading.clear();
        if (ui::TableView* t = currentTable())
            t->reloadData();
    }
    const uint32_t code = m_resultsManager ? m_resultsManager->uiErrorCode() : 0;
    auto* a = app();
    if (code != 0 && code != static_cast<uint32_t>(kCodeNoMoreFiles)) {
        if (a)
            a->hideActivityView();
        if (m_hud) {
            m_hud->setMode(ui::ProgressHUD::Mode::Text);
            m_hud->setLabelText(QString::fromStdString(kv::ErrorCodeParser::errorDescription(code)));
            m_hud->hide(true, kNoResultSeconds);
        }
        return;
    }
    if (!results.empty() && !results.front().empty()) {
        if (a)
            a->hideActivityView();
        m_files.insert(m_files.end(), results.front().begin(), results.front().end());
        if (ui::TableView* t = currentTable())
            t->reloadData();
        if (m_hud)
            m_hud->hide(true);
        return;
    }
    if (!m_files.empty()) {
        if (m_hud)
            m_hud->hide(true);
        return;
    }
    if (m_hud) {
        m_hud->setMode(ui::ProgressHUD::Mode::Text);
        m_hud->setLabelText(ui::localizedString(isRecordCategory(m_category) ? QStringLiteral("SearchNoRecord")
                                                                             : QStringLiteral("SearchNoPhoto")));
        m_hud->hide(true, kNoResultSeconds);
    }
}

ui::TableView* SearchResultViewController::currentTable() const
{
    return m_thumbMode ? m_table : m_listTable;
}

void SearchResultViewController::changeMediaViewMode()
{
    if (m_thumbMode) {
        if (m_listTable)
            m_listTable->removeFromSuperview();
        m_table->reloadData();
        return;
    }
    if (!m_listTable) {
        m_listTable = new ui::TableView(m_table->frame());
        m_listTable->setObjectName(QStringLiteral("listTableView"));
        m_listTable->setBackgroundColor(Qt::white);
        m_listTable->setDataSource(this);
        m_listTable->setTableDelegate(this);
        m_listTable->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    }
    view()->addSubview(m_listTable);
    m_listTable->setHiddenView(false);
    m_listTable->raise();
    if (m_hud)
        m_hud->raise();
    m_listTable->reloadData();
}

void SearchResultViewController::thumbModeAction()
{
    m_thumbMode = true;
    m_thumbModeButton->setImage(ui::Image::named("thumb_sel.png"));
    m_listModeButton->setImage(ui::Image::named("listmode.png"));
    changeMediaViewMode();
}

void SearchResultViewController::listModeAction()
{
    m_thumbMode = false;
    m_thumbModeButton->setImage(ui::Image::named("thumb.png"));
    m_listModeButton->setImage(ui::Image::named("listmode_sel.png"));
    changeMediaViewMode();
}

void SearchResultViewController::editTable()
{
    if (m_thumbMode) {
        m_editing = !m_editing;
        m_table->reloadData();
        return;
    }
    if (m_listTable)
        m_listTable->setEditing(!m_listTable->isEditing(), true);
}

std::shared_ptr<FileMetaData> SearchResultViewController::entryAt(int64_t index) const
{
    if (index < 0 || index >= static_cast<int64_t>(m_files.size()))
        return nullptr;
    return m_files[static_cast<std::size_t>(index)];
}

int SearchResultViewController::numberOfRows(ui::TableView& table, int)
{
    const int n = static_cast<int>(m_files.size());
    return &table == m_listTable ? n : (n + 1) / 2;
}

double SearchResultViewController::heightForRow(ui::TableView& table, const ui::IndexPath&)
{
    return &table == m_listTable ? kListRowHeight : kGridRowHeight;
}

ui::TableViewCell* SearchResultViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    if (&table == m_listTable) {
        auto* cell = table.dequeueReusableCell(QStringLiteral("Cell"));
        if (!cell)
            cell = new ui::TableViewCell(ui::TableViewCell::Style::Subtitle, QStringLiteral("Cell"));
        cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::Gray);
        const auto entry = entryAt(ip.row);
        QFont f = cell->textLabel()->font();
        f.setPixelSize(18);
        cell->textLabel()->setFont(f);
        cell->textLabel()->setBackgroundColor(Qt::transparent);
        cell->textLabel()->setText(entry ? entry->name : QString());
        cell->imageView()->setImage(
            ui::Image::named(isRecordCategory(m_category) ? "list_record.png" : "list_photo.png"));
        return cell;
    }
    auto* cell = dynamic_cast<PhotoCell*>(table.dequeueReusableCell(QStringLiteral("Cell")));
    if (!cell)
        cell = new PhotoCell(QStringLiteral("Cell"), table.bounds().width());
    cell->setDelegate(this);
    cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
    std::vector<std::shared_ptr<FileMetaData>> pair;
    for (int64_t i = ip.row * 2; i < ip.row * 2 + 2; ++i) {
        if (auto e = entryAt(i))
            pair.push_back(e);
    }
    cell->setEntityArray(pair);
    // No fetch while the grid moves: the tiles rushing past would queue work for
    // pictures nobody sees.
    if (!table.isDragging() && !table.isDecelerating()) {
        for (RenderView* tile : cell->imageArray()) {
            auto e = tile->entity();
            if (!tile->isHiddenView() && e && !e->downloadSuccess && !e->downloadDidStart) {
                e->downloadDidStart = true;
                downloadFrameForView(*tile, ip);
            }
        }
    }
    return cell;
}

void SearchResultViewController::loadImagesForOnscreenRows()
{
    if (!m_table)
        return;
    for (const ui::IndexPath& ip : m_table->indexPathsForVisibleRows()) {
        auto* cell = dynamic_cast<PhotoCell*>(m_table->cellForRow(ip));
        if (!cell)
            continue;
        for (RenderView* tile : cell->imageArray()) {
            auto e = tile->entity();
            if (!tile->isHiddenView() && e && !e->downloadSuccess && !e->downloadDidStart) {
                e->downloadDidStart = true;
                downloadFrameForView(*tile, ip);
            }
        }
    }
}

void SearchResultViewController::scrollViewDidEndDragging(ui::ScrollView& scrollView, bool willDecelerate)
{
    if (!willDecelerate && &scrollView == m_table)
        loadImagesForOnscreenRows();
}

void SearchResultViewController::scrollViewDidEndDecelerating(ui::ScrollView& scrollView)
{
    if (&scrollView == m_table)
        loadImagesForOnscreenRows();
}

void SearchResultViewController::downloadFrameForView(RenderView& tile, const ui::IndexPath& ip)
{
    startDowload(ip.row * 2 + tile.index(), false);
}

RenderView* SearchResultViewController::tileShowing(const std::shared_ptr<FileMetaData>& entry) const
{
    if (!m_table || !entry)
        return nullptr;
    for (ui::TableViewCell* c : m_table->visibleCells()) {
        if (auto* cell = dynamic_cast<PhotoCell*>(c)) {
            for (RenderView* tile : cell->imageArray()) {
                if (!tile->isHiddenView() && tile->entity() == entry)
                    return tile;
            }
        }
    }
    return nullptr;
}

void SearchResultViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    m_selectedIndex = ip.row;
    table.deselectRow(ip, true);
    if (&table == m_listTable)
        startDowload(ip.row, true);
}

void SearchResultViewController::didSelectPhoto(RenderView& tile, PhotoCell& cell)
{
    const auto ip = m_table ? m_table->indexPathForCell(&cell) : std::nullopt;
    if (!ip)
        return;
    m_selectedIndex = ip->row * 2 + tile.index();
    startDowload(m_selectedIndex, true);
}

void SearchResultViewController::startDowload(int64_t index, bool preview)
{
    const std::shared_ptr<FileMetaData> entry = entryAt(index);
    if (!entry)
        return;
    if (preview) {
        openEntry(entry);
        return;
    }
    queueFetch(entry);
}

void SearchResultViewController::queueFetch(const std::shared_ptr<FileMetaData>& entry)
{
    switch (m_category) {
    case kv::video::kStorageCategoryLocalRecord: previewLocalOneFrame(); return;
    case kv::video::kStorageCategoryLocalSnapshot: {
        std::weak_ptr<SearchResultViewController> weak =
            std::static_pointer_cast<SearchResultViewController>(shared_from_this());
        const QString path = entry->path;
        m_downloadQueue->async([weak, entry, path] {
            QImage picture(path);
            if (picture.isNull())
                return;
            const ui::Image image(picture);
            platform::MainQueue::post([weak, entry, image] {
                auto s = weak.lock();
                if (!s)
                    return;
                if (RenderView* tile = s->tileShowing(entry)) {
                    tile->diplayPhto(image);
                } else {
                    entry->downloadSuccess = true;
                    entry->thumbImage = RenderView::resizeImage(image, QSizeF(120, 90));
                }
            });
        });
        return;
    }
    default: {
        // The queue holds the shared part only: the screen itself may go meanwhile and
        // waits for this queue when it does.
        // Nor does it hold the application's state, which may go before the queue runs
        // (handed-off work runs on at exit): only the trees' count, which outlives it.
        std::shared_ptr<Core> core = m_core;
        kv::ApplicationState* a = app();
        TDomainInfo* root = a ? a->g_pDomainInfo : nullptr;
        std::shared_ptr<const kv::ApplicationState::TreeGeneration> trees =
            a ? a->platformTreeGenerationCounter() : nullptr;
        const int32_t category = m_category;
        TPUResourceInfo* res = m_pRes;
        const uint64_t generation = m_treeGeneration;
        m_downloadQueue->async([core, category, root, res, entry, trees, generation] {
            // The camera and the storage unit are nodes of the platform's tree: after a
            // log-out they are gone, and nothing more is read from them. The generation is
            // looked at, and the nodes read, with the tree held: no sign-out runs between.
            PreviewResult p;
            std::optional<DownloadStart> download;
            {
                omtx2_sdk::TreeReadLock reading;
                if (trees && trees->load() != generation) {
                    platform::logWarning("storage",
                                         "platform session ended; no preview of " + entry->name.toStdString());
                    return;
                }
                p = prepareFrame(category, root, res, entry, download);
            }
            // The download's waits on the network run without the tree: a camera opened
            // meanwhile signs in and starts at once.
            if (download)
                core->startDownload(download->storage, download->file, download->index, download->cefs, entry);
            std::weak_ptr<SearchResultViewController> screen = core->screen;
            platform::MainQueue::post([screen, entry, p] {
                if (screen.lock())
                    applyPreview(*entry, p);
            });
        });
        return;
    }
    }
}

void SearchResultViewController::previewOneFrame(TPUResourceInfo* res, const std::shared_ptr<FileMetaData>& entry)
{
    kv::ApplicationState* a = app();
    if (!entry)
        return;
    std::optional<DownloadStart> download;
    applyPreview(*entry, prepareFrame(m_category, a ? a->g_pDomainInfo : nullptr, res, entry, download));
    if (download)
        m_core->startDownload(download->storage, download->file, download->index, download->cefs, entry);
}

void SearchResultViewController::releaseEndedDownloads()
{
    if (!m_downloadQueue)
        return;
    std::shared_ptr<Core> core = m_core;
    m_downloadQueue->async([core] { core->releaseEndedDownloads(); });
}

int SearchResultViewController::downloadsHeld() const
{
    std::lock_guard lock(m_core->mutex);
    return static_cast<int>(m_core->downloads.size());
}

void SearchResultViewController::previewLocalOneFrame()
{
    // As a video session's: the process-wide callback is taken only while the list is
    // still there, under the lock its going takes.
    std::lock_guard lock(m_core->mutex);
    if (m_core->closed)
        return;
    KWY_SetVideoCallBack(nullptr, &ReplayVideoDataCallBack, m_core->key);
}

void SearchResultViewController::thumbVideoDecodeSuccess(const QString& name, const ui::Image& picture)
{
    for (std::size_t i = 0; i < m_files.size(); ++i) {
        if (m_files[i]->path == name) {
            m_files[i]->thumbImage = picture;
            m_files[i]->downloadSuccess = true;
            updateTableView(static_cast<int64_t>(i));
            return;
        }
    }
    if (!m_files.empty())
        updateTableView(0);
}

void SearchResultViewController::updateTableView(int64_t index)
{
    const auto entry = entryAt(index);
    if (!entry)
        return;
    KWY_StopReplay(entry->path.toUtf8().constData());
    if (!m_table)
        return;
    auto* cell = dynamic_cast<PhotoCell*>(m_table->cellForRow({0, static_cast<int>(index / 2)}));
    if (!cell)
        return;
    if (auto* tile = dynamic_cast<RenderView*>(cell->contentView()->viewWithTag(PhotoCell::kTileTag + index % 2)))
        tile->setEntity(entry);
}

void SearchResultViewController::openEntry(const std::shared_ptr<FileMetaData>& entry)
{
    switch (m_category) {
    case kv::video::kStorageCategoryPlatformPicture:
    case kv::video::kStorageCategoryDevicePicture:
        entry->normalImage = entry->thumbImage;
        showPicture(entry);
        return;
    case kv::video::kStorageCategoryPlatformRecord:
    case kv::video::kStorageCategoryDeviceRecord:
        if (isTablet())
            platform::NotificationCenter::defaultCenter().post("ReplayVideo", entry);
        else
            directPreviewVideo(entry);
        return;
    case kv::video::kStorageCategoryLocalRecord: {
        auto player = std::make_shared<ui::MoviePlayerViewController>(entry->path);
        player->setControlStyle(ui::MoviePlayerViewController::ControlStyle::Fullscreen);
        player->view()->setBackgroundColor(Qt::transparent);
        auto* nav = navigationController();
        if (nav)
            player->view()->setFrame(nav->view()->bounds());
        player->prepareToPlay();
        if (nav)
            nav->presentViewController(player, true);
        return;
    }
    case kv::video::kStorageCategoryLocalSnapshot:
        // The tile's picture, when it has the file's, shows at once (a row of the list has
        // none); the picture display reads the whole picture on the picture queue.
        entry->normalImage = entry->downloadSuccess ? entry->thumbImage : ui::Image();
        showPicture(entry);
        return;
    default: return;
    }
}

void SearchResultViewController::showPicture(const std::shared_ptr<FileMetaData>& entry)
{
    if (isTablet()) {
        platform::NotificationCenter::defaultCenter().post("PreviewSnapshot", entry);
        return;
    }
    directPreviewPhoto(entry);
}

void SearchResultViewController::directPreviewPhoto(const std::shared_ptr<FileMetaData>& entry)
{
    auto screen = std::make_shared<PictureDisplayController>();
    screen->setClassName("PictureDisplayController");
    if (auto* nav = navigationController())
        nav->pushViewController(screen, true);
    platform::NotificationCenter::defaultCenter().post("PreviewSnapshot", entry);
}

void SearchResultViewController::directPreviewVideo(const std::shared_ptr<FileMetaData>& entry)
{
    auto screen = std::make_shared<kv::video::VideoPlayViewController>(m_services);
    screen->setClassName("VideoPlayViewController");
    screen->setMetaData(entry);
    screen->setPlayMode(kv::video::kPlayModeReplay);
    screen->setHidesBottomBarWhenPushed(true);
    if (auto* nav = navigationController())
        nav->pushViewController(screen, true);
}

bool SearchResultViewController::canEditRow(ui::TableView&, const ui::IndexPath&)
{
    return isLocalCategory(m_category);
}

ui::EditingStyle SearchResultViewController::editingStyleForRow(ui::TableView& table, const ui::IndexPath&)
{
    return &table == m_listTable && isLocalCategory(m_category) ? ui::EditingStyle::Delete : ui::EditingStyle::None;
}

void SearchResultViewController::commitEditingStyle(ui::TableView& table, ui::EditingStyle style,
                                                    const ui::IndexPath& ip)
{
    if (&table == m_listTable && style == ui::EditingStyle::Delete)
        deleteEntryAt(ip.row);
}

void SearchResultViewController::photoCellDeleteAtIndex(PhotoCell& cell, int32_t index)
{
    const auto ip = m_table ? m_table->indexPathForCell(&cell) : std::nullopt;
    if (ip)
        deleteEntryAt(ip->row * 2 + index);
}

bool SearchResultViewController::removeLocalMediaFile(const QString& name, const QString& folder)
{
    const RemoveOutcome outcome = kv::storage::removeLocalMediaFile(name, folder);
    if (outcome.ok) {
        kv::Toast::showText(ui::localizedString(QStringLiteral("delete_success")));
        return true;
    }
    platform::logWarning("storage", "cannot delete " + name.toStdString() + ": " + outcome.error.toStdString());
    kv::Toast::showText(
        QStringLiteral("%1，%2").arg(ui::localizedString(QStringLiteral("delete_failure")), outcome.error));
    return false;
}

void SearchResultViewController::deleteEntryAt(int64_t index)
{
    const auto entry = entryAt(index);
    if (!entry || !isLocalCategory(m_category))
        return;
    if (m_category == kv::video::kStorageCategoryLocalRecord)
        platform::NotificationCenter::defaultCenter().post("StopReplayLocalVideo", entry->path.toStdString());
    QString folder = entry->path;
    if (folder.endsWith(entry->name))
        folder.chop(entry->name.size());
    if (folder.endsWith('/'))
        folder.chop(1);
    if (!removeLocalMediaFile(entry->name, folder))
        return;
    if (m_rereading)
        m_removedWhileReading.push_back(entry->path);
    m_files.erase(m_files.begin() + index);
    if (ui::TableView* t = currentTable())
        t->reloadData();
}

void SearchResultViewController::refreshAfterDelete(const std::string& path)
{
    // The deleted file names its entry; without a name the last opened one is meant.
    int64_t index = m_selectedIndex;
    if (!path.empty()) {
        index = -1;
        for (std::size_t i = 0; i < m_files.size(); ++i) {
            if (m_files[i]->path.toStdString() == path) {
                index = static_cast<int64_t>(i);
                break;
            }
        }
    }
    if (index < 0 || index >= static_cast<int64_t>(m_files.size()))
        return;
    if (m_rereading)
        m_removedWhileReading.push_back(m_files[static_cast<std::size_t>(index)]->path);
    m_files.erase(m_files.begin() + index);
    if (ui::TableView* t = currentTable())
        t->reloadData();
}

void SearchResultViewController::goBack()
{
    if (m_category == kv::video::kStorageCategoryLocalRecord)
        platform::NotificationCenter::defaultCenter().post("StopAllStream");
    if (m_resultsManager)
        m_resultsManager->stopSearch();
    // Last: the pop can end this screen at once, so nothing of it is touched after.
    if (auto* nav = navigationController())
        nav->popViewController(true);
}

} // namespace kv::storage
