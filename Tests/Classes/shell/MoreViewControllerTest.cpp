// The More menu: its rows per client kind, the baby switch by the number of babies, the
// moments filter through the option picker, the screens it opens, sign-out through the
// application delegate, and its pictures for a teacher and a parent.
#include "AccountTestSupport.h"

#include "Classes/app/AppDelegate.h"
#include "Classes/model/BabyInfoManager.h"
#include "Classes/session/Notifications.h"
#include "Classes/shell/AboutController.h"
#include "Classes/shell/BabyInfoListView.h"
#include "Classes/shell/ModifyPwdViewController.h"
#include "Classes/shell/MoreViewController.h"
#include "Classes/shell/ObjectStore.h"
#include "Classes/shell/RootNavViewController.h"
#include "Classes/views/ScreenReceivers.h"
#include "Classes/views/SourceViewController.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/AlertView.h"
#include "Platform/UI/Label.h"

namespace kv::shell::test {
namespace {

using kv::app::AppDelegate;

// Tests the settings menu by building MoreViewController on the fixture's defaults and a fresh
// BabyInfoManager, after setting the global client kind its rows depend on. open puts a new
// RootNavViewController around the base screen as the window's root and pushes the menu onto it
// without animation. tap reaches rows by section and row, and picker returns the top screen when
// it is a SourceViewController. launch builds an AppDelegate whose video hooks do nothing and
// whose sign-in factory creates a LoginViewController over this fixture's session. TearDown drops
// the application and closes the ObjectStore before removing the baby cache.
class MoreTest : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        // Each test gets its own baby store, which the menu reads through ScreenServices.
        store = std::make_unique<kv::model::BabyInfoManager>();
    }
    void TearDown() override
    {
        // The application goes first and the ObjectStore is closed next. Only then is the baby
        // cache removed, inside TestBodyWork.
        app.reset();
        ObjectStore::closeForTesting();
        {
            uitest::TestBodyWork waiting; // after the store's writes
            store->removeCache();
        }
        AccountFixture::TearDown();
    }

    std::shared_ptr<MoreViewController> open(int64_t kind)
    {
        // The kind is set before the menu is built. RowsPerClientKind shows that teacher, head
        // master and parent menus differ.
        kv::Clientkind::setKind(kind);
        kv::ScreenServices env;
        env.userDefaults = defaults.get();
        env.babies = store.get();
        more = std::make_shared<MoreViewController>(env);
        // Each call makes a new container and replaces the window's root, so a second open drops
        // the first menu's stack from the window.
        nav = std::make_shared<RootNavViewController>(base);
        ui::Application::shared().window().setRootViewController(nav);
        nav->pushViewController(more, false);
        pump();
        return more;
    }

    // Babies get indexes from 301 up and names 宝宝1, 宝宝2, …, and only the first is active. For
    // example, addBabies(2) stores 301 (active) and 302, and the detail test expects 301.
    void addBabies(int n)
    {
        for (int i = 0; i < n; ++i) {
            kv::model::BabyInfo b;
            b.index = std::to_string(301 + i);
            b.name = "宝宝" + std::to_string(i + 1);
            b.className = "小班";
            b.active = i == 0;
            store->saveBaby(b);
        }
    }

    void tap(int section, int row) { more->aTableView()->tapRow({section, row}); }

    kv::SourceViewController* picker() const
    {
        // Gives nullptr when the top screen is anything other than the option picker, so callers
        // assert on it.
        return dynamic_cast<kv::SourceViewController*>(nav->topViewController());
    }

    // A launched application whose sign-in screen uses this fixture's session.
    void launch()
    {
        AppDelegate::Environment env;
        // The video layer is reduced to an init returning 0 and a callback setter that ignores its
        // arguments.
        env.video.init = [](int64_t) { return int64_t{0}; };
        env.video.setEventCallBack = [](PlatformEventCallBack, void*) {};
        env.defaults = defaults.get();
        // The factory keeps the LoginViewController it creates, so tests can compare it with the
        // window's root before and after sign-out.
        env.makeLogin = [this] {
            kv::ScreenServices le;
            le.user = session.get();
            le.userDefaults = defaults.get();
            // The network check always reports a connection.
            le.checkNetwork = [] { return true; };
            login = std::make_shared<LoginViewController>(le);
            return login;
        };
        app = std::make_unique<AppDelegate>(std::move(env));
        // A failed launch ends launch() here through the assertion.
        ASSERT_TRUE(app->didFinishLaunchingWithOptions({}));
    }

    std::unique_ptr<kv::model::BabyInfoManager> store;
    std::shared_ptr<MoreViewController> more;
    std::shared_ptr<RootNavViewController> nav;
    std::unique_ptr<AppDelegate> app;
    std::shared_ptr<LoginViewController> login;
};

