// The class list, the class detail and the class roster against the stand-in web
// service: rows and counts, the name search, the empty segments, the baby detail and the
// chat they open, the roster's class by client kind, and the first queries running off
// the main thread.
#include "Classes/school/BabyPrzeListViewController.h"
#include "Classes/school/ClassListTeacherBabyDetailController.h"
#include "Classes/school/ClassListViewController.h"
#include "Classes/school/ClassMembersViewController.h"
#include "Classes/school/TeacherCell.h"
#include "Classes/session/SDImageCache.h"
#include "Classes/views/MoreLabelCell.h"
#include "Classes/views/ScreenReceivers.h"
#include "Platform/UI/ActionSheet.h"
#include "Platform/UI/Colors.h"
#include "Platform/UI/Keyboard.h"
#include "SchoolScreenFixture.h"

#include <QLineEdit>

#include <atomic>
#include <future>

using namespace kv::school;
using namespace schooltest;
using namespace std::chrono_literals;

namespace {

// Registered below under the baby detail screen's name, so a tap that opens that screen builds one
// of these. It keeps the last BabyInfo it was handed and stays empty until then, which lets a test
// check both which baby arrived and whether its avatar came with it.
class BabyDetailDouble : public ui::ViewController, public kv::BabyInfoReceiver {
public:
    void setBabyInfo(const kv::model::BabyInfo& b) override { baby = b; }
    std::optional<kv::model::BabyInfo> baby;
};

// Registered under the chat screen's name. Only the link man is kept, empty until set; the group
// index and member map are accepted and dropped, because these tests open one-to-one chats only.
class ChatDouble : public ui::ViewController, public kv::ChatPartnerReceiver {
public:
    void setLinkMan(const std::optional<kv::model::PersonInfo>& p) override { linkMan = p; }
    void setGroupIndex(const std::string&) override {}
    void setGroupMemberDic(const std::map<std::string, kv::model::PersonInfo>&) override {}
    std::optional<kv::model::PersonInfo> linkMan;
};

// Namespace-scope objects, so they are built during static initialization, before any test body
// asks the registry for a screen by name.
ui::RegisterScreen<BabyDetailDouble> babyDetail("BabyDetailInfoViewController");
ui::RegisterScreen<ChatDouble> chat("CSChatMessageViewController");
// The real reward list over the process's own services.
[[maybe_unused]] const bool prizeList = [] {
    // The immediately invoked lambda exists only to run this registration at static
    // initialization; its bool result is never read. Each request for the name builds a fresh list
    // with default-constructed ScreenServices.
    ui::ViewControllerRegistry::registerClass("BabyPrzeListViewController", [] {
        return std::make_shared<BabyPrzeListViewController>(kv::ScreenServices{});
    });
    return true;
}();

// Reads row `row` of section 0. It yields an empty QString when the row has no cell or the cell is
// not a MoreLabelCell, so a missing or wrong row fails the string comparison instead of
// dereferencing null.
QString rowTitle(ui::TableView& table, int row)
{
    auto* cell = dynamic_cast<kv::MoreLabelCell*>(table.cellForRow({0, row}));
    return cell ? cell->titleLabel()->text() : QString();
}

// Same lookup as rowTitle, but for the cell's second label: the counts on the class list, the
// phone number on a teacher row and the sex on a baby row.
QString rowSecond(ui::TableView& table, int row)
{
    auto* cell = dynamic_cast<kv::MoreLabelCell*>(table.cellForRow({0, row}));
    return cell ? cell->secLabel()->text() : QString();
}

class ClassScreensTest : public SchoolScreenTest {
protected:
    // Pushes a new list, waits for its first query to finish, then lays out the table so
    // cellForRow has cells to return. The wait is an EXPECT rather than an ASSERT, so a timeout is
    // still reported and the list is still returned to the caller.
    std::shared_ptr<ClassListViewController> openList()
    {
        auto list = std::make_shared<ClassListViewController>(services());
        push(list);
        EXPECT_TRUE(settle([&] { return !list->isLoading(); }));
        list->classListTableView()->layoutIfNeeded();
        return list;
    }
    // Assumes a tap on a class row pushes the detail onto the navigation stack. If it does not,
    // the cast of the top screen yields null and the EXPECT reports it. Null is then returned,
    // which is why every caller asserts on the result before using it.
    std::shared_ptr<ClassListTeacherBabyDetailController> openDetail(ClassListViewController& list, int row)
    {
        list.classListTableView()->tapRow({0, row});
        pump();
        auto detail = std::dynamic_pointer_cast<ClassListTeacherBabyDetailController>(nav->viewControllers().back());
        EXPECT_TRUE(detail);
        if (detail) {
            EXPECT_TRUE(settle([&] { return !detail->isLoading(); }));
            uitest::findView<ui::TableView>(*detail, "teacherBabyDetail")->layoutIfNeeded();
        }
        return detail;
    }
    // Focus comes first, with a pump, so that the edit lands in a focused editor. Clearing before
    // inserting replaces the previous query, so cases typed one after another in a loop never pile
    // their text together.
    void type(ui::SearchBar& bar, const QString& text)
    {
        bar.becomeFirstResponder();
        pump();
        bar.textField()->editor()->clear();
        bar.textField()->editor()->insert(text);
        pump();
    }
};

TEST_F(ClassScreensTest, ListsEachClassWithTheCountsOfTheListReply)
{
    auto list = openList();
    ui::TableView& table = *list->classListTableView();
    // schoolData holds two classes; row 0 is the teacher's own class 5.
    ASSERT_EQ(table.numberOfRows(0), 2);
    EXPECT_EQ(rowTitle(table, 0), QStringLiteral("向日葵一班"));
    // Two babies in the list reply, three when the class is asked for its members.
    EXPECT_EQ(rowSecond(table, 0), QStringLiteral("老师1人 学生2人"));
    // The second class has no members, so both counts read zero.
    EXPECT_EQ(rowSecond(table, 1), QStringLiteral("老师0人 学生0人"));
    EXPECT_EQ(list->title(), QStringLiteral("班级列表"));
    // Opening the list and laying it out sends exactly one class query; repeated layouts must not
    // ask again.
    EXPECT_EQ(web.requestsFor("query_school_class").size(), 1u);
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("班级列表向日葵一班老师人学生"), table.font()));
    pump();
    settledShot(&app().window(), "class_list");
}

