#include "Classes/video/SearchResultsManager.h"

#include "Classes/Categories/DocumentPath.h"
#include "Classes/services/ApplicationState.h"
#include "Classes/video/ResourceManager.h"
#include "Classes/views/StringAdditions.h"
#include "KWYLib/Classes/KWYErrors.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/UserDefaults.h"

#include <algorithm>
#include <filesystem>
#include <limits>

namespace kv::video {

namespace fs = std::filesystem;

// Shared with the main-thread hop of a delivery, which may run after the manager is gone.
struct SearchResultsManager::Shared {
    mutable std::mutex mutex; // guards everything below
    SearchResults results;
    std::vector<omtx2_sdk::_TPUResFileInfo> vctFiles;
    std::vector<omtx2_sdk::_TGPSDataInfo> vctGpsData;
    std::weak_ptr<SearchResultsReceiver> receiver;
    uint32_t uiErrorCode = 0;
    bool bSearchCompleted = false;
    bool stopped = false;
    // The delivery waiting for the main thread now, which stopSearch gives up.
    std::shared_ptr<platform::MainThreadWait> delivering;
    // The search asking the platform now, which stopSearch gives up too: its wait for a
    // storage unit or device that does not answer ends at once.
    std::shared_ptr<omtx2_sdk::CCSearch> searching;
};

namespace {

// Reading stops at the first character that is not a digit; no digits give 0.
uint32_t secondsOf(const std::string& text)
{
    const int64_t n = platform::integerFromText(text);
    return static_cast<uint32_t>(std::clamp<int64_t>(n, 0, std::numeric_limits<uint32_t>::max()));
}

QString textOf(const std::string& bytes)
{
    return QString::fromStdString(kv::cstringToNSString(bytes.c_str()).value_or(std::string()));
}

bool endsWith(const std::string& name, const std::string& suffix)
{
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::shared_ptr<FileMetaData> localFile(const fs::path& file)
{
    auto m = std::make_shared<FileMetaData>();
    m->name = QString::fromStdString(file.filename().string());
    m->path = QString::fromStdString(file.string());
    m->thumbImage = ui::Image::named("avi_file.png");
    return m;
}

// The entries of a folder by name; none when it cannot be listed.
std::optional<std::vector<fs::directory_entry>> entriesOf(const fs::path& dir)
{
    std::error_code ec;
    std::vector<fs::directory_entry> out;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        out.push_back(*it);
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
    return out;
}

} // namespace

SearchResultsManager::SearchResultsManager() : m_shared(std::make_shared<Shared>()) {}

SearchResultsManager::~SearchResultsManager()
{
    stopSearch();
}

SearchResults SearchResultsManager::results() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->results;
}

std::vector<omtx2_sdk::_TPUResFileInfo> SearchResultsManager::vctFiles() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->vctFiles;
}

std::vector<omtx2_sdk::_TGPSDataInfo> SearchResultsManager::vctGpsData() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->vctGpsData;
}

uint32_t SearchResultsManager::uiErrorCode() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->uiErrorCode;
}

bool SearchResultsManager::bSearchCompleted() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->bSearchCompleted;
}

void SearchResultsManager::setViewController(std::weak_ptr<SearchResultsReceiver> receiver)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->receiver = std::move(receiver);
    m_shared->stopped = false;
}

void SearchResultsManager::stopSearch()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->bSearchCompleted = true;
    m_shared->receiver.reset();
    m_shared->stopped = true;
    if (m_shared->searching)
        m_shared->searching->Cancel();
    if (m_shared->delivering)
        m_shared->delivering->cancel();
}

std::shared_ptr<TPUResourceInfo> SearchResultsManager::searchedCamera(const TPUResourceInfo& node)
{
    auto camera = std::make_shared<TPUResourceInfo>();
    camera->strPUResType = node.strPUResType;
    camera->strPUID = node.strPUID;
    camera->nResIdx = node.nResIdx;
    camera->strName = node.strName;
    return camera;
}

