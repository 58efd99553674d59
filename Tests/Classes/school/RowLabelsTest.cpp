// The row labels of the school screens take the width their row has: a text that fits
// is shown whole, and only what does not fit is cut short.
#include "SchoolFixture.h"

#include "Classes/school/BabyDutiyViewController.h"
#include "Classes/school/FamilyMemberViewController.h"
#include "Classes/school/PersonCell.h"
#include "Classes/views/MoreLabelCell.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <QFontMetricsF>

namespace kv::school::test {
namespace {

// The label shows its whole text: the text is no wider than the label.
::testing::AssertionResult showsWhole(const ui::Label* label)
{
    if (!label)
        return ::testing::AssertionFailure() << "no label";
    const double needs = QFontMetricsF(label->font()).horizontalAdvance(label->text());
    if (needs <= label->frame().width())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << label->text().toStdString() << "\" needs " << needs
                                         << " points, has " << label->frame().width();
}

// The first visible row of `table` that is a `Cell`.
template <typename Cell>
Cell* firstRow(ui::TableView& table)
{
    table.layoutIfNeeded();
    for (ui::TableViewCell* cell : table.visibleCells()) {
        if (auto* c = dynamic_cast<Cell*>(cell)) {
            c->layoutIfNeeded();
            return c;
        }
    }
    return nullptr;
}

class RowLabels : public SchoolFixture {
protected:
    // The baby's family: a punch person with a long name and a long relation.
    void SetUp() override
    {
        SchoolFixture::SetUp();
        if (HasFatalFailure())
            return;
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
    ASSERT_TRUE(loaded(screen->view()));
    pump();
    auto* row = firstRow<kv::MoreLabelCell>(*screen->aTableView());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->titleLabel()->text(), QStringLiteral("打卡人:张伟 Zhang Wei"));
    EXPECT_TRUE(showsWhole(row->titleLabel()));
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("打卡人:张伟 Zhang Wei 入园"), ui::Label::systemFont(16)));
    EXPECT_FALSE(screenshot(QStringLiteral("baby_duty_long_name")).isEmpty());
}

TEST_F(RowLabels, AFamilyMembersLongNameAndRelationAreShownWholeWhenTheRowHasRoom)
{
    signedIn(kParentPhone, kv::kClientKindParent);
    auto list = std::make_shared<FamilyMemberViewController>(schoolServices());
    list->setBaby(baby);
    show(list);
    ASSERT_TRUE(advanceUntil([&] { return !list->contactrs().empty() && overlayIn(nav->view()) == nullptr; }));
    pump();
    auto* row = firstRow<PersonCell>(*list->aTableView());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->relationLabel()->text(), QStringLiteral("grandmother"));
    EXPECT_TRUE(showsWhole(row->nameLabel()));
    EXPECT_TRUE(showsWhole(row->relationLabel()));
    EXPECT_TRUE(showsWhole(row->phoneLabel()));
    EXPECT_TRUE(showsWhole(row->regeistLabel()));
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
    const std::vector<Case> cases{
        {"王伟", "grandmother", 320, true, true},
        {"张伟 Zhang Wei", "grandmother", 375, true, true},
        {"张伟 Zhang Wei-Long Alexander Smith", "grandmother", 375, false, true},
        {"张伟 Zhang Wei-Long Alexander Smith", "爸爸", 320, false, true},
        {"王伟", "grandmother and legal guardian of the baby", 375, true, false},
        {"张伟 Zhang Wei-Long Alexander Smith", "grandmother and legal guardian of the baby", 375, false, false},
    };
    for (const Case& c : cases) {
        PersonCell cell;
        model::PersonInfo p;
        p.name = c.name;
        p.relation = c.relation;
        p.mobilephone = "13900000006";
        cell.setPerson(p);
        cell.setFrame(QRectF(0, 0, c.width, PersonCell::kRowHeight));
        cell.layoutIfNeeded();
        const std::string where = std::string(c.name) + " / " + c.relation + " in " + std::to_string(c.width);
        EXPECT_EQ(bool(showsWhole(cell.nameLabel())), c.nameWhole) << where;
        EXPECT_EQ(bool(showsWhole(cell.relationLabel())), c.relationWhole) << where;
        if (!c.relationWhole) {
            EXPECT_GE(cell.relationLabel()->frame().width(), 80) << where;
        }
        EXPECT_LE(cell.nameLabel()->frame().right(), cell.relationLabel()->frame().left()) << where;
        EXPECT_LE(cell.relationLabel()->frame().right(), c.width) << where;
        EXPECT_GT(cell.nameLabel()->frame().width(), 0) << where;
    }
}

} // namespace
} // namespace kv::school::test
