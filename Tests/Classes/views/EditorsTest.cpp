/*
 * Tests of the editor screens that report a value back to the screen that opened them: the
 * one-field text editor, the option list and the period list. Every test makes its editor by class
 * name from the registry and gives it text or lists and an opener. It then pushes or presents the
 * editor on a navigation stack rooted at Opener, triggers bar items, taps rows or types, and
 * checks what the opener recorded and which screen ends on top. Advancing 0.6 seconds lets
 * transitions finish before the stack is read. The screenshot tests also require the Chinese text
 * to be drawn with real glyphs.
 */
#include "Classes/views/DatePickerViewController.h"
#include "Classes/views/EditorReceivers.h"
#include "Classes/views/OneParaViewController.h"
#include "Classes/views/Screens.h"
#include "Classes/views/SourceViewController.h"
#include "Platform/UI/AlertView.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/NavigationController.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <string>
#include <vector>

namespace {

// Opener records every report in the order received, so tests can count reports and compare their
// values.
class Opener : public ui::ViewController, public kv::ChangedTextReceiver, public kv::ChangedDateReceiver {
public:
    std::vector<QString> texts;
    std::vector<QString> dates;
    void setChangedText(const QString& t) override { texts.push_back(t); }
    void setChangedDate(const QString& v) override { dates.push_back(v); }
};

class EditorsTest : public uitest::UiTest {
protected:
    // Screens are registered before each test so ViewControllerRegistry can make them by class
    // name. The titled opener is the root of the stack set on the window.
    void SetUp() override
    {
        UiTest::SetUp();
        kv::views::registerScreens();
        opener = std::make_shared<Opener>();
        opener->setTitle("设置");
        nav = std::make_shared<ui::NavigationController>(opener);
        app().window().setRootViewController(nav);
    }
    // The keyboard is dismissed and 0.6 seconds are advanced, so the next test starts without a
    // keyboard or a running transition.
    void TearDown() override
    {
        ui::Keyboard::shared().dismiss();
        advance(0.6);
        UiTest::TearDown();
    }
    // Returns null, and fails the expectation, when the registry makes nothing or makes a screen
    // of another type.
    template <typename T>
    std::shared_ptr<T> make(const std::string& name)
    {
        auto vc = std::dynamic_pointer_cast<T>(ui::ViewControllerRegistry::make(name));
        EXPECT_NE(vc, nullptr) << name << " is made by its class name";
        return vc;
    }
    // A missing bar item reads as an empty title.
    static QString titleOf(const std::shared_ptr<ui::BarButtonItem>& item) { return item ? item->title() : QString(); }

