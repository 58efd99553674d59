/*
 * Tests the shared on-screen keyboard through the will-show and will-hide notifications it posts
 * and the state it exposes afterwards. The fixture records each notification's name and decoded
 * KeyboardInfo into `events`. Each test moves the first responder among text fields and text
 * views, then checks the order of events, the frames, and which widget the keyboard's host and
 * input views are parented to. The frames are a 216-point keys band, or the input view's own
 * height, sliding up from the bottom of the screen. `advance(0.3)` steps past the 0.25 s duration
 * the notifications carry before the settled state is checked. A derived fixture checks that
 * covering, hiding or removing an input ends its editing once and keeps its text.
 */
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/ActionSheet.h"
#include "Platform/UI/AlertView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/PhotoPicker.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/TextView.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <string>
#include <vector>

namespace {

// One recorded notification: its name and the keyboard info decoded from it.
struct Event {
    std::string name;
    ui::KeyboardInfo info;
};

class KeyboardTest : public uitest::UiTest {
protected:
    // The preset is set before the root view controller is installed. Both observers are
    // registered with `this` as their owner, so the single `removeObserver(this)` in TearDown
    // drops both. A failing ASSERT_TRUE inside the lambda returns only from the lambda, so no
    // event is recorded for that notification.
    void SetUp() override
    {
        UiTest::SetUp();
        app().setScreenPreset(ui::ScreenPreset::Phone375x667);
        screen = std::make_shared<ui::ViewController>();
        app().window().setRootViewController(screen);
        auto& center = platform::NotificationCenter::defaultCenter();
        for (const char* name : {ui::kKeyboardWillShowNotification, ui::kKeyboardWillHideNotification}) {
            center.addObserver(name, this, [this](const platform::Notification& n) {
                auto info = ui::keyboardInfo(n);
                ASSERT_TRUE(info.has_value());
                events.push_back({n.name, *info});
            });
        }
    }
    // The keyboard is dismissed and its hide runs out before the observers go, so no notification
    // reaches a fixture being torn down. The preset is reset because FramesFollowTheWindowPreset
    // leaves the last one it tried (414x736) in place.
    void TearDown() override
    {
        ui::Keyboard::shared().dismiss();
        advance(0.5);
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        app().setScreenPreset(ui::ScreenPreset::Phone375x667);
        UiTest::TearDown();
    }
    // Any name other than will-show maps to "hide", which is correct only because SetUp observes
    // just these two names.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& e : events)
            out.push_back(e.name == ui::kKeyboardWillShowNotification ? "show" : "hide");
        return out;
    }

    std::shared_ptr<ui::ViewController> screen;
    std::vector<Event> events;
};

// The keys band is always 216 tall and as wide as the screen. For 320x568 it begins at y = 568,
// just below the screen, and ends at 568 - 216 = 352.
TEST_F(KeyboardTest, FramesFollowTheWindowPreset)
{
    struct Case {
        ui::ScreenPreset preset;
        double w, h;
    };
    for (auto c : {Case{ui::ScreenPreset::Phone320x568, 320, 568}, Case{ui::ScreenPreset::Phone375x667, 375, 667},
                   Case{ui::ScreenPreset::Phone414x736, 414, 736}}) {
        SCOPED_TRACE(c.w);
        app().setScreenPreset(c.preset);
        events.clear();
        // A fresh field is made and deleted in each pass, so each preset starts with no first
        // responder and posts exactly one show.
        auto* field = new ui::TextField(QRectF(10, 100, 200, 30), screen->view());
        field->becomeFirstResponder();
        ASSERT_EQ(names(), (std::vector<std::string>{"show"}));
        EXPECT_EQ(events[0].info.beginFrame, QRectF(0, c.h, c.w, 216));
        EXPECT_EQ(events[0].info.endFrame, QRectF(0, c.h - 216, c.w, 216));
        EXPECT_DOUBLE_EQ(events[0].info.duration, 0.25);
        EXPECT_EQ(events[0].info.curve, 7);
        advance(0.3);
        auto& kb = ui::Keyboard::shared();
        EXPECT_TRUE(kb.isVisible());
        EXPECT_TRUE(kb.isShowingPanel());
        EXPECT_EQ(kb.frame(), QRectF(0, c.h - 216, c.w, 216));
        // The keyboard host is a child of the window itself, not of the screen's view.
        EXPECT_EQ(kb.host()->parentWidget(), &app().window());

        field->resignFirstResponder();
        ASSERT_EQ(names(), (std::vector<std::string>{"show", "hide"}));
        EXPECT_EQ(events[1].info.beginFrame, QRectF(0, c.h - 216, c.w, 216));
        EXPECT_EQ(events[1].info.endFrame, QRectF(0, c.h, c.w, 216));
        EXPECT_DOUBLE_EQ(events[1].info.duration, 0.25);
        EXPECT_EQ(events[1].info.curve, 7);
        advance(0.3);
        EXPECT_FALSE(kb.isVisible());
        EXPECT_EQ(kb.shownView(), nullptr);
        EXPECT_FALSE(field->isFirstResponder());
        delete field;
    }
}

