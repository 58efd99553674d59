// The chat screen against the stand-in web service: the group chosen by client kind,
// sending (the stored record, the conversation index, the stand-in's log), the private
// filter, time stamps, a message from the stand-in's mailbox arriving while the chat is
// open, and the input bar on the keyboard.
#include "Classes/social/CSChatMessageViewController.h"
#include "Classes/model/ChatInfo.h"
#include "Classes/model/HistoryContacts.h"
#include "Classes/session/Notifications.h"
#include "Classes/session/SDImageCache.h"
#include "Classes/social/ChatMessageCell.h"
#include "Classes/social/NotSent.h"
#include "Classes/views/WebImageManager.h"
#include "Platform/Core/HttpClient.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/Screenshot.h"
#include "SocialFixture.h"
#include "Tests/Classes/views/LoopbackImageServer.h"
#include "Tests/Support/OutageHttp.h"
#include "Tests/Support/Watched.h"

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace kv::social;
using namespace kv::social::test;

namespace {

kv::model::PersonInfo partner()
{
    kv::model::PersonInfo p;
    p.index = "18";
    p.name = "李老师";
    return p;
}

class ChatScreenTest : public SocialFixture {
protected:
    std::shared_ptr<CSChatMessageViewController> open(std::optional<kv::model::PersonInfo> linkMan,
                                                      std::optional<int64_t> kind = std::nullopt,
                                                      const std::string& group = "")
    {
        auto chat = std::make_shared<CSChatMessageViewController>(services(kind));
        chat->setLinkMan(linkMan);
        chat->setGroupIndex(group);
        push(chat);
        chat->tableView()->layoutIfNeeded();
        return chat;
    }
    // A stored record as the chat poll or another phone leaves it. Handed to the store's
    // queue as the poll's worker hands it, the main queue turning meanwhile: the commit
    // reaches the disk, which on a busy machine takes longer than a screen may sit still.
    void storeRecord(const std::string& sender, const std::string& receiver, const std::string& group,
                     const std::string& content, const std::string& sendTime)
    {
        auto stored = std::make_shared<std::optional<platform::StoreStatus>>();
        store->save(
            [=](platform::ObjectContext& ctx) {
                auto row = kv::model::ChatInfo::insertNumbered(ctx);
                if (!row)
                    return false;
                row->setSenderIndex(sender);
                row->setReceiverIndex(receiver);
                row->setGroupIndex(group);
                row->setContent(content);
                row->setSendTime(sendTime);
                row->setStatus("1");
                return true;
            },
            [stored](const platform::StoreStatus& status) { *stored = status; });
        ASSERT_TRUE(runUntil([&] { return stored->has_value(); })) << "the record was never stored";
        ASSERT_TRUE((*stored)->ok()) << (*stored)->message;
        pump();
    }
    // The session's chat poll as its worker runs it, on a thread of its own: it waits for
    // the stand-in, the store's commit and the conversation index's file, while the main
    // queue turns (the store tells the screens of the rows there).
    std::optional<std::vector<kv::model::ChatMessage>> pollChat(int64_t& error)
    {
        std::optional<std::vector<kv::model::ChatMessage>> polled;
        std::atomic<bool> ended{false};
        int64_t code = 0;
        std::thread poller;
        {
            uitest::TestBodyWork starting;
            poller = std::thread([&] {
                polled = session->getChatMessage("17", "5", "0", "0", code);
                ended = true;
            });
        }
        const bool inTime = runUntil([&] { return ended.load(); });
        {
            uitest::TestBodyWork joining;
            poller.join();
        }
        EXPECT_TRUE(inTime) << "the poll did not end";
        error = code;
        return polled;
    }
    static std::string secondsOf(int h, int m, int day = 4)
    {
        return std::to_string(QDateTime(QDate(2015, 3, day), QTime(h, m, 0)).toSecsSinceEpoch());
    }
};

TEST_F(ChatScreenTest, GroupIndexByClientKind)
{
    signIn(kTeacherPhone, 4);
    kv::model::BabyInfo baby;
    baby.index = "301";
    baby.name = "豆豆";
    baby.classIndex = "7";
    struct Case {
        int64_t kind;
        bool withBaby;
        std::string expected;
    };
    const Case cases[] = {
        {2, false, "9"},  // the head teacher's chosen group
        {4, false, "5"},  // the session's class
        {6, false, ""},   // a parent without babies: no class
        {6, true, "7"},   // the active baby's class
    };
    for (const Case& c : cases) {
        if (c.withBaby) babies->saveBaby(baby);
        CSChatMessageViewController chat(services(c.kind));
        chat.setGroupIndex("9");
        EXPECT_EQ(chat.conversationGroupIndex(), c.expected) << c.kind;
        CSChatMessageViewController privateChat(services(c.kind));
        privateChat.setLinkMan(partner());
        EXPECT_EQ(privateChat.conversationGroupIndex(), "-1");
    }
}

TEST_F(ChatScreenTest, SendingToAPartnerStoresQueuesAndFilesIt)
{
    signIn(kTeacherPhone, 4);
    auto chat = open(partner());
    EXPECT_EQ(chat->title(), QStringLiteral("李老师"));
    EXPECT_EQ(chat->numberOfRows(*chat->tableView(), 0), 0);
    chat->scrollToBottom(); // nothing to scroll to
    int reloads = 0;
    platform::NotificationCenter::defaultCenter().addObserver(kv::kReloadUnreadMsg, this,
                                                              [&](const platform::Notification&) { ++reloads; });

    chat->sendKeyClicked(QString());
    EXPECT_EQ(*store->mainContext().count(kv::model::ChatInfo::kEntity), 0);
    EXPECT_EQ(reloads, 0);

    kv::model::PersonInfo before = partner();
    kv::model::HistoryContacts::updateHistoryContact("earlier", "1", before, false);
    chat->sendKeyClicked(QStringLiteral("你好"));
    ASSERT_TRUE(runUntil([&] { return chat->numberOfRows(*chat->tableView(), 0) == 1; })) << "stored on its queue";
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_EQ(reloads, 1);
    auto rows = *store->mainContext().fetch({kv::model::ChatInfo::kEntity});
    ASSERT_EQ(rows.size(), 1u);
    kv::model::ChatInfo row(rows[0]);
    EXPECT_EQ(row.content(), "你好");
    EXPECT_EQ(row.type(), "0");
    EXPECT_EQ(row.groupIndex(), "-1");
    EXPECT_EQ(row.receiverIndex(), "18");
    EXPECT_EQ(row.senderIndex(), "17");
    EXPECT_EQ(row.status(), "0");
    EXPECT_EQ(row.localIndex(), 1);
    EXPECT_EQ(row.sendTime(), std::to_string(QDateTime(QDate(2015, 3, 4), QTime(10, 5, 0)).toSecsSinceEpoch()));
    const auto index = kv::model::HistoryContacts::QueryHistoryContacts(false);
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].lastMessage, "你好");
    EXPECT_EQ(index[0].unReadMsgCount, 1); // read YES keeps the count
    ASSERT_EQ(chat->numberOfRows(*chat->tableView(), 0), 1);
    EXPECT_EQ(chat->messageFromChatInfo(chat->recordAt(0)).bubbleMessageType, 0);
    // The session's worker sends what is queued, in virtual time.
    driveWorkerUntil([&] { return !web.requestsFor("user_send_chat").empty(); });
    ASSERT_FALSE(web.requestsFor("user_send_chat").empty());
    const auto sent = web.requestsFor("user_send_chat");
    EXPECT_EQ(sent[0].content.value("receiver_user_index", ""), "18");
    EXPECT_EQ(sent[0].content.value("group_index", ""), "-1");
}

