/*
 * Tests kv::AutoLoadMoreTableViewController through List, a subclass whose answers come from its
 * constructor and which counts page requests and refreshes in a Counters object shared with the
 * fixture. show() installs a fresh List as the window's root controller and pumps events, so
 * loadView and viewDidLoad have run before a test touches the table. Each cell that cellForRow
 * configures calls beginLoad, so reloading or scrolling new rows into view arms bottom paging
 * again. The tests cover arming, the offset and flag rules for asking, the end text and spinner,
 * top paging, pull-to-refresh thresholds and how the strip and header behave when the screen or
 * its views go first.
 */
#include "Classes/views/AutoLoadMoreTableViewController.h"
#include "Platform/Core/Log.h"
#include "Platform/UI/Label.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <memory>
#include <optional>

namespace {

// Held by shared_ptr so the counts outlive each List, including the ones a looping test builds and
// drops.
struct Counters {
    int pages = 0;
    int refreshes = 0;
};

// bottom and top are returned unchanged as the controller's two paging questions; when both are
// nullopt no strip is made (see NoQuestionsNoStripButTheHeaderStillRefreshes), and header decides
// whether a refresh header is added.
class List : public kv::AutoLoadMoreTableViewController {
public:
    List(std::optional<bool> bottom, std::optional<bool> top, bool header, std::shared_ptr<Counters> counters)
        : m_bottom(bottom), m_top(top), m_header(header), m_counters(std::move(counters))
    {}
    // Builds the table over the whole view with this controller as data source and delegate;
    // viewDidLoad relies on table already being set.
    void loadView() override
    {
        ui::ViewController::loadView();
        table = new ui::TableView(view()->bounds(), ui::TableView::Style::Plain, view());
        table->setDataSource(this);
        table->setTableDelegate(this);
    }
    // reloadData runs cellForRow, whose beginLoad arms paging, which is why loadStart() is true
    // right after show().
    void viewDidLoad() override
    {
        if (m_header)
            setupRefreshHeadView(table);
        setupLoadMoreHeadView(table);
        table->reloadData();
    }
    // Counts every page the controller asks for and reports that a load started.
    bool loadMoreScrollTotop() override
    {
        ++m_counters->pages;
        return true;
    }
    void refresh() override { ++m_counters->refreshes; }
    std::optional<bool> shouldLoadMoreMessagesScrollToBottom() override { return m_bottom; }
    std::optional<bool> shouldLoadMoreMessagesScrollToTop() override { return m_top; }
    // Public so the Screenshot test can cut the list to 6 rows before reloading.
    int numberOfRows(ui::TableView&, int) override { return rows; }
    ui::TableViewCell* cellForRow(ui::TableView& t, const ui::IndexPath& ip) override
    {
        auto* cell = t.dequeueReusableCell("row");
        if (!cell)
            cell = new ui::TableViewCell(ui::TableViewCell::Style::Default, "row");
        // Rows are labelled from 1, so row 0 reads 第 1 条通知, the text the Screenshot test looks
        // for.
        cell->textLabel()->setText(QStringLiteral("第 %1 条通知").arg(ip.row + 1));
        // Arms paging once per configured cell; scrolling far enough to configure new rows asks
        // for the next page without an explicit beginLoad.
        beginLoad();
        return cell;
    }

