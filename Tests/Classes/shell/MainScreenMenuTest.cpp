// What a tapped menu item opens: screens by class name, the notices container, the
// teacher review page, and nothing while the session is connecting or the screen is not
// in this build; and the picture of the notices container.
#include "MainScreenFixture.h"

#include "Classes/views/OpenedScreens.h"
#include "Platform/Core/Log.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/Screenshot.h"
#include "Platform/UI/TabBarController.h"
#include "Platform/UI/WebBrowser.h"
#include "Tests/Platform/UI/UiTestSupport.h"

namespace kv::shell::test {
namespace {

// The news and notice list: shows its message type.
class MessageListDouble : public ui::ViewController, public MessageTypeReceiver {
public:
    // Type 2 gives the tab the news title; every other type gets the notices title.
    void setMsgType(int64_t type) override
    {
        msgType = type;
        tabBarItem().title = msgType == 2 ? QStringLiteral("新闻") : QStringLiteral("通知");
    }
    // Draws its list's name in a label, so a screenshot shows which list is on screen. It reads
    // msgType, so setMsgType must come before the view loads.
    void viewDidLoad() override
    {
        view()->setBackgroundColor(Qt::white);
        auto* label = new ui::Label(QRectF(20, 40, 300, 40));
        label->setText(msgType == 2 ? QStringLiteral("新闻列表") : QStringLiteral("通知列表"));
        label->setFont(ui::Label::systemFont(18));
        view()->addSubview(label);
    }
    // Stays -1 until setMsgType is called.
    int64_t msgType = -1;
};

// An empty controller registered under screen class names.
class Plain : public ui::ViewController {};

class MainScreenMenuTest : public MainScreenFixture {
protected:
    void TearDown() override
    {
        // If a toast is still up, three seconds of virtual time pass before the screen is torn
        // down.
        if (kv::Toast::current()) advance(3);
        MainScreenFixture::TearDown();
    }
    // A menu item with only a key and a class name; an empty class name means the item names no
    // screen.
    MainMenu item(const char* key, const char* className = "")
    {
        MainMenu m;
        m.key = key;
        m.className = className;
        return m;
    }
    // The screen that `menu` pushed, or null.
    ui::ViewController* opened(const MainMenu& menu)
    {
        // Calls the screen's menu handler directly rather than through a tap. Only a stack deeper
        // than the root counts as opened.
        main->didSelectMenu(menu);
        pump();
        return nav->viewControllers().size() > 1 ? nav->topViewController() : nullptr;
    }
    void back()
    {
        // Pops only when something was pushed, so it does nothing after an item that opened
        // nothing.
        if (nav->viewControllers().size() > 1) nav->popViewController(false);
        pump();
    }
};

TEST_F(MainScreenMenuTest, ItemsOpenTheirScreensByClassName)
{
    signedIn(kTeacherPhone, kTeacherPassword);
    show(4);
    ASSERT_TRUE(fetched());
    // The registration is static, so it is made once and outlives the test.
    static ui::RegisterScreen<Plain> reg("ContactsViewController");
    // Captures log lines from here on, so the missing-screen messages can be checked.
    platform::ScopedLogCapture log;

    ui::ViewController* contacts = opened(item("kContacts", "ContactsViewController"));
    ASSERT_NE(contacts, nullptr);
    EXPECT_EQ(contacts->className(), "ContactsViewController");
    back();

    EXPECT_EQ(opened(item("kWhatever", "NoSuchViewController")), nullptr);
    EXPECT_TRUE(log.contains("no screen NoSuchViewController in this build"));
    // An item with an empty class opens nothing and adds no log line.
    const size_t lines = log.lines().size();
    EXPECT_EQ(opened(item("kEmpty", "")), nullptr);
    EXPECT_EQ(log.lines().size(), lines) << "an item without a class opens nothing, quietly";

    // While the session connects, only a toast.
    session->setSessionStatus(kv::kSessionReconnecting);
    // While reconnecting, both a screen item and the notices key push nothing; the waiting toast
    // is shown instead.
    EXPECT_EQ(opened(item("kContacts", "ContactsViewController")), nullptr);
    EXPECT_EQ(toastText(), QStringLiteral("正在登录服务器，请稍后再尝试."));
    EXPECT_EQ(opened(item(kMenuKeyNotice)), nullptr);
    // The session is back online, so the grid tap below can open its screen.
    session->setSessionStatus(kv::kSessionOnline);

    // A tap on the grid reaches the same road.
    const auto* grid = dynamic_cast<MultiColTableViewCell*>(main->tableView()->cellForRow({2, 0}));
    ASSERT_NE(grid, nullptr);
    const int i = grid->indexForCategory("kContacts");
    ASSERT_GE(i, 0);
    grid->buttonArray()[static_cast<size_t>(i)]->tap();
    pump();
    EXPECT_EQ(nav->topViewController()->className(), "ContactsViewController");
}

TEST_F(MainScreenMenuTest, TheTeachersMenuReachesTheSearchPlan)
{
    // This build is the teacher's client; its own menu leads to the platform's recordings.
    ASSERT_EQ(kv::Clientkind::kindClient(), 4);
    signedIn(kTeacherPhone, kTeacherPassword);
    show();
    ASSERT_TRUE(fetched());
    static ui::RegisterScreen<Plain> reg("SearchPlanController");
    // Scrolls the grid into view, so its cell exists and its buttons are on screen for the tap.
    main->tableView()->scrollToRow({2, 0}, ui::TableView::ScrollPosition::Bottom, false);
    pump();
    const auto* grid = dynamic_cast<MultiColTableViewCell*>(main->tableView()->cellForRow({2, 0}));
    ASSERT_NE(grid, nullptr);
    const int i = grid->indexForCategory("kSearchPlan");
    ASSERT_GE(i, 0);
    const MainMenu& plan = grid->mainMenues()[static_cast<size_t>(i)];
    EXPECT_EQ(plan.className, "SearchPlanController");
    EXPECT_EQ(plan.text, "录像计划");
    EXPECT_EQ(plan.imageName, "main_plan");
    uitest::shot(&ui::Application::shared().window(), "main-menu-teacher-bottom");
    // A finger on the item, through the window.
    ui::Button* button = grid->buttonArray()[static_cast<size_t>(i)];
    ui::Window& window = ui::Application::shared().window();
    // The button's centre in window coordinates, so the tap is hit-tested through the window.
    uitest::tapAt(&window, QPointF(button->mapTo(&window, button->rect().center())));
    pump();
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(nav->topViewController()->className(), "SearchPlanController");
}

TEST_F(MainScreenMenuTest, NoticesOpenNothingWithoutTheListsAndTheContainerWithThem)
{
    signedIn(kTeacherPhone, kTeacherPassword);
    show(4);
    ASSERT_TRUE(fetched());
    platform::ScopedLogCapture log;
    // A factory that returns a null controller counts as no screen. Nothing opens, and the missing
    // MessageViewController is logged, whatever class the item names.
    ui::ViewControllerRegistry::registerClass(MainRootViewController::kMessageListScreen,
                                              [] { return std::shared_ptr<ui::ViewController>(); });
    EXPECT_EQ(opened(item(kMenuKeyNotice, "Ignored")), nullptr);
    EXPECT_TRUE(log.contains("no screen MessageViewController in this build"));

    ui::ViewControllerRegistry::registerClass(MainRootViewController::kMessageListScreen,
                                              [] { return std::make_shared<MessageListDouble>(); });
    // With working list controllers, the notices item opens a tab container of three tabs: news
    // (type 2), notices (type 0), and the school page in a browser.
    auto* tabs = dynamic_cast<CustomEdgeTabBarController*>(opened(item(kMenuKeyNotice, "Ignored")));
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->viewControllers().size(), 3u);
    auto* news = dynamic_cast<MessageListDouble*>(tabs->viewControllers()[0].get());
    auto* notices = dynamic_cast<MessageListDouble*>(tabs->viewControllers()[1].get());
    auto* school = dynamic_cast<ui::WebBrowserViewController*>(tabs->viewControllers()[2].get());
    ASSERT_TRUE(news && notices && school);
    EXPECT_EQ(news->msgType, 2);
    EXPECT_EQ(notices->msgType, 0);
    // className reports the registered screen name, not the C++ type.
    EXPECT_EQ(news->className(), "MessageViewController");
    EXPECT_EQ(school->title(), QStringLiteral("关于我园"));
    EXPECT_EQ(school->tabBarItem().title, QStringLiteral("关于我园"));
    EXPECT_EQ(school->tabBarItem().imageName, QStringLiteral("school_main"));
    EXPECT_EQ(school->tabBarItem().selectedImageName, QStringLiteral("school_main_sel"));
    EXPECT_EQ(school->url().toString().toStdString(), session->info().schoolPageUrl);
    EXPECT_NE(session->info().schoolPageUrl.find("extra/school_introduction.php?u_id=17"), std::string::npos);

