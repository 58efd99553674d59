/*
 * Shows and edits one person's details in a list of up to four rows: row 0 is the avatar, and rows
 * 1 to 3 are name, phone and relation, whose values sit in m_editDic under kPersonKeys.
 * viewDidLoad fills m_editDic from the session in personal mode, or from m_member otherwise, and
 * takes the avatar from memory or else from the disk image cache. Tapping a row pushes a one-field
 * editor or a relation picker, and these report back through setChangedText; m_readyEditIndexPath
 * tells which key the result belongs to. The avatar row goes through m_chooser, which hands its
 * picture to takeAvatar. saveUserInfo and deleteMember run their server call through
 * commitOverContainer, then update the session, post notifications and close or pop this screen.
 */
#include "Classes/school/FamilyMemberDetailViewController.h"

#include "Classes/school/FamilyMemberViewController.h"
#include "Classes/school/Overlay.h"
#include "Classes/school/SchoolScreens.h"
#include "Classes/session/Notifications.h"
#include "Classes/session/SDImageCache.h"
#include "Classes/shell/MainRootViewController.h"
#include "Classes/views/ImageAdditions.h"
#include "Classes/views/OneParaViewController.h"
#include "Classes/views/SourceViewController.h"
#include "Classes/views/Toast.h"
#include "Classes/views/ViewAdditions.h"
#include "Classes/views/WebImageManager.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Colors.h"
#include "Platform/UI/NavigationController.h"

namespace kv::school {

namespace {

constexpr double kFamilyMemberDetailAvatarSide = 70;

QString qsFamilyMemberDetail(const std::string& s)
{
    return QString::fromStdString(s);
}

// An absent text reads as an empty string, which the load step in viewDidLoad then skips.
std::string strFamilyMemberDetail(const model::Text& t)
{
    return t.value_or(std::string());
}

// The keys of the field rows 1 to 3.
const char* const kPersonKeys[] = {"name", "familymobilephone", "relation"};

} // namespace

// The chooser is bound to this screen and hands each picked and fitted picture to takeAvatar.
FamilyMemberDetailViewController::FamilyMemberDetailViewController(ScreenServices env)
    : m_env(std::move(env)), m_chooser(*this, [this](const ui::Image& fitted) { takeAvatar(fitted); })
{
    setClassName(kClassName);
}

FamilyMemberDetailViewController::~FamilyMemberDetailViewController()
{
    // The list is held by a QPointer and may still be alive, so it is cut off from this screen
    // before the screen goes.
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setTableDelegate(nullptr);
    }
}

// Asks the navigation container if there is one, because a pushed screen inside a presented
// container is not presented itself.
bool FamilyMemberDetailViewController::presented() const
{
    const ui::ViewController* outer = navigationController();
    if (!outer)
        outer = this;
    return outer->presentingViewController() != nullptr;
}

void FamilyMemberDetailViewController::viewDidLoad()
{
    // The parent flag picks the title, and in personal mode it also decides whether the phone and
    // relation rows exist.
    const bool parent = m_env.parent();
    setTitle(parent ? QStringLiteral("详细信息") : QStringLiteral("个人信息"));
    navigationItem().rightBarButtonItem = std::make_shared<ui::BarButtonItem>(
        QStringLiteral("完成"), ui::BarButtonItem::Style::Plain, [this] { saveUserInfo(); });
    // The app's own back arrow only for one's own details in a presented container; the
    // other openings keep the navigation's standard back button.
    if (personal() && presented())
        kv::setupBackItem(*this);
    // Empty values are not stored, so a field the source lacks stays out of m_editDic instead of
    // being stored as empty.
    auto load = [&](const char* key, const std::string& value) {
        if (!value.empty())
            setField(m_editDic, key, value);
    };
    std::string avatarUrl;
    // In personal mode a parent gets three field rows, while anyone else gets only name and phone,
    // and their phone is not loaded into the dictionary.
    if (personal()) {
        const kv::SessionInfo info = m_env.session().info();
        m_textArray = parent ? QStringList{QStringLiteral("姓名"), QStringLiteral("电话"), QStringLiteral("关系")}
                             : QStringList{QStringLiteral("姓名"), QStringLiteral("电话")};
        if (parent)
            load("familymobilephone", info.phoneNum);
        load("index", info.index);
        if (auto own = m_env.session().avatar())
            m_avatarImage = kv::toUiImage(*own);
        avatarUrl = info.avatarUrl;
        load("name", info.name);
        load("relation", info.relation);
    } else {
        m_textArray = {QStringLiteral("姓名"), QStringLiteral("电话"), QStringLiteral("关系")};
        if (m_member) {
            load("index", strFamilyMemberDetail(m_member->index));
            if (m_member->avatar)
                m_avatarImage = kv::toUiImage(*m_member->avatar);
            avatarUrl = strFamilyMemberDetail(m_member->avatarUrl);
            load("name", strFamilyMemberDetail(m_member->name));
            load("relation", strFamilyMemberDetail(m_member->relation));
            load("familymobilephone", strFamilyMemberDetail(m_member->mobilephone));
        }
    }
    // The disk cache is used only when no picture is already in memory; nothing is fetched from
    // the network here.
    if (m_avatarImage.isNull() && !avatarUrl.empty()) {
        if (kv::ImagePtr kept = m_env.images().imageFromDiskCacheForKey(avatarUrl))
            m_avatarImage = kv::toUiImage(*kept);
    }
    // The list is made last, once the rows and values it asks for are ready.
    m_table = addList(*this, this, this);
}

