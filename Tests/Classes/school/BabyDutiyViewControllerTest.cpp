/*
 * Drives the weekly attendance screen and reads back two things: what it sends to `web`, and what
 * its table rows say. Each test opens the screen through `open`, which signs an account in, builds
 * the screen on the school services and waits for the view to load, so queries and rows are read
 * only after the week's answer is in. `rows` turns a section's cells into comparable strings.
 * `days` returns the dates the screen holds for the shown week. `tap` presses a week button and
 * waits for the reload, so taps and checks must stay in order.
 */
#include "SchoolFixture.h"

#include "Classes/school/BabyDutiyViewController.h"
#include "Classes/school/FamilyMemberViewController.h"
#include "Classes/session/Notifications.h"
#include "Classes/shell/MainRootViewController.h"
#include "Classes/views/MoreLabelCell.h"
#include "Tests/Platform/UI/UiTestSupport.h"

namespace kv::school::test {
namespace {

class WeeklyAttendance : public SchoolFixture {
protected:
    // The defaults open the parent client with the fixture's baby. With withBaby false the screen
    // gets no baby at all, which the last test needs to show that nothing is requested.
    void open(const char* phone = kParentPhone, int64_t kind = kv::kClientKindParent, bool withBaby = true)
    {
        signedIn(phone, kind);
        screen = std::make_shared<BabyDutiyViewController>(schoolServices());
        if (withBaby)
            screen->setBabyInfo(baby);
        show(screen);
        // Waits for the loaded view, so that the query and rows checked next already reflect the
        // answer.
        ASSERT_TRUE(loaded(screen->view()));
    }
    // The rows' texts of a section: the punch person and direction, or the no-punch text.
    std::vector<QString> rows(int section)
    {
        std::vector<QString> out;
        ui::TableView& t = *screen->aTableView();
        // Each cell is built afresh through the screen's data source and owned by the unique_ptr,
        // so it is freed once its texts are read.
        for (int r = 0; r < screen->numberOfRows(t, section); ++r) {
            std::unique_ptr<ui::TableViewCell> cell(screen->cellForRow(t, {section, r}));
            // A punch row is a MoreLabelCell: its title, a '|' and the text of the label tagged
            // 1010 (empty if that label is missing). Any other cell is the no-punch row and gives
            // only its text label.
            if (auto* m = dynamic_cast<kv::MoreLabelCell*>(cell.get())) {
                auto* extra = dynamic_cast<ui::Label*>(m->contentView()->viewWithTag(1010));
                out.push_back(m->titleLabel()->text() + "|" + (extra ? extra->text() : QString()));
            } else {
                out.push_back(cell->textLabel()->text());
            }
        }
        return out;
    }
    void tap(ui::Button* b)
    {
        b->tap();
        // Every week button queries the week again, so the next check must wait for the load.
        ASSERT_TRUE(loaded(screen->view()));
    }
    std::vector<std::string> days() const { return screen->weekDateTime(); }

