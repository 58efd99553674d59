// The school lists at the three phone widths (320, 375 and 414 points): class, teacher
// and reward rows show their texts whole where the row has room and nothing lies over a
// title; a reward kind alone on its row is centred on it; the dish overlay gives every
// text its lines; a long notice scrolls to its end; the cookbook's days are written in
// the phone's language.
#include "Classes/school/BabyPrzeListViewController.h"
#include "Classes/school/ClassListTeacherBabyDetailController.h"
#include "Classes/school/ClassListViewController.h"
#include "Classes/school/CookDetailView.h"
#include "Classes/school/CookbookViewController.h"
#include "Classes/school/NoticeDetailViewController.h"
#include "Classes/school/PrizeCategoryViewController.h"
#include "Classes/views/MoreLabelCell.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/ScrollView.h"
#include "SchoolScreenFixture.h"

#include <QFontMetricsF>

using namespace kv::school;
using namespace schooltest;

namespace {

// Names longer than an accessory would leave a title at 320 points (100) and no longer
// than the row gives it (130).
const QString kClassName = QStringLiteral("向日葵一班 Sun");
// The first test asserts both bounds for both names before it opens any screen.
const QString kTeacherName = QStringLiteral("欧阳老师 Ouyang");

// The text is measured in the 16-point system font, the font that the 100 and 130 bounds are
// checked against.
double titleWidth(const QString& text)
{
    return QFontMetricsF(ui::Label::systemFont(16)).horizontalAdvance(text);
}

class RowsWholeLists : public SchoolScreenTest {
protected:
    void SetUp() override
    {
        // The local time is fixed before the base SetUp runs, so anything it sets up already sees
        // 1 June 2015, 10:00.
        setLocalTime(2015, 6, 1, 10, 0);
        SchoolScreenTest::SetUp();
    }
    nlohmann::json accountData() override
    {
        // The shared school data is changed only for the first class's name and its first
        // teacher's name. Two prize types are added, along with one prize for baby "301".
        nlohmann::json d = schoolData();
        d["classes"][0]["name"] = kClassName.toStdString();
        d["classes"][0]["teacher"][0]["name"] = kTeacherName.toStdString();
        d["prize_types"] = nlohmann::json::array({{{"index", "1"}, {"name", "小红花"}, {"description", "表现优秀"}},
                                                  {{"index", "2"}, {"name", "小星星"}, {"description", "乐于助人"}}});
        d["prizes"] =
            nlohmann::json::array({{{"baby_index", "301"}, {"name", "小红花"}, {"prizetime", "2015-05-30 16:00:00"},
                                    {"expiretime", "1"}}});
        return d;
    }
    // Every MoreLabelCell shown in `table`, laid out.
    static std::vector<kv::MoreLabelCell*> rows(ui::TableView& table)
    {
        // The table is laid out before its visible cells are read, and each matching cell is laid
        // out before it is returned.
        table.layoutIfNeeded();
        std::vector<kv::MoreLabelCell*> out;
        for (ui::TableViewCell* c : table.visibleCells()) {
            if (auto* cell = dynamic_cast<kv::MoreLabelCell*>(c)) {
                cell->layoutIfNeeded();
                out.push_back(cell);
            }
        }
        return out;
    }
    // A title shown whole, no narrower than the 130 points a 320-point row gives it, and
    // clear of the accessory and of the time.
    static void expectTitleWhole(kv::MoreLabelCell& cell)
    {
        const QRectF title = cell.titleLabel()->frame();
        EXPECT_TRUE(uitest::showsWholeText(*cell.titleLabel()));
        // A title narrower than 130 points fails even when its text fits, since that is the width
        // the names are sized against.
        EXPECT_GE(title.width(), 130);
        EXPECT_LE(title.right(), cell.contentView()->bounds().width());
        // Rows without a time are bounded only by the content view's width.
        if (!cell.timeLabel()->text().isEmpty()) {
            EXPECT_LE(title.right(), cell.timeLabel()->frame().left());
        }
    }
    // The zone is held for the whole life of the fixture.
    FixedTimeZone zone_;
};

TEST_F(RowsWholeLists, ClassAndTeacherTitlesShowWholeBesideTheirDisclosure)
{
    // If font metrics change so that a name falls outside the range (100, 130], the test stops
    // here. Otherwise it could pass without testing anything.
    ASSERT_GT(titleWidth(kClassName), 100);
    ASSERT_LE(titleWidth(kClassName), 130);
    ASSERT_GT(titleWidth(kTeacherName), 100);
    ASSERT_LE(titleWidth(kTeacherName), 130);
    for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
        SCOPED_TRACE(std::to_string(phone.width) + " points wide");
        const uitest::ScopedPhoneScreen screenGuard(phone.preset);
        auto list = std::make_shared<ClassListViewController>(services());
        push(list);
        ASSERT_TRUE(settle([&] { return !list->isLoading(); }));
        pump();
        const auto classes = rows(*list->classListTableView());
        // The list must show exactly two class rows.
        ASSERT_EQ(classes.size(), 2u);
        for (kv::MoreLabelCell* cell : classes) {
            SCOPED_TRACE(cell->titleLabel()->text().toStdString());
            EXPECT_EQ(cell->accessoryType(), ui::TableViewCell::Accessory::DisclosureIndicator);
            expectTitleWhole(*cell);
            EXPECT_TRUE(uitest::showsWholeText(*cell->secLabel()));
        }

        // Tapping the first class pushes its detail, which is then taken from the top of the
        // navigation stack.
        list->classListTableView()->tapRow({0, 0});
        pump();
        auto detail = std::dynamic_pointer_cast<ClassListTeacherBabyDetailController>(nav->viewControllers().back());
        ASSERT_TRUE(detail);
        ASSERT_TRUE(settle([&] { return !detail->isLoading(); }));
        pump();
        auto* table = uitest::findView<ui::TableView>(*detail, "teacherBabyDetail");
        ASSERT_NE(table, nullptr);
        // Both segments are shown in turn. The change handler is called by hand after the index is
        // set.
        for (int segment : {0, 1}) {
            detail->segmentControl()->setSelectedSegmentIndex(segment);
            detail->segmentValueChanged();
            pump();
            const auto people = rows(*table);
            ASSERT_FALSE(people.empty()) << "segment " << segment;
            for (kv::MoreLabelCell* cell : people) {
                SCOPED_TRACE(cell->titleLabel()->text().toStdString());
                expectTitleWhole(*cell);
                EXPECT_TRUE(uitest::showsWholeText(*cell->secLabel()));
            }
        }
        // Popping to the root without animation and then pumping lets the next width push onto a
        // clean stack.
        nav->popToRootViewController(false);
        pump();
    }
}

