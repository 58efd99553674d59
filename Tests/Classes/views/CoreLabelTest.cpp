/*
 * Tests for kv::CoreLabel, a label whose text is set first and whose attribute additions and
 * inline images are applied together on a later turn of the event queue. Most tests set text,
 * queue colours, underlines, kern or images, call updateLabelStyle, pump the queue and then read
 * attributedText(). In that text each image is one object replacement character carrying an
 * Attachment. Helpers list attachment positions, find inked rows in a rendering and rewrite the
 * shown text with face numbers. Other tests check vertical placement by pixels, that faces from
 * kv::inlineFaces land where their tags stood, and that placing faces grows about linearly.
 */
#include "Classes/views/CoreLabel.h"
#include "Classes/views/EmojiText.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <QFontMetricsF>

namespace {

using ui::TextRange;

// A square image of one colour, used where only the presence and bounds of an attachment matter.
ui::Image solid(QColor c, int side = 20)
{
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(c);
    return ui::Image(img, 2);
}

// Index of each attachment character in the label's shown text.
std::vector<int> attachmentsAt(const ui::AttributedString& s)
{
    std::vector<int> out;
    for (int i = 0; i < s.length(); ++i) {
        if (s.attributes(i).contains(ui::attr::Attachment))
            out.push_back(i);
    }
    return out;
}

// Each test gets a fresh 200 by 60 label with the 14-point system font, so nothing queued by one
// test reaches another.
class CoreLabelTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        label = std::make_unique<kv::CoreLabel>(QRectF(0, 0, 200, 60));
        label->setFont(ui::Label::systemFont(14));
    }
    std::unique_ptr<kv::CoreLabel> label;
};

// cl_verticalAlignment 1 is middle, as the alignment test below shows, and 0 lines means no limit.
TEST_F(CoreLabelTest, StartsMiddleAlignedWithoutALineLimit)
{
    EXPECT_EQ(label->cl_verticalAlignment(), 1);
    EXPECT_EQ(label->numberOfLines(), 0);
    EXPECT_EQ(label->style().maximumLineHeight, 14) << "the font's size when the style is made";
}

TEST_F(CoreLabelTest, AColouredNameAndAnImageInFrontOfTheFourthCharacter)
{
    label->setText("Tom: hi");
    label->addAttr(0, QColor(Qt::red), {0, 2});
    label->addImage(solid(Qt::blue), QSizeF(16, 16), QPointF(0, -3), 3);
    // updateLabelStyle only queues the work, so right after it the shown text has no colour yet.
    label->updateLabelStyle();
    EXPECT_FALSE(label->attributedText().attributes(0).contains(ui::attr::ForegroundColor))
        << "nothing before the queue runs";
    // Pumping runs the queued work. The image goes in at index 3 of the 7-character text, so the
    // length becomes 8 and ": hi", which began at 3, now starts at 4. The colour on 0..1 lies
    // before the image and keeps its range.
    pump();
    const ui::AttributedString& shown = label->attributedText();
    EXPECT_EQ(shown.length(), 8);
    EXPECT_EQ(attachmentsAt(shown), std::vector<int>{3});
    EXPECT_EQ(shown.string().mid(4), QString(": hi"));
    TextRange coloured;
    EXPECT_EQ(shown.attribute(ui::attr::ForegroundColor, 0, &coloured).value<QColor>(), QColor(Qt::red));
    EXPECT_EQ(coloured, (TextRange{0, 2}));
    auto attachment = shown.attribute(ui::attr::Attachment, 3).value<ui::TextAttachmentRef>();
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->attachmentBounds(), QRectF(0, -3, 16, 16));
    EXPECT_TRUE(shown.attribute(ui::attr::Paragraph, 0).isValid());
    EXPECT_TRUE(label->attatchmentsM().empty()) << "the pending images are forgotten";
}

// Clearing with a null text and setting the same text and image again before the queue runs must
// not stack images: after two rounds there is still one attachment, at 3, in 8 characters.
TEST_F(CoreLabelTest, TheSameTextSetTwiceInOneTurnShowsItsImageOnce)
{
    // A list row laid out twice before the queue runs sets its line and its face again.
    for (int i = 0; i < 2; ++i) {
        label->setText(QString());
        label->setText("Tom: hi");
        label->addImage(solid(Qt::blue), QSizeF(16, 16), QPointF(0, -3), 3);
        label->updateLabelStyle();
    }
    pump();
    const ui::AttributedString& shown = label->attributedText();
    EXPECT_EQ(shown.length(), 8);
    EXPECT_EQ(attachmentsAt(shown), std::vector<int>{3});
}

