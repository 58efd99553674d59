/*
 * Tests for the action sheet and the date picker, each shown on a screen set as the window's root
 * view controller. The screen is also the sheet's delegate and records every click as a (tag,
 * index) pair, so a test can check which button a tap or a call reached. Geometry checks read
 * button and component frames from the controls, then tap through the window at those points. The
 * rendering checks draw the window at two pixels per point and sample pixel lightness around the
 * sheet's buttons. The date picker tests step its wheels and count value-changed callbacks at the
 * month's ends and at the minimum and maximum dates.
 */
#include "Platform/UI/ActionSheet.h"
#include "Platform/UI/DatePicker.h"
#include "Platform/UI/Label.h"
#include "UiTestSupport.h"

namespace {

class ActionSheetScreen : public ui::ViewController, public ui::ActionSheetDelegate {
public:
    // One entry per delegate call, in call order, so a test can also check that a tap reached the
    // delegate exactly once.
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
        // Each test gets a new screen as the root, so clicks recorded by an earlier test never
        // carry over.
        screen = std::make_shared<ActionSheetScreen>();
        app().window().setRootViewController(screen);
    }
    std::shared_ptr<ActionSheetScreen> screen;
};

TEST_F(PickersTest, ActionSheetButtonsByIndexWithTheCancelLast)
{
    // The other titles take indices 0 to 2 and the cancel button comes after them at index 3. With
    // no destructive title, destructiveButtonIndex is -1.
    auto* sheet = new ui::ActionSheet({}, screen.get(), "取消", {}, {"打电话", "发短信", "进入聊天"});
    sheet->setTag(1001);
    EXPECT_EQ(sheet->numberOfButtons(), 4);
    EXPECT_EQ(sheet->cancelButtonIndex(), 3);
    EXPECT_EQ(sheet->destructiveButtonIndex(), -1);
    EXPECT_EQ(sheet->buttonTitleAtIndex(1), QString("发短信"));
    sheet->showInView(screen->view());
    EXPECT_EQ(ui::ActionSheet::visibleSheets().size(), 1u);
    // The cancel button's top lies below the bottom of the last choice, so a gap separates the
    // two.
    EXPECT_GT(sheet->buttonFrame(3).top(), sheet->buttonFrame(2).bottom()) << "the cancel button set apart";
    EXPECT_NEAR(sheet->buttonFrame(3).bottom(), 667 - 8, 0.5);
    uitest::shot(&app().window(), "action_sheet");
    // The tap reaches the delegate as (1001, 1), and the sheet leaves visibleSheets before the tap
    // returns.
    uitest::tapAt(&app().window(), sheet->buttonFrame(1).center());
    EXPECT_EQ(screen->clicks, (std::vector<std::pair<int, int>>{{1001, 1}}));
    EXPECT_TRUE(ui::ActionSheet::visibleSheets().empty());
    // Runs queued UI work after the dismissal before the next sheet is shown.
    pump();

    // This sheet has no tag, so the click below reports tag 0. Its destructive button takes index
    // 0 and cancel takes index 1, because there are no other titles.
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
    // Clearing the root and dropping the last shared_ptr destroys the screen while the sheet is
    // still shown.
    app().window().setRootViewController(nullptr);
    screen.reset();
    // The sheet must drop its delegate pointer once the screen is gone, so the click below has no
    // delegate to call into.
    EXPECT_EQ(sheet->delegate(), nullptr);
    sheet->clickButton(0);
    pump();
}

