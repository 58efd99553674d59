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
        search = std::make_unique<ui::SearchDisplayController>(bar, this);
        search->setDelegate(this);
        search->setSearchResultsDataSource(this);
        list->reloadData();
    }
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
    uitest::tapAt(&app().window(), QPointF(100, 22));
    EXPECT_TRUE(screen->search->isActive());
    EXPECT_TRUE(bar->isFirstResponder());
    EXPECT_TRUE(bar->showsCancelButton());
    ui::TableView* results = screen->search->searchResultsTableView();
    EXPECT_FALSE(results->isHiddenView());
    EXPECT_EQ(results->frame(), QRectF(0, 44, 375, 623)) << "over the screen's list, below the bar";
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
    bar->pressSearch();
    EXPECT_EQ(screen->searches, 1);
    EXPECT_FALSE(bar->isFirstResponder());
    EXPECT_TRUE(screen->search->isActive()) << "the results stay until cancelled";
}

} // namespace