TEST_F(CoreLabelTest, ImageLocationsCountInTheTextAsSet)
{
    struct Case {
        std::vector<uint64_t> locations;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {{2, 5}, {2, 6}},
        {{5, 2}, {2, 6}},   // given in any order
        {{0, 0}, {0, 1}},   // the same location: next to each other
        {{3, 100}, {3, 8}}, // beyond the text: at its end
    };
    // Each location counts in the text as set, not as it grows. With 2 and 5 on "abcdefg", the
    // image at 2 pushes the one at 5 to index 6. Two images at 0 end up at 0 and 1. Location 100
    // is clipped to the end, 7, which becomes index 8 behind the image at 3.
    for (const Case& c : cases) {
        label->setText("abcdefg");
        for (uint64_t at : c.locations)
            label->addImage(solid(Qt::green), QSizeF(10, 10), QPointF(), at);
        label->updateLabelStyle();
        pump();
        EXPECT_EQ(attachmentsAt(label->attributedText()), c.expected);
        // Removing the replacement characters must give back exactly the text as set, so no
        // character is lost or doubled.
        EXPECT_EQ(QString(label->attributedText().string()).remove(QChar::ObjectReplacementCharacter),
                  QString("abcdefg"));
    }
}

TEST_F(CoreLabelTest, AZeroSizeIsNineTenthsOfTheLineHeightSquare)
{
    label->setText("x");
    // A 0 by 0 size asks for the default square, whose side is 0.9 of the font's line spacing.
    label->addImage(solid(Qt::green), QSizeF(0, 0), QPointF(0, -3), 0);
    label->updateLabelStyle();
    pump();
    auto a = label->attributedText().attribute(ui::attr::Attachment, 0).value<ui::TextAttachmentRef>();
    ASSERT_TRUE(a);
    const double side = 0.9 * QFontMetricsF(ui::Label::systemFont(14)).lineSpacing();
    EXPECT_DOUBLE_EQ(a->attachmentBounds().width(), side);
    EXPECT_DOUBLE_EQ(a->attachmentBounds().height(), side);
}

TEST_F(CoreLabelTest, AnImageWithoutUpdateShowsNothingNew)
{
    label->setText("abc");
    pump();
    const ui::AttributedString before = label->attributedText();
    // addImage alone only records the image. Without updateLabelStyle the shown text after a pump
    // equals the copy taken before, and the image stays pending.
    label->addImage(solid(Qt::green), QSizeF(10, 10), QPointF(), 1);
    pump();
    EXPECT_TRUE(label->attributedText() == before);
    EXPECT_EQ(label->attatchmentsM().size(), 1u);
}

TEST_F(CoreLabelTest, AdditionsRunInOrderOnTheTextWithoutItsImagesAndAreClipped)
{
    label->setText("abcde");
    label->setColor(Qt::red, {3, 1}); // "d", before the image is inserted
    label->addImage(solid(Qt::green), QSizeF(10, 10), QPointF(), 1);
    // Additions queued before updateLabelStyle use indices of the text without images. Those
    // queued after it use the text with its image at 1: "a", the image, then "bcde", six
    // characters.
    label->updateLabelStyle();
    label->setUnderLineWithColor(Qt::blue, {4, 100}); // after: on the text with its image
    // Kern from -5 with length 7 ends at 2 and is clipped at 0, giving {0, 2}. Likewise the
    // underline {4, 100} is clipped to {4, 2} on the six characters.
    label->setKern(2, {-5, 7});
    label->addAttr(9, QColor(Qt::red), {0, 1}); // an unknown kind does nothing
    pump();
    const ui::AttributedString& s = label->attributedText();
    ASSERT_EQ(s.string(), QString("a") + QChar::ObjectReplacementCharacter + "bcde");
    TextRange r;
    EXPECT_EQ(s.attribute(ui::attr::ForegroundColor, 4, &r).value<QColor>(), QColor(Qt::red));
    EXPECT_EQ(r, (TextRange{4, 1})) << "the fourth character as set";
    EXPECT_EQ(s.attribute(ui::attr::UnderlineStyle, 4, &r).toInt(), 1);
    EXPECT_EQ(r, (TextRange{4, 2})) << "to the end of the text";
    EXPECT_EQ(s.attribute(ui::attr::UnderlineColor, 5).value<QColor>(), QColor(Qt::blue));
    EXPECT_EQ(s.attribute(ui::attr::Kern, 0, &r).toDouble(), 2);
    EXPECT_EQ(r, (TextRange{0, 2}));
    // Nothing leaks to the start: the early colour moved with "d" from index 3 to index 4.
    EXPECT_FALSE(s.attribute(ui::attr::ForegroundColor, 0).isValid());
}

