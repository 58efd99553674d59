/*
 * Runs one conversation screen. fetchedResultsController builds a store query, once, for the
 * private messages with the partner or for the group's messages, and the table reads its rows from
 * that fetched list in reverse. A sent message goes to the session first; its record is then saved
 * on the store's queue, and the fetched list's change handler reloads the table and scrolls it.
 * Keyboard notifications are observed from viewWillAppear to viewWillDisappear and move the input
 * bar and the table's bottom inset together. The partner or group must be set before viewDidLoad,
 * where the title and the query are fixed.
 */
#include "Classes/social/CSChatMessageViewController.h"

#include "Classes/model/ChatInfo.h"
#include "Classes/model/HistoryContacts.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/Notifications.h"
#include "Classes/social/NotSent.h"
#include "Classes/views/ColorAdditions.h"
#include "Classes/views/Toast.h"
#include "Classes/views/ViewAdditions.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/UI/Animation.h"

#include <QDateTime>

#include <charconv>
#include <chrono>
#include <cstdio>

namespace kv::social {
namespace {

constexpr const char* kTag = "CSChatMessageViewController";
const QString kCellIdentifier = QStringLiteral("babyIdentifier");

// Reads the leading decimal number of a stored seconds text; unset text, or text that does not
// start with a number, gives 0, since from_chars leaves v untouched when it fails.
long long secondsOf(const std::optional<std::string>& text)
{
    long long v = 0;
    if (text)
        std::from_chars(text->data(), text->data() + text->size(), v);
    return v;
}

// The current wall-clock time in whole seconds since the epoch, rounded by %.0f (12.6 becomes
// "13"), in the text form that secondsOf reads back.
std::string nowSecondsText()
{
    const auto now = platform::Clock::current().wallNow();
    const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", seconds);
    return buf;
}

} // namespace

CSChatMessageViewController::CSChatMessageViewController(ScreenServices env) : m_env(std::move(env))
{
    setClassName(kClassName);
}

// Undoes each registration of this screen: the on-view mark, any delayed scroll posted with this
// as owner, the pending avatar read, the keyboard observers and the input bar's delegate pointer
// back to this.
CSChatMessageViewController::~CSChatMessageViewController()
{
    model::HistoryContacts::clearConversationOnView(this);
    platform::MainQueue::cancel(this);
    if (m_avatarLookup)
        m_avatarLookup->cancel();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_inputView)
        m_inputView->setDelegate(nullptr);
}

std::string CSChatMessageViewController::me() const
{
    return m_env.session().info().userIndex;
}

std::string CSChatMessageViewController::conversationGroupIndex() const
{
    // A private chat is filed under group "-1"; otherwise the stored group index is mapped through
    // the services' groupIndexForKind.
    return m_linkMan ? std::string("-1") : m_env.groupIndexForKind(m_groupIndex);
}

void CSChatMessageViewController::viewDidLoad()
{
    ui::View* v = view();
    v->setBackgroundColor(colorFromHex(0xE7E7E7));
    setupBackItem(*this);

    const QRectF b = v->bounds();
    // The list fills the view above the 46-point input bar, which sits at the bottom and keeps its
    // bottom margin when the view resizes.
    m_tableView = new ui::TableView(QRectF(0, 0, b.width(), b.height() - kInputBarHeight), ui::TableView::Style::Plain);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setSeparatorStyle(ui::TableView::SeparatorStyle::None);
    m_tableView->setBackgroundColor(Qt::transparent);
    m_tableView->setDataSource(this);
    m_tableView->setTableDelegate(this);
    m_tableView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    v->addSubview(m_tableView);

    m_inputView = new CSMessageInputView(QRectF(0, b.height() - kInputBarHeight, b.width(), kInputBarHeight));
    m_inputView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleTopMargin);
    m_inputView->setDelegate(this);
    m_inputView->textView()->setPlaceholder(QStringLiteral("说点什么吧"));
    v->addSubview(m_inputView);

    setTitle(m_linkMan ? QString::fromStdString(m_linkMan->name.value_or("")) : QStringLiteral("班级群聊"));

    // The fetched list must exist before its offset is reset and it is fetched, and the load-more
    // header is set up only once the table is in place.
    lookUpLinkManAvatar();
    fetchedResultsController();
    if (m_fetched)
        m_fetched->fetchRequest().offset = 0;
    reloadFetchedResults(false);
    setupLoadMoreHeadView(m_tableView);
    // This platform's list reads its rows when told to (the phone's does it when shown).
    m_tableView->reloadData();
}

