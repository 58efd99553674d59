// The row labels of the school screens take the width their row has: a text that fits
// is shown whole, and only what does not fit is cut short.
#include "SchoolFixture.h"

#include "Classes/school/BabyDetailInfoViewController.h"
#include "Classes/school/BabyDutiyViewController.h"
#include "Classes/school/BabySafetyViewController.h"
#include "Classes/school/FamilyMemberViewController.h"
#include "Classes/school/PersonCell.h"
#include "Classes/views/MoreLabelCell.h"
#include "Platform/UI/Colors.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <QFontMetricsF>

namespace kv::school::test {
namespace {

// The label shows its whole text: the text is no wider than the label.
::testing::AssertionResult showsWhole(const ui::Label* label)
{
    if (!label)
        return ::testing::AssertionFailure() << "no label";
    // The width is measured in the label's own font rather than a fixed one, so the check follows
    // whatever font the cell gives the label. The result is the distance the whole string advances
    // on one line.
    const double needs = QFontMetricsF(label->font()).horizontalAdvance(label->text());
    // A text exactly as wide as its label counts as whole. For example, a text needing 120.0
    // points in a label 120.0 wide passes, and one needing 120.5 fails.
    if (needs <= label->frame().width())
        return ::testing::AssertionSuccess();
    // The message names the text, the points it needs and the points it has, so a failing case
    // inside a loop tells which text was cut and by how much.
    return ::testing::AssertionFailure() << "\"" << label->text().toStdString() << "\" needs " << needs
                                         << " points, has " << label->frame().width();
}

// The first visible row of `table` that is a `Cell`.
template <typename Cell>
Cell* firstRow(ui::TableView& table)
{
    // The table is laid out first so that visibleCells reflects its current frame and data rather
    // than an earlier pass.
    table.layoutIfNeeded();
    // Cells are taken in the order visibleCells gives them. Cells of any other type are skipped,
    // and the first match is returned.
    for (ui::TableViewCell* cell : table.visibleCells()) {
        if (auto* c = dynamic_cast<Cell*>(cell)) {
            // The matching row is laid out too, so its labels have their final frames before
            // showsWhole measures them.
            c->layoutIfNeeded();
            return c;
        }
    }
    // Callers either assert against this null or pass it on, so that a later check fails instead
    // of dereferencing it.
    return nullptr;
}

// The seeded data belongs to kParentPhone, so each test must sign in with that phone to see it.
class RowLabels : public SchoolFixture {
protected:
    // The baby's family: a punch person with a long name and a long relation.
    void SetUp() override
    {
        SchoolFixture::SetUp();
        // After a fatal failure in the base SetUp the seeding is skipped, and the test body then
        // stops on that failure.
        if (HasFatalFailure())
            return;
        // The member's index "19" is also the last field of the punch, which ties the attendance
        // row to the family member's name. Baby index "301" keys both the family and the
        // attendance lists.
        web.setAccountData(kParentPhone,
                           {{"profile", {{"name", "王伟"}, {"relation", "爸爸"}}},
                            {"family", {{"301", {member("19", "张伟 Zhang Wei", "13900000006", "grandmother", true)}}}},
                            {"attendance", {{"301", {punch("11", "0", "2015-03-04 08:01:00", "19")}}}},
                            {"babies", {{{"index", "301"}, {"name", "豆豆"}, {"classname", "向日葵一班"}}}}});
    }
};

TEST_F(RowLabels, APunchPersonsLongNameIsShownWholeWhenTheRowHasRoom)
{
    signedIn(kParentPhone, kv::kClientKindParent);
    auto screen = std::make_shared<BabyDutiyViewController>(schoolServices());
    screen->setBabyInfo(baby);
    show(screen);
    // The screen must have loaded before pump lets the queued work run. Only after that are its
    // rows read.
    ASSERT_TRUE(loaded(screen->view()));
    pump();
    auto* row = firstRow<kv::MoreLabelCell>(*screen->aTableView());
    ASSERT_NE(row, nullptr);
    // The title shows the member's name, so the punch's person "19" was resolved through the
    // family list.
    EXPECT_EQ(row->titleLabel()->text(), QStringLiteral("打卡人:张伟 Zhang Wei"));
    EXPECT_TRUE(showsWhole(row->titleLabel()));
    // The title and the direction together are checked in the 16-point system font. This makes the
    // widths measured above those of drawn glyphs.
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("打卡人:张伟 Zhang Wei 入园"), ui::Label::systemFont(16)));
    EXPECT_FALSE(screenshot(QStringLiteral("baby_duty_long_name")).isEmpty());
}