TEST_F(CoreLabelTest, ARefilledLabelShowsOnlyTheColoursOfItsNewText)
{
    // A reused comment row: its old line and colours, then its new line, in one turn.
    label->setText("Tom: hi there");
    label->setColor(Qt::red, {0, 3});
    label->setUnderLineWithColor(Qt::blue, {5, 8});
    label->updateLabelStyle();
    // The second setText and updateLabelStyle in the same turn replace the first round's queued
    // colour and underline. After one pump only the green on the first two characters shows.
    label->setText("Al: ok");
    label->setColor(Qt::green, {0, 2});
    label->updateLabelStyle();
    pump();
    const ui::AttributedString& s = label->attributedText();
    ASSERT_EQ(s.string(), QString("Al: ok"));
    TextRange r;
    EXPECT_EQ(s.attribute(ui::attr::ForegroundColor, 0, &r).value<QColor>(), QColor(Qt::green));
    EXPECT_EQ(r, (TextRange{0, 2}));
    for (int i = 2; i < s.length(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(s.attribute(ui::attr::ForegroundColor, i).isValid()) << "the old name's colour";
        EXPECT_FALSE(s.attribute(ui::attr::UnderlineStyle, i).isValid()) << "the old line's underline";
    }
}

TEST_F(CoreLabelTest, ANullTextKeepsTheWorkingText)
{
    label->setText("keep");
    // A null text clears text() but leaves the working attributed string holding the previous
    // text.
    label->setText(QString());
    EXPECT_EQ(label->text(), QString());
    ASSERT_TRUE(label->attrStringM());
    EXPECT_EQ(label->attrStringM()->string(), QString("keep"));
}

// The rows of a rendering (2 pixels per point) with dark ink.
std::pair<int, int> inkRows(const QImage& img)
{
    // Each row is scanned left to right and stops at its first opaque (alpha over 128) dark (gray
    // under 100) pixel. Both rows stay -1 when nothing is inked.
    int first = -1, last = -1;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            if (qAlpha(img.pixel(x, y)) > 128 && qGray(img.pixel(x, y)) < 100) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
        }
    }
    return {first, last};
}

TEST_F(CoreLabelTest, VerticalAlignmentPlacesTheTextBlock)
{
    // The frame is 100 points high so the three placements are far apart, and the white background
    // makes the glyphs the only dark pixels.
    label->setFrame(QRectF(0, 0, 200, 100));
    label->setBackgroundColor(Qt::white);
    label->setText("Hg");
    label->updateLabelStyle();
    struct Case {
        int32_t alignment;
        double topMin, topMax, bottomMin, bottomMax; // in points
    };
    // Pixel rows are halved to points. 0 keeps the ink within the first few points and 2 near the
    // bottom of 100, while 1 and any other value, such as 7, centre it.
    const std::vector<Case> cases = {
        {0, 0, 6, 0, 25},
        {1, 35, 50, 50, 65},
        {7, 35, 50, 50, 65}, // any other value is middle
        {2, 75, 95, 93, 100},
    };
    for (const Case& c : cases) {
        label->setCl_verticalAlignment(c.alignment);
        pump();
        auto [top, bottom] = inkRows(ui::renderView(label.get()));
        ASSERT_GE(top, 0) << c.alignment;
        EXPECT_GE(top / 2.0, c.topMin) << c.alignment;
        EXPECT_LE(top / 2.0, c.topMax) << c.alignment;
        EXPECT_GE(bottom / 2.0, c.bottomMin) << c.alignment;
        EXPECT_LE(bottom / 2.0, c.bottomMax) << c.alignment;
    }
}