void FamilyMemberDetailViewController::viewWillAppear(bool)
{
    if (m_table)
        m_table->reloadData();
}

// Example: for an existing member, only rows 0 and 1 react to a tap. For one's own details, the
// relation row reacts only while the session has no relation yet.
bool FamilyMemberDetailViewController::canTap(int row) const
{
    switch (row) {
    case 0:
    case 1: return true;
    case 2: return newMember();
    case 3:
        if (personal())
            return m_env.session().info().relation.empty();
        return newMember();
    default: return false;
    }
}

ui::TableViewCell* FamilyMemberDetailViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    // A new cell is built each time with no reuse, so the subviews added below never pile up on a
    // recycled cell.
    auto* cell = new ui::TableViewCell(ui::TableViewCell::Style::Subtitle, QStringLiteral("babyIdentifier"));
    cell->setFrame(QRectF(0, 0, table.bounds().width(), heightForRow(table, ip)));
    if (canTap(ip.row))
        cell->setAccessoryType(ui::TableViewCell::Accessory::DisclosureIndicator);
    if (ip.row == 0) {
        // The avatar's top is (80 - 70) / 2 = 5, which centres it in the 80-point row that
        // heightForRow gives row 0.
        auto* avatar = new ui::ImageView(QRectF(20, (80 - kFamilyMemberDetailAvatarSide) / 2,
                                                kFamilyMemberDetailAvatarSide, kFamilyMemberDetailAvatarSide));
        avatar->setCornerRadius(10);
        avatar->setMasksToBounds(true);
        avatar->setContentMode(ui::ContentMode::ScaleToFill);
        const ui::Image shown =
            m_avatarImage.isNull() ? ui::Image::named(QStringLiteral("no_pic_contact")) : m_avatarImage;
        avatar->setImage(
            kv::imageByBestFitForSize(shown, QSizeF(kFamilyMemberDetailAvatarSide, kFamilyMemberDetailAvatarSide)));
        cell->contentView()->addSubview(avatar);
        return cell;
    }
    // Row n shows label m_textArray[n - 1] and key kPersonKeys[n - 1]; value() gives an empty
    // label for a missing index.
    cell->textLabel()->setText(m_textArray.value(ip.row - 1));
    auto* value = new ui::Label(QRectF(100, 0, cell->bounds().width() - 120, 44));
    value->setAutoresizingMask(ui::FlexibleWidth);
    value->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setFont(ui::Label::systemFont(16));
    value->setTextColor(ui::grayColor());
    // One's own phone row reads the session and not the dictionary, so a non-parent, whose
    // dictionary holds no phone, still sees the number.
    const std::string shown =
        ip.row == 2 && personal() ? m_env.session().phoneNum() : fieldOf(m_editDic, kPersonKeys[ip.row - 1]);
    value->setText(qsFamilyMemberDetail(shown));
    cell->contentView()->addSubview(value);
    return cell;
}

std::optional<ui::IndexPath> FamilyMemberDetailViewController::willSelectRow(ui::TableView&, const ui::IndexPath& ip)
{
    // Returning no path stops rows that can't be tapped from being selected at all.
    if (!canTap(ip.row))
        return std::nullopt;
    return ip;
}

void FamilyMemberDetailViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, false);
    // Kept so that setChangedText knows which row, and so which key, the editor's result is for.
    m_readyEditIndexPath = ip;
    auto* nav = navigationController();
    // The pushed editors receive this screen as a shared pointer so they can report back through
    // setChangedText.
    const std::shared_ptr<ui::ViewController> self = shared_from_this();
    if (ip.row == 0) {
        changeAvatar();
    } else if (ip.row == 1 || ip.row == 2) {
        auto editor = std::make_shared<kv::OneParaViewController>();
        editor->setText(qsFamilyMemberDetail(fieldOf(m_editDic, kPersonKeys[ip.row - 1])));
        if (ip.row == 2)
            editor->setKeyboardType(4);
        editor->setPushController(self);
        if (nav)
            nav->pushViewController(editor, true);
    } else if (ip.row == 3) {
        // A fixed list of relations, with the current one shown and free text not allowed.
        auto list = std::make_shared<kv::SourceViewController>();
        list->setSourceArray({QStringLiteral("爸爸"), QStringLiteral("妈妈"), QStringLiteral("爷爷"),
                              QStringLiteral("奶奶"), QStringLiteral("外公"), QStringLiteral("外婆"),
                              QStringLiteral("其他")});
        list->setShowText(qsFamilyMemberDetail(fieldOf(m_editDic, "relation")));
        list->setPushController(self);
        list->setEditAble(false);
        if (nav)
            nav->pushViewController(list, true);
    }
}

