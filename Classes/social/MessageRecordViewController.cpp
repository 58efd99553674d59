#include "Classes/social/MessageRecordViewController.h"

#include "Classes/Categories/DateAdditions.h"
#include "Classes/model/HistoryContacts.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/Notifications.h"
#include "Classes/social/CSChatMessageViewController.h"
#include "Classes/views/EmojiText.h"
#include "Classes/views/ImageViewWebCache.h"
#include "Classes/views/ViewAdditions.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/ProgressHUD.h"

#include <optional>

namespace kv::social {
namespace {

const QString kMessageRecordCellIdentifier = QStringLiteral("babyIdentifier");

QString qMessageRecord(const model::Text& t)
{
    return QString::fromStdString(t.value_or(""));
}

// A peer's text as a row lays it out: within the bound of a peer's text (a last message of
// megabytes would cost its row seconds at every showing).
QString qPeerText(const model::Text& t)
{
    return laidOutPartOfUtf8(t.value_or(""));
}

} // namespace

MessageRecordViewController::MessageRecordViewController(ScreenServices env)
    : m_env(std::move(env)), m_queue(std::make_unique<platform::SerialQueue>("conversationList"))
{
    setClassName(kClassName);
}

MessageRecordViewController::~MessageRecordViewController()
{
    m_env.notifications().removeObserver(this);
    // A reload under way ends on the queue by itself; its answer finds no list.
    platform::SerialQueue::destroyLater(std::move(m_queue));
}

void MessageRecordViewController::viewDidLoad()
{
    setupBackItem(*this);
    m_needReload = false;
    setTitle(QStringLiteral("消息记录"));
    ui::View* v = view();
    m_tableView = new ui::TableView(v->bounds(), ui::TableView::Style::Plain);
    m_tableView->setObjectName(QStringLiteral("aTableView"));
    m_tableView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_tableView->setRowHeight(70);
    m_tableView->setSeparatorInset(ui::EdgeInsets{});
    m_tableView->setDataSource(this);
    m_tableView->setTableDelegate(this);
    v->addSubview(m_tableView);
    m_env.notifications().addObserver(kv::kReloadUnreadMsg, this,
                                      [this](const platform::Notification&) { reloadHistoryMsg(); });
    m_personDic.clear();
    startLoadHistoryMsg();
}

bool MessageRecordViewController::isTopScreen() const
{
    ui::NavigationController* nav = navigationController();
    return nav && nav->topViewController() == this;
}

void MessageRecordViewController::startLoadHistoryMsg()
{
    load(true);
}

void MessageRecordViewController::reloadInBackground()
{
    load(false);
}

// Every load runs the web calls off the main thread and applies what it gathered on the
// main thread. The first one runs under the "加载中..." overlay, as the list has nothing to
// show yet; a reload after it (a polled message, coming back to the list) runs on the
// list's own queue with no overlay: the rows shown stay until the new ones come, and the
// back button works throughout, however long the web service takes. A reload asked for
// while one runs gives one more load after it, so the list ends up showing the latest
// conversation index.
void MessageRecordViewController::load(bool withOverlay)
{
    if (m_loading) {
        m_loadAgain = true;
        return;
    }
    m_loading = true;
    auto result = std::make_shared<History>();
    // The work holds no reference to the screen, which may go while it runs: its answer
    // then touches nothing.
    auto task = [env = m_env, result] { *result = collectHistory(env); };
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    auto done = [weak, result] {
        if (std::shared_ptr<ui::ViewController> screen = weak.lock())
            static_cast<MessageRecordViewController&>(*screen).loaded(std::move(*result));
    };
    if (!withOverlay) {
        m_queue->async([weak, task = std::move(task), done = std::move(done)] {
            if (weak.expired())
                return; // the list went before its reload began
            task();
            platform::MainQueue::post(done);
        });
        return;
    }
    ui::View* host = navigationController() ? navigationController()->view() : view();
    auto* hud = new ui::ProgressHUD(host);
    hud->setLabelText(QStringLiteral("加载中..."));
    hud->setRemoveFromSuperViewOnHide(true);
    if (!hud->showWhileExecuting(task, done, true)) {
        m_loading = false;
        hud->deleteLater();
    }
}

void MessageRecordViewController::loaded(History history)
{
    m_activeBaby = m_env.activeBaby();
    apply(std::move(history));
    if (m_tableView)
        m_tableView->reloadData();
    m_loading = false;
    if (m_loadAgain) {
        m_loadAgain = false;
        reloadInBackground();
    }
}

MessageRecordViewController::History MessageRecordViewController::collectHistory() const
{
    return collectHistory(m_env);
}

MessageRecordViewController::History MessageRecordViewController::collectHistory(const ScreenServices& env)
{
    History h;
    kv::MyCameraUser& user = env.session();
    const int64_t kind = env.kind();
    std::vector<model::PersonInfo> contacts;
    int64_t error = 0;
    if (kind == kv::kClientKindHeadMaster) {
        h.classListArray = user.getClassInSchoolRefresh(true, error);
        const SessionInfo me = user.info();
        model::PersonInfo self;
        self.index = me.index;
        self.name = me.name;
        self.avatarUrl = me.avatarUrl;
        for (const model::ClassListTeacherBaby& c : h.classListArray) {
            std::map<std::string, model::PersonInfo> members;
            for (const model::PersonInfo& p : c.teacherArray) members[p.index.value_or("")] = p;
            for (const model::PersonInfo& p : c.userArray) members[p.index.value_or("")] = p;
            members[self.index.value_or("")] = self;
            h.allClassMembersDict[c.classIndex.value_or("")] = std::move(members);
        }
    } else {
        std::vector<int64_t> kinds;
        std::string babyIndex = "-1";
        if (kind == kv::kClientKindTeacher) {
            kinds = {kv::kClientKindParent, kv::kClientKindTeacher, kv::kClientKindHeadMaster};
        } else {
            const std::optional<model::BabyInfo> baby = env.activeBaby();
            babyIndex = baby ? baby->index.value_or("") : std::string();
            kinds = {kv::kClientKindHeadMaster, kv::kClientKindTeacher, kv::kClientKindParent};
        }
        for (int64_t k : kinds) {
            std::vector<model::PersonInfo> list = user.getLinkMan(babyIndex, false, error, k);
            contacts.insert(contacts.end(), list.begin(), list.end());
        }
        std::map<std::string, model::PersonInfo> dic;
        for (const model::PersonInfo& p : contacts) dic[p.index.value_or("")] = p;
        h.personDic = std::move(dic);
    }
    h.historyContacts = model::HistoryContacts::QueryHistoryContacts(false);
    h.historyGroupMsg = model::HistoryContacts::QueryHistoryContacts(true);
    std::vector<model::BabyInfo> classBabies;
    if (kind != kv::kClientKindParent)
        classBabies = user.getClassMembers(false, user.info().classIndex, error);
    for (model::PersonInfo& record : h.historyContacts) {
        for (const model::PersonInfo& person : contacts) {
            if (person.index != record.index)
                continue;
            record.name = person.name;
            record.relation = person.relation;
            record.avatarUrl = person.avatarUrl;
            record.babyIndexs = person.babyIndexs;
            if (kind != kv::kClientKindParent)
                record.babys = babyForIndex(person.babyIndexs.value_or(std::vector<std::string>{}), classBabies);
            break;
        }
    }
    return h;
}

void MessageRecordViewController::apply(History history)
{
    if (history.personDic)
        m_personDic = *history.personDic;
    m_history = std::move(history);
    ++m_loadCount;
}

void MessageRecordViewController::loadLocalHistoryMsg()
{
    m_activeBaby = m_env.activeBaby();
    apply(collectHistory());
}

void MessageRecordViewController::reloadHistoryMsg()
{
    if (isTopScreen())
        reloadInBackground();
    else
        m_needReload = true;
}

void MessageRecordViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    if (m_needReload) {
        m_needReload = false;
        reloadInBackground();
    }
}

