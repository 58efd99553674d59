// The bar under the picture (stream switch, audience, record and snapshot buttons) and
// the pop-up picture-button row.
#include "Classes/video/ToolsView.h"
#include "Classes/video/VideoToolBar.h"
#include "Tests/Platform/UI/UiTestSupport.h"

using namespace kv::video;

namespace {

// Records each stream index it is asked to switch to and counts record and snapshot taps. Record
// and snapshot must arrive with a null sender.
struct Delegate : ToolsViewDelegate {
    std::vector<int> switched;
    int records = 0, snapshots = 0;
    void changeStreamNum(int index) override { switched.push_back(index); }
    void recordOfVideo(void* sender) override
    {
        EXPECT_EQ(sender, nullptr);
        ++records;
    }
    void snapShotOfVideo(void* sender) override
    {
        EXPECT_EQ(sender, nullptr);
        ++snapshots;
    }
};

class ToolBarsTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // The bar is 320x40, placed 284 down the window; TearDown deletes it.
        bar = new ToolsView(QRectF(0, 284, 320, 40));
        app().window().addSubview(bar);
        bar->setToolsViewDelegate(&delegate);
    }
    void TearDown() override
    {
        delete bar;
        UiTest::TearDown();
    }

    Delegate delegate;
    ToolsView* bar = nullptr;
};

TEST_F(ToolBarsTest, BuiltWithFourItemsAndThreeLines)
{
    // The four items fill the 320 width edge to edge: 64 + 128 + 64 + 64.
    EXPECT_EQ(bar->streamButton()->frame(), QRectF(0, 0, 64, 40));
    EXPECT_EQ(bar->streamButton()->titleForState(ui::StateNormal), QStringLiteral("标清"));
    EXPECT_EQ(bar->audienceNumLabel()->frame(), QRectF(64, 0, 128, 40));
    EXPECT_EQ(bar->audienceNumLabel()->text(), QStringLiteral("当前观众"));
    EXPECT_EQ(bar->recordButton()->frame(), QRectF(192, 0, 64, 40));
    EXPECT_EQ(bar->snapShotButton()->frame(), QRectF(256, 0, 64, 40));
    EXPECT_EQ(bar->recordButton()->imageForState(ui::StateNormal), ui::Image::named("monitor_video"));
    EXPECT_EQ(bar->snapShotButton()->imageForState(ui::StateNormal), ui::Image::named("monitor_screenshot"));
    // The separator picture is read in device pixels, so each point is multiplied by the picture's
    // scale.
    const QImage lines = bar->sparateView()->image().pixels();
    const double s = bar->sparateView()->image().scale();
    for (double x : {64.0, 192.0, 256.0}) {
        // A line lies at each item boundary (64, 192, 256): opaque at y = 20, empty at y = 5.
        EXPECT_GT(qAlpha(lines.pixel(int(x * s), int(20 * s))), 100) << "a line at x = " << x;
        EXPECT_EQ(qAlpha(lines.pixel(int(x * s), int(5 * s))), 0) << "lines run from 10 to 30";
    }
    bar->setAudienceString(QStringLiteral("当前观众: 12"));
    EXPECT_EQ(bar->audienceNumLabel()->text(), QStringLiteral("当前观众: 12"));
    // Each tap reaches the delegate exactly once.
    bar->recordButton()->tap();
    bar->snapShotButton()->tap();
    EXPECT_EQ(delegate.records, 1);
    EXPECT_EQ(delegate.snapshots, 1);
}