platform::FetchedResultsController* CSChatMessageViewController::fetchedResultsController()
{
    // Built at most once. A missing object store leaves it null and is tried again on the next
    // call; every use of m_fetched checks for null.
    if (m_fetched)
        return m_fetched.get();
    std::shared_ptr<platform::ObjectStore> store = m_env.objectStore();
    if (!store) {
        platform::logWarning(kTag, "no object store: the chat shows nothing");
        return nullptr;
    }
    using platform::Predicate;
    const std::string mine = me();
    Predicate predicate;
    if (m_linkMan) {
        const std::string partner = m_linkMan->index.value_or("");
        // A private chat matches messages in either direction between the user and the partner,
        // and only those filed under group "-1", so group messages from the same people stay out.
        predicate = ((Predicate::equal("senderIndex", mine) && Predicate::equal("receiverIndex", partner)) ||
                     (Predicate::equal("senderIndex", partner) && Predicate::equal("receiverIndex", mine))) &&
                    Predicate::equal("groupIndex", "-1");
    } else {
        predicate = Predicate::equal("groupIndex", conversationGroupIndex());
    }
    m_fetched = std::make_unique<platform::FetchedResultsController>(
        store, platform::FetchRequest(model::ChatInfo::kEntity, predicate, {{"localIndex", false}}));
    m_fetched->setChangeHandler([this](const platform::FetchedResultsController::Change&) {
        // Records are only ever inserted: the whole list is shown again, and the last row
        // scrolled to a moment later (after the list has laid itself out).
        if (m_tableView)
            m_tableView->reloadData();
        // Posted with this as owner, so the destructor's MainQueue::cancel drops a scroll that is
        // still waiting.
        platform::MainQueue::postAfter(
            std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(kScrollDelaySeconds)),
            this, [this] { scrollToBottom(); });
    });
    return m_fetched.get();
}

void CSChatMessageViewController::reloadFetchedResults(bool reload)
{
    // A failed fetch is only logged; the list keeps whatever fetchedObjects then holds.
    if (m_fetched && !m_fetched->performFetch()) {
        platform::logError(kTag, "Unresolved error " + std::string(platform::storeErrorName(m_fetched->lastError().error)) +
                                     ", " + m_fetched->lastError().message);
    }
    if (reload && m_tableView)
        m_tableView->reloadData();
}

model::ChatInfo CSChatMessageViewController::recordAt(int row) const
{
    if (!m_fetched)
        return {};
    const auto& objects = m_fetched->fetchedObjects();
    const int n = static_cast<int>(objects.size());
    if (row < 0 || row >= n)
        return {};
    // Rows map to fetched objects in reverse: with 5 objects, row 0 reads object 4 and row 4 reads
    // object 0. A row out of range, or no fetched list, gives an empty record.
    return model::ChatInfo(objects[static_cast<size_t>(n - 1 - row)]);
}

int CSChatMessageViewController::numberOfRows(ui::TableView&, int)
{
    return m_fetched ? static_cast<int>(m_fetched->fetchedObjects().size()) : 0;
}

std::string CSChatMessageViewController::linkManAvatarUrl() const
{
    return m_linkMan ? m_linkMan->avatarUrl.value_or(std::string()) : std::string();
}

