// The baby switcher over a baby store in the test's documents folder: the panel's size
// and row pictures by the number of babies, and a choice stored, announced and closing.
#include "AccountTestSupport.h"

#include "Classes/model/BabyInfoManager.h"
#include "Classes/session/Notifications.h"
#include "Classes/shell/BabyInfoListView.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"
#include "Tests/Support/Watched.h"

#include <QPointer>

#include <any>
#include <map>
#include <memory>

namespace kv::shell::test {
namespace {

class BabyInfoListViewTest : public AccountFixture {
protected:
    // Saves n babies, where n is 0 to 4 with one name each; only the first is active, and pictures
    // are attached only when asked for.
    void addBabies(int n, bool withPictures = false)
    {
        const char* names[] = {"小明", "小红", "小刚", "小丽"};
        for (int i = 0; i < n; ++i) {
            kv::model::BabyInfo b;
            // Indexes and class names count up from the first baby: i = 2 gives index "303" and
            // class name "大3班".
            b.index = std::to_string(301 + i);
            b.name = names[i];
            b.className = std::string("大") + std::to_string(i + 1) + "班";
            b.active = i == 0;
            // Shades run 40, 80, 120, 160 for i = 0 to 3, so each baby's picture differs and can
            // be told apart after the files are read back.
            if (withPictures) b.avatar = picture(static_cast<uint8_t>(40 * (i + 1)));
            store->saveBaby(b);
        }
    }
    void SetUp() override
    {
        AccountFixture::SetUp();
        // The store is built after the base SetUp, and its cache is cleared before the base
        // TearDown runs.
        store = std::make_unique<kv::model::BabyInfoManager>();
    }
    void TearDown() override
    {
        {
            uitest::TestBodyWork waiting; // after the store's writes
            store->removeCache();
        }
        AccountFixture::TearDown();
    }
    // A 48 × 48 RGBA image filled with one byte value: 48 * 48 * 4 = 9216 bytes, all equal to
    // shade.
    static kv::model::ImageRef picture(uint8_t shade)
    {
        kv::model::Image img{48, 48, std::vector<uint8_t>(48 * 48 * 4, shade)};
        return std::make_shared<const kv::model::Image>(std::move(img));
    }
    std::unique_ptr<kv::model::BabyInfoManager> store;
};

TEST_F(BabyInfoListViewTest, PanelSizeAndRowPicturesFollowTheNumberOfBabies)
{
    // The expected height is 50 + 45 per baby in every case: 1 gives 95, 3 gives 185, 4 gives 230.
    // With more than one row, the first row uses CB-1, the last CB-3 and every middle row CB-2; a
    // lone row uses CB-4.png.
    const struct {
        int babies;
        double height;
        std::vector<QString> pictures;
    } cases[] = {{3, 185, {"CB-1", "CB-2", "CB-3"}}, {1, 95, {"CB-4.png"}}, {4, 230, {"CB-1", "CB-2", "CB-2", "CB-3"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.babies);
        {
            uitest::TestBodyWork waiting; // after the store's writes
            // Each case empties and reloads the store first, so babies from the previous case
            // don't add to this case's count.
            store->removeCache();
            store->reloadBabys();
        }
        addBabies(c.babies);
        // The QPointer turns null once the panel is deleted, which is how the end of each case
        // sees that dismiss closed it.
        QPointer<BabyInfoListView> panel = new BabyInfoListView(base->view(), store.get());
        panel->show();
        // Time moves 0.05 s past the show animation so the frame checked below is the final one.
        advance(BabyInfoListView::kAnimationSeconds + 0.05);
        EXPECT_EQ(panel->frame().size(), QSizeF(300, c.height));
        // The table sits 10 in from each side of the 300-wide panel (280 wide) and 25 from its
        // top, with 45 per row.
        EXPECT_EQ(panel->table()->frame(), QRectF(10, 25, 280, 45.0 * c.babies));
        EXPECT_DOUBLE_EQ(panel->cornerRadius(), 10);
        ASSERT_EQ(panel->table()->numberOfRows(0), c.babies);
        for (int row = 0; row < c.babies; ++row) {
            auto* cell = dynamic_cast<BabyRowCell*>(panel->table()->cellForRow({0, row}));
            ASSERT_NE(cell, nullptr) << row;
            EXPECT_EQ(cell->backgroundName(), c.pictures[row]) << row;
            EXPECT_FALSE(cell->backgroundImage().isNull()) << row;
        }
        // The active baby carries the check mark.
        EXPECT_EQ(panel->table()->cellForRow({0, 0})->accessoryType(), ui::TableViewCell::Accessory::Checkmark);
        EXPECT_EQ(panel->selectIndexPath(), (ui::IndexPath{0, 0}));
        EXPECT_EQ(panel->table()->cellForRow({0, 0})->textLabel()->text(), QStringLiteral("小明"));
        EXPECT_EQ(panel->table()->cellForRow({0, 0})->detailTextLabel()->text(), QStringLiteral("大1班"));
        panel->dismiss();
        advance(BabyInfoListView::kAnimationSeconds + 0.05);
        // The pump lets the deletion that follows the dismiss animation actually run.
        pump();
        EXPECT_TRUE(panel.isNull());
    }
}

TEST_F(BabyInfoListViewTest, ChoosingABabyStoresItActiveAnnouncesItOnceAndCloses)
{
    addBabies(3);
    std::vector<kv::model::BabyInfo> announced;
    // Records every BabyInfo carried by kChangeActiveBaby. The lambda holds announced by
    // reference, so the observer is removed before the test returns.
    platform::NotificationCenter::defaultCenter().addObserver(
        kChangeActiveBaby, this, [&](const platform::Notification& n) {
            if (const auto* b = std::any_cast<kv::model::BabyInfo>(&n.object)) announced.push_back(*b);
        });
    QPointer<BabyInfoListView> panel = new BabyInfoListView(base->view(), store.get());
    panel->show();
    advance(0.4);
    // Row 1 is the second baby, 小红, whose index is "302".
    panel->table()->tapRow({0, 1});
    EXPECT_EQ(panel->table()->cellForRow({0, 1})->accessoryType(), ui::TableViewCell::Accessory::Checkmark);
    EXPECT_EQ(panel->table()->cellForRow({0, 0})->accessoryType(), ui::TableViewCell::Accessory::None);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].name, std::string("小红"));
    EXPECT_TRUE(announced[0].active);
    const auto active = store->getActiveBaby();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->index, std::string("302"));
    // Counts the active babies across the whole store, so a choice that left the old baby active
    // would fail here.
    int activeCount = 0;
    for (const auto& b : store->babys())
        activeCount += b.active ? 1 : 0;
    EXPECT_EQ(activeCount, 1);
    // A choice closes the panel by itself; no dismiss call is made.
    advance(BabyInfoListView::kAnimationSeconds + 0.05);
    pump();
    EXPECT_TRUE(panel.isNull());
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(BabyInfoListViewTest, Screenshot)
{
    addBabies(3);
    auto* panel = new BabyInfoListView(base->view(), store.get());
    panel->show();
    advance(0.4);
    screenshot(QStringLiteral("baby_switcher"), {QStringLiteral("小明小红小刚大1班2班3班")}, ui::Label::systemFont(15));
}

// A parent changes the active baby: the list in memory changes at once, and the picture
// encodes, the file writes and the reading back happen elsewhere, on the store's queue,
// which leaves the files whole and in the order of the saves.
class OffTheMainThreadBabyChange : public BabyInfoListViewTest {};

TEST_F(OffTheMainThreadBabyChange, ChoosingABabyNeitherEncodesNorWritesOnTheMainThread)
{
    // Waits out the writes from the initial saves before the observer goes in, so only the work
    // caused by the tap is counted.
    addBabies(3, true);
    {
        uitest::TestBodyWork waiting;
        kv::model::BabyInfoManager::waitForWrites();
    }
    struct Counts {
        // Each kind of store work is counted, split by whether it ran on the main thread.
        std::map<kv::model::BabyStoreWork, int> onMain, elsewhere;
    };
    // The observer may run on any thread, so the counts are touched only through update and read.
    auto counts = std::make_shared<kvtest::Watched<Counts>>();
    kv::model::setBabyStoreWorkObserverForTesting([counts](kv::model::BabyStoreWork w) {
        const bool main = platform::MainQueue::isMainThread();
        counts->update([&](Counts& c) { ++(main ? c.onMain : c.elsewhere)[w]; });
    });
    // Clears the observer when the test's scope ends, including when an ASSERT returns early.
    struct Unobserve {
        ~Unobserve() { kv::model::setBabyStoreWorkObserverForTesting({}); }
    } unobserve;

    QPointer<BabyInfoListView> panel = new BabyInfoListView(base->view(), store.get());
    panel->show();
    advance(0.4);
    panel->table()->tapRow({0, 1});
    const auto active = store->getActiveBaby();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->index, std::string("302")) << "the list in memory changes at once";
    // Checked straight after the tap, before the queued writes finish, so no main-thread work may
    // have run even while the change is under way.
    EXPECT_EQ(counts->read([](const Counts& c) { return c.onMain.size(); }), 0u)
        << "the store read, decoded, encoded or wrote on the main thread";

    {
        uitest::TestBodyWork waiting;
        kv::model::BabyInfoManager::waitForWrites();
    }
    // At least one file write must have run off the main thread.
    EXPECT_GT(counts->read([](const Counts& c) { return c.elsewhere.count(kv::model::BabyStoreWork::WriteFile); }), 0u);
    EXPECT_EQ(counts->read([](const Counts& c) { return c.onMain.size(); }), 0u);
    // The files, read afresh, hold the change and every picture.
    kv::model::BabyInfoManager reopened;
    ASSERT_EQ(reopened.babys().size(), 3u);
    EXPECT_EQ(reopened.getActiveBaby()->index, std::string("302"));
    for (int i = 0; i < 3; ++i) {
        const auto b = reopened.getBaby(std::to_string(301 + i));
        ASSERT_TRUE(b && b->avatar) << i;
        // Each picture must match, byte for byte, a fresh image of the same shade.
        EXPECT_EQ(b->avatar->rgba, picture(static_cast<uint8_t>(40 * (i + 1)))->rgba) << i;
        EXPECT_EQ(b->active, i == 1) << i;
    }
    advance(BabyInfoListView::kAnimationSeconds + 0.05);
    pump();
}

} // namespace
} // namespace kv::shell::test