    std::shared_ptr<BabyDutiyViewController> screen;
};

TEST_F(WeeklyAttendance, ShowsMondayToTodayWithThePunchesOfEachDay)
{
    open();
    // todayNumber 3 puts today on the third weekday, so the shown week runs Monday to today: three
    // dates. The query's from_time and end_time are the first and last of them.
    EXPECT_EQ(screen->todayNumber(), 3);
    EXPECT_EQ(days(), (std::vector<std::string>{"2015-03-02", "2015-03-03", "2015-03-04"}));
    const nlohmann::json asked = lastContent("query_baby_attendance");
    EXPECT_EQ(asked["from_time"], "2015-03-02");
    EXPECT_EQ(asked["end_time"], "2015-03-04");
    // Two punches in the order of their index as text ("10" before "9"); the teacher who
    // punched is no family member.
    EXPECT_EQ(rows(0), (std::vector<QString>{QStringLiteral("打卡人:|出园"), QStringLiteral("打卡人:李娜|入园")}));
    EXPECT_EQ(rows(1), (std::vector<QString>{QStringLiteral("没有打卡信息")}));
    EXPECT_EQ(rows(2), (std::vector<QString>{QStringLiteral("打卡人:王伟|入园")}));
    EXPECT_EQ(BabyDutiyViewController::changeTimeDateModel({"2015-03-02"}).value(0), QStringLiteral("2015-03-02 周一"));
    // The next-week button stays disabled while the current week is shown.
    EXPECT_FALSE(screen->nextWeekButton()->isEnabled());
    // Only outside the parent client does it offer "关闭".
    EXPECT_EQ(screen->navigationItem().leftBarButtonItem, nullptr);
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(
        QStringLiteral("打卡人:李娜 入园 出园 没有打卡信息 周一 上一周 本周 下一周"), ui::Label::systemFont(15)));
    EXPECT_FALSE(screenshot(QStringLiteral("baby_duty")).isEmpty());
}

TEST_F(WeeklyAttendance, WeekButtonsStepThroughWeeks)
{
    open();
    tap(screen->lastWeekButton());
    // One week back gives a full seven days, and next week becomes available again.
    EXPECT_EQ(days().size(), 7u);
    EXPECT_EQ(days().front(), "2015-02-23");
    EXPECT_EQ(days().back(), "2015-03-01");
    EXPECT_TRUE(screen->nextWeekButton()->isEnabled());
    EXPECT_EQ(rows(2), (std::vector<QString>{QStringLiteral("打卡人:王建国|入园")}));
    tap(screen->nextWeekButton());
    EXPECT_EQ(days(), (std::vector<std::string>{"2015-03-02", "2015-03-03", "2015-03-04"}));
    EXPECT_FALSE(screen->nextWeekButton()->isEnabled());
    tap(screen->lastWeekButton());
    tap(screen->lastWeekButton());
    EXPECT_EQ(days().front(), "2015-02-16");
    // This-week returns straight from two weeks back in a single tap, again cut at today.
    tap(screen->thisWeekButton());
    EXPECT_EQ(days(), (std::vector<std::string>{"2015-03-02", "2015-03-03", "2015-03-04"}));
    EXPECT_FALSE(screen->nextWeekButton()->isEnabled());
}

TEST_F(WeeklyAttendance, AppearingAgainKeepsTheWeekOfTheButtons)
{
    open();
    tap(screen->lastWeekButton());
    nav->pushViewController(std::make_shared<ui::ViewController>(), false);
    pump();
    nav->popViewController(false);
    pump();
    ASSERT_TRUE(loaded(screen->view()));
    EXPECT_EQ(days().front(), "2015-02-23");
    EXPECT_EQ(lastContent("query_baby_attendance")["from_time"], "2015-02-23");
    // A baby switch reads the same week again, under the overlay.
    const size_t before = sent("query_baby_attendance");
    center.post(kv::kChangeActiveBaby);
    EXPECT_NE(overlayIn(screen->view()), nullptr);
    ASSERT_TRUE(loaded(screen->view()));
    EXPECT_EQ(sent("query_baby_attendance"), before + 1);
    EXPECT_EQ(days().front(), "2015-02-23");
}

TEST_F(WeeklyAttendance, WeeksAreCalendarDaysOfThePhonesZone)
{
    struct Case {
        const char* zone;
        const char* now;
        int64_t back;
        bool thisWeek;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        // A Sunday: seven days.
        {"CST-8",
         "2015-03-08 09:00:00",
         0,
         true,
         {"2015-03-02", "2015-03-03", "2015-03-04", "2015-03-05", "2015-03-06", "2015-03-07", "2015-03-08"}},
        // Monday just after midnight: the one day.
        {"CST-8", "2015-03-02 00:10:00", 0, true, {"2015-03-02"}},
        // Weeks that hold a change of daylight saving time, late in the evening.
        {"CET-1CEST,M3.5.0,M10.5.0/3",
         "2015-03-29 23:30:00",
         0,
         true,
         {"2015-03-23", "2015-03-24", "2015-03-25", "2015-03-26", "2015-03-27", "2015-03-28", "2015-03-29"}},
        {"CET-1CEST,M3.5.0,M10.5.0/3",
         "2015-11-02 00:30:00",
         1,
         false,
         {"2015-10-26", "2015-10-27", "2015-10-28", "2015-10-29", "2015-10-30", "2015-10-31", "2015-11-01"}},
        {"CET-1CEST,M3.5.0,M10.5.0/3",
         "2015-03-30 00:30:00",
         1,
         false,
         {"2015-03-23", "2015-03-24", "2015-03-25", "2015-03-26", "2015-03-27", "2015-03-28", "2015-03-29"}},
    };
    // Each case runs in its own time zone, with a virtual clock pinned to the case's instant.
    // getWeekDateDetail takes the weeks back, today's weekday number and the this-week flag; with
    // the flag set the days stop at today, otherwise all seven are listed.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.now);
        ScopedZone z(c.zone);
        const auto now = kv::dateFromStr("yyyy-MM-dd HH:mm:ss", c.now);
        ASSERT_TRUE(now);
        platform::VirtualClock at(*now);
        platform::ScopedClock scoped(&at);
        // Today's weekday is read from the scoped clock and zone, so it must be computed inside
        // their scope.
        const int64_t today = BabyDutiyViewController::weekdayNumberToday();
        EXPECT_EQ(BabyDutiyViewController::getWeekDateDetail(c.back, today, c.thisWeek), c.want);
    }
}

TEST_F(WeeklyAttendance, AShortPunchTimeBelongsToNoDay)
{
    // The punch's date text is one character short, so it matches no day of the week and every day
    // shows the no-punch row.
    web.setAccountData(kParentPhone, {{"attendance", {{"301", {punch("1", "0", "2015-03-0", "19")}}}}});
    open();
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ(rows(s), (std::vector<QString>{QStringLiteral("没有打卡信息")}));
}

TEST_F(WeeklyAttendance, WithoutABabyNothingIsAsked)
{
    // Without a baby the days are still listed, but neither query is sent, and the teacher client
    // offers 关闭 on the left.
    open(kTeacherPhone, kv::kClientKindTeacher, false);
    EXPECT_EQ(days().size(), 3u);
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ(rows(s), (std::vector<QString>{QStringLiteral("没有打卡信息")}));
    EXPECT_EQ(sent("query_baby_attendance"), 0u);
    EXPECT_EQ(sent("get_user_info"), 0u);
    ASSERT_NE(screen->navigationItem().leftBarButtonItem, nullptr);
    EXPECT_EQ(screen->navigationItem().leftBarButtonItem->title(), QStringLiteral("关闭"));
}

} // namespace
} // namespace kv::school::test
