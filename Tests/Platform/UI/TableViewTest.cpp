/*
 * Drives the table view with a model that serves sections of row texts and records what the table
 * asks and tells. Most fixtures put a fresh view controller at the window root and parent a 375 by
 * 440 table to its view, with the model as both data source and delegate. Unless a test sets a
 * height, rows are 44 points high, so ten rows fill the screen. The tests cover partial reloads,
 * reloads nested inside cell creation, cell reuse while scrolling, lazily measured estimated
 * heights, appends, section sizes, selection, editing, separator pixels, section views and
 * subtitle cell layout. Most checks compare a cell's frame with rectForRow and its text with the
 * model's current data.
 */
#include "Platform/UI/TableView.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/Screenshot.h"
#include "UiTestSupport.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// A cell that counts how often the table calls prepareForReuse on it, so a test can tell a cell
// that went back through the pool from one that was left alone.
class CountingCell : public ui::TableViewCell {
public:
    using ui::TableViewCell::TableViewCell;
    void prepareForReuse() override { ++reuses; }
    int reuses = 0;
};

// Sections of row texts; records what the table asked and told.
class Model : public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    // One vector of row texts per section. moveRow and commitEditingStyle edit it in place, so the
    // table has to read it back after those calls.
    std::vector<std::vector<QString>> sections;
    // Keyed by section. A section with no entry answers -1, and the heights test shows that the
    // table then uses its style's default.
    std::map<int, double> headerHeights, footerHeights;
    std::map<int, QString> headerTitles;
    // With -1 the rows come out 44 points high in these tests.
    double rowHeight = -1;
    // Counts only cells built here, not cells taken from the pool.
    int cellsMade = 0;
    std::vector<std::string> log;
    // When set, willSelectRow sends every tap to this row instead of the tapped one.
    std::optional<ui::IndexPath> redirect;
    bool movable = true;
    // Run once, while the table asks for the cell of `whileMakingRow` (a picture that
    // arrived and reloads its row, the data reloaded from a store).
    std::function<void(ui::TableView&)> whileMaking;
    // -1 matches no row, so whileMaking never runs unless a test picks a row.
    int whileMakingRow = -1;

    int numberOfSections(ui::TableView&) override { return static_cast<int>(sections.size()); }
    int numberOfRows(ui::TableView&, int s) override { return static_cast<int>(sections[s].size()); }
    ui::TableViewCell* cellForRow(ui::TableView& t, const ui::IndexPath& ip) override
    {
        // The pool is asked first. A new CountingCell is built only when the pool has none, and
        // only that case is counted in cellsMade.
        auto* cell = t.dequeueReusableCell("row");
        if (!cell) {
            cell = new CountingCell(ui::TableViewCell::Style::Default, "row");
            ++cellsMade;
        }
        cell->textLabel()->setText(sections[ip.section][ip.row]);
        if (ip.row == whileMakingRow) {
            // std::exchange empties the hook before it runs, so a reload started by the change
            // cannot run it again when it asks for the same row.
            if (auto change = std::exchange(whileMaking, nullptr))
                change(t);
        }
        return cell;
    }
    QString titleForHeader(ui::TableView&, int s) override { return headerTitles.count(s) ? headerTitles[s] : QString(); }
    bool canMoveRow(ui::TableView&, const ui::IndexPath&) override { return movable; }
    // Remove, then insert. Moving from 0 to 2 in four rows takes out 行0, leaving three rows, then
    // inserts it at index 2, giving 行1, 行2, 行0, 行3.
    void moveRow(ui::TableView&, const ui::IndexPath& from, const ui::IndexPath& to) override
    {
        QString v = sections[from.section][from.row];
        sections[from.section].erase(sections[from.section].begin() + from.row);
        sections[to.section].insert(sections[to.section].begin() + to.row, v);
    }
    void commitEditingStyle(ui::TableView& t, ui::EditingStyle, const ui::IndexPath& ip) override
    {
        // The data shrinks before deleteRows, so the table reads the shortened section when it
        // updates.
        sections[ip.section].erase(sections[ip.section].begin() + ip.row);
        t.deleteRows({ip});
    }
    double heightForRow(ui::TableView&, const ui::IndexPath&) override { return rowHeight; }
    double heightForHeader(ui::TableView&, int s) override { return headerHeights.count(s) ? headerHeights[s] : -1; }
    double heightForFooter(ui::TableView&, int s) override { return footerHeights.count(s) ? footerHeights[s] : -1; }
    std::optional<ui::IndexPath> willSelectRow(ui::TableView&, const ui::IndexPath& ip) override
    {
        // Returning another index path moves the selection there; returning the tapped path keeps
        // it.
        return redirect ? redirect : std::optional<ui::IndexPath>(ip);
    }
    void didSelectRow(ui::TableView&, const ui::IndexPath& ip) override
    {
        log.push_back("select " + std::to_string(ip.section) + "." + std::to_string(ip.row));
    }
    void didDeselectRow(ui::TableView&, const ui::IndexPath& ip) override
    {
        log.push_back("deselect " + std::to_string(ip.section) + "." + std::to_string(ip.row));
    }
};