TEST_F(ClassScreensTest, TheMainQueueRunsWhileTheFirstRepliesAreDelayed)
{
    const nlohmann::json classes = schoolData()["classes"];
    // The class query answers with the same classes, only 400 ms late, so the list is still
    // loading while the test checks the main queue.
    web.setAction("query_school_class", [classes](const standin::RecordedRequest&) {
        standin::Reply r = standin::Reply::ok({{"class", classes}});
        r.delay = 400ms;
        return r;
    });
    auto list = std::make_shared<ClassListViewController>(services());
    push(list);
    // Right after the push the delayed reply cannot have arrived yet, so the screen must report
    // that it is loading.
    ASSERT_TRUE(list->isLoading());
    bool ran = false;
    // If the first query blocked the main thread, this posted block would not run during the pump
    // and `ran` would stay false.
    platform::MainQueue::post([&] { ran = true; });
    pump();
    EXPECT_TRUE(ran);
    // Still loading after the pump, so the pump returned well inside the 400 ms delay rather than
    // waiting for the reply.
    EXPECT_TRUE(list->isLoading());
    ASSERT_TRUE(settle([&] { return !list->isLoading(); }));
    EXPECT_EQ(list->classListArray().size(), 2u);

    // The member query gets the same 400 ms delay, repeating the check for the class detail's
    // first load.
    web.setAction("get_class_baby", [](const standin::RecordedRequest&) {
        standin::Reply r = standin::Reply::ok({{"baby", nlohmann::json::array()}});
        r.delay = 400ms;
        return r;
    });
    list->classListTableView()->layoutIfNeeded();
    list->classListTableView()->tapRow({0, 0});
    pump();
    auto detail = std::dynamic_pointer_cast<ClassListTeacherBabyDetailController>(nav->viewControllers().back());
    ASSERT_TRUE(detail);
    EXPECT_TRUE(detail->isLoading());
    ran = false;
    platform::MainQueue::post([&] { ran = true; });
    pump();
    EXPECT_TRUE(ran);
    ASSERT_TRUE(settle([&] { return !detail->isLoading(); }));
}