TEST_F(ChatScreenTest, ATeacherSendsToTheClassGroup)
{
    signIn(kTeacherPhone, 4);
    auto chat = open(std::nullopt, 4);
    EXPECT_EQ(chat->title(), QStringLiteral("班级群聊"));
    storeRecord("17", "", "-1", "a private one", secondsOf(9, 0));
    chat->sendKeyClicked(QStringLiteral("大家好"));
    ASSERT_TRUE(runUntil([&] { return chat->numberOfRows(*chat->tableView(), 0) == 1; })) << "stored on its queue";
    kv::model::ChatInfo row = chat->recordAt(0);
    EXPECT_EQ(row.groupIndex(), "5");
    EXPECT_EQ(row.receiverIndex(), "");
    EXPECT_EQ(row.type(), "1");
    EXPECT_EQ(row.localIndex(), 2);
    const auto groups = kv::model::HistoryContacts::QueryHistoryContacts(true);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].index, "5");
    EXPECT_EQ(groups[0].name, "张老师");
}

TEST_F(ChatScreenTest, APrivateChatShowsOnlyItsOwnRecordsOldestFirst)
{
    signIn(kTeacherPhone, 4);
    storeRecord("18", "17", "-1", "first", secondsOf(9, 0));
    storeRecord("18", "17", "5", "in the group", secondsOf(9, 1));
    storeRecord("19", "17", "-1", "someone else", secondsOf(9, 2));
    storeRecord("17", "18", "-1", "second", secondsOf(9, 3));
    auto chat = open(partner());
    ASSERT_EQ(chat->numberOfRows(*chat->tableView(), 0), 2);
    EXPECT_EQ(chat->recordAt(0).content(), "first");
    EXPECT_EQ(chat->recordAt(1).content(), "second");
    const kv::model::ChatMessage m = chat->messageFromChatInfo(chat->recordAt(0));
    EXPECT_EQ(m.bubbleMessageType, 1);
    EXPECT_EQ(m.senderName, "李老师");
}

