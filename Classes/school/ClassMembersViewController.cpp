/*
 * Loads one class's babies into m_contactrs in loadContacts. The work runs off the main thread
 * under an overlay on the navigation view, and the table is reloaded afterwards only if the screen
 * still lives. The search keeps m_filtered and m_filteredAt in step: both are rebuilt together
 * from m_contactrs on every search string change and every search button tap. Each table callback
 * chooses between the full and the filtered list by which table is asking. A row tap and the prize
 * button both push screens taken from m_env, and the prize list receives the whole roster.
 */
#include "Classes/school/ClassMembersViewController.h"

#include "Classes/school/SchoolScreens.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/views/ColorAdditions.h"
#include "Classes/views/MoreLabelCell.h"
#include "Classes/views/ScreenReceivers.h"
#include "Classes/views/SearchText.h"
#include "Classes/views/ViewAdditions.h"
#include "Classes/views/WebImageTransformManager.h"
#include "Platform/UI/Colors.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/ProgressHUD.h"

namespace kv::school {

ClassMembersViewController::ClassMembersViewController(ScreenServices env) : m_env(std::move(env)) {}

ClassMembersViewController::~ClassMembersViewController()
{
    // Left during the load: its overlay leaves the container with this screen, and the
    // load's work is handed off to end by itself.
    delete m_loadingOverlay.data();
    m_search.reset();
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setTableDelegate(nullptr);
    }
}

void ClassMembersViewController::viewDidLoad()
{
    setTitle(QString::fromUtf8(kTitle));
    setupBackItem(*this);
    ui::View* root = view();
    root->setBackgroundColor(colorFromHex(0xEDEDED));
    m_table = addList(*this, this, this);
    m_table->setSeparatorColor(colorFromHex(0xE6E6E6));
    m_table->setRowHeight(kRowHeight);
    // The bar lets the list show through while the roster is on top.
    setNavigationBarTranslucent(true);

    auto* bar = new ui::SearchBar(QRectF(0, 0, root->bounds().width(), ui::SearchBar::kHeight));
    m_table->setTableHeaderView(bar);
    m_search = std::make_unique<ui::SearchDisplayController>(bar, this);
    m_search->setSearchResultsDataSource(this);
    m_search->setSearchResultsDelegate(this);
    m_search->setDelegate(this);
    // The results table gets the same row height as the main list.
    if (ui::TableView* results = m_search->searchResultsTableView())
        results->setRowHeight(kRowHeight);
    m_filtered.clear();

    // The button holds only a weak pointer, so a tap after the screen is gone does nothing.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    navigationItem().rightBarButtonItem = std::make_shared<ui::BarButtonItem>(
        QString::fromUtf8(kPrizeButton), ui::BarButtonItem::Style::Bordered, [weak] {
            if (auto self = std::dynamic_pointer_cast<ClassMembersViewController>(weak.lock()))
                self->prizeStatis();
        });
    loadContacts();
}

void ClassMembersViewController::loadContacts()
{
    // With a navigation controller the overlay covers its view, bar included; otherwise it covers
    // this screen's own view.
    ui::View* host = navigationController() ? navigationController()->view() : view();
    ui::ProgressHUD* hud = loadingOverlay(host);
    m_loadingOverlay = hud;

    // The session's class-member list is one class's: it answers this class from it, and
    // asks for this class when it holds another (the class detail's last class).
    const bool headMaster = m_env.kind() == kClientKindHeadMaster;
    MyCameraUser* session = &m_env.session();
    // Only a head teacher uses m_classIndex from setClassIndex; every other kind uses the
    // session's classIndex, and m_classIndex is ignored.
    const std::string classIndex = headMaster ? m_classIndex : session->info().classIndex;
    auto babies = std::make_shared<std::vector<model::BabyInfo>>();
    std::weak_ptr<ClassMembersViewController> weak =
        std::static_pointer_cast<ClassMembersViewController>(shared_from_this());
    m_loading = true;
    hud->showWhileExecuting(
        [session, classIndex, headMaster, babies] {
            // A head teacher's roster without a class asks nothing.
            if (headMaster && classIndex.empty())
                return;
            // The error code is not read; the returned list is shown as it is.
            int64_t error = 0;
            *babies = session->getClassMembers(false, classIndex, error);
        },
        [weak, babies] {
            auto self = weak.lock();
            if (!self)
                return;
            self->m_contactrs = std::move(*babies);
            self->m_loading = false;
            if (self->m_table)
                self->m_table->reloadData();
        },
        true);
}

