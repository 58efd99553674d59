// One picture of the facilities later screens are built from: segmented title views in
// both styles, a search bar over its results, a photo grid, the edit menu and the
// keyboard panel.
#include "Platform/UI/CollectionView.h"
#include "Platform/UI/Colors.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/LoadMoreFooter.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/SearchDisplayController.h"
#include "UiTestSupport.h"

#include <QLineEdit>

namespace {

// The screen is the data source for its own list, for the search results table and for the photo
// grid. The table methods tell the tables apart only by comparing the table passed in with `list`,
// so any other table gets the filtered rows.
class FacilitiesScreenshotScreen : public ui::ViewController,
                                   public ui::TableViewDataSource,
                                   public ui::CollectionViewDataSource {
public:
    // Held here so the search controller lives as long as the screen; the test reaches the search
    // bar and the results table through it.
    std::unique_ptr<ui::SearchDisplayController> search;
    ui::TableView* list = nullptr;
    ui::CollectionView* grid = nullptr;
    // The green rounded view that the edit menu points at; the test uses its bounds as the menu's
    // target rectangle.
    ui::View* bubble = nullptr;

    void viewDidLoad() override
    {
        view()->setBackgroundColor(QColor(0xEF, 0xEF, 0xF4));
        auto* seg = new ui::SegmentedControl({"图片", "录像"});
        seg->setFrame(QRectF(0, 0, 120, 30));
        seg->setSelectedSegmentIndex(0);
        // The picture/video switch replaces the text title in the navigation bar, so it only shows
        // once the screen sits in a navigation controller.
        navigationItem().titleView = seg;

        auto* stripe = new ui::SegmentedControl({"直播", "历史讲坛"}, view());
        stripe->setFrame(QRectF(0, 0, 375, 40));
        // The second segmented style, set across the full 375-point width at the top of the view,
        // with grey titles and a light blue selection.
        stripe->setStyle(ui::SegmentedControl::Style::Stripe);
        stripe->setStripeColors(ui::grayColor(), QColor(0x5B, 0xCC, 0xF0), 2);
        stripe->setSelectedSegmentIndex(0);

        auto* bar = new ui::SearchBar(QRectF(0, 40, 375, ui::SearchBar::kHeight), view());
        // Placed at the frame the test later gives the results table, so the results cover this
        // list exactly.
        list = new ui::TableView(QRectF(0, 84, 375, 100), ui::TableView::Style::Plain, view());
        list->setDataSource(this);
        search = std::make_unique<ui::SearchDisplayController>(bar, this);
        // The results table asks this screen for its rows too, which is why `numberOfRows` and
        // `cellForRow` branch on the table.
        search->setSearchResultsDataSource(this);

        ui::FlowLayout layout;
        layout.itemSize = QSizeF(117, 117);
        layout.minimumInteritemSpacing = 2;
        layout.minimumLineSpacing = 2;
        // 355 points hold exactly one row of three items: 3 × 117 + 2 × 2 spacing = 355.
        grid = new ui::CollectionView(QRectF(10, 194, 355, 117), layout, view());
        grid->setDataSource(this);
        grid->reloadData();

        bubble = new ui::View(QRectF(150, 330, 200, 40), view());
        bubble->setBackgroundColor(QColor(0x9E, 0xEA, 0x6A));
        bubble->setCornerRadius(8);
        list->reloadData();
    }
    // `ip.row` indexes `all` or `found` unchecked, so these counts must match the array lengths.
    int numberOfRows(ui::TableView& t, int) override { return &t == list ? 3 : 2; }
    ui::TableViewCell* cellForRow(ui::TableView& t, const ui::IndexPath& ip) override
    {
        auto* cell = new ui::TableViewCell;
        static const char* all[] = {"王老师", "李老师", "王园长"};
        static const char* found[] = {"王老师", "王园长"};
        // The literals are UTF-8 in the source, so they go through fromUtf8.
        cell->textLabel()->setText(QString::fromUtf8(&t == list ? all[ip.row] : found[ip.row]));
        return cell;
    }
    int numberOfItems(ui::CollectionView&) override { return 3; }
    ui::CollectionViewCell* cellForItem(ui::CollectionView& g, int item) override
    {
        // A cell is reused by its "photo" identifier when one is free, and made fresh otherwise.
        auto* cell = g.dequeueReusableCell("photo");
        if (!cell)
            cell = new ui::CollectionViewCell("photo");
        // Hues 20, 100 and 180 for items 0, 1 and 2 give three clearly different tiles.
        cell->setBackgroundColor(QColor::fromHsv(item * 80 + 20, 140, 230));
        return cell;
    }
};

class FacilitiesScreenshotTest : public uitest::UiTest {};

TEST_F(FacilitiesScreenshotTest, PlatformFacilities)
{
    auto screen = std::make_shared<FacilitiesScreenshotScreen>();
    // The navigation controller is needed for the screen's title view to be drawn.
    auto nav = std::make_shared<ui::NavigationController>(screen);
    app().window().setRootViewController(nav);
    // Lets the window build the screen and run viewDidLoad before the test reaches into `search`.
    pump();
    ui::SearchBar* bar = screen->search->searchBar();
    bar->becomeFirstResponder();
    // One character typed straight into the editor while the bar has focus starts a search, which
    // shows the two-row `found` list.
    bar->textField()->editor()->insert("王");
    ui::TableView* results = screen->search->searchResultsTableView();
    results->setFrame(QRectF(0, 84, 375, 100));
    // Moves the test clock 0.3 s on so that what the focus and typing started has settled before
    // the menu and the shot.
    advance(0.3);
    auto& menu = ui::MenuController::shared();
    menu.setMenuItems({{"复制文本消息", {}}});
    // The rectangle is in the bubble's own coordinates, given together with the bubble.
    menu.setTargetRect(screen->bubble->bounds(), screen->bubble);
    menu.setMenuVisible(true);
    // The keyboard is up because the search bar took first responder above.
    EXPECT_TRUE(ui::Keyboard::shared().isShowingPanel());
    EXPECT_FALSE(uitest::shot(&app().window(), "platform_facilities").isEmpty());
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("图片录像直播历史讲坛"), ui::Label::systemFont(15)));
    // The found names together with the search bar's button title.
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("王老师王园长取消"), ui::Label::systemFont(15)));
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("复制文本消息"), ui::Label::systemFont(15)));
    // The menu and the keyboard are shared, so both are put back to rest before the next test
    // runs.
    menu.setMenuVisible(false);
    ui::Keyboard::shared().dismiss();
    advance(0.3);
}