    // The school page loads when its tab is chosen; the picture shows the lists' tab.
    ui::Window& w = ui::Application::shared().window();
    // The screenshot is taken while the first tab is showing.
    const QString path = ui::saveScreenshot(&w, QStringLiteral("notices-container"));
    EXPECT_FALSE(path.isEmpty());
    // Both tab titles must render with real glyphs in the 10-point system font.
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(school->tabBarItem().title, ui::Label::systemFont(10)));
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(news->tabBarItem().title, ui::Label::systemFont(10)));
    // The school page's single load happens only after its tab is selected.
    tabs->setSelectedIndex(2);
    pump();
    ui::RecordingWebEngine* engine = ui::RecordingWebEngine::of(*school->webView());
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->loads().size(), 1u);
    EXPECT_EQ(engine->loads()[0].url, school->url());
}

TEST_F(MainScreenMenuTest, TheReviewPageOfEachKind)
{
    const struct {
        const char* phone;
        const char* password;
        int64_t kind;
        const char* page;
    } cases[] = {
        {kParentPhone, kSharedPassword, 6, "extra/judge.php?u_id=19"},
        {kTeacherPhone, kTeacherPassword, 4, "extra/judge_result.php?u_id=17"},
        {kHeadMasterPhone, kSharedPassword, 2, "extra/judge_result.php?u_id=20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        signedIn(c.phone, c.password);
        show(c.kind);
        ASSERT_TRUE(fetched());
        // Every visible alert is dismissed with its first button before the item is opened.
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(0, false);
        auto* review = dynamic_cast<ui::WebBrowserViewController*>(opened(item(kMenuKeyTeacherReview, "Ignored")));
        ASSERT_NE(review, nullptr);
        EXPECT_EQ(review->title(), QStringLiteral("老师评价"));
        const std::string url = review->url().toString().toStdString();
        EXPECT_NE(url.find(c.page), std::string::npos) << url;
        ui::RecordingWebEngine* engine = ui::RecordingWebEngine::of(*review->webView());
        ASSERT_NE(engine, nullptr);
        ASSERT_EQ(engine->loads().size(), 1u);
        EXPECT_EQ(engine->loads()[0].url, review->url());
        // The browser has a left bar button item.
        EXPECT_NE(review->navigationItem().leftBarButtonItem, nullptr) << "the standard back button";
        back();
        // Each case ends its session, so the next kind signs in afresh.
        session->logout();
    }
}

} // namespace
} // namespace kv::shell::test