TEST_F(RowsWholeLists, ARewardsTimeShowsWholeAndItsKindsAreCentredOnTheirRows)
{
    // The single baby's index "301" matches the prize's baby_index, so exactly one reward row is
    // expected.
    std::vector<kv::model::BabyInfo> babies(1);
    babies[0].index = "301";
    babies[0].name = "豆豆";
    for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
        SCOPED_TRACE(std::to_string(phone.width) + " points wide");
        const uitest::ScopedPhoneScreen screenGuard(phone.preset);
        auto list = std::make_shared<BabyPrzeListViewController>(services());
        list->setShowAllBabyPrizes(true);
        list->setMembers(babies);
        push(list);
        ASSERT_TRUE(settle([&] { return !list->isBusy(); }));
        pump();
        const auto rewards = rows(*list->aTableView());
        ASSERT_EQ(rewards.size(), 1u);
        kv::MoreLabelCell& reward = *rewards[0];
        // The time label shows the prize's prizetime string as given.
        EXPECT_EQ(reward.timeLabel()->text(), QStringLiteral("2015-05-30 16:00:00"));
        EXPECT_TRUE(uitest::showsWholeText(*reward.timeLabel()));
        EXPECT_LE(reward.timeLabel()->frame().right(), reward.contentView()->bounds().width());
        EXPECT_TRUE(uitest::showsWholeText(*reward.titleLabel()));
        EXPECT_LE(reward.titleLabel()->frame().right(), reward.timeLabel()->frame().left()) << "nothing over the title";
        nav->popToRootViewController(false);
        pump();

        auto giving = std::make_shared<PrizeCategoryViewController>(services());
        giving->setBabyInfo(babies[0]);
        push(giving);
        // The screen is ready when both kinds are listed and it is no longer busy.
        ASSERT_TRUE(settle([&] { return giving->aTableView()->numberOfRows(0) == 2 && !giving->isBusy(); }));
        giving->aTableView()->layoutIfNeeded();
        for (int r = 0; r < 2; ++r) {
            ui::TableViewCell* kind = giving->aTableView()->cellForRow({0, r});
            ASSERT_NE(kind, nullptr);
            kind->layoutIfNeeded();
            // EXPECT_DOUBLE_EQ allows a few units in the last place, which exact equality would
            // not.
            EXPECT_DOUBLE_EQ(kind->textLabel()->frame().center().y(), kind->contentView()->frame().center().y())
                << "row " << r << ", " << (r == 0 ? "with" : "without") << " its check mark";
            EXPECT_TRUE(uitest::showsWholeText(*kind->textLabel()));
        }
        nav->popToRootViewController(false);
        pump();
    }
}

