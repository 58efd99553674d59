/*
 * Lists the family members of m_baby. The list is fetched through the session by a background call
 * and shown in PersonCells. Parents get an add button and open the detail editor from a row;
 * others get a sheet to call, text or chat. Three notifications, which the detail editor posts,
 * keep the list current: an add appends a local row, a delete removes the row with a matching
 * index, and a reload either fetches again at once when visible or sets m_needReload for the next
 * viewWillAppear.
 */
#include "Classes/school/FamilyMemberViewController.h"

#include "Classes/school/BabyDetailInfoViewController.h"
#include "Classes/school/FamilyMemberDetailViewController.h"
#include "Classes/school/Overlay.h"
#include "Classes/school/PersonCell.h"
#include "Classes/school/SchoolScreens.h"
#include "Classes/session/Notifications.h"
#include "Classes/shell/MainRootViewController.h"
#include "Classes/views/ViewAdditions.h"
#include "Classes/views/WebImageManager.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/ProgressHUD.h"

#include <any>

namespace kv::school {

FamilyMemberViewController::FamilyMemberViewController(ScreenServices env) : m_env(std::move(env))
{
    setClassName(kClassName);
}

FamilyMemberViewController::~FamilyMemberViewController()
{
    // The observers' handlers capture this, so they are removed before the screen goes.
    m_env.notifications().removeObserver(this);
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setTableDelegate(nullptr);
    }
}

void FamilyMemberViewController::viewDidLoad()
{
    setTitle(QStringLiteral("家人信息"));
    kv::setupBackItem(*this);
    if (m_env.parent()) {
        navigationItem().rightBarButtonItem =
            std::make_shared<ui::BarButtonItem>(ui::BarButtonItem::SystemItem::Add, [this] { addMember(); });
    }
    const ui::ViewController* outer = navigationController();
    // A Cancel button appears only when the container was presented; a pushed list keeps the back
    // item.
    if (outer && outer->presentingViewController()) {
        navigationItem().leftBarButtonItem = std::make_shared<ui::BarButtonItem>(
            QStringLiteral("取消"), ui::BarButtonItem::Style::Bordered, [this] { cancelByPresent(); });
    }
    m_table = addList(*this, this, this);
    m_table->setRowHeight(65);
    platform::NotificationCenter& center = m_env.notifications();
    center.addObserver(kAddNewMemberSuccess, this, [this](const platform::Notification& n) {
        if (const auto* added = std::any_cast<NewMember>(&n.object))
            addMemberSucess(*added);
    });
    center.addObserver(kDeleteMemberSuccess, this, [this](const platform::Notification& n) {
        if (const auto* deleted = std::any_cast<model::PersonInfo>(&n.object))
            deleteMemberSucess(*deleted);
    });
    center.addObserver(kv::kReloadPersonInfo, this, [this](const platform::Notification&) { reloadPersons(); });
    // Set so that the first appearance fetches the members.
    m_needReload = true;
}

void FamilyMemberViewController::viewWillAppear(bool)
{
    if (m_needReload) {
        loadContacts();
        m_needReload = false;
    }
    if (m_table)
        m_table->reloadData();
}

void FamilyMemberViewController::loadContacts()
{
    // The rows go at once, and the list with them: a list still laid out for the old rows
    // would ask for them while the fetch runs (a scroll, a relayout).
    m_contactrs.clear();
    if (m_table)
        m_table->reloadData();
    // Without a baby the list stays empty and nothing is asked.
    if (!m_baby)
        return;
    kv::MyCameraUser* session = &m_env.session();
    const std::string babyIndex = m_baby->index.value_or(std::string());
    auto members = std::make_shared<std::vector<model::PersonInfo>>();
    loadOverContainer<FamilyMemberViewController>(
        *this, QString::fromUtf8(kLoadingText),
        [session, babyIndex, members] {
            // The error is not read: a failed fetch leaves members empty, and that empty list
            // replaces the rows.
            int64_t error = 0;
            if (auto list = session->getFamilyMembers(true, babyIndex, error))
                *members = std::move(*list);
        },
        [members](FamilyMemberViewController& s) {
            // Replaces the rows as a whole, including any added locally since the fetch started.
            s.m_contactrs = std::move(*members);
            if (s.m_table)
                s.m_table->reloadData();
        });
}

void FamilyMemberViewController::reloadPersons()
{
    // A change that the editor finished after the person came back to this list: the
    // list is showing already, so it asks at once rather than on its next appearance.
    if (isVisible()) {
        loadContacts();
        return;
    }
    m_needReload = true;
}

void FamilyMemberViewController::addMemberSucess(const NewMember& added)
{
    // Built from the saved fields, with no index, so deleteMemberSucess can't match this row until
    // a fetch brings the server's record.
    model::PersonInfo person;
    person.name = fieldOf(added.fields, "name");
    person.relation = fieldOf(added.fields, "relation");
    person.mobilephone = fieldOf(added.fields, "familymobilephone");
    if (added.avatar)
        person.avatar = kv::toModelImage(*added.avatar);
    m_contactrs.push_back(std::move(person));
    if (m_table)
        m_table->reloadData();
}

