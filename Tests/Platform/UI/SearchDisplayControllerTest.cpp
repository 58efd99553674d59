/*
 * Tests the search display controller on a small contacts screen. A tap on the bar makes the
 * search active and shows a results table over the list, and the screen filters the names on each
 * text change. Contacts serves both tables and decides which one is asking by comparing the table
 * with its own list. The fixture dismisses the keyboard and waits in TearDown, so no keyboard
 * carries into the next test. The last test measures the drawn bar to find the magnifier and the
 * start of the text.
 */
#include "Platform/UI/SearchDisplayController.h"
#include "Platform/UI/Keyboard.h"
#include "UiTestSupport.h"

#include <QLineEdit>

namespace {

// A contacts screen: the list shows everyone, the results the names holding the text.
class Contacts : public ui::ViewController, public ui::TableViewDataSource, public ui::SearchDisplayDelegate {
public:
    QStringList people{"王老师", "李老师", "王小明妈妈", "张园长"};
    QStringList filtered;
    ui::TableView* list = nullptr;
    std::unique_ptr<ui::SearchDisplayController> search;
    int reloadsAsked = 0;

    void viewDidLoad() override
    {
        auto* bar = new ui::SearchBar(QRectF(0, 0, 375, ui::SearchBar::kHeight), view());
        list = new ui::TableView(QRectF(0, 44, 375, 623), ui::TableView::Style::Plain, view());
        list->setDataSource(this);
        // Created once the bar exists, with this screen as its controller; the same object is the
        // delegate and the results' data source.
        search = std::make_unique<ui::SearchDisplayController>(bar, this);
        search->setDelegate(this);
        search->setSearchResultsDataSource(this);
        list->reloadData();
    }
    // Any table other than list is the results table, answered from filtered.
    int numberOfRows(ui::TableView& t, int) override
    {
        return static_cast<int>((&t == list ? people : filtered).size());
    }
    ui::TableViewCell* cellForRow(ui::TableView& t, const ui::IndexPath& ip) override
    {
        auto* cell = new ui::TableViewCell;
        cell->textLabel()->setText((&t == list ? people : filtered).value(ip.row));
        return cell;
    }
    // Runs on each text change and refills filtered with the names containing the text. It returns
    // true, and the test then sees the results table showing the new rows.
    bool shouldReloadTableForSearchString(ui::SearchDisplayController&, const QString& text) override
    {
        ++reloadsAsked;
        filtered.clear();
        for (const QString& p : people) {
            if (p.contains(text))
                filtered << p;
        }
        return true;
    }
};

class SearchDisplayTest : public uitest::UiTest {
protected:
    // Dismisses any keyboard the test left up and lets its animation run out before the base
    // tear-down.
    void TearDown() override
    {
        ui::Keyboard::shared().dismiss();
        advance(0.5);
        UiTest::TearDown();
    }
};

TEST_F(SearchDisplayTest, SearchingCoversTheListAndCancelGivesItBack)
{
    auto screen = std::make_shared<Contacts>();
    app().window().setRootViewController(screen);
    pump();
    ui::SearchBar* bar = screen->search->searchBar();
    // y 22 falls inside the bar, above the list that starts at 44.
    uitest::tapAt(&app().window(), QPointF(100, 22));
    EXPECT_TRUE(screen->search->isActive());
    EXPECT_TRUE(bar->isFirstResponder());
    EXPECT_TRUE(bar->showsCancelButton());
    ui::TableView* results = screen->search->searchResultsTableView();
    EXPECT_FALSE(results->isHiddenView());
    EXPECT_EQ(results->frame(), QRectF(0, 44, 375, 623)) << "over the screen's list, below the bar";
    // "王" is in two of the four names, while the screen's own list keeps all four.
    bar->textField()->editor()->insert("王");
    EXPECT_EQ(screen->reloadsAsked, 1);
    EXPECT_EQ(results->numberOfRows(0), 2);
    EXPECT_EQ(screen->list->numberOfRows(0), 4) << "the screen's list keeps everyone";
    uitest::shot(&app().window(), "search_display");
    uitest::tapAt(&app().window(), bar->cancelButton()->frame().center());
    EXPECT_FALSE(screen->search->isActive());
    EXPECT_TRUE(results->isHiddenView());
    EXPECT_EQ(bar->text(), QString());
    EXPECT_FALSE(bar->isFirstResponder());
    EXPECT_FALSE(ui::Keyboard::shared().isVisible());
}

TEST_F(SearchDisplayTest, TheSearchKeyGoesToTheScreen)
{
    struct Screen : Contacts {
        int searches = 0;
        void searchBarSearchButtonClicked(ui::SearchBar& bar) override
        {
            ++searches;
            bar.resignFirstResponder();
        }
    };
    auto screen = std::make_shared<Screen>();
    app().window().setRootViewController(screen);
    pump();
    ui::SearchBar* bar = screen->search->searchBar();
    bar->becomeFirstResponder();
    bar->textField()->editor()->insert("园长");
    // The press reaches the screen's override, which resigns the field; the controller stays
    // active.
    bar->pressSearch();
    EXPECT_EQ(screen->searches, 1);
    EXPECT_FALSE(bar->isFirstResponder());
    EXPECT_TRUE(screen->search->isActive()) << "the results stay until cancelled";
}

class FirstGlanceSearchBar : public SearchDisplayTest {};

// The search field shows a magnifier inside its rounded edge, and its placeholder "搜索"
// and the typed text start after it, well clear of the rounding; a tap on the magnifier
// starts the search as a tap on the text does.
TEST_F(FirstGlanceSearchBar, TheTextStartsAfterAMagnifierInsideTheRoundedEdge)
{
    auto screen = std::make_shared<Contacts>();
    app().window().setRootViewController(screen);
    pump();
    ui::SearchBar* bar = screen->search->searchBar();
    const QRectF field = bar->textField()->frame();
    // The middle of the field's height, away from the rounded corners.
    const auto middle = [&](double from, double width) {
        return QRectF(field.left() + from, field.top() + 6, width, field.height() - 12);
    };
    const QImage empty = ui::renderView(bar, 2);
    const QRectF magnifier = uitest::inkBounds(empty, middle(0, 20), Qt::white, 40, true);
    EXPECT_GE(magnifier.left() - field.left(), 5)
        << "the magnifier starts " << magnifier.left() - field.left() << " points into the field";
    EXPECT_GE(magnifier.width(), 10);
    EXPECT_GE(magnifier.height(), 10);
    EXPECT_NEAR(magnifier.center().y(), field.center().y(), 1.5);
    struct Case {
        const char* typed;
        const char* shown;
    };
    for (const Case& c : {Case{"", "搜索"}, Case{"王", "王"}}) {
        SCOPED_TRACE(c.shown);
        bar->setText(QString::fromUtf8(c.typed));
        pump();
        const QImage drawn = ui::renderView(bar, 2);
        // Looks right of the magnifier, across 120 points, for the first ink of the placeholder or
        // the typed text.
        const QRectF text = uitest::inkBounds(drawn, middle(magnifier.right() - field.left() + 1, 120), Qt::white);
        ASSERT_FALSE(text.isEmpty());
        EXPECT_GE(text.left() - magnifier.right(), 3) << "apart from the magnifier";
        EXPECT_GE(text.left() - field.left(), 20)
            << "the text starts " << text.left() - field.left() << " points into the field";
    }
    bar->setText({});
    pump();
    EXPECT_FALSE(uitest::shot(&app().window(), "search_bar").isEmpty());
    // The magnifier's centre, mapped from the bar's coordinates into the window.
    uitest::tapAt(&app().window(), bar->convertPointTo(magnifier.center(), &app().window()));
    EXPECT_TRUE(screen->search->isActive());
    EXPECT_TRUE(bar->isFirstResponder());
}

} // namespace
