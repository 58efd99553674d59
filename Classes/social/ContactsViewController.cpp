/*
 * Shows the reachable contacts in a table under a search bar, with each row offering a call, a
 * text message or a chat. viewDidLoad builds the views and starts loadContacts. That runs the web
 * calls off the main thread under a progress overlay, and applies the gathered members and
 * contacts on the main thread only if the screen still exists. One data source and delegate serves
 * both the main table and the search results table, and isResults tells them apart. Searching
 * stores positions into m_contactrs in m_filtered. Picking a row copies the person into
 * m_selectMan and opens an action sheet, whose button index chooses the action.
 */
#include "Classes/social/ContactsViewController.h"

#include "Classes/session/MyCameraUser.h"
#include "Classes/views/SearchText.h"
#include "Classes/views/ViewAdditions.h"
#include "Classes/views/WebImageTransformManager.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/ProgressHUD.h"

#include <algorithm>
#include <charconv>

namespace kv::social {
namespace {

// Reuse identifier used for both dequeuing and creating cells, so reused cells are always this
// screen's MoreLabelCell kind.
const QString kContactsCellIdentifier = QStringLiteral("babyIdentifier");

// An unset Text gives an empty QString.
QString q(const model::Text& t)
{
    return QString::fromStdString(t.value_or(""));
}

// Parses leading digits only: "3" gives 3, "12x" gives 12, and "" or "abc" leave v at 0.
int actorType(const model::PersonInfo& p)
{
    const std::string t = p.actorType.value_or("");
    int v = 0;
    std::from_chars(t.data(), t.data() + t.size(), v);
    return v;
}

} // namespace

ContactsViewController::ContactsViewController(ScreenServices env) : m_env(std::move(env))
{
    setClassName(kClassName);
}

// m_search is destroyed after this body runs, so its callbacks are cut first and cannot reach a
// screen being torn down.
ContactsViewController::~ContactsViewController()
{
    if (m_search) {
        m_search->setDelegate(nullptr);
        m_search->setSearchResultsDataSource(nullptr);
        m_search->setSearchResultsDelegate(nullptr);
    }
}

void ContactsViewController::viewDidLoad()
{
    setupBackItem(*this);
    ui::View* v = view();
    const QRectF b = v->bounds();
    m_searchBar = new ui::SearchBar(QRectF(0, 0, b.width(), ui::SearchBar::kHeight));
    m_searchBar->setAutoresizingMask(ui::FlexibleWidth);
    m_searchBar->setPlaceholder(QStringLiteral("搜索"));
    v->addSubview(m_searchBar);
    // Placed directly under the search bar: it starts at the bar's height and is shorter by the
    // same amount.
    m_tableView = new ui::TableView(QRectF(0, ui::SearchBar::kHeight, b.width(), b.height() - ui::SearchBar::kHeight),
                                    ui::TableView::Style::Plain);
    m_tableView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_tableView->setRowHeight(55);
    m_tableView->setSeparatorInset(ui::EdgeInsets{});
    m_tableView->setDataSource(this);
    m_tableView->setTableDelegate(this);
    v->addSubview(m_tableView);
    // The search controller calls back into this same object for its results table, so every
    // data-source method must check which table is asking.
    m_search = std::make_unique<ui::SearchDisplayController>(m_searchBar, this);
    m_search->setDelegate(this);
    m_search->setSearchResultsDataSource(this);
    m_search->setSearchResultsDelegate(this);
    m_search->searchResultsTableView()->setRowHeight(55);
    m_filtered.clear();
    setTitle(QStringLiteral("老师信息"));
    loadContacts();
}

void ContactsViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    // Drops this screen's hold on the chat pushed last time, so returning to the list does not
    // keep it through m_chat.
    m_chat.reset();
}

