// The contacts and the conversation list against the stand-in web service: the calls
// of each client kind, the second lines, the search, the row actions through the dialler
// and the message facade, the refused chat, the badges and times, and the reloads.
#include "Classes/model/HistoryContacts.h"
#include "Classes/session/Notifications.h"
#include "Classes/session/SDImageCache.h"
#include "Classes/social/ContactsViewController.h"
#include "Classes/social/MessageRecordViewController.h"
#include "Classes/views/EmojiText.h"
#include "Classes/views/MoreLabelCell.h"
#include "Classes/views/WebImageManager.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/ProgressHUD.h"
#include "Platform/UI/Services.h"
#include "SocialFixture.h"
#include "Tests/Classes/views/LoopbackImageServer.h"

#include <atomic>
#include <chrono>
#include <memory>

using namespace kv::social;
using namespace kv::social::test;

namespace {

nlohmann::json user(const std::string& index, const std::string& name, const std::string& type,
                    const std::string& phone, const std::string& status, nlohmann::json babies = nullptr,
                    const std::string& relation = "")
{
    nlohmann::json u = {{"index", index}, {"name", name},     {"type", type},
                        {"mobilephone", phone}, {"status", status}, {"relation", relation}};
    if (!babies.is_null()) u["babyindex"] = babies;
    return u;
}

// A conversation with `index`, named `name`, whose last message `text` came at `time`.
void talkedWith(const char* index, const char* name, const char* text, const char* time)
{
    kv::model::PersonInfo person;
    person.index = index;
    person.name = name;
    kv::model::HistoryContacts::updateHistoryContact(text, time, person, false);
}

class ContactScreensTest : public SocialFixture {
protected:
    void SetUp() override
    {
        SocialFixture::SetUp();
        const nlohmann::json teachers = {user("18", "李老师", "4", "138 0000-0000", "1"),
                                         user("21", "xAbc", "4", "13800000021", "0"),
                                         user("22", "a b", "4", "13800000022", "1"),
                                         user("23", "Élodie", "4", "13800000023", "1")};
        const nlohmann::json parents = {user("19", "王伟", "6", "13900000006", "1", {"301", "302"}, "妈妈"),
                                        user("24", "赵六", "6", "13900000024", "1", {"399"}, "爸爸")};
        const nlohmann::json classBabies = {{{"index", "301"}, {"name", "豆豆"}}, {{"index", "302"}, {"name", "米米"}}};
        for (const char* phone : {kTeacherPhone, kParentPhone, kHeadMasterPhone}) {
            nlohmann::json data = web.accountData(phone);
            data["contacts"] = {{"4", teachers}, {"6", parents}, {"2", nlohmann::json::array()}};
            data["class_babies"] = {{"5", classBabies}};
            data["classes"] = {{{"class_index", "5"}, {"name", "向日葵一班"}}, {{"class_index", "6"}, {"name", "小星星班"}}};
            web.setAccountData(phone, data);
        }
        ui::UrlOpener::clearForTesting();
    }
    void TearDown() override
    {
        ui::UrlOpener::clearForTesting();
        SocialFixture::TearDown();
    }

    std::shared_ptr<ContactsViewController> openContacts(int64_t kind)
    {
        auto contacts = std::make_shared<ContactsViewController>(services(kind));
        push(contacts);
        EXPECT_TRUE(runUntil([&] { return !contacts->contactrs().empty(); }));
        pump();
        return contacts;
    }
    std::shared_ptr<MessageRecordViewController> openList(int64_t kind)
    {
        auto list = std::make_shared<MessageRecordViewController>(services(kind));
        push(list);
        EXPECT_TRUE(runUntil([&] { return list->loadCount() > 0 && !list->isLoading(); }));
        pump();
        return list;
    }
    static QString second(ui::TableViewCell* cell)
    {
        auto* more = dynamic_cast<kv::MoreLabelCell*>(cell);
        return more ? more->secLabel()->text() : QString();
    }
    void saveBaby()
    {
        kv::model::BabyInfo baby;
        baby.index = "301";
        baby.name = "豆豆";
        baby.classIndex = "5";
        baby.className = "向日葵一班";
        babies->saveBaby(baby);
    }
};

TEST_F(ContactScreensTest, ContactsAreAskedForByClientKind)
{
    signIn(kParentPhone, 6);
    saveBaby();
    openContacts(6);
    auto asked = web.requestsFor("get_user_info");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].content.value("type", ""), "4");
    EXPECT_EQ(asked[0].content.value("babyindex", ""), "301");
    EXPECT_TRUE(web.requestsFor("get_class_baby").empty());
}

