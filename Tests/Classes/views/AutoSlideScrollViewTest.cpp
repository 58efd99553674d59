/*
 * Tests kv::AutoSlideScrollView, a 320×160 banner placed in a fresh root controller's view. make()
 * supplies the page count and a fetch block that builds a coloured Label tagged with its page
 * index, so pagesOf reads back which pages fill the content slots. With two or more pages the
 * three slots hold the previous, current and next page and the scroll view rests at x 320 on the
 * middle one, while a timer moves one page per duration and wraps around. With one page there is a
 * single slot, no scrolling, no dots and no timer movement.
 */
#include "Classes/views/AutoSlideScrollView.h"
#include "Platform/UI/Label.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <vector>

namespace {

class AutoSlideTest : public uitest::UiTest {
protected:
    // Each test gets a new root controller, so every banner is added to a view inside the window.
    void SetUp() override
    {
        UiTest::SetUp();
        screen = std::make_shared<ui::ViewController>();
        app().window().setRootViewController(screen);
    }
    kv::AutoSlideScrollView* make(int pages, double duration = 3)
    {
        // The banner is created as a child of the screen's view and returned as a raw pointer.
        auto* banner = new kv::AutoSlideScrollView(QRectF(0, 100, 320, 160), duration, screen->view());
        banner->setTotalPagesCount([pages] { return pages; });
        banner->setFetchContentViewAtIndex([](int page) {
            // None of them the current page's dot colour (0x5BB6EB), which would hide it.
            static const QColor colours[] = {QColor(0xE8, 0x6A, 0x5C), QColor(0xF2, 0xA9, 0x42),
                                             QColor(0x4C, 0xD9, 0x64)};
            auto* v = new ui::Label(QRectF(0, 0, 320, 160));
            // Colours cycle by page % 3, so neighbouring pages always differ.
            v->setBackgroundColor(colours[page % 3]);
            v->setTextAlignment(Qt::AlignCenter);
            v->setText(QStringLiteral("第%1页").arg(page + 1));
            // The tag carries the page index that pagesOf reads back.
            v->setTag(page);
            return v;
        });
        return banner;
    }
    // Tags in slot order, e.g. {2, 0, 1} means page 0 is current between pages 2 and 1.
    static std::vector<int> pagesOf(kv::AutoSlideScrollView* b)
    {
        std::vector<int> out;
        for (ui::View* v : b->contentViews())
            out.push_back(v->tag());
        return out;
    }
    std::shared_ptr<ui::ViewController> screen;
};

TEST_F(AutoSlideTest, ThreePagesWrapAroundWithTheTimer)
{
    auto* banner = make(3, 3);
    // Offset 320 is one banner width, showing the middle slot.
    EXPECT_EQ(pagesOf(banner), (std::vector<int>{2, 0, 1}));
    EXPECT_DOUBLE_EQ(banner->scrollView()->contentOffset().x(), 320);
    ASSERT_NE(banner->pageControl(), nullptr);
    EXPECT_EQ(banner->pageControl()->numberOfPages(), 3);
    // Duration 3: after 3.4 s one move makes page 1 current; 6.1 s more (9.5 s total) brings two
    // more moves, 1 → 2 → 0.
    advance(3.4);
    EXPECT_EQ(banner->currentPageIndex(), 1);
    EXPECT_EQ(pagesOf(banner), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(banner->pageControl()->currentPage(), 1);
    advance(6.1);
    EXPECT_EQ(banner->currentPageIndex(), 0) << "three moves come back to the first page";
    EXPECT_EQ(pagesOf(banner), (std::vector<int>{2, 0, 1}));
}

TEST_F(AutoSlideTest, DraggingBackFromTheFirstPageShowsTheLast)
{
    auto* banner = make(3);
    // A rightward drag goes back one page, from 0 to 2, and the slots are rebuilt around it with
    // the offset recentred at 320.
    uitest::dragFrom(&app().window(), QPointF(40, 180), QPointF(300, 180));
    advance(0.5);
    EXPECT_EQ(banner->currentPageIndex(), 2);
    EXPECT_EQ(pagesOf(banner), (std::vector<int>{1, 2, 0}));
    EXPECT_DOUBLE_EQ(banner->scrollView()->contentOffset().x(), 320);
}

TEST_F(AutoSlideTest, OnePageNeitherScrollsNorShowsDotsButReportsTaps)
{
    auto* banner = make(1);
    EXPECT_EQ(pagesOf(banner), (std::vector<int>{0}));
    EXPECT_FALSE(banner->scrollView()->isScrollEnabled());
    EXPECT_EQ(banner->pageControl(), nullptr);
    std::vector<int> taps;
    banner->setTapActionBlock([&](int page) { taps.push_back(page); });
    uitest::tapAt(&app().window(), QPointF(100, 180));
    EXPECT_EQ(taps, (std::vector<int>{0}));
    advance(10);
    EXPECT_EQ(banner->currentPageIndex(), 0) << "the timer stays paused";
}

TEST_F(AutoSlideTest, TwoPagesFetchEachNeighbourOnItsOwn)
{
    auto* banner = make(2);
    // Two pages still fill three slots, 1, 0, 1, with the outer two fetched separately as distinct
    // views.
    EXPECT_EQ(pagesOf(banner), (std::vector<int>{1, 0, 1}));
    std::vector<ui::View*> views = banner->contentViews();
    EXPECT_NE(views[0], views[2]) << "the same page fetched twice gives two views";
    advance(3.4);
    EXPECT_EQ(banner->currentPageIndex(), 1);
    EXPECT_EQ(pagesOf(banner), (std::vector<int>{0, 1, 0}));
}

TEST_F(AutoSlideTest, TheFetchBlockFirstBuildsNothingUntilTheCount)
{
    // Until the count is set no slots are built; setting it builds three for three pages.
    auto* banner = new kv::AutoSlideScrollView(QRectF(0, 100, 320, 160), 3, screen->view());
    banner->setFetchContentViewAtIndex([](int) { return new ui::View(QRectF(0, 0, 320, 160)); });
    EXPECT_TRUE(banner->contentViews().empty());
    banner->setTotalPagesCount([] { return 3; });
    EXPECT_EQ(banner->contentViews().size(), 3u);
}

TEST_F(AutoSlideTest, SettingTheCountAgainRebuildsThePagesForIt)
{
    auto* banner = make(3, 3);
    // 6.4 s at duration 3 gives two moves, leaving page 2 current.
    advance(6.4);
    ASSERT_EQ(banner->currentPageIndex(), 2);

    // Fewer pages than the current one: back to the first, the dots follow.
    banner->setTotalPagesCount([] { return 2; });
    // Page 2 no longer exists among two pages, so the current page falls back to 0.
    EXPECT_EQ(banner->currentPageIndex(), 0);
    EXPECT_EQ(pagesOf(banner), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(banner->pageControl()->numberOfPages(), 2);
    EXPECT_EQ(banner->pageControl()->currentPage(), 0);

    // One page: it shows in the first slot, nothing moves, no dots.
    banner->setTotalPagesCount([] { return 1; });
    EXPECT_EQ(pagesOf(banner), (std::vector<int>{0}));
    EXPECT_DOUBLE_EQ(banner->scrollView()->contentOffset().x(), 0);
    EXPECT_FALSE(banner->scrollView()->isScrollEnabled());
    EXPECT_TRUE(banner->pageControl() == nullptr || banner->pageControl()->isHiddenView());
    advance(7);
    EXPECT_EQ(banner->currentPageIndex(), 0) << "the timer stays paused";

    // Back to three: moving again, with three dots.
    banner->setTotalPagesCount([] { return 3; });
    EXPECT_FALSE(banner->pageControl()->isHiddenView());
    EXPECT_EQ(banner->pageControl()->numberOfPages(), 3);
    EXPECT_EQ(pagesOf(banner), (std::vector<int>{2, 0, 1}));
    advance(3.4);
    EXPECT_EQ(banner->currentPageIndex(), 1);

    // No page at all: nothing is shown.
    banner->setTotalPagesCount([] { return 0; });
    EXPECT_TRUE(banner->contentViews().empty());
}

TEST_F(AutoSlideTest, DragAndLongPressPauseTheTimer)
{
    // Duration 2: a held press stops moves for 5 s, and release moves on within 0.5 s; after a
    // drag ends, 1.5 s is not enough but 2.5 s reaches the next move.
    auto* banner = make(3, 2);
    // A long press holds the pages until it ends, then they move on at once.
    auto [w, local] = uitest::hit(&app().window(), QPointF(100, 180));
    uitest::sendMouse(w, QEvent::MouseButtonPress, local, Qt::LeftButton);
    advance(5);
    EXPECT_EQ(banner->currentPageIndex(), 0);
    uitest::sendMouse(w, QEvent::MouseButtonRelease, local, Qt::NoButton);
    advance(0.5);
    EXPECT_EQ(banner->currentPageIndex(), 1);
    // A drag pauses it and it resumes the duration after the finger lifts.
    banner->scrollView()->beginDrag();
    advance(5);
    EXPECT_EQ(banner->currentPageIndex(), 1);
    banner->scrollView()->endDrag();
    advance(1.5);
    EXPECT_EQ(banner->currentPageIndex(), 1);
    advance(1);
    EXPECT_EQ(banner->currentPageIndex(), 2);
}

TEST_F(AutoSlideTest, IndexHelpers)
{
    auto* banner = make(4);
    struct Case {
        int in, valid;
        bool inRange;
    };
    // For four pages, −1 maps to 3, 4 to 0, 2 stays 2 and 7 comes back as 7; only indices 0–3
    // count as in range.
    for (const Case& c : std::vector<Case>{{-1, 3, false}, {4, 0, false}, {2, 2, true}, {7, 7, false}}) {
        EXPECT_EQ(banner->getValidNextPageIndexWithPageIndex(c.in), c.valid) << c.in;
        EXPECT_EQ(banner->isValidArrayIndex(c.in), c.inRange) << c.in;
    }
}

TEST_F(AutoSlideTest, Screenshot)
{
    screen->view()->setBackgroundColor(Qt::white);
    auto* banner = make(3);
    // Offset 420 is 100 points past the middle slot, so pages 1 and 2 both show in the shot; the
    // offset is put back to 320 afterwards.
    banner->scrollView()->setContentOffset(QPointF(420, 0));
    EXPECT_FALSE(settledShot(&app().window(), "auto_slide").isEmpty());
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("第1页第2页"), ui::Label::systemFont(17)));
    banner->scrollView()->setContentOffset(QPointF(320, 0));
}

} // namespace
