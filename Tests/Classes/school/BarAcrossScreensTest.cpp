// The navigation bar across the screens of a teacher's main menu: the class roster and
// the composer ask for a translucent bar; every other screen, the main screen among
// them, has an opaque one. Whatever order the screens are visited in, each shows its
// own bar and starts its first content below it, and the main screen looks the same
// when the walk comes back to it.
#include "SchoolFixture.h"

#include "Classes/school/ClassMembersViewController.h"
#include "Classes/school/CookbookViewController.h"
#include "Classes/school/ExpertFormViewController.h"
#include "Classes/shell/RootNavViewController.h"
#include "Classes/social/ComposeMsgController.h"
#include "Classes/social/ContactsViewController.h"
#include "Platform/UI/ScrollView.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <algorithm>
#include <limits>

namespace kv::school::test {
namespace {

class BarAcrossScreens : public SchoolFixture {
protected:
    void SetUp() override
    {
        SchoolFixture::SetUp();
        if (HasFatalFailure())
            return;
        const nlohmann::json dish = {
            {"index", "1"},   {"date", "2015-03-04"},    {"type", "0"},           {"name", "小米粥"},
            {"photourl", ""}, {"ingredients", "米、水"}, {"description", "好吃"}, {"url", ""}};
        web.setAccountData(
            kTeacherPhone,
            {{"profile", {{"name", "张老师"}, {"classname", "向日葵一班"}, {"class_index", "5"}}},
             {"class_babies", {{"5", {{{"index", "301"}, {"name", "豆豆"}, {"sex", "男"}, {"photourl", ""}}}}}},
             {"cookbook", nlohmann::json::array({dish})},
             {"topics", nlohmann::json::array()}});
        signedIn(kTeacherPhone, kv::kClientKindTeacher);
        if (HasFatalFailure())
            return;
        main = makeMain(kv::kClientKindTeacher);
        nav = std::make_shared<kv::shell::RootNavViewController>(main);
        ui::Window& w = ui::Application::shared().window();
        w.setRootViewController(nav);
        w.makeKeyAndVisible();
        ASSERT_TRUE(advanceUntil([&] { return main->navigationItem().rightBarButtonItem == main->settingButton(); }));
        pump();
    }

    void TearDown() override
    {
        nav.reset();
        main.reset();
        SchoolFixture::TearDown();
    }

    std::shared_ptr<ui::ViewController> make(const std::string& name)
    {
        kv::ScreenServices s = schoolServices();
        if (name == "roster")
            return std::make_shared<ClassMembersViewController>(s);
        if (name == "composer")
            return std::make_shared<kv::social::ComposeMsgController>(s);
        if (name == "cookbook")
            return std::make_shared<CookbookViewController>(s);
        if (name == "lectures")
            return std::make_shared<ExpertFormViewController>(s);
        if (name == "contacts")
            return std::make_shared<kv::social::ContactsViewController>(s);
        ADD_FAILURE() << "no screen " << name;
        return std::make_shared<ui::ViewController>();
    }

    // Until no overlay is over the container or its top screen (and the cookbook shows
    // its days), then the overlays' fading out.
    bool settled()
    {
        const bool done = advanceUntil([&] {
            ui::ViewController* top = nav->topViewController();
            if (auto* cookbook = dynamic_cast<CookbookViewController*>(top);
                cookbook && (cookbook->pendingQueries() > 0 || cookbook->dateKeys().empty()))
                return false;
            return overlayIn(nav->view()) == nullptr && (!top || overlayIn(top->view()) == nullptr);
        });
        advance(0.5);
        return done;
    }

    // Where the top screen's first content starts on the window: the highest of its
    // view's shown parts, a list's content counted where its first row is.
    double firstContentTop()
    {
        QWidget* window = &ui::Application::shared().window();
        ui::View* root = nav->topViewController()->view();
        double top = std::numeric_limits<double>::max();
        const auto consider = [&](QWidget* w) {
            if (auto* list = dynamic_cast<ui::ScrollView*>(w))
                w = list->contentHost();
            top = std::min<double>(top, w->mapTo(window, QPoint(0, 0)).y());
        };
        if (dynamic_cast<ui::ScrollView*>(root)) {
            consider(root);
            return top;
        }
        for (QObject* child : root->children()) {
            auto* w = qobject_cast<QWidget*>(child);
            if (w && w->isVisibleTo(root) && w->height() > 0)
                consider(w);
        }
        return top;
    }

    // The top of the window down to the main screen's person row's end, one pixel a point.
    QImage mainScreenTop()
    {
        uitest::TestBodyWork drawing;
        const double bottom = ui::NavigationBar::kStatusBarHeight + ui::NavigationBar::kBarHeight + 150;
        return ui::renderView(&ui::Application::shared().window(), 1).copy(0, 0, 375, static_cast<int>(bottom));
    }

    std::shared_ptr<kv::shell::MainRootViewController> main;
};

TEST_F(BarAcrossScreens, EachScreenHasItsOwnBarAndStartsBelowItInAnyOrderOfVisits)
{
    const std::vector<std::vector<std::string>> walks{
        {"roster", "back", "cookbook"},
        {"roster", "back", "contacts"},
        {"roster", "back", "lectures"},
        {"roster", "back"},
        {"roster", "cookbook", "back", "back"},
        {"lectures", "roster", "back", "back", "contacts"},
        {"composer", "back", "contacts"},
        {"composer", "back", "cookbook"},
        {"composer", "back", "lectures"},
        {"composer", "back"},
        {"contacts", "composer", "back", "back", "roster", "back"},
    };
    const std::vector<std::string> translucent{"roster", "composer"};
    const double barBottom = ui::NavigationBar::kStatusBarHeight + ui::NavigationBar::kBarHeight;
    ui::NavigationBar* bar = nav->navigationBar();
    const QImage before = mainScreenTop();
    EXPECT_FALSE(bar->isTranslucent());
    EXPECT_GE(firstContentTop(), barBottom) << "the main screen";
    for (const auto& walk : walks) {
        std::string where;
        std::vector<std::string> shown{"main"};
        for (const std::string& step : walk) {
            where += (where.empty() ? "" : ", ") + step;
            if (step == "back") {
                nav->popViewController(false);
                shown.pop_back();
            } else {
                nav->pushViewController(make(step), false);
                shown.push_back(step);
            }
            ASSERT_TRUE(settled()) << where;
            pump();
            const bool ownTranslucent =
                std::find(translucent.begin(), translucent.end(), shown.back()) != translucent.end();
            EXPECT_EQ(bar->isTranslucent(), ownTranslucent) << where;
            EXPECT_EQ(bar->backgroundColor(), ui::NavigationBar::drawnColor(ownTranslucent)) << where;
            EXPECT_GE(firstContentTop(), barBottom) << where << ": " << shown.back() << "'s content under the bar";
        }
        // The screenshots of the screens a translucent one left, after such a visit.
        if (walk.size() == 3 && walk[0] == "roster") {
            EXPECT_FALSE(screenshot(QString::fromStdString("bar_after_roster_" + walk[2])).isEmpty());
        }
        nav->popToRootViewController(false);
        ASSERT_TRUE(settled());
        pump();
        EXPECT_FALSE(bar->isTranslucent()) << where;
        EXPECT_GE(firstContentTop(), barBottom) << where << ": the main screen";
        EXPECT_EQ(mainScreenTop(), before) << where << ": the main screen looks as it did";
    }
    EXPECT_FALSE(screenshot(QStringLiteral("bar_main_after_roster")).isEmpty());
}

} // namespace
} // namespace kv::school::test