TEST_F(ContactScreensTest, ATeacherSeesParentsWithTheirChildren)
{
    signIn(kTeacherPhone, 4);
    auto contacts = openContacts(4);
    ASSERT_EQ(web.requestsFor("get_class_baby").size(), 1u);
    auto asked = web.requestsFor("get_user_info");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].content.value("babyindex", ""), "-1");
    // The teachers list carries parents too when the service names them there.
    ui::TableView& t = *contacts->aTableView();
    EXPECT_EQ(second(t.cellForRow({0, 0})), QStringLiteral("138 0000-0000"));
    kv::model::PersonInfo parent;
    parent.actorType = "6";
    parent.babyIndexs = std::vector<std::string>{"301", "302"};
    parent.relation = "妈妈";
    EXPECT_EQ(contacts->secondLine(parent), QStringLiteral("豆豆, 米米妈妈"));
    kv::model::PersonInfo stranger;
    stranger.actorType = "6";
    stranger.babyIndexs = std::vector<std::string>{"399"};
    stranger.relation = "爸爸";
    EXPECT_EQ(contacts->secondLine(stranger), QString());
    kv::model::PersonInfo teacher;
    teacher.actorType = "4";
    teacher.mobilephone = "13800000099";
    EXPECT_EQ(contacts->secondLine(teacher), QStringLiteral("13800000099"));
}

TEST_F(ContactScreensTest, SearchIgnoresCaseAndDiacriticsOnceEachInListOrder)
{
    signIn(kTeacherPhone, 4);
    auto contacts = openContacts(4);
    struct Case {
        QString text;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"ab", {"xAbc"}},
        {QStringLiteral("é"), {"Élodie"}},
        {"e", {"Élodie"}},
        {"ELO", {"Élodie"}},
        {"", {"李老师", "xAbc", "a b", "Élodie"}},
        {QStringLiteral("老师"), {"李老师"}},
    };
    for (const Case& c : cases) {
        contacts->filterContentForSearchText(c.text);
        std::vector<std::string> names;
        for (const auto& p : contacts->filteredContactrs()) names.push_back(p.name.value_or(""));
        EXPECT_EQ(names, c.names) << c.text.toStdString();
    }
    contacts->searchDisplay()->setActive(true);
    contacts->searchDisplay()->searchBar()->textField()->setText("ab");
    contacts->searchBarSearchButtonClicked(*contacts->searchDisplay()->searchBar());
    pump();
    EXPECT_EQ(contacts->searchDisplay()->searchResultsTableView()->numberOfRows(0), 1);
    EXPECT_FALSE(uitest::shot(&app().window(), "contacts_search").isEmpty());
}

