// Giving a reward and the reward list against the stand-in web service, with virtual
// time in a fixed zone: the kinds and the check mark, what "发放" sends and the toast of
// a refusal, the periods asked for, and the three groupings.
#include "Classes/school/BabyPrzeListViewController.h"
#include "Classes/school/PrizeCategoryViewController.h"
#include "Classes/views/DatePickerViewController.h"
#include "Classes/views/MoreLabelCell.h"
#include "Platform/UI/Colors.h"
#include "Platform/UI/ProgressHUD.h"
#include "SchoolScreenFixture.h"

#include <cstdlib>
#include <ctime>

using namespace kv::school;
using namespace schooltest;

namespace {

nlohmann::json kinds()
{
    return nlohmann::json::array({{{"index", "1"}, {"name", "小红花"}, {"description", "表现优秀"}},
                                  {{"index", "2"}, {"name", "小星星"}, {"description", "乐于助人"}},
                                  {{"index", "3"}, {"name", "大拇指"}, {"description", "进步很大"}}});
}

// One reward record; the list groups on baby_index, prizetime or name, and expiretime is fixed at
// "1" to match what the giving screen sends.
nlohmann::json reward(const std::string& baby, const std::string& name, const std::string& time)
{
    return {{"baby_index", baby}, {"name", name}, {"prizetime", time}, {"expiretime", "1"}};
}

class PrizeScreensTest : public SchoolScreenTest {
protected:
    void SetUp() override
    {
        // Before the session starts: its worker keeps time from then on.
        setLocalTime(2015, 6, 1, 10, 0);
        SchoolScreenTest::SetUp();
    }
    // Five rewards, dated 30 and 31 May, within a week of the virtual 1 June. Baby 301 has three,
    // 302 one, and 999, who is not a member, one. So grouping by baby gives 3/1/1, by kind gives
    // 小红花 3, 小星星 1, 大拇指 1, and by time gives four times, with 16:00 on the 30th holding two.
    nlohmann::json accountData() override
    {
        nlohmann::json d = schoolData();
        d["prize_types"] = kinds();
        d["prizes"] = nlohmann::json::array(
            {reward("301", "小红花", "2015-05-30 16:00:00"), reward("302", "小红花", "2015-05-30 16:00:00"),
             reward("301", "小红花", "2015-05-31 09:00:00"), reward("301", "小星星", "2015-05-31 10:00:00"),
             reward("999", "大拇指", "2015-05-31 11:00:00")});
        return d;
    }
    // Opens the giving screen for baby 301 and waits for its kinds to load, so callers can read
    // rows and the bar button at once.
    std::shared_ptr<PrizeCategoryViewController> openGiving()
    {
        auto screen = std::make_shared<PrizeCategoryViewController>(services());
        kv::model::BabyInfo baby;
        baby.index = "301";
        baby.name = "豆豆";
        screen->setBabyInfo(baby);
        // Counted before the push so the wait needs a fresh get_prize_type request; a test that
        // opens the screen twice would otherwise see the first opening's request and return early.
        const size_t asked = web.requestsFor("get_prize_type").size();
        push(screen);
        EXPECT_TRUE(settle([&] { return web.requestsFor("get_prize_type").size() > asked && !screen->isBusy(); }));
        // Lays out the table so cellForRow finds real cells for the check-mark and tap assertions.
        screen->aTableView()->layoutIfNeeded();
        return screen;
    }
    // True only when the row has a visible cell carrying a check mark; a missing cell counts as
    // unchecked.
    bool checked(ui::TableView& table, int row)
    {
        ui::TableViewCell* c = table.cellForRow({0, row});
        return c && c->accessoryType() == ui::TableViewCell::Accessory::Checkmark;
    }
    // The two class members, 301 and 302; rewards of any other index, such as 999, have no member.
    std::vector<kv::model::BabyInfo> members()
    {
        std::vector<kv::model::BabyInfo> out(2);
        out[0].index = "301";
        out[0].name = "豆豆";
        out[1].index = "302";
        out[1].name = "米米";
        return out;
    }
    // Opens the reward list and waits until it is no longer busy. With `all` the query asks for
    // babyindex "0"; otherwise it asks for the one member's index. No prizes are handed in, so the
    // list fetches them itself.
    std::shared_ptr<BabyPrzeListViewController> openList(bool all, std::vector<kv::model::BabyInfo> babies)
    {
        auto list = std::make_shared<BabyPrzeListViewController>(services());
        list->setShowAllBabyPrizes(all);
        list->setMembers(babies);
        list->setPrizes(std::nullopt);
        push(list);
        EXPECT_TRUE(settle([&] { return !list->isBusy(); }));
        list->aTableView()->layoutIfNeeded();
        return list;
    }
    // The baby index and start date of the latest reward query; an empty pair when none was sent.
    std::pair<std::string, std::string> lastAsked()
    {
        const auto sent = web.requestsFor("get_baby_prize");
        if (sent.empty())
            return {};
        return {sent.back().content.value("babyindex", ""), sent.back().content.value("from_time", "")};
    }
    // Each section's header text and row count, in table order; "?" stands for a header without a
    // label.
    std::vector<std::pair<std::string, size_t>> sections(BabyPrzeListViewController& list)
    {
        std::vector<std::pair<std::string, size_t>> out;
        ui::TableView& t = *list.aTableView();
        for (int s = 0; s < t.numberOfSections(); ++s) {
            auto* header = t.headerView(s);
            auto* label = header ? dynamic_cast<ui::Label*>(header->subviews().front()) : nullptr;
            out.emplace_back(label ? label->text().toStdString() : "?", static_cast<size_t>(t.numberOfRows(s)));
        }
        return out;
    }
    // Opens the period picker from the list's button and picks row `row` ("一周" is 0).
    void pickPeriod(BabyPrzeListViewController& list, int row)
    {
        // The button pushes the period picker, which is then taken as the navigation stack's top
        // controller.
        list.selectButton()->trigger();
        pump();
        auto picker = std::dynamic_pointer_cast<kv::DatePickerViewController>(nav->viewControllers().back());
        ASSERT_TRUE(picker);
        picker->view()->layoutIfNeeded();
        ui::TableView* rows = nullptr;
        // The picker's rows are its last table-view subview.
        for (ui::View* v : picker->view()->subviews()) {
            if (auto* t = dynamic_cast<ui::TableView*>(v))
                rows = t;
        }
        ASSERT_TRUE(rows);
        rows->layoutIfNeeded();
        rows->tapRow({0, row});
        pump();
        // Popping back is what makes the list ask again, so a test only sees the new query after
        // this step.
        nav->popViewController(false);
        pump();
    }
    // A fixed zone keeps the dates derived from the virtual clock stable. From 1 June, seven days
    // back is 2015-05-25, thirty days back is 2015-05-02 (一个月) and 120 days back is 2015-02-01
    // (四个月), as the tests expect.
    FixedTimeZone zone_;
};

TEST_F(PrizeScreensTest, TheFirstKindIsCheckedAndTheTappedOneIsGiven)
{
    auto screen = openGiving();
    ui::TableView& table = *screen->aTableView();
    EXPECT_EQ(screen->title(), QStringLiteral("发奖励"));
    ASSERT_EQ(table.numberOfRows(0), 3);
    EXPECT_TRUE(checked(table, 0));
    EXPECT_FALSE(checked(table, 2));
    // The send button is there and enabled because at least one kind was loaded.
    ASSERT_TRUE(screen->navigationItem().rightBarButtonItem);
    EXPECT_TRUE(screen->navigationItem().rightBarButtonItem->isEnabled());
    pump();
    // Pumped first so the screenshot shows the settled layout.
    settledShot(&app().window(), "prize_category");

    table.tapRow({0, 0}); // the checked row stays checked
    EXPECT_TRUE(checked(table, 0));
    table.tapRow({0, 2});
    EXPECT_FALSE(checked(table, 0));
    EXPECT_TRUE(checked(table, 2));
    // Sending closes the screen on success, so waiting for only the root controller to remain is
    // waiting for the answer.
    screen->navigationItem().rightBarButtonItem->trigger();
    ASSERT_TRUE(settle([&] { return nav->viewControllers().size() == 1; }));
    const auto sent = web.requestsFor("issued_baby_prize");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.back().content.value("babyindex", ""), "301");
    // "3" is the index of the kind in the tapped third row, not the row number.
    EXPECT_EQ(sent.back().content.value("prizeindex", ""), "3");
    EXPECT_EQ(sent.back().content.value("expiretime", ""), "1");
    EXPECT_TRUE(toastText().isEmpty()); // a success says nothing
}