std::vector<model::BabyInfo> MessageRecordViewController::babyForIndex(const std::vector<std::string>& indexes,
                                                                       const std::vector<model::BabyInfo>& babies)
{
    std::vector<model::BabyInfo> out;
    for (const std::string& index : indexes) {
        for (const model::BabyInfo& b : babies) {
            if (b.index.value_or("") == index) {
                out.push_back(b);
                break;
            }
        }
    }
    return out;
}

QString MessageRecordViewController::badgeText(int64_t count)
{
    if (count >= 100)
        return QStringLiteral("99+");
    if (count >= 1)
        return QString::number(count);
    return {};
}

QString MessageRecordViewController::timeText(const std::string& dateTime)
{
    // Only a damaged or hand-made conversation index holds a time beyond the clock.
    const std::optional<Date> at = dateFromSecondsText(dateTime);
    return at ? QString::fromStdString(stringFromDateFormat(*at, "MM-dd HH:mm")) : QString();
}

QString MessageRecordViewController::relationDescription(const model::PersonInfo& person)
{
    if (person.relationDesc)
        return qMessageRecord(person.relationDesc);
    // The babies' names alone would read as the person's name: without babies, or
    // without a relation, the line stays empty.
    if (person.babys.empty() || !person.relation || person.relation->empty())
        return {};
    QStringList names;
    for (const model::BabyInfo& b : person.babys)
        names << qMessageRecord(b.name);
    return names.join(QStringLiteral(", ")) + QStringLiteral("的 %1").arg(qMessageRecord(person.relation));
}

int MessageRecordViewController::numberOfRows(ui::TableView&, int section)
{
    if (section == 0) {
        return m_env.kind() == kv::kClientKindHeadMaster ? static_cast<int>(m_history.classListArray.size()) : 1;
    }
    return static_cast<int>(m_history.historyContacts.size());
}