// The search looks at each contact once, whatever the number of matches, and lists every
// match in list order, namesakes too.
TEST(OneFrameContacts, ASearchLooksAtEachContactOnce)
{
    const auto people = [](const std::vector<std::string>& names) {
        std::vector<kv::model::PersonInfo> out;
        for (const std::string& n : names) {
            kv::model::PersonInfo p;
            p.name = n;
            out.push_back(p);
        }
        return out;
    };
    struct Case {
        std::vector<std::string> names;
        QString text;
        std::vector<size_t> found;
    } cases[] = {
        {{"李老师", "xAbc", "a b", "Élodie", ""}, QStringLiteral("ab"), {1}},
        {{"李老师", "xAbc", "a b", "Élodie", ""}, QStringLiteral("ELO"), {3}},
        {{"李老师", "xAbc", "a b", "Élodie", ""}, QString(), {0, 1, 2, 3}}, // a nameless contact never
        {{"王伟", "王伟", "王"}, QStringLiteral("王伟"), {0, 1}},
        {{"xAbc"}, QStringLiteral("zz"), {}},
        {{}, QStringLiteral("a"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(ContactsViewController::searchNames(people(c.names), c.text).found, c.found);
    }

    std::vector<std::string> many;
    for (int i = 0; i < 600; ++i)
        many.push_back("家长" + std::to_string(i));
    const auto all = ContactsViewController::searchNames(people(many), QStringLiteral("家"));
    EXPECT_EQ(all.found.size(), many.size());
    EXPECT_LE(all.steps, many.size()) << "each match looked for among the matches before it";
}

TEST_F(ContactScreensTest, RowActionsGoThroughTheDiallerAndTheMessageFacade)
{
    signIn(kTeacherPhone, 4);
    auto contacts = openContacts(4);
    ui::TableView& t = *contacts->aTableView();
    EXPECT_FALSE(settledShot(&app().window(), "contacts").isEmpty());
    EXPECT_EQ(t.separatorInset(), ui::EdgeInsets{}) << "separators from the left edge";
    ASSERT_NE(t.cellForRow({0, 0}), nullptr);
    EXPECT_EQ(uitest::separatorAt(t.cellForRow({0, 0}), 0), QColor(0xC7, 0xC7, 0xCC));
    t.tapRow({0, 0});
    pump();
    ASSERT_EQ(ui::ActionSheet::visibleSheets().size(), 1u);
    ui::ActionSheet* sheet = ui::ActionSheet::visibleSheets()[0];
    ASSERT_EQ(sheet->numberOfButtons(), 4);
    EXPECT_EQ(sheet->buttonTitleAtIndex(0), QStringLiteral("打电话"));
    EXPECT_EQ(sheet->buttonTitleAtIndex(3), QStringLiteral("取消"));
    sheet->clickButton(0);
    pump();
    contacts->actionSheetClickedButtonAtIndex(*sheet, 1);
    EXPECT_EQ(ui::UrlOpener::openedUrls(), (QStringList{"tel://13800000000", "sms:13800000000"}));

    // "进入聊天" with a registered person pushes the chat with that partner.
    contacts->actionSheetClickedButtonAtIndex(*sheet, 2);
    pump();
    auto* chat = dynamic_cast<CSChatMessageViewController*>(nav->topViewController());
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(chat->linkMan()->index, "18");
    nav->popViewController(false);
    pump();
    EXPECT_EQ(contacts->chatDetailViewController(), nullptr);
}

TEST_F(ContactScreensTest, NoChatWithAnUnregisteredPerson)
{
    signIn(kTeacherPhone, 4);
    auto contacts = openContacts(4);
    contacts->aTableView()->tapRow({0, 1}); // xAbc, not registered
    pump();
    ASSERT_EQ(ui::ActionSheet::visibleSheets().size(), 1u);
    ui::ActionSheet::visibleSheets()[0]->clickButton(2);
    pump();
    EXPECT_EQ(nav->topViewController(), contacts.get());
    auto find = [&] {
        for (QObject* c : contacts->view()->children()) {
            if (auto* hud = dynamic_cast<ui::ProgressHUD*>(c)) return hud;
        }
        return static_cast<ui::ProgressHUD*>(nullptr);
    };
    ui::ProgressHUD* hud = find();
    ASSERT_NE(hud, nullptr);
    EXPECT_EQ(hud->labelText(), QStringLiteral("不能与非注册用户聊天"));
    EXPECT_EQ(hud->minSize(), QSizeF(160, 90));
    advance(1.5);
    EXPECT_NE(find(), nullptr);
    advance(1.5);
    EXPECT_EQ(find(), nullptr);
}

TEST_F(ContactScreensTest, BadgesAndTimes)
{
    const std::pair<int64_t, const char*> badges[] = {{0, ""}, {1, "1"}, {99, "99"}, {100, "99+"}, {250, "99+"}};
    for (const auto& [count, text] : badges) EXPECT_EQ(MessageRecordViewController::badgeText(count), text) << count;
    EXPECT_EQ(MessageRecordViewController::timeText("0"), QStringLiteral("01-01 08:00"));
    kv::model::PersonInfo parent;
    kv::model::BabyInfo a, b;
    a.name = "A";
    b.name = "B";
    parent.babys = {a, b};
    parent.relation = "爸爸";
    EXPECT_EQ(MessageRecordViewController::relationDescription(parent), QStringLiteral("A, B的 爸爸"));
    // Without a relation the line stays empty, as without babies.
    parent.relation.reset();
    EXPECT_EQ(MessageRecordViewController::relationDescription(parent), QString());
    parent.relation = "";
    EXPECT_EQ(MessageRecordViewController::relationDescription(parent), QString());
    parent.relation = "爸爸";
    parent.babys.clear();
    EXPECT_EQ(MessageRecordViewController::relationDescription(parent), QString());
}

// A parent's conversation whose contact names babies of the class but no relation: in a
// teacher's list the line under the name stays empty (the babies' names alone would read
// as who the person is), while one with a relation reads "babies的 relation".
class RoundFaultsConversations : public ContactScreensTest {};

TEST_F(RoundFaultsConversations, ABabysParentWithoutARelationHasNoSecondLine)
{
    nlohmann::json data = web.accountData(kTeacherPhone);
    data["contacts"]["6"].push_back(user("25", "孙丽", "6", "13900000025", "1", {"301"}, ""));
    web.setAccountData(kTeacherPhone, data);
    signIn(kTeacherPhone, 4);
    talkedWith("25", "孙丽", "收到", "1425434700");     // no relation
    talkedWith("19", "王伟", "谢谢老师", "1425434760"); // "妈妈"
    auto list = openList(4);
    ui::TableView& t = *list->aTableView();
    ASSERT_EQ(t.numberOfRows(1), 2);
    for (int r = 0; r < 2; ++r) {
        const std::string index = list->historyContacts()[static_cast<size_t>(r)].index.value_or("");
        auto* row = dynamic_cast<kv::MoreLabelCell*>(t.cellForRow({1, r}));
        ASSERT_NE(row, nullptr);
        SCOPED_TRACE(index);
        EXPECT_EQ(row->secLabel()->text(), index == "25" ? QString() : QStringLiteral("豆豆, 米米的 妈妈"));
    }
}

TEST_F(ContactScreensTest, TheListShowsGroupsAndConversations)
{
    signIn(kTeacherPhone, 4);
    kv::model::PersonInfo parent;
    parent.index = "19";
    parent.name = "旧名字";
    kv::model::HistoryContacts::updateHistoryContact("谢谢老师", "1425434700", parent, false);
    kv::model::PersonInfo other;
    other.index = "31";
    other.name = "不在通讯录";
    for (int i = 0; i < 120; ++i)
        kv::model::HistoryContacts::updateHistoryContact("在吗", "1425434760", other, false);
    kv::model::HistoryContacts::updateGroupMsg("明天见", "1425434800", "李老师", "5", false);
    auto list = openList(4);
    ui::TableView& t = *list->aTableView();
    ASSERT_EQ(t.numberOfRows(0), 1);
    ASSERT_EQ(t.numberOfRows(1), 2);
    auto* group = dynamic_cast<kv::MoreLabelCell*>(t.cellForRow({0, 0}));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->titleLabel()->text(), QStringLiteral("向日葵一班"));
    EXPECT_EQ(group->tipText(), QStringLiteral("1"));
    for (int r = 0; r < 2; ++r) {
        auto* row = dynamic_cast<kv::MoreLabelCell*>(t.cellForRow({1, r}));
        ASSERT_NE(row, nullptr);
        if (list->historyContacts()[static_cast<size_t>(r)].index == "19") {
            EXPECT_EQ(row->titleLabel()->text(), QStringLiteral("王伟"));
            EXPECT_EQ(row->secLabel()->text(), QStringLiteral("豆豆, 米米的 妈妈"));
            EXPECT_EQ(row->tipText(), QStringLiteral("1"));
        } else {
            EXPECT_EQ(row->titleLabel()->text(), QStringLiteral("不在通讯录"));
            EXPECT_EQ(row->secLabel()->text(), QString());
            EXPECT_EQ(row->tipText(), QStringLiteral("99+"));
        }
    }
    EXPECT_FALSE(settledShot(&app().window(), "conversation_list").isEmpty());
    EXPECT_EQ(uitest::separatorAt(t.cellForRow({1, 0}), 0), QColor(0xC7, 0xC7, 0xCC)) << "from the left edge";

    // A private row is cleared before its chat opens; the group row after it.
    const int row19 = list->historyContacts()[0].index == "19" ? 0 : 1;
    t.tapRow({1, row19});
    pump();
    auto* chat = dynamic_cast<CSChatMessageViewController*>(nav->topViewController());
    ASSERT_NE(chat, nullptr);
    for (const auto& p : kv::model::HistoryContacts::QueryHistoryContacts(false)) {
        if (p.index == "19") {
            EXPECT_EQ(p.unReadMsgCount, 0);
        }
    }
    nav->popViewController(false);
    pump();
    t.tapRow({0, 0});
    pump();
    chat = dynamic_cast<CSChatMessageViewController*>(nav->topViewController());
    ASSERT_NE(chat, nullptr);
    EXPECT_FALSE(chat->linkMan());
    EXPECT_EQ(chat->conversationGroupIndex(), "5");
    EXPECT_EQ(kv::model::HistoryContacts::QueryHistoryContacts(true)[0].unReadMsgCount, 0);
}

// A peer's last message of megabytes: each row of the conversation list lays out its start
// and "…", the group's row (a teacher's and a parent's second line) and a teacher's
// message line alike.
class OneFrameConversationList : public ContactScreensTest {};

TEST_F(OneFrameConversationList, ALastMessageOfMegabytesShowsItsStart)
{
    signIn(kTeacherPhone, 4);
    std::string text;
    for (int i = 0; text.size() < 1000 * 1000; ++i)
        text += "第" + std::to_string(i) + "行，今天孩子们在园里玩得很好 #[face/png/f_static_001.png]#\n";
    kv::model::PersonInfo parent;
    parent.index = "19";
    parent.name = "王伟";
    kv::model::HistoryContacts::updateHistoryContact(text, "1425434700", parent, false);
    kv::model::HistoryContacts::updateGroupMsg(text, "1425434800", "李老师", "5", false);
    const auto expectStart = [](const QString& shown, const char* what) {
        SCOPED_TRACE(what);
        EXPECT_LE(shown.size(), kv::kLaidOutTextLimit);
        EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    };
    for (int64_t kind : {int64_t{4}, int64_t{6}}) {
        SCOPED_TRACE(kind);
        auto list = openList(kind);
        ui::TableView& t = *list->aTableView();
        ASSERT_EQ(t.numberOfRows(1), 1);
        if (kind == 4) {
            auto* row = dynamic_cast<kv::MoreLabelCell*>(t.cellForRow({1, 0}));
            ASSERT_NE(row, nullptr);
            ASSERT_TRUE(row->thirdLabel()->attributedText());
            expectStart(row->thirdLabel()->attributedText()->string(), "a teacher's message line");
            expectStart(second(t.cellForRow({0, 0})), "the group's row");
        } else {
            expectStart(second(t.cellForRow({1, 0})), "a parent's second line");
        }
        nav->popViewController(false);
        pump();
    }
}

TEST_F(ContactScreensTest, APartnersAvatarArrivingLateNeverLandsOnTheGroupRowThatTookItsCell)
{
    viewstest::LoopbackImageServer server;
    server.serve("/partner.png", {200, "image/png", viewstest::pngOf(60, 60, Qt::red)});
    server.hold("/partner.png");
    kv::SDImageCache cache("conversations", root_ / "Caches");
    kv::WebImageManager images(cache, std::make_shared<platform::HttpClient>());
    signIn(kTeacherPhone, 4);
    kv::model::PersonInfo partner;
    partner.index = "31";
    partner.name = "不在通讯录";
    partner.avatarUrl = server.url("/partner.png");
    kv::model::HistoryContacts::updateHistoryContact("在吗", "1425434760", partner, false);
    kv::ScreenServices s = services(4);
    s.imageDownloader = &images;
    auto list = std::make_shared<MessageRecordViewController>(s);
    push(list);
    ASSERT_TRUE(runUntil([&] { return list->loadCount() > 0 && !list->isLoading(); }));
    pump();
    // A list one point high has one cell: the partner's row takes it from the group row
    // and asks for the avatar, then the group row takes it back while the avatar is on its
    // way.
    auto* table = new ui::TableView(QRectF(0, 0, 320, 1), ui::TableView::Style::Plain, list->view());
    table->setDataSource(list.get());
    table->reloadData();
    auto* cell = table->cellForRow({0, 0});
    ASSERT_NE(cell, nullptr);
    table->setContentOffset(table->rectForRow({1, 0}).topLeft());
    pump();
    ASSERT_EQ(table->cellForRow({1, 0}), cell);
    ASSERT_TRUE(runUntil([&] { return server.requests("/partner.png") == 1; }));
    table->setContentOffset(QPointF(0, 0));
    pump();
    auto* group = dynamic_cast<kv::MoreLabelCell*>(table->cellForRow({0, 0}));
    ASSERT_EQ(group, cell);
    const qint64 groupPicture = group->avatarImageView()->image().pixels().cacheKey();
    server.release("/partner.png");
    ASSERT_TRUE(runUntil([&] {
        return cache.imageFromMemoryCacheForKey(server.url("/partner.png")) != nullptr && images.downloadCount() == 0;
    }));
    pump();
    EXPECT_EQ(group->avatarImageView()->image().pixels().cacheKey(), groupPicture)
        << "the partner's avatar landed on the group row";
    table->setDataSource(nullptr);
    delete table;
    cache.waitForDiskQueue();
}

TEST_F(ContactScreensTest, OneReloadAfterACoveredNotice)
{
    signIn(kTeacherPhone, 4);
    auto list = openList(4);
    const int loads = list->loadCount();
    auto chat = std::make_shared<CSChatMessageViewController>(services(4));
    push(chat);
    platform::NotificationCenter::defaultCenter().post(kv::kReloadUnreadMsg);
    platform::NotificationCenter::defaultCenter().post(kv::kReloadUnreadMsg);
    pump();
    EXPECT_TRUE(list->needReload());
    EXPECT_EQ(list->loadCount(), loads);
    nav->popViewController(false);
    pump();
    ASSERT_TRUE(runUntil([&] { return !list->isLoading(); }));
    pump();
    EXPECT_EQ(list->loadCount(), loads + 1);
    EXPECT_FALSE(list->needReload());
}

TEST_F(ContactScreensTest, TheMainQueueRunsDuringAReloadOnTop)
{
    signIn(kTeacherPhone, 4);
    auto list = openList(4);
    const int loads = list->loadCount();
    // The next contact query takes a while to answer.
    web.setActionReply("get_user_info", standin::Reply::slow(std::chrono::milliseconds(300)));
    kv::model::PersonInfo parent;
    parent.index = "19";
    kv::model::HistoryContacts::updateHistoryContact("新消息", "1425434700", parent, false);
    platform::NotificationCenter::defaultCenter().post(kv::kReloadUnreadMsg);
    EXPECT_TRUE(list->isLoading());
    bool ran = false;
    platform::MainQueue::post([&] { ran = true; });
    pump();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(list->isLoading());
    // A second notice during the load gives one more load after it.
    platform::NotificationCenter::defaultCenter().post(kv::kReloadUnreadMsg);
    ASSERT_TRUE(runUntil([&] { return list->loadCount() == loads + 2 && !list->isLoading(); }));
    EXPECT_EQ(list->historyContacts().size(), 1u);
}

// The conversation list stays in the teacher's hand while it refreshes: a polled message
// reloads it with no overlay, the rows shown stay until the new ones come, and the back
// button leaves at once; the answer for a list that has gone touches nothing.
class NothingForNobodyConversationList : public ContactScreensTest {
protected:
    // The next contact query is answered as the stand-in answers it, 5 s later (or when
    // the test lets it go); the ones after it at once.
    void holdTheNextContactQuery()
    {
        standin::ActionHandler real = web.action("get_user_info");
        ASSERT_TRUE(real);
        auto held = std::make_shared<std::atomic<bool>>(false);
        web.setAction("get_user_info", [real, held](const standin::RecordedRequest& req) {
            standin::Reply reply = real(req);
            if (!held->exchange(true))
                reply.delay = std::chrono::seconds(5);
            return reply;
        });
    }
    // A progress overlay showing anywhere under `view`.
    static bool anyOverlayUnder(ui::View* view)
    {
        if (!view)
            return false;
        if (auto* hud = dynamic_cast<ui::ProgressHUD*>(view); hud && hud->isShowing())
            return true;
        for (ui::View* v : view->subviews()) {
            if (anyOverlayUnder(v))
                return true;
        }
        return false;
    }
    // A finger on the list's back button, through the window.
    void tapBack(MessageRecordViewController& list)
    {
        ASSERT_TRUE(list.navigationItem().leftBarButtonItem);
        QWidget* back = list.navigationItem().leftBarButtonItem->customView();
        ASSERT_TRUE(back && back->isVisible());
        ui::Window& window = app().window();
        uitest::tapAt(&window, QPointF(back->mapTo(&window, back->rect().center())));
        pump();
    }
    // A message from the teacher 李老师 (18), filed as the main screen files a polled one,
    // and the notice it posts.
    static void polledMessage(const std::string& text, const std::string& time)
    {
        kv::model::PersonInfo teacher;
        teacher.index = "18";
        teacher.name = "李老师";
        kv::model::HistoryContacts::updateHistoryContact(text, time, teacher, false);
        platform::NotificationCenter::defaultCenter().post(kv::kReloadUnreadMsg);
    }
};

TEST_F(NothingForNobodyConversationList, APolledMessageReloadsWithoutAnOverlayAndBackLeavesAtOnce)
{
    signIn(kParentPhone, 6);
    saveBaby();
    kv::model::PersonInfo teacher;
    teacher.index = "18";
    teacher.name = "李老师";
    kv::model::HistoryContacts::updateHistoryContact("明天见", "1425434700", teacher, false);
    auto list = openList(6);
    ui::TableView& t = *list->aTableView();
    ASSERT_EQ(t.numberOfRows(1), 1);
    ASSERT_EQ(second(t.cellForRow({1, 0})), QStringLiteral("明天见"));
    const int loads = list->loadCount();

    // The contacts query of the reload is held at the service.
    holdTheNextContactQuery();
    polledMessage("新消息", "1425434760");
    ASSERT_TRUE(runUntil([&] { return web.heldCount() == 1; })) << "the reload asks for the contacts";
    advance(1); // long enough for an overlay to have faded in
    EXPECT_TRUE(list->isLoading());
    EXPECT_FALSE(anyOverlayUnder(nav->view())) << "an overlay covers the list and its back button";
    EXPECT_EQ(second(t.cellForRow({1, 0})), QStringLiteral("明天见")) << "the rows stay until the new ones come";
    web.releaseHeld();
    ASSERT_TRUE(runUntil([&] { return list->loadCount() == loads + 1 && !list->isLoading(); }));
    pump();
    ASSERT_EQ(t.numberOfRows(1), 1);
    EXPECT_EQ(second(t.cellForRow({1, 0})), QStringLiteral("新消息"));

    // Another message, its query held again: the back button pops the list at once, and
    // the late answer reaches no screen.
    holdTheNextContactQuery();
    polledMessage("再来一条", "1425434820");
    ASSERT_TRUE(runUntil([&] { return web.heldCount() == 1; }));
    advance(1);
    EXPECT_FALSE(anyOverlayUnder(nav->view()));
    tapBack(*list);
    EXPECT_NE(nav->topViewController(), list.get()) << "the back button did not pop the list";
    std::weak_ptr<MessageRecordViewController> gone = list;
    list.reset();
    pump();
    EXPECT_TRUE(gone.expired()) << "the reload keeps the list that went";
    web.releaseHeld();
    // The answer comes back to nobody; the fixture waits for the reload's work to end.
}

// A conversation tapped while the list reloads without its overlay: the reload may have
// read the conversation index before the tap marked the conversation read, and its rows
// must not bring the badge back.
class RoughEdgesConversationList : public NothingForNobodyConversationList {
protected:
    // The next question for the class's children is answered 5 s later (or when the test
    // lets it go). A load asks it after it has read the conversation index.
    void holdTheNextClassQuery()
    {
        standin::ActionHandler real = web.action("get_class_baby");
        ASSERT_TRUE(real);
        auto held = std::make_shared<std::atomic<bool>>(false);
        web.setAction("get_class_baby", [real, held](const standin::RecordedRequest& req) {
            standin::Reply reply = real(req);
            if (!held->exchange(true))
                reply.delay = std::chrono::seconds(5);
            return reply;
        });
    }
};

TEST_F(RoughEdgesConversationList, AConversationTappedDuringAReloadShowsNoBadgeAfterIt)
{
    signIn(kTeacherPhone, 4);
    // A class without children: every load asks for them, after the conversation index.
    nlohmann::json data = web.accountData(kTeacherPhone);
    data["class_babies"] = {{"5", nlohmann::json::array()}};
    web.setAccountData(kTeacherPhone, data);
    kv::model::PersonInfo parent;
    parent.index = "19";
    parent.name = "王伟";
    kv::model::HistoryContacts::updateHistoryContact("谢谢老师", "1425434700", parent, false);
    auto list = openList(4);
    ui::TableView& t = *list->aTableView();
    ASSERT_EQ(t.numberOfRows(1), 1);
    auto* row = dynamic_cast<kv::MoreLabelCell*>(t.cellForRow({1, 0}));
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->tipText(), QStringLiteral("1"));
    const int loads = list->loadCount();

    // A polled message from someone else reloads the list; the reload has read the
    // conversation index (the partner's one unread message) and waits for the service.
    holdTheNextClassQuery();
    polledMessage("明天见", "1425434760");
    ASSERT_TRUE(runUntil([&] { return web.heldCount() == 1; }));
    ASSERT_TRUE(list->isLoading());
    const int partnerRow = list->historyContacts()[0].index == "19" ? 0 : 1;
    t.tapRow({1, partnerRow});
    pump();
    ASSERT_NE(dynamic_cast<CSChatMessageViewController*>(nav->topViewController()), nullptr);
    web.releaseHeld();
    ASSERT_TRUE(runUntil([&] { return list->loadCount() > loads && !list->isLoading(); }));
    pump();
    nav->popViewController(false);
    pump();
    ASSERT_TRUE(runUntil([&] { return !list->isLoading(); }));
    pump();
    ASSERT_EQ(t.numberOfRows(1), 2);
    for (int r = 0; r < 2; ++r) {
        if (list->historyContacts()[static_cast<size_t>(r)].index != "19")
            continue;
        EXPECT_EQ(list->historyContacts()[static_cast<size_t>(r)].unReadMsgCount, 0);
        row = dynamic_cast<kv::MoreLabelCell*>(t.cellForRow({1, r}));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->tipText(), QString()) << "the badge came back with the reload's older count";
    }
}