void SearchResultsManager::deliver()
{
    std::shared_ptr<Shared> shared = m_shared;
    SearchResults results;
    auto wait = std::make_shared<platform::MainThreadWait>();
    {
        std::lock_guard lock(shared->mutex);
        // Only whether the receiver is still there: a strong reference taken here could be
        // the last, and the receiver (a screen that stops its search as it goes, taking
        // this lock) would then go on this thread with the lock held.
        if (shared->stopped || shared->receiver.expired())
            return;
        results = shared->results;
        shared->delivering = wait;
    }
    // The searching queue waits for the main thread, but a stop (or the manager going) or
    // the application's end gives the wait up, so neither a main thread that stops the
    // search and then waits for this queue, nor the process's exit, waits for ever.
    wait->run([shared, results] {
        std::shared_ptr<SearchResultsReceiver> receiver;
        {
            std::lock_guard lock(shared->mutex);
            if (!shared->stopped)
                receiver = shared->receiver.lock();
        }
        if (receiver)
            receiver->searchResultFromManager(results);
    });
    std::lock_guard lock(shared->mutex);
    if (shared->delivering == wait)
        shared->delivering.reset();
}

void SearchResultsManager::startSearch(std::vector<TPUResourceInfo*> resources, uint32_t begin, uint32_t end,
                                       int64_t mode, std::optional<TreeGeneration> trees)
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->bSearchCompleted = false;
        m_shared->results.clear();
        m_shared->vctFiles.clear();
    }
    auto finish = [this] {
        std::lock_guard lock(m_shared->mutex);
        m_shared->bSearchCompleted = true;
    };
    if (platform::MainQueue::applicationEnded()) {
        // Queued when the application ended: nobody is left to show it, and the
        // platform's answer can take seconds the process's exit would wait for.
        finish();
        return;
    }
    if (resources.empty() || begin > end) {
        // Nothing to search: the receiver still hears, with nothing found.
        deliver();
        finish();
        return;
    }
    const bool device = mode == kStorageCategoryDeviceRecord || mode == kStorageCategoryDevicePicture;
    // What the search needs of the nodes (the cameras' PUIDs and indexes, whether the
    // first camera's device has storage), copied under the tree lock: no sign-out frees
    // the nodes while they are read, and nodes taken before one are not read. The platform
    // is asked without it, so a storage unit or device that does not answer holds up no
    // sign-in, sign-out, stream start or tree read.
    std::vector<std::shared_ptr<TPUResourceInfo>> cameras;
    std::optional<int> code;
    {
        omtx2_sdk::TreeReadLock reading;
        if (trees && trees->count && trees->count->load() != trees->taken) {
            platform::logWarning("video", "platform session ended since the camera was chosen; nothing searched");
            code = omtx2_sdk::KWY_ERR_NO_RESOURCE;
        } else {
            for (TPUResourceInfo* r : resources)
                cameras.push_back(r ? searchedCamera(*r) : nullptr);
            TPUResourceInfo* first = resources.front();
            if (device && !(first && GetSubRes(first->pPU, omtx2_sdk::NC_RES_STORAGE_SG, 0)))
                code = omtx2_sdk::KWY_ERR_NO_RESOURCE;
        }
    }
    std::vector<omtx2_sdk::_TPUResFileInfo> files;
    if (!code) {
        auto search = std::make_shared<omtx2_sdk::CCSearch>();
        {
            std::lock_guard lock(m_shared->mutex);
            // Stopped before it asked: nobody waits for its answer.
            if (m_shared->stopped) {
                m_shared->bSearchCompleted = true;
                return;
            }
            m_shared->searching = search;
        }
        omtx2_sdk::_TSearchCondition condition;
        for (const auto& camera : cameras)
            condition.vctRes.push_back(camera.get());
        condition.uBeginTime = begin;
        condition.uEndTime = end;
        condition.strLogicMode = "OR";
        code = device ? search->StartSearchDevice(&condition, files, static_cast<int>(mode), nullptr, 0, kSearchCount)
                      : search->StartSearch(&condition, files, static_cast<int>(mode), nullptr, 0, kSearchCount);
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->searching == search)
            m_shared->searching.reset();
    }
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->uiErrorCode = static_cast<uint32_t>(*code);
        m_shared->vctFiles = files;
        if (m_shared->stopped) {
            m_shared->bSearchCompleted = true;
            return;
        }
    }
    SearchResults results;
    for (const omtx2_sdk::_TPUResFileInfo& answer : files) {
        std::vector<std::shared_ptr<FileMetaData>> list;
        for (const omtx2_sdk::_TStorageFileInfo& f : answer.vctFileInfo) {
            auto m = std::make_shared<FileMetaData>();
            m->name = textOf(f.strFileName);
            m->thumbImage = ui::Image::named("avi_file.png");
            m->setFileInfo(f);
            m->cefs = answer.bCefs;
            m->ivIndex = answer.nResIdx;
            m->puid = QString::fromStdString(answer.strPUID);
            m->startTime = secondsOf(f.strStartTime);
            m->endTime = secondsOf(f.strEndTime);
            m->fileID = QString::fromStdString(f.strID);
            m->path = textOf(f.strFilePath + f.strFileName);
            list.push_back(std::move(m));
        }
        std::stable_sort(list.begin(), list.end(),
                         [](const auto& a, const auto& b) { return a->startTime < b->startTime; });
        platform::logDebug("video", "array --- " + std::to_string(list.size()) + "   0");
        results.push_back(std::move(list));
    }
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->results = std::move(results);
    }
    deliver();
    finish();
}

