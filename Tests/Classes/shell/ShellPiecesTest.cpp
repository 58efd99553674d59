// The shell's smaller pieces: the rotation rule, the shared activity indicator, the
// element reader, the toast's time on screen and the object store's care for its file.
#include "Classes/app/AppDelegate.h"
#include "Classes/model/TopicInfoManager.h"
#include "Classes/shell/ObjectStore.h"
#include "Classes/shell/RootNavViewController.h"
#include "Classes/shell/SplashView.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Image.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kv::shell {
namespace {

using namespace std::chrono_literals;
using kv::app::AppDelegate;

// A screen whose only behaviour is the orientation mask it was given, so the root navigation's
// rule can be checked against chosen masks.
class FakeScreen : public ui::ViewController {
public:
    explicit FakeScreen(unsigned mask) : m_mask(mask) {}
    unsigned supportedInterfaceOrientations() override { return m_mask; }

private:
    unsigned m_mask;
};

// `screenMask` is what the top screen asks for; `expectedMask` is what the navigation reports; the
// three flags are the expected answers for portrait, landscape left and upside down.
struct RotationCase {
    const char* name;
    const char* className;
    unsigned screenMask;
    unsigned expectedMask;
    bool portrait, landscapeLeft, upsideDown;
};

// Gives the case's name to gtest when it prints a failing parameter.
void PrintTo(const RotationCase& c, std::ostream* os)
{
    *os << c.name;
}

class RotationRule : public ::testing::TestWithParam<RotationCase> {};

TEST_P(RotationRule, OnlyTheVideoScreenTurns)
{
    const RotationCase& c = GetParam();
    ui::Application::shared();
    // The fake screen gets its class name set, because the rule is chosen by the top screen's
    // class name and not by its type.
    auto screen = std::make_shared<FakeScreen>(c.screenMask);
    screen->setClassName(c.className);
    auto nav = std::make_shared<RootNavViewController>(screen);
    EXPECT_TRUE(nav->shouldAutorotate());
    EXPECT_EQ(nav->supportedInterfaceOrientations(), c.expectedMask);
    EXPECT_EQ(nav->shouldAutorotateToInterfaceOrientation(ui::Orientation::Portrait), c.portrait);
    EXPECT_EQ(nav->shouldAutorotateToInterfaceOrientation(ui::Orientation::LandscapeLeft), c.landscapeLeft);
    EXPECT_EQ(nav->shouldAutorotateToInterfaceOrientation(ui::Orientation::PortraitUpsideDown), c.upsideDown);
}

// The asked-for mask passes through only for VideoPlayViewController; any other name, the empty
// one included, gives 2 and turns only to portrait.
INSTANTIATE_TEST_SUITE_P(
    Cases, RotationRule,
    ::testing::Values(RotationCase{"VideoScreenAll", "VideoPlayViewController", 30, 30, true, true, true},
                      RotationCase{"VideoScreenLandscape", "VideoPlayViewController", 24, 24, false, true, false},
                      RotationCase{"OtherScreenAskingAll", "MainRootViewController", 30, 2, true, false, false},
                      RotationCase{"UnnamedScreen", "", 24, 2, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ActivityIndicator, SecondViewTakesItFromTheFirst)
{
    ui::Application::shared();
    AppDelegate app;
    ui::View first(QRectF(0, 0, 100, 60));
    ui::View second(QRectF(0, 0, 300, 200));
    app.showActivityView(&first, ui::ActivityIndicatorView::Style::Gray);
    // A second call moves the single indicator to the new view, taking it out of the first one and
    // giving it the new style.
    app.showActivityView(&second, ui::ActivityIndicatorView::Style::WhiteLarge);
    ui::ActivityIndicatorView* ind = app.activityView();
    ASSERT_NE(ind, nullptr);
    EXPECT_EQ(ind->superview(), &second);
    EXPECT_TRUE(first.subviews().empty());
    // It is centred in the 300 × 200 view, at (150, 100).
    EXPECT_EQ(ind->center(), QPointF(150, 100));
    EXPECT_EQ(ind->autoresizingMask(), 45u);
    EXPECT_EQ(ind->style(), ui::ActivityIndicatorView::Style::WhiteLarge);
    EXPECT_TRUE(ind->isAnimating());
    app.hideActivityView();
    EXPECT_FALSE(ind->isAnimating());
    EXPECT_EQ(ind->superview(), &second) << "hiding only stops the animation";
    // The test takes the indicator out of its view and deletes it itself at the end.
    ind->removeFromSuperview();
    delete ind;
}

struct ElemCase {
    const char* elem;
    const char* text;
    const char* value;
};

void PrintTo(const ElemCase& c, std::ostream* os)
{
    *os << c.text;
}

class ElemValue : public ::testing::TestWithParam<ElemCase> {};

TEST_P(ElemValue, BetweenFirstOpeningAndClosingTag)
{
    // The value lies between the first opening tag and the first closing tag after it; with either
    // tag missing, the closing tag before the opening one, or a different element, it is empty.
    EXPECT_EQ(AppDelegate::getElemValue(GetParam().elem, GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Cases, ElemValue,
                         ::testing::Values(ElemCase{"a", "<a>1</a>", "1"}, ElemCase{"a", "x<a>1</a><a>2</a>", "1"},
                                           ElemCase{"a", "<a></a>", ""}, ElemCase{"a", "<a>open only", ""},
                                           ElemCase{"a", "close only</a>", ""}, ElemCase{"a", "</a><a>", ""},
                                           ElemCase{"b", "<a>1</a>", ""}));

TEST(SplashPanel, TakesThePictureSizeAndIgnoresTapsBesideIt)
{
    ui::Application::shared();
    ui::View parent(QRectF(0, 0, 375, 667));
    // The panel is made with a 10 × 10 size but takes the size of the "server_login.png" picture
    // instead.
    auto* splash = new SplashView(QSizeF(10, 10), &parent);
    EXPECT_EQ(splash->frame().size(), ui::Image::named(QStringLiteral("server_login.png")).size());
    EXPECT_FALSE(splash->frame().size().isEmpty());
    ui::Control* dimming = splash->dismissButton();
    // The dimming control is disabled, so taps beside the picture do nothing.
    EXPECT_FALSE(dimming->isEnabled());
    EXPECT_EQ(dimming->backgroundColor(), QColor(0, 0, 0, 179));
    ASSERT_EQ(splash->subviews().size(), 1u);
    EXPECT_EQ(splash->subviews()[0]->frame().topLeft(), QPointF(0, 0));
}

TEST(ObjectStoreFile, AFileThatIsNotAStoreIsLeftAlone)
{
    // The folder name carries the process id, so runs at the same time do not share a store file.
    const auto dir = std::filesystem::temp_directory_path() / ("kv-store-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / ObjectStore::kStoreName;
    const std::string bytes = "this is not a database, but it is someone's data\n";
    {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    // A file with other content makes the setup fail and leaves the store closed, so the manager's
    // call fails too; the bytes are then read back to show the file is unchanged.
    EXPECT_FALSE(ObjectStore::setupStack(file));
    EXPECT_FALSE(ObjectStore::isOpen());
    EXPECT_FALSE(kv::model::TopicInfoManager::sharedManager().reserveCount(0));
    std::ifstream in(file, std::ios::binary);
    std::string back((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(back, bytes);

    // A path in a folder that does not yet exist opens, and with no moments yet `reserveCount(0)`
    // succeeds.
    const auto fresh = dir / "fresh" / ObjectStore::kStoreName;
    EXPECT_TRUE(ObjectStore::setupStack(fresh));
    EXPECT_TRUE(kv::model::TopicInfoManager::sharedManager().reserveCount(0)) << "no moments yet is nothing to delete";
    // The store is closed before the folder is removed so the next test starts without an open
    // store.
    ObjectStore::closeForTesting();
    std::filesystem::remove_all(dir);
}

TEST(EdgeTabContainer, HasTheStandardBackItem)
{
    ui::Application::shared();
    auto tabs = std::make_shared<CustomEdgeTabBarController>();
    // Asking for the view loads it; only after that is the back item checked for its custom view.
    tabs->view();
    ASSERT_TRUE(tabs->navigationItem().leftBarButtonItem);
    EXPECT_NE(tabs->navigationItem().leftBarButtonItem->customView(), nullptr);
}

TEST(AdScreen, HasItsBackgroundColour)
{
    ui::Application::shared();
    AdViewController ad;
    EXPECT_EQ(ad.view()->backgroundColor(), QColor(0xF8, 0xE8, 0x88));
}

} // namespace
} // namespace kv::shell
