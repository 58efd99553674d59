// The moments feed, the moment detail and the composer against the stand-in web service:
// paging, pending moments, comments, likes and deletions in the store and in the
// stand-in's log, the index-based reply target, the composer's photos and notice mode.
#include "Classes/session/ImageCodec.h"
#include "Classes/session/Notifications.h"
#include "Classes/social/AddGroupImageCell.h"
#include "Classes/social/ComposeMsgController.h"
#include "Classes/social/MomentsViewController.h"
#include "Classes/social/MovementDetailViewController.h"
#include "Classes/social/NotSent.h"
#include "Classes/views/EmojiText.h"
#include "Classes/views/MoreLabelCell.h"
#include "Classes/views/OriginalPicture.h"
#include "Classes/views/WebImageManager.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/CameraCapture.h"
#include "Platform/UI/Colors.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/PhotoPicker.h"
#include "Platform/UI/ProgressHUD.h"
#include "Platform/UI/Screenshot.h"
#include "Platform/UI/TextFrame.h"
#include "Tests/Classes/social/MomentRecords.h"
#include "Tests/Classes/social/SocialFixture.h"
#include "Tests/Classes/views/LoopbackImageServer.h"
#include "Tests/Platform/UI/FacilityFakes.h"
#include "Tests/Support/HeldQueue.h"
#include "Tests/Support/PhotoLike.h"
#include "Tests/Support/PictureCodecCounts.h"
#include "Tests/Support/WholePictures.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <map>

namespace kv::social::test {
namespace {

using nlohmann::json;

json topicJson(int index, const std::string& title, const std::string& sendtime, int photos = 0,
               const std::string& sender = "17", const std::string& senderName = "张老师")
{
    json urls = json::array();
    for (int i = 0; i < photos; ++i)
        urls.push_back("http://127.0.0.1:9/t" + std::to_string(index) + "-" + std::to_string(i) + ".png");
    return momentRecord(index, title, sendtime, std::move(urls), sender, senderName);
}

json commentJson(int index, const std::string& sender, const std::string& name, const std::string& content,
                 const std::string& sendtime)
{
    return commentRecord(index, sender, name, content, sendtime);
}

class MomentScreensTest : public SocialFixture {
protected:
    void TearDown() override
    {
        for (auto& s : screens)
            waitIdle(s);
        screens.clear();
        ui::PhotoPickerController::setSourceFactory({});
        ui::CameraCaptureController::setDeviceFactory({});
        SocialFixture::TearDown();
    }

    void setTopics(const char* phone, json topics)
    {
        json data = web.accountData(phone);
        data["topics"] = std::move(topics);
        web.setAccountData(phone, data);
    }

    // `n` topics, the newest first, sent on consecutive days of January.
    json days(int n, int firstIndex = 100)
    {
        json list = json::array();
        for (int i = 0; i < n; ++i) {
            char when[32];
            std::snprintf(when, sizeof when, "2015-01-%02d 09:00:00", 28 - i);
            list.push_back(topicJson(firstIndex + n - i, "第" + std::to_string(i) + "条", when, i % 3));
        }
        return list;
    }

    void waitIdle(const std::shared_ptr<ui::ViewController>& s)
    {
        if (auto* feed = dynamic_cast<MomentsViewController*>(s.get())) {
            ASSERT_TRUE(runUntil([feed] { return !feed->isFetching(); }));
        }
        if (auto* composer = dynamic_cast<ComposeMsgController*>(s.get())) {
            ASSERT_TRUE(driveUntil([composer] { return !composer->isPublishing(); }));
        }
    }

    std::shared_ptr<MomentsViewController> openFeed()
    {
        auto feed = std::make_shared<MomentsViewController>(services());
        screens.push_back(feed);
        push(feed);
        waitIdle(feed);
        pump();
        return feed;
    }

    // The session's worker sends what is queued, in virtual time.
    bool driveUntil(const std::function<bool()>& pred) { return driveWorkerUntil(pred); }

    bool waitForRequest(const std::string& action, size_t n = 1)
    {
        return driveUntil([&] { return web.requestsFor(action).size() >= n; });
    }

    std::vector<std::shared_ptr<ui::ViewController>> screens;
};

TEST_F(MomentScreensTest, AnEmptyStoreRefreshesEightUnderTheOverlayThenPagesByFive)
{
    signIn(kTeacherPhone, 4);
    setTopics(kTeacherPhone, days(10));
    auto feed = std::make_shared<MomentsViewController>(services());
    screens.push_back(feed);
    push(feed);
    EXPECT_TRUE(feed->isFetching());
    waitIdle(feed);
    ASSERT_EQ(web.requestsFor("get_topic").size(), 1u);
    const json first = web.requestsFor("get_topic").front().content;
    EXPECT_EQ(first.value("count", ""), "8");
    EXPECT_EQ(first.value("end_time", ""), "");
    ASSERT_EQ(feed->momoents().size(), 8u);
    EXPECT_EQ(feed->momoents().front().index(), 110);
    EXPECT_EQ(feed->lastRecordDate(), std::optional<std::string>("2015-01-21 09:00:00"));

    EXPECT_TRUE(feed->loadMoreScrollTotop());
    waitIdle(feed);
    ASSERT_EQ(web.requestsFor("get_topic").size(), 2u);
    const json more = web.requestsFor("get_topic").back().content;
    EXPECT_EQ(more.value("count", ""), "5");
    EXPECT_EQ(more.value("end_time", ""), "2015-01-21 09:00:00");
    EXPECT_EQ(feed->momoents().size(), 10u);
    EXPECT_FALSE(feed->noRecord());

    // Nothing older: paging ends and stays ended until a refresh.
    feed->loadMoreScrollTotop();
    waitIdle(feed);
    EXPECT_TRUE(feed->noRecord());
    EXPECT_EQ(feed->footTextLabel()->text(), QStringLiteral("没有记录了"));
    feed->refresh();
    waitIdle(feed);
    EXPECT_FALSE(feed->noRecord());
}

TEST_F(MomentScreensTest, APageAddsItsRowsBelowAndTheFeedStaysWhereItWas)
{
    signIn(kTeacherPhone, 4);
    setTopics(kTeacherPhone, days(20));
    auto feed = openFeed();
    ui::TableView* table = feed->aTableView();
    ASSERT_EQ(table->numberOfRows(0), 8);
    table->setContentOffset(QPointF(0, 300));
    pump();
    const QPointF offset = table->contentOffset();
    std::map<int, ui::TableViewCell*> shown;
    for (const ui::IndexPath& ip : table->indexPathsForVisibleRows())
        shown[ip.row] = table->cellForRow(ip);
    ASSERT_FALSE(shown.empty());

    EXPECT_TRUE(feed->loadMoreScrollTotop());
    waitIdle(feed);
    pump();
    ASSERT_EQ(feed->momoents().size(), 13u);
    EXPECT_EQ(table->numberOfRows(0), 13);
    EXPECT_EQ(table->contentOffset(), offset);
    for (auto [row, cell] : shown) {
        EXPECT_EQ(table->cellForRow({0, row}), cell) << "row " << row << " keeps its cell";
        auto* topicCell = dynamic_cast<NiceTopicCell*>(cell);
        ASSERT_NE(topicCell, nullptr);
        EXPECT_EQ(topicCell->sTopic()->index(), feed->momoents()[static_cast<size_t>(row)].index());
    }
    // The new rows follow the old ones and show their own moments.
    table->scrollToRow({0, 12}, ui::TableView::ScrollPosition::Bottom, false);
    pump();
    for (const ui::IndexPath& ip : table->indexPathsForVisibleRows()) {
        auto* topicCell = dynamic_cast<NiceTopicCell*>(table->cellForRow(ip));
        ASSERT_NE(topicCell, nullptr);
        EXPECT_EQ(topicCell->sTopic()->index(), feed->momoents()[static_cast<size_t>(ip.row)].index());
        EXPECT_EQ(table->rectForRow(ip).height(), feed->heightForRow(*table, ip)) << "row " << ip.row;
        if (ip.row > 0) {
            EXPECT_EQ(table->rectForRow(ip).top(), table->rectForRow({0, ip.row - 1}).bottom());
        }
    }
}

TEST_F(MomentScreensTest, AZeroTimeOldestEndsPagingAndPendingMomentsStandOnTop)
{
    signIn(kTeacherPhone, 4);
    json list = days(2);
    list.push_back(topicJson(50, "老的", "0000-00-00 00:00:00"));
    setTopics(kTeacherPhone, list);
    auto feed = openFeed();
    EXPECT_TRUE(feed->noRecord());

    auto model = store->model();
    for (const char* title : {"先写的", "后写的"}) {
        model::TopicInfo pending(platform::ManagedObject::makeDetached(model, model::TopicInfo::kEntity));
        pending.setIndex(-1);
        pending.setAvailable(false);
        pending.setTitle(std::string(title));
        topics->memCacheTopic(pending, 0);
    }
    platform::NotificationCenter::defaultCenter().post(kv::kReloadNiceMoment);
    pump();
    ASSERT_EQ(feed->momoents().size(), 5u);
    EXPECT_EQ(feed->momoents()[0].title(), std::optional<std::string>("后写的"));
    EXPECT_EQ(feed->momoents()[1].title(), std::optional<std::string>("先写的"));
    topics->setMemCacheArray({});
}

TEST_F(MomentScreensTest, CellKindsAndTheTrashOfOwnMoments)
{
    signIn(kTeacherPhone, 4);
    json list = json::array({topicJson(3, "一张", "2015-01-03 09:00:00", 1),
                             topicJson(2, "两张", "2015-01-02 09:00:00", 2, "18", "李老师"),
                             topicJson(1, "没有", "2015-01-01 09:00:00", 0)});
    setTopics(kTeacherPhone, list);
    auto feed = openFeed();
    ui::TableView* table = feed->aTableView();
    ASSERT_EQ(table->numberOfRows(0), 3);
    const struct {
        int row;
        const char* kind;
        bool trash;
    } rows[] = {{0, "NiceTopicCell", true}, {1, "MoreLayoutNiceTopicCell", false}, {2, "MoreLayoutNiceTopicCell", true}};
    for (const auto& r : rows) {
        table->scrollToRow({0, r.row}, ui::TableView::ScrollPosition::Top, false);
        pump();
        auto* cell = dynamic_cast<NiceTopicCell*>(table->cellForRow({0, r.row}));
        ASSERT_NE(cell, nullptr) << r.row;
        EXPECT_EQ(cell->reuseIdentifier(), QString::fromLatin1(r.kind)) << r.row;
        EXPECT_EQ(!cell->trashButton()->isHidden(), r.trash) << r.row;
        // The content and 20, rounded up to whole points.
        EXPECT_EQ(table->rectForRow({0, r.row}).height(),
                  std::ceil(NiceTopicCell::calculateHeightForContent(feed->momoents()[static_cast<size_t>(r.row)],
                                                                     false, services()) +
                            20));
    }
}

TEST_F(MomentScreensTest, CommentLikeAndDeleteGoToTheStoreAndTheService)
{
    signIn(kTeacherPhone, 4);
    setTopics(kTeacherPhone, json::array({topicJson(7, "春游", "2015-01-03 09:00:00"),
                                          topicJson(6, "画画", "2015-01-02 09:00:00")}));
    auto feed = openFeed();
    ASSERT_EQ(feed->momoents().size(), 2u);
    model::TopicInfo topic = feed->momoents()[0];
    auto* cell = dynamic_cast<NiceTopicCell*>(feed->aTableView()->cellForRow({0, 0}));
    ASSERT_NE(cell, nullptr);

    // Empty text: the toast, nothing sent or stored.
    feed->commentButtonClicked(*cell, topic, std::nullopt);
    feed->sendKeyClicked(QString());
    EXPECT_EQ(toastText(), QStringLiteral("请输入内容"));
    EXPECT_TRUE(topic.comments().empty());

    feed->sendKeyClicked(QStringLiteral("真好 #[face/png/f_static_002.png]#"));
    ASSERT_TRUE(runUntil([&] { return !topic.comments().empty(); })) << "stored on its queue";
    std::vector<model::Comment> stored = topic.comments();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].index(), -1);
    EXPECT_EQ(stored[0].content(), std::optional<std::string>("真好 #[face/png/f_static_002.png]#"));
    EXPECT_EQ(stored[0].sender().name(), std::optional<std::string>("张老师"));
    EXPECT_EQ(stored[0].sendTime(), std::optional<std::string>("2015-03-04 10:05:00"));
    ASSERT_TRUE(waitForRequest("user_discuss_topic"));
    const json c = web.requestsFor("user_discuss_topic").front().content;
    EXPECT_EQ(c.value("topic_index", ""), "7");
    EXPECT_EQ(c.value("receiver_user_index", ""), "0");

    feed->supportButtonClicked(*cell, topic);
    ASSERT_TRUE(runUntil([&] { return !feed->momoents()[0].supportArray().empty(); })) << "stored on its queue";
    EXPECT_EQ(feed->momoents()[0].supportArray(), (std::vector<std::string>{"张老师"}));
    ASSERT_TRUE(waitForRequest("user_support_topic"));
    EXPECT_EQ(web.requestsFor("user_support_topic").front().content.value("topic_index", ""), "7");

    feed->deleteButtonClicked(*cell, topic);
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
    EXPECT_EQ(ui::AlertView::visibleAlerts()[0]->message(), QStringLiteral("确定要删除该条精彩瞬间吗？"));
    ui::AlertView::visibleAlerts()[0]->clickButton(0);
    pump();
    EXPECT_EQ(feed->momoents().size(), 2u);
    feed->deleteButtonClicked(*cell, topic);
    ui::AlertView::visibleAlerts()[0]->clickButton(1);
    pump();
    ASSERT_EQ(feed->momoents().size(), 1u);
    EXPECT_EQ(feed->momoents()[0].index(), 6);
    ASSERT_TRUE(runUntil([&] {
        topics->reload();
        return topics->localTopics().size() == 1;
    })) << "deleted on its queue";
    ASSERT_TRUE(waitForRequest("del_topic"));
    EXPECT_EQ(web.requestsFor("del_topic").front().content.value("topic_index", ""), "7");
}