    std::shared_ptr<Opener> opener;
    std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(EditorsTest, OneFieldEditorReportsByTheWayItIsLeft)
{
    enum class Way { Back, Confirm, Return, Cancel };
    struct Case {
        bool pushed;
        Way way;
        int reports; // -1: that way does not exist in this mode
        bool closed;
    };
    // reports is the count expected from leaving that way; pressing return on a pushed editor
    // reports twice. A pushed editor has no cancel item and a presented one no back item, both
    // marked -1. Cancelling a presented editor closes it without a report.
    const std::vector<Case> cases = {
        {true, Way::Back, 1, true},     {true, Way::Confirm, 1, true}, {true, Way::Return, 2, true},
        {true, Way::Cancel, -1, false}, {false, Way::Back, -1, false}, {false, Way::Confirm, 1, true},
        {false, Way::Return, 1, true},  {false, Way::Cancel, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pushed) + "/" + std::to_string(static_cast<int>(c.way)));
        opener->texts.clear();
        auto editor = make<kv::OneParaViewController>("OneParaViewController");
        editor->setText("王小明");
        editor->setKeyboardType(4);
        editor->setPushController(opener);
        std::shared_ptr<ui::NavigationController> presented;
        if (c.pushed) {
            nav->pushViewController(editor, false);
        } else {
            presented = std::make_shared<ui::NavigationController>(editor);
            nav->presentViewController(presented, false);
        }
        pump();
        EXPECT_EQ(editor->pushIn(), c.pushed);
        ASSERT_NE(editor->textField(), nullptr);
        EXPECT_TRUE(editor->textField()->isFirstResponder()) << "the field asks for the keyboard at once";
        EXPECT_EQ(editor->textField()->keyboardType(), 4);
        EXPECT_EQ(editor->textField()->text(), QString("王小明"));
        editor->textField()->setText("王大明");
        auto& item = editor->navigationItem();
        // A presented editor shows 取消 on the left where a pushed one has its back item.
        const bool hasCancel = titleOf(item.leftBarButtonItem) == "取消";
        EXPECT_EQ(titleOf(item.rightBarButtonItem), QString("确定"));
        EXPECT_EQ(hasCancel, !c.pushed);
        switch (c.way) {
        case Way::Back:
            if (c.pushed)
                item.leftBarButtonItem->trigger();
            break;
        case Way::Confirm: item.rightBarButtonItem->trigger(); break;
        case Way::Return: editor->textField()->pressReturn(); break;
        case Way::Cancel:
            if (hasCancel)
                item.leftBarButtonItem->trigger();
            break;
        }
        advance(0.6);
        // -1 counts as 0 reports, because nothing is triggered for a way that does not exist.
        EXPECT_EQ(static_cast<int>(opener->texts.size()), std::max(0, c.reports));
        for (const QString& t : opener->texts)
            EXPECT_EQ(t, QString("王大明"));
        // A pushed editor is shown while it is on top, and a presented one while anything is
        // presented.
        const bool shown =
            c.pushed ? nav->topViewController() == editor.get() : nav->presentedViewController() != nullptr;
        EXPECT_EQ(shown, !c.closed);
        // Leave it for the next case.
        if (shown && c.pushed)
            nav->popToRootViewController(false);
        if (shown && !c.pushed)
            nav->dismissViewController(false);
        advance(0.6);
    }
}

// What is typed in the one-field editor stays while an alert covers it (its editing ends
// under the alert) and while its list is filled again, and is what "确定" reports.
class TypedTextOneFieldEditor : public EditorsTest {};

// The alert takes the first responder from the field, ending its editing once and hiding the
// keyboard. Reloading the editor's table afterwards must not reset the typed text.
TEST_F(TypedTextOneFieldEditor, TheTypedTextOutlivesAnAlertAndIsReported)
{
    auto editor = make<kv::OneParaViewController>("OneParaViewController");
    editor->setText("王");
    editor->setPushController(opener);
    nav->pushViewController(editor, false);
    pump();
    ui::TextField* field = editor->textField();
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->isFirstResponder());
    ASSERT_TRUE(uitest::typeText(QStringLiteral("小明")));
    ASSERT_EQ(field->text(), QStringLiteral("王小明"));
    int ended = 0;
    field->addTarget(ui::ControlEvent::EditingDidEnd, [&] { ++ended; });

    auto* alert =
        new ui::AlertView(QStringLiteral("提示"), QStringLiteral("网络不可用"), nullptr, QStringLiteral("确定"));
    alert->show();
    pump();
    EXPECT_EQ(ended, 1) << "the field's editing went on under the alert";
    EXPECT_FALSE(ui::Keyboard::shared().isVisible());
    alert->clickButton(0);
    advance(0.6);
    editor->aTableView()->reloadData();
    pump();
    EXPECT_EQ(field->text(), QStringLiteral("王小明")) << "what was typed is gone";

    // The navigation bar's right view is the 确定 button. Tapping it reports the typed text and
    // returns to the opener.
    uitest::tapOn(dynamic_cast<ui::Button*>(nav->navigationBar()->rightView()));
    advance(0.6);
    EXPECT_EQ(opener->texts, std::vector<QString>{QStringLiteral("王小明")});
    EXPECT_EQ(nav->topViewController(), opener.get());
}