TEST_F(CoreLabelTest, ScreenshotOfAColouredNameWithFacesAtTheBottom)
{
    // Two labels share a white holder. One is a bottom-aligned comment whose face tags inlineFaces
    // turns into images. The other is a line with several addAttr kinds over its ranges. The shot
    // is saved and read back as an image.
    ui::View holder(QRectF(0, 0, 320, 190));
    holder.setBackgroundColor(Qt::white);
    auto* comment = new kv::CoreLabel(QRectF(10, 10, 300, 90), &holder);
    comment->setBackgroundColor(QColor(0xF2, 0xF2, 0xF4));
    comment->setFont(ui::Label::systemFont(15));
    comment->setCl_verticalAlignment(2);
    comment->setCl_lineSpacing(4);
    kv::inlineFaces("王老师：今天" + kv::emojiTag(1) + "天气很好，孩子们在操场上做游戏" + kv::emojiTag(22) +
                        kv::emojiTag(40) + "，放学前记得带水杯！",
                    *comment);
    // Kind 0 colours the first four characters, which end at the full-width colon.
    comment->addAttr(0, QColor(0x1B, 0x90, 0xE9), {0, 4});
    auto* styles = new kv::CoreLabel(QRectF(10, 110, 300, 70), &holder);
    styles->setFont(ui::Label::systemFont(15));
    styles->setText("原价 ¥128 现价 ¥98 斜体 下划线");
    styles->addAttr(4, QColor(Qt::red), {3, 4});
    styles->addAttr(0, QColor(0xF2, 0x5C, 0x3B), {11, 3});
    styles->addAttr(2, 0.25, {15, 2});
    styles->addAttr(5, QColor(0x4C, 0xD9, 0x64), {18, 3});
    styles->addAttr(3, 2.0, {18, 3});
    styles->updateLabelStyle();
    pump();
    const QString path = uitest::shot(&holder, "styled_label");
    ASSERT_FALSE(path.isEmpty());
    for (const QString& text : {QStringLiteral("王老师：今天天气很好，孩子们在操场上做游戏，放学前记得带水杯！"),
                               QStringLiteral("原价 ¥128 现价 ¥98 斜体 下划线")}) {
        EXPECT_TRUE(uitest::drawnWithRealGlyphs(text, ui::Label::systemFont(15))) << text.toStdString();
    }
    const QImage img(path);
    // The name in its colour, in the lower half of its grey box (bottom alignment).
    int nameRow = -1;
    // The first row with a pixel in x 20..119 that falls within the bounds of the name's blue
    // (0x1B, 0x90, 0xE9).
    for (int y = 20; y < 200 && nameRow < 0; ++y) {
        for (int x = 20; x < 120; ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.blue() > 180 && c.red() < 120 && c.green() > 100 && c.green() < 180) {
                nameRow = y;
                break;
            }
        }
    }
    ASSERT_GT(nameRow, 0) << "the coloured name is drawn";
    // The label spans 10..100 points, so its middle is 55. With 20 points of slack the name must
    // start below 35 points, that is below pixel row 70.
    EXPECT_GT(nameRow / 2.0, 10 + 90 / 2.0 - 20) << "the text block sits at the bottom of the label";
}

// A second line of a list row (15 points high, the system font of 13 points) shows its
// text as soon as it is set: the paragraph style that fits the line into the label comes
// with the text, not a turn of the queue later.
class RowsWholeCoreLabel : public uitest::UiTest {};

TEST_F(RowsWholeCoreLabel, ARowsSecondLineIsDrawnBeforeTheQueueRuns)
{
    for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
        SCOPED_TRACE(std::to_string(phone.width) + " points wide");
        kv::CoreLabel line(QRectF(70, 31, phone.width - 90, 15));
        line.setFont(ui::Label::systemFont(14));
        kv::inlineFaces(QStringLiteral("打卡2015-03-04 08:01:00"), line);
        line.setFont(ui::Label::systemFont(13));
        EXPECT_TRUE(uitest::showsWholeText(line)) << "before the queue runs";
        pump();
        EXPECT_TRUE(uitest::showsWholeText(line)) << "after the style is applied again";
    }
}

// ---- a peer's text of many faces -------------------------------------------------------

