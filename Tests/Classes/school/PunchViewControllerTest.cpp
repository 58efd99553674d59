#include "SchoolFixture.h"

#include "Classes/Web/WebErrorCodeParser.h"
#include "Classes/school/PunchViewController.h"
#include "Classes/session/Notifications.h"
#include "Classes/shell/MainRootViewController.h"
#include "Tests/Platform/UI/UiTestSupport.h"

namespace kv::school::test {
namespace {

class PunchScreen : public SchoolFixture {
protected:
    // The screen goes first: its end stops a success pause still under way.
    void TearDown() override
    {
        screen.reset();
        SchoolFixture::TearDown();
    }
    std::shared_ptr<PunchViewController> open()
    {
        screen = std::make_shared<PunchViewController>(schoolServices());
        show(screen, std::make_shared<ui::ViewController>());
        EXPECT_TRUE(loaded(nav->view()));
        return screen;
    }
    QString checkedDirection()
    {
        for (int r = 0; r < 2; ++r) {
            auto* cell = screen->aTableView()->cellForRow({0, r});
            if (cell && cell->accessoryType() == ui::TableViewCell::Accessory::Checkmark)
                return cell->textLabel()->text();
        }
        return {};
    }
    void commit() { screen->navigationItem().rightBarButtonItem->trigger(); }
    // A finger on "确定" where the bar shows it.
    void tapConfirm()
    {
        ui::View* button = nav->navigationBar()->rightView();
        ASSERT_NE(button, nullptr);
        ui::Window& w = ui::Application::shared().window();
        uitest::tapAt(&w, button->mapTo(&w, button->rect().center()));
        pump();
    }
    // Overlays still running a task, on the window or on the screen's own view.
    size_t overlaysAtWork() const
    {
        size_t n = 0;
        auto count = [&n](QWidget* root) {
            for (QWidget* w : root->findChildren<QWidget*>()) {
                auto* hud = dynamic_cast<ui::ProgressHUD*>(w);
                n += hud && hud->isExecuting() ? 1 : 0;
            }
        };
        count(&ui::Application::shared().window());
        if (screen && screen->view()->window() != &ui::Application::shared().window())
            count(screen->view());
        return n;
    }

    std::shared_ptr<PunchViewController> screen;
    int punchPosts = 0;
};

TEST_F(PunchScreen, OpensOnArrivalWithTheUsersOwnFamilyRowChosen)
{
    signedIn(kParentPhone, kv::kClientKindParent);
    open();
    EXPECT_EQ(screen->title(), QStringLiteral("打卡"));
    EXPECT_EQ(checkedDirection(), QStringLiteral("入园"));
    ASSERT_EQ(screen->contactrs().size(), 3u);
    EXPECT_EQ(screen->selectIndex(), 0);
    auto* row = screen->aTableView()->cellForRow({1, 0});
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->accessoryType(), ui::TableViewCell::Accessory::Checkmark);
    EXPECT_EQ(screen->titleForHeader(*screen->aTableView(), 1), QStringLiteral("选择打卡人"));
    EXPECT_EQ(lastContent("get_user_info")["babyindex"], "301");
    // The session's family list is this baby's: a second opening takes it from there.
    screen.reset();
    open();
    EXPECT_EQ(sent("get_user_info"), 1u);
    EXPECT_EQ(screen->contactrs().size(), 3u);
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("打卡 入园 出园 选择打卡人 王伟 爸爸 已注册 未注册"),
                                            ui::Label::systemFont(16)));
    EXPECT_FALSE(screenshot(QStringLiteral("punch")).isEmpty());
}

TEST_F(PunchScreen, SuccessHoldsTwoSecondsThenTellsTheMainScreenAndCloses)
{
    signedIn(kParentPhone, kv::kClientKindParent);
    center.addObserver(kv::kPunchSuccess, this, [this](const platform::Notification&) { ++punchPosts; });
    open();
    commit();
    ui::ProgressHUD* hud = nullptr;
    ASSERT_TRUE(runUntil([&] {
        hud = overlayIn(nav->view());
        return hud && hud->labelText() == QStringLiteral("打卡成功");
    }));
    EXPECT_EQ(hud->mode(), ui::ProgressHUD::Mode::CustomView);
    EXPECT_FALSE(screenshot(QStringLiteral("punch_success")).isEmpty());
    advance(1.9);
    EXPECT_EQ(punchPosts, 0);
    EXPECT_EQ(nav->topViewController(), screen.get());
    advance(0.2);
    ASSERT_TRUE(runUntil([&] { return punchPosts == 1; }));
    pump();
    EXPECT_NE(nav->topViewController(), screen.get());
    center.removeObserver(this);
}