TEST_F(EditorsTest, AnOpenerGoneGetsNothingAndBackPopsOneScreen)
{
    auto middle = std::make_shared<ui::ViewController>();
    nav->pushViewController(middle, false);
    int reports = 0;
    struct Gone : ui::ViewController, kv::ChangedTextReceiver {
        int* reports;
        void setChangedText(const QString&) override { ++*reports; }
    };
    auto gone = std::make_shared<Gone>();
    gone->reports = &reports;
    auto editor = make<kv::OneParaViewController>("OneParaViewController");
    editor->setPushController(gone);
    nav->pushViewController(editor, false);
    pump();
    // This releases the test's only pointer to the receiver before going back. The test expects no
    // report, so the receiver must not outlive this reset through the editor.
    gone.reset();
    // goBack pops only the editor, leaving the middle screen on top.
    editor->goBack();
    advance(0.6);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(nav->topViewController(), middle.get()) << "one screen back";
}

TEST_F(EditorsTest, OptionListChecksAndReports)
{
    auto list = make<kv::SourceViewController>("SourceViewController");
    list->setSourceArray({"爸爸", "妈妈", "爷爷"});
    // The row whose text matches the show text is checked. Tapping a row reports its text at once,
    // before any time advances, and the list then pops.
    list->setShowText("妈妈");
    list->setPushController(opener);
    nav->pushViewController(list, false);
    pump();
    ui::TableView* table = list->aTableView();
    EXPECT_EQ(table->cellForRow({0, 1})->accessoryType(), ui::TableViewCell::Accessory::Checkmark);
    EXPECT_EQ(table->cellForRow({0, 0})->accessoryType(), ui::TableViewCell::Accessory::None);
    settledShot(&app().window(), "editor_source");
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("爸爸妈妈爷爷"), ui::Label::systemFont(17)));
    table->tapRow({0, 2});
    EXPECT_EQ(opener->texts, (std::vector<QString>{"爷爷"}));
    advance(0.6);
    EXPECT_EQ(nav->topViewController(), opener.get()) << "the list goes back";
}

TEST_F(EditorsTest, OptionListWithoutAReceiverOnlyMovesTheMark)
{
    // A plain ViewController is not a ChangedTextReceiver, so taps only move the checkmark, and a
    // show text found in no row checks none.
    auto plain = std::make_shared<ui::ViewController>();
    auto list = make<kv::SourceViewController>("SourceViewController");
    list->setSourceArray({"全部", "本校", "本班"});
    list->setShowText("不存在");
    list->setPushController(plain);
    nav->pushViewController(list, false);
    pump();
    ui::TableView* table = list->aTableView();
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(table->cellForRow({0, row})->accessoryType(), ui::TableViewCell::Accessory::None);
    table->tapRow({0, 1});
    table->tapRow({0, 2});
    advance(0.6);
    EXPECT_EQ(nav->topViewController(), list.get());
    EXPECT_EQ(table->cellForRow({0, 1})->accessoryType(), ui::TableViewCell::Accessory::None);
    EXPECT_EQ(table->cellForRow({0, 2})->accessoryType(), ui::TableViewCell::Accessory::Checkmark);
    EXPECT_EQ(list->selectIndexPath(), (ui::IndexPath{0, 2}));
}

