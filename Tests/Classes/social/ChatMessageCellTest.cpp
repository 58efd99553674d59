// The chat row and bubble: measurement with an injected measurer (10 points a character,
// 19 a line), the 320-point example, emoji tags and cut-short tags, emoji detection, the
// row's layout on each side, and the copy menu.
#include "Classes/social/ChatMessageCell.h"
#include "Classes/views/EmojiText.h"
#include "Platform/UI/Pasteboard.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <QDateTime>
#include <QImage>
#include <QLocale>

#include <cmath>

using kv::social::ChatBubbleView;
using kv::social::ChatMessageCell;

namespace {

// Tests the chat bubble's size, the chat row's height and layout, its time stamp and long-press
// copy menu, and the cut that shortens a peer's long text. The ChatBubbleTest fixture swaps in a
// measurer with fixed metrics on the 320-point phone. That measurer logs every string it is given
// in `measured`, so a test can check both the bubble size and the text that was actually measured.
// Its TearDown clears the measurer and restores the 375-point preset. The OneFrameLongPeerText
// fixture uses the real measurer instead, to check how a text past kLaidOutTextLimit is cut and
// drawn.
class ChatBubbleTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        app().setScreenPreset(ui::ScreenPreset::Phone320x568);
        // Each character costs 10 points, the width is capped at `width`, and each wrapped line
        // costs 19. For example, 30 characters at width 176 give 300 points, ceil(300 / 176) = 2
        // lines, so the result is 176 x 38.
        ChatBubbleView::setMeasurer([this](const QString& text, double width) {
            measured.push_back(text);
            const double w = text.size() * 10.0;
            // Empty text gives zero lines, so it measures 0 x 0 and the bubble is padding alone
            // (38 x 16).
            const double lines = w <= 0 ? 0 : std::ceil(w / width);
            return QSizeF(std::min(w, width), 19 * lines);
        });
    }
    void TearDown() override
    {
        // Resetting both here keeps the fixed metrics and the narrow screen out of every later
        // test.
        ChatBubbleView::setMeasurer({});
        app().setScreenPreset(ui::ScreenPreset::Phone375x667);
        UiTest::TearDown();
    }
    static kv::model::ChatMessage message(const QString& content, int64_t type = 0)
    {
        kv::model::ChatMessage m;
        m.content = content.toStdString();
        // The time is seconds since 1970 as text; the time-stamp test converts the same value to
        // build its expected string.
        m.sendTime = "1425434700";
        m.bubbleMessageType = type;
        return m;
    }
    std::vector<QString> measured;
};

const QString kTag5 = QStringLiteral("#[face/png/f_static_005.png]#");

TEST_F(ChatBubbleTest, MeasuresTagsAsFourCharactersAndEmojiHigher)
{
    struct Case {
        QString content;
        QString measuredAs;
        QSizeF bubble;
    };
    // A bubble is the measured text plus 38 across and 16 down, so 100 x 19 becomes 138 x 35.
    // Emoji text gets 1.2 x (19 + 16) = 42 in height. A face tag is measured as a four-character
    // placeholder, and a tag cut off at the end of the text is measured as a single space.
    const std::vector<Case> cases = {
        {"abcdefghij", "abcdefghij", {138, 35}},                                  // 100 x 19
        {kTag5, " 5  ", {78, 35}},                                                 // one tag
        {"a" + kTag5 + kTag5 + "b" + kTag5, "a 5   5  b 5  ", {178, 35}},          // three tags
        {"ab#[face/png/f_static_0", "ab ", {68, 35}},                              // cut inside the number
        {"ab#[face/png/f_static_", "ab ", {68, 35}},                               // nothing after the prefix
        {"x#[face/png/f_static_12", "x ", {58, 35}},                               // no ".png]#" left
        {QString::fromUtf8("\U0001F600"), QString::fromUtf8("\U0001F600"), {58, 42}}, // 1.2 x (19 + 16)
        {QString::fromUtf8("©"), QString::fromUtf8("©"), {48, 42}},
        {QString::fromUtf8("#\u20E3"), QString::fromUtf8("#\u20E3"), {58, 42}},   // a keycap
        {QString(30, QLatin1Char('w')), QString(30, QLatin1Char('w')), {214, 54}}, // wraps at 176
        {"", "", {38, 16}},
    };
    for (const Case& c : cases) {
        measured.clear();
        const QSizeF s = ChatBubbleView::getBubbleFrameWithMessage(message(c.content));
        EXPECT_NEAR(s.width(), c.bubble.width(), 1e-9) << c.content.toStdString();
        EXPECT_NEAR(s.height(), c.bubble.height(), 1e-9) << c.content.toStdString();
        // A single measurement per call shows the size comes from one pass over the text.
        ASSERT_EQ(measured.size(), 1u);
        EXPECT_EQ(measured[0], c.measuredAs);
    }
}