TEST_F(PickersTest, DatePickerWheelsStepWithinTheLimits)
{
    // The picker sits at y 400 in the screen's view. Component frames are in the picker's own
    // coordinates, so window taps below add 400.
    auto* picker = new ui::DatePicker(QRectF(0, 400, 375, 216), screen->view());
    picker->setMode(ui::DatePicker::Mode::Date);
    // Date mode has three wheels, and index 2 is the day wheel the tap below uses.
    EXPECT_EQ(picker->components().size(), 3u);
    picker->setDate(QDateTime(QDate(2015, 1, 31), QTime(8, 30)));
    int changes = 0;
    picker->addTarget(ui::ControlEvent::ValueChanged, [&] { ++changes; });
    // 31 January plus one month gives 28 February, because the day is capped at the new month's
    // last day. This counts as the first change.
    picker->step(ui::DatePicker::Component::Month, 1);
    EXPECT_EQ(picker->date().date(), QDate(2015, 2, 28)) << "the day follows the month";
    // A tap above the middle row of the day wheel: one day back.
    const QRectF day = picker->componentFrame(2);
    // Aiming 20 points below the day wheel's top hits the row above the middle, which moves the
    // day from 28 back to 27 and counts as the second change.
    uitest::tapAt(&app().window(), QPointF(day.center().x(), 400 + day.top() + 20));
    EXPECT_EQ(picker->date().date(), QDate(2015, 2, 27));
    EXPECT_EQ(changes, 2);
    picker->setMaximumDate(QDateTime(QDate(2015, 3, 1), QTime(23, 59)));
    // One year on from 27 February 2015 is past the maximum, so the date is held at the maximum,
    // time included. This is the third change.
    picker->step(ui::DatePicker::Component::Year, 1);
    EXPECT_EQ(picker->date(), QDateTime(QDate(2015, 3, 1), QTime(23, 59))) << "held at the maximum";
    // Already at the maximum, a step forward changes nothing, so no callback fires and the count
    // stays at 3.
    picker->step(ui::DatePicker::Component::Day, 1);
    EXPECT_EQ(changes, 3) << "no change past the maximum";

    picker->setMode(ui::DatePicker::Mode::DateAndTime);
    // Date and time mode adds two wheels, for hours and minutes.
    EXPECT_EQ(picker->components().size(), 5u);
    picker->setMinimumDate(QDateTime(QDate(2015, 3, 1), QTime(8, 0)));
    picker->setDate(QDateTime(QDate(2015, 3, 1), QTime(8, 30)));
    // 8:30 minus one hour is 7:30, which is below the 8:00 minimum, so the time is held at 8:00.
    picker->step(ui::DatePicker::Component::Hour, -1);
    EXPECT_EQ(picker->date().time(), QTime(8, 0)) << "held at the minimum";
    picker->step(ui::DatePicker::Component::Minute, 15);
    EXPECT_EQ(picker->date().time(), QTime(8, 15));
    EXPECT_FALSE(uitest::shot(&app().window(), "date_picker").isEmpty());
    // Checks that the picker's text in this font draws real glyphs rather than blank or
    // missing-glyph boxes.
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("2015年3月1日08时15分"), ui::Label::systemFont(20)));
}

// A separate fixture name for the layout and rendering checks, with the same setup as PickersTest.
class FirstGlancePickers : public PickersTest {};