TEST_F(ChatScreenTest, LeavingWithTheCopyMenuOpenLeavesNothingToCopy)
{
    signIn(kTeacherPhone, 4);
    storeRecord("18", "17", "-1", "first", secondsOf(9, 0));
    auto chat = open(partner());
    auto* cell = dynamic_cast<ChatMessageCell*>(chat->tableView()->cellForRow({0, 0}));
    ASSERT_NE(cell, nullptr);
    ChatBubbleView* bubble = cell->bubbleView();
    const QPointF at = bubble->convertPointTo(bubble->bubbleFrame().center(), cell);
    uitest::sendMouse(cell, QEvent::MouseButtonPress, at, Qt::LeftButton);
    advance(0.5);
    uitest::sendMouse(cell, QEvent::MouseButtonRelease, at, Qt::NoButton);
    ui::MenuController& menu = ui::MenuController::shared();
    ASSERT_TRUE(menu.isMenuVisible());
    // Back, and the chat is released, with the menu still up.
    std::weak_ptr<CSChatMessageViewController> weak = chat;
    nav->popViewController(false);
    chat.reset();
    pump();
    ASSERT_TRUE(weak.expired());
    EXPECT_FALSE(menu.isMenuVisible());
    ui::Pasteboard::general().setString("kept");
    menu.performItem(0); // the finger lands where the item was
    EXPECT_EQ(ui::Pasteboard::general().string(), QStringLiteral("kept"));
}

TEST_F(ChatScreenTest, TimeStampsByMinute)
{
    signIn(kTeacherPhone, 4);
    storeRecord("18", "17", "-1", "a", secondsOf(10, 5));
    storeRecord("18", "17", "-1", "b", secondsOf(10, 5));      // the same minute
    storeRecord("18", "17", "-1", "c", secondsOf(11, 5));      // another hour
    storeRecord("18", "17", "-1", "d", secondsOf(11, 5, 5));   // another day
    auto chat = open(partner());
    const bool expected[] = {true, false, true, true};
    for (int r = 0; r < 4; ++r) EXPECT_EQ(chat->hasTimestampForRowAtIndexPath({0, r}), expected[r]) << r;
}

TEST_F(ChatScreenTest, GroupMembersNameTheirMessages)
{
    signIn(kTeacherPhone, 4);
    storeRecord("19", "", "5", "from a member", secondsOf(9, 0));
    storeRecord("30", "", "5", "from a stranger", secondsOf(9, 1));
    auto chat = std::make_shared<CSChatMessageViewController>(services(4));
    kv::model::PersonInfo member;
    member.index = "19";
    member.name = "王伟";
    chat->setGroupMemberDic({{"19", member}});
    push(chat);
    ASSERT_EQ(chat->numberOfRows(*chat->tableView(), 0), 2);
    EXPECT_EQ(chat->messageFromChatInfo(chat->recordAt(0)).senderName, "王伟");
    EXPECT_FALSE(chat->messageFromChatInfo(chat->recordAt(1)).senderName.has_value());
}

TEST_F(ChatScreenTest, AMessageFromTheMailboxBecomesTheLastRowAndIsScrolledTo)
{
    signIn(kTeacherPhone, 4);
    for (int i = 0; i < 12; ++i) storeRecord("17", "18", "-1", "line " + std::to_string(i), secondsOf(9, i));
    auto chat = open(partner());
    const std::string content = R"({"type":"chat","value":{"message":")" + platform::base64Encode("来自邮箱") +
                                R"("}})";
    web.addChatEntry("17", {{"sender_user_index", "18"},
                            {"sender_user_name", "李老师"},
                            {"receiver_user_index", "17"},
                            {"group_index", "-1"},
                            {"status", "1"},
                            {"content", content}});
    int64_t error = 0;
    const auto polled = pollChat(error);
    ASSERT_TRUE(polled) << error;
    ASSERT_EQ(polled->size(), 1u);
    pump();
    ASSERT_EQ(chat->numberOfRows(*chat->tableView(), 0), 13);
    EXPECT_EQ(chat->recordAt(12).content(), "来自邮箱");
    chat->tableView()->setContentOffset(QPointF(0, 0));
    advance(0.05);
    EXPECT_EQ(chat->tableView()->contentOffset().y(), 0);
    advance(0.5);
    ui::TableView& t = *chat->tableView();
    EXPECT_NEAR(t.contentOffset().y() + t.bounds().height() - t.contentInset().bottom,
                t.rectForRow({0, 12}).bottom(), 1.0);
}

