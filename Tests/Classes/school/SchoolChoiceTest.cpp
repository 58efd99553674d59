// The school and class choosers over a session fake: the schools and classes listed, the
// check marks, and the class "完成" sends.
#include "Classes/school/SchoolViewController.h"
#include "Classes/views/ScreenReceivers.h"
#include "SchoolScreenFixture.h"

using namespace kv::school;

namespace {

// Records every phone number asked for schools and every (phone, class index) pair sent, so the
// tests can check the calls made; setUserClass always answers 0.
class SessionFake : public SchoolChoiceSession {
public:
    std::string phoneNum() override { return "13800000099"; }
    // Answers the same `schools` list whatever the phone, so only askedFor shows which number the
    // chooser used.
    std::vector<kv::model::SchoolInfo> getSchool(const std::string& phone) override
    {
        askedFor.push_back(phone);
        return schools;
    }
    int64_t setUserClass(const std::string& phone, const std::string& classIndex) override
    {
        sent.emplace_back(phone, classIndex);
        return 0;
    }
    std::vector<kv::model::SchoolInfo> schools;
    std::vector<std::string> askedFor;
    std::vector<std::pair<std::string, std::string>> sent;
};

// Builds a class entry with only its index and name set; the other fields keep ClassInfo's
// defaults.
kv::model::ClassInfo klass(const std::string& index, const std::string& name)
{
    kv::model::ClassInfo c;
    c.index = index;
    c.name = name;
    return c;
}

class SchoolChoiceTest : public uitest::UiTest {
protected:
    // The fake's schools are filled before the chooser is built and shown, so the one lookup the
    // chooser makes sees them: school "3" has classes "5", "6" and "7", and school "4" has none.
    // The table is laid out so cellForRow finds cells right after SetUp.
    void SetUp() override
    {
        UiTest::SetUp();
        kv::model::SchoolInfo sunshine;
        sunshine.index = "3";
        sunshine.name = "阳光幼儿园";
        sunshine.classArray = {klass("5", "向日葵一班"), klass("6", "小星星二班"), klass("7", "月亮三班")};
        kv::model::SchoolInfo empty;
        empty.index = "4";
        empty.name = "彩虹幼儿园";
        fake->schools = {sunshine, empty};
        chooser = std::make_shared<SchoolViewController>(kv::ScreenServices{}, fake);
        nav = std::make_shared<ui::NavigationController>(chooser);
        app().window().setRootViewController(nav);
        pump();
        chooser->aTableView()->layoutIfNeeded();
    }
    void TearDown() override
    {
        // The screens are released before the base class tears the application down.
        chooser.reset();
        nav.reset();
        UiTest::TearDown();
    }
    // Taps a school row and pumps so the push completes, then returns the top screen as a class
    // list, or null when no class list was pushed; its table is laid out so the rows' cells can be
    // read.
    std::shared_ptr<ClassViewController> openSchool(int row)
    {
        chooser->aTableView()->tapRow({0, row});
        pump();
        auto classes = std::dynamic_pointer_cast<ClassViewController>(nav->viewControllers().back());
        if (classes)
            classes->aTableView()->layoutIfNeeded();
        return classes;
    }
    // Collects the rows of section 0 whose cell shows a checkmark, skipping rows without a cell;
    // for example, after tapping rows 0 and then 2 of three, it gives {2}.
    std::vector<int> checkedRows(ClassViewController& c)
    {
        std::vector<int> out;
        for (int r = 0; r < c.aTableView()->numberOfRows(0); ++r) {
            ui::TableViewCell* cell = c.aTableView()->cellForRow({0, r});
            if (cell && cell->accessoryType() == ui::TableViewCell::Accessory::Checkmark)
                out.push_back(r);
        }
        return out;
    }
    std::shared_ptr<SessionFake> fake = std::make_shared<SessionFake>();
    std::shared_ptr<SchoolViewController> chooser;
    std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(SchoolChoiceTest, ListsTheSchoolsOfThePhoneNumber)
{
    EXPECT_EQ(chooser->title(), QStringLiteral("请选择学校"));
    EXPECT_EQ(fake->askedFor, (std::vector<std::string>{"13800000099"}));
    ASSERT_EQ(chooser->aTableView()->numberOfRows(0), 2);
    EXPECT_EQ(chooser->aTableView()->cellForRow({0, 0})->textLabel()->text(), QStringLiteral("阳光幼儿园"));
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("请选择学校阳光幼儿园彩虹"), chooser->aTableView()->font()));
    uitest::shot(&app().window(), "school_choice");
    // Stored for the registration step that sets it.
    kv::ShowSchoolNameReceiver& receiver = *chooser;
    receiver.setShowSchoolName(true);
    EXPECT_TRUE(chooser->showSchoolName());
}

// Only the last tapped row stays checked, and "完成" sends the class at that row: row 2 of school
// "3" is class "7", sent with the fake's phone number.
TEST_F(SchoolChoiceTest, TheSecondTappedClassIsTheOneSent)
{
    auto classes = openSchool(0);
    ASSERT_TRUE(classes);
    EXPECT_EQ(classes->title(), QStringLiteral("设置班级"));
    EXPECT_EQ(classes->schoolInfo().index, "3");
    ASSERT_EQ(classes->aTableView()->numberOfRows(0), 3);
    EXPECT_TRUE(checkedRows(*classes).empty());
    classes->aTableView()->tapRow({0, 0});
    classes->aTableView()->tapRow({0, 2});
    EXPECT_EQ(checkedRows(*classes), (std::vector<int>{2}));
    EXPECT_EQ(classes->selectIndex(), 2);
    uitest::shot(&app().window(), "class_choice");
    ASSERT_TRUE(classes->navigationItem().rightBarButtonItem);
    EXPECT_EQ(classes->navigationItem().rightBarButtonItem->title(), QStringLiteral("完成"));
    classes->navigationItem().rightBarButtonItem->trigger();
    EXPECT_EQ(fake->sent, (std::vector<std::pair<std::string, std::string>>{{"13800000099", "7"}}));
    EXPECT_EQ(nav->viewControllers().back(), classes); // it stays open
}

// With no class chosen, setClassInfo sends nothing, both for a school with classes and for a
// school whose list is empty.
TEST_F(SchoolChoiceTest, NoChoiceSendsNothing)
{
    auto classes = openSchool(0);
    ASSERT_TRUE(classes);
    classes->setClassInfo();
    EXPECT_TRUE(fake->sent.empty());
    // The pop is not animated, and the pump lets the chooser come back on top before the next row
    // is tapped.
    nav->popViewController(false);
    pump();
    auto none = openSchool(1); // a school without classes
    ASSERT_TRUE(none);
    EXPECT_EQ(none->aTableView()->numberOfRows(0), 0);
    none->setClassInfo();
    EXPECT_TRUE(fake->sent.empty());
}

// The real session built on a MyCameraUser lists no schools for a phone number and answers -1 to a
// class choice.
TEST_F(SchoolChoiceTest, TheSessionOffersNoSchoolAndPlacesNobody)
{
    kv::MyCameraUser user;
    SessionSchoolChoice real(&user);
    EXPECT_TRUE(real.getSchool("13800000099").empty());
    EXPECT_EQ(real.setUserClass("13800000099", "5"), -1);
}

} // namespace