TEST_F(ToolBarsTest, TheStreamSwitchCyclesThroughTheCamerasStreams)
{
    struct Case {
        int count;
        std::vector<int> indices;
        QStringList titles;
    };
    // After setStreamNum(0), each tap moves to the next index and wraps at count. With count 1,
    // the taps still go 0 to 1 and back, just as with 2. Titles go by index: 0 高清, 1 标清, 2 流畅.
    const Case cases[] = {
        {3, {1, 2, 0, 1}, {"标清", "流畅", "高清", "标清"}},
        {2, {1, 0, 1}, {"标清", "高清", "标清"}},
        {1, {1, 0}, {"标清", "高清"}},
    };
    for (const Case& c : cases) {
        delegate.switched.clear();
        bar->setStreamCount(c.count);
        bar->setStreamNum(0);
        EXPECT_EQ(bar->streamButton()->titleForState(ui::StateNormal), QStringLiteral("高清"))
            << "the title follows the stream that is set";
        QStringList titles;
        for (std::size_t i = 0; i < c.indices.size(); ++i) {
            bar->streamButton()->tap();
            titles << bar->streamButton()->titleForState(ui::StateNormal);
        }
        EXPECT_EQ(delegate.switched, c.indices) << "count " << c.count;
        EXPECT_EQ(titles, c.titles) << "count " << c.count;
    }
    bar->setStreamCount(2);
    bar->setStreamNum(1);
    delegate.switched.clear();
    // Called directly from index 1 with 2 streams, it wraps to 0 and reports it, just as a tap
    // would.
    bar->changeStreamButton();
    EXPECT_EQ(delegate.switched, std::vector<int>{0});
    EXPECT_EQ(bar->streamNum(), 0);
}

TEST_F(ToolBarsTest, TheRecordButtonShowsTheRecordingState)
{
    // The record image follows the flag: the stop image while recording, the video image
    // otherwise.
    bar->setIsPalyRecording(true);
    EXPECT_EQ(bar->recordButton()->imageForState(ui::StateNormal), ui::Image::named("ico_stop_record"));
    EXPECT_FALSE(ui::Image::named("ico_stop_record").isNull());
    bar->setIsPalyRecording(false);
    EXPECT_EQ(bar->recordButton()->imageForState(ui::StateNormal), ui::Image::named("monitor_video"));
    EXPECT_FALSE(bar->isPalyRecording());
}

TEST_F(ToolBarsTest, APopUpRowSpreadsItsButtonsOnAPhoneAndCentresThemOnATablet)
{
    auto* host = new ui::View(QRectF(0, 0, 320, 568));
    app().window().addSubview(host);
    auto* row = new VideoToolBar(QSizeF(320, 60), host);
    std::vector<ui::Button*> buttons;
    for (int i = 0; i < 4; ++i)
        buttons.push_back(new ui::Button());
    row->addButtons(buttons, {"toolbar-audio", "toolbar-Call", "toolbar_comment", "monitor_video"});
    // A phone spreads 4 buttons 50 wide over 320 with a 10-point margin on each side. The three
    // gaps share the rest: (320 - 20 - 200) / 3 ≈ 33.3. Each button is 53 high, centred in 60 at y
    // = 3.5.
    const double gap = (320 - 20 - 200) / 3.0;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(buttons[i]->frame(), QRectF(10 + i * (50 + gap), (60 - 53) / 2.0, 50, 53)) << i;
    EXPECT_EQ(buttons[0]->imageForState(ui::StateNormal), ui::Image::named("toolbar-audio"));
    EXPECT_EQ(row->array().size(), 4u);

    // show starts from alpha 0 and is fully shown by 0.4 s; dismiss takes the row and its dismiss
    // button off their superviews within the same time.
    row->show();
    EXPECT_EQ(row->alpha(), 0);
    advance(0.4);
    EXPECT_EQ(row->alpha(), 1);
    EXPECT_EQ(row->dismissButton()->alpha(), 1);
    row->dismiss();
    advance(0.4);
    EXPECT_EQ(row->superview(), nullptr);
    EXPECT_EQ(row->dismissButton()->superview(), nullptr);
    delete row;

    app().setIdiom(1);
    auto* tablet = new VideoToolBar(QSizeF(320, 60), host);
    std::vector<ui::Button*> two = {new ui::Button(), new ui::Button()};
    tablet->addButtons(two, {"a", "b"});
    // On a tablet the buttons touch and are centred as a block: 2*50 = 100 wide, starting at (320
    // - 100) / 2 = 110.
    EXPECT_EQ(two[0]->frame().x(), (320 - 100) / 2.0);
    EXPECT_EQ(two[1]->frame().x(), (320 - 100) / 2.0 + 50);
    app().setIdiom(0);
    delete tablet;
    // host goes last, after both rows built on it have been deleted.
    delete host;
}

} // namespace
