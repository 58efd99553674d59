// The news and notices lists in the main screen's tab container, against the stand-in
// web service: the first queries of each tab, rows, the add button by client kind and
// tab, the detail page and the web page a link opens, paging and its end, and the
// refresh of every list once a notice is sent.
#include "Classes/school/MessageViewController.h"
#include "Classes/school/NoticeDetailViewController.h"
#include "Classes/school/WebViewController.h"
#include "Classes/session/Notifications.h"
#include "Classes/shell/RootNavViewController.h"
#include "Classes/views/ScreenReceivers.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/Colors.h"
#include "Platform/UI/TabBarController.h"
#include "SchoolScreenFixture.h"

using namespace kv::school;
using namespace schooltest;

namespace {

// Stands in for the compose screen. It keeps the flag passed to setComposeNoice, so a test can
// read that flag after the add button has opened this screen.
class ComposerDouble : public ui::ViewController, public kv::ComposeNoiceReceiver {
public:
    void setComposeNoice(bool n) override { notice = n; }
    bool notice = false;
};

// Registers the double under the screen name "ComposeMsgController", so a screen created by that
// name is a ComposerDouble. The add-button test casts the pushed screen back to ComposerDouble and
// fails if it is anything else.
ui::RegisterScreen<ComposerDouble> composer("ComposeMsgController");

// Longer than the 150 characters a row shows, so the tests can tell the cut row text from the
// whole text kept in the cache and on the detail page.
const QString kLong = QString(200, QChar(0x6587)); // 200 times "文"

nlohmann::json notice(const std::string& index, const std::string& kind, const std::string& sent,
                      const std::string& content, std::optional<std::string> url)
{
    nlohmann::json n = {{"index", index},   {"title", "t" + index},
                        {"type", kind},     {"notifytype", kind},
                        {"sendtime", sent}, {"summary", {{"imgurl", ""}, {"content", content}}}};
    if (url)
        n["url"] = *url;
    return n;
}

class NoticesTest : public SchoolScreenTest {
protected:
    // Seeds five notices of kind "0", sent on days that step back one at a time from the newest,
    // plus one of kind "2". So the news list holds one record and the notices list five. Rows 1 to
    // 4 cover an http link, an http link with a query, another scheme, and no url field.
    nlohmann::json accountData() override
    {
        nlohmann::json d = schoolData();
        d["notices"] = nlohmann::json::array({
            notice("1", "0", "2015-06-01 09:00:00", kLong.toStdString(), ""),
            notice("2", "0", "2015-05-31 08:30:00", "运动会", "http://h/p"),
            notice("3", "0", "2015-05-30 08:30:00", "家长会", "http://h/p?a=1"),
            notice("4", "0", "2015-05-29 08:30:00", "文件", "ftp://h"),
            notice("5", "0", "2015-05-28 08:30:00", "无链接", std::nullopt),
            notice("81", "2", "2015-05-20 08:00:00", "春季招生", ""),
        });
        return d;
    }

    // The fixture's services with the case's own notification center.
    kv::ScreenServices noticeServices()
    {
        kv::ScreenServices s = services();
        // Pointing both lists at this center lets a test post kSendNoticeRefresh to exactly these
        // screens.
        s.center = &center;
        return s;
    }