// The poll files its messages as it stores them: those of the conversation on view are
// read, others and the class groups' are not, and once the chat has gone nothing is.
TEST_F(ChatScreenTest, ThePollFilesTheConversationOnViewRead)
{
    signIn(kTeacherPhone, 4);
    const auto chatEntry = [](const char* sender, const char* group, const std::string& text) {
        return nlohmann::json{
            {"sender_user_index", sender},
            {"sender_user_name", "某人"},
            {"receiver_user_index", "17"},
            {"group_index", group},
            {"status", "1"},
            {"content", R"({"type":"chat","value":{"message":")" + platform::base64Encode(text) + R"("}})"}};
    };
    const auto poll = [&](std::vector<nlohmann::json> entries) {
        for (auto& e : entries)
            web.addChatEntry("17", std::move(e));
        int64_t error = 0;
        ASSERT_TRUE(pollChat(error)) << error;
        pump();
    };
    const auto unread = [](bool group, const char* index) {
        for (const auto& p : kv::model::HistoryContacts::QueryHistoryContacts(group))
            if (p.index == index)
                return p.unReadMsgCount;
        return int64_t{-1};
    };
    auto chat = open(partner());
    poll({chatEntry("18", "-1", "对面"), chatEntry("19", "-1", "别人"), chatEntry("18", "5", "群里")});
    EXPECT_EQ(unread(false, "18"), 0) << "the chat on view";
    EXPECT_EQ(unread(false, "19"), 1);
    EXPECT_EQ(unread(true, "5"), 1);
    nav->popViewController(false);
    pump();
    poll({chatEntry("18", "-1", "走后")});
    EXPECT_EQ(unread(false, "18"), 1) << "the chat has gone";
}

TEST_F(ChatScreenTest, TheBarRidesTheKeyboard)
{
    signIn(kTeacherPhone, 4);
    auto chat = open(partner());
    kv::CSMessageInputView* bar = chat->inputView();
    const QRectF rest = bar->frame();
    EXPECT_EQ(rest.bottom(), chat->view()->bounds().height());
    bar->textView()->becomeFirstResponder();
    advance(0.5);
    ASSERT_TRUE(ui::Keyboard::shared().isVisible());
    const QRectF keyboard = ui::Keyboard::shared().frame();
    const QPointF origin = chat->view()->mapTo(chat->view()->window(), QPoint(0, 0));
    EXPECT_NEAR(bar->frame().bottom(), keyboard.top() - origin.y(), 0.5);
    EXPECT_NEAR(chat->tableView()->contentInset().bottom, chat->view()->bounds().height() - bar->frame().bottom(), 0.5);
    bar->textView()->resignFirstResponder();
    advance(0.5);
    EXPECT_NEAR(bar->frame().y(), rest.y(), 0.5);
}

// What the teacher types in the bar stays while a message arrives and the list fills
// again under it, the keyboard still up, and while another screen covers the chat, whose
// editing ends under it; sending sends it.
class TypedTextChat : public ChatScreenTest {};

