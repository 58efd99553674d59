// The cookbook screen, its cells and the dish overlay, in a fixed time zone on 1 June
// 2015 (virtual time) against the stand-in web service: the query ranges and their
// arguments by client kind, the days and rows, the headers, load-more merging a week
// and keeping the days on a failure, the paging end, the grid's measures per screen and
// the overlay with its fades, opening at once while its full-size picture is decoded on
// the picture queue.
#include "Classes/model/BabyInfoManager.h"
#include "Classes/school/CookDetailView.h"
#include "Classes/school/CookItemCell.h"
#include "Classes/school/CookbookCell.h"
#include "Classes/school/CookbookViewController.h"
#include "Classes/session/SDImageCache.h"
#include "Classes/views/OriginalPicture.h"
#include "Classes/views/WebImageManager.h"
#include "Platform/Core/HttpClient.h"
#include "SchoolScreenFixture.h"
#include "Tests/Support/FileEvents.h"
#include "Tests/Support/HeldQueue.h"
#include "Tests/Support/WholePictures.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QPointer>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>

using namespace kv::school;
using namespace schooltest;

namespace {

nlohmann::json dish(const std::string& index, const std::string& date, const std::string& type, const std::string& name,
                    const std::string& photo = "")
{
    return {{"index", index},          {"date", date},          {"type", type}, {"name", name}, {"photourl", photo},
            {"ingredients", "米、水"}, {"description", "好吃"}, {"url", ""}};
}

// Dishes on 1 June (types 0 and 2), 31 May (type 0 only) and 10 May (type 4); the
// week before 10 May gets a dish on 5 May once the list is shown (withEarlierWeek).
nlohmann::json cookbook()
{
    // Seven dishes over three distinct dates, so the first page shows three day sections: 1 June
    // has four type-0 dishes and one type-2 dish.
    return nlohmann::json::array({dish("1", "2015-06-01", "0", "小米粥"), dish("2", "2015-06-01", "0", "豆浆"),
                                  dish("3", "2015-06-01", "0", "鸡蛋"), dish("4", "2015-06-01", "0", "馒头"),
                                  dish("5", "2015-06-01", "2", "番茄炒蛋"), dish("6", "2015-05-31", "0", "面条"),
                                  dish("7", "2015-05-10", "4", "苹果")});
}

class CookbookTest : public SchoolScreenTest {
protected:
    // The local time must be set before the base SetUp runs, because the session's worker takes
    // its clock from that moment.
    void SetUp() override
    {
        // Before the session starts: its worker keeps time from then on.
        setLocalTime(2015, 6, 1, 10, 0);
        SchoolScreenTest::SetUp();
    }
    // The screen is released before the base TearDown so it is gone before the fixture's
    // navigation and session are torn down.
    void TearDown() override
    {
        screen.reset();
        SchoolScreenTest::TearDown();
    }
    // Account data is the school's data plus the cookbook above; `withEarlierWeek` builds on this
    // to add one more dish.
    nlohmann::json accountData() override
    {
        nlohmann::json d = schoolData();
        d["cookbook"] = cookbook();
        return d;
    }
    // The fixture's services over the case's own baby store (and `cache`, if given).
    kv::ScreenServices cookbookServices(kv::SDImageCache* cache = nullptr)
    {
        // Overrides only the baby store and image cache on top of the fixture's services; a null
        // `cache` leaves the screen without one.
        kv::ScreenServices s = services();
        s.babies = &babies;
        s.imageCache = cache;
        return s;
    }
    // Pushes a fresh screen and waits until its queries are answered, then lays out the table so
    // row and header rectangles can be read.
    void open()
    {
        screen = std::make_shared<CookbookViewController>(cookbookServices());
        push(screen);
        ASSERT_TRUE(settle([&] { return screen->pendingQueries() == 0; }));
        screen->aTableView()->layoutIfNeeded();
    }
    // Fails the test if `loadMoreScrollTotop` refuses to start a page; otherwise it waits for the
    // reply and lays the table out again.
    void loadMore()
    {
        ASSERT_TRUE(screen->loadMoreScrollTotop());
        ASSERT_TRUE(settle([&] { return screen->pendingQueries() == 0; }));
        screen->aTableView()->layoutIfNeeded();
    }
    void withEarlierWeek()
    {
        nlohmann::json d = accountData();
        d["cookbook"].push_back(dish("8", "2015-05-05", "0", "包子"));
        web.setAccountData(kPhone, d);
    }
    // Returns the date bounds of the most recent cookbook query, or a pair of empty strings when
    // none was sent.
    std::pair<std::string, std::string> lastRange()
    {
        const auto sent = web.requestsFor("query_school_cookbook");
        if (sent.empty())
            return {};
        return {sent.back().content.value("from_time", ""), sent.back().content.value("end_time", "")};
    }

