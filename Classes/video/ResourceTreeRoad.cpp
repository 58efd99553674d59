// The camera list's second road: the video platform's own resource tree, one level per
// screen, read into the application state's level lists, sorted, shown as rows with
// icons and counts, filtered by the search bar, descended into or opened as video.
#include "Classes/video/ResourcesListController.h"

#include "Classes/services/ApplicationState.h"
#include "Classes/video/PlatformService.h"
#include "Classes/video/ResourceManager.h"
#include "Classes/video/ResourceRows.h"
#include "Classes/video/VideoPlayViewController.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/NavigationController.h"

#include <typeinfo>

namespace kv::video {

using namespace omtx2_sdk;

namespace {

// Shared by every tree list, rebuilt by every filtering.
std::vector<std::shared_ptr<NSResObect>>& sharedSearchResults()
{
    // Function-local static: one list for the whole process, so filtering on any tree screen
    // replaces what every other screen's search table shows.
    static std::vector<std::shared_ptr<NSResObect>> results;
    return results;
}

} // namespace

// Forwards the search display's delegate calls to the screen; the screen pointer is set in
// setUpTreeSearch and not owned.
struct ResourcesListController::TreeSearch : ui::SearchDisplayDelegate {
    ResourcesListController* screen = nullptr;
    bool shouldReloadTableForSearchString(ui::SearchDisplayController&, const QString& text) override
    {
        return screen->searchDisplayControllerShouldReloadTableForSearchString(text);
    }
    void searchBarSearchButtonClicked(ui::SearchBar&) override { screen->searchBarSearchButtonClicked(); }
};

kv::ApplicationState* ResourcesListController::app() const
{
    return m_services.app();
}

const std::vector<std::shared_ptr<NSResObect>>& ResourcesListController::searchResults()
{
    return sharedSearchResults();
}

// Sets the level this screen shows and switches it to the tree road; nothing is read until
// loadTreeLevel or reloadRes.
void ResourcesListController::setRootRes(TPUResourceInfo* node)
{
    m_rootRes = node;
    m_treeRoad = true;
}

// One level's read: the application state's root and lists as the read began, changed by the
// platform's answers. Nothing else is touched, so it can run off the main thread.
struct ResourcesListController::TreeLevel {
    TPUResourceInfo* node = nullptr; // the level's node; null: the domain's root
    // Kept apart because readTreeLevel replaces a null node with the root, after which only this
    // flag says the root was asked for.
    bool atRoot = false;             // asked for the root's level (node was null)
    // Starts as the application's root; the read fills it when that was still null.
    TDomainInfo* root = nullptr;
    TLogicGroupHead* logicGroupHead = nullptr;
    // Copies of the application's pointer lists: the SDK reads append to or refill these, not the
    // application's own.
    std::vector<void*> resList;
    std::vector<void*> logicGroup;
    // The tree count when the copies were taken; the read and its answer are kept only while the
    // count still matches.
    uint64_t treeGeneration = 0;
    // 0, or the SDK's failure, or KWY_ERR_NO_RESOURCE; a type that reads nothing leaves it 0.
    int result = 0;
};

ResourcesListController::TreeLevel ResourcesListController::treeLevelOf(const kv::ApplicationState& app,
                                                                        TPUResourceInfo* node)
{
    // Only pointers and the count are copied; the nodes stay shared with the SDK's tree.
    TreeLevel level;
    level.node = node;
    level.atRoot = node == nullptr;
    level.root = app.g_pDomainInfo;
    level.logicGroupHead = app.m_pLogicGroupHead;
    level.resList = app.g_vctResList;
    level.logicGroup = app.g_vctLogicgroup;
    level.treeGeneration = app.platformTreeGeneration();
    return level;
}

void ResourcesListController::takeTreeLevel(kv::ApplicationState& app, TreeLevel level)
{
    // Written back even after a failed read, when the lists are the unchanged copies.
    app.g_pDomainInfo = level.root;
    app.m_pLogicGroupHead = level.logicGroupHead;
    app.g_vctResList = std::move(level.resList);
    app.g_vctLogicgroup = std::move(level.logicGroup);
    // Only a root-level read replaces m_rootRes, so a screen opened on a sub-node keeps its node.
    if (level.atRoot && level.root)
        m_rootRes = level.root;
}

// Reads on the calling thread, with refresh passed through, without the tree read lock or a
// generation check, and returns the read's result.
int ResourcesListController::reloadRes(TPUResourceInfo* node, bool refresh)
{
    m_treeRoad = true;
    kv::ApplicationState* a = app();
    if (!a) {
        platform::logWarning("video", "no application delegate for the resource tree");
        return KWY_ERR_NO_RESOURCE;
    }
    TreeLevel level = treeLevelOf(*a, node);
    readTreeLevel(level, refresh, m_realPreview, m_bShowLogicGroup);
    const int r = level.result;
    takeTreeLevel(*a, std::move(level));
    return r;
}

void ResourcesListController::readTreeLevel(TreeLevel& level, bool refresh, bool realPreview, bool showLogicGroup)
{
    int& r = level.result;
    r = 0;
    TPUResourceInfo* node = level.node;
    if (!node) {
        // The root is asked of the SDK only when the application has none yet.
        if (!level.root) {
            TDomainInfo* root = nullptr;
            r = KWY_GetDomainInfo(root);
            // Without a root there is nothing to read: the platform's answer is the result.
            if (r != 0 || !root) {
                // A call that succeeded but gave no root still counts as a failure.
                r = r != 0 ? r : KWY_ERR_NO_RESOURCE;
                return;
            }
            level.root = root;
        }
        level.node = level.root;
        node = level.root;
    }
    const std::string& type = node->strPUResType;
    if (type == NC_RES_PU) {
        // Stations expand only in live-preview mode; otherwise the level stays as copied and the
        // result is 0.
        if (!realPreview)
            return;
        // The station's parent is taken as its domain; no parent, or a node that is no TPUInfo,
        // ends the read with KWY_ERR_NO_RESOURCE.
        auto* domain = static_cast<TDomainInfo*>(node->pParent);
        auto* device = dynamic_cast<TPUInfo*>(node);
        if (!domain || !device) {
            // A device read without its domain: refused, where the tree once assumed one.
            platform::logWarning("video", "device " + node->strPUID + " has no parent domain");
            r = KWY_ERR_NO_RESOURCE;
            return;
        }
        std::vector<TPUInfo*> devices{device};
        r = KWY_GetPUIDRes(domain, devices, level.resList, refresh);
        // On refresh the list is rebuilt: when the domain lists a device with the station's PUID,
        // it becomes the station followed by its video inputs; when none does, it ends empty.
        if (refresh) {
            level.resList.clear();
            const TPUInfo* same = nullptr;
            for (TPUInfo* pu : domain->vctPUInfo) {
                if (pu && pu->strPUID == node->strPUID) {
                    same = pu;
                    break;
                }
            }
            if (same) {
                level.resList.push_back(node);
                for (TPUResourceInfo* res : device->vctPURes) {
                    if (res && res->strPUResType == NC_RES_INPUT_VIDEO) {
                        // Each input overwrites the station's flag, so the station ends with its
                        // last input's state: inputs online then offline leave it offline.
                        node->bOnline = res->bOnline;
                        level.resList.push_back(res);
                    }
                }
            }
        } else {
            // Without refresh every listed entry takes the station's online state.
            for (void* entry : level.resList) {
                if (entry)
                    static_cast<TPUResourceInfo*>(entry)->bOnline = node->bOnline;
            }
        }
        return;
    }
    if (type == NC_RES_DOMAIN) {
        auto* domain = dynamic_cast<TDomainInfo*>(node);
        if (!domain) {
            r = KWY_ERR_NO_RESOURCE;
            return;
        }
        // In logic-group mode a domain reads the group head and groups instead of its stations.
        if (showLogicGroup) {
            r = KWY_GetLogicGroupInfo(level.logicGroupHead, level.logicGroup, refresh);
            return;
        }
        r = KWY_GetPUIDSets(domain, level.resList, refresh);
        // With devices listed their resources are added, and r becomes that second call's answer,
        // replacing the first.
        if (!domain->vctPUInfo.empty()) {
            std::vector<TPUInfo*> devices = domain->vctPUInfo;
            r = KWY_GetPUIDRes(domain, devices, level.resList, false);
        }
        return;
    }
    // Group and group-node reads fill the logic-group list; a node whose class does not match its
    // type word fails with KWY_ERR_NO_RESOURCE.
    if (type == NC_RES_LOGIC_GROUP) {
        auto* group = dynamic_cast<TLogicGroup*>(node);
        r = group ? KWY_GetLogicGroupNode(group, level.logicGroup, nullptr, refresh) : KWY_ERR_NO_RESOURCE;
        return;
    }
    if (type == NC_RES_LOGIC_GROUP_NODE) {
        auto* groupNode = dynamic_cast<TLogicNode*>(node);
        r = groupNode ? KWY_GetLogicGroupNodeRes(groupNode, level.logicGroup, refresh) : KWY_ERR_NO_RESOURCE;
    }
}

void ResourcesListController::sortResource()
{
    // Runs when an answer arrives, so the activity indicator goes off here.
    ui::Application::shared().setNetworkActivityIndicatorVisible(false);
    if (kv::ApplicationState* a = app()) {
        // Only the list this mode shows is sorted; the station list stays unsorted when the domain
        // has no devices.
        if (m_bShowLogicGroup)
            SortResources(a->g_vctLogicgroup, LoginGroupSortFunction);
        else if (a->g_pDomainInfo && !a->g_pDomainInfo->vctPUInfo.empty())
            SortResources(a->g_vctResList, SortFunction);
    }
    GetAllResListInfo();
    if (m_table)
        m_table->reloadData();
}

void ResourcesListController::GetAllResListInfo()
{
    m_arrayResourcesList.clear();
    kv::ApplicationState* a = app();
    if (!a)
        return;
    const std::vector<void*>& level = m_bShowLogicGroup ? a->g_vctLogicgroup : a->g_vctResList;
    for (std::size_t i = 0; i < level.size(); ++i) {
        auto* node = static_cast<TPUResourceInfo*>(level[i]);
        if (!node) {
            platform::logWarning("video", "an empty entry in the resource list");
            continue;
        }
        // Disabled nodes get no row but i still counts them, so a row's index is its position in
        // the level list: with [A, disabled B, C], C's row is 2.
        if (!node->bEnable)
            continue;
        // Domain rows count their stations only outside logic-group mode.
        m_arrayResourcesList.push_back(
            std::make_shared<NSResObect>(MakeResRow(node, static_cast<int64_t>(i), !m_bShowLogicGroup)));
    }
}

void ResourcesListController::loadTreeLevel()
{
    setUpTreeSearch();
    kv::ApplicationState* a = app();
    if (!a) {
        platform::logWarning("video", "no application delegate for the resource tree");
        sortResource();
        return;
    }
    // The closures hold only a weak pointer, so a screen that leaves is not kept alive by its
    // read.
    std::weak_ptr<ResourcesListController> weak = std::static_pointer_cast<ResourcesListController>(shared_from_this());
    // The snapshot is shared by both closures; the flags are copied so the read never touches the
    // screen.
    auto level = std::make_shared<TreeLevel>(treeLevelOf(*a, m_rootRes));
    const bool realPreview = m_realPreview;
    const bool showLogicGroup = m_bShowLogicGroup;
    // Stays set until the answer posts back to the main queue.
    m_loading = true;
    // The platform's answers may take as long as the platform likes: the read is a request
    // to the platform service, in turn with the sign-ins and sign-outs; a level whose
    // screen went before its turn is not read. The read touches only its copies; the main
    // thread takes them while the screen is still there.
    PlatformService::Origin origin;
    origin.account = m_account;
    origin.current = [weak] { return !weak.expired(); };
    // The shared counter, which outlives the application state, is compared with the snapshot
    // under the read lock.
    std::shared_ptr<const kv::ApplicationState::TreeGeneration> trees = a->platformTreeGenerationCounter();
    PlatformService::shared().request(std::move(origin), [weak, level, trees, realPreview,
                                                          showLogicGroup](PlatformService::Turn&) {
        {
            // The read walks nodes between the queries: no sign-out frees them meanwhile. The
            // level's node and lists were taken from the trees on the main thread: a
            // sign-out since then (its count moved before it freed them) left nothing of
            // them to read.
            omtx2_sdk::TreeReadLock reading;
            // Refresh is always false on this road; only reloadRes passes it through.
            if (trees->load() == level->treeGeneration)
                readTreeLevel(*level, false, realPreview, showLogicGroup);
        }
        platform::MainQueue::post([weak, level] {
            auto self = weak.lock();
            if (!self)
                return;
            self->m_loading = false;
            kv::ApplicationState* app = self->app();
            // Checked again on the main thread: a sign-out between the read and this post also
            // moves the count.
            if (app && app->platformTreeGeneration() == level->treeGeneration) {
                if (level->result != 0)
                    platform::logWarning("video", "resource level not read: " + std::to_string(level->result));
                self->takeTreeLevel(*app, std::move(*level));
            } else {
                // Logged out meanwhile: the nodes of this read may be gone.
                platform::logInfo("video", "resource level read before the platform's trees were forgotten; dropped");
            }
            if (app)
                app->hideActivityView();
            // Runs even when the read was dropped, so the table is rebuilt from whatever the
            // application's lists hold now.
            self->sortResource();
        });
    });
}

void ResourcesListController::forgetTreeRows()
{
    m_arrayResourcesList.clear();
    // The process-wide search list is emptied too, since its rows point at nodes a sign-out frees.
    sharedSearchResults() = {};
    if (m_table)
        m_table->reloadData();
    if (m_searchDisplay && m_searchDisplay->searchResultsTableView())
        m_searchDisplay->searchResultsTableView()->reloadData();
}

void ResourcesListController::setUpTreeSearch()
{
    // Built once, and only after the table exists; later calls return at once.
    if (m_mySearchBar || !m_table)
        return;
    ui::View* root = view();
    m_mySearchBar = new ui::SearchBar(QRectF(0, 0, root->bounds().width(), ui::SearchBar::kHeight));
    m_mySearchBar->setAutoresizingMask(ui::FlexibleWidth);
    root->addSubview(m_mySearchBar);
    // The table moves down by the bar's height so the bar does not cover its first row.
    m_table->setFrame(root->bounds().adjusted(0, ui::SearchBar::kHeight, 0, 0));
    m_treeSearch = std::make_shared<TreeSearch>();
    m_treeSearch->screen = this;
    // The screen also serves the search table as data source and delegate, which is why rowsFor
    // tells the two tables apart.
    m_searchDisplay = std::make_unique<ui::SearchDisplayController>(m_mySearchBar, this);
    m_searchDisplay->setDelegate(m_treeSearch.get());
    m_searchDisplay->setSearchResultsDataSource(this);
    m_searchDisplay->setSearchResultsDelegate(this);
}

const std::vector<std::shared_ptr<NSResObect>>& ResourcesListController::rowsFor(const ui::TableView& table) const
{
    if (m_searchDisplay && &table == m_searchDisplay->searchResultsTableView())
        return sharedSearchResults();
    return m_arrayResourcesList;
}

ui::TableViewCell* ResourcesListController::treeCell(ui::TableView& table, const NSResObect& row)
{
    auto* cell = table.dequeueReusableCell(QStringLiteral("TreeCell"));
    if (!cell)
        cell = new ui::TableViewCell(ui::TableViewCell::Style::Subtitle, QStringLiteral("TreeCell"));
    cell->imageView()->setImage(row.image);
    const std::string type = row.pPUResInfo ? row.pPUResInfo->strPUResType : std::string();
    // Domain and group-node rows read "name(online/all)": a domain with 5 stations, 3 online,
    // reads "name(3/5)"; other rows show the name alone.
    if (type == NC_RES_DOMAIN || type == NC_RES_LOGIC_GROUP_NODE)
        cell->textLabel()->setText(
            QStringLiteral("%1(%2/%3)").arg(row.nsResName).arg(row.allOnlineResCount).arg(row.allResCount));
    else
        cell->textLabel()->setText(row.nsResName);
    // Only video inputs lack the disclosure arrow: every other row opens a further level.
    cell->setAccessoryType(type == NC_RES_INPUT_VIDEO ? ui::TableViewCell::Accessory::None
                                                      : ui::TableViewCell::Accessory::DisclosureIndicator);
    return cell;
}

void ResourcesListController::btnEnterNext(const NSResObect& row)
{
    TPUResourceInfo* node = row.pPUResInfo;
    if (!node) {
        platform::logWarning("video", "a resource row without its node");
        return;
    }
    // Any non-video node opens a new list screen on that node, with the same services and both
    // modes carried over.
    if (node->strPUResType != NC_RES_INPUT_VIDEO) {
        auto next = std::make_shared<ResourcesListController>(m_services);
        next->setClassName("ResourcesListController");
        next->setRootRes(node);
        next->setBShowLogicGroup(m_bShowLogicGroup);
        next->setRealPreview(m_realPreview);
        if (auto* nav = navigationController())
            nav->pushViewController(next, true);
        return;
    }
    // The video input becomes the application's current video resource before live playback opens.
    if (kv::ApplicationState* a = app())
        a->g_pVideoResInfo = node;
    enterVideoView(row, true);
}

void ResourcesListController::enterVideoView(const NSResObect& row, bool real)
{
    if (!row.pPUResInfo)
        return;
    // The node is the SDK's: the screen borrows it.
    auto screen = makeVideoScreen(std::shared_ptr<TPUResourceInfo>(row.pPUResInfo, [](TPUResourceInfo*) {}),
                                  real ? kPlayModeLive : kPlayModeHistory);
    if (auto* nav = navigationController())
        nav->pushViewController(screen, true);
}

void ResourcesListController::viewCloudVideo(ui::View* button)
{
    ui::TableViewCell* cell = nullptr;
    // Walks up from the button's parent to the first ancestor whose type is exactly TableViewCell;
    // a subclass of the cell does not match.
    for (ui::View* v = button ? button->superview() : nullptr; v; v = v->superview()) {
        if (typeid(*v) == typeid(ui::TableViewCell)) {
            cell = static_cast<ui::TableViewCell*>(v);
            break;
        }
    }
    if (!cell || !cell->table())
        return;
    const auto ip = cell->table()->indexPathForCell(cell);
    if (!ip)
        return;
    const bool searching = m_searchDisplay && cell->table() == m_searchDisplay->searchResultsTableView();
    // In the search table the keyboard goes away and the cancel button stays shown.
    if (searching && m_mySearchBar) {
        m_mySearchBar->resignFirstResponder();
        m_mySearchBar->setShowsCancelButton(true);
    }
    const auto& rows = searching ? sharedSearchResults() : m_arrayResourcesList;
    // Checked against the tapped table's own list, since the two lists differ in length.
    if (ip->row < 0 || ip->row >= static_cast<int>(rows.size()))
        return;
    // The cloud button plays history; a tap on the row (btnEnterNext) plays live.
    enterVideoView(*rows[static_cast<std::size_t>(ip->row)], false);
}

void ResourcesListController::backToPreView()
{
    kv::ApplicationState* a = app();
    // Only leaving the top domain's level in logic-group mode reads the root again, for the screen
    // underneath.
    if (a && m_rootRes && m_rootRes->strPUResType == NC_RES_DOMAIN && !m_rootRes->pParent && m_bShowLogicGroup) {
        // The domain's root is read again for the level below, off the main thread; the
        // answer is taken while that level's screen is there and the trees were not
        // forgotten meanwhile.
        std::weak_ptr<ui::ViewController> below;
        if (auto* nav = navigationController()) {
            const auto& stack = nav->viewControllers();
            // The screen below is known only when this one is on top of a stack of two or more;
            // otherwise below stays empty.
            if (stack.size() >= 2 && stack.back().get() == this)
                below = stack[stack.size() - 2];
        }
        const uint64_t generation = a->platformTreeGeneration();
        // True when this screen was given no application: then the answer goes to the process's
        // state.
        const bool processState = m_services.application == nullptr;
        PlatformService::Origin origin;
        // No current test is set, so the read runs while this account lasts, even after this
        // screen is gone.
        origin.account = m_account;
        PlatformService::shared().request(std::move(origin), [below, generation, processState](PlatformService::Turn&) {
            TDomainInfo* root = nullptr;
            const int r = KWY_GetDomainInfo(root);
            platform::MainQueue::post([below, generation, processState, r, root] {
                // The application state of the level below, or the process's (which
                // outlives the screens) when the screen was given none.
                auto screen = std::dynamic_pointer_cast<ResourcesListController>(below.lock());
                kv::ApplicationState* app =
                    screen ? screen->app() : (processState ? kv::ApplicationState::current() : nullptr);
                if (!app || app->platformTreeGeneration() != generation)
                    return;
                // A failed read or a null root leaves the stored root as it was.
                if (r == 0 && root)
                    app->g_pDomainInfo = root;
            });
        });
    }
    if (m_searchDisplay && m_searchDisplay->isActive())
        m_searchDisplay->setActive(false);
    if (auto* nav = navigationController())
        nav->popViewController(true);
}

void ResourcesListController::filterContentForSearchText(const QString& text)
{
    auto& results = sharedSearchResults();
    // Starts empty on every call; an empty level gives no results at all.
    results = {};
    if (m_arrayResourcesList.empty())
        return;
    // The level's first row (a domain lists itself first) always stays.
    results.push_back(m_arrayResourcesList.front());
    // Rows join in level order; the duplicate check keeps the first row from appearing twice.
    // Example: rows [domain, "Äpfel", "Birne"] with "ap" give [domain, "Äpfel"].
    for (const auto& row : m_arrayResourcesList) {
        if (NameContains(row->nsResName, text) && !isExistInSearchArray(row.get()))
            results.push_back(row);
    }
}

bool ResourcesListController::isExistInSearchArray(const NSResObect* row) const
{
    // Compares row pointers, not names, so two rows of the same name are both kept.
    for (const auto& r : sharedSearchResults()) {
        if (r.get() == row)
            return true;
    }
    return false;
}

bool ResourcesListController::searchDisplayControllerShouldReloadTableForSearchString(const QString& text)
{
    filterContentForSearchText(text);
    // Always true, so the search table reloads after each filtering.
    return true;
}

void ResourcesListController::searchBarSearchButtonClicked()
{
    if (!m_mySearchBar)
        return;
    m_mySearchBar->resignFirstResponder();
    // Filters with the bar's text as it stands, so the search button repeats the last filter and
    // reloads the search table.
    filterContentForSearchText(m_mySearchBar->text());
    if (m_searchDisplay)
        m_searchDisplay->searchResultsTableView()->reloadData();
}

} // namespace kv::video
