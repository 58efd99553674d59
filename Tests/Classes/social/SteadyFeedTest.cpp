// The moments feed holds still: a row keeps its height while its photo has left the image
// cache's memory, a moment deleted from the feed never shows again while the store is
// still letting it go, and the grey under every card is the same 15 points in the picture
// on each phone width.
#include "Classes/session/ImageCodec.h"
#include "Classes/session/Notifications.h"
#include "Classes/social/MomentsViewController.h"
#include "Classes/views/WebImageManager.h"
#include "Classes/views/WebImageTransformManager.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/Screenshot.h"
#include "Tests/Classes/social/MomentRecords.h"
#include "Tests/Classes/social/SocialFixture.h"
#include "Tests/Classes/views/LoopbackImageServer.h"

#include <gtest/gtest.h>

#include <QImage>

#include <map>
#include <set>

namespace kv::social::test {
namespace {

using nlohmann::json;

json moment(int index, const std::string& title, const std::string& sendtime, std::vector<std::string> photos = {})
{
    json urls = json::array();
    for (const std::string& p : photos)
        urls.push_back(p);
    return momentRecord(index, title, sendtime, std::move(urls));
}

json comment(int index, const std::string& content, const std::string& sendtime)
{
    return commentRecord(index, "19", "王伟", content, sendtime);
}

// A feed that notes what its rows were measured at, and every measure asked for a row
// already on screen (a reload of that row) while its photo was not in the image cache's
// memory.
class WatchedFeed : public MomentsViewController {
public:
    using MomentsViewController::MomentsViewController;

    double heightForRow(ui::TableView& table, const ui::IndexPath& ip) override
    {
        const double h = MomentsViewController::heightForRow(table, ip);
        const model::TopicInfo& topic = momoents().at(static_cast<size_t>(ip.row));
        heights[topic.index()].insert(h);
        if (table.cellForRow(ip) && NiceTopicCell::photoCount(topic) == 1 &&
            NiceTopicCell::measuredPhotoSize(topic, services).isEmpty())
            reloadsWithoutPhoto.push_back(topic.index());
        return h;
    }

    kv::ScreenServices services;
    std::map<int32_t, std::set<double>> heights;
    std::vector<int32_t> reloadsWithoutPhoto;
};

class SteadyFeedBase : public SocialFixture {
protected:
    void TearDown() override
    {
        if (feed) {
            EXPECT_TRUE(runUntil([&] { return !feed->isFetching(); }));
        }
        feed.reset();
        topics->setMemCacheArray({});
        SocialFixture::TearDown();
    }

    void setTopics(json list)
    {
        json data = web.accountData(kTeacherPhone);
        data["topics"] = std::move(list);
        web.setAccountData(kTeacherPhone, data);
    }

    void openFeed()
    {
        feed = std::make_shared<WatchedFeed>(services());
        feed->services = services();
        push(feed);
        ASSERT_TRUE(runUntil([&] { return !feed->isFetching(); }));
        pump();
    }

    // The heights of the rows as the list has them.
    std::vector<double> rowHeights() const
    {
        std::vector<double> out;
        ui::TableView* table = feed->aTableView();
        for (int r = 0; r < table->numberOfRows(0); ++r)
            out.push_back(table->rectForRow({0, r}).height());
        return out;
    }

    // A finger drags the list by `by` points (up: positive) and lets go; the list settles.
    void drag(double by)
    {
        const QRectF list = feed->aTableView()->frame();
        const QPointF mid(list.center().x(), 64 + list.height() / 2);
        uitest::dragFrom(&app().window(), mid + QPointF(0, by / 2), mid - QPointF(0, by / 2), 8);
        for (int i = 0; i < 10; ++i)
            advance(0.2);
        pump();
    }

