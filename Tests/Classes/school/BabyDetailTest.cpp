#include "SchoolFixture.h"

#include "Classes/model/BabyInfoManager.h"
#include "Classes/school/BabyDetailInfoViewController.h"
#include "Classes/session/Notifications.h"
#include "Classes/shell/MainRootViewController.h"
#include "Tests/Platform/UI/UiTestSupport.h"

namespace kv::school::test {
namespace {

class BabyDetail : public SchoolFixture {
protected:
    void open(const char* phone, int64_t kind)
    {
        signedIn(phone, kind);
        screen = std::make_shared<BabyDetailInfoViewController>(schoolServices());
        screen->setBabyInfo(baby);
        show(screen, std::make_shared<ui::ViewController>());
    }
    void edit(int row, const QString& value)
    {
        screen->aTableView()->tapRow({0, row});
        advance(0.6);
        nav->popViewController(false);
        advance(0.6);
        screen->setChangedText(value);
    }
    std::shared_ptr<BabyDetailInfoViewController> screen;
};

TEST_F(BabyDetail, LayoutFollowsTheClientKind)
{
    open(kParentPhone, kv::kClientKindParent);
    ui::TableView& t = *screen->aTableView();
    EXPECT_EQ(screen->numberOfSections(t), 3);
    EXPECT_EQ(screen->numberOfRows(t, 0), 5);
    EXPECT_NE(screen->navigationItem().rightBarButtonItem, nullptr);
    EXPECT_EQ(screen->viewForFooter(t, 0), nullptr);
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(
        QStringLiteral("孩子信息 姓名 性别 出生日期 爱好 宝宝奖励 家人信息 豆豆 画画"), ui::Label::systemFont(16)));
    EXPECT_FALSE(screenshot(QStringLiteral("baby_detail_parent")).isEmpty());
    screen.reset();
    open(kTeacherPhone, kv::kClientKindTeacher);
    ui::TableView& t2 = *screen->aTableView();
    EXPECT_EQ(screen->numberOfSections(t2), 1);
    EXPECT_EQ(screen->numberOfRows(t2, 0), 7);
    EXPECT_EQ(screen->navigationItem().rightBarButtonItem, nullptr);
    EXPECT_FALSE(screen->willSelectRow(t2, {0, 2}));
    EXPECT_TRUE(screen->willSelectRow(t2, {0, 6}));
    std::unique_ptr<ui::View> footer(screen->viewForFooter(t2, 0));
    EXPECT_NE(footer, nullptr);
    EXPECT_FALSE(screenshot(QStringLiteral("baby_detail_teacher")).isEmpty());
    // Separators in hex E6E6E6, at the platform's inset.
    ui::TableViewCell* cell = t2.cellForRow({0, 1});
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(uitest::separatorAt(cell, 100), QColor(0xE6, 0xE6, 0xE6));
    EXPECT_NE(uitest::separatorAt(cell, 5), QColor(0xE6, 0xE6, 0xE6));
}

TEST_F(BabyDetail, SaveSendsTheEditsInOrderAndUpdatesTheStoresRecord)
{
    baby.hobby = std::string();
    open(kParentPhone, kv::kClientKindParent);
    edit(2, QStringLiteral("女"));
    edit(1, QStringLiteral("豆\"豆"));
    int reloads = 0;
    center.addObserver(kv::kReloadPersonInfo, this, [&](const platform::Notification&) { ++reloads; });
    screen->navigationItem().rightBarButtonItem->trigger();
    ASSERT_TRUE(advanceUntil([&] { return reloads == 1; }));
    auto requests = web.requestsFor("modify_baby_info");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests.back().jsonValid);
    const nlohmann::json c = requests.back().content;
    EXPECT_EQ(c["babyindex"], "301");
    EXPECT_EQ(c["name"], "豆\"豆");
    EXPECT_EQ(c["sex"], "女");
    EXPECT_FALSE(c.contains("hobby"));
    EXPECT_FALSE(c.contains("photo"));
    const auto stored = babyStore->getBaby("301");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, "豆\"豆");
    EXPECT_EQ(stored->sexuality, "女");
    // Only the memory changed: the file keeps what was saved.
    kv::model::BabyInfoManager fromFile;
    EXPECT_EQ(fromFile.getBaby("301")->name, "豆豆");
    center.removeObserver(this);
}

TEST_F(BabyDetail, AFailedSaveSaysWhyAndKeepsTheEdits)
{
    web.setActionReply("modify_baby_info", standin::Reply::code(5));
    open(kParentPhone, kv::kClientKindParent);
    edit(4, QStringLiteral("唱歌"));
    screen->navigationItem().rightBarButtonItem->trigger();
    ASSERT_TRUE(advanceUntil([&] { return !toastText().isEmpty(); }));
    EXPECT_EQ(nav->topViewController(), screen.get());
    EXPECT_EQ(fieldOf(screen->editDic(), "hobby"), "唱歌");
    EXPECT_EQ(babyStore->getBaby("301")->hobby, "画画");
}

TEST_F(BabyDetail, BirthdayScreenAnswersTheDay)
{
    open(kParentPhone, kv::kClientKindParent);
    screen->aTableView()->tapRow({0, 3});
    advance(0.6);
    auto* birthday = dynamic_cast<BirthdayEditViewController*>(nav->topViewController());
    ASSERT_NE(birthday, nullptr);
    birthday->datePciker()->setDate(QDateTime(QDate(2012, 3, 4), QTime(12, 0)));
    EXPECT_FALSE(screenshot(QStringLiteral("birthday_edit")).isEmpty());
    birthday->saveDate();
    advance(0.6);
    EXPECT_EQ(nav->topViewController(), screen.get());
    EXPECT_EQ(fieldOf(screen->editDic(), "birthdate"), "2012-03-04");
}

} // namespace
} // namespace kv::school::test