class OwnListsAndTextsFaces : public CoreLabelTest {
protected:
    // The shown text with each picture as "{NNN}", its face (or "{?}" for another picture).
    static QString withFaces(const ui::AttributedString& s)
    {
        // Each attachment is compared with every face image by name. The last match wins, and an
        // image matching none stays "?".
        QString out;
        for (int i = 0; i < s.length(); ++i) {
            const auto a = s.attribute(ui::attr::Attachment, i).value<ui::TextAttachmentRef>();
            if (!a) {
                out += s.string()[i];
                continue;
            }
            QString face = QStringLiteral("?");
            for (int n = 0; n < kv::kFaceCount; ++n) {
                if (a->image() == ui::Image::named(kv::faceImageName(n)))
                    face = QString::asprintf("%03d", n);
            }
            out += "{" + face + "}";
        }
        return out;
    }
};

TEST_F(OwnListsAndTextsFaces, FacesStandWhereTheirTagsStood)
{
    const QString t1 = kv::emojiTag(1), t2 = kv::emojiTag(2), t142 = kv::emojiTag(142);
    // Each face is followed by a space in the shown text, while text around and between tags is
    // kept as typed.
    const std::pair<QString, QString> cases[] = {
        {t1 + "hi", "{001} hi"},
        {"hi" + t142, "hi{142} "},
        {t1 + t2 + t1, "{001} {002} {001} "},
        {"a" + t2 + "b" + t1 + "c", "a{002} b{001} c"},
        // Tags cut short or of no face stay as typed, and those after them still count.
        {"x#[face/png/f_static_001.png" + t2, "x#[face/png/f_static_001.png{002} "},
        {"#[face/png/f_static_143.png]#" + t1, "#[face/png/f_static_143.png]#{001} "},
        {t1 + "#[face/png/", "{001} #[face/png/"},
        {"no faces", "no faces"},
        {"", ""},
    };
    for (const auto& [text, shown] : cases) {
        kv::inlineFaces(text, *label);
        pump();
        EXPECT_EQ(withFaces(label->attributedText()), shown) << text.toStdString();
    }
    // A colour given before the faces counts in the text without them.
    label->setText("ab cd");
    label->addAttr(0, QColor(Qt::red), {3, 2});
    label->addImage(ui::Image::named(kv::faceImageName(1)), QSizeF(0, 0), QPointF(0, -3), 2);
    label->updateLabelStyle();
    pump();
    EXPECT_EQ(withFaces(label->attributedText()), QString("ab{001} cd"));
    TextRange coloured;
    EXPECT_EQ(label->attributedText().attribute(ui::attr::ForegroundColor, 4, &coloured).value<QColor>(),
              QColor(Qt::red));
    EXPECT_EQ(coloured, (TextRange{4, 2})) << "\"cd\", behind the face and its space";
}

TEST_F(OwnListsAndTextsFaces, TwiceTheFacesWalkTwiceTheRuns)
{
    uint64_t work[2] = {0, 0};
    int k = 0;
    // Each tag plus one digit becomes three shown characters: the image, a space and the digit. So
    // 400 faces give 1200 characters, and the last face, at 3·faces−3, is followed by " 9" because
    // (faces−1) mod 10 is 9.
    for (int faces : {400, 800}) {
        QString text;
        for (int i = 0; i < faces; ++i)
            text += kv::emojiTag(i % kv::kFaceCount) + QString::number(i % 10);
        // runsVisited is a global counter, so the difference taken around inlineFaces and the pump
        // is the work spent on this text alone.
        const uint64_t before = ui::AttributedString::runsVisited();
        kv::inlineFaces(text, *label);
        pump();
        work[k++] = ui::AttributedString::runsVisited() - before;
        EXPECT_EQ(label->attributedText().length(), 3 * faces);
        EXPECT_TRUE(label->attributedText().attribute(ui::attr::Attachment, 3 * faces - 3).isValid());
        EXPECT_EQ(label->attributedText().string().mid(3 * faces - 3),
                  QChar(QChar::ObjectReplacementCharacter) + QString(" 9"));
    }
    // Doubling the faces may at most triple the runs visited. Work that grew with the square of
    // the count would give four times as much.
    EXPECT_LE(work[1], 3 * work[0]) << "placing " << work[0] << " runs' worth of faces grew to " << work[1];
}

} // namespace