TEST_F(PrizeScreensTest, ARefusalIsToldWithItsCodeInDecimalAndTheScreenCloses)
{
    struct Case {
        std::optional<standin::Reply> reply; // none: no reply at all
        QString toast;
    } cases[] = {
        // The reply writes its code in hexadecimal ("30"); the toast in decimal. (The
        // code 72, "48", ends the session: the session answers a waiting caller -1.)
        {standin::Reply::code(0x30), QStringLiteral("发放奖励失败，错误码:48")},
        {standin::Reply::http(500, "text/plain", "down"), QStringLiteral("发放奖励失败，错误码:-1")},
    };
    // failureText prints whatever code it is given in decimal, independent of any reply.
    EXPECT_EQ(PrizeCategoryViewController::failureText(72), QStringLiteral("发放奖励失败，错误码:72"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toast.toStdString());
        // A fresh screen per case, since each refusal closes the one before.
        auto screen = openGiving();
        web.setActionReply("issued_baby_prize", *c.reply);
        // Called directly, bypassing the bar button, to reach the same sending path.
        screen->issuePrize();
        // A refusal closes the screen as well; only the toast tells it apart from success.
        ASSERT_TRUE(settle([&] { return nav->viewControllers().size() == 1; }));
        pump();
        EXPECT_EQ(toastText(), c.toast);
        // Moves virtual time on before the next case opens its own screen and reads its own toast.
        advance(3);
    }
}

