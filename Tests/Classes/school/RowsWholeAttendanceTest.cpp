// The punch, baby detail, weekly attendance and family screens at the three phone widths
// (320, 375 and 414 points): a title alone on its row is centred on it, every line of a
// row is drawn as soon as the row is, texts show whole where the row has room, and
// nothing lies over a title.
#include "SchoolFixture.h"

#include "Classes/school/BabyDetailInfoViewController.h"
#include "Classes/school/BabyDutiyViewController.h"
#include "Classes/school/FamilyMemberViewController.h"
#include "Classes/school/PersonCell.h"
#include "Classes/school/PunchViewController.h"
#include "Classes/views/MoreLabelCell.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/NavigationController.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <QFontMetricsF>

namespace kv::school::test {
namespace {

// The row's title is centred on it: a label draws its text centred in its height.
::testing::AssertionResult centredOnItsRow(ui::TableViewCell& cell)
{
    // The cell is laid out so that both frames compared below are current.
    cell.layoutIfNeeded();
    const double title = cell.textLabel()->frame().center().y();
    const double row = cell.contentView()->frame().center().y();
    // The centres must be exactly equal. For example, a content view from 0 to 44 has its centre
    // at 22. A title from 11 to 33 passes, and one from 10 to 33, centred at 21.5, fails.
    if (title == row)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << cell.textLabel()->text().toStdString() << "\" centred at " << title
                                         << ", its row at " << row;
}

class RowsWholeAttendance : public SchoolFixture {
protected:
    void TearDown() override
    {
        // The navigation controller is released before the base fixture tears down, so the screens
        // it still holds go first.
        nav.reset();
        SchoolFixture::TearDown();
    }
};

TEST_F(RowsWholeAttendance, ThePunchDirectionsAreCentredBesideTheirCheckMarkUnderABandAcrossTheRow)
{
    signedIn(kParentPhone, kv::kClientKindParent);
    // Each preset stays in force until its guard goes out of scope at the end of the loop body.
    for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
        SCOPED_TRACE(std::to_string(phone.width) + " points wide");
        const uitest::ScopedPhoneScreen screenGuard(phone.preset);
        auto screen = std::make_shared<PunchViewController>(schoolServices());
        show(screen, std::make_shared<ui::ViewController>());
        ASSERT_TRUE(loaded(nav->view()));
        ui::TableView& table = *screen->aTableView();
        table.layoutIfNeeded();
        // The two rows of section 0 are the punch directions, and each is checked for centring and
        // whole text.
        for (int r = 0; r < 2; ++r) {
            ui::TableViewCell* direction = table.cellForRow({0, r});
            ASSERT_NE(direction, nullptr);
            EXPECT_TRUE(centredOnItsRow(*direction));
            EXPECT_TRUE(uitest::showsWholeText(*direction->textLabel()));
        }
        // The first direction carries the check mark, so one centred title is checked beside the
        // accessory and one without it.
        EXPECT_EQ(table.cellForRow({0, 0})->accessoryType(), ui::TableViewCell::Accessory::Checkmark);
        ui::View* band = table.headerView(1);
        ASSERT_NE(band, nullptr);
        // The band is section 1's header, which must start at the table's left edge and span its
        // full width.
        EXPECT_EQ(band->frame().left(), 0);
        EXPECT_EQ(band->frame().width(), table.frame().width());
        for (int r = 0; r < table.numberOfRows(1); ++r) {
            auto* person = dynamic_cast<PersonCell*>(table.cellForRow({1, r}));
            ASSERT_NE(person, nullptr);
            person->layoutIfNeeded();
            // All four labels of every person row in section 1 must show their text whole.
            for (ui::Label* l : {person->nameLabel(), person->phoneLabel(), person->relationLabel(),
                                 person->regeistLabel()})
                EXPECT_TRUE(uitest::showsWholeText(*l));
        }
        // The screen and the navigation controller are dropped and the queue is pumped, so the
        // next width starts with nothing left over from this one.
        screen.reset();
        nav.reset();
        pump();
    }
}

TEST_F(RowsWholeAttendance, TheBabyDetailsRowsCentreTheirTitlesAndShowTheirValuesWhole)
{
    // Both the parent and the teacher run through all three widths, and each is signed in before
    // its loop.
    for (const auto& [phoneNumber, kind] :
         {std::pair{kParentPhone, kv::kClientKindParent}, std::pair{kTeacherPhone, kv::kClientKindTeacher}}) {
        signedIn(phoneNumber, kind);
        for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
            SCOPED_TRACE(std::to_string(phone.width) + " points wide, client kind " + std::to_string(kind));
            const uitest::ScopedPhoneScreen screenGuard(phone.preset);
            auto screen = std::make_shared<BabyDetailInfoViewController>(schoolServices());
            screen->setBabyInfo(baby);
            show(screen, std::make_shared<ui::ViewController>());
            ui::TableView& table = *screen->aTableView();
            table.layoutIfNeeded();
            int titled = 0;
            for (int s = 0; s < table.numberOfSections(); ++s) {
                for (int r = 0; r < table.numberOfRows(s); ++r) {
                    ui::TableViewCell* cell = table.cellForRow({s, r});
                    // Cells that are null or that have an empty title are not counted.
                    if (!cell || cell->textLabel()->text().isEmpty())
                        continue; // the avatar's row, or one off screen
                    ++titled;
                    EXPECT_TRUE(centredOnItsRow(*cell));
                    EXPECT_TRUE(uitest::showsWholeText(*cell->textLabel()));
                    // The values are any other labels in the content view. The title and the
                    // detail text label are left out.
                    for (ui::View* v : cell->contentView()->subviews()) {
                        auto* value = dynamic_cast<ui::Label*>(v);
                        if (value && value != cell->textLabel() && value != cell->detailTextLabel()) {
                            EXPECT_TRUE(uitest::showsWholeText(*value));
                        }
                    }
                }
            }
            // The count must be six for both kinds at every width, so a row that goes missing or
            // ends up off screen fails here.
            EXPECT_EQ(titled, 6) << "the four fields and the two links";
            screen.reset();
            nav.reset();
            pump();
        }
    }
}