    // Holds the fixed zone for the fixture's lifetime; the summer-time subclass layers its own
    // zone over it.
    FixedTimeZone zone_;
    kv::model::BabyInfoManager babies;
    std::shared_ptr<CookbookViewController> screen;
};

TEST_F(CookbookTest, TheFirstAppearanceAsksForThirtyDaysUpToToday)
{
    open();
    EXPECT_EQ(screen->title(), QStringLiteral("每日食谱"));
    // Thirty days back from 1 June is 2 May, and the range includes today.
    EXPECT_EQ(lastRange(), (std::pair<std::string, std::string>{"2015-05-02", "2015-06-01"}));
    // Day keys run from the newest date to the oldest, one per distinct dish date.
    EXPECT_EQ(screen->dateKeys(), (std::vector<std::string>{"2015-06-01", "2015-05-31", "2015-05-10"}));
    EXPECT_EQ(screen->lastRecordDate(), "2015-05-10");
    ui::TableView& table = *screen->aTableView();
    // Each section has four rows, one for each dish type, whether or not that type has dishes.
    ASSERT_EQ(table.numberOfSections(), 3);
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ(table.numberOfRows(s), 4);
    // Rows show the types 0, 2, 4 and 6; an empty type is 0 high.
    struct Case {
        int section;
        std::vector<double> heights;
    } cases[] = {{0, {241, 119, 0, 0}}, {1, {119, 0, 0, 0}}, {2, {0, 0, 119, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(table.rectForRow({c.section, r}).height(), c.heights[static_cast<size_t>(r)]) << r;
        EXPECT_EQ(table.rectForHeader(c.section).height(), 25);
    }
    // Only today's header is orange.
    auto* today = dynamic_cast<ui::Label*>(table.headerView(0));
    auto* yesterday = dynamic_cast<ui::Label*>(table.headerView(1));
    ASSERT_TRUE(today && yesterday);
    EXPECT_EQ(today->backgroundColor(), QColor(0xFF, 0x97, 0x31));
    EXPECT_EQ(yesterday->backgroundColor(), QColor(0x62, 0xC0, 0xF7));
    EXPECT_TRUE(today->text().startsWith(QStringLiteral("06-01 ")));
    // The header text is whatever `headerText` makes of the date; the test checks only its "MM-DD
    // " prefix.
    EXPECT_EQ(today->text(), CookbookViewController::headerText("2015-06-01"));
    EXPECT_EQ(today->textColor(), QColor(Qt::white));
    pump();
    // `pump` runs first so the labels are drawn before the glyph check reads them.
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("每日食谱小米粥豆浆鸡蛋馒头番茄炒蛋"), table.font()));
    settledShot(&app().window(), "cookbook");
}

TEST_F(CookbookTest, TheQueryNamesTheSchoolOrTheActiveBabyByKind)
{
    kv::model::BabyInfo baby;
    baby.index = "301";
    baby.name = "豆豆";
    // The active baby is saved before any case, so the kind that names a baby has one to send.
    babies.saveBaby(baby);
    struct Case {
        int64_t kind;
        std::string babyIndex, school;
    } cases[] = {{4, "", "3"}, {2, "", "3"}, {6, "301", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        kv::Clientkind::setKind(c.kind);
        int64_t error = 0;
        session->getCookbookBabyIndex("", "", "x", "x", false, error); // empties the cache
        open();
        const auto sent = web.requestsFor("query_school_cookbook");
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().content.value("babyindex", "?"), c.babyIndex);
        EXPECT_EQ(sent.back().content.value("school_index", "?"), c.school);
        // Each case pops back to the root and drops the screen so that the next `open` pushes a
        // new screen and sends a new query.
        nav->popToRootViewController(false);
        pump();
        screen.reset();
    }
}

TEST_F(CookbookTest, ACachedCookbookIsShownWithoutAQuery)
{
    int64_t error = 0;
    // Fills the session's cache with 30 May to 1 June, so the screen shows only the two dated days
    // in that span; 10 May is outside it.
    ASSERT_TRUE(session->getCookbookBabyIndex("", "3", "2015-05-30", "2015-06-01", false, error));
    // Clears the recorded requests so that the fill query above does not count as the screen's own
    // query.
    web.clearRequests();
    open();
    EXPECT_TRUE(web.requestsFor("query_school_cookbook").empty());
    EXPECT_EQ(screen->dateKeys(), (std::vector<std::string>{"2015-06-01", "2015-05-31"}));
}

TEST_F(CookbookTest, LoadMoreMergesTheWeekBeforeTheOldestDay)
{
    open();
    ASSERT_EQ(screen->lastRecordDate(), "2015-05-10");
    // The oldest section's rows armed paging; scrolling down fires it.
    EXPECT_TRUE(screen->loadStart());
    // The new dish has to be in place before the scroll, because the scroll is what sends the page
    // query.
    withEarlierWeek();
    // Scrolling to the last row of the oldest section, section 2 row 3, starts the page; the
    // loading message shows while the query is pending.
    screen->aTableView()->scrollToRow({2, 3}, ui::TableView::ScrollPosition::Bottom, false);
    EXPECT_TRUE(screen->loadingMoreMessage());
    ASSERT_TRUE(settle([&] { return screen->pendingQueries() == 0; }));
    // The page covers the seven days that end the day before the oldest day: 10 May minus one is 9
    // May, and minus seven is 3 May.
    EXPECT_EQ(lastRange(), (std::pair<std::string, std::string>{"2015-05-03", "2015-05-09"}));
    EXPECT_EQ(screen->dateKeys(), (std::vector<std::string>{"2015-06-01", "2015-05-31", "2015-05-10", "2015-05-05"}));
    EXPECT_EQ(screen->lastRecordDate(), "2015-05-05");
    EXPECT_FALSE(screen->loadingMoreMessage());
    EXPECT_FALSE(screen->noRecord());

    // A week without dishes changes no day: paging ends.
    loadMore();
    // Anchored on 5 May, the page is 28 April to 4 May. The service has no dishes there, so the
    // day count stays at four.
    EXPECT_EQ(lastRange(), (std::pair<std::string, std::string>{"2015-04-28", "2015-05-04"}));
    EXPECT_EQ(screen->dateKeys().size(), 4u);
    EXPECT_TRUE(screen->noRecord());
    EXPECT_EQ(screen->footTextLabel()->text(), QStringLiteral("没有记录了"));

    // A pull-down starts again from the thirty days.
    screen->refresh();
    ASSERT_TRUE(settle([&] { return screen->pendingQueries() == 0; }));
    EXPECT_FALSE(screen->noRecord());
    EXPECT_EQ(screen->dateKeys().size(), 4u); // 5 May is within the thirty days
}

TEST_F(CookbookTest, AFailedQueryKeepsTheDaysShown)
{
    open();
    // Every cookbook query now answers with error code 1, both for the page and for the refresh
    // below.
    web.setActionReply("query_school_cookbook", standin::Reply::code(1));
    loadMore();
    EXPECT_EQ(screen->dateKeys().size(), 3u);
    EXPECT_FALSE(screen->noRecord());
    EXPECT_FALSE(screen->loadingMoreMessage());
    screen->refresh();
    ASSERT_TRUE(settle([&] { return screen->pendingQueries() == 0; }));
    EXPECT_EQ(screen->dateKeys().size(), 3u);
}

TEST_F(CookbookTest, AnOldestDayOfNoDateEndsPaging)
{
    web.setAction("query_school_cookbook", [](const standin::RecordedRequest&) {
        return standin::Reply::ok({{"cookbook", nlohmann::json::array({dish("1", "2015-06-01", "0", "粥"),
                                                                       dish("2", "0000-00-00 00:00:00", "0", "无")})}});
    });
    open();
    // A dish with an all-zero date ends paging at once, and its day sorts last under `kNoDay`.
    EXPECT_TRUE(screen->noRecord());
    EXPECT_EQ(screen->dateKeys().back(), CookbookViewController::kNoDay);
}

// In a zone with summer time (Central European Time: 29 March 2015 had 23 hours, 25
// October 25) the pages step back whole calendar days: the short or long day is in a
// page, the days before and after it in theirs.
class SmallFaultsCookbook : public CookbookTest {
protected:
    // A POSIX TZ rule: one hour east of UTC, with summer time from the last Sunday of March to the
    // last Sunday of October at 03:00.
    kvtest::ScopedTimeZone summerTime_{"CET-1CEST,M3.5.0,M10.5.0/3"};
};

TEST_F(SmallFaultsCookbook, PagesAcrossASummerTimeChangeHoldWholeCalendarDays)
{
    open();
    const struct {
        const char* anchor;
        std::pair<std::string, std::string> week;
    } cases[] = {
        {"2015-03-30", {"2015-03-23", "2015-03-29"}}, // the 23-hour day is the page's last
        {"2015-04-02", {"2015-03-26", "2015-04-01"}}, // and within it
        {"2015-10-26", {"2015-10-19", "2015-10-25"}}, // the 25-hour day is the page's last
        {"2015-10-30", {"2015-10-23", "2015-10-29"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.anchor);
        // Putting the oldest date in by hand anchors the next page; each page is the seven
        // calendar days before the anchor. For example, 2 April gives 26 March to 1 April.
        screen->setLastRecordDate(std::string(c.anchor));
        loadMore();
        EXPECT_EQ(lastRange(), c.week);
    }
    // The first page, asked just after midnight, holds the thirty calendar days up to today.
    setLocalTime(2015, 4, 5, 0, 30);
    screen->refresh();
    ASSERT_TRUE(settle([&] { return screen->pendingQueries() == 0; }));
    EXPECT_EQ(lastRange(), (std::pair<std::string, std::string>{"2015-03-06", "2015-04-05"}));
}

TEST_F(CookbookTest, GridAndRowMeasuresFollowTheScreen)
{
    struct Case {
        ui::ScreenPreset preset;
        size_t dishes;
        QRectF grid;
        double row;
    } cases[] = {
        {ui::ScreenPreset::Phone414x736, 3, QRectF(10, 2, 394, 130), 132},
        {ui::ScreenPreset::Phone414x736, 4, QRectF(10, 2, 394, 262), 267},
        {ui::ScreenPreset::Phone375x667, 1, QRectF(10, 2, 117, 117), 119},
        {ui::ScreenPreset::Phone375x667, 6, QRectF(10, 2, 355, 236), 241},
        {ui::ScreenPreset::Phone375x667, 7, QRectF(10, 2, 355, 355), 363},
        {ui::ScreenPreset::Phone320x568, 2, QRectF(10, 1.5, 199.5, 99), 100.5},
        {ui::ScreenPreset::Phone320x568, 4, QRectF(10, 1.5, 300, 199.5), 204.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dishes);
        app().setScreenPreset(c.preset);
        std::vector<kv::model::CookbookInfo> dishes(c.dishes);
        for (size_t i = 0; i < c.dishes; ++i)
            dishes[i].name = "菜" + std::to_string(i);
        auto cell = std::make_unique<CookbookCell>();
        // The cell's width stays 414 in every case; only the screen preset changes the grid's
        // measures.
        cell->setFrame(QRectF(0, 0, 414, c.row));
        cell->setCookInfos(dishes);
        cell->layoutIfNeeded();
        EXPECT_EQ(cell->sharePhotoCollectionView()->frame(), c.grid);
        EXPECT_EQ(CookbookCell::calculateConentHeight(dishes), c.row);
        EXPECT_EQ(cell->sharePhotoCollectionView()->numberOfItems(), static_cast<int>(c.dishes));
    }
    // Puts back the 375-point preset before the zero-dish height check and the later tests.
    app().setScreenPreset(ui::ScreenPreset::Phone375x667);
    // With zero dishes the height is 2, not 0.
    EXPECT_EQ(CookbookCell::calculateConentHeight(size_t{0}), 2);
    // An empty list leaves the grid as it was.
    CookbookCell cell;
    // An empty list lays nothing out, so the grid keeps the empty default frame it was created
    // with.
    cell.setCookInfos({});
    cell.layoutIfNeeded();
    EXPECT_EQ(cell.sharePhotoCollectionView()->frame(), QRectF());
}

class DishDelegate : public CookbookCellDelegate {
public:
    // Records each tapped dish's name, or an empty string when the dish has no name.
    void loadCookDetail(const kv::model::CookbookInfo& d) override { tapped.push_back(d.name.value_or("")); }
    std::vector<std::string> tapped;
};

TEST_F(CookbookTest, AGridItemShowsTheDishNameAndReportsItsTap)
{
    std::vector<kv::model::CookbookInfo> dishes(2);
    dishes[0].name = "小米粥";
    dishes[1].name = "豆浆";
    DishDelegate delegate;
    CookbookCell cell;
    cell.setFrame(QRectF(0, 0, 375, 119));
    cell.setCookDelegate(&delegate);
    cell.setCookInfos(dishes);
    cell.layoutIfNeeded();
    ui::CollectionView& grid = *cell.sharePhotoCollectionView();
    grid.layoutIfNeeded();
    auto* item = dynamic_cast<CookItemCell*>(grid.cellForItem(1));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->textLabel()->text(), QStringLiteral("豆浆"));
    EXPECT_EQ(item->textLabel()->tag(), 1002);
    // The name label runs across the bottom 25 points of the 117-point item.
    EXPECT_EQ(item->textLabel()->frame(), QRectF(0, 117 - 25, 117, 25));
    EXPECT_EQ(item->photoImageView()->contentMode(), ui::ContentMode::ScaleAspectFill);
    grid.tapItem(1);
    EXPECT_EQ(delegate.tapped, (std::vector<std::string>{"豆浆"}));
}

TEST_F(CookbookTest, TheDishOverlayFadesInOverTheNavigationAreaAndATapClosesIt)
{
    // Writes the full-size PNG straight to the cache's origin path for the URL, so the overlay can
    // find its picture locally.
    const std::string url = web.baseUrl() + "/dishes/1.png";
    kv::SDImageCache cache("cook-test", root_ / "caches");
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(QColor(0xF2, 0xA9, 0x42));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    // The parent directories are created first, since `std::ofstream` does not create missing
    // directories.
    std::filesystem::create_directories(cache.defaultOriginPathForKey(url).parent_path());
    std::ofstream(cache.defaultOriginPathForKey(url), std::ios::binary).write(png.constData(), png.size());

    screen = std::make_shared<CookbookViewController>(cookbookServices(&cache));
    push(screen);
    ASSERT_TRUE(settle([&] { return screen->pendingQueries() == 0; }));
    kv::model::CookbookInfo d;
    d.name = "番茄炒蛋";
    d.ingredients = "番茄、鸡蛋";
    d.cookDesc = "酸甜可口";
    d.photourl = url;
    screen->loadCookDetail(d);
    // The overlay is added to the navigation controller's view, so it also covers the navigation
    // bar.
    ui::View* host = nav->view();
    CookDetailView* overlay = nullptr;
    for (ui::View* v : host->subviews()) {
        if (auto* o = dynamic_cast<CookDetailView*>(v))
            overlay = o;
    }
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->frame(), host->bounds());
    // The overlay starts fully transparent and fades in on virtual time.
    EXPECT_EQ(overlay->alpha(), 0);
    const double h = host->bounds().height();
    // The picture is a 280-point square 20 points in, centred vertically and then raised 20. The
    // expected top is computed in float precision.
    const double top = static_cast<float>((h - 280) / 2 - 20);
    ui::ImageView* pictureView = uitest::findView<ui::ImageView>(overlay, "pictureView");
    EXPECT_EQ(pictureView->frame(), QRectF(20, top, 280, 280));
    // The full-size picture comes from the picture queue.
    EXPECT_TRUE(eventually([&] { return !pictureView->image().isNull(); }));
    struct Label {
        ui::Label* label;
        QString text;
        double y;
    } labels[] = {
        {uitest::findView<ui::Label>(overlay, "nameLabel"), QStringLiteral("菜名: 番茄炒蛋"), top + 290},
        {uitest::findView<ui::Label>(overlay, "ingredientsLabel"), QStringLiteral("原料: 番茄、鸡蛋"), top + 320},
        {uitest::findView<ui::Label>(overlay, "descLabel"), QStringLiteral("简介: 酸甜可口"), top + 350}};
    for (const Label& l : labels) {
        EXPECT_EQ(l.label->text(), l.text);
        EXPECT_EQ(l.label->frame(), QRectF(20, l.y, host->bounds().width() - 20, 30));
    }
    // The fade is partway done at 0.2 s and finished by 0.5 s.
    advance(0.2);
    EXPECT_GT(overlay->alpha(), 0);
    EXPECT_LT(overlay->alpha(), 1);
    advance(0.3);
    EXPECT_EQ(overlay->alpha(), 1);
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("菜名番茄炒蛋原料鸡蛋简介酸甜可口"),
                                            uitest::findView<ui::Label>(overlay, "nameLabel")->font()));
    settledShot(&app().window(), "cook_detail");

    // A tap on the picture closes it too.
    QPointer<CookDetailView> watched(overlay);
    const QPointF onPicture = uitest::findView<ui::ImageView>(overlay, "pictureView")->frame().center();
    uitest::tapAt(overlay, onPicture);
    // At 0.2 s the overlay is fading out; by 0.6 s it is gone after the event loop runs.
    advance(0.2);
    ASSERT_TRUE(watched);
    EXPECT_LT(watched->alpha(), 1);
    advance(0.4);
    pump();
    EXPECT_FALSE(watched);
}

