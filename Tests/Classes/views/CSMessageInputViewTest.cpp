/*
 * Drives kv::CSMessageInputView, the text bar with a face button, a text view and a "发送" button,
 * through a UI test fixture. Each test builds the bar along the bottom of a root screen, types
 * into its text view or sends it real key events, and checks what reaches the delegate, how the
 * frames animate and which keyboard notifications fire. The Screen delegate records sent texts and
 * counts editing starts and height changes. The fixture logs each keyboard show or hide with its
 * end height. SetUp adds the keyboard observers before makeBar, and TearDown dismisses the
 * keyboard and waits before removing them and deleting the bar.
 */
#include "Classes/views/CSMessageInputView.h"
#include "Platform/Core/Log.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/Label.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <QKeyEvent>
#include <QTextEdit>

#include <functional>
#include <string>
#include <vector>

namespace {

// Delegate that also takes the three receiver roles; tests read its fields directly, and
// sendKeyClicked always answers true.
class Screen : public kv::CSMessageInputViewDelegate,
               public kv::SendKeyClickedReceiver,
               public kv::TextViewStartEditingReceiver,
               public kv::TextViewHeightChangedReceiver {
public:
    // Every text handed over by return or the send button, in order; empty texts are recorded as
    // well.
    std::vector<QString> sent;
    int started = 0;
    // The growth tests expect one count per growth, taken when the animation starts rather than
    // when it ends.
    int heightChanges = 0;
    bool sendKeyClicked(const QString& text) override
    {
        sent.push_back(text);
        return true;
    }
    void textViewStartEditing(ui::TextView&) override { ++started; }
    void textViewHeightChanged(ui::TextView&) override { ++heightChanges; }
};

// Answers nothing: the bar must still work.
class Silent : public kv::CSMessageInputViewDelegate {};

class CSMessageInputViewTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        screen = std::make_shared<ui::ViewController>();
        app().window().setRootViewController(screen);
        auto& center = platform::NotificationCenter::defaultCenter();
        // Both notifications share one lambda; each entry is "show N" or "hide N", with N the end
        // frame's height truncated to an int, so the system keyboard logs as "show 216".
        for (const char* name : {ui::kKeyboardWillShowNotification, ui::kKeyboardWillHideNotification}) {
            center.addObserver(name, this, [this](const platform::Notification& n) {
                auto info = ui::keyboardInfo(n);
                keyboard.push_back((n.name == ui::kKeyboardWillShowNotification ? "show " : "hide ") +
                                   std::to_string(static_cast<int>(info->endFrame.height())));
            });
        }
        makeBar();
    }
    void TearDown() override
    {
        // Dismissing and waiting half a second lets the hide run while the observer is still
        // registered and the bar still exists.
        ui::Keyboard::shared().dismiss();
        advance(0.5);
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        delete bar;
        UiTest::TearDown();
    }
    void makeBar()
    {
        // Tests that call this again get a fresh bar; the old one is deleted first, so no two bars
        // share the screen.
        delete bar;
        const QRectF b = screen->view()->bounds();
        // Full width, 46 high, flush with the bottom edge; on the 375 by 667 screen the tests
        // assume, that is (0, 621, 375, 46).
        bar = new kv::CSMessageInputView(QRectF(0, b.height() - 46, b.width(), 46), screen->view());
        bar->setDelegate(&delegate);
    }
    void pressReturn()
    {
        // A real Return press sent to the editor widget, so the bar's own key handling decides
        // what happens rather than a direct call to its send method.
        QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        QApplication::sendEvent(bar->textView()->editor(), &ret);
    }

    std::shared_ptr<ui::ViewController> screen;
    kv::CSMessageInputView* bar = nullptr;
    Screen delegate;
    // Keyboard log in arrival order; the toggle test compares it whole.
    std::vector<std::string> keyboard;
};