void ContactsViewController::loadContacts()
{
    // Pushed screens get the overlay on the navigation view, so it also covers the navigation bar.
    ui::View* host = navigationController() ? navigationController()->view() : view();
    auto* hud = new ui::ProgressHUD(host);
    hud->setLabelText(QStringLiteral("加载中..."));
    hud->setRemoveFromSuperViewOnHide(true);
    struct Loaded {
        std::vector<model::BabyInfo> members;
        std::vector<model::PersonInfo> contacts;
    };
    // Shared by both lambdas: task fills it off the main thread and done moves its contents out on
    // the main thread.
    auto result = std::make_shared<Loaded>();
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // The routine holds no reference to the screen, which may go while it runs.
    auto task = [env = m_env, result] {
        int64_t error = 0;
        // Non-parents query with "-1". A parent without an active baby queries with an empty
        // index.
        std::string babyIndex = "-1";
        if (env.kind() == kv::kClientKindParent) {
            const std::optional<model::BabyInfo> baby = env.activeBaby();
            babyIndex = baby ? baby->index.value_or("") : std::string();
        } else {
            // Class members are fetched only for non-parents; secondLine uses them to name a
            // parent contact's children.
            result->members = env.session().getClassMembers(false, env.session().info().classIndex, error);
        }
        result->contacts = env.session().getLinkMan(babyIndex, false, error, kv::kClientKindTeacher);
    };
    // this is touched only after the weak check, so a closed screen ignores the answer.
    auto done = [weak, this, result] {
        if (weak.expired())
            return;
        m_members = std::move(result->members);
        m_contactrs = std::move(result->contacts);
        if (m_tableView)
            m_tableView->reloadData();
    };
    // When the overlay could not start, it is deleted later rather than left on the host.
    if (!hud->showWhileExecuting(task, done, true))
        hud->deleteLater();
}

// Keeps the order of indexes and skips unknown ones; a repeated index gives a repeated baby. It
// costs indexes × members comparisons.
std::vector<model::BabyInfo> ContactsViewController::babyForIndex(const std::vector<std::string>& indexes) const
{
    std::vector<model::BabyInfo> out;
    for (const std::string& index : indexes) {
        const auto it = std::find_if(m_members.begin(), m_members.end(),
                                     [&](const model::BabyInfo& b) { return b.index.value_or("") == index; });
        if (it != m_members.end())
            out.push_back(*it);
    }
    return out;
}

bool ContactsViewController::nameMatches(const QString& name, const QString& text)
{
    return foldedForSearch(name).contains(foldedForSearch(text));
}

ContactsViewController::NameSearch ContactsViewController::searchNames(const std::vector<model::PersonInfo>& people,
                                                                       const QString& text)
{
    NameSearch out;
    // Each contact is looked at once, so none can be found twice: no look among the
    // matches so far, which made a search of n matches cost n * n.
    const QString needle = foldedForSearch(text);
    // steps counts every entry, empty names included, so it always equals people.size(). For
    // example, names "Li", "", "Lin" with text "li" give found {0, 2} and steps 3.
    for (size_t i = 0; i < people.size(); ++i) {
        ++out.steps;
        const QString name = q(people[i].name);
        if (!name.isEmpty() && foldedForSearch(name).contains(needle))
            out.found.push_back(i);
    }
    return out;
}

void ContactsViewController::filterContentForSearchText(const QString& text)
{
    m_filtered = searchNames(m_contactrs, text).found;
}

bool ContactsViewController::isExistInSearchArray(size_t contact) const
{
    return std::find(m_filtered.begin(), m_filtered.end(), contact) != m_filtered.end();
}

std::vector<model::PersonInfo> ContactsViewController::filteredContactrs() const
{
    std::vector<model::PersonInfo> out;
    for (size_t i : m_filtered) out.push_back(m_contactrs[i]);
    return out;
}

// Returning true makes the display reload its results table.
bool ContactsViewController::shouldReloadTableForSearchString(ui::SearchDisplayController&, const QString& text)
{
    filterContentForSearchText(text);
    return true;
}

// The search button refilters and reloads the results table itself, since no reload is asked for
// here.
void ContactsViewController::searchBarSearchButtonClicked(ui::SearchBar& bar)
{
    filterContentForSearchText(bar.text());
    if (m_search)
        m_search->searchResultsTableView()->reloadData();
}

// Any table other than the main one is treated as the results table.
bool ContactsViewController::isResults(const ui::TableView& table) const
{
    return &table != m_tableView.data();
}

// Returns null for rows out of range; the pointer stays valid only until m_contactrs is replaced.
model::PersonInfo* ContactsViewController::personAt(const ui::TableView& table, int row)
{
    if (row < 0)
        return nullptr;
    if (isResults(table)) {
        if (row >= static_cast<int>(m_filtered.size()))
            return nullptr;
        return &m_contactrs[m_filtered[static_cast<size_t>(row)]];
    }
    if (row >= static_cast<int>(m_contactrs.size()))
        return nullptr;
    return &m_contactrs[static_cast<size_t>(row)];
}

int ContactsViewController::numberOfRows(ui::TableView& table, int)
{
    return static_cast<int>(isResults(table) ? m_filtered.size() : m_contactrs.size());
}