// Builds n texts, each the prefix plus its index: rows(3) gives 行0, 行1, 行2.
std::vector<QString> rows(int n, const QString& prefix = "行")
{
    std::vector<QString> v;
    for (int i = 0; i < n; ++i)
        v.push_back(prefix + QString::number(i));
    return v;
}

class TableViewTest : public uitest::UiTest {
protected:
    // Each call puts a new screen at the window root, so tests that call it in a loop get a fresh
    // table each time.
    ui::TableView* makeTable(ui::TableView::Style style = ui::TableView::Style::Plain)
    {
        screen = std::make_shared<ui::ViewController>();
        app().window().setRootViewController(screen);
        auto* t = new ui::TableView(QRectF(0, 0, 375, 440), style, screen->view());
        t->setDataSource(&model);
        t->setTableDelegate(&model);
        return t;
    }
    Model model;
    std::shared_ptr<ui::ViewController> screen;
};

TEST_F(TableViewTest, ReloadingRowsAsksOnlyForThoseRows)
{
    model.sections = {rows(100)};
    ui::TableView* t = makeTable();
    t->reloadData();
    std::map<int, ui::TableViewCell*> before;
    // Ten 44-point rows fill the 440-point table, so rows 0 to 9 all have cells.
    for (int r = 0; r < 10; ++r)
        before[r] = t->cellForRow({0, r});
    std::map<ui::TableViewCell*, int> reusesBefore;
    for (auto [r, c] : before)
        reusesBefore[c] = static_cast<CountingCell*>(c)->reuses;
    model.sections[0][3] = "新的";
    model.sections[0][5] = "也新";
    // Only rows 3 and 5 get new text. The other eight rows must keep both their cell and its reuse
    // count.
    t->reloadRows({{0, 3}, {0, 5}, {0, 80}}); // row 80 is not on screen
    EXPECT_EQ(t->cellForRow({0, 3})->textLabel()->text(), QStringLiteral("新的"));
    EXPECT_EQ(t->cellForRow({0, 5})->textLabel()->text(), QStringLiteral("也新"));
    for (auto [r, c] : before) {
        if (r == 3 || r == 5)
            continue;
        EXPECT_EQ(t->cellForRow({0, r}), c) << "row " << r << " keeps its cell";
        // An unchanged reuse count shows that the table did not send this cell back through the
        // pool.
        EXPECT_EQ(static_cast<CountingCell*>(c)->reuses, reusesBefore[c]) << "row " << r << " is not asked again";
    }
    EXPECT_EQ(t->visibleCells().size(), 10u);
    // Heights are read again: the rows below move.
    model.rowHeight = 60;
    // Reloading row 0 after every height turns 60 moves row 1 down to y 60. A row reload therefore
    // reads the height again and lays out the rows below it.
    t->reloadRows({{0, 0}});
    EXPECT_EQ(t->cellForRow({0, 1})->frame().y(), 60);
}