TEST_F(CSMessageInputViewTest, BuildsItsPartsAtTheirPlaces)
{
    // On a 375-wide screen the text view runs from 45 to 330, leaving 45 points on each side for
    // the face button and the send button.
    EXPECT_EQ(bar->faceChangedButton()->frame(), QRectF(10, 10, 25, 25));
    EXPECT_EQ(bar->textView()->frame(), QRectF(45, 6, 375 - 90, 36));
    EXPECT_EQ(uitest::findView<ui::Button>(bar, "sendButton")->frame(), QRectF(375 - 45, 10, 45, 25));
    EXPECT_EQ(uitest::findView<ui::Button>(bar, "sendButton")->titleForState(ui::StateNormal), QString("发送"));
    EXPECT_DOUBLE_EQ(kv::CSMessageInputView::maxHeight(), 180);
    EXPECT_EQ(bar->faceBoard(), nullptr) << "made on the first use of the toggle";
}

class ThirdGlanceGreysInputBar : public CSMessageInputViewTest {};

// "发送" is the phone's grey until it is pressed, and no text of the bar is drawn in Qt's
// lighter grey (#A0A0A4).
TEST_F(ThirdGlanceGreysInputBar, TheSendButtonIsThePhonesGrey)
{
    auto* send = uitest::findView<ui::Button>(bar, "sendButton");
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->titleColorForState(ui::StateNormal), ui::grayColor());
    EXPECT_EQ(uitest::textsDrawnIn(bar, uitest::kQtGray), "");
}

TEST_F(CSMessageInputViewTest, ReturnSendsWithoutALineOrALogLine)
{
    bar->textView()->becomeFirstResponder();
    bar->textView()->insertText("你好");
    // Capture starts after typing, so only what the sends themselves log is counted.
    platform::ScopedLogCapture log;
    pressReturn();
    EXPECT_EQ(delegate.sent, (std::vector<QString>{"你好"}));
    EXPECT_EQ(bar->textView()->text(), QString());
    EXPECT_TRUE(log.lines().empty()) << "return sends without the log line";
    // Return on the now empty text sends "" again, and the button path sends "" too; only the
    // button path adds a log line, hence size 1.
    pressReturn();
    bar->sendMsgControl();
    EXPECT_EQ(delegate.sent, (std::vector<QString>{"你好", "", ""})) << "an empty text is sent as it is";
    EXPECT_EQ(log.lines().size(), 1u) << "the send button logs the text";
}

TEST_F(CSMessageInputViewTest, AFaceLandsAtTheCursorAndIsSentAsItsTag)
{
    bar->textView()->setText("abcdef");
    bar->textView()->setPlaceholder("说点什么");
    // Cursor after "abc"; the face is inserted there and takes one position, so the cursor ends at
    // 4.
    bar->textView()->setSelectedRange({3, 0});
    bar->faceButtonMean("f_static_000.png");
    EXPECT_EQ(bar->textView()->selectedRange(), (ui::TextRange{4, 0}));
    EXPECT_EQ(bar->textView()->placeholder(), QString());
    const ui::AttributedString storage = bar->textView()->attributedText();
    // Every position, the face included, must carry a 20-pixel font.
    for (int i = 0; i < storage.length(); ++i)
        EXPECT_EQ(storage.attribute(ui::attr::Font, i).value<QFont>().pixelSize(), 20) << "the whole text at 20";
    // On send the face is written out as #[face/png/<name>]# at its place in the text.
    bar->sendMsgControl();
    EXPECT_EQ(delegate.sent, (std::vector<QString>{"abc#[face/png/f_static_000.png]#def"}));
}

TEST_F(CSMessageInputViewTest, DeleteTakesTheWholeCharacterBeforeTheCursor)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    struct Case {
        QString text;
        bool face; // a face after the text
        int cursor;
        QString sent;
    };
    // Case 1: cursor at 0, nothing to delete. Case 2: a face is added after "ab", taking position
    // 2, so cursor 3 sits after it and delete removes the face. Cases 3 and 4: the cursor sits
    // right after emoji, and the result shows all of emoji went, not part of it.
    for (const Case& c : std::vector<Case>{{"ab", false, 0, "ab"},
                                           {"ab", true, 3, "ab"},
                                           {"a" + emoji, false, 3, "a"},
                                           {"a" + emoji + "b", false, 3, "ab"}}) {
        // sent accumulates across cases, and the check below wants exactly one text per case.
        delegate.sent.clear();
        bar->textView()->setText(c.text);
        if (c.face) {
            // The cursor goes to the end first so the face lands after the text.
            bar->textView()->setSelectedRange({static_cast<int>(c.text.size()), 0});
            bar->faceButtonMean("f_static_007.png");
        }
        bar->textView()->setSelectedRange({c.cursor, 0});
        bar->deleteButtonMean();
        bar->sendMsgControl();
        ASSERT_EQ(delegate.sent.size(), 1u);
        EXPECT_EQ(delegate.sent[0], c.sent) << c.text.toStdString() << " at " << c.cursor;
    }
}

