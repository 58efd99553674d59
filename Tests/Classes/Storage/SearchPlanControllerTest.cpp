#include "Classes/Storage/SearchPlanController.h"
#include "Classes/Storage/SearchResultViewController.h"
#include "Classes/app/AppDelegate.h"
#include "Classes/session/ErrorCodeParser.h"
#include "Classes/video/PlatformService.h"
#include "Standin/WebService/StandinWebService.h"
#include "Tests/Classes/Storage/StorageTest.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using kv::storage::SearchPlanController;
using kv::storage::SearchResultViewController;
using namespace storagetest;
using omtx2_sdk::TDomainInfo;
using omtx2_sdk::TPUInfo;
using omtx2_sdk::TPUResourceInfo;

struct Tree {
    TDomainInfo root;
    TPUInfo station;
    TPUResourceInfo online, offline;
    Tree()
    {
        root.strPUResType = "DOMAIN";
        root.strName = "平台";
        station.strPUResType = "ST";
        station.strDeviceType = "WENC";
        station.strName = "一号站";
        online.strPUResType = "IV";
        online.strName = "大门";
        online.strPUID = "PU1";
        offline.strPUResType = "IV";
        offline.strName = "操场";
        offline.bOnline = false;
        root.vctPUInfo = {&station};
    }
};

class SearchPlanTest : public StorageTest {
protected:
    std::shared_ptr<SearchPlanController> open(std::vector<TPUResourceInfo*> nodes)
    {
        clock_.setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(1434067200)));
        auto s = std::make_shared<SearchPlanController>();
        s->setVctRes(std::move(nodes));
        push(s);
        eventually([&] { return !s->loading(); });
        pump();
        return s;
    }
    Tree tree;
};

TEST_F(SearchPlanTest, OnlyTheVideoInputsAreListed)
{
    auto s = open({&tree.root, &tree.station, &tree.online, &tree.offline, &tree.root});
    EXPECT_EQ(s->startTime(), 1434067200 - 86400);
    EXPECT_EQ(s->endTime(), 1434067200);
    ASSERT_EQ(s->resoureArray().size(), 2u);
    EXPECT_EQ(s->resoureArray()[0].nsResName, QStringLiteral("大门"));
    EXPECT_EQ(s->resoureArray()[0].row, 2);
    EXPECT_EQ(s->resoureArray()[1].image.pixels(), ui::Image::named("Video-1.png").pixels());
    EXPECT_EQ(s->tableView()->numberOfRows(2), 2);
    EXPECT_TRUE(nav->view()->isUserInteractionEnabled());
    uitest::shot(&app().window(), "search_plan");
}

TEST_F(SearchPlanTest, FewerThanTwoEntriesLeaveTheThirdSectionEmpty)
{
    for (auto nodes : {std::vector<TPUResourceInfo*>{}, std::vector<TPUResourceInfo*>{&tree.online}}) {
        auto s = open(nodes);
        EXPECT_EQ(s->tableView()->numberOfRows(2), 0);
        nav->popViewController(false);
        pump();
    }
}

TEST_F(SearchPlanTest, ADateBeforeAnyTimeRowChangesTheEndTime)
{
    auto s = open({});
    ui::DatePicker picker;
    picker.setDate(QDateTime::fromSecsSinceEpoch(1434000000));
    s->loadSelectDate(picker);
    EXPECT_EQ(s->endTime(), 1434000000 / 60 * 60) << "the picker keeps whole minutes";
    EXPECT_EQ(s->startTime(), 1434067200 - 86400);
}

TEST_F(SearchPlanTest, TheStartRowOpensThePopoverThatSetsTheStart)
{
    auto s = open({});
    s->tableView()->tapRow({0, 0});
    pump();
    EXPECT_EQ(s->selectRow(), 0);
    ASSERT_TRUE(s->popoverController());
    EXPECT_TRUE(s->popoverController()->isPopoverVisible());
    EXPECT_EQ(s->popoverController()->popoverContentSize(), QSizeF(320, 240));
    auto* picker = dynamic_cast<ui::DatePicker*>(
        s->popoverController()->contentViewController()->view()->findChild<ui::DatePicker*>());
    ASSERT_TRUE(picker);
    picker->step(ui::DatePicker::Component::Day, -1);
    EXPECT_EQ(s->startTime(), (1434067200 - 86400 - 86400) / 60 * 60);
    s->popoverController()->dismissPopover(false);
}