ImagePtr CSChatMessageViewController::linkManAvatar() const
{
    // The picture read from disk is used first; until it arrives, the memory cache is asked by the
    // avatar URL.
    if (m_linkManAvatar)
        return m_linkManAvatar;
    const std::string url = linkManAvatarUrl();
    return url.empty() ? nullptr : m_env.imageManager().imageCache().imageFromMemoryCacheForKey(url);
}

void CSChatMessageViewController::lookUpLinkManAvatar()
{
    const std::string url = linkManAvatarUrl();
    if (url.empty())
        return;
    // The partner's picture as the image cache keeps it on disk: read and decoded on the
    // cache's queue, never here, and no download is started for it. The rows show it when
    // it comes; a screen gone by then is not touched.
    std::weak_ptr<ui::ViewController> alive = weak_from_this();
    // The handle is kept so the destructor can cancel the read; an empty result leaves the rows as
    // they are.
    m_avatarLookup =
        m_env.imageManager().imageCache().queryDiskCacheForKey(url, [alive, this](ImagePtr image, SDImageCacheType) {
            if (!image || !alive.lock())
                return;
            m_linkManAvatar = std::move(image);
            if (m_tableView)
                m_tableView->reloadData();
        });
}

model::ChatMessage CSChatMessageViewController::messageFromChatInfo(const model::ChatInfo& info) const
{
    model::ChatMessage m;
    m.content = info.content();
    m.sendTime = info.sendTime();
    m.senderIndex = info.senderIndex();
    m.groupIndex = info.groupIndex();
    m.receiverIndex = info.receiverIndex();
    m.status = info.status();
    // Own messages are those whose sender index equals the session's user index: they get bubble
    // type 0 and the session's own name and avatar URL.
    if (info.senderIndex().value_or("") == me()) {
        const SessionInfo s = m_env.session().info();
        m.senderName = s.name;
        m.avatorUrl = s.avatarUrl;
        m.bubbleMessageType = 0;
        return m;
    }
    // All other messages get bubble type 1; in a private chat they carry the partner's name and
    // picture as an image rather than as a URL.
    m.bubbleMessageType = 1;
    if (m_linkMan) {
        m.senderName = m_linkMan->name;
        // The record shares the cached picture's pixels; the cell fits it to its avatar.
        m.avator = linkManAvatar();
        return m;
    }
    // In a group chat the sender is looked up among the members given to setGroupMemberDic; for an
    // unknown sender the name and avatar URL stay unset.
    const auto member = m_groupMemberDic.find(info.senderIndex().value_or(""));
    if (member != m_groupMemberDic.end()) {
        m.senderName = member->second.name;
        m.avatorUrl = member->second.avatarUrl;
    }
    return m;
}

bool CSChatMessageViewController::hasTimestampForRowAtIndexPath(const ui::IndexPath& ip) const
{
    // Row 0 always shows a time. A later row shows one when month, day, hour or minute differ from
    // the row above in local time: 10:05:10 then 10:05:50 share one stamp, but 10:05:50 then
    // 10:06:01 do not.
    if (ip.row == 0)
        return true;
    const QDateTime previous =
        QDateTime::fromSecsSinceEpoch(secondsOf(recordAt(ip.row - 1).sendTime())).toLocalTime();
    const QDateTime current = QDateTime::fromSecsSinceEpoch(secondsOf(recordAt(ip.row).sendTime())).toLocalTime();
    return previous.date().month() != current.date().month() || previous.date().day() != current.date().day() ||
           previous.time().hour() != current.time().hour() || previous.time().minute() != current.time().minute();
}

void CSChatMessageViewController::configCell(ChatMessageCell& cell, const ui::IndexPath& ip)
{
    cell.configMessage(messageFromChatInfo(recordAt(ip.row)), hasTimestampForRowAtIndexPath(ip));
}