// The table changes while it asks for a cell: every row on screen ends with a cell that
// shows what the data source holds now, and the changed rows are not left empty.
TEST_F(TableViewTest, AChangeWhileACellIsMadeLeavesNoRowEmpty)
{
    struct Case {
        const char* name;
        int row; // the row whose cell is being made
        std::function<void(Model&, ui::TableView&)> change;
        // The row count expected once the change has run.
        int rowsAfter;
    };
    const Case cases[] = {
        {"a row above reloaded", 2,
         [](Model& m, ui::TableView& t) {
             m.sections[0][1] = "新的";
             t.reloadRows({{0, 1}});
         },
         100},
        {"a row above reloaded taller", 4,
         [](Model& m, ui::TableView& t) {
             m.sections[0][1] = "高了";
             m.rowHeight = 80;
             t.reloadRows({{0, 1}});
         },
         100},
        {"the row itself reloaded", 3,
         [](Model& m, ui::TableView& t) {
             m.sections[0][3] = "自己";
             t.reloadRows({{0, 3}});
         },
         100},
        {"the data reloaded shorter", 5,
         [](Model& m, ui::TableView& t) {
             // The data drops to four rows while row 5 is being made, so the row being made no
             // longer exists once the change returns.
             m.sections[0] = rows(4, "短");
             t.reloadData();
         },
         4},
        {"the data reloaded longer", 1,
         [](Model& m, ui::TableView& t) {
             m.sections[0] = rows(200, "长");
             t.reloadData();
         },
         200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The model is rebuilt for each case because the previous change edited it, and makeTable
        // gives each case a new screen.
        model = Model();
        model.sections = {rows(100)};
        ui::TableView* t = makeTable();
        model.whileMakingRow = c.row;
        // The hook refers to the test's model, so the change edits the same data the table reads.
        model.whileMaking = [&](ui::TableView& table) { c.change(model, table); };
        t->reloadData();
        // Running the hook empties it, so an empty hook proves that the table asked for the cell
        // of c.row.
        EXPECT_FALSE(model.whileMaking) << "the change ran";
        ASSERT_EQ(t->numberOfRows(0), c.rowsAfter);
        int onScreen = 0;
        // Count the rows whose top lies within the table's height. With every row 80 high, the
        // tops run 0, 80, …, 400, so six rows count.
        while (onScreen < c.rowsAfter && t->rectForRow({0, onScreen}).top() < t->frame().height())
            ++onScreen;
        for (int r = 0; r < onScreen; ++r) {
            ui::TableViewCell* cell = t->cellForRow({0, r});
            ASSERT_NE(cell, nullptr) << "row " << r;
            EXPECT_EQ(cell->textLabel()->text(), model.sections[0][r]) << "row " << r;
            EXPECT_EQ(cell->frame(), t->rectForRow({0, r})) << "row " << r;
            EXPECT_TRUE(cell->isVisibleTo(t)) << "row " << r;
        }
        // No cell is left over from the interrupted layout: there are exactly as many visible
        // cells as rows counted.
        EXPECT_EQ(t->visibleCells().size(), static_cast<size_t>(onScreen));
        // Deleted before the next case, so each case starts with a single table and its own pool.
        delete t;
    }
}

TEST_F(TableViewTest, ReusesCellsWhileScrollingAndKeepsRowsStable)
{
    model.sections = {rows(100)};
    ui::TableView* t = makeTable();
    t->reloadData();
    int visibleRows = static_cast<int>(t->visibleCells().size());
    EXPECT_EQ(visibleRows, 10) << "440 points of 44-point rows";
    // The first layout builds one cell per visible row and none to spare.
    EXPECT_EQ(model.cellsMade, visibleRows);

    // Thirty steps of 100 points end at offset 3000, far below row 0.
    for (int step = 1; step <= 30; ++step)
        t->setContentOffset(QPointF(0, step * 100.0));
    // Scrolling through 100 rows made hardly any new cells: the pool served the rest.
    EXPECT_LE(model.cellsMade, visibleRows + 2);
    // The table holds at most two cells beyond the visible ones, counting those in its pool.
    EXPECT_LE(t->cellCount(), visibleRows + 2);
    int reuses = 0;
    for (auto* c : t->visibleCells())
        reuses += static_cast<CountingCell*>(c)->reuses;
    // The reuse counts of the visible cells are summed because any one of them may be a cell that
    // was never pooled.
    EXPECT_GT(reuses, 0) << "prepareForReuse runs when a pooled cell is handed out";

    // Every visible cell shows its own row, in place.
    for (const ui::IndexPath& ip : t->indexPathsForVisibleRows()) {
        ui::TableViewCell* c = t->cellForRow(ip);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->textLabel()->text(), model.sections[0][ip.row]);
        EXPECT_EQ(c->frame(), t->rectForRow(ip));
    }
    // cellForRow gives only the cell a row has on screen, so it is null for row 0 here.
    EXPECT_EQ(t->cellForRow({0, 0}), nullptr) << "row 0 is off screen now";
    // Without animation, row 0 is laid out at once, so its cell exists on the next line.
    t->scrollToRow({0, 0}, ui::TableView::ScrollPosition::Top, false);
    ASSERT_NE(t->cellForRow({0, 0}), nullptr);
    EXPECT_EQ(t->cellForRow({0, 0})->textLabel()->text(), QString("行0"));
}

// Rows estimated at 44 points and measured at their own heights; records what was asked.
class LazyModel : public Model {
public:
    std::map<int, double> heights; // row -> measured height (100 when not given)
    // Rows in the order heightForRow was asked, with repeats kept, so a row measured twice shows
    // up.
    std::vector<int> measured;
    int cellRequests = 0;
    double heightForRow(ui::TableView&, const ui::IndexPath& ip) override
    {
        measured.push_back(ip.row);
        return heights.count(ip.row) ? heights[ip.row] : 100;
    }
    // Every row is estimated at 44, so an unmeasured row adds 44 to the content height.
    double estimatedHeightForRow(ui::TableView&, const ui::IndexPath&) override { return 44; }
    ui::TableViewCell* cellForRow(ui::TableView& t, const ui::IndexPath& ip) override
    {
        ++cellRequests;
        // Counts every request, pooled or not, then builds the cell the way Model does.
        return Model::cellForRow(t, ip);
    }
};

class LazyTableViewTest : public uitest::UiTest {
protected:
    ui::TableView* makeTable()
    {
        screen = std::make_shared<ui::ViewController>();
        app().window().setRootViewController(screen);
        // The same 375 by 440 plain table as the other fixture, but serving the lazily measured
        // model.
        auto* t = new ui::TableView(QRectF(0, 0, 375, 440), ui::TableView::Style::Plain, screen->view());
        t->setDataSource(&model);
        t->setTableDelegate(&model);
        return t;
    }
    // Where the cell of `row` stands on screen.
    static double onScreen(ui::TableView* t, int row)
    {
        ui::TableViewCell* c = t->cellForRow({0, row});
        // A row without a cell gives -1e9, which no position on screen equals.
        return c ? c->frame().y() - t->contentOffset().y() : -1e9;
    }
    LazyModel model;
    std::shared_ptr<ui::ViewController> screen;
};

