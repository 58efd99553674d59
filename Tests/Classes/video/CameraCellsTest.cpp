// The camera list's thumbnail row and the lecture list's camera row.
#include "Classes/video/CameraCell.h"
#include "Classes/video/CameraListCell.h"
#include "Tests/Platform/UI/UiTestSupport.h"

using namespace kv::video;

namespace {

// Tests two table rows: the camera list row and the lecture row. The camera list row turns a
// camera's viewing windows into time text, or an all-day label when there are none. It lays out
// its picture, name, play count and file button on a 320-point phone screen, and passes taps to
// its delegate. The lecture row gives its thumbnail a sixteen-by-nine height, 180 points at width
// 320. It reports remote record, local record and more info as actions 1, 2 and 3, but only to a
// delegate that is a CameraCellDelegate.
kv::model::Camera camera(std::vector<std::pair<std::string, std::string>> windows, std::string played = "0")
{
    kv::model::Camera c;
    c.name = "小一班";
    c.puid = "PU";
    c.idx = "0";
    c.playedTimes = played;
    std::vector<kv::model::ViewingWindow> list;
    // Each pair becomes one window, begin then end; an empty list still sets enableTimes to an
    // empty list rather than leaving it unset.
    for (auto& [b, e] : windows)
        list.push_back({b, e});
    c.enableTimes = list;
    return c;
}

// Counts the row's two delegate calls; openLoaclFile also checks that the row hands back the
// camera it was given.
struct ListDelegate : CameraListCellDelegate {
    int plays = 0, files = 0;
    void playVideo(const kv::model::Camera&) override { ++plays; }
    void openLoaclFile(const kv::model::Camera& c) override
    {
        EXPECT_EQ(c.name, "小一班");
        ++files;
    }
};

class CameraCellsTest : public uitest::UiTest {};

TEST_F(CameraCellsTest, ATimeRowShowsTheWindowsOrOpenAllDay)
{
    EXPECT_EQ(CameraListCell::useableTimeFor(camera({})), QStringList{QStringLiteral("全天开放")});
    kv::model::Camera none = camera({});
    // Emptying the optional: an unset list reads as open all day, the same as an empty one.
    none.enableTimes.reset();
    EXPECT_EQ(CameraListCell::useableTimeFor(none), QStringList{QStringLiteral("全天开放")});
    EXPECT_EQ(CameraListCell::useableTimeFor(camera({{"08:00:00", "11:30:00"}, {"14:00:00", "17:00:00"}})),
              (QStringList{"08:00:00-11:30:00", "14:00:00-17:00:00"}));

    app().setScreenPreset(ui::ScreenPreset::Phone320x568);
    auto* cell = new CameraListCell(ui::TableViewCell::Style::Default, "CameraListCell");
    ListDelegate delegate;
    cell->setCameraListCellDelegate(&delegate);
    cell->setCamera(camera({{"08:00:00", "11:30:00"}, {"14:00:00", "17:00:00"}}));
    EXPECT_EQ(cell->nameLabel()->text(), QStringLiteral("小一班"));
    EXPECT_EQ(cell->playTimes()->text(), QStringLiteral("播放0次"));
    // The label joins the same window strings with a space, where useableTimeFor gives them as
    // separate entries.
    EXPECT_EQ(cell->useableTimeLabel()->text(), QStringLiteral("08:00:00-11:30:00 14:00:00-17:00:00"));
    EXPECT_DOUBLE_EQ(CameraListCell::calculatedheight(), 215) << "180 + 35 on a 320-point screen";

    cell->setFrame(QRectF(0, 0, 320, 215));
    cell->layoutIfNeeded();
    // The picture spans the full width and is 210 high, leaving 5 of the row's 215 points below
    // it.
    EXPECT_EQ(cell->cameraImageView()->frame(), QRectF(0, 0, 320, 210));
    EXPECT_EQ(cell->nameLabel()->frame().topLeft(), QPointF(8, 8));
    EXPECT_NEAR(cell->playTimes()->frame().right(), 312, 1e-9);
    EXPECT_NEAR(cell->playTimes()->frame().center().y(), cell->nameLabel()->frame().center().y(), 1e-9);
    EXPECT_EQ(uitest::findView<ui::Button>(cell, "openFileButton")->frame().size(), QSizeF(40, 35));
    EXPECT_NEAR(uitest::findView<ui::Button>(cell, "openFileButton")->frame().right(), 312, 1e-9);
    uitest::findView<ui::Button>(cell, "openFileButton")->tap();
    EXPECT_EQ(delegate.files, 1);
    cell->playVideoAction();
    EXPECT_EQ(delegate.plays, 1);
    delete cell;
}

// A screen that answers as the lecture row's delegate, recording each action type in the order
// reported.
struct LectureScreen : ui::ViewController, CameraCellDelegate {
    std::vector<int> actions;
    void didSelectCameraCell(CameraCell&, int actionType) override { actions.push_back(actionType); }
};

TEST_F(CameraCellsTest, ALectureRowHasASixteenByNinePictureAndReportsItsActions)
{
    auto* cell = new CameraCell(ui::TableViewCell::Style::Default, "CameraCell");
    cell->cameraNameLabel()->setText(QStringLiteral("专家讲座"));
    cell->title()->setText(QStringLiteral("如何陪孩子读书"));
    cell->descLabel()->setText(QStringLiteral("一段较长的介绍文字，会换行显示。"));
    cell->setFrame(QRectF(0, 0, 320, cell->rowHeightForWidth(320)));
    cell->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(cell->thumbImageView()->frame().height(), 180);
    EXPECT_DOUBLE_EQ(cell->thumnailHeightContraint(), 180);
    // The thumbnail sits 8 points under the name label, and the title 8 points under the
    // thumbnail.
    EXPECT_EQ(cell->thumbImageView()->frame().y(), cell->cameraNameLabel()->frame().bottom() + 8);
    EXPECT_EQ(cell->title()->frame().y(), cell->thumbImageView()->frame().bottom() + 8);
    EXPECT_EQ(cell->descLabel()->frame().x(), 10);
    EXPECT_EQ(cell->localFileButton(), nullptr);

    cell->moreInfo(); // no delegate: ignored
    ui::ViewController plain;
    cell->setDelegate(&plain);
    cell->remoteRecord(); // a delegate that does not answer: ignored
    LectureScreen screen;
    cell->setDelegate(&screen);
    // With an answering delegate, remoteRecord, localRecord and moreInfo report 1, 2 and 3 in that
    // order.
    cell->remoteRecord();
    cell->localRecord();
    cell->moreInfo();
    EXPECT_EQ(screen.actions, (std::vector<int>{1, 2, 3}));
    delete cell;
}

} // namespace
