// The menu grid: buttons, lines and tags for several item counts, the new-message mark,
// and taps.
#include "ShellTestSupport.h"

#include "Classes/shell/MultiColTableViewCell.h"
#include "Platform/Core/Paths.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Screenshot.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace kv::shell::test {
namespace {

// Checks MultiColTableViewCell, which lays menu items out as a grid of at most three columns with
// 120-point rows. The items come from menus(n): keys k0, k1, …, captions 项目i, and the main_video
// icon for each. grid builds a cell at a given width, sizes it one point taller than fittingHeight
// and lays it out, so frames can be read at once. Layout is checked through the cell's accessors
// for buttons, lines, icons and captions, and the lines again in pixels rendered at scale 2
// through isLine. Taps reach a Recorder delegate, which keeps the keys it is told.
std::vector<MainMenu> menus(int n)
{
    std::vector<MainMenu> out;
    for (int i = 0; i < n; ++i) {
        MainMenu m;
        m.key = "k" + std::to_string(i);
        m.index = std::to_string(i);
        m.text = "项目" + std::to_string(i);
        m.imageName = "main_video";
        m.className = "Screen" + std::to_string(i);
        out.push_back(m);
    }
    return out;
}

// Whether a drawn pixel is the grid's line colour (0xE1E0E0), whole.
bool isLine(const QColor& c)
{
    // Each channel may differ by up to 8 from the line colour, and alpha above 200 requires a
    // nearly opaque pixel.
    const QColor line(0xE1, 0xE0, 0xE0);
    return std::abs(c.red() - line.red()) <= 8 && std::abs(c.green() - line.green()) <= 8 &&
           std::abs(c.blue() - line.blue()) <= 8 && c.alpha() > 200;
}

class Recorder : public MultiColTableViewCellDelegate {
public:
    // Only the key is kept, in tap order.
    void didSelectMenu(const MainMenu& menu) override { selected.push_back(menu.key); }
    std::vector<std::string> selected;
};

class MultiColTableViewCellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Resources must be reachable for icons and the new-message image to load, and the tests
        // check both are non-null.
        platform::Paths::setResourcesDir(KV_SHELL_TEST_RESOURCES);
        // The shared application is created before any view is.
        ui::Application::shared();
    }
    std::unique_ptr<MultiColTableViewCell> grid(int n, double width = 375)
    {
        auto cell = std::make_unique<MultiColTableViewCell>(ui::TableViewCell::Style::Default,
                                                            QStringLiteral("MultiColCellIdentifier"), menus(n));
        cell->setFrame(QRectF(0, 0, width, cell->fittingHeight() + 1));
        cell->layoutIfNeeded();
        return cell;
    }
};

TEST_F(MultiColTableViewCellTest, ButtonsLinesAndTagsForEachCount)
{
    const struct {
        int items;
        int rows;
        std::set<int> bottomLines;
        std::set<int> verticalLines;
    } cases[] = {
        {2, 1, {}, {0}},
        {4, 2, {0, 1, 2}, {0, 1}},
        {6, 2, {0, 1, 2}, {0, 1, 3, 4}},
        {9, 3, {0, 1, 2, 3, 4, 5}, {0, 1, 3, 4, 6, 7}},
        {12, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 1, 3, 4, 6, 7, 9, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.items) + " items");
        auto cell = grid(c.items);
        EXPECT_EQ(cell->rows(), c.rows);
        EXPECT_EQ(cell->columns(), std::min(c.items, 3));
        EXPECT_EQ(cell->fittingHeight(), c.rows * 120.0);
        const std::vector<ui::Button*> buttons = cell->buttonArray();
        ASSERT_EQ(static_cast<int>(buttons.size()), c.items);
        const int columns = std::min(c.items, 3);
        for (int i = 0; i < c.items; ++i) {
            SCOPED_TRACE("item " + std::to_string(i));
            // Rows divide the width among their own items. With 4 items, row 0 has three 125-point
            // items, and item 3 is alone in row 1 at (0, 120, 375, 120).
            const int row = i / columns, column = i % columns;
            const int inRow = std::min(columns, c.items - row * columns);
            const double w = 375.0 / inRow;
            EXPECT_EQ(buttons[i]->tag(), 1000 + i);
            EXPECT_EQ(buttons[i]->superview(), cell->contentView());
            EXPECT_EQ(buttons[i]->frame(), QRectF(column * w, row * 120.0, w, 120));
            EXPECT_EQ(cell->bottomLineAt(i) != nullptr, c.bottomLines.count(i) == 1);
            EXPECT_EQ(cell->verticalLineAt(i) != nullptr, c.verticalLines.count(i) == 1);
            if (ui::View* line = cell->bottomLineAt(i)) {
                // Both lines sit in the item's own coordinates. The bottom line is its last point
                // of height, and the vertical line below is its last point of width.
                EXPECT_EQ(line->frame(), QRectF(0, 119, w, 1));
                EXPECT_EQ(line->backgroundColor(), QColor(0xE1, 0xE0, 0xE0));
            }
            if (ui::View* line = cell->verticalLineAt(i)) {
                EXPECT_EQ(line->frame(), QRectF(w - 1, 0, 1, 120));
            }
            // Icons are 40 points square, 20 from the top and centred. At w = 125 that gives x =
            // 42.5.
            EXPECT_EQ(cell->iconAt(i)->frame(), QRectF((w - 40) / 2, 20, 40, 40));
            EXPECT_FALSE(cell->iconAt(i)->image().isNull());
            EXPECT_EQ(cell->captionAt(i)->frame().top(), 75);
            EXPECT_EQ(cell->captionAt(i)->text(), QString::fromStdString("项目" + std::to_string(i)));
        }
    }
    // No items, no grid.
    auto empty = grid(0);
    EXPECT_TRUE(empty->buttonArray().empty());
    // Zero items means no buttons and a height of 0.
    EXPECT_EQ(empty->fittingHeight(), 0);
}