TEST_F(PrizeScreensTest, WithoutKindsNothingIsSent)
{
    // An empty kind list, so there is nothing to pre-check or send.
    web.setActionReply("get_prize_type", standin::Reply::ok({{"prize", nlohmann::json::array()}}));
    auto screen = openGiving();
    EXPECT_EQ(screen->aTableView()->numberOfRows(0), 0);
    // With no kinds, no kind can be selected.
    EXPECT_FALSE(screen->selectPrize());
    ASSERT_TRUE(screen->navigationItem().rightBarButtonItem);
    EXPECT_FALSE(screen->navigationItem().rightBarButtonItem->isEnabled());
    // Neither the disabled button nor a direct issuePrize call may send anything.
    screen->navigationItem().rightBarButtonItem->trigger();
    screen->issuePrize();
    advance(3);
    EXPECT_TRUE(web.requestsFor("issued_baby_prize").empty());
    // Root plus the giving screen: nothing closed it.
    EXPECT_EQ(nav->viewControllers().size(), 2u);
}

TEST_F(PrizeScreensTest, TheRosterAsksForAllBabiesAndTheBabyDetailForItsBaby)
{
    auto all = openList(true, members());
    EXPECT_EQ(all->title(), QStringLiteral("宝宝奖励"));
    // Babyindex "0" asks for every baby, starting thirty days before 1 June.
    EXPECT_EQ(lastAsked(), (std::pair<std::string, std::string>{"0", "2015-05-02"}));
    EXPECT_EQ(all->selectButton()->title(), QStringLiteral("一个月"));
    // All five rewards, including the one for 999, which belongs to no member.
    EXPECT_EQ(all->prizes().size(), 5u);
    pump();
    settledShot(&app().window(), "baby_prizes");
    // Back to the root so the second list opens on a clean stack.
    nav->popToRootViewController(false);
    pump();

    std::vector<kv::model::BabyInfo> one(1, members()[1]);
    auto single = openList(false, one);
    EXPECT_EQ(lastAsked(), (std::pair<std::string, std::string>{"302", "2015-05-02"}));
    // The query for 302 returns only 米米's single reward.
    EXPECT_EQ(single->prizes().size(), 1u);
}