// A message time the conversation index holds is seconds since 1970 as text; one the
// clock cannot hold (beyond about ±9.2e9 s, or beyond a 64-bit integer) shows no time, as
// a damaged or hand-made file may hold one.
TEST(NothingForNobodyConversationTimes, ATimeOutsideTheClocksRangeShowsNoTime)
{
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"0", "01-01 08:00"},
        {"1425434700", "03-04 10:05"},
        {"9200000000", "07-15 19:33"},
        {"9300000000", ""},
        {"-9300000000", ""},
        {"99999999999999999999", ""},
        {"-99999999999999999999", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageRecordViewController::timeText(c.stored), QString::fromUtf8(c.shown)) << c.stored;
}

// The contacts and the conversation list at the three phone widths: a contact's name
// keeps the room its row gives it beside the disclosure mark, and a conversation's last
// message is drawn under its second line.
class RowsWholeContactRows : public ContactScreensTest {};

TEST_F(RowsWholeContactRows, ANameShowsWholeBesideTheDisclosureMark)
{
    // Wider than an accessory would leave a title at 320 points (100), within 130.
    const QString name = QStringLiteral("欧阳老师 Ouyang");
    const double needs = QFontMetricsF(ui::Label::systemFont(16)).horizontalAdvance(name);
    ASSERT_GT(needs, 100);
    ASSERT_LE(needs, 130);
    nlohmann::json data = web.accountData(kTeacherPhone);
    data["contacts"]["4"][0]["name"] = name.toStdString();
    web.setAccountData(kTeacherPhone, data);
    signIn(kTeacherPhone, 4);
    for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
        SCOPED_TRACE(std::to_string(phone.width) + " points wide");
        const uitest::ScopedPhoneScreen screenGuard(phone.preset);
        auto contacts = openContacts(4);
        ui::TableView& t = *contacts->aTableView();
        t.layoutIfNeeded();
        auto* row = dynamic_cast<kv::MoreLabelCell*>(t.cellForRow({0, 0}));
        ASSERT_NE(row, nullptr);
        row->layoutIfNeeded();
        EXPECT_EQ(row->titleLabel()->text(), name);
        EXPECT_EQ(row->accessoryType(), ui::TableViewCell::Accessory::DisclosureIndicator);
        EXPECT_TRUE(uitest::showsWholeText(*row->titleLabel()));
        EXPECT_LE(row->titleLabel()->frame().right(), row->contentView()->bounds().width());
        EXPECT_TRUE(uitest::showsWholeText(*row->secLabel()));
        nav->popViewController(false);
        pump();
    }
}