class SecondGlanceMenuGrid : public MultiColTableViewCellTest {};

// A last row of fewer than three items reaches the cell's right edge, beside empty room:
// no line is drawn there (a lone "系统设置" stood beside a line at the screen's edge),
// while a line still parts two items of a row.
TEST_F(SecondGlanceMenuGrid, NoLineBesideTheEmptyRoomOfALastRow)
{
    // At 320 points, 5 items leave a last row of two 160-point items, and 7 or 13 leave a single
    // item across the whole width.
    for (int items : {2, 4, 5, 7, 13}) {
        SCOPED_TRACE(std::to_string(items) + " items");
        auto cell = grid(items, 320);
        // At scale 2, a point coordinate maps to pixel coordinate × 2.
        const QImage drawn = ui::renderView(cell.get(), 2);
        // Whether a line crosses the pixel row at y points within the columns of [from, to).
        const auto lineWithin = [&](double from, double to, double y) {
            // The range is clamped to the image's width, so a span reaching past the right edge is
            // cut there.
            for (int x = std::max(0, static_cast<int>(from * 2)); x < std::min(drawn.width(), static_cast<int>(to * 2));
                 ++x)
                if (isLine(drawn.pixelColor(x, static_cast<int>(y * 2)))) return true;
            return false;
        };
        // The middle of the last row, for example 180 for two rows.
        const double lastRowMiddle = (cell->rows() - 1) * 120 + 60;
        // The last four points of width must hold no line pixel.
        EXPECT_FALSE(lineWithin(320 - 4, 320, lastRowMiddle)) << "a line at the right edge";
        // The first item's vertical line is at its width minus one. For 2 items at 320 that is
        // about 159, inside the window from 157 to 162.
        const double first = cell->buttonArray()[0]->frame().width();
        EXPECT_TRUE(lineWithin(first - 3, first + 2, 60)) << "the line after the first item";
    }
}

class ThirdGlanceMenuGrid : public MultiColTableViewCellTest {};