TEST_F(CSMessageInputViewTest, TheBarGrowsUpToItsLimitAndThenScrolls)
{
    bar->textView()->becomeFirstResponder();
    EXPECT_EQ(delegate.started, 1);
    // first is the one-line content height, about 36.
    const double first = bar->previousTextViewContentHeight();
    EXPECT_NEAR(first, 36, 3);
    // Ten lines would pass the limit, so the recorded content height stops at 180.
    bar->textView()->insertText("1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
    EXPECT_DOUBLE_EQ(bar->previousTextViewContentHeight(), 180);
    advance(kv::CSMessageInputView::kHeightAnimationSeconds);
    // The bar grows by the capped content height minus first; with first at 36 that is 46 + 144 =
    // 190, its bottom still on the screen edge.
    EXPECT_DOUBLE_EQ(bar->frame().height(), 46 + 180 - first);
    EXPECT_DOUBLE_EQ(bar->frame().bottom(), screen->view()->bounds().height()) << "it grows upwards";
    EXPECT_DOUBLE_EQ(bar->textView()->frame().height(), 36 + 180 - first);
    EXPECT_EQ(delegate.heightChanges, 1);
    // Past the cap no further height change is reported; the text view scrolls instead, bringing
    // the end of the text into view within 0.4 s.
    bar->textView()->insertText("11");
    EXPECT_EQ(delegate.heightChanges, 1) << "no growth past 180";
    advance(0.4);
    EXPECT_GT(bar->textView()->contentOffset().y(), 0) << "the end of the text is in view";
    // Return clears the text, and after one animation length the bar is back to 46.
    pressReturn();
    advance(kv::CSMessageInputView::kHeightAnimationSeconds);
    EXPECT_DOUBLE_EQ(bar->frame().height(), 46) << "back to one line once sent";
}

TEST_F(CSMessageInputViewTest, TheBarGrowsAndShrinksOverAQuarterSecond)
{
    bar->textView()->becomeFirstResponder();
    const double first = bar->previousTextViewContentHeight();
    const double bottom = bar->frame().bottom();
    bar->textView()->insertText("1\n2\n3");
    // The delegate hears of the change as soon as the text grows, while the frame has not yet
    // moved.
    EXPECT_EQ(delegate.heightChanges, 1) << "the screen hears of it at the start";
    const double grown = 46 + bar->previousTextViewContentHeight() - first;
    ASSERT_GT(grown, 46);
    EXPECT_DOUBLE_EQ(bar->frame().height(), 46) << "nothing has moved yet";
    // 0.125 s is half the quarter second, so both frames must lie strictly between their old and
    // new heights, the bottom fixed.
    advance(0.125);
    EXPECT_GT(bar->frame().height(), 46);
    EXPECT_LT(bar->frame().height(), grown) << "half-way between the old and the new height";
    EXPECT_GT(bar->textView()->frame().height(), 36);
    EXPECT_LT(bar->textView()->frame().height(), 36 + grown - 46);
    EXPECT_DOUBLE_EQ(bar->frame().bottom(), bottom) << "it grows upwards";
    // 0.125 + 0.15 = 0.275 s, past the end of the animation.
    advance(0.15);
    EXPECT_DOUBLE_EQ(bar->frame().height(), grown);
    EXPECT_DOUBLE_EQ(bar->textView()->frame().height(), 36 + grown - 46);

    // Sent while growing again: the growth lands first, then the bar shrinks back.
    bar->textView()->insertText("\n4\n5");
    // Return arrives 0.05 s into the second growth; the bar must still be above 46 after 0.125 s
    // and back at 46 and 36 after another 0.15 s.
    advance(0.05);
    pressReturn();
    advance(0.125);
    EXPECT_GT(bar->frame().height(), 46);
    advance(0.15);
    EXPECT_DOUBLE_EQ(bar->frame().height(), 46);
    EXPECT_DOUBLE_EQ(bar->textView()->frame().height(), 36);
    EXPECT_DOUBLE_EQ(bar->frame().bottom(), bottom);
}

TEST_F(CSMessageInputViewTest, LinesDecideScrollingAndInsets)
{
    struct Case {
        QString text;
        bool scrolls;
        double inset;
    };
    // Lines: the pieces of the text split at line ends, plus one.
    for (const Case& c : std::vector<Case>{
             {"1\n2", false, 0}, {"1\n2\n3", true, 0}, {"1\n2\n3\n4", true, 0}, {"1\n2\n3\n4\n5", true, 4}}) {
        // A fresh bar per case, so no height or inset carries over from the previous text.
        makeBar();
        bar->textView()->becomeFirstResponder();
        bar->textView()->insertText(c.text);
        EXPECT_EQ(bar->textView()->isScrollEnabled(), c.scrolls) << c.text.toStdString();
        // From the cases: two lines neither scroll nor inset; three and four lines scroll; five
        // lines scroll with a 4-point inset top and bottom.
        EXPECT_DOUBLE_EQ(bar->textView()->contentInset().top, c.inset) << c.text.toStdString();
        EXPECT_DOUBLE_EQ(bar->textView()->contentInset().bottom, c.inset);
    }
}

TEST_F(CSMessageInputViewTest, TheToggleSwapsKeyboardAndFaceBoard)
{
    // Kept as a truncated int string to match the keyboard log entries.
    const std::string board = std::to_string(static_cast<int>(kv::FaceBoard::heightForScreenWidth(375)));
    // Typing first: the first toggle still shows the board.
    bar->textView()->becomeFirstResponder();
    // Focusing the text view alone leaves the bar's keyboard flags unchanged.
    EXPECT_FALSE(bar->isSystemKeyBoardShowing()) << "the flags change only through the toggle";
    bar->faceChangeAction();
    EXPECT_TRUE(bar->isFaceBoardShowing());
    EXPECT_FALSE(bar->isSystemBoardShow());
    EXPECT_EQ(ui::Keyboard::shared().shownView(), bar->faceBoard());
    bar->faceChangeAction();
    EXPECT_TRUE(bar->isSystemKeyBoardShowing());
    EXPECT_TRUE(ui::Keyboard::shared().isShowingPanel());
    bar->faceChangeAction();
    // Typing shows the system keyboard; each toggle then hides whichever is up and shows the
    // other, three toggles giving seven entries in all.
    EXPECT_EQ(keyboard, (std::vector<std::string>{"show 216", "hide 216", "show " + board, "hide " + board, "show 216",
                                                  "hide 216", "show " + board}));
    advance(0.3);
    // Once the show has run, the board sits on the bottom of the 667-high screen at its own
    // height.
    EXPECT_EQ(ui::Keyboard::shared().frame(),
              QRectF(0, 667 - kv::FaceBoard::heightForScreenWidth(375), 375, kv::FaceBoard::heightForScreenWidth(375)));
    // A face tapped on the board lands in the text.
    bar->faceBoard()->faceView()->setContentOffset(QPointF(0, 0));
    // The test takes the board as 7 cells across 375 less 12 points of margin, c = 363 / 7 ≈
    // 51.86; the tap at (6 + c/2, 8 + c/2) from the board's top left hits the first cell's centre.
    const double c = (375 - 12) / 7.0;
    uitest::tapAt(&app().window(), ui::Keyboard::shared().frame().topLeft() + QPointF(6 + c / 2, 8 + c / 2));
    bar->sendMsgControl();
    EXPECT_EQ(delegate.sent, (std::vector<QString>{"#[face/png/f_static_000.png]#"}));
}

TEST_F(CSMessageInputViewTest, ADelegateThatAnswersNothingStillWorks)
{
    Silent silent;
    // silent is a local that goes out of scope before TearDown, so the fixture's delegate is set
    // back at the end while the bar still exists.
    bar->setDelegate(&silent);
    bar->textView()->becomeFirstResponder();
    bar->textView()->insertText("1\n2\n3");
    pressReturn();
    EXPECT_EQ(bar->textView()->text(), QString());
    bar->setDelegate(&delegate);
}

TEST_F(CSMessageInputViewTest, Screenshot)
{
    screen->view()->setBackgroundColor(QColor(0xEE, 0xEE, 0xEE));
    auto* caption = new ui::Label(QRectF(20, 120, 335, 30), screen->view());
    caption->setText(QStringLiteral("评论输入栏"));
    bar->textView()->becomeFirstResponder();
    bar->textView()->insertText("今天宝宝很开心");
    bar->faceButtonMean("f_static_001.png");
    bar->faceButtonMean("f_static_014.png");
    bar->textView()->insertText("！");
    bar->faceChangeAction();
    advance(0.3);
    // The screen keeps the bar on the keyboard's top, as the screens do.
    QRectF f = bar->frame();
    // The bar's bottom is moved to the keyboard's top so the shot shows the bar resting on the
    // face board.
    f.moveBottom(ui::Keyboard::shared().frame().top());
    bar->setFrame(f);
    EXPECT_FALSE(uitest::shot(&app().window(), "message_input_bar").isEmpty());
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("今天宝宝很开心！"), ui::Label::systemFont(20)));
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("发送"), ui::Label::systemFont(20)));
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("评论输入栏"), ui::Label::systemFont(20)));
}