// The choices above the cancel button are one group with rounded corners, as the cancel
// button is: a corner of the group shows the dimmed screen behind, not a square button.
TEST_F(FirstGlancePickers, TheChoicesAreRoundedAsTheCancelButtonIs)
{
    struct Case {
        const char* title;
        const char* destructive;
        QStringList others;
        // For the untitled sheet the choices are indices 0 to 2. For the titled one, the
        // destructive button at index 0 is the only choice.
        int first, last; // the group's first and last choice
    };
    const std::vector<Case> cases = {{"", "", {"打电话", "发短信", "进入聊天"}, 0, 2},
                                     {"删除这条动态？", "删除", {}, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.others.join(' ').toStdString() + c.destructive);
        auto* sheet = new ui::ActionSheet(QString::fromUtf8(c.title), screen.get(), "取消",
                                          QString::fromUtf8(c.destructive), c.others);
        sheet->showInView(screen->view());
        pump();
        // Scale 2, so a point at (x, y) is the pixel at (2x, 2y). The conversions below all follow
        // from this.
        const QImage drawn = ui::renderView(&app().window(), 2);
        const QRectF firstChoice = sheet->buttonFrame(c.first);
        // The group starts at the title when there is one: the rows of the sheet's colour
        // above the first choice, looked at left of the centred title text.
        int top = static_cast<int>(firstChoice.top() * 2);
        if (c.title[0]) {
            const int x = static_cast<int>((firstChoice.left() + 10) * 2);
            // Walks up one pixel row at a time while the row above stays near white (lightness
            // over 0xF0), so top ends on the first row of the title area. Sampling 10 points in
            // from the left edge keeps the probe off the centred title text.
            while (top > 0 && drawn.pixelColor(x, top - 1).lightness() > 0xF0)
                --top;
        }
        const double groupTop = top / 2.0;
        const QRectF group(QPointF(firstChoice.left(), groupTop), sheet->buttonFrame(c.last).bottomRight());
        const QRectF cancel = sheet->buttonFrame(sheet->cancelButtonIndex());
        // Three pixels left of the group, at its middle height, is the dimmed screen behind the
        // sheet. It is the reference the corners are compared with.
        const QColor behind =
            drawn.pixelColor(static_cast<int>(group.left() * 2) - 3, static_cast<int>(group.center().y() * 2));
        // Six pixels above the group's bottom, in the middle, is the button face. If the face were
        // not clearly lighter than the backdrop, the corner test could not tell the two apart.
        const QColor face =
            drawn.pixelColor(static_cast<int>(group.center().x() * 2), static_cast<int>(group.bottom() * 2) - 6);
        ASSERT_GT(face.lightness(), behind.lightness() + 40) << "the sheet stands out from the screen behind";
        // Each corner is moved half a point inward, one pixel at this scale, so the sample lands
        // inside the rectangle rather than on the pixel just outside it.
        const auto cornersOf = [](const QRectF& r) {
            return std::vector<QPointF>{r.topLeft() + QPointF(0.5, 0.5), r.topRight() + QPointF(-0.5, 0.5),
                                        r.bottomLeft() + QPointF(0.5, -0.5), r.bottomRight() + QPointF(-0.5, -0.5)};
        };
        for (const auto& [what, r] : {std::pair{"choices", group}, std::pair{"cancel", cancel}}) {
            for (const QPointF& p : cornersOf(r)) {
                const QColor corner = drawn.pixelColor(static_cast<int>(p.x() * 2), static_cast<int>(p.y() * 2));
                // A corner whose lightness is within 20 of the backdrop has not been painted over.
                // A square button corner would be near the face's lightness instead.
                EXPECT_LT(std::abs(corner.lightness() - behind.lightness()), 20)
                    << what << ": the corner at " << p.x() << ", " << p.y() << " is drawn over, lightness "
                    << corner.lightness() << " where the screen behind is " << behind.lightness();
            }
        }
        // Closing through the cancel button clears the sheet before the next case draws its own.
        sheet->clickButton(sheet->cancelButtonIndex());
        pump();
    }
}