// The dish overlay opens at once on the dish's small picture in memory; its full-size
// download is read, decoded and fitted on the picture queue, never on the main thread,
// and shown when it comes, ready to draw at its place. An overlay tapped away before it
// comes gets nothing.
class OffTheMainThreadDishOverlay : public CookbookTest {
protected:
    // The cache and the image manager are created after the base SetUp, so they sit under its root
    // directory.
    void SetUp() override
    {
        CookbookTest::SetUp();
        cache = std::make_unique<kv::SDImageCache>("cook-test", root_ / "caches");
        images = std::make_unique<kv::WebImageManager>(*cache, std::make_shared<platform::HttpClient>());
    }
    // The screen goes first; the picture queue is then checked to have run. `images` is reset
    // before `cache` because it was built over `*cache`.
    void TearDown() override
    {
        screen.reset();
        EXPECT_TRUE(kvtest::pictureQueueRan());
        images.reset();
        cache.reset();
        CookbookTest::TearDown();
    }
    CookDetailView* openDish(const std::string& url)
    {
        // Unlike `open`, this gives the screen the test's image manager as its downloader.
        screen = std::make_shared<CookbookViewController>(dishServices());
        push(screen);
        EXPECT_TRUE(settle([&] { return screen->pendingQueries() == 0; }));
        kv::model::CookbookInfo d;
        d.name = "番茄炒蛋";
        d.photourl = url;
        screen->loadCookDetail(d);
        // Returns the first overlay found among the navigation view's subviews, or null when the
        // screen added none.
        for (ui::View* v : nav->view()->subviews()) {
            if (auto* o = dynamic_cast<CookDetailView*>(v))
                return o;
        }
        return nullptr;
    }
    kv::ScreenServices dishServices()
    {
        kv::ScreenServices s = cookbookServices(cache.get());
        s.imageDownloader = images.get();
        return s;
    }
    std::unique_ptr<kv::SDImageCache> cache;
    std::unique_ptr<kv::WebImageManager> images;
};