TEST_F(SearchPlanTest, AVideoInputOpensTheResultListForTheWindow)
{
    auto s = open({&tree.root, &tree.online});
    s->tableView()->tapRow({2, 0});
    pump();
    auto* list = dynamic_cast<SearchResultViewController*>(nav->topViewController());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->pRes(), &tree.online);
    EXPECT_EQ(list->uiBeginTime(), 1434067200u - 86400u);
    EXPECT_EQ(list->uiEndTime(), 1434067200u);
    eventually([&] { return list->deliveries() != 0; });
}

// A platform as the SDK leaves it after its queries: the storage unit at the root, the
// stations in sub-domains, two levels down.
struct SearchPlanControllerPlatform {
    TDomainInfo root, school, classA, classB;
    TPUInfo csu, st1, st2;
    TPUResourceInfo sc, iv0, ia0, iv1;
    SearchPlanControllerPlatform()
    {
        for (auto* d : {&root, &school, &classA, &classB})
            d->strPUResType = "DOMAIN";
        root.strName = "平台";
        school.strName = "学校";
        classA.strName = "大班";
        classB.strName = "小班";
        for (auto* pu : {&csu, &st1, &st2})
            pu->strPUResType = "ST";
        csu.strDeviceType = "CSU";
        csu.strName = "存储";
        st1.strDeviceType = "WENC";
        st1.strName = "一号站";
        st2.strDeviceType = "ENC";
        st2.strName = "二号站";
        sc.strPUResType = "SC";
        iv0.strPUResType = "IV";
        iv0.strName = "大门";
        iv0.strPUID = "PU1";
        ia0.strPUResType = "IA";
        iv1.strPUResType = "IV";
        iv1.strName = "操场";
        iv1.strPUID = "PU2";
        iv1.nResIdx = 1;
        csu.vctPURes = {&sc};
        st1.vctPURes = {&iv0, &ia0};
        st2.vctPURes = {&iv1};
        root.vctPUInfo = {&csu};
        root.vctSubDomain = {&school};
        school.vctSubDomain = {&classA, &classB};
        classA.vctPUInfo = {&st1};
        classB.vctPUInfo = {&st2};
    }
};

class PlatformPlanTest : public SearchPlanTest {
protected:
    std::shared_ptr<SearchPlanController> openOnPlatform()
    {
        clock_.setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(1434067200)));
        kwyfake::setLoggedIn(true);
        auto s = std::make_shared<SearchPlanController>(storageServices());
        push(s);
        EXPECT_TRUE(platform::MainQueue::runUntil([&] { return !s->loading(); }, std::chrono::seconds(10)));
        pump();
        return s;
    }
    SearchPlanControllerPlatform platform;
};