TEST_F(RowsWholeLists, TheDishOverlayGivesEveryTextItsLines)
{
    kv::model::CookbookInfo d;
    d.name = "番茄炒蛋";
    d.ingredients = "新鲜番茄、土鸡蛋、葱花、少许白糖和食盐、花生油";
    d.cookDesc = "酸甜可口，富含维生素C和优质蛋白，适合三到六岁的小朋友午餐食用，每周一次。";
    for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
        SCOPED_TRACE(std::to_string(phone.width) + " points wide");
        const uitest::ScopedPhoneScreen screenGuard(phone.preset);
        // The host is as large as the device screen of the current preset.
        ui::View host(QRectF(QPointF(0, 0), app().device().screenSize));
        auto* overlay = new CookDetailView();
        overlay->showCookDetail(d, &host);
        const char* names[] = {"nameLabel", "ingredientsLabel", "descLabel"};
        // The labels stack from 10 points below the picture. Each must begin where the one before
        // it ended, within 0.01, so there is neither a gap nor an overlap.
        double y = uitest::findView<ui::ImageView>(overlay, "pictureView")->frame().bottom() + 10;
        for (const char* name : names) {
            auto* label = uitest::findView<ui::Label>(overlay, name);
            ASSERT_NE(label, nullptr);
            EXPECT_TRUE(uitest::showsWholeText(*label)) << name;
            EXPECT_NEAR(label->frame().top(), y, 0.01) << name << " starts below the one before";
            // Every label gets at least one line's height, even one that is short.
            EXPECT_GE(label->frame().height(), CookDetailView::kLineHeight) << name;
            y = label->frame().bottom();
        }
        // The description is long enough to need more than one line at every width.
        EXPECT_GT(uitest::findView<ui::Label>(overlay, "descLabel")->frame().height(), CookDetailView::kLineHeight)
            << "the description wraps";
    }
}

TEST_F(RowsWholeLists, ANoticeLongerThanTheScreenScrollsToItsEnd)
{
    // The text is repeated 240 times and then closed with a distinct ending, so it is far taller
    // than any screen.
    const QString text = QStringLiteral("运动会通知：").repeated(240) + QStringLiteral("以上。");
    for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
        SCOPED_TRACE(std::to_string(phone.width) + " points wide");
        const uitest::ScopedPhoneScreen screenGuard(phone.preset);
        auto detail = std::make_shared<NoticeDetailViewController>();
        detail->setNoticeContent(text);
        push(detail);
        pump();
        auto* scroller = uitest::findView<ui::ScrollView>(*detail, "noticeScroller");
        ASSERT_NE(scroller, nullptr);
        scroller->layoutIfNeeded();
        ui::Label* label = detail->noticeDetail();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), text);
        EXPECT_TRUE(uitest::showsWholeText(*label));
        EXPECT_GT(scroller->contentSize().height(), scroller->frame().height()) << "longer than the screen";
        // The content must reach at least the label's bottom, so no part of the text lies beyond
        // what can be scrolled to.
        EXPECT_GE(scroller->contentSize().height(), label->frame().bottom());
        EXPECT_LE(label->frame().right(), scroller->frame().width());
        // Its end can be brought on screen.
        scroller->setContentOffset(scroller->maxContentOffset());
        EXPECT_NEAR(scroller->contentOffset().y() + scroller->frame().height(), scroller->contentSize().height(), 0.5);
        nav->popToRootViewController(false);
        pump();
    }
}

TEST_F(RowsWholeLists, TheCookbooksDaysAreWrittenInThePhonesLanguage)
{
    // 1 June 2015 was a Monday.
    EXPECT_EQ(CookbookViewController::headerText("2015-06-01"), QStringLiteral("06-01 周一"));
    EXPECT_EQ(CookbookViewController::headerText("2015-05-31"), QStringLiteral("05-31 周日"));
    // The default locale is saved and put back afterwards. EXPECT does not stop the test, so the
    // restore runs even after a failed check.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    // The same date gives the English abbreviation once the default locale is English, so the day
    // name follows the default locale.
    EXPECT_EQ(CookbookViewController::headerText("2015-06-01"), QStringLiteral("06-01 Mon"));
    QLocale::setDefault(before);
}

} // namespace