ui::TableViewCell* CSChatMessageViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    // Cells are reused by identifier; a new one gets the services' image downloader, and every
    // cell is configured again for its row.
    auto* cell = dynamic_cast<ChatMessageCell*>(table.dequeueReusableCell(kCellIdentifier));
    if (!cell)
        cell = new ChatMessageCell(ui::TableViewCell::Style::Default, kCellIdentifier, m_env.imageDownloader);
    configCell(*cell, ip);
    return cell;
}

double CSChatMessageViewController::heightForRow(ui::TableView&, const ui::IndexPath& ip)
{
    // Uses the same message and the same timestamp choice as configCell, so each row's height
    // matches what its cell shows.
    return ChatMessageCell::calculateCellHeightWithMessage(messageFromChatInfo(recordAt(ip.row)),
                                                           hasTimestampForRowAtIndexPath(ip));
}

void CSChatMessageViewController::scrollToBottomAnimated(bool animated)
{
    if (!m_tableView)
        return;
    // Only section 0 is scrolled; with no rows nothing happens.
    const int rows = numberOfRows(*m_tableView, 0);
    if (rows > 0)
        m_tableView->scrollToRow({0, rows - 1}, ui::TableView::ScrollPosition::Bottom, animated);
}

bool CSChatMessageViewController::sendKeyClicked(const QString& text)
{
    // Empty text sends nothing and reports success.
    if (text.isEmpty())
        return true;
    const std::string message = text.toStdString();
    // Taken before sending, so the session, the stored row and the conversation index all get the
    // same group, receiver and sender.
    const std::string group = conversationGroupIndex();
    const std::string receiver = m_linkMan ? m_linkMan->index.value_or("") : std::string();
    const std::string mine = me();
    // Queued, and so kept until the service has it: the message is stored and shown as
    // sent. One the session did not take (no account to send it for) is neither, and stays
    // in the bar as typed.
    if (m_env.session().sendChat(message, receiver, mine, group) != 0) {
        Toast::showText(kNotSentText);
        return false;
    }

    // Taken only once the session has accepted the message, and shared by the stored row and the
    // conversation index.
    const std::string sendTime = nowSecondsText();
    if (std::shared_ptr<platform::ObjectStore> store = m_env.objectStore()) {
        // Stored on the store's queue, behind whatever unit runs there (a chat poll's, the
        // moments cache's): the tap never waits for it. The row shows when the fetched
        // list hears of the insert.
        const std::string type = m_linkMan ? "0" : "1";
        store->save(
            [message, type, receiver, mine, sendTime, group](platform::ObjectContext& ctx) {
                // insertNumbered gives the new row its number; when no row comes back, the unit
                // returns false with nothing filled in. Otherwise it succeeds only if the context
                // recorded no failure.
                std::optional<model::ChatInfo> row = model::ChatInfo::insertNumbered(ctx);
                if (!row)
                    return false;
                row->setContent(message);
                row->setType(type);
                row->setReceiverIndex(receiver);
                row->setSenderIndex(mine);
                row->setSendTime(sendTime);
                row->setGroupIndex(group);
                row->setStatus("0");
                return !ctx.failed();
            },
            [](const platform::StoreStatus& status) {
                // A failed save is only logged: by then the message is already with the session.
                if (!status.ok())
                    platform::logError(kTag, "the sent message was not stored: " + status.message);
            });
    }
    // A private chat updates the partner's entry in the conversation index, and a group chat
    // updates the group's entry under the user's own name; kReloadUnreadMsg is posted in both
    // cases.
    if (m_linkMan) {
        model::HistoryContacts::updateHistoryContact(message, sendTime, *m_linkMan, true);
    } else {
        model::HistoryContacts::updateGroupMsg(message, sendTime, m_env.session().info().name, group, true);
    }
    m_env.notifications().post(kv::kReloadUnreadMsg);
    return true;
}