class ThirdGlanceGreysKit : public uitest::UiTest {};

// The kit's greys are the phone's: 50 %, 66.7 % and 33.3 % white. What the kit draws grey
// by itself (a list footer's text, a stripe switch's titles) is the phone's grey, not
// Qt's lighter one (#A0A0A4).
TEST_F(ThirdGlanceGreysKit, TheNamedGreysAndTheKitsOwnGreyTexts)
{
    // Each named grey with the white level it must equal.
    const struct {
        const char* name;
        QColor colour;
        double white;
    } greys[] = {{"grey", ui::grayColor(), 0.5},
                 {"light grey", ui::lightGrayColor(), 2.0 / 3},
                 {"dark grey", ui::darkGrayColor(), 1.0 / 3}};
    for (const auto& g : greys) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(g.colour.red(), g.colour.green());
        EXPECT_EQ(g.colour.green(), g.colour.blue());
        // For example, 0.5 × 255 = 127.5, which rounds to 128; 2/3 gives 170 and 1/3 gives 85.
        EXPECT_EQ(g.colour.red(), qRound(g.white * 255)) << "the nearest of 256 steps";
        EXPECT_EQ(g.colour.alpha(), 255);
    }
    // The grey reads on white at least as large text must (3:1); Qt's does not.
    EXPECT_GE(uitest::contrastRatio(ui::grayColor(), Qt::white), 3.9);
    EXPECT_LT(uitest::contrastRatio(uitest::kQtGray, Qt::white), 3);

    auto screen = std::make_shared<ui::ViewController>();
    app().window().setRootViewController(screen);
    auto* footer = new ui::LoadMoreFooter(QRectF(0, 100, 375, ui::LoadMoreFooter::kHeight), screen->view());
    // Puts the footer in its no-more-data state, whose label text is grey.
    footer->noticeNoMoreData();
    EXPECT_EQ(footer->stateLabel()->textColor(), ui::grayColor());
    auto* stripe = new ui::SegmentedControl({"直播", "历史讲坛"}, screen->view());
    stripe->setStyle(ui::SegmentedControl::Style::Stripe);
    EXPECT_EQ(stripe->stripeTitleColor(), ui::grayColor()) << "a stripe switch's titles unless set";
    pump();
    // After the window has drawn, no text may be drawn in Qt's grey; an empty result means none
    // was.
    EXPECT_EQ(uitest::textsDrawnIn(screen->view(), uitest::kQtGray), "");
}

} // namespace