TEST_F(PlatformPlanTest, ThePlatformsTreeIsReadDepthFirstOffTheMainThread)
{
    const auto mainThread = std::this_thread::get_id();
    std::atomic<int> onMain{0};
    kwyfake::setOnCall([&](const kwyfake::Call& c) {
        if (c.name.rfind("KWY_Get", 0) == 0 && std::this_thread::get_id() == mainThread)
            ++onMain;
    });
    kwyfake::setDomainAnswer(0, &platform.root);
    auto s = openOnPlatform();
    kwyfake::setOnCall({});
    EXPECT_EQ(onMain.load(), 0);
    EXPECT_EQ(kwyfake::countOf("KWY_GetDomainInfo"), 1);
    std::vector<std::string> asked;
    for (const auto& c : kwyfake::callsOf("KWY_GetPUIDSets"))
        asked.push_back(c.args[0]);
    EXPECT_EQ(asked, (std::vector<std::string>{"平台", "学校", "大班", "小班"}));
    const std::vector<TPUResourceInfo*> want{&platform.root,   &platform.csu, &platform.sc,  &platform.school,
                                             &platform.classA, &platform.st1, &platform.iv0, &platform.ia0,
                                             &platform.classB, &platform.st2, &platform.iv1};
    EXPECT_EQ(s->vctRes(), want);
    ASSERT_EQ(s->resoureArray().size(), 2u);
    EXPECT_EQ(s->resoureArray()[0].pPUResInfo, &platform.iv0);
    EXPECT_EQ(s->resoureArray()[1].pPUResInfo, &platform.iv1);
    EXPECT_EQ(s->tableView()->numberOfRows(2), 2);
    // The root is the application's: the result list finds the storage unit in it.
    EXPECT_EQ(delegate->g_pDomainInfo, &platform.root);
    EXPECT_FALSE(s->nothingToOffer());
    uitest::shot(&app().window(), "search_plan_platform");

    // A camera opens its platform recordings, whatever the storage menu chose last.
    delegate->setCategory(kv::video::kStorageCategoryLocalSnapshot);
    s->tableView()->tapRow({2, 1});
    pump();
    auto* list = dynamic_cast<SearchResultViewController*>(nav->topViewController());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->pRes(), &platform.iv1);
    EXPECT_EQ(list->category(), kv::video::kStorageCategoryPlatformRecord);
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return list->deliveries() > 0; }, std::chrono::seconds(10)));
    ASSERT_EQ(kwyfake::callsOf("StartSearch").size(), 1u);
    nav->popViewController(false);
    pump();

    // Once the platform's trees are forgotten (a log-out), the plan offers nothing of them.
    delegate->forgetPlatformTrees();
    s->tableView()->reloadData();
    EXPECT_EQ(s->tableView()->numberOfRows(2), 0);
    EXPECT_TRUE(s->resoureArray().empty());
    EXPECT_TRUE(s->vctRes().empty());
}