TEST_F(ClassScreensTest, SearchFindsNamesIgnoringCaseAndDiacriticsInListOrder)
{
    auto list = openList();
    ui::SearchDisplayController* search = list->searchDisplayController();
    ASSERT_TRUE(search);
    // "a" and "ABC" both match "Ábc 二班", showing that case and the accent are ignored. "班" matches
    // both classes, and they come back in list order. "三班" matches nothing.
    struct Case {
        QString text;
        std::vector<std::string> classes;
    } cases[] = {
        {QStringLiteral("a"), {"Ábc 二班"}},
        {QStringLiteral("ABC"), {"Ábc 二班"}},
        {QStringLiteral("班"), {"向日葵一班", "Ábc 二班"}},
        {QStringLiteral("向日葵"), {"向日葵一班"}},
        {QStringLiteral("三班"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        type(*search->searchBar(), c.text);
        ui::TableView* results = search->searchResultsTableView();
        ASSERT_TRUE(results);
        results->reloadData();
        std::vector<std::string> got;
        for (const auto& k : list->filteredClassArray())
            got.push_back(k.className.value_or(""));
        EXPECT_EQ(got, c.classes);
    }
    // Typing "a" leaves a single result, "Ábc 二班", so tapping result row 0 must open the detail of
    // class "6".
    type(*search->searchBar(), QStringLiteral("a"));
    search->searchResultsTableView()->reloadData();
    search->searchResultsTableView()->layoutIfNeeded();
    pump();
    uitest::shot(&app().window(), "class_list_search");
    search->searchResultsTableView()->tapRow({0, 0});
    pump();
    auto detail = std::dynamic_pointer_cast<ClassListTeacherBabyDetailController>(nav->viewControllers().back());
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->classLsitTeacherBaby().classIndex, "6");
    // Dismissed so the keyboard from the search bar does not carry over into the next test's
    // window.
    ui::Keyboard::shared().dismiss();
}

TEST_F(ClassScreensTest, TeacherRowsOfferACallATextAndAChatWithAnyTeacher)
{
    auto list = openList();
    auto detail = openDetail(*list, 0);
    ASSERT_TRUE(detail);
    ui::TableView& table = *uitest::findView<ui::TableView>(*detail, "teacherBabyDetail");
    EXPECT_EQ(detail->title(), QStringLiteral("班级信息"));
    EXPECT_EQ(detail->segmentControl()->titleForSegment(0), QStringLiteral("老 师"));
    EXPECT_EQ(detail->segmentControl()->titleForSegment(1), QStringLiteral("学 生"));
    // Class 5 has a single teacher, so the teacher segment shows one row.
    ASSERT_EQ(table.numberOfRows(0), 1);
    EXPECT_EQ(rowTitle(table, 0), QStringLiteral("张老师"));
    EXPECT_EQ(rowSecond(table, 0), QStringLiteral("13800000008"));
    pump();
    settledShot(&app().window(), "class_detail_teachers");

    table.tapRow({0, 0});
    pump();
    // A tap on a teacher row raises exactly one action sheet: call, text and chat, with cancel
    // last at index 3.
    const auto sheets = ui::ActionSheet::visibleSheets();
    ASSERT_EQ(sheets.size(), 1u);
    ui::ActionSheet* sheet = sheets.front();
    ASSERT_EQ(sheet->numberOfButtons(), 4);
    EXPECT_EQ(sheet->buttonTitleAtIndex(0), QStringLiteral("打电话"));
    EXPECT_EQ(sheet->buttonTitleAtIndex(1), QStringLiteral("发短信"));
    EXPECT_EQ(sheet->buttonTitleAtIndex(2), QStringLiteral("进入聊天"));
    EXPECT_EQ(sheet->buttonTitleAtIndex(3), QStringLiteral("取消"));
    // Button 2, "进入聊天", pushes the chat screen. Its link man must be the tapped teacher, index
    // "18".
    sheet->clickButton(2);
    pump();
    auto chatScreen = std::dynamic_pointer_cast<ChatDouble>(nav->viewControllers().back());
    ASSERT_TRUE(chatScreen);
    ASSERT_TRUE(chatScreen->linkMan);
    EXPECT_EQ(chatScreen->linkMan->index, "18");
    // The detail keeps a reference to the chat screen it pushed, and it must be the same object
    // that is now on top of the stack.
    EXPECT_EQ(detail->chatDetailViewController(), chatScreen);
}

TEST_F(ClassScreensTest, EmptySegmentsSayTheClassHasNoTeacherOrBaby)
{
    auto list = openList();
    auto detail = openDetail(*list, 1);
    ASSERT_TRUE(detail);
    ui::TableView& table = *uitest::findView<ui::TableView>(*detail, "teacherBabyDetail");
    // An empty segment still has one row, the placeholder text, rather than zero rows.
    ASSERT_EQ(table.numberOfRows(0), 1);
    ASSERT_TRUE(table.cellForRow({0, 0}));
    EXPECT_EQ(table.cellForRow({0, 0})->textLabel()->text(), QStringLiteral("该班级暂无老师！"));
    // Tapping the placeholder must not raise the call, text and chat sheet.
    table.tapRow({0, 0});
    pump();
    EXPECT_TRUE(ui::ActionSheet::visibleSheets().empty());
    // Setting the index alone does not run the screen's handler here, so the test calls
    // segmentValueChanged itself and then lays out the table again.
    detail->segmentControl()->setSelectedSegmentIndex(1);
    detail->segmentValueChanged();
    table.layoutIfNeeded();
    ASSERT_EQ(table.numberOfRows(0), 1);
    EXPECT_EQ(table.cellForRow({0, 0})->textLabel()->text(), QStringLiteral("该班级暂无学生！"));
    // The baby placeholder is tapped as well, and the stack size must not change: no baby detail
    // is opened.
    const size_t screens = nav->viewControllers().size();
    table.tapRow({0, 0});
    pump();
    EXPECT_EQ(nav->viewControllers().size(), screens);
}

TEST_F(ClassScreensTest, ABabyCarriesItsDiskCachedAvatarIntoTheBabyDetail)
{
    const std::string avatar = web.baseUrl() + "/avatars/301.png";
    // A 2×2 RGBA picture takes 2 × 2 × 4 = 16 bytes, all set to 200. It is stored under the avatar
    // URL of baby 301 in a cache rooted in the test's own caches directory.
    auto picture = std::make_shared<kv::model::Image>();
    picture->width = 2;
    picture->height = 2;
    picture->rgba.assign(16, 200);
    kv::SDImageCache cache("school-test", root_ / "caches");
    cache.storeImage(picture, avatar, true);

    // Only this copy of the services carries the cache, so the list and the screens it opens can
    // see the stored avatar.
    kv::ScreenServices withCache = services();
    withCache.imageCache = &cache;
    auto list = std::make_shared<ClassListViewController>(withCache);
    push(list);
    ASSERT_TRUE(settle([&] { return !list->isLoading(); }));
    list->classListTableView()->layoutIfNeeded();
    auto detail = openDetail(*list, 0);
    ASSERT_TRUE(detail);
    detail->segmentControl()->setSelectedSegmentIndex(1);
    detail->segmentValueChanged();
    ui::TableView& table = *uitest::findView<ui::TableView>(*detail, "teacherBabyDetail");
    table.layoutIfNeeded();
    ASSERT_EQ(table.numberOfRows(0), 3); // the member query's babies
    EXPECT_EQ(rowTitle(table, 0), QStringLiteral("豆豆"));
    EXPECT_EQ(rowSecond(table, 0), QStringLiteral("男"));
    pump();
    settledShot(&app().window(), "class_detail_babies");

    const auto sent = web.requestsFor("get_class_baby");
    // One member query is sent when the detail opens, and it asks for class 5.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.back().content.value("classindex", ""), "5");

    // Row 0 is baby 301, whose avatar was cached, so its detail gets a picture. Row 1 has no
    // cached picture and gets none.
    struct Case {
        int row;
        bool avatar;
    } cases[] = {{0, true}, {1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        table.tapRow({0, c.row});
        pump();
        auto baby = std::dynamic_pointer_cast<BabyDetailDouble>(nav->viewControllers().back());
        ASSERT_TRUE(baby);
        ASSERT_TRUE(baby->baby);
        EXPECT_EQ(baby->baby->avatar != nullptr, c.avatar);
        // Popped back to the class detail so the next case taps its row on the same table.
        nav->popViewController(false);
        pump();
    }
}

class RosterTest : public ClassScreensTest {
protected:
    // The class index is set before the push, so it is already in place when the roster runs its
    // first query. An empty index means no class was given.
    std::shared_ptr<ClassMembersViewController> openRoster(const std::string& classIndex = {})
    {
        auto roster = std::make_shared<ClassMembersViewController>(services());
        roster->setClassIndex(classIndex);
        push(roster);
        EXPECT_TRUE(settle([&] { return !roster->isLoading(); }));
        roster->aTableView()->layoutIfNeeded();
        return roster;
    }
};

TEST_F(RosterTest, ListsTheOwnClassAndSearchesNames)
{
    auto roster = openRoster();
    ui::TableView& table = *roster->aTableView();
    EXPECT_EQ(roster->title(), QStringLiteral("花名册"));
    // Class 5's member reply holds three babies; row 1 is "xAbc".
    ASSERT_EQ(table.numberOfRows(0), 3);
    EXPECT_EQ(rowTitle(table, 1), QStringLiteral("xAbc"));
    EXPECT_EQ(rowSecond(table, 1), QStringLiteral("女"));
    ASSERT_TRUE(roster->navigationItem().rightBarButtonItem);
    EXPECT_EQ(roster->navigationItem().rightBarButtonItem->title(), QStringLiteral("红花统计"));
    pump();
    settledShot(&app().window(), "class_roster");
    ASSERT_NE(table.cellForRow({0, 1}), nullptr);
    // The separator under row 1 is sampled at x = 100 at both 1× and 2× scale, and must be the
    // same light grey both times.
    for (const double scale : {1.0, 2.0}) {
        EXPECT_EQ(uitest::separatorAt(table.cellForRow({0, 1}), 100, scale), QColor(0xE6, 0xE6, 0xE6))
            << "the roster's separators at scale " << scale;
    }
    // The bar is translucent: the list reaches under it and starts below it.
    ASSERT_NE(roster->navigationController(), nullptr);
    EXPECT_TRUE(roster->navigationController()->navigationBar()->isTranslucent());
    // The top inset equals the status bar plus the bar, and the view's origin sits at window y 0.
    // Together these mean the list is laid out under the bar, but its first row starts below it.
    EXPECT_EQ(table.contentInset().top, ui::NavigationBar::kStatusBarHeight + ui::NavigationBar::kBarHeight);
    EXPECT_EQ(roster->view()->convertPointTo(QPointF(0, 0), &app().window()).y(), 0);

    struct Case {
        QString text;
        std::vector<std::string> names;
    } cases[] = {
        {QStringLiteral("ab"), {"xAbc"}},
        {QString(), {"豆豆", "xAbc", "a b"}},
        {QStringLiteral("豆"), {"豆豆"}},
        {QStringLiteral("zz"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ui::SearchDisplayController& search = *roster->searchDisplayController();
        // Each search string must ask for a reload, and the filtered list must keep roster order.
        // "ab" skips "a b" because of its space, and an empty string lists all three babies.
        EXPECT_TRUE(roster->shouldReloadTableForSearchString(search, c.text));
        std::vector<std::string> got;
        for (const auto& b : roster->filteredContactrs())
            got.push_back(b.name.value_or(""));
        EXPECT_EQ(got, c.names);
    }
    // A baby opened from the results is the roster's own.
    roster->filterContentForSearchText(QStringLiteral("ab"));
    ASSERT_TRUE(roster->isExistInSearchArray(roster->contactrs()[1]));
    EXPECT_FALSE(roster->isExistInSearchArray(roster->contactrs()[2]));
}

TEST_F(RosterTest, PrizeStatisticsAsksForAllBabiesOfTheRoster)
{
    auto roster = openRoster();
    // Triggering the "红花统计" button pushes the reward list, which must be asked for every baby
    // instead of a single one.
    roster->navigationItem().rightBarButtonItem->trigger();
    pump();
    auto prizes = std::dynamic_pointer_cast<BabyPrzeListViewController>(nav->viewControllers().back());
    ASSERT_TRUE(prizes);
    EXPECT_TRUE(prizes->showAllBabyPrizes());
    std::vector<std::string> members;
    for (const auto& b : prizes->members())
        members.push_back(b.index.value_or(""));
    // The reward list receives all three babies of class 5, in roster order.
    EXPECT_EQ(members, (std::vector<std::string>{"301", "302", "303"}));
}

TEST_F(RosterTest, TheClassAskedForFollowsTheClientKind)
{
    struct Case {
        int64_t kind;
        std::string classIndex;
        std::vector<std::string> asked; // classindex of each member query
    } cases[] = {
        {4, "6", {"5"}}, // a teacher's own class, whatever the screen was given
        {6, "", {"5"}},
        {2, "6", {"6"}}, // a head teacher's: the screen's class
        {2, "", {}},     // none given: nothing asked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The client kind is set before the roster is built, so the roster reads it when it loads.
        // Requests are cleared first so that only this roster's member queries are counted.
        kv::Clientkind::setKind(c.kind);
        web.clearRequests();
        auto roster = openRoster(c.classIndex);
        std::vector<std::string> asked;
        for (const auto& r : web.requestsFor("get_class_baby"))
            asked.push_back(r.content.value("classindex", ""));
        EXPECT_EQ(asked, c.asked);
        nav->popToRootViewController(false);
        pump();
        // The next case is the first roster of its session: the session's list of the
        // class asked for would answer it.
        session->logout();
        signIn(kPhone, kPassword);
    }
}

TEST_F(RosterTest, AfterAClassDetailTheRosterShowsTheOwnClassAgain)
{
    auto list = openList();
    auto detail = openDetail(*list, 1); // fills the session's member list with class 6
    ASSERT_TRUE(detail);
    // In the default data class 6 has no babies, so its detail's member list is empty. The roster
    // opened next must still find class 5's three babies.
    EXPECT_TRUE(detail->classMembersArray().empty());
    auto roster = openRoster();
    EXPECT_EQ(roster->contactrs().size(), 3u);
}

class OwnListsAndTextsClassRoster : public RosterTest {
protected:
    // Gives class 6 one baby, 601 "星星". If class 6's answer ended up in the roster, this baby
    // would show instead of class 5's.
    nlohmann::json accountData() override
    {
        nlohmann::json data = schoolData();
        data["class_babies"]["6"] = {{{"index", "601"}, {"name", "星星"}, {"sex", "女"}, {"photourl", ""}}};
        return data;
    }
};

// The teacher opens class 6 in the class list and leaves before its babies are in, then
// opens the roster of her own class 5; class 6's answer comes while the roster's own is on
// its way. The roster lists class 5's babies: a tap opens one of them, and "红花统计" asks
// for theirs.
TEST_F(OwnListsAndTextsClassRoster, ALateAnswerForAnotherClassNeverFillsTheRoster)
{
    // The gate holds every member query that is not for class 6 until the test opens it, or until
    // 30 s pass. Class 6's reply is instead given a 30 s delay, so it stays held. `atGate` counts
    // the queries that reached the gate; it is atomic because the handler blocks off the test's
    // thread while the test polls the count.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    auto atGate = std::make_shared<std::atomic<int>>(0);
    // The real handler is wrapped so that the replies still carry the account's data; only their
    // timing changes.
    const standin::ActionHandler real = web.action("get_class_baby");
    ASSERT_TRUE(real);
    web.setAction("get_class_baby", [real, opened, atGate](const standin::RecordedRequest& req) {
        standin::Reply reply = real(req);
        if (req.content.value("classindex", "") == "6") {
            reply.delay = std::chrono::seconds(30);
        } else {
            ++*atGate;
            opened.wait_for(std::chrono::seconds(30));
        }
        return reply;
    });
    auto list = openList();
    list->classListTableView()->tapRow({0, 1});
    pump();
    // Exactly one reply is held, class 6's, before the test leaves the detail.
    ASSERT_TRUE(settle([&] { return web.heldCount() == 1; })) << "class 6's babies are on their way";
    nav->popToRootViewController(false);
    pump();

    auto roster = std::make_shared<ClassMembersViewController>(services());
    push(roster);
    // The roster's own query for class 5 has reached the gate and is blocked there.
    ASSERT_TRUE(settle([&] { return atGate->load() == 1; })) << "class 5's babies are on their way";
    // Class 6's held reply is now let out. The wait that follows makes sure it has landed in the
    // session's member list while the roster's own answer is still blocked.
    web.releaseHeld();
    ASSERT_TRUE(settle([&] { return !session->classMembersArray().empty(); })) << "class 6's answer is in";
    // Only now does class 5's answer go out, so it arrives after the late answer for the other
    // class.
    gate.set_value();
    ASSERT_TRUE(settle([&] { return !roster->isLoading(); }));
    roster->aTableView()->layoutIfNeeded();

    std::vector<std::string> listed;
    for (const auto& b : roster->contactrs())
        listed.push_back(b.index.value_or(""));
    // The roster lists class 5's babies, not 601 from class 6.
    EXPECT_EQ(listed, (std::vector<std::string>{"301", "302", "303"}));
    EXPECT_EQ(rowTitle(*roster->aTableView(), 0), QStringLiteral("豆豆"));
    pump();
    settledShot(&app().window(), "class_roster_after_another_class");

    // A tap on row 0 must hand baby 301 to the baby detail, showing that the rows and the data
    // behind them agree.
    roster->aTableView()->tapRow({0, 0});
    pump();
    auto detail = std::dynamic_pointer_cast<BabyDetailDouble>(nav->viewControllers().back());
    ASSERT_TRUE(detail);
    ASSERT_TRUE(detail->baby);
    EXPECT_EQ(detail->baby->index, "301");
    nav->popViewController(false);
    pump();
    // The reward list must be built from the roster's own babies, the same three.
    roster->navigationItem().rightBarButtonItem->trigger();
    pump();
    auto prizes = std::dynamic_pointer_cast<BabyPrzeListViewController>(nav->viewControllers().back());
    ASSERT_TRUE(prizes);
    std::vector<std::string> members;
    for (const auto& b : prizes->members())
        members.push_back(b.index.value_or(""));
    EXPECT_EQ(members, (std::vector<std::string>{"301", "302", "303"}));
}

// A roster's search looks at each baby once, whatever the number of matches.
TEST(OwnListsAndTextsRoster, ASearchLooksAtEachBabyOnce)
{
    // Builds babies that have only a name set, so the search sees nothing but names.
    const auto babies = [](const std::vector<std::string>& names) {
        std::vector<kv::model::BabyInfo> out;
        for (const std::string& n : names) {
            kv::model::BabyInfo b;
            b.name = n;
            out.push_back(b);
        }
        return out;
    };
    // "ab" finds "xAbc" and "Ábc" (1 and 3) but not "a b" or the empty name. An empty query finds
    // every named baby but skips index 4, whose name is empty. Both namesakes "豆豆" are found,
    // while the shorter "豆" is not. An empty list finds nothing.
    struct Case {
        std::vector<std::string> names;
        QString text;
        std::vector<size_t> found;
    } cases[] = {
        {{"豆豆", "xAbc", "a b", "Ábc", ""}, QStringLiteral("ab"), {1, 3}},
        {{"豆豆", "xAbc", "a b", "Ábc", ""}, QString(), {0, 1, 2, 3}},
        {{"豆豆", "豆豆", "豆"}, QStringLiteral("豆豆"), {0, 1}}, // namesakes both listed
        {{"xAbc"}, QStringLiteral("zz"), {}},
        {{}, QStringLiteral("a"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(ClassMembersViewController::searchNames(babies(c.names), c.text).found, c.found);
    }

    // All 600 names contain "宝", so all 600 are found. The step count may be at most 600, one per
    // baby. Checking each match against the matches before it would take about 600 × 599 / 2 =
    // 179,700 steps.
    std::vector<std::string> many;
    for (int i = 0; i < 600; ++i)
        many.push_back("宝宝" + std::to_string(i));
    const auto all = ClassMembersViewController::searchNames(babies(many), QStringLiteral("宝"));
    EXPECT_EQ(all.found.size(), many.size());
    EXPECT_LE(all.steps, many.size()) << "each match looked for among the matches before it";
}

TEST(TeacherCellTest, StylesItsPictureAndGreyLabels)
{
    // Called so the application object exists before the cell's widgets are built.
    ui::Application::shared();
    TeacherCell cell;
    // A corner radius of 10 with masking on clips the picture button to rounded corners.
    EXPECT_EQ(cell.headerButton()->cornerRadius(), 10);
    EXPECT_TRUE(cell.headerButton()->masksToBounds());
    EXPECT_EQ(cell.classLabel()->textColor(), ui::grayColor());
    EXPECT_EQ(cell.totalMemberLabel()->textColor(), ui::grayColor());
}

// Adds no members; it only groups the grey checks below under their own fixture name.
class ThirdGlanceGreysRoster : public RosterTest {};

// The roster's second lines and a teacher cell's class and count are the phone's grey, and
// no text of the roster is drawn in Qt's lighter grey (#A0A0A4).
TEST_F(ThirdGlanceGreysRoster, SecondLinesAndTeacherLabelsAreThePhonesGrey)
{
    auto roster = openRoster();
    pump();
    // Row 1 is "xAbc", whose cell has both a detail label and a second line to check.
    auto* cell = dynamic_cast<kv::MoreLabelCell*>(roster->aTableView()->cellForRow({0, 1}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->detailTextLabel()->textColor(), ui::grayColor());
    EXPECT_EQ(cell->secLabel()->textColor(), ui::grayColor());
    // An empty string means that no text anywhere in the window was drawn in Qt's lighter grey.
    EXPECT_EQ(uitest::textsDrawnIn(&app().window(), uitest::kQtGray), "");

    TeacherCell teacher;
    // A teacher cell built on its own, outside any table, has the same grey labels.
    EXPECT_EQ(teacher.classLabel()->textColor(), ui::grayColor());
    EXPECT_EQ(teacher.totalMemberLabel()->textColor(), ui::grayColor());
}

} // namespace