    // The notices container as the main screen builds it: news, notices.
    void openTabs(int selected = 0)
    {
        // Both tabs are the same class. setMsgType picks the list: 2 for news and 0 for notices,
        // which is the first field of each recorded get_notify request.
        news = std::make_shared<MessageViewController>(noticeServices());
        notices = std::make_shared<MessageViewController>(noticeServices());
        news->setMsgType(2);
        notices->setMsgType(0);
        tabs = std::make_shared<kv::shell::CustomEdgeTabBarController>();
        tabs->setViewControllers({news, notices});
        // The tab is selected before the push, so only the selected tab appears first. The other
        // tab's first query waits until that tab is selected.
        tabs->setSelectedIndex(selected);
        push(tabs);
        settleLists();
    }
    // Waits until neither list has a query in flight, then lays out each table that exists. This
    // way the row counts, rects and cells the tests read match the loaded records; a list with no
    // table yet is skipped.
    void settleLists()
    {
        ASSERT_TRUE(settle([&] { return news->pendingQueries() == 0 && notices->pendingQueries() == 0; }));
        for (auto* l : {news.get(), notices.get()}) {
            if (l->aTableView())
                l->aTableView()->layoutIfNeeded();
        }
    }
    // Turns each recorded get_notify request into "notifytype/count/type/end_time", with "?" for a
    // missing field. A first query of the news tab reads "2/8/0/", and a paging query reads
    // "0/4/0/2015-05-28 08:30:00".
    std::vector<std::string> notifyTypes()
    {
        std::vector<std::string> out;
        for (const auto& r : web.requestsFor("get_notify"))
            out.push_back(r.content.value("notifytype", "?") + "/" + r.content.value("count", "?") + "/" +
                          r.content.value("type", "?") + "/" + r.content.value("end_time", "?"));
        return out;
    }
    // The add button is recognised only as a right bar item titled "+"; any other right item
    // counts as no button.
    bool hasAddButton() const
    {
        const auto& item = tabs->navigationItem().rightBarButtonItem;
        return item && item->title() == QStringLiteral("+");
    }

    platform::NotificationCenter center;
    std::shared_ptr<MessageViewController> news, notices;
    std::shared_ptr<kv::shell::CustomEdgeTabBarController> tabs;
};

// Opening on news makes one request. Selecting notices adds a second request with its own kind,
// and only then does the "+" appear and the container take the notices title.
TEST_F(NoticesTest, EachTabAsksForItsNewestEightOnFirstAppearance)
{
    openTabs(0);
    EXPECT_EQ(news->title(), QStringLiteral("新闻资讯"));
    EXPECT_EQ(news->tabBarItem().imageName, QStringLiteral("school_news"));
    EXPECT_EQ(news->tabBarItem().selectedImageName, QStringLiteral("school_news_sel"));
    EXPECT_EQ(notices->tabBarItem().imageName, QStringLiteral("notify_icon"));
    EXPECT_EQ(notices->tabBarItem().selectedImageName, QStringLiteral("notify_icon_sel"));
    EXPECT_EQ(tabs->title(), QStringLiteral("新闻资讯"));
    EXPECT_EQ(notifyTypes(), (std::vector<std::string>{"2/8/0/"}));
    ASSERT_EQ(news->noticeArray().size(), 1u);
    EXPECT_FALSE(hasAddButton());
    pump();
    settledShot(&app().window(), "notices_news");

    tabs->setSelectedIndex(1);
    settleLists();
    EXPECT_EQ(tabs->title(), QStringLiteral("通知"));
    EXPECT_EQ(notifyTypes(), (std::vector<std::string>{"2/8/0/", "0/8/0/"}));
    ASSERT_EQ(notices->noticeArray().size(), 5u);
    EXPECT_EQ(notices->noticeArray().front().notifyID, "1"); // newest first
    EXPECT_TRUE(hasAddButton());
}

TEST_F(NoticesTest, TheNewsTabRefreshesWhileItsOwnCacheIsEmpty)
{
    int64_t error = 0;
    // Fills the session's notices cache beforehand, then clears the recorded requests so that only
    // the screens' own queries count. The notices tab then finds its cache full, while the news
    // tab still asks.
    ASSERT_TRUE(session->getNotify(kPhone, "", "", "8", "0", "0", true, error));
    web.clearRequests();
    openTabs(1); // notices cached: no query
    EXPECT_TRUE(notifyTypes().empty());
    tabs->setSelectedIndex(0);
    settleLists();
    EXPECT_EQ(notifyTypes(), (std::vector<std::string>{"2/8/0/"}));
}

TEST_F(NoticesTest, RowsShowTheTextCutToOneHundredFiftyCharactersOnly)
{
    openTabs(1);
    ui::TableView& table = *notices->aTableView();
    ASSERT_EQ(table.numberOfRows(0), 5);
    // Rows are 65 points high. The first row holds the 200-character notice, cut to its first 150
    // characters.
    EXPECT_EQ(table.rectForRow({0, 0}).height(), 65);
    ui::TableViewCell* cell = table.cellForRow({0, 0});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->text(), kLong.left(150));
    EXPECT_EQ(cell->detailTextLabel()->text(), QStringLiteral("来自:幼儿园"));
    auto* time = dynamic_cast<ui::Label*>(cell->contentView()->viewWithTag(MessageViewController::kTimeLabelTag));
    ASSERT_TRUE(time);
    EXPECT_EQ(time->text(), QStringLiteral("2015-06-01 09:00"));
    // The cached record keeps the whole text, and so does the detail page.
    EXPECT_EQ(session->noticeArray().front().content->size(), kLong.toStdString().size());
    pump();
    // Checks that the table's font draws the characters these screens show.
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("通知新闻资讯来自幼儿园运动会家长会"), table.font()));
    settledShot(&app().window(), "notices_notice");

    table.tapRow({0, 0});
    pump();
    auto detail = std::dynamic_pointer_cast<NoticeDetailViewController>(nav->viewControllers().back());
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->title(), QStringLiteral("详情"));
    ASSERT_TRUE(detail->noticeDetail());
    EXPECT_EQ(detail->noticeDetail()->text(), kLong);
    pump();
    settledShot(&app().window(), "notice_detail");
}