// The input view's height replaces the 216 of the keys: with a 200-tall board the end frame's y is
// 667 - 200 = 467.
TEST_F(KeyboardTest, InputViewReplacesTheKeysAtItsOwnHeight)
{
    auto board = std::make_unique<ui::View>(QRectF(0, 0, 375, 200));
    auto* text = new ui::TextView(QRectF(10, 400, 300, 36), screen->view());
    text->setInputView(board.get());
    text->becomeFirstResponder();
    ASSERT_EQ(names(), (std::vector<std::string>{"show"}));
    EXPECT_EQ(events[0].info.endFrame, QRectF(0, 667 - 200, 375, 200));
    advance(0.3);
    auto& kb = ui::Keyboard::shared();
    EXPECT_EQ(kb.shownView(), board.get());
    EXPECT_EQ(board->parentWidget(), kb.host());
    EXPECT_FALSE(kb.isShowingPanel());

    text->resignFirstResponder();
    EXPECT_EQ(events[1].info.endFrame, QRectF(0, 667, 375, 200));
    advance(0.3);
    EXPECT_EQ(board->parentWidget(), nullptr) << "the host gives the input view back to its owner";
}

// Resign and take the focus again with no advance in between, so the hide's animation has not run.
TEST_F(KeyboardTest, SwappingTheInputViewHidesThenShowsAgain)
{
    // The input bar's face toggle: resign, change the input view, take the focus again.
    auto board = std::make_unique<ui::View>(QRectF(0, 0, 375, 216));
    auto* text = new ui::TextView(QRectF(10, 400, 300, 36), screen->view());
    text->becomeFirstResponder();
    advance(0.3);
    text->resignFirstResponder();
    text->setInputView(board.get());
    text->becomeFirstResponder();
    advance(0.3);
    EXPECT_EQ(names(), (std::vector<std::string>{"show", "hide", "show"}));
    // The third show starts at y = 451 = 667 - 216, the frame the keys were still at, rather than
    // below the screen.
    EXPECT_EQ(events[2].info.beginFrame, QRectF(0, 451, 375, 216)) << "it starts where the keyboard is";
    EXPECT_EQ(ui::Keyboard::shared().shownView(), board.get());
    EXPECT_EQ(ui::Keyboard::shared().frame(), QRectF(0, 451, 375, 216));
    text->resignFirstResponder();
    // Clearing the input view brings the drawn panel back and detaches the board from the host.
    text->setInputView(nullptr);
    text->becomeFirstResponder();
    advance(0.3);
    EXPECT_TRUE(ui::Keyboard::shared().isShowingPanel());
    EXPECT_EQ(board->parentWidget(), nullptr);
}