TEST_F(LazyTableViewTest, ALongListMeasuresOnlyTheRowsItShows)
{
    model.sections = {rows(1000)};
    ui::TableView* t = makeTable();
    t->reloadData();
    // 440 points of 100-point rows: rows 0 to 4, measured as they came on screen.
    EXPECT_EQ(model.measured, (std::vector<int>{0, 1, 2, 3, 4}));
    // The thousand rows at their 44-point estimate give 44000. The five measured rows add 56 each
    // over the estimate, or 280, for 44280 in all.
    EXPECT_EQ(t->contentSize().height(), 1000 * 44 + 5 * 56);
    for (const ui::IndexPath& ip : t->indexPathsForVisibleRows())
        EXPECT_EQ(t->cellForRow(ip)->frame(), QRectF(0, ip.row * 100, 375, 100)) << "row " << ip.row;

    // Scrolling down measures the rows coming in at the bottom, once each.
    model.measured.clear();
    // Twenty steps of 30 points end at offset 600. The screen then spans 600 to 1040 and reaches
    // row 10 (1000 to 1100), so rows 5 to 10 come in, each measured once.
    for (int step = 1; step <= 20; ++step)
        t->setContentOffset(QPointF(0, step * 30));
    std::vector<int> expected;
    for (int r = 5; r <= 10; ++r)
        expected.push_back(r);
    EXPECT_EQ(model.measured, expected);
    for (const ui::IndexPath& ip : t->indexPathsForVisibleRows())
        EXPECT_EQ(t->cellForRow(ip)->frame(), t->rectForRow(ip));

    // Scrolled to a row never measured: it is measured and lands at the top.
    t->scrollToRow({0, 700}, ui::TableView::ScrollPosition::Top, false);
    EXPECT_EQ(onScreen(t, 700), 0);
    // Row 700 takes its measured height of 100, not its estimate of 44.
    EXPECT_EQ(t->cellForRow({0, 700})->frame().height(), 100);
}

TEST_F(LazyTableViewTest, RowsMeasuredAboveTheTopKeepTheScreenInPlace)
{
    model.sections = {rows(1000)};
    model.heights = {{598, 10}, {597, 300}}; // one shorter, one taller than the estimate
    ui::TableView* t = makeTable();
    t->reloadData();
    // Row 600 sits at the top, and every row above it is still at its estimate.
    t->scrollToRow({0, 600}, ui::TableView::ScrollPosition::Top, false);
    ASSERT_EQ(onScreen(t, 600), 0);
    // The finger moves the list down 30 points at a time: every row on screen moves
    // exactly 30 points, however the rows coming in from the top measure.
    for (int step = 0; step < 30; ++step) {
        std::map<int, double> before;
        for (const ui::IndexPath& ip : t->indexPathsForVisibleRows())
            before[ip.row] = onScreen(t, ip.row);
        // Row 597 measures 300 against an estimate of 44. For the visible rows to move exactly 30,
        // the extra 256 points must be taken up above the screen and must not push those rows
        // down.
        t->setContentOffset(t->contentOffset() - QPointF(0, 30));
        for (auto [row, y] : before) {
            // Only rows that still hold a cell are checked, because rows pushed off the bottom
            // have none.
            if (t->cellForRow({0, row})) {
                EXPECT_EQ(onScreen(t, row), y + 30) << "row " << row << " at step " << step;
            }
        }
        for (const ui::IndexPath& ip : t->indexPathsForVisibleRows())
            EXPECT_EQ(t->cellForRow(ip)->frame(), t->rectForRow(ip)) << "row " << ip.row;
    }
    EXPECT_EQ(t->rectForRow({0, 598}).height(), 10);
    EXPECT_EQ(t->rectForRow({0, 597}).height(), 300);
    // The two measured rows sit back to back, so the layout around them uses their real heights.
    EXPECT_EQ(t->rectForRow({0, 598}).top(), t->rectForRow({0, 597}).bottom());
}

TEST_F(LazyTableViewTest, AppendedRowsLeaveTheShownRowsAndTheOffsetAlone)
{
    model.sections = {rows(100)};
    ui::TableView* t = makeTable();
    // A 44-point footer, which must stay below the last row.
    auto* footer = new ui::View(QRectF(0, 0, 375, 44));
    t->setTableFooterView(footer);
    t->setContentOffset(QPointF(0, 1000));
    std::map<int, ui::TableViewCell*> shown;
    for (const ui::IndexPath& ip : t->indexPathsForVisibleRows())
        shown[ip.row] = t->cellForRow(ip);
    const QPointF offset = t->contentOffset();
    const double height = t->contentSize().height();
    // Snapshot the requests and measurements so the test can show the append causes neither.
    const int requests = model.cellRequests;
    model.measured.clear();

    std::vector<ui::IndexPath> added;
    for (int r = 100; r < 150; ++r) {
        model.sections[0].push_back(QStringLiteral("新") + QString::number(r));
        added.push_back({0, r});
    }
    t->insertRows(added);
    EXPECT_EQ(t->contentOffset(), offset);
    // Fifty appended rows add 50 × 44 = 2200 points.
    EXPECT_EQ(t->contentSize().height(), height + 50 * 44) << "the new rows at their estimate";
    EXPECT_EQ(model.cellRequests, requests) << "no row on screen is asked again";
    EXPECT_TRUE(model.measured.empty()) << "the new rows are off screen";
    for (auto [row, cell] : shown)
        EXPECT_EQ(t->cellForRow({0, row}), cell) << "row " << row << " keeps its cell";
    EXPECT_EQ(footer->frame().y(), t->rectForRow({0, 149}).bottom()) << "the footer follows the last row";
    EXPECT_EQ(t->numberOfRows(0), 150);

    // Rows put anywhere else read everything again.
    model.sections[0].insert(model.sections[0].begin(), QStringLiteral("最前"));
    // An insert at the top shifts every index, so unlike the append it makes the table ask for
    // cells again.
    t->insertRows({{0, 0}});
    EXPECT_EQ(t->numberOfRows(0), 151);
    EXPECT_GT(model.cellRequests, requests);
    for (const ui::IndexPath& ip : t->indexPathsForVisibleRows())
        EXPECT_EQ(t->cellForRow(ip)->textLabel()->text(), model.sections[0][ip.row]);
}