TEST_F(NoticesTest, RowTextsAndTimes)
{
    struct Case {
        QString content;
        QString row;
    } texts[] = {
        {QString(151, QChar('a')), QString(150, QChar('a'))},
        {QStringLiteral("短"), QStringLiteral("短")},
        // A character outside the basic plane is never cut in half.
        {QString(149, QChar('a')) + QString::fromUcs4(U"\U0001F600x"),
         QString(149, QChar('a')) + QString::fromUcs4(U"\U0001F600")},
    };
    // rowText keeps at most 150 characters. 151 letters become 150, and a one-character text
    // passes as is. With 149 letters, an emoji and 'x', the emoji (two UTF-16 units) stays whole
    // as the 150th character and the 'x' is dropped.
    for (const Case& c : texts)
        EXPECT_EQ(MessageViewController::rowText(c.content.toStdString()), c.row);
    // timeText drops the seconds of "yyyy-MM-dd HH:mm:ss". It gives an empty string for a date
    // with no time, or for an empty input.
    EXPECT_EQ(MessageViewController::timeText("2015-06-01 09:05:07"), QStringLiteral("2015-06-01 09:05"));
    EXPECT_EQ(MessageViewController::timeText("2015-06-01"), QString());
    EXPECT_EQ(MessageViewController::timeText(""), QString());
}