TEST_F(PrizeScreensTest, RewardsGroupByNameDateOrKindInOrderOfFirstAppearance)
{
    auto list = openList(true, members());
    using Sections = std::vector<std::pair<std::string, size_t>>;
    // A reward of no member groups under its baby index.
    EXPECT_EQ(sections(*list), (Sections{{"豆豆", 3}, {"米米", 1}, {"999", 1}}));
    // Segment 1 groups by reward time; staModeSetting regroups the rewards already held.
    list->segmentcontrol()->setSelectedSegmentIndex(1);
    list->staModeSetting();
    list->aTableView()->layoutIfNeeded();
    EXPECT_EQ(sections(*list), (Sections{{"2015-05-30 16:00:00", 2},
                                         {"2015-05-31 09:00:00", 1},
                                         {"2015-05-31 10:00:00", 1},
                                         {"2015-05-31 11:00:00", 1}}));
    // Segment 2 groups by kind name.
    list->segmentcontrol()->setSelectedSegmentIndex(2);
    list->staModeSetting();
    list->aTableView()->layoutIfNeeded();
    EXPECT_EQ(sections(*list), (Sections{{"小红花", 3}, {"小星星", 1}, {"大拇指", 1}}));
    EXPECT_EQ(web.requestsFor("get_baby_prize").size(), 1u); // regrouping asks nothing
    // Section headers are drawn 25 points high.
    EXPECT_EQ(list->aTableView()->rectForHeader(0).height(), 25);

    // The reward of no member shows an empty name.
    auto* row = dynamic_cast<kv::MoreLabelCell*>(list->aTableView()->cellForRow({2, 0}));
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->titleLabel()->text().isEmpty());
    EXPECT_EQ(row->timeLabel()->text(), QStringLiteral("2015-05-31 11:00:00"));
}

TEST_F(PrizeScreensTest, ARewardLackingAKeyGroupsUnderTheEmptyText)
{
    // A reward with no baby_index: grouping by baby then has no key to read.
    web.setAction("get_baby_prize", [](const standin::RecordedRequest&) {
        return standin::Reply::ok({{"prize", nlohmann::json::array({{{"name", "小红花"}}})}});
    });
    auto list = openList(true, members());
    using Sections = std::vector<std::pair<std::string, size_t>>;
    // The missing key is grouped under an empty header, not dropped.
    EXPECT_EQ(sections(*list), (Sections{{"", 1}}));
}

TEST_F(PrizeScreensTest, EveryPickedPeriodIsAskedForWhenTheUserComesBack)
{
    auto list = openList(true, members());
    struct Case {
        int row;
        QString title;
        std::string from;
    } cases[] = {{0, QStringLiteral("一周"), "2015-05-25"},
                 {4, QStringLiteral("四个月"), "2015-02-01"},
                 {4, QStringLiteral("四个月"), "2015-02-01"}}; // the same period again
    // Counts the opening's own query so each pick is checked for exactly one more.
    size_t asked = web.requestsFor("get_baby_prize").size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        ASSERT_NO_FATAL_FAILURE(pickPeriod(*list, c.row));
        ASSERT_TRUE(settle([&] { return !list->isBusy(); }));
        EXPECT_EQ(web.requestsFor("get_baby_prize").size(), ++asked);
        EXPECT_EQ(lastAsked().second, c.from);
        EXPECT_EQ(list->selectButton()->title(), c.title);
    }
    // Back from the picker without a pick: no query.
    list->selectButton()->trigger();
    pump();
    nav->popViewController(false);
    pump();
    // Gives any late query a virtual second to appear before the count is checked.
    advance(1);
    EXPECT_EQ(web.requestsFor("get_baby_prize").size(), asked);
}

// Adds a reward of 10 May. A month's query (from 2015-05-02) then answers six rewards, and a
// week's query (from 2015-05-25) answers five, so the count shows which answer the list kept.
class ChangeKeptRewards : public PrizeScreensTest {
protected:
    nlohmann::json accountData() override
    {
        nlohmann::json d = PrizeScreensTest::accountData();
        // Within a month of 2015-06-01, not within a week.
        d["prizes"].push_back(reward("301", "小星星", "2015-05-10 09:00:00"));
        return d;
    }
};