TEST_F(PlatformPlanTest, AnEmptyPlatformSaysSoAndAFailedTreeQuerySaysWhy)
{
    // The platform answers with a tree that holds no camera, or its tree query fails.
    TDomainInfo empty;
    empty.strPUResType = "DOMAIN";
    empty.strName = "平台";
    kv::ErrorCodeParser::setCode2Desc({{-1, "尚未连接视频平台"}});
    const struct {
        const char* name;
        int domainCode;
        TDomainInfo* root;
        QString toast;
        bool nothing;
        int failure;
    } cases[] = {
        {"no camera", 0, &empty, QStringLiteral("平台上没有可以搜索的摄像机"), true, 0},
        {"query fails", -1, nullptr, QStringLiteral("尚未连接视频平台(错误码: -1)。"), false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kwyfake::reset();
        kwyfake::setDomainAnswer(c.domainCode, c.root);
        kwyfake::setTreeAnswer("KWY_GetPUIDSets", 0, {});
        auto s = openOnPlatform();
        EXPECT_EQ(s->tableView()->numberOfRows(2), 0);
        EXPECT_EQ(s->nothingToOffer(), c.nothing);
        EXPECT_EQ(s->failure(), c.failure);
        EXPECT_EQ(toastText(), c.toast);
        EXPECT_EQ(delegate->g_pDomainInfo, c.root);
        EXPECT_EQ(kwyfake::countOf("KWY_GetPUIDSets"), c.root ? 1 : 0);
        if (c.failure) {
            advance(kv::Toast::kFadeSeconds); // the toast fades in
            uitest::shot(&app().window(), "search_plan_tree_failed");
        }
        nav->popViewController(false);
        if (kv::Toast* t = kv::Toast::current())
            t->dismiss();
        advance(kv::Toast::kFadeSeconds + 0.05);
        delegate->g_pDomainInfo = nullptr;
    }
    kv::ErrorCodeParser::setCode2Desc({});
}

TEST_F(SearchPlanTest, TheFadedPickerAndTheLeftScreenTakeNoTouch)
{
    int taps = 0;
    auto* below = new ui::Button(QRectF(10, 300, 100, 40));
    below->addTarget(ui::ControlEvent::TouchUpInside, [&] { ++taps; });
    nav->viewControllers().front()->view()->addSubview(below);
    auto s = open({});
    ASSERT_TRUE(s->backgroundView());
    EXPECT_TRUE(s->backgroundView()->isHiddenView()) << "transparent at first";
    s->animatePicker(true, s->endTime());
    advance(0.3);
    EXPECT_FALSE(s->backgroundView()->isHiddenView());
    s->handleTap();
    advance(0.3);
    EXPECT_EQ(s->backgroundView()->alpha(), 0);
    EXPECT_TRUE(s->backgroundView()->isHiddenView());
    nav->popViewController(false);
    pump();
    s.reset();
    pump();
    uitest::tapAt(&app().window(), QPointF(60, 320 + 64));
    pump();
    EXPECT_EQ(taps, 1) << "the click reaches the screen below";
}

// The plan opened while no platform session is open: it signs in with the school's
// platform login first, which comes with the teacher's camera list.
class PlanSignInTest : public kvtest::SignedInScreenFixture {
protected:
    static constexpr const char* kPhone = "13800000021";
    static constexpr const char* kPassword = "plan-pw";
    PlanSignInTest() { screenPreset = ui::ScreenPreset::Phone320x568; }
    void SetUp() override
    {
        SignedInScreenFixture::SetUp();
        if (HasFatalFailure())
            return;
        kwyfake::reset();
        kv::Clientkind::setKind(4);
        web.addAccount({kPhone, kPassword, "S-9", "31", 4});
        web.setPlatform(standin::PlatformLogin{"127.0.0.2", 9966, "EP01", "platform-user", "platform-pw"});
        web.setAccountData(kPhone, {{"cameras",
                                     {{{"index", "11"},
                                       {"name", "教室"},
                                       {"puid", "PU-11"},
                                       {"idx", "0"},
                                       {"enabletime", nlohmann::json::array()}}}}});
        signIn(kPhone, kPassword);
        clock_.setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(1434067200)));
    }
    void endFixture() override
    {
        kwyfake::reset();
        kv::ErrorCodeParser::setCode2Desc({});
        SignedInScreenFixture::endFixture();
    }
    std::shared_ptr<SearchPlanController> open()
    {
        kv::ScreenServices services = this->services();
        services.application = &appState;
        auto s = std::make_shared<SearchPlanController>(services);
        s->setClassName("SearchPlanController");
        return push(s);
    }
    // A finger on the plan's back button, through the window.
    void tapBack(SearchPlanController& s)
    {
        ASSERT_TRUE(s.navigationItem().leftBarButtonItem);
        QWidget* back = s.navigationItem().leftBarButtonItem->customView();
        ASSERT_TRUE(back && back->isVisible());
        ui::Window& window = app().window();
        uitest::tapAt(&window, QPointF(back->mapTo(&window, back->rect().center())));
        pump();
    }
    SearchPlanControllerPlatform platform;
};

TEST_F(PlanSignInTest, SignedOutThePlanSignsInToThePlatformThenReadsItsTree)
{
    kwyfake::setDomainAnswer(0, &platform.root);
    auto s = open();
    ASSERT_TRUE(eventually([&] { return !s->loading(); }));
    pump();
    const auto logins = kwyfake::callsOf("KWY_Login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].args[0], "127.0.0.2");
    EXPECT_EQ(logins[0].args[1], "9966");
    EXPECT_EQ(logins[0].args[2], "platform-user");
    EXPECT_EQ(logins[0].args[4], "EP01");
    std::vector<std::string> order;
    for (const auto& c : kwyfake::calls()) {
        if (c.name == "KWY_Login" || c.name == "KWY_GetDomainInfo")
            order.push_back(c.name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"KWY_Login", "KWY_GetDomainInfo"}));
    ASSERT_EQ(s->resoureArray().size(), 2u);
    EXPECT_EQ(s->failure(), 0);
    EXPECT_TRUE(s->tableView()->isUserInteractionEnabled());
    EXPECT_FALSE(appState.activityShown);
    uitest::shot(&app().window(), "search_plan_signed_in");
}

