/*
 * Tests the general pasteboard's round trip of text and the shared edit menu: where the menu
 * places itself around a target rectangle, how its items are laid out, and that tapping an item
 * runs its action and hides the menu. Each test starts from a fresh plain screen made root in
 * SetUp.
 */
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/Button.h"
#include "UiTestSupport.h"

namespace {

class PasteboardTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        screen = std::make_shared<ui::ViewController>();
        app().window().setRootViewController(screen);
    }
    void TearDown() override
    {
        // The menu controller is shared by every test, so a menu left visible here would still be
        // showing in the next one.
        ui::MenuController::shared().setMenuVisible(false);
        pump();
        UiTest::TearDown();
    }
    std::shared_ptr<ui::ViewController> screen;
};

TEST_F(PasteboardTest, PlainTextGoesInAndComesOut)
{
    ui::Pasteboard::general().setString("宝宝今天很开心#[face/png/f_static_001.png]#");
    EXPECT_EQ(ui::Pasteboard::general().string(), QString("宝宝今天很开心#[face/png/f_static_001.png]#"));
}

TEST_F(PasteboardTest, TheEditMenuItemCopiesAndTheMenuGoes)
{
    auto* bubble = new ui::View(QRectF(60, 300, 200, 60), screen->view());
    const QString stored = "你好#[face/png/f_static_002.png]#";
    auto& menu = ui::MenuController::shared();
    menu.setMenuItems({{"复制文本消息", [&] { ui::Pasteboard::general().setString(stored); }}});
    // The bubble spans y 300 to 360 on the screen, and the target is inset by 4 at the top and the
    // bottom, so it runs from y 304 to 356. The check below therefore puts the menu above 304,
    // centred on x 60 + 200/2 = 160.
    menu.setTargetRect(bubble->bounds().adjusted(0, 4, 0, -4), bubble);
    menu.setMenuVisible(true, true);
    ASSERT_TRUE(menu.isMenuVisible());
    const QRectF frame = menu.menuView()->frame();
    EXPECT_LE(frame.bottom(), 304) << "above the target";
    EXPECT_NEAR(frame.center().x(), 160, 1) << "centred on it";
    // Item frames are relative to the menu view, so they are moved by the menu's top-left to give
    // a point for the tap.
    const QRectF item = menu.itemFrame(0).translated(frame.topLeft());
    uitest::tapAt(&app().window(), item.center());
    EXPECT_EQ(ui::Pasteboard::general().string(), stored);
    EXPECT_FALSE(menu.isMenuVisible());
}

TEST_F(PasteboardTest, TheMenuGoesBelowATargetAtTheTop)
{
    auto& menu = ui::MenuController::shared();
    menu.setMenuItems({{"复制", {}}, {"删除", {}}});
    menu.setTargetRect(QRectF(100, 22, 100, 30), screen->view());
    menu.setMenuVisible(true);
    // The target runs from y 22 to 52, leaving no room above it, so the menu has to start at or
    // below 52.
    EXPECT_GE(menu.menuView()->frame().top(), 52);
    // Items are laid out from left to right in the order they were given.
    EXPECT_LT(menu.itemFrame(0).right(), menu.itemFrame(1).right());
    menu.setMenuVisible(false);
    EXPECT_EQ(menu.menuView(), nullptr);
}

} // namespace