TEST_F(RowsWholeContactRows, AConversationsLastMessageIsDrawn)
{
    signIn(kTeacherPhone, 4);
    kv::model::PersonInfo parent;
    parent.index = "19";
    parent.name = "王伟";
    const QString message = QStringLiteral("谢谢老师，明天见");
    kv::model::HistoryContacts::updateHistoryContact(message.toStdString(), "1425434700", parent, false);
    for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
        SCOPED_TRACE(std::to_string(phone.width) + " points wide");
        const uitest::ScopedPhoneScreen screenGuard(phone.preset);
        auto list = openList(4);
        ui::TableView& t = *list->aTableView();
        t.layoutIfNeeded();
        auto* row = dynamic_cast<kv::MoreLabelCell*>(t.cellForRow({1, 0}));
        ASSERT_NE(row, nullptr);
        row->layoutIfNeeded();
        ui::renderView(row, 2);
        const kv::MCGifEmojiLabel* third = row->thirdLabel();
        ASSERT_NE(third->textFrame(), nullptr);
        EXPECT_EQ(third->textFrame()->visibleStringRange().length, message.length()) << "the message, drawn whole";
        EXPECT_LE(third->frame().bottom(), row->contentView()->bounds().height()) << "within its row";
        EXPECT_GE(third->frame().top(), row->titleLabel()->frame().bottom());
        EXPECT_TRUE(uitest::showsWholeText(*row->titleLabel()));
        EXPECT_TRUE(uitest::showsWholeText(*row->timeLabel()));
        EXPECT_LE(row->titleLabel()->frame().right(), row->timeLabel()->frame().left());
        nav->popViewController(false);
        pump();
    }
}

