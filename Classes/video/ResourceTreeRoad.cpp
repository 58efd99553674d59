// The camera list's second road: the video platform's own resource tree, one level per
// screen, read into the application delegate's level lists, sorted, shown as rows with
// icons and counts, filtered by the search bar, descended into or opened as video.
#include "Classes/video/ResourcesListController.h"

#include "Classes/shell/AppDelegate.h"
#include "Classes/video/ResourceManager.h"
#include "Classes/video/ResourceRows.h"
#include "Classes/video/VideoPlayViewController.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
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
    static std::vector<std::shared_ptr<NSResObect>> results;
    return results;
}

} // namespace

struct ResourcesListController::TreeSearch : ui::SearchDisplayDelegate {
    ResourcesListController* screen = nullptr;
    bool shouldReloadTableForSearchString(ui::SearchDisplayController&, const QString& text) override
    {
        return screen->searchDisplayControllerShouldReloadTableForSearchString(text);
    }
    void searchBarSearchButtonClicked(ui::SearchBar&) override { screen->searchBarSearchButtonClicked(); }
};

kv::shell::AppDelegate* ResourcesListController::app() const
{
    return m_env.app ? m_env.app : kv::shell::AppDelegate::App();
}

const std::vector<std::shared_ptr<NSResObect>>& ResourcesListController::searchResults()
{
    return sharedSearchResults();
}

void ResourcesListController::setRootRes(TPUResourceInfo* node)
{
    m_rootRes = node;
    m_treeRoad = true;
}

int ResourcesListController::reloadRes(TPUResourceInfo* node, bool refresh)
{
    m_treeRoad = true;
    kv::shell::AppDelegate* a = app();
    if (!a) {
        platform::logWarning("video", "no application delegate for the resource tree");
        return KWY_ERR_NO_RESOURCE;
    }
    int r = 0;
    if (!node) {
        if (!a->g_pDomainInfo) {
            TDomainInfo* root = nullptr;
            r = KWY_GetDomainInfo(root);
            // Without a root there is nothing to read: the platform's answer is the result.
            if (r != 0 || !root)
                return r != 0 ? r : KWY_ERR_NO_RESOURCE;
            a->g_pDomainInfo = root;
        }
        m_rootRes = a->g_pDomainInfo;
        node = a->g_pDomainInfo;
    }
    const std::string& type = node->strPUResType;
    if (type == NC_RES_PU) {
        if (!m_realPreview)
            return r;
        auto* domain = static_cast<TDomainInfo*>(node->pParent);
        auto* device = dynamic_cast<TPUInfo*>(node);
        if (!domain || !device) {
            // A device read without its domain: refused, where the tree once assumed one.
            platform::logWarning("video", "device " + node->strPUID + " has no parent domain");
            return KWY_ERR_NO_RESOURCE;
        }
        if (r != 0)
            return r;
        std::vector<TPUInfo*> devices{device};
        r = KWY_GetPUIDRes(domain, devices, a->g_vctResList, refresh);
        if (refresh) {
            a->g_vctResList.clear();
            const TPUInfo* same = nullptr;
            for (TPUInfo* pu : domain->vctPUInfo) {
                if (pu && pu->strPUID == node->strPUID) {
                    same = pu;
                    break;
                }
            }
            if (same) {
                a->g_vctResList.push_back(node);
                for (TPUResourceInfo* res : device->vctPURes) {
                    if (res && res->strPUResType == NC_RES_INPUT_VIDEO) {
                        node->bOnline = res->bOnline;
                        a->g_vctResList.push_back(res);
                    }
                }
            }
        } else {
            for (void* entry : a->g_vctResList) {
                if (entry)
                    static_cast<TPUResourceInfo*>(entry)->bOnline = node->bOnline;
            }
        }
        return r;
    }
    if (type == NC_RES_DOMAIN) {
        auto* domain = dynamic_cast<TDomainInfo*>(node);
        if (!domain)
            return KWY_ERR_NO_RESOURCE;
        if (m_bShowLogicGroup)
            return KWY_GetLogicGroupInfo(a->m_pLogicGroupHead, a->g_vctLogicgroup, refresh);
        r = KWY_GetPUIDSets(domain, a->g_vctResList, refresh);
        if (!domain->vctPUInfo.empty()) {
            std::vector<TPUInfo*> devices = domain->vctPUInfo;
            r = KWY_GetPUIDRes(domain, devices, a->g_vctResList, false);
        }
        return r;
    }
    if (type == NC_RES_LOGIC_GROUP) {
        auto* group = dynamic_cast<TLogicGroup*>(node);
        return group ? KWY_GetLogicGroupNode(group, a->g_vctLogicgroup, nullptr, refresh) : KWY_ERR_NO_RESOURCE;
    }
    if (type == NC_RES_LOGIC_GROUP_NODE) {
        auto* groupNode = dynamic_cast<TLogicNode*>(node);
        return groupNode ? KWY_GetLogicGroupNodeRes(groupNode, a->g_vctLogicgroup, refresh) : KWY_ERR_NO_RESOURCE;
    }
    return r;
}