void FamilyMemberDetailViewController::setChangedText(const QString& changed)
{
    // The edited value lands only in m_editDic. The next viewWillAppear reloads the list to show
    // it, and nothing is sent until saveUserInfo.
    if (!m_readyEditIndexPath)
        return;
    const int row = m_readyEditIndexPath->row;
    if (row < 1 || row > 3)
        return;
    // Example: after the relation picker, row 3 writes the text under "relation".
    setField(m_editDic, kPersonKeys[row - 1], changed.toStdString());
}

void FamilyMemberDetailViewController::changeAvatar()
{
    m_chooser.changeAvatar();
}

void FamilyMemberDetailViewController::takeAvatar(const ui::Image& fitted)
{
    m_avatarImage = fitted;
    // The flag makes saveUserInfo send the picture; without it no "photo" field is sent.
    m_avatarImageChanged = true;
    if (m_table)
        m_table->reloadData();
}

void FamilyMemberDetailViewController::saveUserInfo()
{
    if (m_avatarImageChanged)
        setField(m_editDic, "photo", jpegBase64(m_avatarImage));
    const bool parent = m_env.parent();
    // A parent can't save without a relation and a phone; nothing is sent and the screen stays
    // open.
    if (parent) {
        if (fieldOf(m_editDic, "relation").empty()) {
            kv::Toast::showText(QStringLiteral("没有设置家属关系无法保存"));
            return;
        }
        if (fieldOf(m_editDic, "familymobilephone").empty()) {
            kv::Toast::showText(QStringLiteral("家人信息的电话号码不能未空"));
            return;
        }
    }
    // The call and what it sends; the keys a change leaves out are left out of the copy
    // sent, so the edit dictionary stays whole for another try.
    bool add = false;
    // The cases are as follows. A parent's own details with no relation yet is an add. A parent's
    // own details with a relation, or an existing member, is a change without relation and phone.
    // A non-parent's own details is a change with every field. A new member is an add.
    kv::ProfileFields sent = m_editDic;
    if (personal()) {
        if (parent && m_env.session().info().relation.empty()) {
            add = true;
        } else if (parent) {
            removeField(sent, "relation");
            removeField(sent, "familymobilephone");
        }
    } else if (m_member) {
        removeField(sent, "relation");
        removeField(sent, "familymobilephone");
    } else {
        add = true;
    }
    kv::MyCameraUser* session = &m_env.session();
    // Starts at -1, so a call that never sets it reads as a failure with code -1.
    auto code = std::make_shared<int64_t>(-1);
    // What a saved change updates and tells, fixed now: it is told even when the person
    // left meanwhile, so the session and the family list never miss a change the server
    // has.
    const bool own = personal();
    // These values are taken before the call runs, so later edits on the screen don't change what
    // the callbacks apply.
    const std::string name = fieldOf(m_editDic, "name");
    const std::string relation = fieldOf(m_editDic, "relation");
    const bool avatarChanged = m_avatarImageChanged;
    NewMember added{m_editDic, std::nullopt};
    if (!m_avatarImage.isNull())
        added.avatar = m_avatarImage;
    // There are three callbacks. The first makes the call. The second works only from the captured
    // services and account, without the screen. The third gets the screen.
    commitOverContainer<FamilyMemberDetailViewController>(
        *this, QString::fromUtf8(kLoadingText),
        [session, sent, add, code] { *code = add ? session->addFamilyMember(sent) : session->modifyUserInfo(sent); },
        [code, add, own, name, relation, avatarChanged, added, env = m_env, account = session->currentAccount()] {
            // Not for an account signed out meanwhile; a reconnect of the same account
            // (a new session id) still gets it.
            if (*code != 0 || env.session().accountChanged(account))
                return;
            // Only one's own details touch the session. The relation is set only on an add, which
            // in personal mode is the parent's first relation.
            if (own) {
                kv::MyCameraUser& user = env.session();
                user.setName(name);
                if (add)
                    user.setRelation(relation);
                if (avatarChanged && added.avatar)
                    user.setAvatar(kv::toModelImage(*added.avatar));
            }
            // A reload is posted after every successful save; the add notice, which carries the
            // fields and picture, goes out only for a new member.
            env.notifications().post(kv::kReloadPersonInfo);
            if (!own && add)
                env.notifications().post(kAddNewMemberSuccess, added);
        },
        [code, add, parent, name, relation, avatarChanged, added](FamilyMemberDetailViewController& s) {
            // Example: for a parent's add, code 5 gives "该成员信息已经存在", while code -1 gives
            // "添加家人信息失败(错误码: -1)".
            if (*code != 0) {
                const QString word = add ? QStringLiteral("添加") : QStringLiteral("修改");
                QString message;
                // A refused add is read as a member the family already has. A failure
                // without a reply (-1: no network, no answer) says nothing of the family:
                // "already exists" would tell the parent not to try again, so it reads as
                // a failed add with its code, as a failed change does.
                if (!parent)
                    message = QStringLiteral("%1个人信息失败(错误码: %2)").arg(word).arg(*code);
                else if (add && *code != -1)
                    message = QStringLiteral("该成员信息已经存在");
                else
                    message = QStringLiteral("%1家人信息失败(错误码: %2)").arg(word).arg(*code);
                kv::Toast::showText(message);
                return;
            }
            // The screen's own copy of the member follows the save: the name always, and relation
            // and phone only on an add.
            if (!s.personal() && s.m_member) {
                s.m_member->name = name;
                if (add) {
                    s.m_member->relation = relation;
                    s.m_member->mobilephone = fieldOf(s.m_editDic, "familymobilephone");
                }
                if (avatarChanged && added.avatar)
                    s.m_member->avatar = kv::toModelImage(*added.avatar);
            }
            // Holds the screen alive while it closes or pops itself.
            auto keep = s.shared_from_this();
            if (s.personal()) {
                s.close();
                return;
            }
            popIfOnTop(s);
        });
}

