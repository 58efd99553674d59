/*
 * Tests the editable text view: attachments kept as one character each, delegate calls while
 * typing, backward deletion of surrogate pairs, and content size and scrolling. The fixture puts a
 * view on a new root screen with a recorder delegate, which logs each callback as a short string
 * so a test compares the whole sequence at once. Tear-down clears the delegate before the keyboard
 * is dismissed and virtual time moves on.
 */
#include "Platform/UI/TextView.h"
#include "Platform/UI/Label.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTextEdit>

#include <string>
#include <vector>

namespace {

// An inline picture that knows the text it stands for.
class TaggedAttachment : public ui::TextAttachment {
public:
    // A 44×44 picture at scale 2.0 is 22 points, the same as the attachment's bounds.
    explicit TaggedAttachment(QString tag) : ui::TextAttachment(picture(), QRectF(0, 0, 22, 22)), tag(std::move(tag)) {}
    static ui::Image picture()
    {
        QImage img(44, 44, QImage::Format_ARGB32);
        img.fill(Qt::red);
        return ui::Image(img, 2.0);
    }
    QString tag;
};

// Each character carrying a `TaggedAttachment` is replaced by its tag; the cast gives null for
// other attachments or for none, and the character then stays as it is.
QString withTags(const ui::AttributedString& s)
{
    QString out;
    for (int i = 0; i < s.length(); ++i) {
        auto ref = s.attribute(ui::attr::Attachment, i).value<ui::TextAttachmentRef>();
        auto* tagged = dynamic_cast<const TaggedAttachment*>(ref.get());
        out += tagged ? tagged->tag : QString(s.string()[i]);
    }
    return out;
}

class TextViewRecorder : public ui::TextViewDelegate {
public:
    std::vector<std::string> log;
    bool refuseReturn = false;
    void textViewDidBeginEditing(ui::TextView&) override { log.push_back("begin"); }
    void textViewDidEndEditing(ui::TextView&) override { log.push_back("end"); }
    void textViewDidChange(ui::TextView& v) override { log.push_back("change:" + v.text().toStdString()); }
    // Logged as "should:location,length:text", with a newline written as "\n"; only a newline is
    // refused, and only while `refuseReturn` is set.
    bool shouldChangeTextInRange(ui::TextView&, ui::TextRange r, const QString& t) override
    {
        log.push_back("should:" + std::to_string(r.location) + "," + std::to_string(r.length) + ":" +
                      (t == "\n" ? std::string("\\n") : t.toStdString()));
        return !(refuseReturn && t == "\n");
    }
};

class TextViewTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        screen = std::make_shared<ui::ViewController>();
        app().window().setRootViewController(screen);
        view = new ui::TextView(QRectF(45, 300, 285, 36), screen->view());
        view->setFont(QFont(ui::Label::systemFont(16)));
        view->setDelegate(&rec);
    }
    void TearDown() override
    {
        // The recorder is a member of the fixture; clearing the delegate first keeps callbacks
        // raised while the keyboard goes from reaching it.
        view->setDelegate(nullptr);
        ui::Keyboard::shared().dismiss();
        advance(0.5);
        UiTest::TearDown();
    }
    std::shared_ptr<ui::ViewController> screen;
    ui::TextView* view = nullptr;
    TextViewRecorder rec;
};

TEST_F(TextViewTest, AttachmentsStayInPlaceAsOneCharacterEach)
{
    view->setText("abcdef");
    // The cursor sits after "abc", so the replacement is an insertion there.
    view->setSelectedRange({3, 0});
    ui::AttributedString face(QString(QChar(0xFFFC)));
    face.addAttribute(ui::attr::Attachment,
                      QVariant::fromValue(ui::TextAttachmentRef(std::make_shared<TaggedAttachment>("#[face]#"))),
                      {0, 1});
    view->replaceRange(view->selectedRange(), face);
    // The attachment adds exactly one character to the six.
    EXPECT_EQ(view->text().size(), 7);
    EXPECT_EQ(withTags(view->attributedText()), QString("abc#[face]#def"));
    view->setAttributedText(view->attributedText());
    EXPECT_EQ(withTags(view->attributedText()), QString("abc#[face]#def")) << "a round trip keeps the attachment";
    // Edits made through `setText` and `replaceRange` produce no delegate calls.
    EXPECT_TRUE(rec.log.empty()) << "changes made in code are not the user's";
}

// In the application the window is active, so the editor's focus-in comes while the view
// is still taking the focus: it must not begin a second time. (Activating the window hands
// its first field the focus by itself; that is taken back so the view starts as a tap finds it.)
TEST_F(TextViewTest, TypingAsksTheDelegateAndTellsIt)
{
    QWidget* window = view->editor()->window();
    window->activateWindow();
    // Activation arrives through events, so they are pumped for up to 1000 turns.
    for (int i = 0; i < 1000 && QApplication::activeWindow() != window; ++i)
        QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), window);
    view->editor()->clearFocus();
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    view->becomeFirstResponder();
    view->insertText("hi");
    rec.refuseReturn = true;
    // The key's "\r" reaches the delegate as "\n"; it is refused, so no change follows it in the
    // log.
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(view->editor(), &ret);
    EXPECT_EQ(view->text(), QString("hi")) << "a refused return inserts nothing";
    QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(view->editor(), &a);
    view->resignFirstResponder();
    // Begin is logged once, each edit is asked before it is made, and the refused return leaves no
    // change entry.
    EXPECT_EQ(rec.log, (std::vector<std::string>{"begin", "should:0,0:hi", "change:hi", "should:2,0:\\n",
                                                 "should:2,0:a", "change:hia", "end"}));
}

TEST_F(TextViewTest, DeletingBackwardTakesAWholeCharacter)
{
    struct Case {
        QString text;
        int cursor;
        QString want;
    };
    // Four UTF-8 bytes make one code point, stored as two UTF-16 units.
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // a surrogate pair
    for (const Case& c :
         std::vector<Case>{{"abc", 0, "abc"}, {"abc", 2, "ac"}, {"a" + smile + "b", 3, "ab"}, {"a" + smile, 3, "a"}}) {
        view->setText(c.text);
        view->setSelectedRange({c.cursor, 0});
        view->deleteBackward();
        EXPECT_EQ(view->text(), c.want) << c.text.toStdString() << " at " << c.cursor;
    }
}

TEST_F(TextViewTest, ContentGrowsWithTheLines)
{
    view->setText("");
    const double one = view->contentSize().height();
    EXPECT_NEAR(one, 36, 3) << "one line of 16 points with the container inset";
    view->setText("1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
    EXPECT_GT(view->contentSize().height(), 180);
    // The answer is capped at the height it was offered, 180.
    EXPECT_DOUBLE_EQ(view->sizeThatFits(QSizeF(285, 180)).height(), 180);
    view->setScrollEnabled(true);
    // An offset far past the content; the check asks only that it scrolled down.
    view->setContentOffset(QPointF(0, 1000));
    EXPECT_GT(view->contentOffset().y(), 0);
    view->setContentInset({4, 0, 4, 0});
    EXPECT_EQ(view->contentInset(), (ui::EdgeInsets{4, 0, 4, 0}));
}

} // namespace