TEST_F(NoticesTest, LinksOpenTheirPageWithTheUserIndexOrNothing)
{
    openTabs(1);
    ui::TableView& table = *notices->aTableView();
    // Only http links open a page, with u_id=17 appended: after "?" for a bare link, after "&"
    // when the link already has a query. The ftp link and the record with no url push nothing.
    struct Case {
        int row;
        std::string link;
        QString page; // empty: nothing opens
    } cases[] = {
        {1, "http://h/p", QStringLiteral("http://h/p?u_id=17")},
        {2, "http://h/p?a=1", QStringLiteral("http://h/p?a=1&u_id=17")},
        {3, "ftp://h", QString()},
        {4, "(none)", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        // Counts the screens before the tap, so a row that opens nothing shows as an unchanged
        // stack.
        const size_t screens = nav->viewControllers().size();
        table.tapRow({0, c.row});
        pump();
        if (c.page.isEmpty()) {
            EXPECT_EQ(nav->viewControllers().size(), screens);
            continue;
        }
        auto web = std::dynamic_pointer_cast<WebViewController>(nav->viewControllers().back());
        ASSERT_TRUE(web);
        EXPECT_EQ(web->url().toString(), c.page);
        ASSERT_TRUE(web->webView());
        // The recording engine keeps each load. Exactly one load of the same url shows the page
        // was asked for once, with the u_id appended.
        auto* engine = ui::RecordingWebEngine::of(*web->webView());
        ASSERT_TRUE(engine);
        ASSERT_EQ(engine->loads().size(), 1u);
        EXPECT_EQ(engine->loads().front().url.toString(), c.page);
        // Popping back makes each row's tap start from the same stack depth.
        nav->popViewController(false);
        pump();
    }
    // pageUrl rejects "http:" without "//" and a scheme that merely starts with "http". It matches
    // "HTTPS" regardless of case and writes it in lower case in the result.
    EXPECT_FALSE(MessageViewController::pageUrl("http:relative", "17"));
    EXPECT_FALSE(MessageViewController::pageUrl("httpx://h/p", "17"));
    EXPECT_EQ(MessageViewController::pageUrl("HTTPS://h/p", "17")->toString(), QStringLiteral("https://h/p?u_id=17"));
}

// Keeps the error code of a failed load; failed stays empty until a failure is reported.
class LoadWatch : public ui::WebViewDelegate {
public:
    void didFailLoadWithError(ui::WebView&, const ui::WebError& e) override { failed = e.code; }
    std::optional<int> failed;
};

TEST_F(NoticesTest, TheWebPageLoadsWithAThirtySecondTimeOut)
{
    auto page = std::make_shared<WebViewController>();
    page->setUrl(QUrl(QStringLiteral("http://h/p?u_id=17")));
    push(page);
    ASSERT_TRUE(page->webView());
    EXPECT_FALSE(page->webView()->scalesPageToFit());
    EXPECT_FALSE(page->webView()->isOpaque());
    EXPECT_TRUE(page->title().isEmpty());
    LoadWatch watch;
    page->webView()->setDelegate(&watch);
    // 29.9 seconds of test time pass with no failure. Another 0.2 seconds crosses the 30-second
    // limit, and the load fails with kTimedOut.
    advance(29.9);
    EXPECT_FALSE(watch.failed);
    advance(0.2);
    EXPECT_EQ(watch.failed, ui::WebView::kTimedOut);
    // Cleared before watch leaves scope, so the view holds no pointer to a destroyed delegate.
    page->webView()->setDelegate(nullptr);
}

TEST_F(NoticesTest, TheAddButtonBelongsToTheNoticesTabExceptForParents)
{
    struct Case {
        int64_t kind;
        int tab;
        bool button;
    } cases[] = {{4, 0, false}, {4, 1, true}, {2, 1, true}, {6, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.tab));
        kv::Clientkind::setKind(c.kind);
        openTabs(c.tab);
        EXPECT_EQ(hasAddButton(), c.button);
        // Triggering the button pushes the composer, which must have been told it composes a
        // notice.
        if (c.button) {
            tabs->navigationItem().rightBarButtonItem->trigger();
            pump();
            auto compose = std::dynamic_pointer_cast<ComposerDouble>(nav->viewControllers().back());
            ASSERT_TRUE(compose);
            EXPECT_TRUE(compose->notice);
        }
        // Back to the root, so the next case's openTabs pushes a fresh container with new lists.
        nav->popToRootViewController(false);
        pump();
    }
}

TEST_F(NoticesTest, PagingAsksForFourOlderAndEndsWhenNoneCome)
{
    openTabs(1);
    // The oldest loaded notice is record 5. Its send time becomes the end_time of the next page's
    // query.
    ASSERT_EQ(notices->lastRecordDate(), "2015-05-28 08:30:00");
    EXPECT_TRUE(notices->loadStart());
    ASSERT_TRUE(notices->loadMoreScrollTotop());
    settleLists();
    EXPECT_EQ(notifyTypes().back(), "0/4/0/2015-05-28 08:30:00");
    EXPECT_EQ(notices->noticeArray().size(), 5u);
    EXPECT_TRUE(notices->noRecord());
    EXPECT_EQ(notices->footTextLabel()->text(), QStringLiteral("没有记录了"));
    // A pull-down starts again.
    notices->refresh();
    settleLists();
    // The pull-down clears the end mark, so paging can start again.
    EXPECT_FALSE(notices->noRecord());
}

TEST_F(NoticesTest, ASentNoticeRefreshesEveryList)
{
    openTabs(0);
    tabs->setSelectedIndex(1);
    settleLists();
    web.clearRequests();
    // The refresh reaches both lists, and each asks again for its newest eight. The results are
    // sorted because the order of the two requests is not fixed.
    center.post(kv::kSendNoticeRefresh);
    settleLists();
    std::vector<std::string> got = notifyTypes();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"0/8/0/", "2/8/0/"}));
}

// Same data and helpers as NoticesTest, under its own suite name.
class FirstGlanceNotices : public NoticesTest {};