TEST_F(TypedTextChat, TheTypedTextOutlivesAnArrivingMessageAndIsSent)
{
    const QString typed = QStringLiteral("下午三点来接");
    signIn(kTeacherPhone, 4);
    auto chat = open(partner());
    ui::TextView* text = chat->inputView()->textView();
    uitest::tapOn(text);
    ASSERT_TRUE(text->isFirstResponder());
    ASSERT_TRUE(uitest::typeText(typed));
    advance(0.5);

    web.addChatEntry(
        "17", {{"sender_user_index", "18"},
               {"sender_user_name", "李老师"},
               {"receiver_user_index", "17"},
               {"group_index", "-1"},
               {"status", "1"},
               {"content", R"({"type":"chat","value":{"message":")" + platform::base64Encode("好的") + R"("}})"}});
    int64_t error = 0;
    ASSERT_TRUE(pollChat(error)) << error;
    ASSERT_TRUE(runUntil([&] { return chat->numberOfRows(*chat->tableView(), 0) == 1; }));
    advance(0.5);
    EXPECT_EQ(text->text(), typed) << "what was typed is gone";
    EXPECT_TRUE(text->isFirstResponder()) << "the arriving message took the keyboard";

    // Another screen over the chat: the bar's editing ends under it, and the text waits.
    coverAndUncover(*text, typed);

    uitest::tapOn(uitest::findView<ui::Button>(chat->inputView(), "sendButton"));
    ASSERT_TRUE(runUntil([&] { return chat->numberOfRows(*chat->tableView(), 0) == 2; })) << "stored on its queue";
    EXPECT_EQ(chat->recordAt(1).content(), typed.toStdString());
    EXPECT_TRUE(text->text().isEmpty());
    driveWorkerUntil([&] { return !web.requestsFor("user_send_chat").empty(); });
    const auto sent = web.requestsFor("user_send_chat");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].content.value("content", std::string()).find(platform::base64Encode(typed.toStdString())),
              std::string::npos)
        << sent[0].content.dump();
}

TEST_F(ChatScreenTest, Screenshots)
{
    signIn(kTeacherPhone, 4);
    storeRecord("18", "17", "-1", "张老师，今天豆豆午睡很好 #[face/png/f_static_001.png]#", secondsOf(9, 0));
    storeRecord("17", "18", "-1", "好的，谢谢李老师！", secondsOf(9, 0));
    storeRecord("18", "17", "-1", "下午三点接孩子", secondsOf(10, 2));
    auto chat = open(partner());
    advance(0.5);
    EXPECT_FALSE(settledShot(&app().window(), "chat_private").isEmpty());

    storeRecord("19", "", "5", "明天春游几点集合？", secondsOf(9, 30));
    storeRecord("17", "", "5", "八点在校门口 #[face/png/f_static_010.png]#", secondsOf(9, 31));
    nav->popViewController(false);
    auto group = std::make_shared<CSChatMessageViewController>(services(4));
    kv::model::PersonInfo member;
    member.index = "19";
    member.name = "王伟";
    group->setGroupMemberDic({{"19", member}});
    push(group);
    advance(0.5);
    EXPECT_FALSE(settledShot(&app().window(), "chat_group").isEmpty());
}

// --- Kept writes ------------------------------------------------------------------------------

class KeptWritesChatScreen : public ChatScreenTest {};

// The teacher signed in once and closed the window signed in. At the next start the service
// is down, so the automatic sign-in has not gone through: the chat shows its stored history
// all the same, and a message she sends is stored, shown as sent and kept, and goes once the
// account is signed in again.
TEST_F(KeptWritesChatScreen, BeforeTheAutomaticSignInTheChatShowsItsHistoryAndKeepsAMessage)
{
    signIn(kTeacherPhone, 4);
    {
        uitest::TestBodyWork keeping; // the sign-in screen keeps the account
        session->saveUserInfo();
    }
    storeRecord("18", "17", "-1", "张老师，今天豆豆午睡很好", secondsOf(9, 0));
    storeRecord("17", "18", "-1", "好的，谢谢李老师！", secondsOf(9, 1));
    auto down = std::make_shared<kvtest::OutageHttp>();
    down->down = true;
    http = down;
    {
        uitest::TestBodyWork starting; // the next start
        restartSession();
    }
    ASSERT_NE(session->sessionStatus(), kv::kSessionOnline);
    auto chat = open(partner(), 4);
    EXPECT_EQ(chat->numberOfRows(*chat->tableView(), 0), 2) << "its stored history";
    chat->sendKeyClicked(QStringLiteral("还在吗"));
    ASSERT_TRUE(runUntil([&] { return chat->numberOfRows(*chat->tableView(), 0) == 3; })) << "stored on its queue";
    EXPECT_EQ(chat->messageFromChatInfo(chat->recordAt(2)).bubbleMessageType, 0) << "the teacher's own";
    EXPECT_TRUE(toastText().isEmpty());
    advance(0.5);
    EXPECT_FALSE(settledShot(&app().window(), "chat_before_sign_in").isEmpty());

    down->down = false;
    session->startReconnect(); // the network is back
    ASSERT_TRUE(runUntil([&] { return session->sessionStatus() == kv::kSessionOnline; }));
    driveWorkerUntil([&] { return !web.requestsFor("user_send_chat").empty(); });
    const auto sent = web.requestsFor("user_send_chat");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].content.value("sessionId", ""), "S-1");
    EXPECT_EQ(sent[0].content.value("send_user_index", ""), "17");
    EXPECT_EQ(sent[0].content.value("receiver_user_index", ""), "18");
}