TEST_F(MoreTest, RowsPerClientKind)
{
    // Teacher and head master share one layout with an empty first section. The parent adds "孩子切换"
    // there and "精彩瞬间过滤" after "修改密码".
    const struct {
        int64_t kind;
        std::vector<std::vector<QString>> rows;
    } cases[] = {
        {kv::kClientKindTeacher, {{}, {"修改密码"}, {"关于我们", "退出"}}},
        {kv::kClientKindHeadMaster, {{}, {"修改密码"}, {"关于我们", "退出"}}},
        {kv::kClientKindParent, {{"孩子切换"}, {"修改密码", "精彩瞬间过滤"}, {"关于我们", "退出"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        open(c.kind);
        EXPECT_EQ(more->title(), QStringLiteral("设置"));
        EXPECT_EQ(more->tabBarItem().imageName, QStringLiteral("tabbar_setting_sel.png"));
        EXPECT_EQ(more->tabBarItem().selectedImageName, QStringLiteral("tabbar_setting.png"));
        ASSERT_EQ(more->aTableView()->numberOfSections(), 3);
        for (int s = 0; s < 3; ++s) {
            // Streaming s names the section whose row count is wrong.
            ASSERT_EQ(more->aTableView()->numberOfRows(s), static_cast<int>(c.rows[s].size())) << s;
            for (int r = 0; r < static_cast<int>(c.rows[s].size()); ++r) {
                ui::TableViewCell* cell = more->aTableView()->cellForRow({s, r});
                ASSERT_NE(cell, nullptr);
                EXPECT_EQ(cell->textLabel()->text(), c.rows[s][r]);
                EXPECT_EQ(cell->accessoryType(), ui::TableViewCell::Accessory::DisclosureIndicator);
            }
        }
    }
}

TEST_F(MoreTest, TheBabySwitchByTheNumberOfBabies)
{
    const struct {
        int babies;
        bool alert;
        int rows;
    } cases[] = {{1, true, 0}, {2, false, 2}, {0, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.babies);
        {
            // The cache is removed and reloaded so the previous case's babies are gone before new
            // ones are added.
            uitest::TestBodyWork waiting; // after the store's writes
            store->removeCache();
            store->reloadBabys();
        }
        addBabies(c.babies);
        open(kv::kClientKindParent);
        tap(0, 0);
        const auto alerts = ui::AlertView::visibleAlerts();
        ASSERT_EQ(alerts.size(), c.alert ? 1u : 0u);
        BabyInfoListView* panel = nullptr;
        // The panel is looked for among the container view's children; if there were several, the
        // last one wins.
        for (QObject* o : nav->view()->children()) {
            if (auto* p = dynamic_cast<BabyInfoListView*>(o)) panel = p;
        }
        if (c.alert) {
            EXPECT_EQ(alerts[0]->tag(), kOneBabyAlertTag);
            EXPECT_EQ(alerts[0]->title(), QStringLiteral("提示"));
            EXPECT_EQ(alerts[0]->message(), QStringLiteral("当前只查询一个孩子记录。"));
            EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), QStringLiteral("取消"));
            EXPECT_EQ(alerts[0]->buttonTitleAtIndex(1), QStringLiteral("确定"));
            EXPECT_EQ(panel, nullptr);
            // Button 1 is "确定".
            alerts[0]->clickButton(1);
        } else {
            // Over the view of the window's root screen.
            ASSERT_NE(panel, nullptr);
            EXPECT_EQ(panel->parentView(), nav->view());
            EXPECT_EQ(panel->table()->numberOfRows(0), c.rows);
            // The panel is dismissed so the next case starts with none showing.
            panel->dismiss();
        }
        // One second of virtual time lets the alert or panel go before the next case.
        advance(1);
    }
}

// The picker opens on the stored choice; a value that names no choice shows the first
// one and stays stored until the user chooses.
TEST_F(MoreTest, TheMomentsFilterOpensOnTheStoredChoice)
{
    // Only a stored index of 0 to 2 selects a choice. Here 2 opens on "只显示本班级", while 7, -1 and an
    // absent value all show "显示所有人".
    const struct {
        const char* name;
        std::optional<int64_t> stored;
        const char* shown;
    } cases[] = {{"absent", std::nullopt, "显示所有人"},
                 {"2", 2, "只显示本班级"},
                 {"7", 7, "显示所有人"},
                 {"-1", -1, "显示所有人"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Absent means the key is removed, not set to some default.
        if (c.stored)
            defaults->setInteger(kv::kDefaultsFilterMoments, *c.stored);
        else
            defaults->remove(kv::kDefaultsFilterMoments);
        open(kv::kClientKindParent);
        // For a parent, row 1 of section 1 is "精彩瞬间过滤".
        tap(1, 1);
        pump();
        kv::SourceViewController* p = picker();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->className(), "SourceViewController");
        EXPECT_EQ(p->sourceArray(), (QStringList{"显示所有人", "只显示本学校", "只显示本班级"}));
        EXPECT_EQ(p->showText(), QString::fromUtf8(c.shown));
        // The picker reports back to the menu that pushed it.
        EXPECT_EQ(p->pushController(), more);
        // The checked row is found through the shown text. For stored 2 the text is "只显示本班级", so
        // row 2 must carry the checkmark.
        const int checked = static_cast<int>(p->sourceArray().indexOf(p->showText()));
        EXPECT_EQ(p->aTableView()->cellForRow({0, checked})->accessoryType(), ui::TableViewCell::Accessory::Checkmark);
        // Going back without choosing must leave the stored value, even one that names no choice,
        // as it was.
        nav->popViewController(false);
        if (c.stored) {
            EXPECT_EQ(defaults->integer(kv::kDefaultsFilterMoments), *c.stored) << "kept until a choice";
        } else {
            EXPECT_FALSE(defaults->contains(kv::kDefaultsFilterMoments));
        }
    }
}

TEST_F(MoreTest, ChoosingAFilterStoresItAndAsksForTheMomentsAgain)
{
    int posts = 0;
    // The lambda counts into a local by reference, so the observer is removed, keyed by this,
    // before the test returns.
    platform::NotificationCenter::defaultCenter().addObserver(kReDownloadNiceMoment, this,
                                                              [&](const platform::Notification&) { ++posts; });
    // The test starts from 7, which names no choice, so the stored 2 below can only come from the
    // tap.
    defaults->setInteger(kv::kDefaultsFilterMoments, 7);
    open(kv::kClientKindParent);
    tap(1, 1);
    pump();
    ASSERT_NE(picker(), nullptr);
    // Choosing row 2 stores its index, 2, posts kReDownloadNiceMoment once, and pops the picker.
    picker()->aTableView()->tapRow({0, 2});
    pump();
    EXPECT_EQ(defaults->integer(kv::kDefaultsFilterMoments), 2);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(nav->topViewController(), more.get()) << "the picker went back";
    // The same choice again stores it and asks again; a text that is no choice does
    // nothing.
    more->setChangedText(QStringLiteral("只显示本班级"));
    // Choosing the current choice still counts as a choice and posts again.
    EXPECT_EQ(posts, 2);
    more->setChangedText(QStringLiteral("全部"));
    EXPECT_EQ(posts, 2);
    // The unknown text left both the stored index and the post count as they were.
    EXPECT_EQ(defaults->integer(kv::kDefaultsFilterMoments), 2);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(MoreTest, PasswordAndAboutOpenTheirScreens)
{
    open(kv::kClientKindTeacher);
    // For a teacher, row 0 of section 1 is "修改密码". It is presented in its own container rather
    // than pushed.
    tap(1, 0);
    pump();
    auto* presented = dynamic_cast<RootNavViewController*>(nav->presentedViewController());
    ASSERT_NE(presented, nullptr);
    auto* pwd = dynamic_cast<ModifyPwdViewController*>(presented->topViewController());
    ASSERT_NE(pwd, nullptr);
    EXPECT_TRUE(pwd->navigationItem().leftBarButtonItem) << "presented: it can be cancelled";
    pwd->navigationItem().leftBarButtonItem->trigger();
    pump();
    EXPECT_EQ(nav->presentedViewController(), nullptr);

    // "关于我们" is pushed onto the menu's own stack.
    tap(2, 0);
    pump();
    EXPECT_NE(dynamic_cast<AboutController*>(nav->topViewController()), nullptr);
}

// Registered below under the detail screen's name. It records the baby the menu hands to it
// through BabyInfoReceiver.
class BabyDetailDouble : public ui::ViewController, public kv::BabyInfoReceiver {
public:
    void setBabyInfo(const kv::model::BabyInfo& b) override { baby = b; }
    std::optional<kv::model::BabyInfo> baby;
};
// Registered under the family screen's name. It records the baby it receives through BabyReceiver.
class FamilyDouble : public ui::ViewController, public kv::BabyReceiver {
public:
    void setBaby(const kv::model::BabyInfo& b) override { baby = b; }
    std::optional<kv::model::BabyInfo> baby;
};

TEST_F(MoreTest, TheActiveBabysDetailsAndFamilyOpenByName)
{
    addBabies(2);
    open(kv::kClientKindParent);
    // Not in this build: nothing opens.
    more->showBabyDetail();
    more->showFamilyMembers();
    EXPECT_EQ(nav->presentedViewController(), nullptr);

    // Static, so each name is registered once per process and stays registered for later tests.
    static ui::RegisterScreen<BabyDetailDouble> detail("BabyDetailInfoViewController");
    static ui::RegisterScreen<FamilyDouble> family("FamilyMemberViewController");
    // Once the names are registered, the menu creates the screen by name and presents it in a
    // RootNavViewController with the active baby, 301.
    more->showBabyDetail();
    auto* presented = dynamic_cast<RootNavViewController*>(nav->presentedViewController());
    ASSERT_NE(presented, nullptr);
    auto* d = dynamic_cast<BabyDetailDouble*>(presented->topViewController());
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->baby);
    EXPECT_EQ(d->baby->index, std::string("301"));
    // The first presentation is dismissed so the family screen can be presented from the same
    // container.
    nav->dismissViewController(false);

    more->showFamilyMembers();
    presented = dynamic_cast<RootNavViewController*>(nav->presentedViewController());
    ASSERT_NE(presented, nullptr);
    auto* f = dynamic_cast<FamilyDouble*>(presented->topViewController());
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->baby);
    EXPECT_EQ(f->baby->index, std::string("301"));
    nav->dismissViewController(false);
}