// A sent notice refreshes both tabs, each on its own queue; the hidden news tab's list may
// answer last. The notices tab on screen keeps its "+" whichever list answers last, and the
// hidden news tab leaves the shared bar alone.
TEST_F(FirstGlanceNotices, TheAddButtonStaysOnTheNoticesTabWhicheverListAnswersLast)
{
    const standin::ActionHandler answer = web.action("get_notify");
    ASSERT_TRUE(answer);
    // "2" makes the news list answer last, and "0" the notices list.
    for (const std::string last : {"2", "0"}) {
        SCOPED_TRACE(last == "2" ? "news last" : "notices last");
        openTabs(0);
        tabs->setSelectedIndex(1);
        settleLists();
        ASSERT_TRUE(hasAddButton());
        // The stand-in holds the answer of the list that answers last until the other one
        // has been shown.
        web.setAction("get_notify", [answer, last](const standin::RecordedRequest& r) {
            standin::Reply reply = answer(r);
            if (r.content.value("notifytype", "") == last)
                reply.delay = std::chrono::seconds(60);
            return reply;
        });
        web.clearRequests();
        center.post(kv::kSendNoticeRefresh);
        MessageViewController* first = last == "2" ? notices.get() : news.get();
        // Waits until exactly one answer is held and the other list has finished. The button is
        // then checked between the two answers.
        ASSERT_TRUE(settle([&] { return web.heldCount() == 1 && first->pendingQueries() == 0; }));
        EXPECT_TRUE(hasAddButton()) << "after the first answer";
        web.releaseHeld();
        settleLists();
        // One request from each list, no more.
        EXPECT_EQ(web.requestsFor("get_notify").size(), 2u);
        EXPECT_TRUE(hasAddButton()) << "after the last answer";
        EXPECT_EQ(tabs->title(), QStringLiteral("通知"));
        if (last == "2")
            settledShot(&app().window(), "notices_after_send");
        // Restores the handler, so the next round and the tab switching below get answers at once.
        web.setAction("get_notify", answer);
        nav->popToRootViewController(false);
        pump();
    }
    // Switching tabs still moves the button with the tab on screen.
    openTabs(1);
    ASSERT_TRUE(hasAddButton());
    tabs->setSelectedIndex(0);
    settleLists();
    EXPECT_FALSE(hasAddButton());
    tabs->setSelectedIndex(1);
    settleLists();
    EXPECT_TRUE(hasAddButton());
}

// Same data and helpers as NoticesTest, under its own suite name.
class ThirdGlanceGreysNotices : public NoticesTest {};

// Each notice's own text, its source and its time are the phone's grey, which reads on the
// white row; Qt's lighter grey (#A0A0A4) washed the whole list out. No text on either tab
// is drawn in Qt's grey.
TEST_F(ThirdGlanceGreysNotices, EachRowsTextSourceAndTimeAreThePhonesGrey)
{
    for (const int tab : {0, 1}) {
        SCOPED_TRACE(tab == 0 ? "news" : "notices");
        openTabs(tab);
        MessageViewController& list = tab == 0 ? *news : *notices;
        pump();
        ui::TableViewCell* cell = list.aTableView()->cellForRow({0, 0});
        ASSERT_TRUE(cell);
        auto* time = dynamic_cast<ui::Label*>(cell->contentView()->viewWithTag(MessageViewController::kTimeLabelTag));
        ASSERT_TRUE(time);
        // The three labels of the first row all use ui::grayColor. A failure prints the label's
        // first 20 characters to name it.
        for (ui::Label* label : {cell->textLabel(), cell->detailTextLabel(), time})
            EXPECT_EQ(label->textColor(), ui::grayColor()) << label->text().left(20).toStdString();
        // As drawn: the text's strokes read on white as the phone's grey does (3.9:1).
        const QImage drawn = ui::renderView(cell, 2);
        // The cell is drawn at scale 2. The strongest contrast of the text label's pixels against
        // white must reach 3.5.
        EXPECT_GE(uitest::strongestContrast(drawn, cell->textLabel()->frame(), Qt::white), 3.5);
        // An empty result means no text anywhere in the window is drawn in kQtGray.
        EXPECT_EQ(uitest::textsDrawnIn(&app().window(), uitest::kQtGray), "");
        nav->popToRootViewController(false);
        pump();
    }
}

} // namespace