void FamilyMemberDetailViewController::close()
{
    // Only the screen on top goes: another pushed over it meanwhile stays.
    if (auto* nav = navigationController(); nav && nav->topViewController() != this)
        return;
    // A presented screen is dismissed, whether that is its container or itself; a pushed one is
    // popped.
    if (presented()) {
        cancelByPresent();
    } else {
        popIfOnTop(*this);
    }
}

void FamilyMemberDetailViewController::cancelByPresent()
{
    ui::ViewController* outer =
        navigationController() ? static_cast<ui::ViewController*>(navigationController()) : this;
    outer->dismissViewController(true);
}

ui::View* FamilyMemberDetailViewController::viewForFooter(ui::TableView& table, int)
{
    // The delete button shows only for an existing member who is not a registered user, and never
    // for one's own details.
    if (personal() || !m_member || m_member->regeistUser)
        return nullptr;
    const double w = table.bounds().width();
    auto* footer = new ui::View(QRectF(0, 0, w, 80));
    // The button is 293 wide and centred: with a width of 375 its left edge is at 41.
    auto* button = new ui::Button(QRectF((w - 293) / 2, 21.5, 293, 44));
    // A small rounded picture: its rounded ends stay as drawn, only the middle stretches.
    button->setBackgroundImage(ui::Image::named(QStringLiteral("loginBnt.png")).stretchable(10, 22));
    button->setTitle(QStringLiteral("删除家人"));
    button->setTitleColor(Qt::white);
    button->setTitleFont(ui::Label::systemFont(19, true));
    button->addTarget(ui::ControlEvent::TouchUpInside, [this] { deleteMember(); });
    footer->addSubview(button);
    return footer;
}

void FamilyMemberDetailViewController::deleteMember()
{
    // Without a member there is no index to delete.
    if (!m_member)
        return;
    kv::MyCameraUser* session = &m_env.session();
    const std::string index = strFamilyMemberDetail(m_member->index);
    auto code = std::make_shared<int64_t>(-1);
    commitOverContainer<FamilyMemberDetailViewController>(
        *this, QString::fromUtf8(kLoadingText), [session, index, code] { *code = session->deleteFamilyMember(index); },
        [code, member = *m_member, env = m_env, account = session->currentAccount()] {
            // The family list drops the member even when the person left meanwhile.
            if (*code == 0 && !env.session().accountChanged(account))
                env.notifications().post(kDeleteMemberSuccess, member);
        },
        [code](FamilyMemberDetailViewController& s) {
            auto keep = s.shared_from_this();
            // The toast goes onto the screen below: on this one it would go with it.
            popIfOnTop(s);
            // A failure shows its code, for example "删除家人信息失败(-1)" when no reply came.
            if (*code != 0)
                kv::Toast::showText(QStringLiteral("删除家人信息失败(%1)").arg(*code));
            else
                kv::Toast::showText(QStringLiteral("删除家人信息成功"));
        });
}

} // namespace kv::school