TEST_F(TableViewTest, SectionHeaderAndFooterHeights)
{
    struct Case {
        ui::TableView::Style style;
        std::map<int, double> header, footer;
        std::map<int, QString> titles;
        std::vector<double> wantHeader, wantFooter;
    };
    // Rows are 50 high. A plain section gets no header or footer unless it has a title (22) or a
    // delegate height. A grouped section gets 10 for each, and 38 for a titled header. A
    // delegate's 0 or 1 is taken exactly as given.
    const std::vector<Case> cases = {
        {ui::TableView::Style::Plain, {}, {}, {}, {0, 0}, {0, 0}},
        {ui::TableView::Style::Plain, {}, {}, {{1, "B"}}, {0, 22}, {0, 0}},
        {ui::TableView::Style::Plain, {{0, 30}}, {{1, 12.5}}, {}, {30, 0}, {0, 12.5}},
        {ui::TableView::Style::Grouped, {}, {}, {}, {10, 10}, {10, 10}},
        {ui::TableView::Style::Grouped, {{0, 0}}, {{0, 1}}, {{1, "B"}}, {0, 38}, {1, 10}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        model = Model{};
        model.sections = {rows(2), rows(3)};
        model.headerHeights = c.header;
        model.footerHeights = c.footer;
        model.headerTitles = c.titles;
        model.rowHeight = 50;
        ui::TableView* t = makeTable(c.style);
        t->reloadData();
        // y walks down the content through header, rows and footer, and the sum must equal the
        // content height. In the third case that is 30 + 100 + 0 + 0 + 150 + 12.5 = 292.5.
        double y = 0;
        for (int s = 0; s < 2; ++s) {
            SCOPED_TRACE("case " + std::to_string(i) + " section " + std::to_string(s));
            EXPECT_EQ(t->rectForHeader(s).height(), c.wantHeader[s]);
            EXPECT_EQ(t->rectForHeader(s).y(), y);
            y += c.wantHeader[s];
            EXPECT_EQ(t->rectForRow({s, 0}).y(), y);
            y += 50.0 * model.sections[s].size();
            EXPECT_EQ(t->rectForFooter(s).height(), c.wantFooter[s]);
            EXPECT_EQ(t->rectForFooter(s).y(), y);
            y += c.wantFooter[s];
        }
        EXPECT_EQ(t->contentSize().height(), y);
        delete t;
    }
}

TEST_F(TableViewTest, SelectionRoutesThroughTheDelegate)
{
    model.sections = {rows(5), rows(5, "乙")};
    ui::TableView* t = makeTable();
    t->reloadData();
    t->tapRow({0, 1});
    t->tapRow({1, 2});
    // Tapping a second row deselects the first before selecting the new one.
    EXPECT_EQ(model.log, (std::vector<std::string>{"select 0.1", "deselect 0.1", "select 1.2"}));
    EXPECT_EQ(t->indexPathForSelectedRow(), (ui::IndexPath{1, 2}));
    ASSERT_NE(t->cellForRow({1, 2}), nullptr);
    EXPECT_TRUE(t->cellForRow({1, 2})->isSelected());

    // willSelect may send the tap to another row.
    model.log.clear();
    model.redirect = ui::IndexPath{0, 3};
    t->tapRow({0, 0});
    // The tap on 0.0 becomes a tap on 0.3. The old selection 1.2 is dropped first, and 0.0 is
    // never selected.
    EXPECT_EQ(model.log, (std::vector<std::string>{"deselect 1.2", "select 0.3"}));
    t->deselectRow({0, 3}, false);
    EXPECT_FALSE(t->indexPathForSelectedRow());

    // A tap with a finger on a cell takes the same road.
    model.redirect.reset();
    model.log.clear();
    // The window is shown so that a synthesized tap reaches the cell under it.
    app().window().show();
    QRectF r = t->rectForRow({0, 2});
    // No redirect and no selection remain, so the real tap yields a single select.
    uitest::tapAt(t, r.center());
    EXPECT_EQ(model.log, (std::vector<std::string>{"select 0.2"}));

    // Out-of-range taps are ignored.
    model.log.clear();
    // Neither section 7 nor row 99 exists, so neither tap reaches the delegate.
    t->tapRow({7, 0});
    t->tapRow({0, 99});
    EXPECT_TRUE(model.log.empty());
}

TEST_F(TableViewTest, ReorderMovesTheRowAndItsCell)
{
    model.sections = {rows(4)};
    ui::TableView* t = makeTable();
    t->reloadData();
    ui::TableViewCell* moving = t->cellForRow({0, 0});
    EXPECT_FALSE(t->moveRow({0, 0}, {0, 2})) << "only while editing";
    t->setEditing(true);
    EXPECT_TRUE(moving->showsReorderControl());
    // Snapshot cellsMade to show that the move builds no cell.
    int made = model.cellsMade;
    ASSERT_TRUE(t->moveRow({0, 0}, {0, 2}));
    EXPECT_EQ(model.sections[0], (std::vector<QString>{"行1", "行2", "行0", "行3"}));
    EXPECT_EQ(t->cellForRow({0, 2}), moving) << "the dragged cell moves with its row";
    EXPECT_EQ(model.cellsMade, made) << "no cell is asked for again";
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(t->cellForRow({0, r})->textLabel()->text(), model.sections[0][r]);
    // Destination index 4 equals the row count, one past the last slot.
    EXPECT_FALSE(t->moveRow({0, 0}, {0, 4})) << "past the end of its own section";
    // There is no row 9 to move.
    EXPECT_FALSE(t->moveRow({0, 9}, {0, 0}));
    model.movable = false;
    // canMoveRow now refuses, so the table turns the move down even while editing.
    EXPECT_FALSE(t->moveRow({0, 0}, {0, 1}));
}

TEST_F(TableViewTest, CommitDeleteReloadsFromTheDataSource)
{
    model.sections = {rows(3)};
    ui::TableView* t = makeTable();
    t->reloadData();
    t->setEditing(true);
    // commitEditing reaches commitEditingStyle, which removes 行1 and calls deleteRows, so row 1
    // now shows 行2.
    t->commitEditing({0, 1});
    EXPECT_EQ(t->numberOfRows(0), 2);
    EXPECT_EQ(t->cellForRow({0, 1})->textLabel()->text(), QString("行2"));
}

TEST_F(TableViewTest, SeparatorsAreDrawnInTheirColourBetweenTheirInsetsOnePixelHighAtEveryScale)
{
    struct Case {
        const char* name;
        std::optional<QColor> color;
        std::optional<ui::EdgeInsets> inset;
        QRgb want;
        int from, to; // points where the line starts and ends
    };
    // With left and right insets of 20 and 30, the line runs from 20 to 375 − 30 = 345.
    const std::vector<Case> cases{
        {"the platform's grey from 15", {}, {}, qRgb(0xC7, 0xC7, 0xCC), 15, 375},
        {"a colour with zero insets", QColor(0xE6, 0xE6, 0xE6), ui::EdgeInsets{}, qRgb(0xE6, 0xE6, 0xE6), 0, 375},
        {"both insets", QColor(0x20, 0x80, 0x40), ui::EdgeInsets{0, 20, 0, 30}, qRgb(0x20, 0x80, 0x40), 20, 345},
    };
    for (const Case& c : cases) {
        model.sections = {rows(3)};
        ui::TableView* t = makeTable();
        // A white background, so every pixel outside the line can be checked against pure white.
        t->setBackgroundColor(Qt::white);
        if (c.color)
            t->setSeparatorColor(*c.color);
        if (c.inset)
            t->setSeparatorInset(*c.inset);
        t->reloadData();
        // A window of one pixel a point (a desktop's) and of two (the screenshots').
        for (const int scale : {1, 2}) {
            const QImage img = ui::renderView(t, scale).convertToFormat(QImage::Format_RGB32);
            // Rows are 44 points high: the line is the last pixel row of each, unblended.
            for (int row = 0; row < 3; ++row) {
                // For row 1 at scale 2, this is (1 + 1) × 44 × 2 − 1 = 175.
                const int y = (row + 1) * 44 * scale - 1;
                const std::string where =
                    std::string(c.name) + ", row " + std::to_string(row) + ", scale " + std::to_string(scale);
                EXPECT_EQ(img.pixel(c.from * scale, y), c.want) << where;
                // These are the first and last pixels of the line. With insets of 20 and 30 at
                // scale 2, they are x 40 and x 689.
                EXPECT_EQ(img.pixel(c.to * scale - 1, y), c.want) << where;
                if (c.from > 0) {
                    EXPECT_EQ(img.pixel(c.from * scale - 1, y), qRgb(255, 255, 255))
                        << where << ": nothing before the inset";
                }
                if (c.to < 375) {
                    EXPECT_EQ(img.pixel(c.to * scale, y), qRgb(255, 255, 255)) << where << ": nothing after the inset";
                }
                // The pixel above the line is white, so the line is one device pixel high at both
                // scales.
                EXPECT_EQ(img.pixel(c.from * scale, y - 1), qRgb(255, 255, 255)) << where << ": one pixel high";
            }
        }
    }
}

TEST_F(TableViewTest, ScreenshotOfAPushedScreenWithAChineseTitleAndATable)
{
    auto first = std::make_shared<ui::ViewController>();
    first->setTitle("首页");
    auto nav = std::make_shared<ui::NavigationController>(first);
    app().window().setRootViewController(nav);
    auto second = std::make_shared<ui::ViewController>();
    second->setTitle("摄像头列表");
    nav->pushViewController(second, false);
    model.sections = {{"大一班 教室", "大二班 教室", "操场", "食堂"}, {"园长办公室"}};
    model.headerTitles = {{0, "教学区"}, {1, "办公区"}};
    // Sized to the pushed screen's bounds, in the grouped style with two titled sections.
    auto* t = new ui::TableView(second->view()->bounds(), ui::TableView::Style::Grouped, second->view());
    t->setDataSource(&model);
    t->setTableDelegate(&model);
    t->reloadData();
    t->show();
    QString path = uitest::shot(&app().window(), "table_pushed_screen");
    ASSERT_FALSE(path.isEmpty());
    QImage img(path);
    ASSERT_FALSE(img.isNull());
    // 750 by 1334 pixels is 375 by 667 points at scale 2.
    EXPECT_EQ(img.size(), QSize(750, 1334));
}

} // namespace