// No account was ever signed in on this phone: the message has nobody to go out for. It is
// neither stored nor shown as sent, and the screen says so.
TEST_F(KeptWritesChatScreen, WithNoAccountEverSignedInAMessageIsNotShownAsSent)
{
    auto chat = open(partner(), 4);
    chat->sendKeyClicked(QStringLiteral("你好"));
    pump();
    EXPECT_EQ(toastText(), kNotSentText);
    advance(0.5);
    EXPECT_EQ(chat->numberOfRows(*chat->tableView(), 0), 0);
    EXPECT_EQ(*store->mainContext().count(kv::model::ChatInfo::kEntity), 0);
    EXPECT_TRUE(kv::model::HistoryContacts::QueryHistoryContacts(false).empty()) << "nor filed";
}

class NoWriteWaitsChatScreen : public ChatScreenTest {};

// A message the session did not take in (no account to send it for) stays in the chat's bar
// as typed, to be sent once it can be; the screen says so, and nothing shows as sent.
TEST_F(NoWriteWaitsChatScreen, AMessageNotTakenStaysInTheBar)
{
    auto chat = open(partner(), 4);
    kv::CSMessageInputView* bar = chat->inputView();
    ASSERT_NE(bar, nullptr);
    bar->textView()->setText(QStringLiteral("明天见"));
    bar->sendMsgControl();
    pump();
    EXPECT_EQ(toastText(), kNotSentText);
    EXPECT_EQ(bar->textView()->text(), QStringLiteral("明天见")) << "kept in the bar";
    advance(0.5);
    EXPECT_EQ(chat->numberOfRows(*chat->tableView(), 0), 0);
    EXPECT_EQ(*store->mainContext().count(kv::model::ChatInfo::kEntity), 0);
}

// A private chat's rows show the partner's picture as the image cache keeps it: what its
// memory holds at once, and what only its disk store holds once the cache's own queue has
// read and decoded it, never the main thread (no download starts for it). A read that
// ends after the screen left touches nothing.
class OffTheMainThreadChatAvatar : public ChatScreenTest {
protected:
    void SetUp() override
    {
        ChatScreenTest::SetUp();
        if (HasFatalFailure())
            return;
        cache = std::make_unique<kv::SDImageCache>("chat", root_ / "Caches");
        images = std::make_unique<kv::WebImageManager>(*cache, std::make_shared<platform::HttpClient>());
    }
    void TearDown() override
    {
        release();
        {
            uitest::TestBodyWork draining;
            cache->waitForDiskQueue();
        }
        pump();
        // The screens go before the downloader and the cache they use.
        app().window().setRootViewController(nullptr);
        nav.reset();
        pump();
        {
            uitest::TestBodyWork ending; // the test's own downloader and cache end
            images.reset();
            cache.reset();
        }
        ChatScreenTest::TearDown();
    }
    // The partner's red picture in the cache's disk store alone, as after a restart.
    void storeOnDiskOnly()
    {
        QImage red(80, 80, QImage::Format_RGB32);
        red.fill(Qt::red);
        cache->storeImage(kv::toModelImage(ui::Image(red)), std::string(kAvatarUrl), true);
        uitest::TestBodyWork writing;
        cache->waitForDiskQueue();
        cache->clearMemory();
    }
    // The cache's queue waits until release(): what is handed to it meanwhile is queued.
    void holdDiskQueue()
    {
        m_gate = std::make_shared<kvtest::Watched<bool>>();
        cache->asyncOnDiskQueue(
            [gate = m_gate] { gate->waitUntil([](bool open) { return open; }, std::chrono::seconds(30)); });
    }
    void release()
    {
        if (m_gate)
            m_gate->update([](bool& open) { open = true; });
    }
    std::shared_ptr<CSChatMessageViewController> openWithPicture()
    {
        kv::model::PersonInfo p = partner();
        p.avatarUrl = kAvatarUrl;
        auto chat = std::make_shared<CSChatMessageViewController>(withImages());
        chat->setLinkMan(p);
        push(chat);
        chat->tableView()->layoutIfNeeded();
        return chat;
    }
    kv::ScreenServices withImages() const
    {
        kv::ScreenServices s = services(std::nullopt);
        s.imageDownloader = images.get();
        return s;
    }
    static QColor avatarColour(CSChatMessageViewController& chat, int row)
    {
        auto* cell = dynamic_cast<ChatMessageCell*>(chat.tableView()->cellForRow({0, row}));
        if (!cell)
            return {};
        const QImage px = cell->avatarImageView()->image().pixels();
        return px.isNull() ? QColor() : px.pixelColor(px.width() / 2, px.height() / 2);
    }
    static constexpr const char* kAvatarUrl = "http://127.0.0.1:9/avatars/18.png";
    std::unique_ptr<kv::SDImageCache> cache;
    std::unique_ptr<kv::WebImageManager> images;

private:
    std::shared_ptr<kvtest::Watched<bool>> m_gate;
};