TEST_F(OffTheMainThreadDishOverlay, TheOverlayOpensOnTheSmallPictureAndTheFullSizeOneIsDecodedOnThePictureQueue)
{
    const std::string url = web.baseUrl() + "/dishes/2.png";
    // Stores a 1600×1200 full-size picture in orange and a 78×59 small one, whose centre the test
    // expects to be blue.
    ASSERT_TRUE(kvtest::storeWholeAndSmall(*cache, url, QSize(1600, 1200), QColor(0xF2, 0xA9, 0x42), QSize(78, 59)));
    kvtest::CountingWholeDecodes decodes;
    ui::ImageView* pictureView = nullptr;
    {
        // While the queue is held, no full-size work can run, so whatever the overlay shows has to
        // be the small picture.
        kvtest::HeldQueue held(kv::pictureQueue());
        CookDetailView* overlay = openDish(url);
        ASSERT_TRUE(overlay);
        pictureView = uitest::findView<ui::ImageView>(overlay, "pictureView");
        EXPECT_EQ(kvtest::centreColour(pictureView->image()), QColor(Qt::blue)) << "the small picture at the tap";
        EXPECT_EQ(decodes.onMain(), 0) << "decoded on the main thread";
    }
    // Leaving the block releases the queue; this waits until the queued work has run.
    ASSERT_TRUE(kvtest::pictureQueueRan());
    const ui::Image shown = pictureView->image();
    EXPECT_EQ(kvtest::centreColour(shown), QColor(0xF2, 0xA9, 0x42));
    // Fitted into 280 × 280 where the view shows it, a screen's worth of pixels ready to
    // draw there.
    const double ratio = pictureView->devicePixelRatioF();
    // The drawn pixels equal the stored pixels, so the picture was already fitted when it was
    // decoded.
    EXPECT_EQ(shown.drawnPixels().size(), shown.pixels().size());
    EXPECT_EQ(shown.drawnPixels().width(), std::lround(280 * ratio));
    // Fitted into 280 points wide, 1600×1200 gives 280×ratio by 210×ratio; at a ratio of 2 that is
    // 560 by 420, within 1.5 pixels.
    EXPECT_NEAR(shown.drawnPixels().height(), 280 * ratio * 1200 / 1600, 1.5);
    EXPECT_EQ(decodes.onMain(), 0) << "decoded on the main thread";
    EXPECT_EQ(decodes.elsewhere(), 1);
}