namespace {

// A screen that keeps its section views (a code label over the list, a submit button
// under it) and hands the same ones out on every layout.
class KeptViews : public Model {
public:
    // QPointer becomes null once its view is destroyed, so the test can see whether the table
    // removed the kept views.
    QPointer<ui::View> header, footer;
    int freshMade = 0;
    bool fresh = false;
    // In fresh mode, every header request builds a new view 30 high, which the counting below
    // picks out by that height.
    ui::View* viewForHeader(ui::TableView&, int s) override
    {
        if (fresh) {
            ++freshMade;
            return new ui::View(QRectF(0, 0, 10, 30));
        }
        // Only section 0 gets the kept header, and the other sections get none.
        return s == 0 ? header.data() : nullptr;
    }
    ui::View* viewForFooter(ui::TableView&, int s) override { return !fresh && s == 0 ? footer.data() : nullptr; }
};

class TableSectionViews : public uitest::UiTest {};

TEST_F(TableSectionViews, KeptViewsSurviveReloadsAndFreshOnesDoNotPileUp)
{
    auto screen = std::make_shared<ui::ViewController>();
    app().window().setRootViewController(screen);
    KeptViews model;
    model.sections = {rows(3), rows(2)};
    model.header = new ui::Label(QRectF(0, 0, 375, 44));
    model.footer = new ui::View(QRectF(0, 0, 375, 80));
    auto* t = new ui::TableView(QRectF(0, 0, 375, 440), ui::TableView::Style::Grouped, screen->view());
    t->setDataSource(&model);
    t->setTableDelegate(&model);
    // Over three reloads, the same header and footer must stay alive and stay installed in the
    // table.
    for (int i = 0; i < 3; ++i) {
        t->reloadData();
        ASSERT_FALSE(model.header.isNull()) << "reload " << i;
        ASSERT_FALSE(model.footer.isNull()) << "reload " << i;
        EXPECT_EQ(t->headerView(0), model.header.data());
        EXPECT_EQ(t->footerView(0), model.footer.data());
        EXPECT_EQ(model.header->superview(), t);
    }

    // Views made anew for each layout replace the old ones, which go.
    model.fresh = true;
    t->reloadData();
    EXPECT_TRUE(model.header.isNull()) << "a kept view the delegate stopped giving goes with the table's layout";
    // Counts the subviews that are 30 high, and only the fresh headers are.
    auto countViews = [t] {
        int n = 0;
        for (ui::View* v : t->subviews())
            n += v->frame().height() == 30 ? 1 : 0;
        return n;
    };
    int after = countViews();
    for (int i = 0; i < 5; ++i)
        t->reloadData();
    EXPECT_EQ(countViews(), after);
    // Two sections give two fresh headers. Five more reloads leave the count at two, so the views
    // they replace do not stay behind.
    EXPECT_EQ(after, 2);
}

} // namespace