// A second becomeFirstResponder on the input that already has the focus posts nothing. Moving the
// focus to `b` posts a show but no hide.
TEST_F(KeyboardTest, MovingTheFocusBetweenInputsShowsAgainWithoutHiding)
{
    auto* a = new ui::TextField(QRectF(10, 100, 200, 30), screen->view());
    auto* b = new ui::TextField(QRectF(10, 140, 200, 30), screen->view());
    a->becomeFirstResponder();
    a->becomeFirstResponder();
    b->becomeFirstResponder();
    EXPECT_EQ(names(), (std::vector<std::string>{"show", "show"}));
    EXPECT_FALSE(a->isFirstResponder());
    EXPECT_TRUE(b->isFirstResponder());
    a->resignFirstResponder();
    EXPECT_EQ(events.size(), 2u) << "an input without the focus has nothing to give up";
    ui::Keyboard::shared().dismiss();
    EXPECT_EQ(names(), (std::vector<std::string>{"show", "show", "hide"}));
    EXPECT_EQ(ui::Keyboard::shared().firstResponder(), nullptr);
}

// The tap at (50, 115) falls inside the field's rect, which spans x 10..210 and y 100..130.
TEST_F(KeyboardTest, TappingAFieldBringsTheKeyboardUp)
{
    auto* field = new ui::TextField(QRectF(10, 100, 200, 30), screen->view());
    uitest::tapAt(&app().window(), QPointF(50, 115));
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_EQ(names(), (std::vector<std::string>{"show"}));
    field->setEnabled(false);
    // The field is resigned after being disabled, so the second tap tests whether a disabled field
    // can take the focus anew.
    field->resignFirstResponder();
    uitest::tapAt(&app().window(), QPointF(50, 115));
    EXPECT_FALSE(field->isFirstResponder()) << "a disabled field takes no focus";
}

// The input is deleted at 0.1 s, partway through the 0.25 s show. The hide notification and the
// cleared state are expected at once; the later advance lets any pending animation run with the
// input gone.
TEST_F(KeyboardTest, AnInputDestroyedWithTheFocusTakesTheKeyboardDownAtOnce)
{
    auto board = std::make_unique<ui::View>(QRectF(0, 0, 375, 216));
    auto* text = new ui::TextView(QRectF(10, 400, 300, 36), screen->view());
    text->setInputView(board.get());
    text->becomeFirstResponder();
    advance(0.1);
    delete text;
    EXPECT_EQ(names(), (std::vector<std::string>{"show", "hide"}));
    auto& kb = ui::Keyboard::shared();
    EXPECT_FALSE(kb.isVisible());
    EXPECT_EQ(kb.firstResponder(), nullptr);
    EXPECT_EQ(kb.shownView(), nullptr);
    EXPECT_EQ(board->parentWidget(), nullptr);
    advance(0.3);
}

// keyboardInfo needs both a keyboard notification name and attached info. Each of these
// notifications has only one of the two.
TEST_F(KeyboardTest, OtherNotificationsCarryNoKeyboardInfo)
{
    platform::Notification n{"Other", ui::KeyboardInfo{}, {}};
    EXPECT_FALSE(ui::keyboardInfo(n).has_value());
    platform::Notification bare{ui::kKeyboardWillShowNotification, {}, {}};
    EXPECT_FALSE(ui::keyboardInfo(bare).has_value());
}