// ---- what a teacher sees and does ------------------------------------------------------

class TeacherSeesTheInputBar : public CSMessageInputViewTest {};

// "发送" or return before anything was ever typed (the video screen's and the chat
// screen's bar as they open): the bar keeps its height and place, whatever comes after.
TEST_F(TeacherSeesTheInputBar, AnEmptySendKeepsItsHeight)
{
    struct Case {
        const char* what;
        std::function<void()> send;
    };
    const Case cases[] = {
        {"send button",
         [this] {
             // The tap goes through the window at the button's centre so real hit testing runs,
             // not a direct call.
             ui::Button* b = uitest::findView<ui::Button>(bar, "sendButton");
             uitest::tapAt(&app().window(), QPointF(b->mapTo(&app().window(), b->rect().center())));
         }},
        {"return key", [this] { pressReturn(); }},
    };
    for (const Case& c : cases) {
        makeBar();
        const QRectF before = bar->frame();
        // Three empty sends in a row, each followed by a full animation plus 0.05 s, must leave
        // the frame exactly as built.
        for (int i = 0; i < 3; ++i) {
            c.send();
            advance(kv::CSMessageInputView::kHeightAnimationSeconds + 0.05);
            EXPECT_EQ(bar->frame(), before) << c.what << " " << i;
            EXPECT_EQ(bar->textView()->frame().height(), 36) << c.what << " " << i;
        }
        EXPECT_EQ(delegate.sent.size(), 3u) << c.what << ": each send still reaches the screen";
        delegate.sent.clear();

        // Writing a line and sending it afterwards ends at the same height.
        bar->textView()->becomeFirstResponder();
        // Three lines make the bar grow; return must then bring it back to exactly the frame it
        // was built with.
        bar->textView()->insertText("1\n2\n3");
        advance(kv::CSMessageInputView::kHeightAnimationSeconds + 0.05);
        EXPECT_GT(bar->frame().height(), before.height()) << c.what;
        pressReturn();
        advance(kv::CSMessageInputView::kHeightAnimationSeconds + 0.05);
        EXPECT_EQ(bar->frame(), before) << c.what;
        delegate.sent.clear();
        // The keyboard is dismissed so the next case's fresh bar starts with none showing.
        ui::Keyboard::shared().dismiss();
        advance(0.5);
    }
}

} // namespace