TEST_F(PunchScreen, TapsOnConfirmWhileAPunchIsUnderWayRecordNothingMore)
{
    signedIn(kParentPhone, kv::kClientKindParent);
    center.addObserver(kv::kPunchSuccess, this, [this](const platform::Notification&) { ++punchPosts; });
    open();
    tapConfirm();
    // The overlay covers the container, bar included: "确定" cannot be tapped again.
    ui::ProgressHUD* hud = overlayIn(nav->view());
    EXPECT_NE(hud, nullptr);
    if (hud) {
        EXPECT_EQ(hud->labelText(), QStringLiteral("正在打卡，请稍后..."));
    }
    EXPECT_FALSE(screenshot(QStringLiteral("punch_committing")).isEmpty());
    tapConfirm();
    commit();
    // Nor while the success shows.
    ASSERT_TRUE(runUntil([&] {
        ui::ProgressHUD* h = overlayIn(nav->view());
        return h && h->labelText() == QStringLiteral("打卡成功");
    }));
    tapConfirm();
    ASSERT_TRUE(advanceUntil([&] { return punchPosts == 1 && overlaysAtWork() == 0; }));
    advance(2.5);
    EXPECT_EQ(sent("add_baby_attendance"), 1u);
    EXPECT_EQ(punchPosts, 1);
    EXPECT_NE(nav->topViewController(), screen.get());
    center.removeObserver(this);
}

TEST_F(PunchScreen, APunchRecordedAfterThePersonLeftStillTellsTheMainScreen)
{
    signedIn(kParentPhone, kv::kClientKindParent);
    center.addObserver(kv::kPunchSuccess, this, [this](const platform::Notification&) { ++punchPosts; });
    standin::Reply held = standin::Reply::ok({});
    held.delay = std::chrono::seconds(30);
    web.setActionReply("add_baby_attendance", held);
    open();
    commit();
    ASSERT_TRUE(advanceUntil([&] { return web.heldCount() == 1; }));
    EXPECT_NE(overlayIn(nav->view()), nullptr) << "the overlay covers the bar, back included";
    // Back all the same (as a sign-in elsewhere or the system would take the screen):
    // the screen and its overlay go at once.
    std::weak_ptr<ui::ViewController> weak = screen;
    nav->popViewController(false);
    screen.reset();
    pump();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(overlayIn(nav->view()), nullptr);
    EXPECT_EQ(web.heldCount(), 1u) << "gone while the answer is still held";
    // The server records the punch: the main screen hears of it.
    web.releaseHeld();
    ASSERT_TRUE(advanceUntil([&] { return punchPosts == 1; }));
    ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
    advance(2.5);
    EXPECT_EQ(punchPosts, 1);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_TRUE(toastText().isEmpty());
    center.removeObserver(this);
}

TEST_F(PunchScreen, RefusalSaysWhyAndStaysForAnotherTry)
{
    signedIn(kParentPhone, kv::kClientKindParent);
    center.addObserver(kv::kPunchSuccess, this, [this](const platform::Notification&) { ++punchPosts; });
    web.setActionReply("add_baby_attendance", standin::Reply::code(5));
    open();
    commit();
    ASSERT_TRUE(runUntil([&] { return !toastText().isEmpty(); }));
    EXPECT_EQ(toastText(), QString::fromStdString(kv::web::WebErrorCodeParser::errorDescription(5)));
    EXPECT_EQ(nav->topViewController(), screen.get());
    EXPECT_EQ(punchPosts, 0);
    dismissToast();
    // The second try goes out and is recorded.
    web.setAction("add_baby_attendance", [](const standin::RecordedRequest&) { return standin::Reply::ok({}); });
    commit();
    ASSERT_TRUE(runUntil([&] { return sent("add_baby_attendance") == 2; }));
    // The answer reaches the overlay's thread in real time; the success pause then
    // runs on the virtual clock.
    ASSERT_TRUE(advanceUntil([&] { return punchPosts == 1; }));
    center.removeObserver(this);
}

TEST_F(PunchScreen, WithoutABabyNothingIsSent)
{
    signedIn(kTeacherPhone, kv::kClientKindTeacher, false);
    open();
    EXPECT_TRUE(screen->contactrs().empty());
    commit();
    pump();
    EXPECT_EQ(toastText(), QStringLiteral("没有宝宝信息，无法打卡"));
    EXPECT_EQ(sent("get_user_info"), 0u);
    EXPECT_EQ(sent("add_baby_attendance"), 0u);
    EXPECT_EQ(nav->topViewController(), screen.get());
}

// What a commit sends for the direction and the person chosen; one opening per case.
struct PunchPair {
    const char* name;
    bool parent;      // the parent (user "19", in the family) or the teacher (user "17", not)
    int directionRow; // the direction row tapped, -1 for none
    int memberRow;    // the family row tapped, -1 for none
    const char* direct;
    const char* person;
};