TEST_F(OffTheMainThreadChatAvatar, TheRowsTakeThePictureOnDiskWhenTheCachesQueueHasReadIt)
{
    signIn(kTeacherPhone, 4);
    storeRecord("18", "17", "-1", "下午三点接孩子", secondsOf(10, 2));
    storeRecord("17", "18", "-1", "好的", secondsOf(10, 3));
    storeOnDiskOnly();
    holdDiskQueue();
    auto chat = openWithPicture();
    ASSERT_EQ(chat->numberOfRows(*chat->tableView(), 0), 2);
    EXPECT_NE(avatarColour(*chat, 0), QColor(Qt::red)) << "the picture on disk was read on the main thread";
    release();
    ASSERT_TRUE(runUntil([&] { return avatarColour(*chat, 0) == QColor(Qt::red); }));
    EXPECT_NE(avatarColour(*chat, 1), QColor(Qt::red)) << "the own row keeps the own picture";
    EXPECT_EQ(images->downloadCount(), 0u) << "no download for the partner's picture";
    // Opened again, the chat shows what the cache's memory now holds at once.
    nav->popViewController(false);
    chat.reset();
    pump();
    holdDiskQueue();
    chat = openWithPicture();
    EXPECT_EQ(avatarColour(*chat, 0), QColor(Qt::red)) << "the picture in memory at once";
}

TEST_F(OffTheMainThreadChatAvatar, AReadEndingAfterTheScreenLeftTouchesNothing)
{
    signIn(kTeacherPhone, 4);
    storeRecord("18", "17", "-1", "下午三点接孩子", secondsOf(10, 2));
    storeOnDiskOnly();
    holdDiskQueue();
    std::weak_ptr<CSChatMessageViewController> gone;
    {
        auto chat = openWithPicture();
        EXPECT_NE(avatarColour(*chat, 0), QColor(Qt::red)) << "the picture on disk was read on the main thread";
        gone = chat;
        nav->popViewController(false);
    }
    pump();
    ASSERT_TRUE(gone.expired());
    release();
    {
        uitest::TestBodyWork draining;
        cache->waitForDiskQueue();
    }
    pump();
    EXPECT_EQ(cache->imageFromMemoryCacheForKey(kAvatarUrl), nullptr) << "the read of a screen gone was not dropped";
}

class OneFrameChat : public ChatScreenTest {};

// A send while a long unit (a chat poll's) holds the store's queue: the tap ends at once,
// the conversation index has the message, and the row shows once the queue lets go.
TEST_F(OneFrameChat, ASendNeverWaitsForTheStoresQueue)
{
    signIn(kTeacherPhone, 4);
    auto chat = open(partner());
    {
        HeldStore held(*store);
        chat->sendKeyClicked(QStringLiteral("你好"));
        EXPECT_FALSE(held.ended()) << "the tap waited for the unit before it";
        pump();
        EXPECT_EQ(chat->numberOfRows(*chat->tableView(), 0), 0) << "stored behind the held unit";
        const auto index = kv::model::HistoryContacts::QueryHistoryContacts(false);
        ASSERT_EQ(index.size(), 1u);
        EXPECT_EQ(index[0].lastMessage, "你好");
    }
    ASSERT_TRUE(runUntil([&] { return chat->numberOfRows(*chat->tableView(), 0) == 1; }));
    EXPECT_EQ(chat->recordAt(0).content(), "你好");
    EXPECT_EQ(chat->recordAt(0).localIndex(), 1);
}