TEST_F(ChatBubbleTest, RowHeightsOfTheExampleAndTheFloor)
{
    // The bubble's row is the 35-point bubble plus 10. The cell adds 41 to that (86), and 25 more
    // when the time stamp shows (111).
    EXPECT_EQ(ChatBubbleView::calculateCellHeightWithMessage(message("abcdefghij")), 45);
    EXPECT_EQ(ChatMessageCell::calculateCellHeightWithMessage(message("abcdefghij"), false), 86);
    EXPECT_EQ(ChatMessageCell::calculateCellHeightWithMessage(message("abcdefghij"), true), 111);
    // A 16-point bubble would add up to only 67, so 81 and 106 are the floor a row keeps.
    EXPECT_EQ(ChatMessageCell::calculateCellHeightWithMessage(message(""), false), 81);
    EXPECT_EQ(ChatMessageCell::calculateCellHeightWithMessage(message(""), true), 106);
}

TEST_F(ChatBubbleTest, EmojiDetection)
{
    struct Case {
        const char* text;
        bool emoji;
    };
    // A lone combining mark, as in e with an acute accent, is not an emoji; a keycap mark straight
    // after a digit is.
    const Case cases[] = {
        {"plain", false},     {"中文", false},          {"\U0001F600", true}, {"\U0001D11E", true},
        {"\U0001F780", false}, {"©", true},             {"®", true},          {"™", true},
        {"1\u20E3", true},    {"1\uFE0F\u20E3", false}, {"⭐", true},         {"〽", true},
        {"㊗", true},         {"e\u0301", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChatBubbleView::stringContainsEmoji(QString::fromUtf8(c.text)), c.emoji) << c.text;
}

TEST_F(ChatBubbleTest, RowsLayOutOnTheirSide)
{
    // A received row without a stamp puts its avatar 8 points from the left edge. Its bubble view
    // starts at 56 = 8 + 40 + 8, the text is black and the stamp is hidden.
    ChatMessageCell received(ui::TableViewCell::Style::Default, "babyIdentifier");
    received.setFrame(QRectF(0, 0, 320, 86));
    received.configMessage(message("abcdefghij", 1), false);
    received.layoutIfNeeded();
    EXPECT_EQ(received.avatarButton()->frame(), QRectF(8, 15, 40, 40));
    EXPECT_EQ(received.bubbleView()->frame().topLeft(), QPointF(56, 8));
    EXPECT_EQ(received.bubbleView()->bubbleFrame(), QRectF(0, 8, 138, 35));
    EXPECT_EQ(received.bubbleView()->textLabel()->textColor(), QColor(Qt::black));
    EXPECT_TRUE(received.timeStampLabel()->isHiddenView());

    // A sent row with a stamp puts its avatar at 320 - 8 - 40 = 272 and sits 20 points lower to
    // make room for the stamp. Its bubble is flush with the view's right edge, and the label is
    // inset 14 and 8 at the measured 100 x 19.
    ChatMessageCell sent(ui::TableViewCell::Style::Default, "babyIdentifier");
    sent.setFrame(QRectF(0, 0, 320, 111));
    sent.configMessage(message("abcdefghij", 0), true);
    sent.layoutIfNeeded();
    EXPECT_EQ(sent.avatarButton()->frame(), QRectF(272, 35, 40, 40));
    EXPECT_EQ(sent.bubbleView()->frame().topLeft(), QPointF(0, 28));
    const QRectF bubble = sent.bubbleView()->bubbleFrame();
    EXPECT_EQ(bubble.right(), sent.bubbleView()->bounds().right());
    EXPECT_EQ(sent.bubbleView()->textLabel()->frame(), QRectF(bubble.x() + 14, bubble.y() + 8, 100, 19));
    EXPECT_EQ(sent.bubbleView()->textLabel()->textColor(), QColor(Qt::white));
    EXPECT_FALSE(sent.timeStampLabel()->isHiddenView());
    EXPECT_FALSE(sent.timeStampLabel()->text().isEmpty());
}

TEST_F(ChatBubbleTest, TheStampShowsTheMediumDateAndTheShortTimeOfTheLocale)
{
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1425434700).toLocalTime();
    const QString hm = at.time().toString("HH:mm");
    struct Case {
        QLocale locale;
        QString want;
    };
    const std::vector<Case> cases{
        {QLocale(QLocale::Chinese, QLocale::China),
         QStringLiteral("%1年%2月%3日 %4").arg(at.date().year()).arg(at.date().month()).arg(at.date().day()).arg(hm)},
        {QLocale(QLocale::English, QLocale::UnitedStates),
         QLocale(QLocale::English).toString(at.date(), "MMM d, yyyy, ") +
             QLocale(QLocale::English, QLocale::UnitedStates).toString(at.time(), QLocale::ShortFormat)},
    };
    // The default locale is process-wide, so it is saved here and restored after the loop.
    const QLocale before;
    for (const Case& c : cases) {
        QLocale::setDefault(c.locale);
        // A new row is made for each locale because the stamp text is built when configMessage
        // runs, after setDefault.
        ChatMessageCell row(ui::TableViewCell::Style::Default, "babyIdentifier");
        row.configMessage(message("abc", 0), true);
        EXPECT_EQ(row.timeStampLabel()->text(), c.want) << c.locale.name().toStdString();
    }
    QLocale::setDefault(before);
}