// The period is changed while the first query runs, and the first answer arrives last:
// the list shows what the period on the button asks for, not the earlier period's answer.
TEST_F(ChangeKeptRewards, AnEarlierPeriodsAnswerArrivingLastIsDropped)
{
    standin::ActionHandler real = web.action("get_baby_prize");
    ASSERT_TRUE(real);
    web.setAction("get_baby_prize", [real](const standin::RecordedRequest& req) {
        standin::Reply reply = real(req);
        // Only the month query is held for thirty seconds; the week query answers at once.
        if (req.content.value("from_time", "") == "2015-05-02")
            reply.delay = std::chrono::seconds(30); // a month back: held
        return reply;
    });
    auto list = std::make_shared<BabyPrzeListViewController>(services());
    list->setShowAllBabyPrizes(true);
    list->setMembers(members());
    list->setPrizes(std::nullopt);
    push(list);
    // The first, month-long query is waiting when the period is changed.
    ASSERT_TRUE(settle([&] { return web.heldCount() == 1; }));

    // The period button still answers: "一周".
    ASSERT_NO_FATAL_FAILURE(pickPeriod(*list, 0));
    // The week's answer, five rewards, arrives first.
    ASSERT_TRUE(settle([&] { return web.requestsFor("get_baby_prize").size() == 2 && list->prizes().size() == 5; }));
    EXPECT_EQ(lastAsked().second, "2015-05-25");

    // The month's answer comes last; its overlay goes once it is in.
    web.releaseHeld();
    // Counts progress overlays still on the list's view; the held query's overlay must go away
    // even though its answer is dropped.
    const auto overlays = [&] {
        int n = 0;
        for (ui::View* v : list->view()->subviews())
            n += dynamic_cast<ui::ProgressHUD*>(v) != nullptr;
        return n;
    };
    ASSERT_TRUE(settle([&] { return web.heldCount() == 0 && overlays() == 0; }));
    pump();
    list->aTableView()->layoutIfNeeded();
    EXPECT_EQ(list->selectButton()->title(), QStringLiteral("一周"));
    // Still five: the six-reward month answer did not replace the week's.
    EXPECT_EQ(list->prizes().size(), 5u);
    using Sections = std::vector<std::pair<std::string, size_t>>;
    EXPECT_EQ(sections(*list), (Sections{{"豆豆", 3}, {"米米", 1}, {"999", 1}}));
    EXPECT_FALSE(list->isBusy());
}

// An empty subclass that only names the suite for the colour checks.
class ThirdGlanceGreysPrizes : public PrizeScreensTest {};

// The reward list's day headers and its rows' second lines are the phone's grey, and no
// text of the list is drawn in Qt's lighter grey (#A0A0A4).
TEST_F(ThirdGlanceGreysPrizes, HeadersAndSecondLinesAreThePhonesGrey)
{
    auto list = openList(true, members());
    pump();
    ui::TableView& table = *list->aTableView();
    ASSERT_GT(table.numberOfSections(), 0);
    // The first section's header label is the one whose colour is checked.
    auto* header = table.headerView(0);
    auto* label = header ? dynamic_cast<ui::Label*>(header->subviews().front()) : nullptr;
    ASSERT_TRUE(label);
    EXPECT_EQ(label->textColor(), ui::grayColor());
    auto* cell = dynamic_cast<kv::MoreLabelCell*>(table.cellForRow({0, 0}));
    ASSERT_TRUE(cell);
    // Both secondary labels of a reward row use the same grey as the header.
    EXPECT_EQ(cell->detailTextLabel()->textColor(), ui::grayColor());
    EXPECT_EQ(cell->secLabel()->textColor(), ui::grayColor());
    // An empty string means no text in the window was drawn in that colour.
    EXPECT_EQ(uitest::textsDrawnIn(&app().window(), uitest::kQtGray), "");
}

} // namespace