// The drawn keys type what they show into the input that has the keyboard: letters,
// space, delete, the number key's digits and return; the desktop's keyboard still types
// into the same editor afterwards. Keys are tapped where a 375-point panel draws them
// (ten keys a row, four rows).
TEST_F(KeyboardTest, TheDrawnKeysTypeWhatTheyShow)
{
    auto* field = new ui::TextField(QRectF(10, 100, 200, 30), screen->view());
    int returns = 0;
    field->shouldReturn = [&](ui::TextField&) {
        ++returns;
        return false;
    };
    field->becomeFirstResponder();
    advance(0.3);
    auto& kb = ui::Keyboard::shared();
    ASSERT_TRUE(kb.isShowingPanel());
    ui::View* panel = kb.shownView();
    // Key width and row height come from the panel's bounds. With a 375 x 216 panel, key = 37.5
    // and row = 54.
    const double key = panel->bounds().width() / 10, row = panel->bounds().height() / 4;
    // Letter keys: row 0 "qwertyuiop", row 1 "asdfghjkl" (half a key in), row 2 "zxcvbnm"
    // (a key and a half in), the delete key at the end of row 2.
    auto letter = [&](int r, int i) {
        // Worked example: letter(1, 5) gives x = 18.75 + 5.5 * 37.5 = 225 and y = 1.5 * 54 = 81,
        // the "h" key.
        const double left = r == 0 ? 0 : r == 1 ? key / 2 : key * 1.5;
        return QPointF(left + (i + 0.5) * key, (r + 0.5) * row);
    };
    auto tap = [&](const QPointF& at) { uitest::tapAt(panel, at); };
    // For a 375-wide panel: space is at x = 187.5, numbers at 37.5, return at 318.75, and delete
    // at 375 - 28.125 = 346.875 on row 2 (y = 135).
    const QPointF space(key * 5, 3.5 * row), numbers(key, 3.5 * row), enter(key * 8.5, 3.5 * row),
        backspace(panel->bounds().width() - key * 0.75, 2.5 * row);
    tap(letter(1, 5)); // h
    tap(letter(0, 7)); // i
    tap(space);
    tap(letter(2, 4)); // b
    // Delete removes the "b" just typed, leaving "hi ".
    tap(backspace);
    tap(numbers);
    tap(letter(0, 0)); // 1 on the digits' first row
    tap(letter(0, 1)); // 2
    tap(numbers);      // back to the letters ("ABC" in its place)
    tap(letter(0, 0)); // q
    EXPECT_EQ(field->text(), QStringLiteral("hi 12q"));
    tap(enter);
    EXPECT_EQ(returns, 1);
    EXPECT_TRUE(field->isFirstResponder()) << "the taps took no focus";

    // The key event is sent straight to the field's editor, to check that the panel did not take
    // over desktop key input.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"));
    QApplication::sendEvent(field->editor(), &press);
    EXPECT_EQ(field->text(), QStringLiteral("hi 12qz")) << "the desktop's keyboard types as before";
}

TEST_F(KeyboardTest, PanelScreenshot)
{
    auto* field = new ui::TextField(QRectF(10, 100, 200, 30), screen->view());
    field->setPlaceholder(QStringLiteral("请输入内容"));
    screen->view()->setBackgroundColor(Qt::white);
    field->becomeFirstResponder();
    advance(0.3);
    EXPECT_FALSE(uitest::shot(&app().window(), "keyboard_panel").isEmpty());
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("请输入内容"), ui::Label::systemFont(15)));
}

// As on the phone, a text view or field being edited ends its editing, its delegate or
// its EditingDidEnd hearing it once, when something covers its screen or it goes from the
// window; what was typed stays in it, and the keyboard is down.
class TypedTextKeyboard : public KeyboardTest {
protected:
    // Counts textViewDidEndEditing calls. Text views report the end of editing through this
    // delegate, while fields report it through their EditingDidEnd target.
    struct EndCounter : ui::TextViewDelegate {
        int ends = 0;
        void textViewDidEndEditing(ui::TextView&) override { ++ends; }
    };
};