namespace {

// Rows of the subtitle style as the screens make them: a direction or an option alone on
// its row (with or without its check mark), and a person with a second line.
class SubtitleRows : public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    struct Row {
        QString title, detail;
        bool checked = false;
    };
    std::vector<Row> rows;
    double height = 44;
    QString header;

    // There is a single section, and the section index is ignored.
    int numberOfRows(ui::TableView&, int) override { return static_cast<int>(rows.size()); }
    ui::TableViewCell* cellForRow(ui::TableView& t, const ui::IndexPath& ip) override
    {
        ui::TableViewCell* cell = t.dequeueReusableCell("subtitle");
        // All rows share one reuse id, so a cell that showed a second line can later serve a row
        // without one.
        if (!cell)
            cell = new ui::TableViewCell(ui::TableViewCell::Style::Subtitle, "subtitle");
        const Row& row = rows[static_cast<size_t>(ip.row)];
        cell->textLabel()->setText(row.title);
        cell->detailTextLabel()->setText(row.detail);
        cell->setAccessoryType(row.checked ? ui::TableViewCell::Accessory::Checkmark
                                           : ui::TableViewCell::Accessory::None);
        return cell;
    }
    double heightForRow(ui::TableView&, const ui::IndexPath&) override { return height; }
    QString titleForHeader(ui::TableView&, int) override { return header; }
};