TEST_F(RowLabels, AFamilyMembersLongNameAndRelationAreShownWholeWhenTheRowHasRoom)
{
    signedIn(kParentPhone, kv::kClientKindParent);
    auto list = std::make_shared<FamilyMemberViewController>(schoolServices());
    list->setBaby(baby);
    show(list);
    // Waits for both the loaded contacts and the absence of any overlay on the navigation view
    // before rows are read.
    ASSERT_TRUE(advanceUntil([&] { return !list->contactrs().empty() && overlayIn(nav->view()) == nullptr; }));
    pump();
    auto* row = firstRow<PersonCell>(*list->aTableView());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->relationLabel()->text(), QStringLiteral("grandmother"));
    EXPECT_TRUE(showsWhole(row->nameLabel()));
    EXPECT_TRUE(showsWhole(row->relationLabel()));
    EXPECT_TRUE(showsWhole(row->phoneLabel()));
    EXPECT_TRUE(showsWhole(row->regeistLabel()));
    // The name must end where the relation begins or earlier, so the two labels never overlap.
    EXPECT_LE(row->nameLabel()->frame().right(), row->relationLabel()->frame().left()) << "side by side";
    EXPECT_FALSE(screenshot(QStringLiteral("family_members_long_relation")).isEmpty());
}

TEST_F(RowLabels, AFamilyRowCutsShortOnlyWhatDoesNotFit)
{
    struct Case {
        const char* name;
        const char* relation;
        double width; // of the row
        bool nameWhole, relationWhole;
    };
    // Each case sets one text to fit or not. Short texts fit at 320 points, and a long name is cut
    // while the relation stays whole. A long relation is cut while a short name stays whole, and
    // only when both are long are both cut.
    const std::vector<Case> cases{
        {"王伟", "grandmother", 320, true, true},
        {"张伟 Zhang Wei", "grandmother", 375, true, true},
        {"张伟 Zhang Wei-Long Alexander Smith", "grandmother", 375, false, true},
        {"张伟 Zhang Wei-Long Alexander Smith", "爸爸", 320, false, true},
        {"王伟", "grandmother and legal guardian of the baby", 375, true, false},
        {"张伟 Zhang Wei-Long Alexander Smith", "grandmother and legal guardian of the baby", 375, false, false},
    };
    for (const Case& c : cases) {
        // The cell is built on its own, outside any table, so its frame is set by hand and its
        // layout is forced.
        PersonCell cell;
        model::PersonInfo p;
        p.name = c.name;
        p.relation = c.relation;
        // The phone number stays the same in every case, so only the name, the relation and the
        // width vary.
        p.mobilephone = "13900000006";
        cell.setPerson(p);
        cell.setFrame(QRectF(0, 0, c.width, PersonCell::kRowHeight));
        cell.layoutIfNeeded();
        const std::string where = std::string(c.name) + " / " + c.relation + " in " + std::to_string(c.width);
        // An AssertionResult converts to true on success. Comparing it with the expected flag also
        // fails a case that should be cut but fits.
        EXPECT_EQ(bool(showsWhole(cell.nameLabel())), c.nameWhole) << where;
        EXPECT_EQ(bool(showsWhole(cell.relationLabel())), c.relationWhole) << where;
        if (!c.relationWhole) {
            // A relation that is cut still keeps at least 80 points, so a long name cannot squeeze
            // it to nothing.
            EXPECT_GE(cell.relationLabel()->frame().width(), 80) << where;
        }
        EXPECT_LE(cell.nameLabel()->frame().right(), cell.relationLabel()->frame().left()) << where;
        // The relation must end within the row's own width, whatever the name takes.
        EXPECT_LE(cell.relationLabel()->frame().right(), c.width) << where;
        // The name keeps some width even when both texts are cut.
        EXPECT_GT(cell.nameLabel()->frame().width(), 0) << where;
    }
}