// The session's class-member list holds another class: a head teacher (or a teacher)
// opened class 6 in the class list. The contacts and the conversation list name each
// parent's children from the own class 5, never from class 6.
class OwnListsAndTextsContacts : public ContactScreensTest {
protected:
    void SetUp() override
    {
        ContactScreensTest::SetUp();
        if (HasFatalFailure())
            return;
        for (const char* phone : {kTeacherPhone, kHeadMasterPhone}) {
            nlohmann::json data = web.accountData(phone);
            data["class_babies"]["6"] = {{{"index", "399"}, {"name", "星星"}}};
            web.setAccountData(phone, data);
        }
        // The head teacher's contacts name the parents too, as the service may.
        nlohmann::json data = web.accountData(kHeadMasterPhone);
        data["contacts"]["4"] = {user("18", "李老师", "4", "13800000018", "1"),
                                 user("19", "王伟", "6", "13900000006", "1", {"301", "302"}, "妈妈"),
                                 user("24", "赵六", "6", "13900000024", "1", {"399"}, "爸爸")};
        web.setAccountData(kHeadMasterPhone, data);
    }
    // What the class detail of class 6 leaves in the session.
    void openedAnotherClass()
    {
        uitest::TestBodyWork loading;
        int64_t error = -9;
        ASSERT_EQ(session->getClassMembers(true, "6", error).size(), 1u);
    }
};