void SearchResultsManager::startSearchGpsData(TPUResourceInfo* resource, uint32_t begin, uint32_t end)
{
    if (begin > end)
        return;
    omtx2_sdk::CCSearch search;
    omtx2_sdk::_TSearchCondition condition;
    condition.vctRes = {resource};
    condition.uBeginTime = begin;
    condition.uEndTime = end;
    std::vector<omtx2_sdk::_TGPSDataInfo> samples;
    search.StartSearchGpsData(&condition, samples, omtx2_sdk::kSearchPlatformGps, nullptr, 0, kGpsCount);
    std::lock_guard lock(m_shared->mutex);
    m_shared->vctGpsData.insert(m_shared->vctGpsData.end(), samples.begin(), samples.end());
}

void SearchResultsManager::locadLocalMediaFiles()
{
    const kv::ApplicationState* app = kv::ApplicationState::current();
    locadLocalMediaFiles(app ? app->category() : 0);
}

void SearchResultsManager::locadLocalMediaFiles(int32_t category)
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->results.clear();
        m_shared->vctFiles.clear();
    }
    std::optional<std::vector<std::shared_ptr<FileMetaData>>> list;
    if (category == kStorageCategoryLocalRecord) {
        const fs::path folder = fs::path(kv::documentPath()) / "LocalRecord";
        if (auto entries = entriesOf(folder)) {
            list.emplace();
            for (const auto& e : *entries) {
                if (endsWith(e.path().filename().string(), "mp4"))
                    list->push_back(localFile(e.path()));
            }
        }
    } else if (category == kStorageCategoryLocalSnapshot) {
        const auto top = kv::creatSnapshotDir();
        auto cameras = top ? entriesOf(*top) : std::nullopt;
        if (cameras) {
            list.emplace();
            for (const auto& camera : *cameras) {
                std::error_code ec;
                if (!camera.is_directory(ec))
                    continue;
                for (const auto& e : entriesOf(camera.path()).value_or(std::vector<fs::directory_entry>{})) {
                    if (endsWith(e.path().filename().string(), "png"))
                        list->push_back(localFile(e.path()));
                }
            }
        }
    }
    if (list) {
        std::lock_guard lock(m_shared->mutex);
        m_shared->results.push_back(std::move(*list));
    }
    deliver();
}

} // namespace kv::video
