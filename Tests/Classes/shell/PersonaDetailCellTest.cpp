// The top row's cells: the parts they name, their colours and fonts, and the head picture
// button of the third cell.
#include "ShellTestSupport.h"

#include "Classes/shell/PersonaDetailCell.h"
#include "Platform/Core/Paths.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Colors.h"
#include "Platform/UI/Image.h"

#include <QFontMetricsF>

namespace kv::shell::test {
namespace {

class PersonaDetailCellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::Paths::setResourcesDir(KV_SHELL_TEST_RESOURCES);
        ui::Application::shared();
    }
};

TEST_F(PersonaDetailCellTest, BothCellsColourTheirTextsTheSameWay)
{
    PersonaDetailCell person;
    BabyInfoCell baby;
    for (DetailCell* cell : std::initializer_list<DetailCell*>{&person, &baby}) {
        cell->setFrame(QRectF(0, 0, 375, DetailCell::kHeight));
        cell->layoutIfNeeded();
        for (ui::Label* l : {cell->nameLabel(), cell->classLabel()}) {
            EXPECT_EQ(l->textColor(), QColor(Qt::white));
            EXPECT_TRUE(l->font().bold());
            EXPECT_EQ(l->font().pointSizeF(), ui::Label::systemFont(19, true).pointSizeF());
        }
        EXPECT_EQ(cell->birthdayLabel()->textColor(), ui::grayColor());
        for (ui::Label* l : {cell->prizeNameLabel(), cell->dutyLabel()}) {
            EXPECT_EQ(l->textColor(), ui::grayColor());
            EXPECT_FALSE(l->font().bold());
            EXPECT_EQ(l->font().pointSizeF(), ui::Label::systemFont(16).pointSizeF());
        }
        // Every part sits inside the 150-point row.
        for (ui::View* v : std::initializer_list<ui::View*>{
                 cell->headerImageView(), cell->nameLabel(), cell->classLabel(), cell->dutyLabel(),
                 cell->prizeNameLabel(), cell->prizeImageView(), cell->attendButton()}) {
            EXPECT_TRUE(cell->contentView()->bounds().contains(v->frame())) << v->frame().x() << "," << v->frame().y();
        }
        EXPECT_FALSE(cell->prizeImageView()->image().isNull());
    }
    EXPECT_EQ(person.reuseIdentifier(), QStringLiteral("PersonaDetailCell"));
    EXPECT_EQ(baby.reuseIdentifier(), QStringLiteral("BabyInfoCell"));
    EXPECT_NE(person.punchLabel(), nullptr);
}

TEST_F(PersonaDetailCellTest, TheHeadButtonShowsTheRoundContactPicture)
{
    LeftHeadCell cell;
    cell.setFrame(QRectF(0, 0, 320, 80));
    cell.layoutIfNeeded();
    const ui::Image picture = cell.headButton()->imageForState(ui::StateNormal);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), cell.headButton()->frame().size());
    // Round: a corner of the picture is transparent.
    EXPECT_EQ(picture.pixels().pixelColor(0, 0).alpha(), 0);
    EXPECT_NE(cell.phoneLabel(), nullptr);
}

// The teacher's name on the main screen at the three phone widths: with the attend button
// hidden, as the teacher clients have it, the name takes the button's room; with the
// button shown (the parent client's baby row) it keeps clear of it.
class RowsWholeMainScreenRow : public PersonaDetailCellTest {};

TEST_F(RowsWholeMainScreenRow, TheNameTakesTheRoomOfAHiddenAttendButton)
{
    // Longer than the 125 points the button's room leaves at 320, within the 195 without it.
    const QString name = QStringLiteral("欧阳娜娜老师 Li");
    const double needs = QFontMetricsF(ui::Label::systemFont(19, true)).horizontalAdvance(name);
    ASSERT_GT(needs, 320 - 110 - 15 - 70);
    ASSERT_LE(needs, 320 - 110 - 15);
    for (const double width : {320.0, 375.0, 414.0}) {
        SCOPED_TRACE(std::to_string(width) + " points wide");
        for (bool buttonShown : {false, true}) {
            PersonaDetailCell cell;
            cell.nameLabel()->setText(name);
            cell.attendButton()->setHiddenView(!buttonShown);
            cell.setFrame(QRectF(0, 0, width, DetailCell::kHeight));
            cell.setNeedsLayout();
            cell.layoutIfNeeded();
            const QRectF n = cell.nameLabel()->frame();
            if (buttonShown) {
                EXPECT_LE(n.right(), cell.attendButton()->frame().left()) << "nothing over the name";
            } else {
                EXPECT_EQ(n.right(), width - 15) << "the name reaches the row's margin";
                EXPECT_LE(needs, n.width()) << "shown whole";
            }
        }
    }
}

} // namespace
} // namespace kv::shell::test