TEST_F(PlanSignInTest, BackWorksWhileThePlatformHoldsTheSignInAndTheLateAnswerTouchesNothing)
{
    kwyfake::setDomainAnswer(0, &platform.root);
    kwyfake::setHoldLogin(true);
    auto s = open();
    // The main thread turns while the platform holds the sign-in (the watchdog).
    {
        // Waiting for the fake's thread to reach its hold is the test's own work.
        uitest::TestBodyWork waiting;
        ASSERT_TRUE(kwyfake::waitForBlockedLogin());
    }
    pump();
    EXPECT_TRUE(s->loading());
    EXPECT_TRUE(appState.activityShown);
    EXPECT_FALSE(s->tableView()->isUserInteractionEnabled()) << "the table waits";
    EXPECT_TRUE(nav->view()->isUserInteractionEnabled()) << "the rest does not";

    tapBack(*s);
    EXPECT_EQ(nav->viewControllers().size(), 1u) << "back at once, the sign-in still held";
    EXPECT_FALSE(appState.activityShown);

    // The screen is still alive (held here) when the answer comes: it takes nothing.
    kwyfake::setHoldLogin(false);
    kwyfake::releaseLogin();
    ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
    pump();
    EXPECT_EQ(kwyfake::countOf("KWY_GetDomainInfo"), 0) << "the left plan read the tree after its sign-in";
    EXPECT_TRUE(s->resoureArray().empty());
    EXPECT_TRUE(s->vctRes().empty());
    EXPECT_EQ(appState.g_pDomainInfo, nullptr);
    EXPECT_FALSE(appState.activityShown);
    EXPECT_EQ(appState.activityShows, 1);
    EXPECT_EQ(toastText(), QString());
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(PlanSignInTest, ARefusedSignInSaysWhy)
{
    constexpr int kRefused = 0x9011;
    kv::ErrorCodeParser::setCode2Desc({{kRefused, "用户名或密码错误"}});
    kwyfake::setLoginResult(kRefused);
    kwyfake::setDomainAnswer(0, &platform.root);
    auto s = open();
    ASSERT_TRUE(eventually([&] { return !s->loading(); }));
    pump();
    EXPECT_EQ(kwyfake::countOf("KWY_Login"), 1);
    EXPECT_EQ(kwyfake::countOf("KWY_GetDomainInfo"), 0);
    EXPECT_EQ(s->tableView()->numberOfRows(2), 0);
    EXPECT_EQ(s->failure(), kRefused);
    EXPECT_FALSE(s->nothingToOffer());
    EXPECT_EQ(toastText(), QStringLiteral("用户名或密码错误(错误码: 36881)。"));
    advance(kv::Toast::kFadeSeconds); // the toast fades in
    uitest::shot(&app().window(), "search_plan_sign_in_refused");
}

} // namespace

namespace {

using PlatformCallOrderSearchPlan = PlatformPlanTest;

// The platform's trees are forgotten (a sign-out on its way) while the plan still
// reads them off the main thread: what it read is dropped, not taken as the rows, and the
// plan reads the tree again.
TEST_F(PlatformCallOrderSearchPlan, ATreeForgottenWhileItIsReadIsDropped)
{
    clock_.setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(1434067200)));
    kwyfake::setLoggedIn(true);
    kwyfake::setDomainAnswer(0, &platform.root);
    kwyfake::setHoldTree(true);
    auto s = std::make_shared<SearchPlanController>(storageServices());
    push(s);
    {
        // Waiting for the fake's thread to reach its hold is the test's own work.
        uitest::TestBodyWork waiting;
        ASSERT_TRUE(kwyfake::waitForBlockedTree(1));
    }
    delegate->forgetPlatformTrees();
    kwyfake::setHoldTree(false);
    kwyfake::releaseTree();
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return !s->loading(); }, std::chrono::seconds(10)));
    pump();
    EXPECT_EQ(kwyfake::countOf("KWY_GetDomainInfo"), 2) << "the plan did not read again";
    EXPECT_EQ(s->resoureArray().size(), 2u);
    EXPECT_EQ(s->tableView()->numberOfRows(2), 2);
    EXPECT_EQ(delegate->g_pDomainInfo, &platform.root);
    EXPECT_FALSE(s->listUnread());
    EXPECT_EQ(toastText(), QString());
    EXPECT_TRUE(nav->view()->isUserInteractionEnabled());
    EXPECT_TRUE(s->tableView()->isUserInteractionEnabled());
}