ClassMembersViewController::NameSearch
ClassMembersViewController::searchNames(const std::vector<model::BabyInfo>& babies, const QString& needle)
{
    NameSearch out;
    // steps is raised once per baby, so it always ends equal to babies.size(), and found comes out
    // in ascending positions. Example: "小明", "小红", "大明" searched for "明" give found {0, 2} and
    // steps 3.
    for (size_t i = 0; i < babies.size(); ++i) {
        // Each baby is looked at once, so none can be found twice.
        ++out.steps;
        if (nameContains(text(babies[i].name), needle))
            out.found.push_back(i);
    }
    return out;
}

void ClassMembersViewController::filterContentForSearchText(const QString& needle)
{
    m_filtered.clear();
    m_filteredAt = searchNames(m_contactrs, needle).found;
    for (size_t at : m_filteredAt)
        m_filtered.push_back(m_contactrs[at]);
}

bool ClassMembersViewController::isExistInSearchArray(const model::BabyInfo& baby) const
{
    for (size_t at : m_filteredAt) {
        // Addresses are compared, so only a reference into m_contactrs itself can match; a copy,
        // such as an entry of m_filtered, is never found.
        if (&m_contactrs[at] == &baby)
            return true;
    }
    return false;
}

bool ClassMembersViewController::shouldReloadTableForSearchString(ui::SearchDisplayController&, const QString& t)
{
    filterContentForSearchText(t);
    // Always true, so the results table reloads after every change to the text.
    return true;
}

void ClassMembersViewController::searchBarSearchButtonClicked(ui::SearchBar& bar)
{
    filterContentForSearchText(bar.text());
    if (m_search && m_search->searchResultsTableView())
        m_search->searchResultsTableView()->reloadData();
}

bool ClassMembersViewController::isResults(const ui::TableView& table) const
{
    return m_search && &table == m_search->searchResultsTableView();
}

const model::BabyInfo* ClassMembersViewController::babyAt(const ui::TableView& table, int row) const
{
    const auto& list = isResults(table) ? m_filtered : m_contactrs;
    return row >= 0 && static_cast<size_t>(row) < list.size() ? &list[static_cast<size_t>(row)] : nullptr;
}

int ClassMembersViewController::numberOfRows(ui::TableView& table, int)
{
    return static_cast<int>(isResults(table) ? m_filtered.size() : m_contactrs.size());
}

ui::TableViewCell* ClassMembersViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    const QString id = QStringLiteral("babyIdentifier");
    auto* cell = dynamic_cast<MoreLabelCell*>(table.dequeueReusableCell(id));
    if (!cell)
        cell = new MoreLabelCell(ui::TableViewCell::Style::Subtitle, id);
    const model::BabyInfo* baby = babyAt(table, ip.row);
    if (!baby)
        return cell;
    cell->titleLabel()->setText(text(baby->name));
    cell->setSecondLabel(text(baby->sexuality));
    cell->setAccessoryType(ui::TableViewCell::Accessory::DisclosureIndicator);
    showAvatar(*cell, baby->avatarUrl);
    cell->detailTextLabel()->setTextColor(ui::grayColor());
    return cell;
}

void ClassMembersViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, false);
    const model::BabyInfo* baby = babyAt(table, ip.row);
    if (baby)
        openBabyDetail(navigationController(), *baby, m_env);
}

void ClassMembersViewController::prizeStatis()
{
    std::shared_ptr<ui::ViewController> list = m_env.screen(kPrizeListScreen);
    if (!list || !navigationController())
        return;
    // The flags and members are set only on screens that implement PrizeListReceiver; the screen
    // is pushed either way.
    if (auto* r = dynamic_cast<PrizeListReceiver*>(list.get())) {
        r->setShowAllBabyPrizes(true);
        r->setMembers(m_contactrs);
    }
    navigationController()->pushViewController(list, true);
}

} // namespace kv::school
