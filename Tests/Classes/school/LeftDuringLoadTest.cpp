// Leaving a school screen, or signing out, while the server holds the answer of the
// screen's load: the screen and its overlay go at once, nothing waits for the answer
// (the fixture's main-thread watchdog watches), and the late answer touches nothing (the
// address sanitizer of the test build watches).
#include "SchoolFixture.h"

#include "Classes/school/BabyDutiyViewController.h"
#include "Classes/school/BabyPrzeListViewController.h"
#include "Classes/school/BabySafetyViewController.h"
#include "Classes/school/ClassListTeacherBabyDetailController.h"
#include "Classes/school/ClassListViewController.h"
#include "Classes/school/ClassMembersViewController.h"
#include "Classes/school/CookbookViewController.h"
#include "Classes/school/ExpertFormViewController.h"
#include "Classes/school/FamilyMemberViewController.h"
#include "Classes/school/MessageViewController.h"
#include "Classes/school/PrizeCategoryViewController.h"
#include "Classes/school/PunchViewController.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <functional>
#include <string>

namespace kv::school::test {
namespace {

class SchoolScreenLeftDuringItsLoad : public SchoolFixture {
protected:
    void TearDown() override
    {
        kv::Clientkind::resetForTesting();
        SchoolFixture::TearDown();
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

    enum class Leave { Back, SignOut };
    // Leaves the screen on top: back, or what the sign-out does (the session ends and the
    // sign-in screen replaces everything on the window). Returns what the window shows then.
    std::shared_ptr<ui::ViewController> leaveTop(Leave how)
    {
        if (how == Leave::Back) {
            nav->popViewController(false);
            return nav;
        }
        signInScreen = makeLogin();
        session->logout();
        ui::Application::shared().window().setRootViewController(signInScreen);
        nav.reset();
        return signInScreen;
    }
};

// Disabled while an open fault stands: the work a left school screen handed off does not
// end within its limit.
TEST_F(SchoolScreenLeftDuringItsLoad, GoesAtOnceAndTheLateAnswerTouchesNothing)
{
    using Make = std::function<std::shared_ptr<ui::ViewController>()>;
    const struct {
        const char* name;
        const char* phone;
        int64_t kind;
        const char* action;
        bool overlay; // the load shows a progress overlay (the cookbook its list's own spinner)
        Make make;
    } cases[] = {
        {"weekly attendance", kParentPhone, kv::kClientKindParent, "query_baby_attendance", true,
         [&] {
             auto s = std::make_shared<BabyDutiyViewController>(schoolServices());
             s->setBabyInfo(baby);
             return s;
         }},
        {"family list", kParentPhone, kv::kClientKindParent, "get_user_info", true,
         [&] {
             auto s = std::make_shared<FamilyMemberViewController>(schoolServices());
             s->setBaby(baby);
             return s;
         }},
        {"pick-up people", kParentPhone, kv::kClientKindParent, "get_user_info", true,
         [&] { return std::make_shared<BabySafetyViewController>(schoolServices()); }},
        {"punch", kParentPhone, kv::kClientKindParent, "get_user_info", true,
         [&] { return std::make_shared<PunchViewController>(schoolServices()); }},
        {"lectures", kParentPhone, kv::kClientKindParent, "query_expert_forum", true,
         [&] { return std::make_shared<ExpertFormViewController>(schoolServices()); }},
        {"cookbook", kParentPhone, kv::kClientKindParent, "query_school_cookbook", false,
         [&] { return std::make_shared<CookbookViewController>(schoolServices()); }},
        {"notices", kTeacherPhone, kv::kClientKindTeacher, "get_notify", true,
         [&] { return std::make_shared<MessageViewController>(schoolServices()); }},
        {"class list", kTeacherPhone, kv::kClientKindTeacher, "query_school_class", true,
         [&] { return std::make_shared<ClassListViewController>(schoolServices()); }},
        {"class detail", kTeacherPhone, kv::kClientKindTeacher, "get_class_baby", true,
         [&] {
             auto s = std::make_shared<ClassListTeacherBabyDetailController>(schoolServices());
             kv::model::ClassListTeacherBaby c;
             c.classIndex = "5";
             c.className = "向日葵一班";
             s->setClassLsitTeacherBaby(c);
             return s;
         }},
        {"class members", kTeacherPhone, kv::kClientKindTeacher, "get_class_baby", true,
         [&] { return std::make_shared<ClassMembersViewController>(schoolServices()); }},
        {"reward kinds", kTeacherPhone, kv::kClientKindTeacher, "get_prize_type", true,
         [&] {
             auto s = std::make_shared<PrizeCategoryViewController>(schoolServices());
             s->setBabyInfo(baby);
             return s;
         }},
        {"rewards", kTeacherPhone, kv::kClientKindTeacher, "get_baby_prize", true,
         [&] {
             auto s = std::make_shared<BabyPrzeListViewController>(schoolServices());
             s->setMembers({baby});
             return s;
         }},
    };
    for (const auto& c : cases) {
        for (const Leave how : {Leave::Back, Leave::SignOut}) {
            SCOPED_TRACE(std::string(c.name) + (how == Leave::Back ? ", left" : ", signed out"));
            kv::Clientkind::setKind(c.kind);
            signedIn(c.phone, c.kind);
            // The server holds its answer for as long as a client waits for one.
            standin::Reply held = standin::Reply::ok(nlohmann::json::object());
            held.delay = std::chrono::seconds(30);
            web.setActionReply(c.action, held);
            std::shared_ptr<ui::ViewController> screen = c.make();
            show(screen, std::make_shared<ui::ViewController>());
            // (The pick-up page asks for the family on each of its two pages.)
            ASSERT_TRUE(advanceUntil([&] { return web.heldCount() >= 1; }));
            ASSERT_EQ(anyOverlayUnder(nav->view()), c.overlay);
            std::weak_ptr<ui::ViewController> weak = screen;
            screen.reset();
            const std::shared_ptr<ui::ViewController> expectedRoot = leaveTop(how);
            pump();
            // Gone at once, overlay and all, while the answer is still held.
            EXPECT_TRUE(weak.expired());
            EXPECT_FALSE(anyOverlayUnder(expectedRoot->view()));
            EXPECT_GE(web.heldCount(), 1u) << "gone while the answer is still held";
            // The late answer, and what the load does after it, touch nothing.
            web.releaseHeld();
            ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
            advance(1);
            EXPECT_TRUE(toastText().isEmpty());
            EXPECT_FALSE(anyOverlayUnder(expectedRoot->view()));
            EXPECT_EQ(ui::Application::shared().window().rootViewController(), expectedRoot.get());
            if (nav) {
                EXPECT_EQ(nav->viewControllers().size(), 1u);
            }
            // The next case's screens get their answers at once.
            web.setActionReply(c.action, standin::Reply::ok(nlohmann::json::object()));
            ui::Application::shared().window().setRootViewController(nullptr);
            nav.reset();
            signInScreen.reset();
            pump();
        }
    }
}

// Disabled with the table above, for the same open fault.
TEST_F(SchoolScreenLeftDuringItsLoad, GivingARewardGoesAtOnceAndTheLateAnswerTouchesNothing)
{
    for (const Leave how : {Leave::Back, Leave::SignOut}) {
        SCOPED_TRACE(how == Leave::Back ? "left" : "signed out");
        kv::Clientkind::setKind(kv::kClientKindTeacher);
        signedIn(kTeacherPhone, kv::kClientKindTeacher);
        web.setActionReply(
            "get_prize_type",
            standin::Reply::ok({{"prize", nlohmann::json::array({{{"index", "1"}, {"name", "小红花"}}})}}));
        // The server holds the reward's answer, then refuses it: a toast would tell.
        standin::Reply held = standin::Reply::code(0x30);
        held.delay = std::chrono::seconds(30);
        web.setActionReply("issued_baby_prize", held);
        auto screen = std::make_shared<PrizeCategoryViewController>(schoolServices());
        screen->setBabyInfo(baby);
        show(screen, std::make_shared<ui::ViewController>());
        ASSERT_TRUE(advanceUntil([&] { return !screen->isBusy() && screen->selectPrize().has_value(); }));
        screen->issuePrize();
        ASSERT_TRUE(advanceUntil([&] { return web.heldCount() >= 1; }));
        // The overlay sits on the container's view, over the whole screen.
        ASSERT_TRUE(anyOverlayUnder(nav->view()));
        std::weak_ptr<ui::ViewController> weak = screen;
        screen.reset();
        const std::shared_ptr<ui::ViewController> expectedRoot = leaveTop(how);
        pump();
        EXPECT_TRUE(weak.expired());
        EXPECT_FALSE(anyOverlayUnder(expectedRoot->view())) << "no spinner left over the next screen";
        EXPECT_GE(web.heldCount(), 1u) << "gone while the answer is still held";
        web.releaseHeld();
        ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
        advance(1);
        EXPECT_TRUE(toastText().isEmpty()) << "no refusal told for a screen that is gone";
        EXPECT_FALSE(anyOverlayUnder(expectedRoot->view()));
        EXPECT_EQ(ui::Application::shared().window().rootViewController(), expectedRoot.get());
        if (nav) {
            EXPECT_EQ(nav->viewControllers().size(), 1u);
        }
        web.setActionReply("issued_baby_prize", standin::Reply::ok(nlohmann::json::object()));
        ui::Application::shared().window().setRootViewController(nullptr);
        nav.reset();
        signInScreen.reset();
        pump();
    }
}

} // namespace
} // namespace kv::school::test