void CSChatMessageViewController::textViewStartEditing(ui::TextView&)
{
    // Starting to type brings the newest message into view.
    scrollToBottomAnimated(true);
}

void CSChatMessageViewController::keyboardWillShowHide(const ui::KeyboardInfo& info)
{
    if (!m_inputView || !m_tableView)
        return;
    ui::View* v = view();
    // The keyboard's end frame is in window coordinates; subtracting the view's origin in the
    // window moves its top into the view's own coordinates.
    const QPointF windowOrigin = v->mapTo(v->window(), QPoint(0, 0));
    const double keyboardTop = info.endFrame.top() - windowOrigin.y();
    const QRectF startBar = m_inputView->frame();
    // The bar's target is just above the keyboard: with a 600-point view and the keyboard top at
    // 380, the 46-point bar moves to y 334; a hiding keyboard whose top is at 600 puts it back at
    // 554.
    const double targetY = keyboardTop - startBar.height();
    // Held through QPointer, so an animation step that runs after the bar is gone changes nothing.
    QPointer<CSMessageInputView> bar = m_inputView;
    ui::Animation::run(info.duration, ui::Animation::curveForKeyboard(info.curve), [bar, startBar, targetY](double t) {
        if (bar)
            bar->setFrame(QRectF(startBar.x(), startBar.y() + (targetY - startBar.y()) * t, startBar.width(),
                                 startBar.height()));
    });
    const QRectF endBar(startBar.x(), targetY, startBar.width(), startBar.height());
    // The table keeps the insets saved in viewWillAppear, and only the bottom follows the bar: 600
    // - 334 - 46 = 220 in the example, and 0 once the keyboard hides.
    ui::EdgeInsets insets = m_originalInset;
    insets.bottom = v->bounds().height() - endBar.y() - endBar.height();
    m_tableView->setContentInset(insets);
    m_tableView->setScrollIndicatorInsets(insets);
    scrollToBottomAnimated(true);
}

void CSChatMessageViewController::viewWillAppear(bool animated)
{
    AutoLoadMoreTableViewController::viewWillAppear(animated);
    platform::NotificationCenter& keyboard = platform::NotificationCenter::defaultCenter();
    for (const char* name : {ui::kKeyboardWillShowNotification, ui::kKeyboardWillHideNotification}) {
        // Both keyboard notifications go to one handler, and a notification without readable
        // keyboard info is dropped; these observers are removed again in viewWillDisappear and in
        // the destructor.
        keyboard.addObserver(name, this, [this](const platform::Notification& n) {
            if (const std::optional<ui::KeyboardInfo> info = ui::keyboardInfo(n))
                keyboardWillShowHide(*info);
        });
    }
    if (m_tableView)
        m_originalInset = m_tableView->contentInset();
    // Opens at the newest message, without animation.
    scrollToBottomAnimated(false);
    // The chat poll files this conversation's messages read while it is on view.
    model::HistoryContacts::setConversationOnView(this, m_linkMan ? m_linkMan->index : std::nullopt);
}

void CSChatMessageViewController::endEditing()
{
    // Runs when dragging starts, when scrolling stops and when the screen goes away.
    if (m_inputView && m_inputView->textView())
        m_inputView->textView()->resignFirstResponder();
    if (m_tableView)
        m_tableView->setEditing(false, true);
}

void CSChatMessageViewController::viewWillDisappear(bool animated)
{
    AutoLoadMoreTableViewController::viewWillDisappear(animated);
    // The on-view mark is cleared here as well as in the destructor.
    model::HistoryContacts::clearConversationOnView(this);
    endEditing();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void CSChatMessageViewController::scrollViewWillBeginDragging(ui::ScrollView& scrollView)
{
    AutoLoadMoreTableViewController::scrollViewWillBeginDragging(scrollView);
    endEditing();
}

void CSChatMessageViewController::scrollViewDidEndDecelerating(ui::ScrollView&)
{
    endEditing();
}

} // namespace kv::social