TEST_F(EditorsTest, AnEditableListOpensTheTextEditorThatReportsToTheOpener)
{
    auto list = make<kv::SourceViewController>("SourceViewController");
    list->setSourceArray({"老师", "其他"});
    list->setEditAble(true);
    list->setPushController(opener);
    nav->pushViewController(list, false);
    pump();
    // With editing on, this tap opens an empty one-field editor pushed on the stack. Confirming
    // there reports to the list's opener and pops past the list.
    list->aTableView()->tapRow({0, 1});
    advance(0.6);
    auto* editor = dynamic_cast<kv::OneParaViewController*>(nav->topViewController());
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->pushIn());
    EXPECT_EQ(editor->textField()->text(), QString()) << "it starts empty";
    EXPECT_TRUE(opener->texts.empty());
    editor->textField()->setText("保姆");
    editor->navigationItem().rightBarButtonItem->trigger();
    advance(0.6);
    EXPECT_EQ(opener->texts, (std::vector<QString>{"保姆"}));
    EXPECT_EQ(nav->topViewController(), opener.get()) << "straight back, past the list";
}

TEST_F(EditorsTest, PeriodListReportsEachTapAndStaysOpen)
{
    QStringList labels{"一周", "一个月", "三个月"};
    QStringList values{"7", "30", "90"};
    auto picker = make<kv::DatePickerViewController>("DatePickerViewController");
    picker->setTextArray(labels);
    picker->setDateArray(values);
    // 30 checks the row whose value is "30", row 1.
    picker->setQueryDate(30);
    picker->setPushController(opener);
    // Changing the caller's lists after they are set must not reach the picker: it still has three
    // rows and reports 7 for row 0.
    values[0] = "1"; // the opener's lists are copied
    labels.clear();
    nav->pushViewController(picker, false);
    pump();
    ui::TableView* table = picker->aTableView();
    EXPECT_EQ(table->numberOfRows(0), 3);
    EXPECT_EQ(table->cellForRow({0, 1})->accessoryType(), ui::TableViewCell::Accessory::Checkmark);
    settledShot(&app().window(), "editor_period");
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("一周一个月三个月"), ui::Label::systemFont(17)));
    table->tapRow({0, 0});
    table->tapRow({0, 2});
    advance(0.6);
    // Each tap reports its row's value, the picker stays open and its check follows the last tap.
    EXPECT_EQ(opener->dates, (std::vector<QString>{"7", "90"}));
    EXPECT_EQ(nav->topViewController(), picker.get());
    EXPECT_EQ(table->cellForRow({0, 1})->accessoryType(), ui::TableViewCell::Accessory::None);
    EXPECT_EQ(table->cellForRow({0, 2})->accessoryType(), ui::TableViewCell::Accessory::Checkmark);

    struct Case {
        long long index;
        std::optional<QString> want;
    };
    // selectDate maps a row index to its value, and indices outside 0..2 give nullopt.
    for (const Case& c : std::vector<Case>{{0, "7"}, {2, "90"}, {3, std::nullopt}, {-1, std::nullopt}})
        EXPECT_EQ(picker->selectDate(c.index), c.want) << c.index;
}

TEST_F(EditorsTest, PeriodListWithMoreLabelsThanValuesReportsNothingForTheExtraRow)
{
    auto picker = make<kv::DatePickerViewController>("DatePickerViewController");
    picker->setTextArray({"一周", "一个月"});
    picker->setDateArray({"7"});
    picker->setPushController(opener);
    nav->pushViewController(picker, false);
    pump();
    // Row 1 has a label but no value, so tapping it reports nothing.
    picker->aTableView()->tapRow({0, 1});
    EXPECT_TRUE(opener->dates.empty());
}

TEST_F(EditorsTest, OneFieldEditorScreenshot)
{
    auto editor = make<kv::OneParaViewController>("OneParaViewController");
    editor->setTitle("姓名");
    editor->setText("王小明");
    editor->setPushController(opener);
    nav->pushViewController(editor, false);
    // Advancing 0.3 seconds lets the push settle before the shot and the glyph checks.
    advance(0.3);
    EXPECT_FALSE(uitest::shot(&app().window(), "editor_one_para").isEmpty());
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("姓名"), ui::Label::systemFont(17)));
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("王小明"), ui::Label::systemFont(17)));
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("确定"), ui::Label::systemFont(17)));
}

} // namespace