// This suite reuses RowLabels' seeded family and punch under a suite name of its own.
class ThirdGlanceGreysSchoolRows : public RowLabels {};

// On the weekly attendance, the family list, the baby's details and the identity check,
// what is grey is the phone's grey (the days' headers, a punch's time, a member's number
// and registration), the baby's picture has the phone's dark grey border, and no text is
// drawn in Qt's lighter grey (#A0A0A4).
TEST_F(ThirdGlanceGreysSchoolRows, EachScreensGreysAreThePhonesOwn)
{
    signedIn(kParentPhone, kv::kClientKindParent);
    struct Screen {
        const char* name;
        std::function<std::shared_ptr<ui::ViewController>()> open;
        // The labels the screen calls grey, once it has loaded.
        std::function<std::vector<ui::Label*>(ui::ViewController&)> greys;
    };
    // A missing header, one with no subviews, or one whose first subview is not a Label all give
    // null. The loop's ASSERT_NE then stops on it.
    const auto firstHeaderLabel = [](ui::TableView& table) -> ui::Label* {
        ui::View* header = table.headerView(0);
        return header && !header->subviews().empty() ? dynamic_cast<ui::Label*>(header->subviews().front()) : nullptr;
    };
    const std::vector<Screen> screens{
        {"weekly attendance",
         [&] {
             auto s = std::make_shared<BabyDutiyViewController>(schoolServices());
             s->setBabyInfo(baby);
             return s;
         },
         [&](ui::ViewController& s) {
             // The static_cast relies on each greys function receiving only the controller that
             // its own open built.
             ui::TableView& table = *static_cast<BabyDutiyViewController&>(s).aTableView();
             auto* row = firstRow<kv::MoreLabelCell>(table);
             return std::vector<ui::Label*>{firstHeaderLabel(table), row ? row->secLabel() : nullptr};
         }},
        {"family list",
         [&] {
             auto s = std::make_shared<FamilyMemberViewController>(schoolServices());
             s->setBaby(baby);
             return s;
         },
         [&](ui::ViewController& s) {
             auto* row = firstRow<PersonCell>(*static_cast<FamilyMemberViewController&>(s).aTableView());
             return std::vector<ui::Label*>{row ? row->phoneLabel() : nullptr, row ? row->regeistLabel() : nullptr};
         }},
        {"baby details",
         [&] {
             auto s = std::make_shared<BabyDetailInfoViewController>(schoolServices());
             s->setBabyInfo(baby);
             return s;
         },
         [](ui::ViewController&) { return std::vector<ui::Label*>{}; }},
        {"identity check", [&] { return std::make_shared<BabySafetyViewController>(schoolServices()); },
         [](ui::ViewController&) { return std::vector<ui::Label*>{}; }},
    };
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        std::shared_ptr<ui::ViewController> s = screen.open();
        show(s, std::make_shared<ui::ViewController>());
        // Overlays are awaited on both the navigation view and the screen's own view before any
        // label is read.
        ASSERT_TRUE(advanceUntil([&] { return overlayIn(nav->view()) == nullptr && overlayIn(s->view()) == nullptr; }));
        pump();
        for (ui::Label* label : screen.greys(*s)) {
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->textColor(), ui::grayColor()) << label->text().toStdString();
        }
        // Only the identity check carries the avatar whose border colour is compared.
        if (auto* safety = dynamic_cast<BabySafetyViewController*>(s.get())) {
            ASSERT_TRUE(safety->identifyViewController());
            EXPECT_EQ(safety->identifyViewController()->babyAvatars()->borderColor(), ui::darkGrayColor());
        }
        // An empty result means no text anywhere in the application window was drawn in kQtGray.
        EXPECT_EQ(uitest::textsDrawnIn(&ui::Application::shared().window(), uitest::kQtGray), "");
    }
}

} // namespace
} // namespace kv::school::test