    ui::TableView* table = nullptr;
    int rows = 30;

private:
    std::optional<bool> m_bottom;
    std::optional<bool> m_top;
    bool m_header;
    std::shared_ptr<Counters> m_counters;
};

class AutoLoadMoreTest : public uitest::UiTest {
protected:
    // header defaults to true; pump() lets the view load before the list is handed back.
    std::shared_ptr<List> show(std::optional<bool> bottom, std::optional<bool> top, bool header = true)
    {
        auto list = std::make_shared<List>(bottom, top, header, counters);
        app().window().setRootViewController(list);
        pump();
        return list;
    }
    // A finger that lifts at `to` after starting at `from` (content offsets).
    static void scroll(ui::TableView* t, double from, double to)
    {
        // The drag is by from − to, e.g. scroll(t, 0, 50) drags by (0, −50).
        t->setContentOffset(QPointF(0, from));
        t->beginDrag();
        t->dragBy(QPointF(0, from - to));
        t->endDrag();
    }
    std::shared_ptr<Counters> counters = std::make_shared<Counters>();
};

// Paging asks once per arming: one page at offset 1, none at 20 until beginLoad, then one per
// arming after.
TEST_F(AutoLoadMoreTest, BottomPagingAsksOncePerArming)
{
    auto list = show(true, std::nullopt);
    EXPECT_EQ(list->table->tableFooterView(), list->headerContainerView()) << "the strip is the footer";
    EXPECT_TRUE(list->loadStart());
    platform::ScopedLogCapture log;
    // Armed by the beginLoad calls made during show()'s reload, the first move asks for one page
    // and logs "loadmore".
    list->table->setContentOffset(QPointF(0, 1));
    EXPECT_EQ(counters->pages, 1);
    EXPECT_TRUE(log.contains("loadmore"));
    // No new row comes into view by 20 points, so nothing arms paging again.
    list->table->setContentOffset(QPointF(0, 20));
    EXPECT_EQ(counters->pages, 1) << "disarmed until the next beginLoad";
    list->beginLoad();
    list->table->setContentOffset(QPointF(0, 21));
    EXPECT_EQ(counters->pages, 2);
    // Rows configured while scrolling arm it again, as the list screens do.
    list->table->setContentOffset(QPointF(0, 300));
    // Offset 300 configures new rows, whose beginLoad arms paging for this same move, giving the
    // third page.
    EXPECT_EQ(counters->pages, 3);
}

// Each case starts a fresh list at `from`, arms it, sets the loading and ended flags, then scrolls
// to `to`: only the downward move from 0 to 50 with both flags false asks for a page.
TEST_F(AutoLoadMoreTest, TheBottomRuleLooksOnlyAtOffsetsAndFlags)
{
    struct Case {
        const char* what;
        double from, to;
        bool loading, ended;
        int pages;
    };
    for (const Case& c : std::vector<Case>{{"down from the top", 0, 50, false, false, 1},
                                           {"back up", 300, 250, false, false, 0},
                                           {"to the top", 100, 0, false, false, 0},
                                           {"while a page loads", 0, 50, true, false, 0},
                                           {"after the end", 0, 50, false, true, 0}}) {
        SCOPED_TRACE(c.what);
        counters->pages = 0;
        auto list = show(true, std::nullopt);
        // Moving to `from` can itself ask for a page, so the count is zeroed again after beginLoad
        // and only the scroll is measured.
        list->table->setContentOffset(QPointF(0, c.from));
        list->beginLoad();
        counters->pages = 0;
        list->setLoadingMoreMessage(c.loading);
        if (c.ended)
            list->endLoad();
        scroll(list->table, c.from, c.to);
        EXPECT_EQ(counters->pages, c.pages);
        // Moves the test clock on before the next case's show() replaces this list.
        advance(0.4);
    }
}

// endLoad sets noRecord, shows the end text and hides the spinner, and no page is asked until
// reset and beginLoad arm paging again.
TEST_F(AutoLoadMoreTest, EndShowsTheTextAndResetArmsAgain)
{
    auto list = show(true, std::nullopt);
    list->endLoad();
    EXPECT_TRUE(list->noRecord());
    EXPECT_EQ(list->footTextLabel()->text(), QString("没有记录了"));
    EXPECT_FALSE(list->footTextLabel()->isHiddenView());
    EXPECT_TRUE(list->loadMoreActivityIndicatorView()->isHiddenView());
    list->table->setContentOffset(QPointF(0, 10));
    EXPECT_EQ(counters->pages, 0);
    list->reset();
    EXPECT_TRUE(list->footTextLabel()->isHiddenView());
    // Reset shows the spinner and stops it: stopped, it hides (nothing turns under the
    // last row while no page loads).
    EXPECT_TRUE(list->loadMoreActivityIndicatorView()->isHiddenView());
    // Armed again after reset, the move to 20 asks for exactly one page.
    list->beginLoad();
    list->table->setContentOffset(QPointF(0, 20));
    EXPECT_EQ(counters->pages, 1);
    // The spinner animates and shows only while the loading flag is true.
    list->setLoadingMoreMessage(true);
    EXPECT_TRUE(list->loadMoreActivityIndicatorView()->isAnimating());
    EXPECT_FALSE(list->loadMoreActivityIndicatorView()->isHiddenView());
    list->setLoadingMoreMessage(false);
    EXPECT_FALSE(list->loadMoreActivityIndicatorView()->isAnimating());
}

// The strip under the last row, drawn: while a page loads the spinner shows; once the
// page is in (more may follow) and after the last one, no spinner is left there.
class ThirdGlanceGreysLoadMore : public AutoLoadMoreTest {};

// The strip's "没有记录了" under the chat, moments, cookbook and notices lists is the
// phone's grey, and no text of the list is drawn in Qt's lighter grey (#A0A0A4).
TEST_F(ThirdGlanceGreysLoadMore, TheEndTextIsThePhonesGrey)
{
    // After endLoad the end text uses ui::grayColor(), and the check against kQtGray finds no text
    // drawn in that colour.
    auto list = show(true, std::nullopt);
    list->endLoad();
    EXPECT_EQ(list->footTextLabel()->textColor(), ui::grayColor());
    EXPECT_EQ(uitest::textsDrawnIn(&app().window(), uitest::kQtGray), "");
}

TEST_F(AutoLoadMoreTest, NoSpinnerIsLeftUnderTheLastRowOnceAPageIsIn)
{
    auto list = show(true, std::nullopt);
    list->reset();
    ui::View* strip = list->headerContainerView();
    ASSERT_NE(strip, nullptr);
    // Grabs the strip and compares a 17×17 square around the spinner's centre (centre ±8 px) with
    // the pixel at (2, 2), taken as background; any differing pixel counts as a drawn spinner.
    const auto spinnerDrawn = [&] {
        const QImage shot = strip->grab().toImage();
        const QPoint c = list->loadMoreActivityIndicatorView()->frame().center().toPoint();
        // Any pixel of the spinner's square that differs from the strip's background.
        const QColor background = shot.pixelColor(2, 2);
        for (int y = c.y() - 8; y <= c.y() + 8; ++y)
            for (int x = c.x() - 8; x <= c.x() + 8; ++x)
                if (shot.pixelColor(x, y) != background)
                    return true;
        return false;
    };
    EXPECT_FALSE(spinnerDrawn()) << "at rest after a reload";
    list->setLoadingMoreMessage(true);
    EXPECT_TRUE(spinnerDrawn()) << "while a page loads";
    list->setLoadingMoreMessage(false);
    EXPECT_FALSE(spinnerDrawn()) << "once the page is in";
    list->setLoadingMoreMessage(true);
    // endLoad arriving while a page loads still leaves the spinner hidden once loading turns off.
    list->endLoad();
    list->setLoadingMoreMessage(false);
    // The strip's text takes the spinner's place.
    EXPECT_TRUE(list->loadMoreActivityIndicatorView()->isHiddenView()) << "after the last page";
    EXPECT_FALSE(list->footTextLabel()->isHiddenView());
}

// With only the top question the strip becomes the table header and there is no footer; offset 400
// asks nothing, returning to 0 asks for one page.
TEST_F(AutoLoadMoreTest, TopPagingTakesTheHeaderPlaceAndAsksAtTheTop)
{
    auto list = show(std::nullopt, true, false);
    EXPECT_EQ(list->table->tableHeaderView(), list->headerContainerView());
    EXPECT_EQ(list->table->tableFooterView(), nullptr);
    list->table->setContentOffset(QPointF(0, 400));
    EXPECT_EQ(counters->pages, 0) << "below the drag's start offset (0) nothing is asked";
    list->table->setContentOffset(QPointF(0, 0));
    EXPECT_EQ(counters->pages, 1);
}

// No strip exists, so dragging up asks no page, but a pull to −80 still starts a reload whose
// refresh runs after pump().
TEST_F(AutoLoadMoreTest, NoQuestionsNoStripButTheHeaderStillRefreshes)
{
    auto list = show(std::nullopt, std::nullopt);
    EXPECT_EQ(list->headerContainerView(), nullptr);
    scroll(list->table, 0, 300);
    EXPECT_EQ(counters->pages, 0);
    scroll(list->table, 0, -80);
    EXPECT_TRUE(list->reLoading());
    pump();
    EXPECT_EQ(counters->refreshes, 1);
}

TEST_F(AutoLoadMoreTest, APullPastTheEdgeRefreshesUntilComplete)
{
    struct Case {
        double pull;
        bool refreshes;
    };
    // −60 stays closed; −65 and −120 refresh.
    for (const Case& c : std::vector<Case>{{-60, false}, {-65, true}, {-120, true}}) {
        SCOPED_TRACE(c.pull);
        counters->refreshes = 0;
        auto list = show(true, std::nullopt);
        ui::RefreshTableHeaderView* header = list->refreshHeaderView();
        list->table->beginDrag();
        list->table->dragBy(QPointF(0, -c.pull));
        // During the drag the header reads Pulling only past −65, so the −65 case refreshes on
        // release while its state still reads Normal.
        EXPECT_EQ(header->state(), c.pull < -65 ? ui::RefreshTableHeaderView::State::Pulling
                                                : ui::RefreshTableHeaderView::State::Normal);
        list->table->endDrag();
        EXPECT_EQ(list->reLoading(), c.refreshes);
        EXPECT_EQ(counters->refreshes, 0) << "the refresh runs on the next turn";
        advance(0.4);
        EXPECT_EQ(counters->refreshes, c.refreshes ? 1 : 0);
        // While refreshing, a 60 top inset with offset −60 keeps the header open.
        EXPECT_DOUBLE_EQ(list->table->contentInset().top, c.refreshes ? 60 : 0);
        EXPECT_DOUBLE_EQ(list->table->contentOffset().y(), c.refreshes ? -60 : 0) << "the header stays open";
        if (c.refreshes) {
            scroll(list->table, -60, -150);
            advance(0.4);
            EXPECT_EQ(counters->refreshes, 1) << "no second refresh while one runs";
            // refreshComplete clears reLoading, resets the header state and inset at once; the
            // offset returns to 0 only after the clock moves.
            list->refreshComplete();
            EXPECT_FALSE(list->reLoading());
            EXPECT_EQ(header->state(), ui::RefreshTableHeaderView::State::Normal);
            EXPECT_DOUBLE_EQ(list->table->contentInset().top, 0);
            advance(0.4);
            EXPECT_DOUBLE_EQ(list->table->contentOffset().y(), 0);
        }
    }
}

// The refresh is deferred, so a screen released before it runs gets no refresh call.
TEST_F(AutoLoadMoreTest, AScreenDroppedBeforeItsRefreshGetsNone)
{
    auto list = show(true, std::nullopt);
    scroll(list->table, 0, -90);
    EXPECT_TRUE(list->reLoading());
    app().window().setRootViewController(nullptr);
    list.reset();
    advance(0.5);
    EXPECT_EQ(counters->refreshes, 0);
}

// endLoad creates the strip though no table adopts it; with no parent it is destroyed with the
// screen, which the QPointer observes after pump().
TEST_F(AutoLoadMoreTest, AStripNoListTookGoesWithTheScreen)
{
    auto list = show(std::nullopt, std::nullopt);
    list->endLoad(); // makes the strip, which no list shows
    QPointer<ui::View> strip = list->headerContainerView();
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->parentWidget(), nullptr);
    app().window().setRootViewController(nullptr);
    list.reset();
    pump();
    EXPECT_TRUE(strip.isNull());
}