TEST_F(RowsWholeAttendance, AWeeklyAttendanceRowShowsItsPunchTimeAtOnceAndNothingOverItsTitle)
{
    signedIn(kParentPhone, kv::kClientKindParent);
    for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
        SCOPED_TRACE(std::to_string(phone.width) + " points wide");
        const uitest::ScopedPhoneScreen screenGuard(phone.preset);
        auto screen = std::make_shared<BabyDutiyViewController>(schoolServices());
        screen->setBabyInfo(baby);
        show(screen);
        ASSERT_TRUE(loaded(screen->view()));
        // A row as the list makes it, looked at before the main queue turns again.
        ui::TableView& table = *screen->aTableView();
        // The cell comes straight from the screen's cellForRow and is owned by this test. No pump
        // has run yet, so the cell is seen exactly as it is first made.
        std::unique_ptr<ui::TableViewCell> made(screen->cellForRow(table, {0, 1}));
        auto* row = dynamic_cast<kv::MoreLabelCell*>(made.get());
        ASSERT_NE(row, nullptr);
        // The cell is outside the table, so it gets the table's width and a 60-point height by
        // hand before its layout is forced.
        row->setFrame(QRectF(0, 0, table.frame().width(), 60));
        row->layoutIfNeeded();
        EXPECT_EQ(row->secLabel()->text(), QStringLiteral("打卡2015-03-02 08:05:00"));
        EXPECT_TRUE(uitest::showsWholeText(*row->secLabel())) << "the punch time, drawn before the queue runs";
        EXPECT_TRUE(uitest::showsWholeText(*row->titleLabel()));
        // The direction label is found by its tag within the content view.
        auto* direction = dynamic_cast<ui::Label*>(row->contentView()->viewWithTag(1010));
        ASSERT_NE(direction, nullptr);
        EXPECT_EQ(direction->text(), QStringLiteral("入园"));
        // The direction is drawn at its label's right edge; the title's text ends before it.
        const double titleEnd = row->titleLabel()->frame().left() +
                                QFontMetricsF(row->titleLabel()->font()).horizontalAdvance(row->titleLabel()->text());
        const double directionStart =
            direction->frame().right() - QFontMetricsF(direction->font()).horizontalAdvance(direction->text());
        EXPECT_LT(titleEnd, directionStart);
        // The test's own cell is freed before the screen and the navigation controller are
        // released.
        made.reset();
        screen.reset();
        nav.reset();
        pump();
    }
}

TEST_F(RowsWholeAttendance, TheFamilyListsAddButtonIsABarIconOfNormalSize)
{
    signedIn(kParentPhone, kv::kClientKindParent);
    auto list = std::make_shared<FamilyMemberViewController>(schoolServices());
    list->setBaby(baby);
    show(list);
    ASSERT_TRUE(advanceUntil([&] { return !list->contactrs().empty() && overlayIn(nav->view()) == nullptr; }));
    ASSERT_TRUE(list->navigationItem().rightBarButtonItem);
    EXPECT_EQ(list->navigationItem().rightBarButtonItem->systemItem(), ui::BarButtonItem::SystemItem::Add);
    // The bar's right view must be a Button for its image to be read.
    auto* add = dynamic_cast<ui::Button*>(nav->navigationBar()->rightView());
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->imageForState(ui::StateNormal).size(), QSizeF(22, 22));
    EXPECT_EQ(ui::NavigationBar::appearance().tintColor, QColor(Qt::white)) << "the app's look: white items";
    EXPECT_EQ(ui::NavigationBar::appearance().barTintColor, QColor(0x1B, 0x90, 0xE9)) << "on its blue bar";
}

} // namespace
} // namespace kv::school::test