// The day wheel holds the days of the month shown: it stops at the month's last day (28
// or 29 in February, 30 in a 30-day month) and at its first, and shows no day beyond.
TEST_F(FirstGlancePickers, TheDayWheelHoldsTheDaysOfItsMonth)
{
    struct Case {
        QDate from;
        int steps;
        QDate to;
        // Five rows with the selected day in the middle (index 2). Blank rows stand for days
        // beyond the month's first or last day.
        QStringList rows; // the day wheel, top to bottom
    };
    // Examples: 28 February 2015 plus one stays at 28, because 2015 has no 29 February. 2 April
    // minus five stops at 1 April. A step of 0 leaves the date unchanged and fires no change.
    const std::vector<Case> cases = {
        {QDate(2015, 2, 27), 1, QDate(2015, 2, 28), {"26日", "27日", "28日", "", ""}},
        {QDate(2015, 2, 28), 1, QDate(2015, 2, 28), {"26日", "27日", "28日", "", ""}},
        {QDate(2016, 2, 28), 1, QDate(2016, 2, 29), {"27日", "28日", "29日", "", ""}},
        {QDate(2016, 2, 29), 3, QDate(2016, 2, 29), {"27日", "28日", "29日", "", ""}},
        {QDate(2015, 4, 29), 1, QDate(2015, 4, 30), {"28日", "29日", "30日", "", ""}},
        {QDate(2015, 4, 30), 1, QDate(2015, 4, 30), {"28日", "29日", "30日", "", ""}},
        {QDate(2015, 5, 30), 1, QDate(2015, 5, 31), {"29日", "30日", "31日", "", ""}},
        {QDate(2015, 4, 2), -5, QDate(2015, 4, 1), {"", "", "1日", "2日", "3日"}},
        {QDate(2016, 2, 15), 0, QDate(2016, 2, 15), {"13日", "14日", "15日", "16日", "17日"}},
    };
    auto* picker = new ui::DatePicker(QRectF(0, 400, 375, 216), screen->view());
    picker->setMode(ui::DatePicker::Mode::Date);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from.toString(Qt::ISODate).toStdString() + " by " + std::to_string(c.steps));
        picker->setDate(QDateTime(c.from, QTime(9, 0)));
        int changes = 0;
        // Each handler captures this iteration's changes variable by reference. It is removed at
        // the end of the iteration, so it cannot fire after that variable is gone.
        const int id = picker->addTarget(ui::ControlEvent::ValueChanged, [&] { ++changes; });
        picker->step(ui::DatePicker::Component::Day, c.steps);
        // Compared as texts, so a failure reads as the wheel does.
        EXPECT_EQ(picker->date().toString(Qt::ISODate).toStdString(),
                  QDateTime(c.to, QTime(9, 0)).toString(Qt::ISODate).toStdString());
        // A change is reported only when the date actually moved. Steps held at a month's end or
        // start report none.
        EXPECT_EQ(changes, c.to != c.from ? 1 : 0);
        EXPECT_EQ(picker->rowTexts(ui::DatePicker::Component::Day).join('|').toStdString(),
                  c.rows.join('|').toStdString());
        // Row 2 of the month wheel is the selected month, so this checks that the month did not
        // roll over while the day stepped.
        EXPECT_EQ(picker->rowTexts(ui::DatePicker::Component::Month)[2].toStdString(),
                  QStringLiteral("%1月").arg(c.to.month()).toStdString());
        picker->removeTarget(id);
    }
    // A tap below the last day of February changes nothing; the month's wheel still moves
    // the day into the next month's range.
    picker->setDate(QDateTime(QDate(2016, 2, 29), QTime(9, 0)));
    const QRectF day = picker->componentFrame(2);
    // 20 points above the day wheel's bottom is the row below the middle. On 29 February 2016 that
    // row is blank, so the date stays.
    uitest::tapAt(&app().window(), QPointF(day.center().x(), 400 + day.bottom() - 20));
    EXPECT_EQ(picker->date().date().toString(Qt::ISODate).toStdString(), "2016-02-29");
    EXPECT_FALSE(uitest::shot(&app().window(), "date_picker_february").isEmpty());
    picker->step(ui::DatePicker::Component::Month, 1);
    // 29 February 2016 plus one month is 29 March 2016. One year on gives 29 March 2017, then one
    // month back caps the day at 28, because February 2017 has 28 days.
    EXPECT_EQ(picker->date().date().toString(Qt::ISODate).toStdString(), "2016-03-29");
    picker->step(ui::DatePicker::Component::Year, 1);
    picker->step(ui::DatePicker::Component::Month, -1);
    EXPECT_EQ(picker->date().date().toString(Qt::ISODate).toStdString(), "2017-02-28") << "the day follows the month";
}

} // namespace