TEST_F(TypedTextKeyboard, AnInputEndsItsEditingWhenCoveredOrGoneAndKeepsItsText)
{
    enum class Step { Present, Push, Sheet, Alert, FileDialog, Hidden, LeavesWindow };
    const struct {
        Step step;
        const char* name;
    } steps[] = {{Step::Present, "a screen presented"},
                 {Step::Push, "a screen pushed"},
                 {Step::Sheet, "an action sheet"},
                 {Step::Alert, "an alert"},
                 {Step::FileDialog, "the file dialog"},
                 {Step::Hidden, "hidden"},
                 {Step::LeavesWindow, "gone from the window"}};
    // A navigation controller is the root so the Push step has something to push onto. `pump()`
    // settles it before its top page gets inputs.
    auto top = std::make_shared<ui::ViewController>();
    auto nav = std::make_shared<ui::NavigationController>(top);
    app().window().setRootViewController(nav);
    pump();
    ui::View* page = top->view();
    auto* text = new ui::TextView(QRectF(10, 80, 300, 80), page);
    EndCounter counter;
    text->setDelegate(&counter);
    auto* field = new ui::TextField(QRectF(10, 200, 300, 30), page);
    int fieldEnds = 0;
    field->addTarget(ui::ControlEvent::EditingDidEnd, [&] { ++fieldEnds; });

    // Each step runs first on the text view and then on the field. Each pass types "ab" again, so
    // text accumulates, and the expectation is always `before` plus "ab".
    for (bool onField : {false, true}) {
        for (const auto& s : steps) {
            SCOPED_TRACE(std::string(onField ? "field, " : "text view, ") + s.name);
            ui::View* input = onField ? static_cast<ui::View*>(field) : text;
            const QString before = onField ? field->text() : text->text();
            uitest::tapOn(input);
            ASSERT_TRUE(onField ? field->isFirstResponder() : text->isFirstResponder());
            ASSERT_TRUE(uitest::typeText(QStringLiteral("ab")));
            // The count is taken after tapping and typing, so only an end caused by the covering
            // step is counted.
            const int endsBefore = onField ? fieldEnds : counter.ends;
            advance(0.3);
            switch (s.step) {
            case Step::Present: {
                auto cover = std::make_shared<ui::ViewController>();
                ASSERT_TRUE(top->presentViewController(cover, false));
                break;
            }
            case Step::Push: nav->pushViewController(std::make_shared<ui::ViewController>(), false); break;
            case Step::Sheet:
                (new ui::ActionSheet(QString(), nullptr, QStringLiteral("取消"), QString(), {QStringLiteral("拍照")}))
                    ->showInView(page);
                break;
            case Step::Alert:
                (new ui::AlertView(QStringLiteral("提示"), QString(), nullptr, QStringLiteral("确定")))->show();
                break;
            case Step::FileDialog: {
                ui::FileDialogPhotoSource source;
                source.choose(false, [](std::optional<QStringList>) {});
                ASSERT_NE(ui::FileDialogPhotoSource::openDialog(), nullptr);
                // The editing must already have ended while the dialog is still open, not only
                // once it is gone.
                EXPECT_EQ((onField ? fieldEnds : counter.ends) - endsBefore, 1) << "with the dialog open";
                break; // the source closes its dialog as it goes
            }
            case Step::Hidden: input->setHiddenView(true); break;
            case Step::LeavesWindow: input->removeFromSuperview(); break;
            }
            // Lets the cover, hide or removal take effect before the checks.
            pump();
            EXPECT_EQ((onField ? fieldEnds : counter.ends) - endsBefore, 1) << "the editing did not end once";
            EXPECT_EQ(ui::Keyboard::shared().firstResponder(), nullptr);
            EXPECT_EQ(onField ? field->text() : text->text(), before + QStringLiteral("ab")) << "the text changed";
            // Uncovered again.
            switch (s.step) {
            case Step::Present: top->dismissViewController(false); break;
            case Step::Push: nav->popViewController(false); break;
            case Step::Sheet: ui::ActionSheet::visibleSheets().back()->clickButton(1); break;
            case Step::Alert: ui::AlertView::visibleAlerts().back()->clickButton(0); break;
            case Step::FileDialog: break;
            case Step::Hidden: input->setHiddenView(false); break;
            case Step::LeavesWindow:
                // The removed input is added back to the page and shown, so the next pass can tap
                // it.
                page->addSubview(input);
                input->show();
                break;
            }
            advance(0.5);
            EXPECT_EQ(nav->topViewController(), top.get());
        }
    }
    // The delegate is cleared because `counter` is a local that dies at the end of the test, while
    // the text view lives on in the page.
    text->setDelegate(nullptr);
}

} // namespace