// The whole road of a like from the cell's button: one request, the name once, the
// button "已赞" after the row is read again from the store, a second tap refused by the
// cell, and the mark kept through a refresh that brings the service's own like back.
TEST_F(MomentScreensTest, ALikeSticksThroughTheStoreAndASecondOneIsRefused)
{
    signIn(kTeacherPhone, 4);
    setTopics(kTeacherPhone, json::array({topicJson(7, "春游", "2015-01-03 09:00:00")}));
    auto feed = openFeed();
    ASSERT_EQ(feed->momoents().size(), 1u);
    auto rowCell = [&] { return dynamic_cast<NiceTopicCell*>(feed->aTableView()->cellForRow({0, 0})); };
    ASSERT_NE(rowCell(), nullptr);
    EXPECT_EQ(rowCell()->supportButton()->currentTitle(), QStringLiteral("点赞"));

    platform::ScopedLogCapture log;
    rowCell()->supportButton()->tap();
    EXPECT_EQ(rowCell()->supportButton()->currentTitle(), QStringLiteral("已赞")) << "at once";
    advance(0.4); // the icon's two pulses, then the screen hears of the like
    pump();
    ASSERT_TRUE(waitForRequest("user_support_topic"));
    ASSERT_TRUE(runUntil([&] { return !feed->momoents()[0].supportArray().empty(); })) << "stored on its queue";
    EXPECT_EQ(feed->momoents()[0].supportArray(), (std::vector<std::string>{"张老师"}));
    EXPECT_TRUE(feed->momoents()[0].selfSupport());
    topics->reload();
    ASSERT_EQ(topics->localTopics().size(), 1u);
    EXPECT_TRUE(topics->localTopics()[0].selfSupport());
    ASSERT_NE(rowCell(), nullptr);
    EXPECT_EQ(rowCell()->supportButton()->currentTitle(), QStringLiteral("已赞"));
    EXPECT_NE(rowCell()->zanImageView()->image(), ui::Image::named(QStringLiteral("lbs_list_icon_zan.png")));
    EXPECT_FALSE(log.contains("read-only")) << "the cell leaves the stored record to the screen";

    rowCell()->supportButton()->tap();
    EXPECT_EQ(toastText(), QStringLiteral("您已经赞过了"));
    advance(1.0);
    pump();
    // A comment queued after it comes out of the same serial queue: once it has arrived,
    // a second like would have too.
    feed->commentButtonClicked(*rowCell(), feed->momoents()[0], std::nullopt);
    feed->sendKeyClicked(QStringLiteral("好"));
    ASSERT_TRUE(waitForRequest("user_discuss_topic"));
    EXPECT_EQ(web.requestsFor("user_support_topic").size(), 1u);
    EXPECT_EQ(feed->momoents()[0].supportArray(), (std::vector<std::string>{"张老师"}));

    // The service now lists the like under the user's index: a refresh keeps it marked.
    feed->refresh();
    waitIdle(feed);
    pump();
    ASSERT_EQ(feed->momoents().size(), 1u);
    EXPECT_EQ(feed->momoents()[0].supportArray(), (std::vector<std::string>{"张老师"}));
    EXPECT_TRUE(feed->momoents()[0].selfSupport());
    ASSERT_NE(rowCell(), nullptr);
    EXPECT_EQ(rowCell()->supportButton()->currentTitle(), QStringLiteral("已赞"));
    // The refused second like's toast has gone by the time a person looks at the row.
    for (int i = 0; i < 20 && !toastText().isEmpty(); ++i)
        advance(0.25);
    EXPECT_TRUE(toastText().isEmpty());
    EXPECT_FALSE(settledShot(feed->view(), "moments_liked").isEmpty());
}

TEST_F(MomentScreensTest, DeletingAPendingMomentWithdrawsItAndSendsNothing)
{
    signIn(kTeacherPhone, 4);
    setTopics(kTeacherPhone, json::array({topicJson(7, "春游", "2015-01-03 09:00:00")}));
    // The picture's upload answers slowly: the user deletes the moment while it goes on.
    model::Image photo;
    photo.width = photo.height = 16;
    photo.rgba.assign(16 * 16 * 4, 0x80);
    web.setUploadFault(kv::encodeJpeg(photo, 0.5)->size(), {false, -1, 1, std::chrono::milliseconds(1000)});
    auto feed = openFeed();
    ASSERT_EQ(session->sendNiceMoment("写了一半", "0", "", {photo}, "5", "3"), 0);
    pump();
    ASSERT_EQ(feed->momoents().size(), 2u);
    const model::TopicInfo pending = feed->momoents()[0];
    ASSERT_EQ(pending.index(), -1);
    auto* cell = dynamic_cast<NiceTopicCell*>(feed->aTableView()->cellForRow({0, 0}));
    ASSERT_NE(cell, nullptr);
    EXPECT_FALSE(cell->trashButton()->isHidden()) << "the user's own moment";
    ASSERT_TRUE(runUntil([&] { return !web.requestsFor("get_uploadfile_token").empty(); }));

    feed->deleteButtonClicked(*cell, pending);
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
    ui::AlertView::visibleAlerts()[0]->clickButton(1);
    pump();
    ASSERT_EQ(feed->momoents().size(), 1u);
    EXPECT_EQ(feed->momoents()[0].index(), 7);
    EXPECT_TRUE(topics->memCacheArray().empty());

    // The upload ends; the moment is not published, and no deletion names it.
    auto uploaded = std::async(std::launch::async, [s = session.get()] { s->waitForUploadQueue(); });
    ASSERT_TRUE(runUntil([&] { return uploaded.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    pump();
    EXPECT_TRUE(web.requestsFor("send_topic").empty());
    EXPECT_EQ(feed->momoents().size(), 1u);
    // The session's worker sends in order: a like queued now goes out after any deletion.
    auto* kept = dynamic_cast<NiceTopicCell*>(feed->aTableView()->cellForRow({0, 0}));
    ASSERT_NE(kept, nullptr);
    feed->supportButtonClicked(*kept, feed->momoents()[0]);
    ASSERT_TRUE(waitForRequest("user_support_topic"));
    EXPECT_TRUE(web.requestsFor("del_topic").empty());
}

class ChangeKeptMomentsFeed : public MomentScreensTest {};

// The delete alert of a pending moment stays open while the moment is published and its
// row gives way to the stored one: "确定" then deletes the published moment from the
// feed, the store and the service.
TEST_F(ChangeKeptMomentsFeed, AMomentPublishedWhileItsDeleteAlertIsOpenIsDeleted)
{
    signIn(kTeacherPhone, 4);
    setTopics(kTeacherPhone, json::array({topicJson(7, "春游", "2015-01-03 09:00:00")}));
    standin::ActionHandler real = web.action("send_topic");
    ASSERT_TRUE(real);
    web.setAction("send_topic", [real](const standin::RecordedRequest& req) {
        standin::Reply reply = real(req);
        reply.delay = std::chrono::seconds(30);
        return reply;
    });
    auto feed = openFeed();
    ASSERT_EQ(session->sendNiceMoment("马上删", "0", "", {}, "5", "3"), 0);
    pump();
    ASSERT_EQ(feed->momoents().size(), 2u);
    const model::TopicInfo pending = feed->momoents()[0];
    ASSERT_EQ(pending.index(), -1);
    ASSERT_TRUE(runUntil([&] { return web.heldCount() == 1; })) << "send_topic on the wire";
    auto* cell = dynamic_cast<NiceTopicCell*>(feed->aTableView()->cellForRow({0, 0}));
    ASSERT_NE(cell, nullptr);
    feed->deleteButtonClicked(*cell, pending);
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);

    // Published while the alert is open: the pending row gives way to the stored one.
    web.releaseHeld();
    ASSERT_TRUE(runUntil([&] { return !feed->momoents().empty() && feed->momoents()[0].index() > 7; }));
    const int32_t published = feed->momoents()[0].index();
    ASSERT_EQ(feed->momoents().size(), 2u);

    ui::AlertView::visibleAlerts()[0]->clickButton(1);
    pump();
    ASSERT_EQ(feed->momoents().size(), 1u) << "its row goes at once";
    EXPECT_EQ(feed->momoents()[0].index(), 7);
    EXPECT_TRUE(runUntil([&] {
        topics->reload();
        for (const model::TopicInfo& t : topics->localTopics()) {
            if (t.index() == published)
                return false;
        }
        return true;
    })) << "not in the store once its deletion has run";
    ASSERT_TRUE(waitForRequest("del_topic"));
    EXPECT_EQ(web.requestsFor("del_topic").front().content.value("topic_index", ""), std::to_string(published));
    ASSERT_TRUE(driveUntil([&] {
        for (const auto& t : web.accountData(kTeacherPhone).value("topics", json::array())) {
            if (t.value("index", "") == std::to_string(published))
                return false;
        }
        return true;
    })) << "deleted on the service";
}

TEST_F(MomentScreensTest, ACoveredFeedRebuildsOnlyWhenShownAgain)
{
    signIn(kTeacherPhone, 4);
    setTopics(kTeacherPhone, days(2));
    auto feed = openFeed();
    feed->enterMomentsDetailView(feed->momoents()[0]);
    advance(1);
    ASSERT_NE(nav->topViewController(), feed.get());
    platform::NotificationCenter::defaultCenter().post(kv::kReloadNiceMoment);
    pump();
    EXPECT_TRUE(feed->needReLoadData());
    nav->popViewController(false);
    pump();
    EXPECT_FALSE(feed->needReLoadData());
}

TEST_F(MomentScreensTest, AnotherActiveBabyMakesTheNextShowingAskAfresh)
{
    signIn(kTeacherPhone, 4);
    setTopics(kTeacherPhone, days(2));
    auto feed = openFeed();
    ASSERT_EQ(web.requestsFor("get_topic").size(), 1u);
    feed->enterMomentsDetailView(feed->momoents()[0]);
    advance(1);
    platform::NotificationCenter::defaultCenter().post(kChangeActiveBaby);
    pump();
    EXPECT_EQ(web.requestsFor("get_topic").size(), 1u); // nothing while covered
    nav->popViewController(false);
    pump();
    waitIdle(feed);
    EXPECT_EQ(web.requestsFor("get_topic").size(), 2u);
}

TEST_F(MomentScreensTest, TheCommentBarRidesTheKeyboardAndTheTapLivesOnlyWhileItIsUp)
{
    signIn(kTeacherPhone, 4);
    setTopics(kTeacherPhone, days(1));
    auto feed = openFeed();
    MomentCommentBar& bar = feed->commentBar();
    const double h = feed->view()->bounds().height();
    EXPECT_EQ(bar.inputView()->frame().y(), h);
    EXPECT_FALSE(bar.tapRecognizer()->isEnabled());
    bar.focus();
    advance(0.5);
    EXPECT_TRUE(bar.keyboardVisible());
    EXPECT_TRUE(bar.tapRecognizer()->isEnabled());
    EXPECT_LT(bar.inputView()->frame().y(), h - MomentCommentBar::kHeight);
    EXPECT_FALSE(feed->aTableView()->isUserInteractionEnabled());
    bar.hideKeyboard();
    advance(0.5);
    EXPECT_FALSE(bar.keyboardVisible());
    EXPECT_FALSE(bar.tapRecognizer()->isEnabled());
    EXPECT_EQ(bar.inputView()->frame().y(), h);
    EXPECT_TRUE(feed->aTableView()->isUserInteractionEnabled());
}

TEST_F(MomentScreensTest, ADragOnTheFeedHidesTheKeyboardOnlyWhileItIsUp)
{
    signIn(kTeacherPhone, 4);
    setTopics(kTeacherPhone, days(1));
    auto feed = openFeed();
    MomentCommentBar& bar = feed->commentBar();
    ui::GestureRecognizer* pan = bar.panRecognizer();
    ASSERT_NE(pan, nullptr);
    const QPointF from = feed->view()->mapTo(&app().window(), QPoint(180, 200));
    EXPECT_FALSE(pan->shouldReceiveTouch(*pan));
    bar.focus();
    advance(0.5);
    ASSERT_TRUE(bar.keyboardVisible());
    EXPECT_TRUE(pan->shouldReceiveTouch(*pan));
    EXPECT_TRUE(bar.tapRecognizer()->shouldReceiveTouch(*bar.tapRecognizer()));
    EXPECT_FALSE(pan->shouldRecognizeSimultaneously(*pan, *bar.tapRecognizer()));
    uitest::dragFrom(&app().window(), from, from + QPointF(0, -80));
    EXPECT_EQ(pan->state(), ui::GestureRecognizer::State::Ended);
    advance(0.5);
    EXPECT_FALSE(bar.keyboardVisible());
    EXPECT_EQ(bar.inputView()->frame().y(), feed->view()->bounds().height());
    EXPECT_TRUE(feed->aTableView()->isUserInteractionEnabled());
    EXPECT_FALSE(pan->shouldReceiveTouch(*pan));
}

TEST_F(MomentScreensTest, AStatusBarTapScrollsTheFeedNotARowsGrid)
{
    signIn(kTeacherPhone, 4);
    setTopics(kTeacherPhone, days(10));
    auto feed = openFeed();
    ui::TableView* list = feed->aTableView();
    list->setContentOffset(QPointF(0, 400));
    ASSERT_GT(list->contentOffset().y(), 0) << "the feed is long enough to scroll";
    int grids = 0;
    for (QWidget* w : list->findChildren<QWidget*>()) {
        if (auto* grid = dynamic_cast<ui::CollectionView*>(w)) {
            ++grids;
            EXPECT_FALSE(grid->scrollsToTop());
        }
    }
    EXPECT_GT(grids, 0);
    uitest::tapAt(&app().window(), QPointF(150, 10));
    advance(1);
    EXPECT_EQ(list->contentOffset().y(), -list->contentInset().top);
}

// --- Detail -------------------------------------------------------------------------------

// The feed's post button, the only way to post a moment: the bar's add item, a plus
// sign of icon size, not a thin character.
class OwnListsAndTextsBar : public MomentScreensTest {};

TEST_F(OwnListsAndTextsBar, ThePostButtonIsTheBarsAddSign)
{
    signIn(kTeacherPhone, 4);
    setTopics(kTeacherPhone, json::array({topicJson(1, "春游", "2015-01-03 09:00:00")}));
    std::vector<std::string> opened;
    kv::ScreenServices s = services();
    s.makeScreen = [&opened](const std::string& name) {
        opened.push_back(name);
        return std::shared_ptr<ui::ViewController>();
    };
    auto feed = std::make_shared<MomentsViewController>(s);
    screens.push_back(feed);
    push(feed);
    waitIdle(feed);
    pump();
    auto* post = dynamic_cast<ui::Button*>(nav->navigationBar()->rightView());
    ASSERT_NE(post, nullptr);
    EXPECT_EQ(feed->navigationItem().rightBarButtonItem->systemItem(), ui::BarButtonItem::SystemItem::Add);
    // The drawn sign, 2 pixels a point: at least 18 points across and as high.
    const QImage drawn = ui::renderView(post);
    QRect sign;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (qAlpha(drawn.pixel(x, y)) > 128)
                sign |= QRect(x, y, 1, 1);
    EXPECT_GE(sign.width() / 2.0, 18) << "the sign is " << sign.width() / 2.0 << " points wide";
    EXPECT_GE(sign.height() / 2.0, 18) << "the sign is " << sign.height() / 2.0 << " points high";
    EXPECT_FALSE(settledShot(&app().window(), "moments_feed_bar").isEmpty());
    post->tap();
    EXPECT_EQ(opened, std::vector<std::string>{"ComposeMsgController"}) << "it opens the composer";
}

// What the teacher types as a comment in the feed stays while a refresh rebuilds the
// feed under it, the keyboard up; the send button sends it.
class TypedTextMomentsFeed : public MomentScreensTest {};

TEST_F(TypedTextMomentsFeed, TheTypedCommentOutlivesARefreshAndIsSent)
{
    const QString typed = QStringLiteral("孩子们真开心");
    signIn(kTeacherPhone, 4);
    setTopics(kTeacherPhone,
              json::array({topicJson(7, "春游", "2015-01-03 09:00:00"), topicJson(6, "画画", "2015-01-02 09:00:00")}));
    auto feed = openFeed();
    ASSERT_EQ(feed->momoents().size(), 2u);
    auto* cell = dynamic_cast<NiceTopicCell*>(feed->aTableView()->cellForRow({0, 0}));
    ASSERT_NE(cell, nullptr);
    uitest::tapOn(cell->comentButton2());
    advance(0.5);
    ui::TextView* text = feed->commentBar().inputView()->textView();
    ASSERT_TRUE(text->isFirstResponder()) << "the comment button did not bring the keyboard";
    ASSERT_TRUE(uitest::typeText(typed));

    platform::NotificationCenter::defaultCenter().post(kv::kReloadNiceMoment);
    advance(1);
    EXPECT_EQ(text->text(), typed) << "what was typed is gone";
    EXPECT_TRUE(text->isFirstResponder()) << "the refresh took the keyboard";

    uitest::tapOn(uitest::findView<ui::Button>(feed->commentBar().inputView(), "sendButton"));
    ASSERT_TRUE(waitForRequest("user_discuss_topic"));
    const json c = web.requestsFor("user_discuss_topic").front().content;
    EXPECT_EQ(c.value("topic_index", ""), "7");
    EXPECT_EQ(platform::base64Decode(c.value("content", "")).value_or(""), typed.toStdString());
}

class MomentDetailTest : public MomentScreensTest {
protected:
    std::shared_ptr<MovementDetailViewController> openDetail(int topicIndex)
    {
        topics->reload();
        for (const model::TopicInfo& t : topics->localTopics()) {
            if (t.index() != topicIndex)
                continue;
            auto detail = std::make_shared<MovementDetailViewController>(services());
            detail->setNiceTopic(t);
            screens.push_back(detail);
            push(detail);
            return detail;
        }
        return nullptr;
    }
};

TEST_F(MomentDetailTest, RowsRepliesByIndexAndSending)
{
    signIn(kTeacherPhone, 4);
    json t = topicJson(7, "春游", "2015-01-03 09:00:00");
    t["discuss"] = json::array({commentJson(1, "19", "王伟", "第一", "2015-01-03 10:00:00"),
                                commentJson(2, "17", "张老师", "我的", "2015-01-03 10:01:00"),
                                commentJson(3, "19", "王伟", "第二", "2015-01-03 10:02:00"),
                                // someone else named as the user
                                commentJson(4, "30", "张老师", "同名", "2015-01-03 10:03:00")});
    setTopics(kTeacherPhone, json::array({t, topicJson(6, "空", "2015-01-02 09:00:00")}));
    auto feed = openFeed();
    auto empty = openDetail(6);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->aTableView()->numberOfRows(0), 1);
    EXPECT_FALSE(empty->willSelectRow(*empty->aTableView(), {0, 0}).has_value());
    nav->popViewController(false);
    pump();

    auto detail = openDetail(7);
    ASSERT_TRUE(detail);
    ui::TableView& table = *detail->aTableView();
    ASSERT_EQ(table.numberOfRows(0), 5);
    auto* row1 = dynamic_cast<MoreLabelCell*>(table.cellForRow({0, 1}));
    ASSERT_NE(row1, nullptr);
    EXPECT_EQ(row1->titleLabel()->text(), QStringLiteral("王伟"));

    // One's own comment.
    EXPECT_FALSE(detail->willSelectRow(table, {0, 2}).has_value());
    EXPECT_EQ(toastText(), QStringLiteral("您不能对自己进行回复!"));
    EXPECT_FALSE(detail->commentBar().keyboardVisible());

    // A person sharing the user's name is somebody else, and can be answered.
    ASSERT_TRUE(detail->willSelectRow(table, {0, 4}).has_value());
    detail->didSelectRow(table, {0, 4});
    ASSERT_TRUE(detail->readyToComment());
    EXPECT_EQ(detail->readyToComment()->index(), 4);

    // Any comment of a person answers that person's last one.
    ASSERT_TRUE(detail->willSelectRow(table, {0, 1}).has_value());
    detail->didSelectRow(table, {0, 1});
    ASSERT_TRUE(detail->readyToComment());
    EXPECT_EQ(detail->readyToComment()->index(), 3);
    advance(0.5);
    EXPECT_TRUE(detail->commentBar().keyboardVisible());

    int reloads = 0;
    platform::NotificationCenter::defaultCenter().addObserver(kv::kReloadNiceMoment, this,
                                              [&](const platform::Notification&) { ++reloads; });
    detail->sendKeyClicked(QStringLiteral("谢谢"));
    ASSERT_TRUE(runUntil([&] { return reloads == 1; })) << "stored on its queue";
    EXPECT_EQ(table.numberOfRows(0), 6);
    auto* last = dynamic_cast<MoreLabelCell*>(table.cellForRow({0, 5}));
    if (!last) {
        table.scrollToRow({0, 5}, ui::TableView::ScrollPosition::Bottom, false);
        pump();
        last = dynamic_cast<MoreLabelCell*>(table.cellForRow({0, 5}));
    }
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->secLabel()->text(), QStringLiteral("2015-03-04 10:05:00"));
    ASSERT_TRUE(waitForRequest("user_discuss_topic"));
    const json c = web.requestsFor("user_discuss_topic").front().content;
    EXPECT_EQ(c.value("topic_index", ""), "7");
    EXPECT_EQ(c.value("receiver_user_index", ""), "19");

    // A like that returns 0 announces itself too; a confirmed deletion pops.
    auto* top = dynamic_cast<NiceTopicCell*>(table.cellForRow({0, 0}));
    if (!top) {
        table.scrollToRow({0, 0}, ui::TableView::ScrollPosition::Top, false);
        pump();
        top = dynamic_cast<NiceTopicCell*>(table.cellForRow({0, 0}));
    }
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top->expandAll());
    detail->supportButtonClicked(*top, *detail->niceTopic());
    ASSERT_TRUE(runUntil([&] { return reloads == 2; })) << "stored on its queue";
    detail->deleteButtonClicked(*top, *detail->niceTopic());
    ui::AlertView::visibleAlerts()[0]->clickButton(1);
    advance(1);
    ASSERT_TRUE(runUntil([&] { return reloads == 3; })) << "deleted on its queue";
    EXPECT_EQ(nav->topViewController(), feed.get());
    ASSERT_EQ(feed->momoents().size(), 1u);
    EXPECT_EQ(feed->momoents()[0].index(), 6);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// What the teacher types as an answer in the detail stays while a moment published