TEST_F(OffTheMainThreadDishOverlay, AnOverlayTappedAwayBeforeItsPictureComesGetsNothing)
{
    const std::string url = web.baseUrl() + "/dishes/3.png";
    ASSERT_TRUE(kvtest::storeWholeAndSmall(*cache, url, QSize(800, 600), Qt::darkGreen, QSize(78, 59)));
    kvtest::CountingWholeDecodes decodes;
    // Each whole-picture decode now blocks until `release`, so the overlay can be tapped away
    // while a decode is still running.
    decodes.hold();
    QPointer<CookDetailView> overlay = openDish(url);
    ASSERT_TRUE(overlay);
    // Waits until the decode has started off the main thread before tapping.
    ASSERT_TRUE(eventually([&] { return decodes.elsewhere() == 1; }));
    overlay->hanleTapAction();
    // One second is enough for the closing fade to finish, so the overlay is deleted while its
    // decode is still blocked.
    advance(1);
    pump();
    EXPECT_FALSE(overlay) << "the overlay waited for its picture";
    // Once released, the decode finishes with no overlay to receive it; the pump lets any delivery
    // run.
    decodes.release();
    EXPECT_TRUE(kvtest::pictureQueueRan());
    pump();
    EXPECT_EQ(decodes.onMain(), 0) << "decoded on the main thread";
}