using OwnListsAndTextsSearchPlan = PlatformPlanTest;

// The trees are forgotten under the plan's read and again under the read that follows
// (sign-outs of other screens told late): the plan stops reading and says that the list
// could not be read, instead of staying empty without a word.
TEST_F(OwnListsAndTextsSearchPlan, ATreeDroppedTwiceSaysTheListCouldNotBeRead)
{
    kwyfake::setDomainAnswer(0, &platform.root);
    // Each root query's answer comes after a sign-out moved the trees' count on, as one
    // does on the platform's queue before it frees the trees.
    auto generation = delegate->platformTreeGenerationForSignOut();
    kwyfake::setOnCall([generation](const kwyfake::Call& c) {
        if (c.name == "KWY_GetDomainInfo")
            ++*generation;
    });
    auto s = openOnPlatform();
    kwyfake::setOnCall({});
    EXPECT_EQ(kwyfake::countOf("KWY_GetDomainInfo"), 2) << "read once more, then no more";
    EXPECT_TRUE(s->listUnread());
    EXPECT_EQ(toastText(), QStringLiteral("未能读取平台的摄像机列表，请稍后再试"));
    EXPECT_EQ(s->tableView()->numberOfRows(2), 0);
    EXPECT_TRUE(s->vctRes().empty());
    EXPECT_EQ(delegate->g_pDomainInfo, nullptr) << "a dropped root was taken";
    EXPECT_FALSE(s->nothingToOffer());
    EXPECT_FALSE(delegate->activityShown);
    EXPECT_TRUE(s->tableView()->isUserInteractionEnabled());
    advance(kv::Toast::kFadeSeconds); // the toast fades in
    uitest::shot(&app().window(), "search_plan_list_unread");
}

} // namespace