void ResourcesListController::sortResource()
{
    ui::Application::shared().setNetworkActivityIndicatorVisible(false);
    if (kv::shell::AppDelegate* a = app()) {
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
    kv::shell::AppDelegate* a = app();
    if (!a)
        return;
    const std::vector<void*>& level = m_bShowLogicGroup ? a->g_vctLogicgroup : a->g_vctResList;
    for (std::size_t i = 0; i < level.size(); ++i) {
        auto* node = static_cast<TPUResourceInfo*>(level[i]);
        if (!node) {
            platform::logWarning("video", "an empty entry in the resource list");
            continue;
        }
        if (!node->bEnable)
            continue;
        m_arrayResourcesList.push_back(
            std::make_shared<NSResObect>(MakeResRow(node, static_cast<int64_t>(i), !m_bShowLogicGroup)));
    }
}

void ResourcesListController::loadTreeLevel()
{
    setUpTreeSearch();
    std::weak_ptr<ResourcesListController> weak = std::static_pointer_cast<ResourcesListController>(shared_from_this());
    TPUResourceInfo* node = m_rootRes;
    // The level lists are the delegate's, read and written on the main thread: the read
    // runs once the screen is up (the platform answers the tree's queries promptly).
    platform::MainQueue::post([weak, node] {
        auto self = weak.lock();
        if (!self)
            return;
        const int r = self->reloadRes(node, false);
        if (r != 0)
            platform::logWarning("video", "resource level not read: " + std::to_string(r));
        if (auto* a = self->app())
            a->hideActivityView();
        self->sortResource();
    });
}

void ResourcesListController::forgetTreeRows()
{
    m_arrayResourcesList.clear();
    sharedSearchResults() = {};
    if (m_table)
        m_table->reloadData();
    if (m_searchDisplay && m_searchDisplay->searchResultsTableView())
        m_searchDisplay->searchResultsTableView()->reloadData();
}

void ResourcesListController::setUpTreeSearch()
{
    if (m_mySearchBar || !m_table)
        return;
    ui::View* root = view();
    m_mySearchBar = new ui::SearchBar(QRectF(0, 0, root->bounds().width(), ui::SearchBar::kHeight));
    m_mySearchBar->setAutoresizingMask(ui::FlexibleWidth);
    root->addSubview(m_mySearchBar);
    m_table->setFrame(root->bounds().adjusted(0, ui::SearchBar::kHeight, 0, 0));
    m_treeSearch = std::make_shared<TreeSearch>();
    m_treeSearch->screen = this;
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
    if (type == NC_RES_DOMAIN || type == NC_RES_LOGIC_GROUP_NODE)
        cell->textLabel()->setText(
            QStringLiteral("%1(%2/%3)").arg(row.nsResName).arg(row.allOnlineResCount).arg(row.allResCount));
    else
        cell->textLabel()->setText(row.nsResName);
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
    if (node->strPUResType != NC_RES_INPUT_VIDEO) {
        auto next = std::make_shared<ResourcesListController>(m_env);
        next->setClassName("ResourcesListController");
        next->setRootRes(node);
        next->setBShowLogicGroup(m_bShowLogicGroup);
        next->setRealPreview(m_realPreview);
        if (auto* nav = navigationController())
            nav->pushViewController(next, true);
        return;
    }
    if (kv::shell::AppDelegate* a = app())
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
    if (searching && m_mySearchBar) {
        m_mySearchBar->resignFirstResponder();
        m_mySearchBar->setShowsCancelButton(true);
    }
    const auto& rows = searching ? sharedSearchResults() : m_arrayResourcesList;
    if (ip->row < 0 || ip->row >= static_cast<int>(rows.size()))
        return;
    enterVideoView(*rows[static_cast<std::size_t>(ip->row)], false);
}

void ResourcesListController::backToPreView()
{
    kv::shell::AppDelegate* a = app();
    if (a && m_rootRes && m_rootRes->strPUResType == NC_RES_DOMAIN && !m_rootRes->pParent && m_bShowLogicGroup)
        KWY_GetDomainInfo(a->g_pDomainInfo);
    if (m_searchDisplay && m_searchDisplay->isActive())
        m_searchDisplay->setActive(false);
    if (auto* nav = navigationController())
        nav->popViewController(true);
}

void ResourcesListController::filterContentForSearchText(const QString& text)
{
    auto& results = sharedSearchResults();
    results = {};
    if (m_arrayResourcesList.empty())
        return;
    // The level's first row (a domain lists itself first) always stays.
    results.push_back(m_arrayResourcesList.front());
    for (const auto& row : m_arrayResourcesList) {
        if (NameContains(row->nsResName, text) && !isExistInSearchArray(row.get()))
            results.push_back(row);
    }
}

bool ResourcesListController::isExistInSearchArray(const NSResObect* row) const
{
    for (const auto& r : sharedSearchResults()) {
        if (r.get() == row)
            return true;
    }
    return false;
}

bool ResourcesListController::searchDisplayControllerShouldReloadTableForSearchString(const QString& text)
{
    filterContentForSearchText(text);
    return true;
}

void ResourcesListController::searchBarSearchButtonClicked()
{
    if (!m_mySearchBar)
        return;
    m_mySearchBar->resignFirstResponder();
    filterContentForSearchText(m_mySearchBar->text());
    if (m_searchDisplay)
        m_searchDisplay->searchResultsTableView()->reloadData();
}

} // namespace kv::video
