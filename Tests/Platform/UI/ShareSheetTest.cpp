// The share sheet: the desktop puts the items on the clipboard and is done at once; an
// installed backend gets the items and says when its sheet is on screen.
#include "Platform/UI/ShareSheet.h"
#include "Platform/UI/Pasteboard.h"

#include "FacilityFakes.h"
#include "UiTestSupport.h"

namespace {

class ShareSheetTest : public uitest::UiTest {
protected:
    void TearDown() override
    {
        ui::ShareSheet::setBackend(nullptr);
        UiTest::TearDown();
    }
};

TEST_F(ShareSheetTest, TheDesktopCopiesTheAddressAndCompletes)
{
    ui::Pasteboard::general().setString("旧的内容");
    int presented = 0;
    ui::ShareSheet::present({"http://127.0.0.1:8080/page?id=3"}, [&] { ++presented; });
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(ui::Pasteboard::general().string(), QString("http://127.0.0.1:8080/page?id=3"));

    ui::ShareSheet::present({"第一行", "http://h/p"}, {});
    EXPECT_EQ(ui::Pasteboard::general().string(), QString("第一行\nhttp://h/p"));
}

TEST_F(ShareSheetTest, AnInstalledBackendGetsTheItemsAndSaysWhenItIsOnScreen)
{
    auto fake = std::make_shared<uitest::FakeShareSheet>();
    ui::ShareSheet::setBackend(fake);
    ui::Pasteboard::general().setString("不变");
    bool presented = false;
    ui::ShareSheet::present({"http://h/p"}, [&] { presented = true; });
    ASSERT_EQ(fake->sheets.size(), 1u);
    EXPECT_EQ(fake->sheets[0], QStringList{"http://h/p"});
    EXPECT_FALSE(presented);
    EXPECT_TRUE(fake->finishPresenting());
    EXPECT_TRUE(presented);
    EXPECT_FALSE(fake->finishPresenting());
    EXPECT_EQ(ui::Pasteboard::general().string(), QString("不变"));
}

} // namespace