// meanwhile makes the detail fill its rows again, the keyboard still up, and while another
// screen covers the detail, whose editing ends under it; the send button sends it.
class TypedTextMomentDetail : public MomentDetailTest {};

TEST_F(TypedTextMomentDetail, TheTypedAnswerOutlivesARefreshAndIsSent)
{
    const QString typed = QStringLiteral("谢谢王伟妈妈");
    signIn(kTeacherPhone, 4);
    json t = topicJson(7, "春游", "2015-01-03 09:00:00");
    t["discuss"] = json::array({commentJson(1, "19", "王伟", "第一", "2015-01-03 10:00:00")});
    setTopics(kTeacherPhone, json::array({t}));
    auto feed = openFeed();
    auto detail = openDetail(7);
    ASSERT_TRUE(detail);
    ui::TableView& table = *detail->aTableView();
    ASSERT_EQ(table.numberOfRows(0), 2);
    ui::TableViewCell* comment = table.cellForRow({0, 1});
    ASSERT_NE(comment, nullptr);
    uitest::tapOn(comment);
    advance(0.5);
    ASSERT_TRUE(detail->readyToComment()) << "the tap on the comment did not start an answer";
    ui::TextView* text = detail->commentBar().inputView()->textView();
    ASSERT_TRUE(text->isFirstResponder());
    ASSERT_TRUE(uitest::typeText(typed));

    platform::NotificationCenter::defaultCenter().post(kv::kReloadNiceMoment);
    advance(1);
    EXPECT_EQ(text->text(), typed) << "what was typed is gone";

    // Another screen over the detail: the bar's editing ends under it, the text waits.
    coverAndUncover(*text, typed);

    // The bar went down with the keyboard: the comment again brings it back, the text in it.
    comment = table.cellForRow({0, 1});
    ASSERT_NE(comment, nullptr);
    uitest::tapOn(comment);
    advance(0.5);
    ASSERT_TRUE(text->isFirstResponder());
    EXPECT_EQ(text->text(), typed) << "what was typed is gone";
    uitest::tapOn(uitest::findView<ui::Button>(detail->commentBar().inputView(), "sendButton"));
    ASSERT_TRUE(waitForRequest("user_discuss_topic"));
    const json c = web.requestsFor("user_discuss_topic").front().content;
    EXPECT_EQ(c.value("topic_index", ""), "7");
    EXPECT_EQ(platform::base64Decode(c.value("content", "")).value_or(""), typed.toStdString());
}

// A peer's comment of 4 MB: its row is measured for the part its label lays out, the
// start and "…", so the measure costs the main thread a part's layout, not the whole
// text's, and the row stands as tall as what it shows.
class OffTheMainThreadMomentComment : public MomentDetailTest {};

TEST_F(OffTheMainThreadMomentComment, A4MbCommentsRowIsMeasuredForItsLaidOutPart)
{
    signIn(kTeacherPhone, 4);
    std::string longText;
    const std::string line = "今天孩子们在园里玩得很好，老师辛苦了 ";
    while (longText.size() < 4u * 1024 * 1024)
        longText += line;
    json t = topicJson(7, "春游", "2015-01-03 09:00:00");
    t["discuss"] = json::array({commentJson(1, "19", "王伟", longText, "2015-01-03 10:00:00"),
                                commentJson(2, "20", "李娜", "好的", "2015-01-03 10:01:00")});
    {
        uitest::TestBodyWork storing; // the fixture's own store
        ASSERT_TRUE(topics->cacheTopic(json::array({t}), ""));
    }
    auto detail = openDetail(7);
    ASSERT_TRUE(detail);
    ui::TableView& table = *detail->aTableView();
    ASSERT_EQ(table.numberOfRows(0), 3);

    const std::uint64_t before = ui::TextFrame::unitsGivenOnThisThread();
    const double height = detail->heightForRow(table, {0, 1});
    const std::uint64_t laidOut = ui::TextFrame::unitsGivenOnThisThread() - before;
    // The row's own measure and its label's, each of the part.
    EXPECT_LE(laidOut, 2u * static_cast<std::uint64_t>(kv::kLaidOutTextLimit))
        << "the row's height laid out the whole comment";
    const QString part = kv::laidOutPartOfUtf8(longText);
    EXPECT_GE(height, MoreLabelCell::calculateHeight(part) + 10);

    // The row shows the start and "…", with no blank space after it.
    table.scrollToRow({0, 1}, ui::TableView::ScrollPosition::Top, false);
    pump();
    auto* row = dynamic_cast<MoreLabelCell*>(table.cellForRow({0, 1}));
    ASSERT_NE(row, nullptr);
    row->layoutIfNeeded();
    QImage drawn(row->thirdLabel()->size(), QImage::Format_ARGB32_Premultiplied);
    row->thirdLabel()->render(&drawn);
    ASSERT_NE(row->thirdLabel()->textFrame(), nullptr);
    EXPECT_EQ(row->thirdLabel()->attributedText()->string(), part);
    EXPECT_EQ(row->thirdLabel()->textFrame()->visibleStringRange().end(), part.size()) << "the ellipsis is shown";
    const double textEnds = row->thirdLabel()->frame().y() + row->thirdLabel()->textFrame()->usedSize().height();
    EXPECT_LT(height - textEnds, 20) << "blank space under the ellipsis";
    EXPECT_FALSE(settledShot(&app().window(), "moment_detail_long_comment").isEmpty());
    table.scrollToRow({0, 2}, ui::TableView::ScrollPosition::Bottom, false);
    pump();
    EXPECT_FALSE(settledShot(&app().window(), "moment_detail_long_comment_end").isEmpty());
}