// An overlay tapped away before the picture queue reached its picture: the file is never
// read (the kernel's opens of it counted) nor decoded.
class NothingForNobodyDishOverlay : public OffTheMainThreadDishOverlay {};

TEST_F(NothingForNobodyDishOverlay, AnOverlayTappedAwayBeforeItsReadBeginsHasNoFileRead)
{
    const std::string url = web.baseUrl() + "/dishes/4.png";
    ASSERT_TRUE(kvtest::storeWholeAndSmall(*cache, url, QSize(1600, 1200), Qt::darkGreen, QSize(78, 59)));
    const std::filesystem::path file = cache->defaultOriginPathForKey(url);
    // Watches the picture's directory for inotify open events, counted per file name.
    kvtest::FileEvents opened(file.parent_path(), IN_OPEN);
    ASSERT_TRUE(opened.watching());
    kvtest::CountingWholeDecodes decodes;
    {
        // The queue stays held through the tap and the fade, so the read never starts before the
        // overlay is gone.
        kvtest::HeldQueue held(kv::pictureQueue());
        QPointer<CookDetailView> overlay = openDish(url);
        ASSERT_TRUE(overlay);
        overlay->hanleTapAction();
        advance(1);
        pump();
        EXPECT_FALSE(overlay);
    }
    ASSERT_TRUE(kvtest::pictureQueueRan());
    // Zero opens of the picture file, and zero decodes on any thread.
    EXPECT_EQ(opened.count(file.filename().string()), 0) << "read for an overlay that went";
    EXPECT_EQ(decodes.elsewhere() + decodes.onMain(), 0);
}

} // namespace