TEST_F(MoreTest, SignOutAsksFirstAndReturnsToTheSignInScreen)
{
    launch();
    ui::Window& window = ui::Application::shared().window();
    // A fresh launch shows the sign-in screen created by this fixture's factory.
    ASSERT_EQ(window.rootViewController(), login.get());
    login->enterToMyCamera(window); // as a sign-in does
    auto* root = dynamic_cast<RootNavViewController*>(window.rootViewController());
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(defaults->string(kDefaultsAutoLogin).value_or(""), "1");
    // The menu is pushed onto the launched app's root container instead of through open(), so
    // sign-out acts on the launched application.
    kv::ScreenServices env;
    env.userDefaults = defaults.get();
    env.babies = store.get();
    more = std::make_shared<MoreViewController>(env);
    root->pushViewController(more, false);
    pump();

    // "取消" keeps everything as it was.
    tap(2, 1);
    auto alerts = ui::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->tag(), kSignOutAlertTag);
    EXPECT_EQ(alerts[0]->message(), QStringLiteral("退出后需重新登录，确定退出吗？"));
    EXPECT_EQ(alerts[0]->buttonTitleAtIndex(alerts[0]->cancelButtonIndex()), QStringLiteral("取消"));
    // Cancel is found through cancelButtonIndex rather than a fixed index.
    alerts[0]->clickButton(alerts[0]->cancelButtonIndex());
    pump();
    EXPECT_EQ(window.rootViewController(), root);
    EXPECT_EQ(defaults->string(kDefaultsAutoLogin).value_or(""), "1");

    // "确定" signs out.
    tap(2, 1);
    alerts = ui::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->buttonTitleAtIndex(1), QStringLiteral("确定"));
    // Confirming makes the very same sign-in object the window's root again and turns auto sign-in
    // off.
    alerts[0]->clickButton(1);
    pump();
    EXPECT_EQ(window.rootViewController(), login.get());
    EXPECT_EQ(defaults->string(kDefaultsAutoLogin).value_or(""), "0");
    EXPECT_TRUE(login->isVisible());
}

TEST_F(MoreTest, ScreenshotsForATeacherAndAParent)
{
    open(kv::kClientKindTeacher);
    screenshot(QStringLiteral("more_menu_teacher"), {QStringLiteral("设置修改密码关于我们退出")},
               ui::Label::systemFont(17));
    // The second open replaces the teacher's container as the window's root.
    open(kv::kClientKindParent);
    screenshot(QStringLiteral("more_menu_parent"), {QStringLiteral("设置孩子切换修改密码精彩瞬间过滤关于我们退出")},
               ui::Label::systemFont(17));
    EXPECT_FALSE(more->navigationController()->navigationBar()->isTranslucent()) << "the menu's bar is opaque";
    // Separators in 0xE6E6E6 from the left edge on.
    ui::TableViewCell* cell = more->aTableView()->cellForRow({1, 0});
    ASSERT_NE(cell, nullptr);
    // x = 0 shows the separator starts at the left edge with no inset, and 7 and 200 show it
    // continues across.
    for (double x : {0.0, 7.0, 200.0})
        EXPECT_EQ(uitest::separatorAt(cell, x), QColor(0xE6, 0xE6, 0xE6)) << "at x = " << x;
}

} // namespace
} // namespace kv::shell::test
