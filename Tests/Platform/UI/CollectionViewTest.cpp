/*
 * Checks how a collection view lays out and recycles cells from a data source and delegate. `Grid`
 * plays both roles: it counts the cells it has to build, tags each cell with its item number and
 * records each selection it is told of. Each test builds a `FlowLayout`, hands it to a view placed
 * in a fresh screen, then calls `reloadData` before querying frames, rows, cells or the selection.
 */
#include "Platform/UI/CollectionView.h"
#include "Platform/UI/Label.h"
#include "UiTestSupport.h"

namespace {

// Serves as data source and delegate at once. `made` rises only when no reusable "photo" cell is
// queued, so it measures how many cells were built rather than handed out.
class Grid : public ui::CollectionViewDataSource, public ui::CollectionViewDelegate {
public:
    int items = 0;
    int made = 0;
    // Items in the order the delegate heard of them, including ones the view later deselects.
    std::vector<int> selected;
    int numberOfItems(ui::CollectionView&) override { return items; }
    ui::CollectionViewCell* cellForItem(ui::CollectionView& grid, int item) override
    {
        auto* cell = grid.dequeueReusableCell("photo");
        if (!cell) {
            cell = new ui::CollectionViewCell("photo");
            cell->setBackgroundColor(QColor(0x5B, 0xB6, 0xEB));
            ++made;
        }
        // Set on every call, not just on a new cell, because a reused cell still carries the tag
        // of the item it last showed.
        cell->setTag(item);
        return cell;
    }
    void didSelectItem(ui::CollectionView&, int item) override { selected.push_back(item); }
};

class CollectionViewTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // A new root screen per test, so each collection view is made a child of a view that sits
        // in the window.
        screen = std::make_shared<ui::ViewController>();
        app().window().setRootViewController(screen);
    }
    std::shared_ptr<ui::ViewController> screen;
    Grid grid;
};

TEST_F(CollectionViewTest, PhotoGridsOfTheThreeScreenClasses)
{
    // The moment cell's grid: the board (screen width - 20) holds three squares a row.
    struct Case {
        double screenWidth;
        double side;
        double spacing;
    };
    // Each width fills its board exactly: 414 − 20 = 394 = 3·130 + 2·2; 375 − 20 = 355 = 3·117 +
    // 2·2; 320 − 20 = 300 = 3·99 + 2·1.5.
    for (const Case& c : std::vector<Case>{{414, 130, 2}, {375, 117, 2}, {320, 99, 1.5}}) {
        SCOPED_TRACE(c.screenWidth);
        ui::FlowLayout layout;
        layout.itemSize = QSizeF(c.side, c.side);
        layout.minimumInteritemSpacing = c.spacing;
        layout.minimumLineSpacing = c.spacing;
        auto* view = new ui::CollectionView(QRectF(10, 100, c.screenWidth - 20, 400), layout, screen->view());
        grid.items = 5;
        view->setDataSource(&grid);
        view->reloadData();
        EXPECT_EQ(view->itemsPerRow(), 3);
        EXPECT_EQ(view->frameForItem(0), QRectF(0, 0, c.side, c.side));
        EXPECT_EQ(view->frameForItem(2), QRectF(2 * (c.side + c.spacing), 0, c.side, c.side));
        // Item 4 is row 1, column 1 of three per row, so both its x and y are one side plus one
        // spacing.
        EXPECT_EQ(view->frameForItem(4), QRectF(c.side + c.spacing, c.side + c.spacing, c.side, c.side));
        // Five items make two rows, with one line spacing between them.
        EXPECT_DOUBLE_EQ(view->contentSize().height(), 2 * c.side + c.spacing);
        delete view;
    }
}

TEST_F(CollectionViewTest, CellsAreReusedSelectedAndReloaded)
{
    ui::FlowLayout layout;
    layout.itemSize = QSizeF(100, 100);
    layout.minimumInteritemSpacing = 10;
    layout.minimumLineSpacing = 10;
    layout.sectionInset = {5, 5, 5, 5};
    // 330 wide less the 5-point insets leaves 320 = 3·100 + 2·10, so three items fit per row.
    auto* view = new ui::CollectionView(QRectF(0, 0, 330, 300), layout, screen->view());
    grid.items = 60;
    view->setDataSource(&grid);
    view->setCollectionDelegate(&grid);
    view->reloadData();
    const int first = grid.made;
    EXPECT_EQ(first, 9) << "three rows of three fit";
    view->setContentOffset(QPointF(0, 1000));
    // After a scroll of 1000 points, at most three more cells may be built; the rest must come
    // from the reuse queue.
    EXPECT_LE(grid.made, first + 3) << "scrolled-away cells come back";
    view->setContentOffset(QPointF(0, 0));
    // Item 4 is picked with a tap routed through the window's hit testing, and item 7 with the
    // view's own call; the delegate hears both.
    uitest::tapAt(&app().window(), view->frameForItem(4).center());
    view->tapItem(7);
    EXPECT_EQ(grid.selected, (std::vector<int>{4, 7}));
    EXPECT_EQ(view->selectedItems(), (std::vector<int>{7})) << "one at a time";
    EXPECT_TRUE(view->cellForItem(7)->isSelected());
    EXPECT_FALSE(view->cellForItem(4)->isSelected());
    grid.items = 2;
    view->reloadData();
    // Cutting the count to 2 and reloading drops the selection of item 7, and asks for item 3 now
    // find no cell.
    EXPECT_EQ(view->numberOfItems(), 2);
    EXPECT_TRUE(view->selectedItems().empty()) << "a selection past the end goes";
    EXPECT_EQ(view->cellForItem(3), nullptr);
}

} // namespace