TEST_F(ChatBubbleTest, LongPressCopiesTheStoredTextWithItsTags)
{
    auto cell = new ChatMessageCell(ui::TableViewCell::Style::Default, "babyIdentifier");
    app().window().addSubview(cell);
    cell->setFrame(QRectF(0, 100, 320, 111));
    cell->show();
    const QString content = "hi " + kTag5;
    cell->configMessage(message(content, 1), true);
    cell->layoutIfNeeded();
    const QPointF at(100, 50);
    uitest::sendMouse(cell, QEvent::MouseButtonPress, at, Qt::LeftButton);
    // Holding 0.5 s on the test clock makes the touch a long press, which opens the menu.
    advance(0.5);
    uitest::sendMouse(cell, QEvent::MouseButtonRelease, at, Qt::NoButton);
    ui::MenuController& menu = ui::MenuController::shared();
    ASSERT_TRUE(menu.isMenuVisible());
    ASSERT_EQ(menu.menuItems().size(), 1u);
    EXPECT_EQ(menu.menuItems()[0].title, QStringLiteral("复制文本消息"));
    menu.performItem(0);
    // The copy gives the stored content with its face tag intact, not the measured placeholder.
    EXPECT_EQ(ui::Pasteboard::general().string(), content);
    delete cell;
    pump();
}

TEST_F(ChatBubbleTest, AReusedCellTakesItsMenuAlong)
{
    auto cell = new ChatMessageCell(ui::TableViewCell::Style::Default, "babyIdentifier");
    app().window().addSubview(cell);
    cell->setFrame(QRectF(0, 100, 320, 111));
    cell->show();
    cell->configMessage(message("first", 1), true);
    cell->layoutIfNeeded();
    const QPointF at(100, 50);
    uitest::sendMouse(cell, QEvent::MouseButtonPress, at, Qt::LeftButton);
    advance(0.5);
    uitest::sendMouse(cell, QEvent::MouseButtonRelease, at, Qt::NoButton);
    ui::MenuController& menu = ui::MenuController::shared();
    ASSERT_TRUE(menu.isMenuVisible());
    // The list gives the row another message while the menu is up.
    cell->prepareForReuse();
    cell->configMessage(message("second", 1), true);
    EXPECT_FALSE(menu.isMenuVisible());
    // Seeding the pasteboard shows whether the old menu item still writes anything.
    ui::Pasteboard::general().setString("kept");
    menu.performItem(0);
    EXPECT_EQ(ui::Pasteboard::general().string(), QStringLiteral("kept")) << "nothing to copy once the row moved on";
    delete cell;
    pump();
}

// The real measurer on the phone of 320 points.
class OneFrameLongPeerText : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        app().setScreenPreset(ui::ScreenPreset::Phone320x568);
        // The empty measurer selects real font metrics, so the cut text is measured and rendered
        // for real.
        ChatBubbleView::setMeasurer({});
    }
    void TearDown() override
    {
        app().setScreenPreset(ui::ScreenPreset::Phone375x667);
        UiTest::TearDown();
    }
};