MessageRecordViewController::GroupRow MessageRecordViewController::groupRow(int row) const
{
    const int64_t kind = m_env.kind();
    if (kind == kv::kClientKindHeadMaster) {
        if (row < 0 || row >= static_cast<int>(m_history.classListArray.size()))
            return {};
        const model::ClassListTeacherBaby& c = m_history.classListArray[static_cast<size_t>(row)];
        return {c.className.value_or(""), c.classIndex.value_or("")};
    }
    if (kind == kv::kClientKindTeacher) {
        const SessionInfo s = m_env.session().info();
        return {s.className, s.classIndex};
    }
    if (!m_activeBaby)
        return {};
    return {m_activeBaby->className.value_or(""), m_activeBaby->classIndex.value_or("")};
}

std::optional<model::PersonInfo> MessageRecordViewController::groupRecord(const std::string& classIndex) const
{
    std::optional<model::PersonInfo> found;
    for (const model::PersonInfo& p : m_history.historyGroupMsg) {
        if (p.index.value_or("") == classIndex)
            found = p;
    }
    return found;
}

ui::TableViewCell* MessageRecordViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    auto* cell = dynamic_cast<MoreLabelCell*>(table.dequeueReusableCell(kMessageRecordCellIdentifier));
    if (!cell) {
        // Made at the row's size: the message line below the second line is as high as
        // the row leaves it, which a row made at the default 44 points would leave too
        // short for one line.
        cell = new MoreLabelCell(ui::TableViewCell::Style::Subtitle, kMessageRecordCellIdentifier, QSizeF(60, 60),
                                 QSizeF(table.frame().width(), table.rowHeight()));
    }
    std::optional<model::PersonInfo> record;
    if (ip.section == 0) {
        const GroupRow group = groupRow(ip.row);
        record = groupRecord(group.classIndex);
        // A reused row may still wait for a partner's avatar: it must not land here.
        kv::cancelCurrentImageLoad(*cell->avatarImageView());
        cell->avatarImageView()->setImage(ui::Image::named(QStringLiteral("MessageBox.png")));
        cell->titleLabel()->setText(QString::fromStdString(group.className));
        if (record)
            cell->setSecondLabel(
                laidOutPartOf(QStringLiteral("%1: %2").arg(qPeerText(record->name), qPeerText(record->lastMessage))));
    } else {
        if (ip.row < 0 || ip.row >= static_cast<int>(m_history.historyContacts.size()))
            return cell;
        record = m_history.historyContacts[static_cast<size_t>(ip.row)];
        cell->titleLabel()->setText(qMessageRecord(record->name));
        cell->setImageUrl(record->avatarUrl.value_or(""), ui::Image::named(QStringLiteral("no_pic_contact.png")),
                          m_env.imageDownloader);
        if (m_env.kind() == kv::kClientKindTeacher) {
            cell->setMsgContent(qPeerText(record->lastMessage));
            cell->setSecondLabel(relationDescription(*record));
        } else {
            cell->setSecondLabel(qPeerText(record->lastMessage));
        }
    }
    if (record) {
        cell->setBubbleText(badgeText(record->unReadMsgCount));
        if (record->dateTime && !record->dateTime->empty())
            cell->timeLabel()->setText(timeText(*record->dateTime));
    }
    return cell;
}

void MessageRecordViewController::enterChatView(
    const std::optional<model::PersonInfo>& person, const std::optional<std::string>& groupIndex,
    const std::optional<std::map<std::string, model::PersonInfo>>& groupDic)
{
    auto chat = std::make_shared<CSChatMessageViewController>(m_env);
    chat->setLinkMan(person);
    chat->setGroupMemberDic(groupDic.value_or(std::map<std::string, model::PersonInfo>{}));
    chat->setGroupIndex(groupIndex.value_or(""));
    if (ui::NavigationController* nav = navigationController())
        nav->pushViewController(chat, true);
}

void MessageRecordViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, false);
    // A load under way may have read the conversation index before this tap marks the
    // conversation read: its rows would bring the badge back. One more load after it
    // reads the index as the tap leaves it.
    if (m_loading)
        m_loadAgain = true;
    if (ip.section == 1) {
        if (ip.row < 0 || ip.row >= static_cast<int>(m_history.historyContacts.size()))
            return;
        model::PersonInfo& record = m_history.historyContacts[static_cast<size_t>(ip.row)];
        record.unReadMsgCount = 0;
        model::HistoryContacts::setMsgReadAboutPerson(record, false);
        table.reloadData();
        const model::PersonInfo person = record;
        enterChatView(person, std::nullopt, std::nullopt);
        return;
    }
    const GroupRow group = groupRow(ip.row);
    if (m_env.kind() == kv::kClientKindHeadMaster) {
        enterChatView(std::nullopt, group.classIndex, m_history.allClassMembersDict[group.classIndex]);
    } else {
        enterChatView(std::nullopt, std::nullopt, m_personDic);
    }
    // The group's badge clears once its chat is open.
    for (model::PersonInfo& p : m_history.historyGroupMsg) {
        if (p.index.value_or("") != group.classIndex)
            continue;
        p.unReadMsgCount = 0;
    }
    if (const std::optional<model::PersonInfo> record = groupRecord(group.classIndex)) {
        model::HistoryContacts::setMsgReadAboutPerson(*record, true);
        table.reloadData();
    }
}

} // namespace kv::social