class OneFrameMoments : public MomentDetailTest {};

// A comment, a like and a delete while a long unit holds the store's queue: each tap ends
// at once, and the feed and the detail show what was stored once the queue lets go.
TEST_F(OneFrameMoments, CommentLikeAndDeleteNeverWaitForTheStoresQueue)
{
    signIn(kTeacherPhone, 4);
    setTopics(kTeacherPhone,
              json::array({topicJson(7, "春游", "2015-01-03 09:00:00"), topicJson(6, "画画", "2015-01-02 09:00:00")}));
    auto feed = openFeed();
    ASSERT_EQ(feed->momoents().size(), 2u);
    const model::TopicInfo topic = feed->momoents()[0];
    auto* cell = dynamic_cast<NiceTopicCell*>(feed->aTableView()->cellForRow({0, 0}));
    ASSERT_NE(cell, nullptr);
    {
        HeldStore held(*store);
        feed->commentButtonClicked(*cell, topic, std::nullopt);
        feed->sendKeyClicked(QStringLiteral("真好"));
        feed->supportButtonClicked(*cell, topic);
        EXPECT_FALSE(held.ended()) << "a tap waited for the unit before it";
        pump();
        EXPECT_TRUE(feed->momoents()[0].comments().empty()) << "stored behind the held unit";
        EXPECT_TRUE(feed->momoents()[0].supportArray().empty());
    }
    // The row is read again from the store once both are stored.
    ASSERT_TRUE(runUntil([&] { return feed->momoents()[0].comments().size() == 1; }));
    ASSERT_TRUE(runUntil([&] { return feed->momoents()[0].supportArray().size() == 1; }));
    EXPECT_EQ(feed->momoents()[0].comments()[0].content(), std::optional<std::string>("真好"));
    EXPECT_EQ(feed->momoents()[0].supportArray(), (std::vector<std::string>{"张老师"}));

    // The detail tells the feed of a comment once it is stored, and is shown with it.
    auto detail = openDetail(7);
    ASSERT_TRUE(detail);
    ASSERT_EQ(detail->aTableView()->numberOfRows(0), 2);
    int reloads = 0;
    platform::NotificationCenter::defaultCenter().addObserver(kv::kReloadNiceMoment, this,
                                                              [&](const platform::Notification&) { ++reloads; });
    {
        HeldStore held(*store);
        detail->commentButtonClicked(*dynamic_cast<NiceTopicCell*>(detail->aTableView()->cellForRow({0, 0})),
                                     *detail->niceTopic(), std::nullopt);
        detail->sendKeyClicked(QStringLiteral("再来"));
        EXPECT_FALSE(held.ended()) << "the tap waited for the unit before it";
        pump();
        EXPECT_EQ(reloads, 0) << "the feed would read the store before the comment is in it";
        EXPECT_EQ(detail->aTableView()->numberOfRows(0), 2);
    }
    ASSERT_TRUE(runUntil([&] { return reloads == 1; }));
    EXPECT_EQ(detail->aTableView()->numberOfRows(0), 3);

    // A deletion: the detail goes at once, the feed hears of it once the store has let the
    // moment go.
    {
        HeldStore held(*store);
        detail->deleteButtonClicked(*dynamic_cast<NiceTopicCell*>(detail->aTableView()->cellForRow({0, 0})),
                                    *detail->niceTopic());
        ui::AlertView::visibleAlerts()[0]->clickButton(1);
        EXPECT_FALSE(held.ended()) << "the tap waited for the unit before it";
        advance(1);
        EXPECT_EQ(nav->topViewController(), feed.get());
        EXPECT_EQ(reloads, 1);
    }
    ASSERT_TRUE(runUntil([&] { return reloads == 2; }));
    topics->reload();
    ASSERT_EQ(topics->localTopics().size(), 1u);
    EXPECT_EQ(topics->localTopics()[0].index(), 6);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

class NothingLostMomentDetail : public MomentDetailTest {};

// A comment and a like made in the detail reach the feed when the teacher goes back before
// the store has answered: the feed hears of them once they are stored, the detail gone.
TEST_F(NothingLostMomentDetail, ACommentAndALikeReachTheFeedAfterTheDetailWent)
{
    signIn(kTeacherPhone, 4);
    setTopics(kTeacherPhone, json::array({topicJson(7, "春游", "2015-01-03 09:00:00")}));
    auto feed = openFeed();
    auto detail = openDetail(7);
    ASSERT_TRUE(detail);
    std::weak_ptr<MovementDetailViewController> gone = detail;
    {
        HeldStore held(*store);
        auto* cell = dynamic_cast<NiceTopicCell*>(detail->aTableView()->cellForRow({0, 0}));
        ASSERT_NE(cell, nullptr);
        detail->commentButtonClicked(*cell, *detail->niceTopic(), std::nullopt);
        detail->sendKeyClicked(QStringLiteral("走之前"));
        detail->supportButtonClicked(*cell, *detail->niceTopic());
        nav->popViewController(false);
        detail.reset();
        std::erase_if(screens, [](const auto& s) { return dynamic_cast<MovementDetailViewController*>(s.get()); });
        pump();
        ASSERT_TRUE(gone.expired());
        EXPECT_TRUE(feed->momoents()[0].comments().empty()) << "stored behind the held unit";
    }
    ASSERT_TRUE(runUntil(
        [&] { return feed->momoents()[0].comments().size() == 1 && feed->momoents()[0].supportArray().size() == 1; }));
    EXPECT_EQ(feed->momoents()[0].comments()[0].content(), std::optional<std::string>("走之前"));
}

class FirstGlanceMomentDetail : public MomentDetailTest {
protected:
    // The moment's cell in row `row` of `table`, scrolled into view.
    NiceTopicCell* momentCell(ui::TableView& table, int row)
    {
        table.scrollToRow({0, row}, ui::TableView::ScrollPosition::Top, false);
        pump();
        return dynamic_cast<NiceTopicCell*>(table.cellForRow({0, row}));
    }

    // How many points of the white card lie under the cell's like and comment buttons, read
    // from the drawn window at the card's left margin.
    double whiteUnderButtons(NiceTopicCell& cell)
    {
        advance(0.1);
        const QImage drawn = ui::renderView(&app().window(), 2);
        ui::Button* button = cell.comentButton2();
        const double bottom = button->convertPointTo(QPointF(0, button->bounds().height()), &app().window()).y();
        const double x = cell.convertPointTo(QPointF(4, 0), &app().window()).x();
        const int px = static_cast<int>(x * 2);
        int py = static_cast<int>(std::ceil(bottom * 2));
        int white = 0;
        while (py + white < drawn.height()) {
            const QColor c = drawn.pixelColor(px, py + white);
            if (c.red() < 0xFA || c.green() < 0xFA || c.blue() < 0xFA)
                break;
            ++white;
        }
        return white / 2.0;
    }
};

// The moment's white card in the detail ends as far under its like and comment buttons
// (and the likes under them) as the card of the same moment in the feed.
TEST_F(FirstGlanceMomentDetail, TheCardKeepsTheFeedsRoomUnderItsButtons)
{
    signIn(kTeacherPhone, 4);
    json liked = topicJson(6, "秋游", "2015-01-02 09:00:00");
    liked["support"] = json::array({{{"user_index", "1"}, {"user_name", "王伟"}}});
    setTopics(kTeacherPhone, json::array({topicJson(7, "春游", "2015-01-03 09:00:00"), liked}));
    auto feed = openFeed();
    struct Case {
        const char* what;
        int index, row;
    };
    for (const Case& c : {Case{"without likes", 7, 0}, Case{"with a like", 6, 1}}) {
        SCOPED_TRACE(c.what);
        NiceTopicCell* inFeed = momentCell(*feed->aTableView(), c.row);
        ASSERT_NE(inFeed, nullptr);
        const double feedRoom = whiteUnderButtons(*inFeed);
        auto detail = openDetail(c.index);
        ASSERT_TRUE(detail);
        pump();
        NiceTopicCell* inDetail = momentCell(*detail->aTableView(), 0);
        ASSERT_NE(inDetail, nullptr);
        const double detailRoom = whiteUnderButtons(*inDetail);
        EXPECT_GE(feedRoom, 5);
        EXPECT_NEAR(detailRoom, feedRoom, 1)
            << "the detail's card ends " << detailRoom << " points under its buttons, the feed's " << feedRoom;
        nav->popViewController(false);
        pump();
    }
}

// --- Composer -----------------------------------------------------------------------------

class FixedPhotos : public ui::PhotoSource {
public:
    explicit FixedPhotos(int n) : m_n(n) {}
    // Answers the first request only; a picker asking again after a refused choice waits.
    void choose(bool, Done done) override
    {
        if (m_answered++)
            return;
        QStringList files;
        for (int i = 0; i < m_n; ++i)
            files << path;
        done(files);
    }
    static inline QString path;

private:
    int m_n;
    int m_answered = 0;
};

// A moment of the teacher's own still being published, with one picture of its own of
// `w` x `h` pixels, as the session makes it.
model::TopicInfo pendingOwnMoment(const std::shared_ptr<platform::ObjectStore>& store, const char* title, int w, int h)
{
    model::TopicInfo pending(platform::ManagedObject::makeDetached(store->model(), model::TopicInfo::kEntity));
    model::UserInfo sender(platform::ManagedObject::makeDetached(store->model(), model::UserInfo::kEntity));
    sender.setIndex(17);
    sender.setName(std::string("张老师"));
    pending.setSender(sender);
    pending.setIndex(-1);
    pending.setAvailable(false);
    pending.setTitle(std::string(title));
    pending.setCreatTime(std::string("2015-03-04 10:04:00"));
    QImage picture(w, h, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    pending.setLocalUploadImages({*toModelImage(ui::Image(picture, 2))});
    return pending;
}

class ComposerTest : public MomentScreensTest {
protected:
    void screenshotMoments();
    std::shared_ptr<MomentsViewController> shootWholeFeed(const QString& name);

    std::shared_ptr<ComposeMsgController> openComposer(bool notice, std::optional<int64_t> kind = std::nullopt)
    {
        auto composer = std::make_shared<ComposeMsgController>(services(kind));
        composer->setComposeNoice(notice);
        screens.push_back(composer);
        push(composer);
        return composer;
    }

    // Picks `n` photos of 1500 x 1000 through the album: larger than the screen, so
    // the picker scales each down as it would a camera's, at a quarter of the cost of
    // decoding and scaling thirteen 3000 x 2000 pictures.
    void pick(ComposeMsgController& composer, int n)
    {
        const QString file = QString::fromStdString((root_ / "photo.png").string());
        if (!QFileInfo::exists(file)) {
            QImage img(1500, 1000, QImage::Format_RGB32);
            img.fill(Qt::darkGreen);
            img.save(file);
        }
        FixedPhotos::path = file;
        ui::PhotoPickerController::setSourceFactory([n] { return std::make_unique<FixedPhotos>(n); });
        composer.addGroupImage();
        ASSERT_TRUE(composer.actionSheet());
        composer.actionSheet()->clickButton(1);
        advance(1);
        // The picker reads the chosen files on the picture queue; the composer has them
        // once that has run and its answer has had its turn.
        auto ran = std::make_shared<std::atomic<bool>>(false);
        ui::PhotoPickerController::readingQueue().async([ran] { ran->store(true); });
        ASSERT_TRUE(platform::MainQueue::runUntil([&] { return ran->load(); }, std::chrono::seconds(20)));
        advance(1);
    }
};

TEST_F(ComposerTest, PhotosAreScaledByScreenClass)
{
    const ui::Image photo(QImage(3000, 2000, QImage::Format_RGB32), 1);
    const struct {
        ui::ScreenPreset preset;
        QSizeF size;
    } cases[] = {{ui::ScreenPreset::Phone375x667, {270, 180}},
                 {ui::ScreenPreset::Phone414x736, {298, 199}},
                 {ui::ScreenPreset::Phone320x568, {230, 154}}};
    for (const auto& c : cases) {
        app().setScreenPreset(c.preset);
        const ui::Image scaled = ComposeMsgController::scaledPhoto(photo);
        EXPECT_EQ(scaled.size(), c.size);
        EXPECT_EQ(scaled.scale(), 2.0);
    }
    EXPECT_EQ(AddGroupImageCell::height(std::vector<ui::Image>(0)), 95);
    EXPECT_EQ(AddGroupImageCell::height(std::vector<ui::Image>(4)), 170);
    EXPECT_EQ(AddGroupImageCell::height(std::vector<ui::Image>(9)), 245);
}

TEST_F(ComposerTest, NinePhotosAtMostAndTheMomentGoesToTheClassOfTheKind)
{
    signIn(kHeadMasterPhone, 2);
    auto composer = openComposer(false, 2);
    EXPECT_EQ(composer->title(), QStringLiteral("发布精彩瞬间"));
    EXPECT_EQ(composer->aTableView()->numberOfSections(), 2);
    composer->sendMomoent();
    EXPECT_EQ(toastText(), QStringLiteral("没有内容，请说些什么吧！"));
    EXPECT_EQ(nav->topViewController(), composer.get());

    pick(*composer, 6);
    ASSERT_EQ(composer->imageArray().size(), 6u);
    pick(*composer, 4);
    EXPECT_EQ(toastText(), QStringLiteral("图片个数超过限制"));
    EXPECT_EQ(composer->imageArray().size(), 6u);
    ui::ViewController* presented =
        composer->presentedViewController() ? composer->presentedViewController() : nav->presentedViewController();
    ASSERT_NE(dynamic_cast<ui::PhotoPickerController*>(presented), nullptr); // still open
    presented->dismissViewController(false);
    advance(1);
    pick(*composer, 3);
    ASSERT_EQ(composer->imageArray().size(), 9u);
    pump();
    auto* row = dynamic_cast<AddGroupImageCell*>(composer->aTableView()->cellForRow({1, 0}));
    ASSERT_NE(row, nullptr);
    row->layoutIfNeeded();
    EXPECT_TRUE(row->addButton()->isHidden());
    EXPECT_EQ(row->imageViews()[4]->frame().topLeft(), QPointF(15, 90));
    EXPECT_EQ(composer->imageArray()[0].size(), QSizeF(270, 180));

    int reloads = 0;
    platform::NotificationCenter::defaultCenter().addObserver(kv::kReloadNiceMoment, this,
                                              [&](const platform::Notification&) { ++reloads; });
    composer->sendMomoent(); // no text, nine photos
    EXPECT_GE(reloads, 1);
    advance(1);
    EXPECT_NE(nav->topViewController(), composer.get());
    ASSERT_TRUE(waitForRequest("send_topic"));
    const json sent = web.requestsFor("send_topic").front().content;
    EXPECT_EQ(sent.value("class_index", ""), "0");
    EXPECT_EQ(sent["images"].size(), 9u);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// "send_topic" names the class and the school the moment is for, chosen by the client
// kind: a head teacher's goes to class "0" of the session's school, a teacher's to the
// session's class and school, a parent's to the active baby's. Each account's session has
// a class and a school of its own, and the parent's baby others again.
struct MomentAddressRow {
    const char* phone;
    int64_t kind;
    const char* classIndex;
    const char* schoolIndex;
    friend void PrintTo(const MomentAddressRow& r, std::ostream* os) { *os << "kind " << r.kind; }
};

class ComposerMomentAddress : public ComposerTest, public ::testing::WithParamInterface<MomentAddressRow> {};

TEST_P(ComposerMomentAddress, TheMomentGoesToTheClassAndSchoolOfTheKind)
{
    const MomentAddressRow& row = GetParam();
    json data = web.accountData(row.phone);
    data["profile"]["classindex"] = "51";
    data["profile"]["schoolindex"] = "31";
    web.setAccountData(row.phone, data);
    signIn(row.phone, row.kind);
    if (row.kind == 6) {
        kv::model::BabyInfo baby;
        baby.index = "301";
        baby.name = "豆豆";
        baby.classIndex = "77";
        baby.schoolIndex = "88";
        babies->saveBaby(baby);
    }
    auto composer = openComposer(false, row.kind);
    pump();
    ASSERT_NE(composer->txtView(), nullptr);
    composer->txtView()->setText(QStringLiteral("春天来了"));
    composer->sendMomoent();
    advance(1);
    ASSERT_TRUE(waitForRequest("send_topic"));
    const json sent = web.requestsFor("send_topic").front().content;
    EXPECT_EQ(sent.value("class_index", "?"), row.classIndex);
    EXPECT_EQ(sent.value("school_index", "?"), row.schoolIndex);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ComposerMomentAddress,
                         ::testing::Values(MomentAddressRow{kHeadMasterPhone, 2, "0", "31"},
                                           MomentAddressRow{kTeacherPhone, 4, "51", "31"},
                                           MomentAddressRow{kParentPhone, 6, "77", "88"}),
                         [](const auto& info) { return "Kind" + std::to_string(info.param.kind); });

// The camera's whole photo is scaled on the picture queue, never on the main thread; a
// "发表" tapped meanwhile sends once it has come, with the photo.
class OffTheMainThreadComposerCamera : public ComposerTest {
protected:
    void SetUp() override
    {
        ComposerTest::SetUp();
        ui::CameraCaptureController::setDeviceFactory(
            [camera = camera] { return std::make_unique<uitest::FakeCameraDevice>(camera); });
    }
    void TearDown() override
    {
        ui::CameraCaptureController::setDeviceFactory({});
        ComposerTest::TearDown();
    }
    // The sheet's "拍照": the capture screen the composer presents, null when none.
    ui::CameraCaptureController* openCamera(ComposeMsgController& composer)
    {
        composer.addGroupImage();
        if (!composer.actionSheet())
            return nullptr;
        composer.actionSheet()->clickButton(0);
        advance(1);
        ui::ViewController* presented =
            composer.presentedViewController() ? composer.presentedViewController() : nav->presentedViewController();
        return dynamic_cast<ui::CameraCaptureController*>(presented);
    }
    std::shared_ptr<uitest::FakeCameraDevice::State> camera = std::make_shared<uitest::FakeCameraDevice::State>();
};

TEST_F(OffTheMainThreadComposerCamera, TheCamerasPhotoIsScaledOnThePictureQueueAndASendWaitsForIt)
{
    signIn(kHeadMasterPhone, 2);
    auto composer = openComposer(false, 2);
    ui::CameraCaptureController* capture = openCamera(*composer);
    ASSERT_NE(capture, nullptr);
    {
        kvtest::HeldQueue held(kv::pictureQueue());
        capture->takePicture();
        advance(1);
        EXPECT_EQ(camera->captures, 1);
        EXPECT_TRUE(composer->imageArray().empty()) << "the photo was scaled on the main thread";
        EXPECT_EQ(composer->photosBeingScaled(), 1);
        composer->sendMomoent(); // no text, the photo still being scaled
        advance(1);
        EXPECT_EQ(nav->topViewController(), composer.get()) << "sent without its photo";
        EXPECT_TRUE(web.requestsFor("send_topic").empty());
    }
    ASSERT_TRUE(runUntil([&] { return composer->photosBeingScaled() == 0; }));
    advance(1);
    ASSERT_EQ(composer->imageArray().size(), 1u);
    // 640 x 960 fitted to the 375-point screen's 270 points.
    EXPECT_EQ(composer->imageArray()[0].size(), QSizeF(180, 270));
    EXPECT_NE(nav->topViewController(), composer.get());
    ASSERT_TRUE(waitForRequest("send_topic"));
    EXPECT_EQ(web.requestsFor("send_topic").front().content["images"].size(), 1u);
}

TEST_F(OffTheMainThreadComposerCamera, AComposerGoneBeforeItsPhotoIsScaledGetsNothing)
{
    signIn(kTeacherPhone, 4);
    auto composer = openComposer(false);
    ui::CameraCaptureController* capture = openCamera(*composer);
    ASSERT_NE(capture, nullptr);
    std::weak_ptr<ComposeMsgController> watched = composer;
    auto scalings = std::make_shared<std::atomic<int>>(0);
    ComposeMsgController::setCameraScalingObserverForTesting([scalings] { scalings->fetch_add(1); });
    {
        kvtest::HeldQueue held(kv::pictureQueue());
        capture->takePicture();
        advance(1);
        nav->popViewController(false);
        screens.clear();
        composer.reset();
        advance(1);
        EXPECT_TRUE(watched.expired()) << "the scaling kept the composer";
    }
    EXPECT_TRUE(kvtest::pictureQueueRan());
    ComposeMsgController::setCameraScalingObserverForTesting({});
    EXPECT_EQ(scalings->load(), 0) << "the photo was scaled for a composer that had gone";
    EXPECT_TRUE(web.requestsFor("send_topic").empty());
}

// A "发表" tapped while the camera's photo waits on the picture queue says so: "发布中..."
// covers the composer (its back button too) until the photo has come and the moment is
// handed over, which then goes out once, with the photo.
class NothingForNobodyComposerCamera : public OffTheMainThreadComposerCamera {
protected:
    // The text of the progress overlay showing under `view`, empty when none shows.
    static QString overlayText(ui::View* view)
    {
        if (!view)
            return {};
        if (auto* hud = dynamic_cast<ui::ProgressHUD*>(view); hud && hud->isShowing())
            return hud->labelText();
        for (ui::View* v : view->subviews()) {
            const QString text = overlayText(v);
            if (!text.isEmpty())
                return text;
        }
        return {};
    }
};

TEST_F(NothingForNobodyComposerCamera, ASendWaitingForThePhotoShowsPublishingUntilTheMomentIsHandedOver)
{
    signIn(kTeacherPhone, 4);
    auto composer = openComposer(false);
    ui::CameraCaptureController* capture = openCamera(*composer);
    ASSERT_NE(capture, nullptr);
    {
        kvtest::HeldQueue held(kv::pictureQueue());
        capture->takePicture();
        advance(1);
        ASSERT_EQ(composer->photosBeingScaled(), 1);
        // The bar's items are made again as the camera goes: its "发表" now.
        auto* send = dynamic_cast<ui::Button*>(nav->navigationBar()->rightView());
        ASSERT_NE(send, nullptr);
        ASSERT_EQ(send->currentTitle(), QStringLiteral("发表"));
        send->tap();
        advance(1);
        EXPECT_EQ(overlayText(nav->view()), QStringLiteral("发布中...")) << "the tap shows nothing";
        // The overlay takes the finger: the back button does not drop the moment.
        ASSERT_TRUE(composer->navigationItem().leftBarButtonItem);
        QWidget* back = composer->navigationItem().leftBarButtonItem->customView();
        ASSERT_NE(back, nullptr);
        ui::Window& window = app().window();
        uitest::tapAt(&window, QPointF(back->mapTo(&window, back->rect().center())));
        advance(1);
        EXPECT_EQ(nav->topViewController(), composer.get()) << "left while the moment waited for its photo";
        EXPECT_TRUE(topics->memCacheArray().empty()) << "handed over without its photo";
        EXPECT_TRUE(web.requestsFor("send_topic").empty());
    }
    ASSERT_TRUE(runUntil([&] { return !topics->memCacheArray().empty(); })) << "the moment is handed over";
    ASSERT_EQ(topics->memCacheArray().size(), 1u);
    EXPECT_EQ(topics->memCacheArray()[0].localUploadImages()->size(), 1u) << "with its photo";
    advance(1);
    EXPECT_EQ(overlayText(nav->view()), QString()) << "the overlay outlives the hand-over";
    EXPECT_NE(nav->topViewController(), composer.get());
    ASSERT_TRUE(waitForRequest("send_topic"));
    ASSERT_TRUE(driveUntil([&] { return topics->memCacheArray().empty(); })) << "published";
    const auto sent = web.requestsFor("send_topic");
    ASSERT_EQ(sent.size(), 1u) << "published once";
    EXPECT_EQ(sent.front().content["images"].size(), 1u);
}

TEST_F(ComposerTest, ReturnInsertsNothingAndNoCameraOpensNothing)
{
    signIn(kTeacherPhone, 4);
    auto composer = openComposer(false);
    ui::TextView* text = composer->txtView();
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(composer->shouldChangeTextInRange(*text, {0, 0}, QStringLiteral("\n")));
    EXPECT_TRUE(composer->shouldChangeTextInRange(*text, {0, 0}, QStringLiteral("a")));

    composer->addGroupImage();
    composer->actionSheet()->clickButton(0);
    advance(1);
    EXPECT_EQ(toastText(), QStringLiteral("没有可用的摄像头"));
    EXPECT_EQ(composer->presentedViewController(), nullptr);
    EXPECT_EQ(nav->presentedViewController(), nullptr);
}

TEST_F(ComposerTest, ANoticeWaitsForTheAnswerAndARefusedOneKeepsItsText)
{
    signIn(kTeacherPhone, 4);
    int refreshes = 0;
    platform::NotificationCenter::defaultCenter().addObserver(kSendNoticeRefresh, this,
                                              [&](const platform::Notification&) { ++refreshes; });
    web.setActionReply("teacher_send_notify", standin::Reply::code(7));
    auto composer = openComposer(true);
    EXPECT_EQ(composer->title(), QStringLiteral("通知"));
    EXPECT_EQ(composer->aTableView()->numberOfSections(), 1);
    composer->txtView()->setText(QStringLiteral("明天\"六一\"活动"));
    composer->sendMomoent();
    EXPECT_TRUE(composer->isPublishing());
    waitIdle(composer);
    advance(0.5);
    EXPECT_EQ(nav->topViewController(), composer.get());
    EXPECT_EQ(composer->txtView()->text(), QStringLiteral("明天\"六一\"活动"));
    EXPECT_FALSE(toastText().isEmpty());
    EXPECT_EQ(refreshes, 0);

    web.setActionReply("teacher_send_notify", standin::Reply::ok(json::object()));
    composer->sendMomoent();
    waitIdle(composer);
    advance(1);
    EXPECT_EQ(refreshes, 1);
    EXPECT_NE(nav->topViewController(), composer.get());
    const auto sent = web.requestsFor("teacher_send_notify");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.back().content.value("content", ""), "明天\"六一\"活动");
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// --- What the teacher types stays ---------------------------------------------------------

// A photo source whose user closes the dialog without a choice.
class CancelledPhotos : public ui::PhotoSource {
public:
    void choose(bool, Done done) override { done(std::nullopt); }
};

// What the composer does while the keyboard is up, each step as the teacher does it.
enum class ComposerStep { AlbumPhoto, CameraPhoto, PickerCancelled, ShownAgain };

struct TypedTextComposerRow {
    ComposerStep step;
    const char* name;
    size_t photos; // in the moment sent
    friend void PrintTo(const TypedTextComposerRow& r, std::ostream* os) { *os << r.name; }
};

// The composer's controls, tapped where they show.
class ComposerTaps : public OffTheMainThreadComposerCamera {
protected:
    // The sheet's button at `index`, tapped where it shows.
    void tapSheetButton(ComposeMsgController& composer, int index)
    {
        ui::ActionSheet* sheet = composer.actionSheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(sheet->isVisibleSheet());
        uitest::tapAt(&app().window(), sheet->buttonFrame(index).center());
        advance(1);
    }
    // The photo row's add button, tapped where it shows.
    void tapAddButton(ComposeMsgController& composer)
    {
        auto* row = dynamic_cast<AddGroupImageCell*>(composer.aTableView()->cellForRow({1, 0}));
        ASSERT_NE(row, nullptr);
        row->layoutIfNeeded();
        ASSERT_FALSE(row->addButton()->isHidden());
        uitest::tapOn(row->addButton());
        advance(0.5);
    }
    ui::ViewController* presented() { return nav->presentedViewController(); }
};

class TypedTextComposer : public ComposerTaps, public ::testing::WithParamInterface<TypedTextComposerRow> {};

TEST_P(TypedTextComposer, WhatIsTypedStaysAndIsTheMomentsTheme)
{
    const TypedTextComposerRow& row = GetParam();
    const QString typed = QStringLiteral("今天的美术课");
    signIn(kTeacherPhone, 4);
    auto composer = openComposer(false);
    pump();
    ui::TextView* text = composer->txtView();
    ASSERT_NE(text, nullptr);
    uitest::tapOn(text);
    ASSERT_TRUE(text->isFirstResponder()) << "the tap did not begin the editing";
    ASSERT_TRUE(uitest::typeText(typed));
    ASSERT_EQ(text->text(), typed);

    switch (row.step) {
    case ComposerStep::AlbumPhoto: {
        const QString file = QString::fromStdString((root_ / "photo.png").string());
        QImage img(1500, 1000, QImage::Format_RGB32);
        img.fill(Qt::darkGreen);
        ASSERT_TRUE(img.save(file));
        FixedPhotos::path = file;
        ui::PhotoPickerController::setSourceFactory([] { return std::make_unique<FixedPhotos>(1); });
        tapAddButton(*composer);
        tapSheetButton(*composer, 1); // 从相册中选择
        ASSERT_TRUE(runUntil([&] { return composer->imageArray().size() == 1; }));
        advance(1);
        break;
    }
    case ComposerStep::CameraPhoto: {
        tapAddButton(*composer);
        tapSheetButton(*composer, 0); // 拍照
        auto* capture = dynamic_cast<ui::CameraCaptureController*>(presented());
        ASSERT_NE(capture, nullptr);
        uitest::tapOn(capture->shutterButton());
        ASSERT_TRUE(runUntil([&] { return composer->imageArray().size() == 1; }));
        advance(1);
        break;
    }
    case ComposerStep::PickerCancelled:
        ui::PhotoPickerController::setSourceFactory([] { return std::make_unique<CancelledPhotos>(); });
        tapAddButton(*composer);
        tapSheetButton(*composer, 1);
        advance(1);
        ASSERT_EQ(presented(), nullptr) << "the cancelled picker stayed";
        break;
    case ComposerStep::ShownAgain: {
        auto other = std::make_shared<ui::ViewController>();
        nav->pushViewController(other, true);
        advance(1);
        nav->popViewController(true);
        advance(1);
        break;
    }
    }
    ASSERT_EQ(nav->topViewController(), composer.get());
    ASSERT_NE(composer->txtView(), nullptr);
    EXPECT_EQ(composer->txtView()->text(), typed) << "what was typed is gone";
    EXPECT_EQ(composer->imageArray().size(), row.photos);

    auto* send = dynamic_cast<ui::Button*>(nav->navigationBar()->rightView());
    ASSERT_NE(send, nullptr);
    ASSERT_EQ(send->currentTitle(), QStringLiteral("发表"));
    uitest::tapOn(send);
    advance(1);
    ASSERT_TRUE(waitForRequest("send_topic"));
    const json sent = web.requestsFor("send_topic").front().content;
    const std::optional<std::string> theme = platform::base64Decode(sent.value("theme", ""));
    ASSERT_TRUE(theme.has_value());
    EXPECT_EQ(QString::fromStdString(*theme), typed) << "the moment went without what was typed";
    EXPECT_EQ(sent["images"].size(), row.photos);
}

INSTANTIATE_TEST_SUITE_P(, TypedTextComposer,
                         ::testing::Values(TypedTextComposerRow{ComposerStep::AlbumPhoto, "AlbumPhoto", 1},
                                           TypedTextComposerRow{ComposerStep::CameraPhoto, "CameraPhoto", 1},
                                           TypedTextComposerRow{ComposerStep::PickerCancelled, "PickerCancelled", 0},
                                           TypedTextComposerRow{ComposerStep::ShownAgain, "ShownAgain", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The composer after the teacher typed and added a photo from the album, on each phone
// width: her text above the photo, the keyboard gone with the picker.
class TypedTextComposerShot : public ComposerTaps, public ::testing::WithParamInterface<uitest::PhoneScreen> {
protected:
    TypedTextComposerShot() { screenPreset = GetParam().preset; }
};

TEST_P(TypedTextComposerShot, TheTypedTextStandsAboveThePhoto)
{
    const QString typed = QStringLiteral("今天的美术课，孩子们画了春天的花");
    signIn(kTeacherPhone, 4);
    auto composer = openComposer(false);
    pump();
    uitest::tapOn(composer->txtView());
    ASSERT_TRUE(uitest::typeText(typed));
    pick(*composer, 1);
    ASSERT_EQ(composer->imageArray().size(), 1u);
    advance(0.5);
    ASSERT_EQ(composer->txtView()->text(), typed);
    EXPECT_FALSE(ui::Keyboard::shared().isVisible()) << "the keyboard outlived the picker";
    auto* row = dynamic_cast<AddGroupImageCell*>(composer->aTableView()->cellForRow({1, 0}));
    ASSERT_NE(row, nullptr);
    row->layoutIfNeeded();
    ASSERT_EQ(row->imageViews().size(), 1u);
    ui::Window& window = app().window();
    ui::TextView* text = composer->txtView();
    const QRectF textArea(text->mapTo(&window, QPoint(0, 0)), text->frame().size());
    const QRectF photoArea(row->imageViews()[0]->mapTo(&window, QPoint(0, 0)), row->imageViews()[0]->frame().size());
    EXPECT_LT(textArea.bottom(), photoArea.top()) << "the text is not above the photo";
    EXPECT_GE(textArea.top(), 64) << "the text is under the bar";
    const QString name = GetParam().width == 375 ? QStringLiteral("composer_typed_then_photo")
                                                 : QStringLiteral("composer_typed_then_photo_%1").arg(GetParam().width);
    EXPECT_FALSE(settledShot(&window, name).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(, TypedTextComposerShot, ::testing::ValuesIn(uitest::kPhoneScreens),
                         [](const auto& info) { return "Width" + std::to_string(int(info.param.width)); });

// Nine photos at most, a camera's photo still being scaled counted among them: with eight
// held and the ninth on the picture queue the add button is gone, and a photo the camera
// still hands over (its screen was open) is refused, as one from the album is.
class RoundFaultsComposerLimit : public ComposerTaps {};

TEST_F(RoundFaultsComposerLimit, APhotoBeingScaledCountsTowardTheNine)
{
    signIn(kTeacherPhone, 4);
    auto composer = openComposer(false);
    pick(*composer, 8);
    ASSERT_EQ(composer->imageArray().size(), 8u);
    ui::CameraCaptureController* capture = openCamera(*composer);
    ASSERT_NE(capture, nullptr);
    {
        kvtest::HeldQueue held(kv::pictureQueue());
        uitest::tapOn(capture->shutterButton());
        advance(1);
        ASSERT_EQ(composer->photosBeingScaled(), 1);
        ASSERT_EQ(presented(), nullptr);
        pump();
        auto* row = dynamic_cast<AddGroupImageCell*>(composer->aTableView()->cellForRow({1, 0}));
        ASSERT_NE(row, nullptr);
        row->layoutIfNeeded();
        EXPECT_TRUE(row->addButton()->isHidden()) << "an add button for a tenth photo";

        // A camera screen for the composer open all the same (a sheet shown before the
        // button went): its photo is refused.
        auto again = std::make_shared<ui::CameraCaptureController>();
        again->setDelegate(composer.get());
        nav->presentViewController(again, false);
        advance(0.5);
        uitest::tapOn(again->shutterButton());
        advance(1);
        EXPECT_EQ(toastText(), QStringLiteral("图片个数超过限制"));
        EXPECT_EQ(composer->photosBeingScaled(), 1) << "a tenth photo went to be scaled";
        again->dismissViewController(false);
        advance(0.5);
    }
    ASSERT_TRUE(runUntil([&] { return composer->photosBeingScaled() == 0; }));
    advance(1);
    EXPECT_EQ(composer->imageArray().size(), 9u);
    composer->sendMomoent();
    advance(1);
    ASSERT_TRUE(waitForRequest("send_topic"));
    EXPECT_EQ(web.requestsFor("send_topic").front().content["images"].size(), 9u);
}

// The moments of the feed's screenshots, their photos served by the stand-in on loopback:
// the teacher's own with one photo, another teacher's with five, likers and a comment
// with a face, and one of nine comments.
void ComposerTest::screenshotMoments()
{
    const QColor colours[] = {QColor(0x6FA8DC), QColor(0x93C47D), QColor(0xF6B26B), QColor(0xE06666), QColor(0x8E7CC3)};
    for (int i = 0; i < 5; ++i)
        web.setFile("/photos/g" + std::to_string(i) + ".png", "image/png", viewstest::pngOf(160, 160, colours[i]));
    web.setFile("/photos/single.png", "image/png", viewstest::pngOf(400, 300, QColor(0x76A5AF)));
    json t1 = topicJson(9, "今天的手工课做了小灯笼", "2015-03-04 09:30:00");
    t1["photourl"] = json::array({web.baseUrl() + "/photos/single.png"});
    json t2 = topicJson(8, "春游照片", "2015-03-03 15:00:00", 0, "18", "李老师");
    for (int i = 0; i < 5; ++i)
        t2["photourl"].push_back(web.baseUrl() + "/photos/g" + std::to_string(i) + ".png");
    json likers = json::array();
    for (const char* n : {"王伟", "李老师", "豆豆妈妈"})
        likers.push_back({{"user_index", "1"}, {"user_name", n}});
    t2["support"] = likers;
    t2["discuss"] = json::array({commentJson(1, "19", "王伟", "孩子们玩得真开心 #[face/png/f_static_010.png]#",
                                             "2015-03-03 16:00:00")});
    t2["discuss"][0]["discuss_receiver_name"] = "李老师";
    json t3 = topicJson(7, "讨论很热烈", "2015-03-02 15:00:00");
    json many = json::array();
    for (int i = 0; i < 9; ++i)
        many.push_back(commentJson(10 + i, "19", "王伟", "评论" + std::to_string(i),
                                   "2015-03-02 16:0" + std::to_string(i) + ":00"));
    t3["discuss"] = many;
    setTopics(kTeacherPhone, json::array({t1, t2, t3}));
}

// The feed with a moment of the teacher's own being published on top, its photos come,
// as one picture: the list as tall as its rows.
std::shared_ptr<MomentsViewController> ComposerTest::shootWholeFeed(const QString& name)
{
    auto feed = openFeed();
    topics->memCacheTopic(pendingOwnMoment(store, "正在发布的瞬间", 240, 160), 0);
    platform::NotificationCenter::defaultCenter().post(kv::kReloadNiceMoment);
    // The pictures arrive, the rows are laid out again.
    for (int i = 0; i < 20; ++i) {
        advance(0.2);
        platform::MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    // The whole feed in one picture: the list as tall as its rows (the rows off screen
    // are measured once they show, so until the height holds).
    ui::TableView* table = feed->aTableView();
    for (int i = 0; i < 5 && table->frame().height() != table->contentSize().height(); ++i) {
        table->setFrame(QRectF(QPointF(0, 0), QSizeF(table->frame().width(), table->contentSize().height())));
        table->reloadData();
        advance(0.5);
    }
    EXPECT_EQ(table->frame().height(), table->contentSize().height());
    advance(0.5);
    EXPECT_FALSE(uitest::shot(table, name).isEmpty());
    topics->setMemCacheArray({});
    return feed;
}

TEST_F(ComposerTest, Screenshots)
{
    signIn(kTeacherPhone, 4);
    screenshotMoments();
    auto feed = shootWholeFeed(QStringLiteral("moments_feed"));

    feed->enterMomentsDetailView(feed->momoents()[2]);
    advance(1);
    EXPECT_FALSE(settledShot(&app().window(), "moment_detail").isEmpty());
    nav->popViewController(false);
    pump();

    auto composer = openComposer(false);
    pump();
    uitest::tapOn(composer->txtView());
    ASSERT_TRUE(uitest::typeText(QStringLiteral("今天的美术课")));
    pick(*composer, 2);
    EXPECT_EQ(composer->txtView()->text(), QStringLiteral("今天的美术课"));
    advance(0.5);
    EXPECT_FALSE(uitest::shot(&app().window(), "composer_moment").isEmpty());
    EXPECT_TRUE(composer->navigationController()->navigationBar()->isTranslucent());
    EXPECT_EQ(composer->aTableView()->contentInset().top, 64) << "the list starts below the translucent bar";
    // The list's separators: 0xE6E6E6 at the platform's inset.
    EXPECT_EQ(composer->aTableView()->separatorColor(), QColor(0xE6, 0xE6, 0xE6));
    for (ui::TableViewCell* cell : composer->aTableView()->visibleCells()) {
        EXPECT_EQ(uitest::separatorAt(cell, 100), QColor(0xE6, 0xE6, 0xE6));
        break;
    }
    nav->popViewController(false);
    pump();
    auto notice = openComposer(true);
    notice->txtView()->setText(QStringLiteral("明天上午九点家长会，请准时参加。"));
    advance(0.5);
    EXPECT_FALSE(uitest::shot(&app().window(), "composer_notice").isEmpty());
}

// The feed on a 414-point phone: the teacher's own moments with their delete buttons, the
// one-photo moment's card ending under its photo.
class MomentRowsFeed414 : public ComposerTest {
protected:
    MomentRowsFeed414() { screenPreset = ui::ScreenPreset::Phone414x736; }
};

TEST_F(MomentRowsFeed414, TheWholeFeedOnAWidePhone)
{
    signIn(kTeacherPhone, 4);
    screenshotMoments();
    auto feed = shootWholeFeed(QStringLiteral("moments_feed_414"));
    ui::TableView* table = feed->aTableView();
    EXPECT_EQ(table->frame().width(), 414);
    auto* own = dynamic_cast<NiceTopicCell*>(table->cellForRow({0, 0}));
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(own->trashButton()->isHidden());
    EXPECT_EQ(own->trashButton()->frame().right(), 414);
}

// A moment of nine photos, picked at the composer's size and published from the feed,
// stands on top of the feed while it goes out, through the feed's reloads and relayouts,
// until the published moment takes its row: its photos were decoded once, when picked,
// and are never decoded again; the main thread decodes and encodes none (the uploads'
// JPEGs are encoded on the outbox's queue), under the main-thread watchdog.
class PendingPhotosFeed : public ComposerTest {
protected:
    // The album's photos: `n` files of 1600 × 1200, as a phone's camera makes them (each
    // its own), through the picker, which fits them to the screen.
    void pickPhotos(ComposeMsgController& composer, int n)
    {
        QStringList files;
        {
            uitest::TestBodyWork making; // the test's own files
            for (int i = 0; i < n; ++i) {
                const QString file =
                    QString::fromStdString((root_ / ("camera-" + std::to_string(i) + ".jpg")).string());
                ASSERT_TRUE(kvtest::photoLike(1600, 1200, static_cast<uint32_t>(i + 1), true).save(file, "JPG", 90));
                files << file;
            }
        }
        ui::PhotoPickerController::setSourceFactory([files] { return std::make_unique<PhotoFiles>(files); });
        composer.addGroupImage();
        ASSERT_TRUE(composer.actionSheet());
        composer.actionSheet()->clickButton(1);
        advance(1);
        ASSERT_TRUE(kvtest::pictureQueueRan()); // the picker reads the files there
        advance(1);
    }

    class PhotoFiles : public ui::PhotoSource {
    public:
        explicit PhotoFiles(QStringList files) : m_files(std::move(files)) {}
        void choose(bool, Done done) override { done(m_files); }

    private:
        QStringList m_files;
    };
};

TEST_F(PendingPhotosFeed, NinePhotosAreNotDecodedAgainAndTheMainThreadCodesNone)
{
    signIn(kTeacherPhone, 4);
    setTopics(kTeacherPhone, days(4));
    // The published moment's photos are not served: what is counted until it takes the
    // row is the pending moment's alone. Its "send_topic" is answered once the feed has
    // been reloaded and laid out again.
    standin::ActionHandler upload = web.action("uploadfile");
    standin::ActionHandler publish = web.action("send_topic");
    ASSERT_TRUE(upload && publish);
    web.setAction("uploadfile", [upload](const standin::RecordedRequest& req) {
        standin::Reply reply = upload(req);
        if (reply.content.contains("fileurl"))
            reply.content["fileurl"] = "http://127.0.0.1:9/unserved.jpg";
        return reply;
    });
    web.setAction("send_topic", [publish](const standin::RecordedRequest& req) {
        standin::Reply reply = publish(req);
        reply.delay = std::chrono::seconds(30);
        return reply;
    });
    auto feed = openFeed();
    auto composer = openComposer(false);
    pickPhotos(*composer, 9);
    ASSERT_EQ(composer->imageArray().size(), 9u);
    EXPECT_EQ(composer->imageArray()[0].size(), QSizeF(270, 203)) << "the composer's size";

    kvtest::PictureCodecCounts codec;
    composer->sendMomoent();
    advance(1);
    ASSERT_EQ(nav->topViewController(), feed.get());
    ASSERT_FALSE(feed->momoents().empty());
    ASSERT_EQ(feed->momoents()[0].index(), -1) << "the pending moment on top";
    ui::TableView* table = feed->aTableView();
    const auto shown = [&](int item) {
        auto* row = dynamic_cast<NiceTopicCell*>(table->cellForRow({0, 0}));
        auto* c = row ? dynamic_cast<AlbumPhotoCollectionViewCell*>(row->sharePhotoCollectionView()->cellForItem(item))
                      : nullptr;
        return c && !c->photoImageView()->image().isNull();
    };
    ASSERT_TRUE(runUntil([&] {
        for (int i = 0; i < 9; ++i)
            if (!shown(i))
                return false;
        return true;
    })) << "the row shows its nine photos";
    EXPECT_FALSE(settledShot(feed->view(), "moments_feed_publishing").isEmpty());
    // The feed reloads and lays its rows out again while the moment goes out.
    for (int i = 0; i < 3; ++i) {
        platform::NotificationCenter::defaultCenter().post(kv::kReloadNiceMoment);
        pump();
        table->setContentOffset(QPointF(0, 40));
        pump();
        table->setContentOffset(QPointF(0, 0));
        pump();
    }
    ASSERT_TRUE(driveUntil([&] { return web.heldCount() == 1; })) << "send_topic on the wire";
    ASSERT_EQ(feed->momoents()[0].index(), -1);
    EXPECT_TRUE(shown(8));
    web.releaseHeld();
    int decodes = -1, decodesOnMain = -1, encodesOnMain = -1;
    ASSERT_TRUE(driveUntil([&] {
        if (feed->momoents().empty() || feed->momoents()[0].index() <= 0)
            return false;
        decodes = codec.decodes().onMain() + codec.decodes().elsewhere();
        decodesOnMain = codec.decodes().onMain();
        encodesOnMain = codec.encodes().onMain();
        return true;
    })) << "the published moment takes the row";
    EXPECT_LE(decodes, 9);
    EXPECT_EQ(decodesOnMain, 0);
    EXPECT_EQ(encodesOnMain, 0);
    ASSERT_EQ(web.requestsFor("send_topic").size(), 1u);
    EXPECT_EQ(web.requestsFor("send_topic").front().content["images"].size(), 9u);
}

class ThirdGlanceGreysMoments : public ComposerTest {};

// The moments' greys are the phone's: a moment's send time and its buttons when they cannot
// be tapped, a comment's time on the detail in its grey, the composer's "添加图片" in its
// light grey; no text of the feed, the detail or the composer is drawn in Qt's grey
// (#A0A0A4).
TEST_F(ThirdGlanceGreysMoments, TheFeedTheDetailAndTheComposerUseThePhonesGreys)
{
    signIn(kTeacherPhone, 4);
    json topic = topicJson(8, "春游照片", "2015-03-03 15:00:00", 0, "18", "李老师");
    topic["discuss"] = json::array({commentJson(1, "19", "王伟", "孩子们玩得真开心", "2015-03-03 16:00:00")});
    setTopics(kTeacherPhone, json::array({topic}));
    auto feed = openFeed();
    advance(0.5);
    ASSERT_EQ(feed->aTableView()->numberOfRows(0), 1);
    auto* cell = dynamic_cast<NiceTopicCell*>(feed->aTableView()->cellForRow({0, 0}));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->sendTimeLabel()->textColor(), ui::grayColor());
    EXPECT_EQ(cell->supportButton()->titleColorForState(ui::StateDisabled), ui::grayColor());
    EXPECT_EQ(uitest::textsDrawnIn(&app().window(), uitest::kQtGray), "") << "the feed";

    feed->enterMomentsDetailView(feed->momoents()[0]);
    advance(1);
    auto* shown = dynamic_cast<MovementDetailViewController*>(nav->topViewController());
    ASSERT_NE(shown, nullptr);
    ui::TableView* detail = shown->aTableView();
    bool comment = false;
    for (ui::TableViewCell* row : detail->visibleCells()) {
        if (auto* c = dynamic_cast<kv::MoreLabelCell*>(row)) {
            comment = true;
            EXPECT_EQ(c->secLabel()->textColor(), ui::grayColor());
        }
    }
    EXPECT_TRUE(comment) << "the comment's row";
    EXPECT_EQ(uitest::textsDrawnIn(&app().window(), uitest::kQtGray), "") << "the detail";
    nav->popViewController(false);
    pump();

    auto composer = openComposer(false);
    advance(0.5);
    AddGroupImageCell* add = nullptr;
    for (ui::TableViewCell* row : composer->aTableView()->visibleCells())
        add = add ? add : dynamic_cast<AddGroupImageCell*>(row);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->addLabel()->textColor(), ui::lightGrayColor());
    EXPECT_EQ(uitest::textsDrawnIn(&app().window(), uitest::kQtGray), "") << "the composer";
}

// The feed on a 320-point phone with comments of words and faces, one of which the
// faces' pictures wrap onto a third line: every comment line shows whole under its
// moment, faces drawn.
class ThirdGlanceMomentsFeedFaces : public MomentScreensTest {
protected:
    ThirdGlanceMomentsFeedFaces() { screenPreset = ui::ScreenPreset::Phone320x568; }
};

TEST_F(ThirdGlanceMomentsFeedFaces, EveryCommentLineShowsWholeWithItsFaces)
{
    signIn(kTeacherPhone, 4);
    const auto face = [](int n) { return emojiTag(n).toStdString(); };
    std::string wrapped = "小朋友们的灯笼做得真漂亮";
    for (int i = 0; i < 14; ++i)
        wrapped += face(10 + i);
    wrapped += "老师辛苦了，明天继续加油！";
    json t = topicJson(9, "今天的手工课做了小灯笼", "2015-03-04 09:30:00");
    t["discuss"] = json::array({commentJson(1, "19", "王伟", "真好看" + face(1) + face(2), "2015-03-04 10:00:00"),
                                commentJson(2, "20", "李娜", wrapped, "2015-03-04 10:01:00"),
                                commentJson(3, "21", "豆豆妈妈", "谢谢老师" + face(21), "2015-03-04 10:02:00")});
    setTopics(kTeacherPhone, json::array({t}));
    auto feed = openFeed();
    advance(0.5);
    ui::TableView* table = feed->aTableView();
    auto* row = dynamic_cast<NiceTopicCell*>(table->cellForRow({0, 0}));
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->usedLabels().size(), 3u);
    for (CoreLabel* label : row->usedLabels()) {
        EXPECT_TRUE(uitest::showsWholeText(*label));
        EXPECT_TRUE(label->frame().bottom() <= row->bounds().height()) << "inside its row";
    }
    const QString middle = row->usedLabels()[1]->attributedText().string();
    EXPECT_EQ(middle.count(QChar::ObjectReplacementCharacter), 14) << "the faces are drawn";
    EXPECT_FALSE(settledShot(&app().window(), "moments_feed_faces").isEmpty());
}

// --- Rows on every phone ------------------------------------------------------------------

// The teacher's own moments show their delete button on each phone width, in the feed and
// on the detail, published or still being published: at 60 points from the row's right
// edge, (row width - 60, 10, 60, 35), wholly inside the row, the row as wide as the phone.
class MomentRowsDeleteButton : public ComposerTest {
protected:
    void TearDown() override
    {
        topics->setMemCacheArray({});
        app().setScreenPreset(ui::ScreenPreset::Phone375x667);
        ComposerTest::TearDown();
    }

    static void expectDeleteButtonInItsRow(ui::TableView& table, const ui::IndexPath& ip, double phoneWidth)
    {
        auto* row = dynamic_cast<NiceTopicCell*>(table.cellForRow(ip));
        ASSERT_NE(row, nullptr);
        row->layoutIfNeeded();
        EXPECT_EQ(row->frame(), table.rectForRow(ip));
        EXPECT_EQ(row->bounds().width(), phoneWidth) << "the row is as wide as the phone";
        const ui::Button* trash = row->trashButton();
        EXPECT_FALSE(trash->isHidden());
        const QRectF inRow = trash->frame().translated(row->contentView()->frame().topLeft());
        EXPECT_EQ(inRow, QRectF(phoneWidth - 60, 10, 60, 35));
        EXPECT_TRUE(row->bounds().contains(inRow)) << "wholly inside its row";
    }
};

TEST_F(MomentRowsDeleteButton, SixtyPointsFromTheRightEdgeWhollyInsideTheRow)
{
    signIn(kTeacherPhone, 4);
    setTopics(kTeacherPhone, json::array({topicJson(9, "春游", "2015-03-04 09:30:00"),
                                          topicJson(8, "别人的", "2015-03-03 09:30:00", 0, "18", "李老师")}));
    topics->memCacheTopic(pendingOwnMoment(store, "正在发布的瞬间", 240, 160), 0);
    const struct {
        ui::ScreenPreset preset;
        double width;
    } phones[] = {{ui::ScreenPreset::Phone320x568, 320},
                  {ui::ScreenPreset::Phone375x667, 375},
                  {ui::ScreenPreset::Phone414x736, 414}};
    for (const auto& phone : phones) {
        app().setScreenPreset(phone.preset);
        pump();
        auto feed = openFeed();
        advance(0.5);
        ui::TableView* table = feed->aTableView();
        ASSERT_EQ(table->numberOfRows(0), 3);
        ASSERT_EQ(feed->momoents()[0].index(), -1) << "the pending moment on top";
        for (const int row : {0, 1}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(phone.width)) + " points, the feed, " +
                         (row == 0 ? "the pending moment" : "the published moment"));
            expectDeleteButtonInItsRow(*table, {0, row}, phone.width);
        }
        auto* others = dynamic_cast<NiceTopicCell*>(table->cellForRow({0, 2}));
        ASSERT_NE(others, nullptr);
        EXPECT_TRUE(others->trashButton()->isHidden()) << "another teacher's moment";
        for (const int row : {0, 1}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(phone.width)) + " points, the detail, " +
                         (row == 0 ? "the pending moment" : "the published moment"));
            feed->enterMomentsDetailView(feed->momoents()[static_cast<size_t>(row)]);
            advance(1);
            auto* detail = dynamic_cast<MovementDetailViewController*>(nav->topViewController());
            ASSERT_NE(detail, nullptr);
            expectDeleteButtonInItsRow(*detail->aTableView(), {0, 0}, phone.width);
            nav->popViewController(false);
            pump();
        }
        nav->popViewController(false);
        pump();
    }
}

// A moment's row is measured again once its photo is there, however the photo comes: the
// row is as high as a fresh measure with the photo, the photo shows at its own size, and
// the white card ends 15 points before the next row (no tall empty gap).
class MomentRowsPhotoArrival : public ComposerTest {
protected:
    void TearDown() override
    {
        topics->setMemCacheArray({});
        ComposerTest::TearDown();
    }

    // A photo of 400 x 300 pixels served on `path`, after `delay`.
    void servePhoto(const std::string& path, std::chrono::milliseconds delay = std::chrono::milliseconds(0))
    {
        web.setFile(path, "image/png", viewstest::pngOf(400, 300, QColor(0x76A5AF)), delay);
    }

    // The own moment with the photo on `path` on top, then four older moments of one photo
    // each (not served) and one without, so that the feed scrolls and reuses its cells.
    std::shared_ptr<MomentsViewController> feedWithPhotoOn(const std::string& path)
    {
        json first = topicJson(20, "今天的手工课做了小灯笼", "2015-03-04 09:30:00");
        first["photourl"] = json::array({web.baseUrl() + path});
        json list = json::array({first});
        for (int i = 0; i < 4; ++i)
            list.push_back(topicJson(19 - i, "第" + std::to_string(i) + "条",
                                     "2015-02-2" + std::to_string(4 - i) + " 09:00:00", 1));
        list.push_back(topicJson(10, "没有照片", "2015-02-10 09:00:00"));
        setTopics(kTeacherPhone, list);
        auto feed = openFeed();
        feed->refresh(); // this case's moments
        waitIdle(feed);
        pump();
        return feed;
    }

    void scrollAwayAndBack(ui::TableView& table)
    {
        table.setContentOffset(QPointF(0, table.contentSize().height() - table.frame().height()));
        pump();
        table.setContentOffset(QPointF(0, 0));
        pump();
        advance(0.5);
    }

    // Row `row` of `feed` shows the photo of `size` points and is measured with it.
    void expectMeasuredWithThePhoto(MomentsViewController& feed, int row, QSizeF size)
    {
        ui::TableView* table = feed.aTableView();
        ASSERT_LT(row + 1, table->numberOfRows(0));
        const model::TopicInfo& topic = feed.momoents()[static_cast<size_t>(row)];
        auto* cell = dynamic_cast<NiceTopicCell*>(table->cellForRow({0, row}));
        ASSERT_NE(cell, nullptr);
        cell->layoutIfNeeded();
        EXPECT_EQ(cell->singleImageView()->frame().size(), size) << "the photo at its own size";
        const QRectF r = table->rectForRow({0, row});
        EXPECT_EQ(r.height(), std::ceil(NiceTopicCell::calculateHeightForContent(topic, false, services()) + 20))
            << "a fresh measure with the photo, rounded up to whole points";
        EXPECT_EQ(table->rectForRow({0, row + 1}).top() - (r.top() + cell->cardView()->frame().bottom()), 15)
            << "the card ends 15 points before the next row";
    }
};

TEST_F(MomentRowsPhotoArrival, TheRowIsMeasuredAgainWithThePhoto)
{
    signIn(kTeacherPhone, 4);
    const QSizeF photo(200, 150); // 400 x 300 pixels, two a point
    const auto inMemory = [&](const std::string& path) {
        return !services().memoryImageSize(web.baseUrl() + path).isEmpty();
    };
    // The first row shows a picture in its single photo.
    const auto shown = [](MomentsViewController& feed) {
        auto* cell = dynamic_cast<NiceTopicCell*>(feed.aTableView()->cellForRow({0, 0}));
        return cell && !cell->singleImageView()->image().isNull();
    };
    const struct {
        const char* way;
        std::function<std::shared_ptr<MomentsViewController>()> arrive;
        QSizeF size;
    } ways[] = {
        {"downloaded later",
         [&] {
             servePhoto("/photos/later.png");
             auto feed = feedWithPhotoOn("/photos/later.png");
             EXPECT_TRUE(runUntil([&] { return inMemory("/photos/later.png") && shown(*feed); }));
             advance(0.5);
             return feed;
         },
         photo},
        {"from the cache when the content is set",
         [&] {
             // Measured while the photo could not be had; another screen then brings it
             // into the cache, and the row's content is set again as it scrolls back.
             auto feed = feedWithPhotoOn("/photos/cached.png");
             advance(1);
             EXPECT_FALSE(inMemory("/photos/cached.png"));
             servePhoto("/photos/cached.png");
             bool done = false;
             services().imageManager().downloadImage(
                 web.baseUrl() + "/photos/cached.png", 0,
                 [&](const ui::Image&, const std::string&, SDImageCacheType, const std::string&) { done = true; });
             EXPECT_TRUE(runUntil([&] { return done; }));
             EXPECT_TRUE(inMemory("/photos/cached.png"));
             scrollAwayAndBack(*feed->aTableView());
             return feed;
         },
         photo},
        {"a reused cell",
         [&] {
             // The row scrolls away before its photo comes (its cell goes on to show
             // another moment) and back: the photo comes to a cell that showed another.
             servePhoto("/photos/reused.png", std::chrono::seconds(30));
             auto feed = feedWithPhotoOn("/photos/reused.png");
             EXPECT_TRUE(runUntil([&] { return web.heldCount() == 1; }));
             ui::TableView& table = *feed->aTableView();
             scrollAwayAndBack(table);
             EXPECT_FALSE(inMemory("/photos/reused.png"));
             web.releaseHeld();
             EXPECT_TRUE(runUntil([&] {
                 web.releaseHeld();
                 return inMemory("/photos/reused.png") && shown(*feed);
             }));
             advance(0.5);
             return feed;
         },
         photo},
        {"a pending moment's own",
         [&] {
             auto feed = feedWithPhotoOn("/photos/unserved.png");
             topics->memCacheTopic(pendingOwnMoment(store, "正在发布的瞬间", 240, 160), 0);
             platform::NotificationCenter::defaultCenter().post(kv::kReloadNiceMoment);
             pump();
             advance(1);
             return feed;
         },
         QSizeF(120, 80)},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        auto feed = w.arrive();
        ASSERT_TRUE(feed);
        ASSERT_FALSE(feed->momoents().empty());
        expectMeasuredWithThePhoto(*feed, 0, w.size);
        topics->setMemCacheArray({});
        nav->popViewController(false);
        pump();
    }
}

// No account was ever signed in on this phone: a like, a comment and a moment have nobody
// to go out for. The session takes none of them in, and the screens neither store nor show
// any as sent: they say it was not sent.
class KeptWritesMomentScreens : public ComposerTest {};

TEST_F(KeptWritesMomentScreens, WithNoAccountEverSignedInNothingShowsAsSent)
{
    {
        uitest::TestBodyWork storing; // the fixture's stored moment
        ASSERT_TRUE(topics->cacheTopic(json::array({topicJson(7, "春游", "2015-01-03 09:00:00")}), "17"));
        topics->reload();
    }
    ASSERT_EQ(topics->localTopics().size(), 1u);
    auto detail = std::make_shared<MovementDetailViewController>(services(4));
    detail->setNiceTopic(topics->localTopics()[0]);
    screens.push_back(detail);
    push(detail);
    pump();
    ui::TableView& table = *detail->aTableView();
    auto* top = dynamic_cast<NiceTopicCell*>(table.cellForRow({0, 0}));
    ASSERT_NE(top, nullptr);
    const auto storedTopic = [&] {
        uitest::TestBodyWork reading;
        topics->reload();
        return topics->localTopics().at(0);
    };
    {
        SCOPED_TRACE("a like");
        top->supportButton()->tap();
        advance(0.4); // the icon's two pulses, then the screen hears of the like
        pump();
        EXPECT_EQ(top->supportButton()->currentTitle(), QStringLiteral("点赞")) << "not shown as given";
        ui::ProgressHUD* hud = nullptr;
        for (QObject* c : detail->view()->children())
            if (auto* h = dynamic_cast<ui::ProgressHUD*>(c))
                hud = h;
        ASSERT_NE(hud, nullptr);
        EXPECT_EQ(hud->labelText(), kNotSentText);
        EXPECT_FALSE(storedTopic().selfSupport());
        EXPECT_TRUE(storedTopic().supportArray().empty());
        advance(2.5);
    }
    {
        SCOPED_TRACE("a comment");
        detail->commentButtonClicked(*top, *detail->niceTopic(), std::nullopt);
        detail->sendKeyClicked(QStringLiteral("好"));
        pump();
        EXPECT_EQ(toastText(), kNotSentText);
        EXPECT_EQ(table.numberOfRows(0), 1);
        EXPECT_TRUE(storedTopic().comments().empty());
        advance(2.5);
    }
    nav->popViewController(false);
    pump();
    {
        SCOPED_TRACE("a moment");
        auto composer = openComposer(false, 4);
        pick(*composer, 1);
        composer->sendMomoent();
        EXPECT_EQ(toastText(), kNotSentText);
        advance(1);
        EXPECT_EQ(nav->topViewController(), composer.get()) << "the composer stays with what was written";
        EXPECT_EQ(composer->imageArray().size(), 1u);
        EXPECT_TRUE(topics->memCacheArray().empty()) << "no pending row";
    }
    for (const char* write : {"user_support_topic", "user_discuss_topic", "send_topic", "get_uploadfile_token"})
        EXPECT_TRUE(web.requestsFor(write).empty()) << write;
}

class NoWriteWaitsMomentScreens : public MomentScreensTest {
protected:
    // The fixture's stored moment, and the session knowing no account to write for.
    model::TopicInfo storedMoment()
    {
        {
            uitest::TestBodyWork storing;
            EXPECT_TRUE(topics->cacheTopic(json::array({topicJson(7, "春游", "2015-01-03 09:00:00")}), "17"));
            topics->reload();
        }
        EXPECT_EQ(topics->localTopics().size(), 1u);
        return topics->localTopics().at(0);
    }
    size_t storedCount()
    {
        uitest::TestBodyWork reading;
        topics->reload();
        return topics->localTopics().size();
    }
    // The comment bar's text, typed and sent from the bar as the teacher does.
    static void typeAndSend(MomentCommentBar& bar, const QString& text)
    {
        bar.inputView()->textView()->setText(text);
        bar.inputView()->sendMsgControl();
    }
};

// A comment or a deletion the session did not take in (it has no account to send it for)
// leaves what the teacher had: the comment stays in the bar as typed, for the same moment,
// and the moment stays, on the feed and in its detail, which says so.
TEST_F(NoWriteWaitsMomentScreens, WhatTheSessionDidNotTakeStaysWhereItWas)
{
    const model::TopicInfo moment = storedMoment();
    {
        SCOPED_TRACE("the moment's detail");
        auto detail = std::make_shared<MovementDetailViewController>(services(4));
        detail->setNiceTopic(moment);
        screens.push_back(detail);
        push(detail);
        pump();
        auto* top = dynamic_cast<NiceTopicCell*>(detail->aTableView()->cellForRow({0, 0}));
        ASSERT_NE(top, nullptr);
        detail->commentButtonClicked(*top, *detail->niceTopic(), std::nullopt);
        typeAndSend(detail->commentBar(), QStringLiteral("好看"));
        pump();
        EXPECT_EQ(toastText(), kNotSentText);
        EXPECT_EQ(detail->commentBar().inputView()->textView()->text(), QStringLiteral("好看")) << "kept in the bar";
        advance(2.5);
        detail->deleteButtonClicked(*top, *detail->niceTopic());
        ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
        ui::AlertView::visibleAlerts()[0]->clickButton(1);
        pump();
        EXPECT_EQ(toastText(), kNotSentText);
        advance(1);
        EXPECT_EQ(nav->topViewController(), detail.get()) << "the moment stays shown";
        EXPECT_EQ(storedCount(), 1u) << "and stored";
        advance(2.5);
        nav->popViewController(false);
        pump();
    }
    {
        SCOPED_TRACE("the feed");
        auto feed = openFeed();
        ASSERT_EQ(feed->momoents().size(), 1u);
        auto* cell = dynamic_cast<NiceTopicCell*>(feed->aTableView()->cellForRow({0, 0}));
        ASSERT_NE(cell, nullptr);
        feed->commentButtonClicked(*cell, feed->momoents()[0], std::nullopt);
        typeAndSend(feed->commentBar(), QStringLiteral("真好"));
        pump();
        EXPECT_EQ(toastText(), kNotSentText);
        EXPECT_EQ(feed->commentBar().inputView()->textView()->text(), QStringLiteral("真好")) << "kept in the bar";
        advance(2.5);
        feed->deleteButtonClicked(*cell, feed->momoents()[0]);
        ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
        ui::AlertView::visibleAlerts()[0]->clickButton(1);
        pump();
        EXPECT_EQ(toastText(), kNotSentText);
        EXPECT_EQ(feed->momoents().size(), 1u) << "its row stays";
        EXPECT_EQ(feed->aTableView()->numberOfRows(0), 1);
        EXPECT_EQ(storedCount(), 1u) << "and it stays stored";
    }
    for (const char* write : {"user_discuss_topic", "del_topic"})
        EXPECT_TRUE(web.requestsFor(write).empty()) << write;
}

} // namespace
} // namespace kv::social::test