// A peer's text is laid out to its bound: the start of a longer one, cut between whole
// characters and outside every face tag, then "…"; the same from its UTF-8 bytes.
TEST_F(OneFrameLongPeerText, TheCutNeverSplitsAFaceOrACharacter)
{
    // From the last case: "第1行\n" is four characters, so 2499 of them plus "第1行" make 9999. The
    // ellipsis is the 10000th and last character kept.
    const qsizetype limit = kv::kLaidOutTextLimit;
    const QString a = QStringLiteral("a");
    const QString ellipsis = QString(QChar(0x2026));
    const QString grin = QString::fromUtf8("\U0001F600");
    struct Case {
        const char* what;
        QString text;
        QString shown;
    };
    // The kept part plus the ellipsis never exceeds the limit. A 29-character face tag that ends
    // at limit - 1 is kept whole, while one crossing that point, or an unfinished opening, is
    // dropped whole. An emoji's two UTF-16 units at limit - 2 and limit - 1 are dropped together
    // rather than split.
    const std::vector<Case> cases = {
        {"within the bound", a.repeated(limit), a.repeated(limit)},
        {"one past it", a.repeated(limit + 1), a.repeated(limit - 1) + ellipsis},
        {"a tag across the cut", a.repeated(limit - 10) + kTag5 + a.repeated(50), a.repeated(limit - 10) + ellipsis},
        {"a tag ending at the cut", a.repeated(limit - 1 - 29) + kTag5 + a.repeated(50),
         a.repeated(limit - 1 - 29) + kTag5 + ellipsis},
        {"an opening cut short before it", a.repeated(limit - 12) + QStringLiteral("#[face/png/") + a.repeated(50),
         a.repeated(limit - 12) + ellipsis},
        {"a surrogate pair across the cut", a.repeated(limit - 2) + grin + a.repeated(5),
         a.repeated(limit - 2) + ellipsis},
        {"a megabyte of lines", QStringLiteral("第1行\n").repeated(250000),
         QStringLiteral("第1行\n").repeated(2499) + QStringLiteral("第1行") + ellipsis},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString shown = kv::laidOutPartOf(c.text);
        EXPECT_EQ(shown, c.shown);
        EXPECT_LE(shown.size(), limit);
        // Cutting an already-cut text changes nothing, so the result is at most the limit and
        // carries no partial tag.
        EXPECT_EQ(kv::laidOutPartOf(shown), shown) << "the part of a part is the part itself";
        // The UTF-8 entry point must agree character for character with the QString one.
        EXPECT_EQ(kv::laidOutPartOfUtf8(c.text.toStdString()), shown);
    }
}

// A peer's long text in a chat bubble: the label lays out the start and "…", and the
// bubble, measured for that part, shows all of it, the ellipsis included.
TEST_F(OneFrameLongPeerText, TheBubbleShowsTheStartOfALongTextWhole)
{
    QString lines;
    // Lines are added until the text is three times the limit. Each line carries a face tag,
    // cycling through kFaceCount faces, so the cut falls among tags.
    for (int i = 0; lines.size() < 3 * kv::kLaidOutTextLimit; ++i)
        lines += QStringLiteral("第%1行").arg(i) + kv::emojiTag(i % kv::kFaceCount) + u'\n';
    const QString paragraph = QStringLiteral("今天孩子们在园里玩得很好").repeated(2500);
    for (const QString& text : {lines, paragraph}) {
        kv::model::ChatMessage m;
        m.content = text.toStdString();
        m.bubbleMessageType = 1;
        const QSizeF bubble = ChatBubbleView::getBubbleFrameWithMessage(m);
        // The view is given the bubble height measured for the cut part plus 8, so a short
        // measurement would clip the last line.
        ChatBubbleView view(QRectF(0, 0, 250, bubble.height() + 8));
        view.setMessage(m);
        view.layoutIfNeeded();
        kv::MCGifEmojiLabel& label = *view.textLabel();
        ASSERT_TRUE(label.attributedText());
        const QString laidOut = label.attributedText()->string();
        EXPECT_LE(laidOut.size(), kv::kLaidOutTextLimit);
        EXPECT_TRUE(laidOut.endsWith(QChar(0x2026)));
        // Rendering at device pixel ratio 2 into a doubled image lays the label out; its text
        // frame is then read.
        QImage picture(label.size() * 2, QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(2);
        label.render(&picture);
        ASSERT_NE(label.textFrame(), nullptr);
        // A visible range ending at the laid-out length means the last character, the ellipsis,
        // fit inside the measured bubble.
        EXPECT_EQ(label.textFrame()->visibleStringRange().end(), laidOut.size()) << "the ellipsis is shown";
    }
}

} // namespace