class RowsWholeTable : public uitest::UiTest {
protected:
    ui::TableView* makeTable(double width)
    {
        screen = std::make_shared<ui::ViewController>();
        app().window().setRootViewController(screen);
        auto* t = new ui::TableView(QRectF(0, 0, width, 400), ui::TableView::Style::Plain, screen->view());
        t->setDataSource(&model);
        t->setTableDelegate(&model);
        t->show();
        return t;
    }
    SubtitleRows model;
    std::shared_ptr<ui::ViewController> screen;
};

TEST_F(RowsWholeTable, ATitleWithoutASubtitleIsCentredOnItsRowAndOneWithItSharesTheRow)
{
    // Each phone preset holds only while its guard is in scope.
    for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
        const uitest::ScopedPhoneScreen screenGuard(phone.preset);
        // Heights from 44 to 65 check centring and the two-line layout both with room to spare and
        // without.
        for (double height : {44.0, 45.0, 55.0, 65.0}) {
            SCOPED_TRACE(std::to_string(phone.width) + " points wide, rows " + std::to_string(height) + " high");
            model.height = height;
            // Two rows with a title alone (one checked), and one with a second line.
            model.rows = {{"入园", "", true}, {"出园", ""}, {"王伟", "13900000006", true}};
            ui::TableView* t = makeTable(phone.width);
            t->reloadData();
            for (int r = 0; r < 3; ++r) {
                ui::TableViewCell* cell = t->cellForRow({0, r});
                ASSERT_NE(cell, nullptr);
                cell->layoutIfNeeded();
                const QRectF title = cell->textLabel()->frame();
                const QRectF content = cell->contentView()->frame();
                EXPECT_TRUE(uitest::showsWholeText(*cell->textLabel())) << "row " << r;
                EXPECT_TRUE(content.contains(title)) << "row " << r;
                if (model.rows[static_cast<size_t>(r)].detail.isEmpty()) {
                    // A label draws its text centred in its height: the title's middle is the row's.
                    EXPECT_DOUBLE_EQ(title.center().y(), content.center().y()) << "row " << r;
                } else {
                    const QRectF detail = cell->detailTextLabel()->frame();
                    EXPECT_LE(title.bottom(), detail.top()) << "the title over its second line";
                    EXPECT_TRUE(content.contains(detail));
                    EXPECT_TRUE(uitest::showsWholeText(*cell->detailTextLabel()));
                }
            }
            // The person's row taken again for a row without a second line centres its title.
            model.rows = {{"入园", ""}, {"出园", "", true}, {"其他", ""}};
            t->reloadData();
            ui::TableViewCell* reused = t->cellForRow({0, 2});
            ASSERT_NE(reused, nullptr);
            reused->layoutIfNeeded();
            EXPECT_DOUBLE_EQ(reused->textLabel()->frame().center().y(), reused->contentView()->frame().center().y());
            delete t;
        }
    }
}

TEST_F(RowsWholeTable, ASectionTitlesBandSpansTheRowWithItsTextInsetLikeTheRows)
{
    for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
        SCOPED_TRACE(std::to_string(phone.width) + " points wide");
        const uitest::ScopedPhoneScreen screenGuard(phone.preset);
        model.header = QStringLiteral("选择打卡人");
        model.rows = {{"王伟", "13900000006"}};
        ui::TableView* t = makeTable(phone.width);
        t->reloadData();
        ui::View* header = t->headerView(0);
        ASSERT_NE(header, nullptr);
        // The band spans the full width and is 22 high, the same height as a titled plain header
        // in the heights test.
        EXPECT_EQ(header->frame(), QRectF(0, 0, phone.width, 22));
        const QImage band = ui::renderView(header, 2);
        const QColor grey(0xF7, 0xF7, 0xF7);
        // Sample the grey at the left edge, inside the text inset and at the right edge, on device
        // row 2 of the image at scale 2.
        for (double x : {0.5, 7.0, phone.width - 1})
            EXPECT_EQ(band.pixelColor(static_cast<int>(x * 2), 2), grey) << "the band at x " << x;
        // The text starts where the rows' text does: nothing dark left of x 15.
        int firstInk = band.width();
        // Scan every pixel for the leftmost dark one (lightness under 128), which marks where the
        // title's text begins.
        for (int y = 0; y < band.height(); ++y)
            for (int x = 0; x < band.width(); ++x)
                if (band.pixelColor(x, y).lightness() < 128)
                    firstInk = std::min(firstInk, x);
        // 30 to 40 device pixels, which is 15 to 20 points at scale 2.
        EXPECT_GE(firstInk, 15 * 2);
        EXPECT_LT(firstInk, 20 * 2);
        delete t;
    }
}

} // namespace