namespace {

using LeaveAndCloseStalePlanRead = PlatformPlanTest;

// The platform's tree queries the plan asked so far.
int treeQueries()
{
    return kwyfake::countOf("KWY_GetDomainInfo") + kwyfake::countOf("KWY_GetPUIDSets") +
           kwyfake::countOf("KWY_GetPUIDRes");
}

// The teacher leaves the plan while the platform holds one of the walk's queries (each may
// take up to 15 s): once it answers, the walk asks nothing more, so the next screen's
// platform requests do not wait behind a tree nobody will see.
TEST_F(LeaveAndCloseStalePlanRead, ALeftPlansWalkStopsBeforeItsNextQuery)
{
    // The walk over this platform: the root's query, then each domain's devices (and their
    // resources when it has any), depth first, eight queries in all.
    const struct {
        const char* name;
        int heldAt; // the query held when the plan is left
    } cases[] = {
        {"the root's query", 1},
        {"the root domain's devices, before their resources", 2},
        {"a sub-domain's devices, before the next domain", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kwyfake::reset();
        kwyfake::setLoggedIn(true);
        kwyfake::setDomainAnswer(0, &platform.root);
        kwyfake::setHoldTree(true);
        auto s = std::make_shared<SearchPlanController>(storageServices());
        push(s);
        for (int n = 1; n <= c.heldAt; ++n) {
            // Waiting for the fake's thread to reach its hold is the test's own work.
            uitest::TestBodyWork waiting;
            ASSERT_TRUE(kvtest::eventually([&] { return treeQueries() == n; }, std::chrono::seconds(10)));
            ASSERT_TRUE(kwyfake::waitForBlockedTree(1));
            if (n < c.heldAt)
                kwyfake::releaseTree();
        }
        nav->popViewController(false);
        pump();
        kwyfake::setHoldTree(false);
        kwyfake::releaseTree();
        {
            uitest::TestBodyWork waiting;
            kv::video::PlatformService::waitForRequests();
        }
        pump();
        EXPECT_EQ(treeQueries(), c.heldAt) << "the left plan's walk went on";
        EXPECT_TRUE(s->resoureArray().empty());
        EXPECT_EQ(delegate->g_pDomainInfo, nullptr);
        // The plan's sign-out, asked as it goes, ends before the next case signs in.
        s.reset();
        pump();
        uitest::TestBodyWork waiting;
        kv::video::PlatformService::waitForRequests();
    }
}

} // namespace

namespace {

// The platform session belongs to the teacher who opened it.
class PlatformOwnerAccount : public PlanSignInTest {
protected:
    static constexpr const char* kPhoneB = "13800000022";
    static constexpr const char* kPasswordB = "plan-pw-b";
    // The logins the platform saw, by user.
    static std::vector<std::string> platformCalls()
    {
        std::vector<std::string> out;
        for (const auto& c : kwyfake::calls()) {
            if (c.name == "KWY_Login")
                out.push_back("login " + c.args.at(2));
            else if (c.name == "KWY_Logout")
                out.push_back("logout");
        }
        return out;
    }
    std::shared_ptr<SearchPlanController> openOn(kv::ApplicationState& state)
    {
        kv::ScreenServices services = this->services();
        services.application = &state;
        auto s = std::make_shared<SearchPlanController>(services);
        s->setClassName("SearchPlanController");
        push(s);
        EXPECT_TRUE(eventually([&] { return !s->loading(); }));
        pump();
        return s;
    }
};

// Teacher A opens the search plan and signs out as the More menu confirms it; teacher B
// signs in on the same phone and opens the plan: the platform saw A's sign-out, then B's
// sign-in with B's own platform user, and B is offered B's platform's cameras.
TEST_F(PlatformOwnerAccount, TheNextTeacherSignsInToThePlatformAsHimselfAfterTheFirstSignedOut)
{
    kv::app::AppDelegate application;
    kwyfake::setDomainAnswer(0, &platform.root);
    auto plan = openOn(application);
    ASSERT_EQ(plan->resoureArray().size(), 2u);
    EXPECT_EQ(kwyfake::loggedInUser(), "platform-user");

    // A signs out: the application's clean-up, then the screens go with the window's root.
    application.cleanBeforeDisconnect();
    nav->popViewController(false);
    plan.reset();
    pump();
    session->logout();

    web.addAccount({kPhoneB, kPasswordB, "S-10", "32", 4});
    web.setPlatform(standin::PlatformLogin{"127.0.0.3", 9967, "EP02", "platform-user-b", "platform-pw-b"});
    web.setAccountData(kPhoneB, {{"cameras",
                                  {{{"index", "12"},
                                    {"name", "操场"},
                                    {"puid", "PU-12"},
                                    {"idx", "0"},
                                    {"enabletime", nlohmann::json::array()}}}}});
    signIn(kPhoneB, kPasswordB);
    plan = openOn(application);
    EXPECT_EQ(platformCalls(), (std::vector<std::string>{"login platform-user", "logout", "login platform-user-b"}));
    EXPECT_EQ(kwyfake::callsOf("KWY_Login").back().args.at(0), "127.0.0.3");
    EXPECT_EQ(kwyfake::loggedInUser(), "platform-user-b");
    EXPECT_EQ(plan->resoureArray().size(), 2u);
    nav->popViewController(false);
    plan.reset();
    pump();
}

// Leaving the plan by its back button signs its platform session out, in the background
// after the plan's own read.
TEST_F(PlatformOwnerAccount, LeavingThePlanSignsItsPlatformSessionOut)
{
    kwyfake::setDomainAnswer(0, &platform.root);
    auto plan = open();
    ASSERT_TRUE(eventually([&] { return !plan->loading(); }));
    pump();
    ASSERT_TRUE(kwyfake::loggedIn());
    tapBack(*plan);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
    EXPECT_EQ(platformCalls(), (std::vector<std::string>{"login platform-user", "logout"}));
    EXPECT_FALSE(kwyfake::loggedIn());
}

} // namespace