    std::shared_ptr<WatchedFeed> feed;
};

// Twenty one-photo moments, their photos downloaded once; the memory store is emptied
// at the end of the feed and the teacher scrolls back up: each row keeps its height all
// the way, no row on screen is measured again while its photo is being read back, and
// the photos show again at the size the rows kept.
class SteadyFeedScroll : public SteadyFeedBase {};

TEST_F(SteadyFeedScroll, RowsKeepTheirHeightsWhileTheirPhotosAreReadBack)
{
    signIn(kTeacherPhone, 4);
    json list = json::array();
    std::vector<std::string> urls;
    for (int i = 0; i < 20; ++i) {
        const std::string path = "/steady/p" + std::to_string(i) + ".png";
        web.setFile(path, "image/png", viewstest::pngOf(360, 240, QColor::fromHsv(i * 17, 120, 200)));
        urls.push_back(web.baseUrl() + path);
        char when[32];
        std::snprintf(when, sizeof when, "2015-02-%02d 09:00:00", 28 - i);
        list.push_back(moment(200 - i, "第" + std::to_string(i) + "张", when, {urls.back()}));
    }
    setTopics(list);
    // The photos are at hand, as after a first look at the feed: all twenty in memory
    // until the end of the feed.
    kv::SDImageCache& cache = services().imageManager().imageCache();
    const uint64_t limit = cache.maxMemoryCost();
    cache.setMaxMemoryCost(0);
    int downloaded = 0;
    const double side = NiceTopicCell::screenClass().placeholderSide;
    for (const std::string& url : urls) {
        // As the row asks for it.
        WebImageTransformManager::shareManager().setImageUrl(url, QSizeF(side, side),
                                                             WebImageTransformManager::ScaleToFit);
        services().imageManager().downloadImage(
            url, 0, [&](const ui::Image&, const std::string&, SDImageCacheType, const std::string&) { ++downloaded; });
    }
    ASSERT_TRUE(runUntil([&] { return downloaded == 20; }));
    const auto inMemory = [&](const std::string& url) { return !services().memoryImageSize(url).isEmpty(); };
    for (const std::string& url : urls)
        ASSERT_TRUE(inMemory(url));

    openFeed();
    ui::TableView* table = feed->aTableView();
    // To the end, paging the older moments in.
    for (int i = 0; i < 40; ++i) {
        const bool atEnd = table->contentOffset().y() + table->frame().height() >= table->contentSize().height() - 1;
        if (feed->momoents().size() == 20 && atEnd && feed->noRecord())
            break;
        drag(450);
        ASSERT_TRUE(runUntil([&] { return !feed->isFetching(); }));
        pump();
    }
    ASSERT_EQ(table->numberOfRows(0), 20);
    const std::vector<double> settled = rowHeights();
    for (const auto& [index, hs] : feed->heights)
        ASSERT_EQ(hs.size(), 1u) << "moment " << index << " measured once with its photo at hand: " << *hs.begin()
                                 << " " << *hs.rbegin();
    feed->heights.clear();

    // The memory store lets every photo go (as it does a few rows at a time on a phone).
    cache.setMaxMemoryCost(limit);
    cache.clearMemory();
    ASSERT_FALSE(inMemory(urls.front()));
    for (int i = 0; i < 40 && table->contentOffset().y() > 0; ++i) {
        drag(-std::min(450.0, table->contentOffset().y())); // no further than the top
        EXPECT_EQ(rowHeights(), settled) << "after a drag up, at " << table->contentOffset().y();
        EXPECT_TRUE(feed->reloadsWithoutPhoto.empty()) << "a row on screen measured again without its photo";
    }
    EXPECT_EQ(table->contentOffset().y(), 0);
    // The photos on screen are read back from the disk and shown where the rows kept room.
    ASSERT_TRUE(runUntil([&] {
        for (ui::TableViewCell* c : table->visibleCells()) {
            auto* cell = dynamic_cast<NiceTopicCell*>(c);
            if (!cell || cell->singleImageView()->image().isNull())
                return false;
        }
        return true;
    }));
    advance(0.5);
    EXPECT_EQ(rowHeights(), settled);
    EXPECT_TRUE(feed->reloadsWithoutPhoto.empty());
    for (const auto& [index, hs] : feed->heights) {
        ASSERT_EQ(hs.size(), 1u) << "moment " << index;
        EXPECT_EQ(*hs.begin(), settled[static_cast<size_t>(200 - index)]) << "moment " << index;
    }
    for (ui::TableViewCell* c : table->visibleCells()) {
        auto* cell = dynamic_cast<NiceTopicCell*>(c);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->singleImageView()->frame().size(), QSizeF(180, 120));
    }
}

// An own moment deleted in the feed while the store's queue is busy with another unit:
// the service answers "del_topic" (the feed is told to rebuild from the store, which still
// holds the moment), and the store lets it go only later. The feed never shows it again,
// and rebuilds once the store has let it go.
class SteadyFeedDelete : public SteadyFeedBase {};

TEST_F(SteadyFeedDelete, ADeletedMomentNeverComesBackWhileTheStoreLetsItGo)
{
    signIn(kTeacherPhone, 4);
    setTopics(json::array({moment(7, "春游", "2015-01-03 09:00:00"), moment(6, "画画", "2015-01-02 09:00:00"),
                           moment(5, "唱歌", "2015-01-01 09:00:00")}));
    openFeed();
    ui::TableView* table = feed->aTableView();
    ASSERT_EQ(table->numberOfRows(0), 3);
    int rebuilds = 0;
    platform::NotificationCenter::defaultCenter().addObserver(kv::kReloadNiceMoment, this,
                                                              [&](const platform::Notification&) { ++rebuilds; });
    const auto shows7 = [&] {
        for (const model::TopicInfo& t : feed->momoents())
            if (t.index() == 7)
                return true;
        if (table->numberOfRows(0) != static_cast<int>(feed->momoents().size()))
            return true; // the list is behind its rows
        for (ui::TableViewCell* c : table->visibleCells()) {
            auto* cell = dynamic_cast<NiceTopicCell*>(c);
            if (cell && cell->sTopic() && cell->sTopic()->index() == 7)
                return true;
        }
        return false;
    };
    int looks = 0;
    const auto look = [&] {
        ++looks;
        EXPECT_FALSE(shows7()) << "look " << looks;
    };

    {
        HeldStore held(*store);
        // The teacher taps the first row's trash button, then "确定".
        auto* cell = dynamic_cast<NiceTopicCell*>(table->cellForRow({0, 0}));
        ASSERT_NE(cell, nullptr);
        ui::Button* trash = cell->trashButton();
        ASSERT_FALSE(trash->isHidden());
        const QPointF at = trash->mapTo(&app().window(), trash->rect().center());
        uitest::tapAt(&app().window(), at);
        pump();
        ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
        ui::AlertView::visibleAlerts()[0]->clickButton(1);
        look();
        pump();
        look();
        // The service takes the deletion and its answer has the feed rebuild from the store.
        ASSERT_TRUE(driveWorkerUntil([&] {
            look();
            return web.requestsFor("del_topic").size() == 1 && rebuilds >= 1;
        }));
        for (int i = 0; i < 5; ++i) {
            advance(0.2);
            pump();
            look();
        }
        topics->reload();
        bool stillStored = false;
        for (const model::TopicInfo& t : topics->localTopics())
            stillStored = stillStored || t.index() == 7;
        EXPECT_TRUE(stillStored) << "the store has not let it go yet";
        EXPECT_EQ(feed->momoents().size(), 2u);
        EXPECT_FALSE(held.ended());
    }
    // The store lets it go; the feed is built again from it.
    const int before = rebuilds;
    ASSERT_TRUE(runUntil([&] {
        look();
        return rebuilds > before;
    }));
    pump();
    look();
    topics->reload();
    ASSERT_EQ(topics->localTopics().size(), 2u);
    ASSERT_EQ(feed->momoents().size(), 2u);
    EXPECT_EQ(feed->momoents()[0].index(), 6);
    EXPECT_EQ(feed->momoents()[1].index(), 5);
    EXPECT_EQ(web.requestsFor("del_topic").front().content.value("topic_index", ""), "7");
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// Every kind of card (a moment being published, one photo, several photos with likers
// and a comment, nine comments, no photo) ends 15 points of grey above the next, counted
// in the screenshot's pixels.
class SteadyFeedGaps : public SteadyFeedBase {
protected:
    void shootAndMeasure(const QString& name)
    {
        signIn(kTeacherPhone, 4);
        web.setFile("/gaps/single.png", "image/png", viewstest::pngOf(400, 300, QColor(0x76A5AF)));
        std::vector<std::string> five;
        for (int i = 0; i < 5; ++i) {
            const std::string path = "/gaps/g" + std::to_string(i) + ".png";
            web.setFile(path, "image/png", viewstest::pngOf(160, 160, QColor::fromHsv(i * 60, 120, 200)));
            five.push_back(web.baseUrl() + path);
        }
        json one = moment(9, "今天的手工课做了小灯笼", "2015-03-04 09:30:00", {web.baseUrl() + "/gaps/single.png"});
        json several = moment(8, "春游照片", "2015-03-03 15:00:00", five);
        json likers = json::array();
        for (const char* n : {"王伟", "李老师", "豆豆妈妈"})
            likers.push_back({{"user_index", "1"}, {"user_name", n}});
        several["support"] = likers;
        several["discuss"] = json::array({comment(1, "孩子们玩得真开心", "2015-03-03 16:00:00")});
        json talked = moment(7, "讨论很热烈", "2015-03-02 15:00:00");
        for (int i = 0; i < 9; ++i)
            talked["discuss"].push_back(
                comment(10 + i, "评论" + std::to_string(i), "2015-03-02 16:0" + std::to_string(i) + ":00"));
        json plain = moment(6, "没有照片", "2015-03-01 15:00:00");
        json last = moment(5, "最后一条", "2015-02-28 15:00:00");
        setTopics(json::array({one, several, talked, plain, last}));
        openFeed();

        // A moment of the teacher's own being published, on top.
        model::TopicInfo pending(platform::ManagedObject::makeDetached(store->model(), model::TopicInfo::kEntity));
        model::UserInfo sender(platform::ManagedObject::makeDetached(store->model(), model::UserInfo::kEntity));
        sender.setIndex(17);
        sender.setName(std::string("张老师"));
        pending.setSender(sender);
        pending.setIndex(-1);
        pending.setAvailable(false);
        pending.setTitle(std::string("正在发布的瞬间"));
        pending.setCreatTime(std::string("2015-03-04 10:04:00"));
        QImage picture(240, 160, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        pending.setLocalUploadImages({*toModelImage(ui::Image(picture, 2))});
        topics->memCacheTopic(pending, 0);
        platform::NotificationCenter::defaultCenter().post(kv::kReloadNiceMoment);
        ui::TableView* table = feed->aTableView();
        ASSERT_TRUE(eventuallyAdvancing(
            [&] {
                auto* cell = dynamic_cast<NiceTopicCell*>(table->cellForRow({0, 1}));
                return table->numberOfRows(0) == 6 && cell && !cell->singleImageView()->image().isNull();
            },
            0.2, std::chrono::milliseconds(50)));
        for (int i = 0; i < 10; ++i) {
            advance(0.2);
            platform::MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(20));
        }
        // The whole feed in one picture: the list as tall as its rows.
        for (int i = 0; i < 5 && table->frame().height() != table->contentSize().height(); ++i) {
            table->setFrame(QRectF(QPointF(0, 0), QSizeF(table->frame().width(), table->contentSize().height())));
            table->reloadData();
            advance(0.5);
        }
        ASSERT_EQ(table->frame().height(), table->contentSize().height());
        advance(0.5);
        const QString file = uitest::shot(table, name);
        ASSERT_FALSE(file.isEmpty());
        const QImage shot(file);
        ASSERT_FALSE(shot.isNull());
        const double scale = shot.width() / table->frame().width();
        ASSERT_EQ(scale, 2);

        // Down a column near the right edge, inside every card and clear of its content:
        // the runs of the screen's grey between two white cards.
        const int x = shot.width() - 3;
        // The grey is the screen's own, under the list: nothing is drawn there in a
        // picture of the list alone.
        const QColor grey(0xED, 0xED, 0xED);
        std::vector<int> gaps;
        int greyRun = 0;
        bool afterCard = false;
        for (int y = 0; y < shot.height(); ++y) {
            const QColor c = shot.pixelColor(x, y);
            if (c == Qt::white) {
                if (afterCard && greyRun > 0)
                    gaps.push_back(greyRun);
                afterCard = true;
                greyRun = 0;
            } else if (c == grey || c.alpha() == 0) {
                ++greyRun;
            } else {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << c.name().toStdString();
                return;
            }
        }
        ASSERT_EQ(gaps.size(), 5u) << "a gap under each card but the last";
        for (size_t i = 0; i < gaps.size(); ++i)
            EXPECT_EQ(gaps[i], 15 * scale) << "the grey under card " << i << " in pixels";
    }
};

class SteadyFeedGaps320 : public SteadyFeedGaps {
protected:
    SteadyFeedGaps320() { screenPreset = ui::ScreenPreset::Phone320x568; }
};
class SteadyFeedGaps375 : public SteadyFeedGaps {};
class SteadyFeedGaps414 : public SteadyFeedGaps {
protected:
    SteadyFeedGaps414() { screenPreset = ui::ScreenPreset::Phone414x736; }
};

TEST_F(SteadyFeedGaps320, EveryCardHasFifteenPointsOfGreyUnderIt)
{
    shootAndMeasure(QStringLiteral("steady_feed_gaps_320"));
}

TEST_F(SteadyFeedGaps375, EveryCardHasFifteenPointsOfGreyUnderIt)
{
    shootAndMeasure(QStringLiteral("steady_feed_gaps_375"));
}

TEST_F(SteadyFeedGaps414, EveryCardHasFifteenPointsOfGreyUnderIt)
{
    shootAndMeasure(QStringLiteral("steady_feed_gaps_414"));
}

} // namespace
} // namespace kv::social::test