// The base keeps no live reference to the deleted header or label: both accessors return null, and
// setLoadingMoreMessage and destruction still run afterward.
TEST_F(AutoLoadMoreTest, AScreenOutlivingItsViewsEndsSafely)
{
    // A tab container deletes its tabs' views before the tabs themselves.
    auto list = std::make_shared<List>(true, std::nullopt, true, counters);
    // Loads the view without installing the controller in the window.
    list->view();
    ASSERT_TRUE(list->refreshHeaderView());
    delete list->view();
    EXPECT_EQ(list->refreshHeaderView(), nullptr);
    EXPECT_EQ(list->footTextLabel(), nullptr);
    list->setLoadingMoreMessage(true);
    list.reset();  // the base's destructor must not reach the header that went
}

// Six rows, the end text and a 90-point drag down give a shot showing the list, the strip and the
// release prompt; each string is then checked as drawn with real glyphs in the 14-point system
// font.
TEST_F(AutoLoadMoreTest, Screenshot)
{
    auto list = show(true, std::nullopt);
    list->rows = 6;
    list->table->reloadData();
    list->endLoad();
    list->table->beginDrag();
    list->table->dragBy(QPointF(0, 90));
    EXPECT_FALSE(uitest::shot(&app().window(), "load_more_list").isEmpty());
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("没有记录了"), ui::Label::systemFont(14, true)));
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("松开即可刷新"), ui::Label::systemFont(14, true)));
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("最后更新："), ui::Label::systemFont(14, true)));
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("第 1 条通知"), ui::Label::systemFont(14, true)));
    // Releases the drag and lets the table settle so no drag stays open after the test.
    list->table->endDrag();
    advance(0.4);
}

} // namespace