class PunchPairs : public PunchScreen, public ::testing::WithParamInterface<PunchPair> {};

TEST_P(PunchPairs, CommitSendsTheChosenDirectionAndPerson)
{
    const PunchPair& c = GetParam();
    if (c.parent)
        signedIn(kParentPhone, kv::kClientKindParent);
    else
        signedIn(kTeacherPhone, kv::kClientKindTeacher);
    open();
    if (c.directionRow >= 0)
        screen->aTableView()->tapRow({0, c.directionRow});
    if (c.memberRow >= 0)
        screen->aTableView()->tapRow({1, c.memberRow});
    pump();
    commit();
    ASSERT_TRUE(runUntil([&] { return sent("add_baby_attendance") == 1; }));
    const nlohmann::json content = lastContent("add_baby_attendance");
    EXPECT_EQ(content["babyindex"], "301");
    EXPECT_EQ(content["direct"], c.direct);
    EXPECT_EQ(content["attendance_user_index"], c.person);
    // The success pause runs in virtual time once the answer is in.
    ASSERT_TRUE(advanceUntil([&] { return nav->topViewController() != screen.get(); }));
}

INSTANTIATE_TEST_SUITE_P(Choices, PunchPairs,
                         ::testing::Values(PunchPair{"OwnRowPreselected", true, -1, -1, "0", "19"},
                                           PunchPair{"DepartureSendsOne", true, 1, -1, "1", "19"},
                                           PunchPair{"AnotherMember", true, -1, 1, "0", "21"},
                                           PunchPair{"DepartureByAnotherMember", true, 1, 2, "1", "22"},
                                           PunchPair{"NoMemberChosenSendsTheUsersOwnIndex", false, -1, -1, "0", "17"},
                                           PunchPair{"NoMemberChosenDeparture", false, 1, -1, "1", "17"}),
                         [](const ::testing::TestParamInfo<PunchPair>& info) { return std::string(info.param.name); });

class OwnListsAndTextsPunch : public PunchScreen {};

// The session's family list holds another baby's family (a family list opened for it):
// the punch asks for the active baby's own and offers only its members.
TEST_F(OwnListsAndTextsPunch, AnotherBabysCachedFamilyIsNotOffered)
{
    signedIn(kParentPhone, kv::kClientKindParent);
    nlohmann::json data = web.accountData(kParentPhone);
    data["family"]["302"] = nlohmann::json::array({member("41", "赵敏", "13900000041", "妈妈", true)});
    web.setAccountData(kParentPhone, data);
    int64_t error = 0;
    {
        uitest::TestBodyWork loading;
        ASSERT_TRUE(session->getFamilyMembers(true, "302", error));
    }
    web.clearRequests();
    open();
    EXPECT_EQ(lastContent("get_user_info")["babyindex"], "301");
    std::vector<std::string> names;
    for (const auto& m : screen->contactrs())
        names.push_back(m.name.value_or(""));
    EXPECT_EQ(names, (std::vector<std::string>{"王伟", "李娜", "王建国"}));
}

// The parent signs out while a punch is under way: whether the service has not answered
// yet or the success still shows, the main screen of no account hears of it and nothing is
// said over what the application shows next.
TEST_F(OwnListsAndTextsPunch, APunchAnsweredAfterASignOutTellsNoOne)
{
    for (const bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "answered, the success showing" : "not answered yet");
        signedIn(kParentPhone, kv::kClientKindParent);
        punchPosts = 0;
        center.addObserver(kv::kPunchSuccess, this, [this](const platform::Notification&) { ++punchPosts; });
        standin::Reply reply = standin::Reply::ok({});
        if (!answered)
            reply.delay = std::chrono::seconds(30);
        web.setActionReply("add_baby_attendance", reply);
        open();
        commit();
        if (answered) {
            ASSERT_TRUE(runUntil([&] {
                ui::ProgressHUD* h = overlayIn(nav->view());
                return h && h->labelText() == QStringLiteral("打卡成功");
            }));
        } else {
            ASSERT_TRUE(advanceUntil([&] { return web.heldCount() == 1; }));
        }
        // The application's sign-out: the session ends and the screens go, in one step.
        session->logout();
        ui::Application::shared().window().setRootViewController(nullptr);
        screen.reset();
        nav.reset();
        web.releaseHeld();
        ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
        advance(2.5);
        EXPECT_EQ(punchPosts, 0);
        EXPECT_TRUE(toastText().isEmpty());
        // The next account signs in: it hears nothing either.
        signedIn(kTeacherPhone, kv::kClientKindTeacher);
        advance(2.5);
        EXPECT_EQ(punchPosts, 0);
        center.removeObserver(this);
        session->logout();
        pump();
    }
}

} // namespace
} // namespace kv::school::test
