// The school and class step: its two rows, the chooser each presents by name, and
// "提交" returning to the start of the stack with one report.
#include "AccountTestSupport.h"

#include "Classes/session/Notifications.h"
#include "Classes/shell/RegistStudyInfoViewController.h"
#include "Classes/views/ScreenReceivers.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Label.h"

namespace kv::shell::test {
namespace {

// Stands in for the screen registered as "SchoolViewController"; shown stays nullopt until
// setShowSchoolName is called, so "never told" differs from "told false".
class ChooserDouble : public ui::ViewController, public kv::ShowSchoolNameReceiver {
public:
    void setShowSchoolName(bool show) override { shown = show; }
    std::optional<bool> shown;
};

class RegistStudyInfoTest : public AccountFixture {
protected:
    // Checks the screen is registered by name, builds it with the fixture's session as its user,
    // and pushes it onto the root so nav is kept for later checks.
    std::shared_ptr<RegistStudyInfoViewController> open()
    {
        EXPECT_TRUE(ui::ViewControllerRegistry::has("RegistStudyInfoViewController"));
        kv::ScreenServices env;
        env.user = session.get();
        auto screen = std::make_shared<RegistStudyInfoViewController>(env);
        nav = pushOnRoot(screen);
        return screen;
    }
    std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(RegistStudyInfoTest, TwoRowsThatAlwaysReadNotChosenAndNoSchoolQuery)
{
    session->setPhoneNum(kParentPhone);
    // Cleared just before opening, so the empty check covers only what opening the screen sends.
    web.clearRequests();
    auto screen = open();
    EXPECT_TRUE(web.requests().empty()) << "the school lookup sends nothing";
    ui::TableView& t = *screen->aTableView();
    ASSERT_EQ(t.numberOfSections(), 2);
    const QString labels[] = {QStringLiteral("学校"), QStringLiteral("班级")};
    for (int section = 0; section < 2; ++section) {
        ASSERT_EQ(t.numberOfRows(section), 1);
        ui::TableViewCell* cell = t.cellForRow({section, 0});
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->style(), ui::TableViewCell::Style::Value1);
        EXPECT_EQ(cell->textLabel()->text(), labels[section]);
        EXPECT_EQ(cell->detailTextLabel()->text(), QStringLiteral("未选择"));
        EXPECT_EQ(cell->accessoryType(), ui::TableViewCell::Accessory::DisclosureIndicator);
    }
    // The school section's footer is 20 points and the class section's 80.
    EXPECT_DOUBLE_EQ(t.rectForFooter(0).height(), 20);
    EXPECT_DOUBLE_EQ(t.rectForFooter(1).height(), 80);
    EXPECT_EQ(uitest::findView<ui::Button>(*screen, "commitButton")->titleForState(ui::StateNormal),
              QStringLiteral("提交"));
}

TEST_F(RegistStudyInfoTest, EachRowPresentsTheChooserWithItsFlag)
{
    auto screen = open();
    // Not in this build: nothing opens.
    screen->aTableView()->tapRow({0, 0});
    EXPECT_EQ(nav->presentedViewController(), nullptr);

    // Static, so this registration is made once and stays for the rest of the process; the tap
    // above ran before it existed.
    static ui::RegisterScreen<ChooserDouble> reg("SchoolViewController");
    // The school row must pass true and the class row false.
    const struct {
        int section;
        bool shown;
    } cases[] = {{0, true}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        screen->aTableView()->tapRow({c.section, 0});
        pump();
        // The chooser comes wrapped in a navigation controller and is reached as its top
        // controller.
        auto* presented = dynamic_cast<ui::NavigationController*>(nav->presentedViewController());
        ASSERT_NE(presented, nullptr);
        auto* chooser = dynamic_cast<ChooserDouble*>(presented->topViewController());
        ASSERT_NE(chooser, nullptr);
        ASSERT_TRUE(chooser->shown);
        EXPECT_EQ(*chooser->shown, c.shown);
        // Dismissing without animation and pumping clears the presentation, so the next row's tap
        // presents afresh.
        nav->dismissViewController(false);
        pump();
    }
}

TEST_F(RegistStudyInfoTest, CommitReturnsToTheRootAndReportsOnce)
{
    int reports = 0;
    // Counts each kNotificationConfigComplete; the observer is keyed by this and removed at the
    // end.
    platform::NotificationCenter::defaultCenter().addObserver(kNotificationConfigComplete, this,
                                                              [&](const platform::Notification&) { ++reports; });
    auto screen = open();
    // A push and pop first change the stack once and leave it as the root plus this screen.
    nav->pushViewController(std::make_shared<ui::ViewController>(), false);
    nav->popViewController(false);
    uitest::findView<ui::Button>(*screen, "commitButton")->tap();
    pump();
    // Only the root remains after the commit, and the notification came exactly once.
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(nav->topViewController(), base.get());
    EXPECT_EQ(reports, 1);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(RegistStudyInfoTest, Screenshot)
{
    open();
    screenshot(QStringLiteral("regist_study_info"), {QStringLiteral("学校班级未选择提交")}, ui::Label::systemFont(17));
}

} // namespace
} // namespace kv::shell::test
