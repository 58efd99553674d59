#include "Platform/UI/ActionSheet.h"
#include "Platform/UI/DatePicker.h"
#include "Platform/UI/Label.h"
#include "UiTestSupport.h"

namespace {

class ActionSheetScreen : public ui::ViewController, public ui::ActionSheetDelegate {
public:
    std::vector<std::pair<int, int>> clicks; // tag, index
    void actionSheetClickedButtonAtIndex(ui::ActionSheet& sheet, int index) override
    {
        clicks.push_back({sheet.tag(), index});
    }
};

class PickersTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        screen = std::make_shared<ActionSheetScreen>();
        app().window().setRootViewController(screen);
    }
    std::shared_ptr<ActionSheetScreen> screen;
};

TEST_F(PickersTest, ActionSheetButtonsByIndexWithTheCancelLast)
{
    auto* sheet = new ui::ActionSheet({}, screen.get(), "取消", {}, {"打电话", "发短信", "进入聊天"});
    sheet->setTag(1001);
    EXPECT_EQ(sheet->numberOfButtons(), 4);
    EXPECT_EQ(sheet->cancelButtonIndex(), 3);
    EXPECT_EQ(sheet->destructiveButtonIndex(), -1);
    EXPECT_EQ(sheet->buttonTitleAtIndex(1), QString("发短信"));
    sheet->showInView(screen->view());
    EXPECT_EQ(ui::ActionSheet::visibleSheets().size(), 1u);
    EXPECT_GT(sheet->buttonFrame(3).top(), sheet->buttonFrame(2).bottom()) << "the cancel button set apart";
    EXPECT_NEAR(sheet->buttonFrame(3).bottom(), 667 - 8, 0.5);
    uitest::shot(&app().window(), "action_sheet");
    uitest::tapAt(&app().window(), sheet->buttonFrame(1).center());
    EXPECT_EQ(screen->clicks, (std::vector<std::pair<int, int>>{{1001, 1}}));
    EXPECT_TRUE(ui::ActionSheet::visibleSheets().empty());
    pump();

    auto* second = new ui::ActionSheet("删除这条动态？", screen.get(), "取消", "删除", {});
    EXPECT_EQ(second->destructiveButtonIndex(), 0);
    EXPECT_EQ(second->cancelButtonIndex(), 1);
    second->showInView(screen->view());
    uitest::tapAt(&app().window(), QPointF(180, 100)); // outside the buttons
    EXPECT_EQ(screen->clicks.back(), (std::pair<int, int>{0, 1})) << "a tap outside is the cancel button";
    pump();
}

TEST_F(PickersTest, ASheetOutlivesItsDelegate)
{
    auto* sheet = new ui::ActionSheet({}, screen.get(), "取消", {}, {"拍照", "从相册中选择"});
    sheet->showInView(screen->view());
    app().window().setRootViewController(nullptr);
    screen.reset();
    EXPECT_EQ(sheet->delegate(), nullptr);
    sheet->clickButton(0);
    pump();
}

TEST_F(PickersTest, DatePickerWheelsStepWithinTheLimits)
{
    auto* picker = new ui::DatePicker(QRectF(0, 400, 375, 216), screen->view());
    picker->setMode(ui::DatePicker::Mode::Date);
    EXPECT_EQ(picker->components().size(), 3u);
    picker->setDate(QDateTime(QDate(2015, 1, 31), QTime(8, 30)));
    int changes = 0;
    picker->addTarget(ui::ControlEvent::ValueChanged, [&] { ++changes; });
    picker->step(ui::DatePicker::Component::Month, 1);
    EXPECT_EQ(picker->date().date(), QDate(2015, 2, 28)) << "the day follows the month";
    // A tap below the middle row of the day wheel: one day on.
    const QRectF day = picker->componentFrame(2);
    uitest::tapAt(&app().window(), QPointF(day.center().x(), 400 + day.bottom() - 20));
    EXPECT_EQ(picker->date().date(), QDate(2015, 3, 1));
    EXPECT_EQ(changes, 2);
    picker->setMaximumDate(QDateTime(QDate(2015, 3, 1), QTime(23, 59)));
    picker->step(ui::DatePicker::Component::Year, 1);
    EXPECT_EQ(picker->date(), QDateTime(QDate(2015, 3, 1), QTime(23, 59))) << "held at the maximum";
    picker->step(ui::DatePicker::Component::Day, 1);
    EXPECT_EQ(changes, 3) << "no change past the maximum";

    picker->setMode(ui::DatePicker::Mode::DateAndTime);
    EXPECT_EQ(picker->components().size(), 5u);
    picker->setMinimumDate(QDateTime(QDate(2015, 3, 1), QTime(8, 0)));
    picker->setDate(QDateTime(QDate(2015, 3, 1), QTime(8, 30)));
    picker->step(ui::DatePicker::Component::Hour, -1);
    EXPECT_EQ(picker->date().time(), QTime(8, 0)) << "held at the minimum";
    picker->step(ui::DatePicker::Component::Minute, 15);
    EXPECT_EQ(picker->date().time(), QTime(8, 15));
    EXPECT_FALSE(uitest::shot(&app().window(), "date_picker").isEmpty());
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("2015年3月1日08时15分"), ui::Label::systemFont(20)));
}

} // namespace