QString ContactsViewController::secondLine(model::PersonInfo& person)
{
    // Shows the phone number when the user is a parent or the contact is not one. Only a parent
    // contact seen by a teacher gets the children line.
    if (m_env.kind() == kv::kClientKindParent || actorType(person) != kv::kClientKindParent)
        return q(person.mobilephone);
    if (!person.relationDesc) {
        person.babys = babyForIndex(person.babyIndexs.value_or(std::vector<std::string>{}));
        if (!person.babys.empty()) {
            QStringList names;
            for (const model::BabyInfo& b : person.babys) names << q(b.name);
            // Cached on the person: children "Amy", "Bo" with relation "妈妈" give "Amy, Bo妈妈". If
            // no child is found, nothing is cached, so the lookup runs again at each showing.
            person.relationDesc = (names.join(QStringLiteral(", ")) + q(person.relation)).toStdString();
        }
    }
    return q(person.relationDesc);
}

ui::TableViewCell* ContactsViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    auto* cell = dynamic_cast<MoreLabelCell*>(table.dequeueReusableCell(kContactsCellIdentifier));
    if (!cell)
        cell = new MoreLabelCell(ui::TableViewCell::Style::Subtitle, kContactsCellIdentifier);
    model::PersonInfo* person = personAt(table, ip.row);
    // An out-of-range row gets the cell back as dequeued, so a reused cell keeps its old contents.
    if (!person)
        return cell;
    cell->titleLabel()->setText(q(person->name));
    const std::string avatar = person->avatarUrl.value_or("");
    // Registers the 50×50 best-fit transform for this URL before the cell asks for the image.
    if (!avatar.empty())
        WebImageTransformManager::shareManager().setImageUrl(avatar, QSizeF(50, 50), WebImageTransformManager::BestFit);
    cell->setImageUrl(avatar, ui::Image::named(QStringLiteral("no_pic_contact.png")), m_env.imageDownloader);
    cell->setAccessoryType(ui::TableViewCell::Accessory::DisclosureIndicator);
    cell->setSecondLabel(secondLine(*person));
    return cell;
}

void ContactsViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, false);
    model::PersonInfo* person = personAt(table, ip.row);
    if (!person)
        return;
    // A copy is kept, so the action sheet acts on this person even if the list reloads meanwhile.
    m_selectMan = *person;
    auto* sheet = new ui::ActionSheet(QString(), this, QStringLiteral("取消"), QString(),
                                      {QStringLiteral("打电话"), QStringLiteral("发短信"), QStringLiteral("进入聊天")});
    sheet->showInView(view());
}

void ContactsViewController::actionSheetClickedButtonAtIndex(ui::ActionSheet&, int buttonIndex)
{
    if (!m_selectMan)
        return;
    const QString number = q(m_selectMan->mobilephone);
    // Indexes 0 to 2 follow the order of the three titles given to the sheet; any other index does
    // nothing.
    switch (buttonIndex) {
    case 0:
        // Through the dialler, never a shell; a number with nothing dialable calls nobody.
        if (!number.isEmpty())
            ui::callNumber(number);
        break;
    case 1: {
        ui::MessageComposer composer;
        // The composer opens even when the number is empty.
        composer.setRecipients({number});
        composer.setDelegate(this);
        composer.present();
        break;
    }
    case 2:
        // Only registered users can be chatted with. For others, a text-only overlay shows and
        // then hides after 2 seconds.
        if (m_selectMan->regeistUser) {
            // Kept in m_chat until the next viewWillAppear.
            m_chat = std::make_shared<CSChatMessageViewController>(m_env);
            m_chat->setLinkMan(*m_selectMan);
            if (ui::NavigationController* nav = navigationController())
                nav->pushViewController(m_chat, true);
        } else {
            auto* hud = new ui::ProgressHUD(view());
            hud->setMode(ui::ProgressHUD::Mode::Text);
            hud->setLabelText(QStringLiteral("不能与非注册用户聊天"));
            hud->setMinSize(QSizeF(160, 90));
            hud->setRemoveFromSuperViewOnHide(true);
            hud->show(true);
            hud->hide(true, 2.0);
        }
        break;
    default:
        break;
    }
}

void ContactsViewController::messageComposerDidFinish(ui::MessageComposer&, ui::MessageComposeResult)
{
    // The message went to the desktop's handler; nothing is left open here.
}

} // namespace kv::social