TEST_F(OwnListsAndTextsContacts, TheContactsNameTheChildrenOfTheOwnClass)
{
    signIn(kHeadMasterPhone, 2);
    openedAnotherClass();
    auto contacts = openContacts(2);
    ui::TableView& t = *contacts->aTableView();
    ASSERT_EQ(t.numberOfRows(0), 3);
    EXPECT_EQ(second(t.cellForRow({0, 1})), QStringLiteral("豆豆, 米米妈妈"));
    EXPECT_EQ(second(t.cellForRow({0, 2})), QString()) << "a baby of another class is not named";
    EXPECT_EQ(web.requestsFor("get_class_baby").back().content.value("classindex", ""), "5");
    EXPECT_FALSE(settledShot(&app().window(), "contacts_after_another_class").isEmpty());
}

TEST_F(OwnListsAndTextsContacts, TheConversationListNamesTheChildrenOfTheOwnClass)
{
    signIn(kTeacherPhone, 4);
    openedAnotherClass();
    talkedWith("19", "王伟", "谢谢老师", "1425434700"); // a mother
    talkedWith("24", "赵六", "收到", "1425434760");     // a father
    auto list = openList(4);
    ui::TableView& t = *list->aTableView();
    ASSERT_EQ(t.numberOfRows(1), 2);
    for (int r = 0; r < 2; ++r) {
        auto* row = dynamic_cast<kv::MoreLabelCell*>(t.cellForRow({1, r}));
        ASSERT_NE(row, nullptr);
        const bool isMother = list->historyContacts()[static_cast<size_t>(r)].index == "19";
        SCOPED_TRACE(isMother ? "王伟" : "赵六");
        EXPECT_EQ(row->secLabel()->text(), isMother ? QStringLiteral("豆豆, 米米的 妈妈") : QString());
    }
    EXPECT_FALSE(settledShot(&app().window(), "conversation_list_after_another_class").isEmpty());
}

} // namespace