// A line parts every row from the row after it, however many rows the menu has (the
// teacher's thirteen items make five), and none is drawn under the last row or beside
// the right edge, where a line would part the grid from nothing.
TEST_F(ThirdGlanceMenuGrid, ALineUnderEveryRowAnotherRowFollowsAndNoneAtTheEdge)
{
    constexpr int kScale = 2;
    for (const double width : {320.0, 375.0}) {
        for (const int items : {6, 9, 13}) {
            SCOPED_TRACE(std::to_string(items) + " items at " + std::to_string(static_cast<int>(width)));
            auto cell = grid(items, width);
            const int rows = cell->rows();
            // Rows are the item count divided by three, rounded up: 13 items give 5.
            ASSERT_EQ(rows, (items + 2) / 3);
            const QImage drawn = ui::renderView(cell.get(), kScale);
            // Whether the pixel row just above `y` points is line colour at the middle of
            // each item of `row` (the buttons' own frames).
            const auto ruledUnder = [&](int row, double y, bool* none) {
                bool all = true;
                *none = true;
                for (ui::Button* b : cell->buttonArray()) {
                    // A button's row comes from its top divided by 120.
                    if (static_cast<int>(b->frame().top() / 120) != row) continue;
                    const bool at = isLine(drawn.pixelColor(static_cast<int>(b->frame().center().x() * kScale),
                                                            static_cast<int>(y * kScale) - 1));
                    all = all && at;
                    *none = *none && !at;
                }
                return all;
            };
            for (int row = 0; row + 1 < rows; ++row) {
                bool none = false;
                EXPECT_TRUE(ruledUnder(row, (row + 1) * 120.0, &none)) << "no line under row " << row;
            }
            bool none = false;
            // The same probe at the grid's bottom must find no line under any item of the last
            // row.
            ruledUnder(rows - 1, rows * 120.0, &none);
            EXPECT_TRUE(none) << "a line under the last row, at the grid's bottom edge";
            for (int row = 0; row < rows; ++row)
                EXPECT_FALSE(isLine(drawn.pixelColor(drawn.width() - 1, static_cast<int>((row * 120 + 60) * kScale))))
                    << "a line at the right edge beside row " << row;
        }
    }
}

TEST_F(MultiColTableViewCellTest, TheGridFollowsTheCellsWidth)
{
    auto cell = grid(6, 320);
    // At 320 points, item 5 is the third of row 1: x = 213.33 and width 106.67.
    EXPECT_EQ(cell->buttonArray()[5]->frame(), QRectF(320.0 * 2 / 3, 120, 320.0 / 3, 120));
    cell->setFrame(QRectF(0, 0, 414, 241));
    cell->layoutIfNeeded();
    // After a new frame and layout the grid is rebuilt for 414 points: width 138, so item 5 starts
    // at 276.
    EXPECT_EQ(cell->buttonArray()[5]->frame(), QRectF(276, 120, 138, 120));
}

TEST_F(MultiColTableViewCellTest, TheNewMessageMark)
{
    auto cell = grid(6);
    // Counts only subviews tagged kNewMarkTag, ignoring the icon and caption.
    auto marks = [&](int i) {
        int n = 0;
        for (ui::View* v : cell->buttonArray()[i]->subviews())
            n += v->tag() == MultiColTableViewCell::kNewMarkTag;
        return n;
    };
    // Items are found by key. A key no item has gives -1.
    EXPECT_EQ(cell->indexForCategory("k4"), 4);
    EXPECT_EQ(cell->indexForCategory("kMessageRecord"), -1);

    cell->showNewGraphic("k4", true);
    cell->showNewGraphic("k4", true);
    EXPECT_EQ(marks(4), 1) << "twice leaves one mark";
    const ui::Image mark = ui::Image::named(QStringLiteral("main_new_msg"));
    ASSERT_FALSE(mark.isNull());
    for (ui::View* v : cell->buttonArray()[4]->subviews()) {
        if (v->tag() != MultiColTableViewCell::kNewMarkTag) continue;
        // Each item is 125 points wide at 375, so the mark's right edge meets the item's right
        // edge at the top.
        EXPECT_EQ(v->frame(), QRectF(QPointF(125 - mark.size().width(), 0), mark.size())) << "at the top right";
    }
    // An unknown key adds or removes no mark anywhere.
    cell->showNewGraphic("nothing", true);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(marks(i), i == 4 ? 1 : 0);
    cell->showNewGraphic("k4", false);
    EXPECT_EQ(marks(4), 0);
}

TEST_F(MultiColTableViewCellTest, ATapTellsTheDelegateItsItemAndAStrayTagNothing)
{
    auto cell = grid(4);
    auto recorder = std::make_shared<Recorder>();
    cell->setCellDelegate(recorder);
    cell->buttonArray()[3]->tap();
    cell->buttonArray()[0]->tap();
    EXPECT_EQ(recorder->selected, (std::vector<std::string>{"k3", "k0"}));

    // Only tags from 1000 up to 1000 plus the item count minus one name an item. 999, 1004 (one
    // past four items), -1 and 2000 are ignored, as is a null sender.
    for (int tag : {999, 1004, -1, 2000}) {
        cell->buttonArray()[1]->setTag(tag);
        cell->clickAction(cell->buttonArray()[1]);
    }
    cell->clickAction(nullptr);
    EXPECT_EQ(recorder->selected.size(), 2u);

    // Without a delegate a tap does nothing.
    recorder.reset();
    cell->buttonArray()[2]->tap();
}

} // namespace
} // namespace kv::shell::test