void FamilyMemberViewController::deleteMemberSucess(const model::PersonInfo& deleted)
{
    // Records are copies: the member is the one with the deleted member's index.
    if (!deleted.index || deleted.index->empty())
        return;
    // Example: a deleted index "12" removes every row whose index is "12". Rows without an index
    // never match.
    std::erase_if(m_contactrs, [&](const model::PersonInfo& p) { return p.index == deleted.index; });
    if (m_table)
        m_table->reloadData();
}

void FamilyMemberViewController::cancelByPresent()
{
    ui::ViewController* outer =
        navigationController() ? static_cast<ui::ViewController*>(navigationController()) : this;
    outer->dismissViewController(true);
}

void FamilyMemberViewController::push(std::shared_ptr<ui::ViewController> screen)
{
    if (!screen)
        return;
    if (auto* nav = navigationController())
        nav->pushViewController(std::move(screen), true);
}

ui::TableViewCell* FamilyMemberViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    // Cells are reused, and setPerson or clear rewrites each one.
    auto* cell = dynamic_cast<PersonCell*>(table.dequeueReusableCell(QString::fromUtf8(PersonCell::kReuseIdentifier)));
    if (!cell)
        cell = new PersonCell();
    if (ip.row < 0 || static_cast<size_t>(ip.row) >= m_contactrs.size()) {
        cell->clear(); // a row the list no longer has: shown empty until the list is laid out again
        return cell;
    }
    const model::PersonInfo& person = m_contactrs[static_cast<size_t>(ip.row)];
    cell->setPerson(person);
    // A member added here has its picture but no address yet.
    if (person.avatar && person.avatarUrl.value_or(std::string()).empty())
        cell->avatarImageView()->setImage(kv::toUiImage(*person.avatar));
    cell->setAccessoryType(ui::TableViewCell::Accessory::DisclosureIndicator);
    return cell;
}

void FamilyMemberViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, false);
    if (ip.row < 0 || ip.row >= static_cast<int>(m_contactrs.size()))
        return;
    // A copy is kept because the action sheet answers later, after the rows may have changed.
    m_selectMember = m_contactrs[static_cast<size_t>(ip.row)];
    if (m_env.parent()) {
        std::shared_ptr<ui::ViewController> screen = m_env.screen(FamilyMemberDetailViewController::kClassName);
        if (auto* editor = dynamic_cast<FamilyMemberDetailViewController*>(screen.get())) {
            const std::string own = m_env.session().info().index;
            // The editor opens in personal mode when the member's index equals the signed-in
            // user's own index.
            editor->setShowPersonalInfo(m_selectMember->index.value_or(std::string()) == own);
            editor->setMember(*m_selectMember);
        }
        push(screen);
        return;
    }
    auto* sheet = new ui::ActionSheet(QString(), this, QStringLiteral("取消"), QString(),
                                      {QStringLiteral("打电话"), QStringLiteral("发短信"), QStringLiteral("聊天")});
    sheet->showInView(view());
}

void FamilyMemberViewController::actionSheetClickedButtonAtIndex(ui::ActionSheet& sheet, int buttonIndex)
{
    if (buttonIndex == sheet.cancelButtonIndex() || !m_selectMember)
        return;
    const model::PersonInfo member = *m_selectMember;
    const QString phone = QString::fromStdString(member.mobilephone.value_or(std::string()));
    // A button that callOrText takes ends here; only the chat button, index 2, is handled below.
    if (callOrText(buttonIndex, phone, this))
        return;
    switch (buttonIndex) {
    case 2: {
        if (!member.regeistUser) {
            // An unregistered member can't chat: a text notice shows for two seconds and no screen
            // opens.
            auto* hud = new ui::ProgressHUD(view());
            hud->setMode(ui::ProgressHUD::Mode::Text);
            hud->setLabelText(QString::fromUtf8(kUnregisteredChatText));
            hud->setMinSize(QSizeF(160, 90));
            hud->setRemoveFromSuperViewOnHide(true);
            hud->show(true);
            hud->hide(true, 2.0);
            break;
        }
        std::shared_ptr<ui::ViewController> chat = m_env.screen("CSChatMessageViewController");
        // The chat screen gets the member only if it takes a chat partner; it is pushed either
        // way.
        if (auto* r = dynamic_cast<kv::ChatPartnerReceiver*>(chat.get()))
            r->setLinkMan(member);
        push(chat);
        break;
    }
    default: break;
    }
}

void FamilyMemberViewController::messageComposerDidFinish(ui::MessageComposer&, ui::MessageComposeResult)
{
    // The desktop's handler has the message; nothing is left to dismiss.
}

void FamilyMemberViewController::addMember()
{
    std::shared_ptr<ui::ViewController> screen = m_env.screen(FamilyMemberDetailViewController::kClassName);
    // With personal mode off and no member set, the editor opens as a new-member add.
    if (auto* editor = dynamic_cast<FamilyMemberDetailViewController*>(screen.get()))
        editor->setShowPersonalInfo(false);
    push(screen);
}

} // namespace kv::school