// A peer's message of megabytes: its row shows the start of it and "…", the whole text
// kept in the store and on the pasteboard.
TEST_F(OneFrameChat, APeersLongMessageShowsItsStart)
{
    signIn(kTeacherPhone, 4);
    std::string text;
    for (int i = 0; text.size() < 1000 * 1000; ++i)
        text += "第" + std::to_string(i) + "行，今天孩子们在园里玩得很好 #[face/png/f_static_00" +
                std::to_string(i % 10) + ".png]#\n";
    storeRecord("17", "18", "-1", "发来一篇长文章", secondsOf(9, 0));
    storeRecord("18", "17", "-1", text, secondsOf(9, 1));
    auto chat = open(partner());
    chat->scrollToBottomAnimated(false);
    pump();
    ui::TableView& t = *chat->tableView();
    ASSERT_EQ(t.numberOfRows(0), 2);
    EXPECT_LT(t.rectForRow({0, 1}).height(), 40000) << "a row for the part laid out";
    auto* cell = dynamic_cast<ChatMessageCell*>(t.cellForRow({0, 1}));
    ASSERT_NE(cell, nullptr);
    kv::MCGifEmojiLabel* label = cell->bubbleView()->textLabel();
    ASSERT_TRUE(label->attributedText());
    EXPECT_TRUE(label->attributedText()->string().endsWith(QChar(0x2026)));
    EXPECT_EQ(chat->recordAt(1).content(), text);
    EXPECT_FALSE(settledShot(&app().window(), "chat_long_peer_text").isEmpty());
}

// The teacher's own picture beside her messages has the row's rounded corners (radius 4),
// the downloaded photo cut to them, not square.
class OwnListsAndTextsLook : public ChatScreenTest {};

TEST_F(OwnListsAndTextsLook, TheOwnPictureHasRoundedCorners)
{
    const QColor photo(0xD0, 0x40, 0x40);
    web.setFile("/photos/me.png", "image/png", viewstest::pngOf(100, 100, photo));
    web.setAccountData(
        kTeacherPhone,
        {{"profile", {{"name", "张老师"}, {"classname", "向日葵一班"}, {"photourl", "${base}/photos/me.png"}}}});
    signIn(kTeacherPhone, 4);
    storeRecord("18", "17", "-1", "张老师，今天豆豆午睡很好", secondsOf(9, 0));
    storeRecord("17", "18", "-1", "好的，谢谢李老师！", secondsOf(9, 1));
    auto chat = open(partner());
    ChatMessageCell* own = nullptr;
    for (ui::TableViewCell* c : chat->tableView()->visibleCells())
        if (auto* row = dynamic_cast<ChatMessageCell*>(c); row && row->bubbleMessageType() == 0)
            own = row;
    ASSERT_NE(own, nullptr);
    ui::Button* avatar = own->avatarButton();
    // The photo arrives from the loopback server and is fitted on a queue of its own.
    const auto at = [&](QPoint inAvatar) {
        const QImage shot = ui::renderView(&app().window());
        return shot.pixelColor(avatar->mapTo(&app().window(), QPoint(0, 0)) * 2 + inAvatar);
    };
    ASSERT_TRUE(runUntil([&] { return at(QPoint(40, 40)).name() == photo.name(); })) << "the photo shows";
    for (const QPoint corner : {QPoint(0, 0), QPoint(79, 0), QPoint(0, 79), QPoint(79, 79)}) {
        EXPECT_NE(at(corner).name(), photo.name()) << "corner " << corner.x() << "," << corner.y();
    }
    EXPECT_EQ(at(QPoint(40, 1)).name(), photo.name()) << "the edge between the corners is the photo's";
    EXPECT_FALSE(settledShot(&app().window(), "chat_own_picture").isEmpty());
}

// The time stamps over the messages are written in the phone's language (Chinese here,
// as the fixture sets it) and show whole at every phone width.
class RowsWholeChat : public ChatScreenTest {};

TEST_F(RowsWholeChat, TimeStampsAreInThePhonesLanguageAndWhole)
{
    signIn(kTeacherPhone, 4);
    storeRecord("18", "17", "-1", "下午三点接孩子", secondsOf(23, 20));
    EXPECT_EQ(ChatMessageCell::timeStampText(secondsOf(23, 20)), QStringLiteral("2015年3月4日 23:20"));
    for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
        SCOPED_TRACE(std::to_string(phone.width) + " points wide");
        const uitest::ScopedPhoneScreen screenGuard(phone.preset);
        auto chat = open(partner());
        advance(0.5);
        ui::TableView& t = *chat->tableView();
        t.layoutIfNeeded();
        int stamps = 0;
        for (ui::TableViewCell* c : t.visibleCells()) {
            auto* row = dynamic_cast<ChatMessageCell*>(c);
            if (!row || !row->showTimeStamp())
                continue;
            ++stamps;
            row->layoutIfNeeded();
            EXPECT_EQ(row->timeStampLabel()->text(), QStringLiteral("2015年3月4日 23:20"));
            EXPECT_TRUE(uitest::showsWholeText(*row->timeStampLabel()));
        }
        EXPECT_EQ(stamps, 1);
        nav->popViewController(false);
        pump();
    }
}

} // namespace
