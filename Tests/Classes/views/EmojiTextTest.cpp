/*
 * Checks the face (emoji) text helpers: the names of faces 000 to 142 and their tags, rewriting
 * tags into "(#fNNN)" markup, turning markup into one-character placeholders that carry a square
 * font cell and the face's pictures, resource lookups limited to face names, attachments turned
 * back into tags, and inlining faces into a label. Three local helpers redo the older
 * replace-where-it-lies steps: tags to spaces, the bubble's shortening before measuring, and
 * markup to placeholders. Table cases and seeded random texts then check that the one-pass library
 * functions give the same text, faces, runs and flag.
 */
#include "Classes/views/EmojiText.h"
#include "Classes/views/CoreLabel.h"
#include "Tests/Platform/UI/UiTestSupport.h"
#include "Tests/Support/DecimalCommaLocale.h"

#include <QFontMetricsF>
#include <QRegularExpression>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using kv::emojiTag;

QString tag(int n)
{
    return emojiTag(n);
}

class EmojiTextTest : public uitest::UiTest {};

TEST_F(EmojiTextTest, TheFaceSetAndItsTag)
{
    EXPECT_EQ(kv::faceImageName(7), QString("f_static_007.png"));
    EXPECT_EQ(tag(7), QString("#[face/png/f_static_007.png]#"));
    // The length is 11 for "#[face/png/", 16 for the image name and 2 for "]#";
    // facesReplacedInPlace below relies on these offsets.
    EXPECT_EQ(tag(7).size(), 29);
    EXPECT_EQ(kv::faceImageName(142), QString("f_static_142.png"));
    struct Case {
        QString name;
        std::optional<int> image, markup;
    };
    // An image name counts only as f_static_ plus three digits from 000 to 142 plus .png, and a
    // markup name only as a lower-case f plus three digits in the same range. Each row goes
    // through both parsers, so each row also shows that the other parser rejects the name.
    const std::vector<Case> cases = {
        {"f_static_000.png", 0, std::nullopt},
        {"f_static_142.png", 142, std::nullopt},
        {"f_static_143.png", std::nullopt, std::nullopt},
        {"f_static_../x.png", std::nullopt, std::nullopt},
        {"f_static_12a.png", std::nullopt, std::nullopt},
        {"f_static_012.jpg", std::nullopt, std::nullopt},
        {"f005", std::nullopt, 5},
        {"f142", std::nullopt, 142},
        {"f143", std::nullopt, std::nullopt},
        {"F005", std::nullopt, std::nullopt},
        {"f05", std::nullopt, std::nullopt},
        {"f/../", std::nullopt, std::nullopt},
        {"中文", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kv::faceOfImageName(c.name), c.image) << c.name.toStdString();
        EXPECT_EQ(kv::faceOfMarkupName(c.name), c.markup) << c.name.toStdString();
    }
}

TEST_F(EmojiTextTest, TagsBecomeMarkup)
{
    const QString open = "#[face/png/f_static_";
    struct Case {
        QString in, out;
    };
    // Only a whole tag naming a face is rewritten. A cut, unfinished or out-of-range tag stays as
    // it was, and a stray "]#" before a tag does not close it.
    const std::vector<Case> cases = {
        {"", ""},
        {"plain 中文 text", "plain 中文 text"},
        {"a" + tag(12) + "b", "a(#f012)b"},
        {tag(1) + tag(2), "(#f001)(#f002)"},
        {tag(142), "(#f142)"},
        {open + "143.png]#", open + "143.png]#"},
        {"x.png]#y" + tag(3), "x.png]#y(#f003)"}, // a stray end before the tag
        {"]#a" + tag(3), "]#a(#f003)"},
        {"a" + open + "01", "a" + open + "01"},               // cut at the end
        {open + "012.png", open + "012.png"},                 // no end
        {open + "012.png" + tag(4), open + "012.png(#f004)"}, // the next tag's end is its own
        {"#[face/png/f_static_../x.png]#", "#[face/png/f_static_../x.png]#"},
        {"(#)", "(#)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv::emojiTagsToMarkup(c.in), c.out) << c.in.toStdString();
}

TEST_F(EmojiTextTest, MarkupOfTheFaceSetBecomesPlaceholders)
{
    const QFont font = ui::Label::systemFont(16);
    struct Case {
        QString in;
        QString out; // placeholders as spaces
        int faces;
    };
    // Each markup that is recognised shrinks to one character, so "a(#f001)(#f002)b" (16
    // characters) becomes "a  b" (4). A number past 142 or a newline inside leaves the markup as
    // text.
    const std::vector<Case> cases = {
        {"no faces", "no faces", 0},     {"(#f005)", " ", 1},
        {"a(#f001)(#f002)b", "a  b", 2}, {"(#)", "(#)", 0},
        {"(#f143)", "(#f143)", 0},       {"(#abc)", "(#abc)", 0},
        {"(#中文)", "(#中文)", 0},       {"x(#f142)(#f999)", "x (#f999)", 1},
        {"(#f010\n)", "(#f010\n)", 0},
    };
    for (const Case& c : cases) {
        bool flag = false;
        ui::AttributedString s = kv::MCGifEmojiParser::attributedStringByProcessingMarkupInString(c.in, font, &flag);
        EXPECT_EQ(s.string(), c.out) << c.in.toStdString();
        EXPECT_EQ(flag, c.faces > 0) << c.in.toStdString();
        // Counts the characters that carry the emoji attribute; there must be one per face
        // replaced.
        int found = 0;
        for (int i = 0; i < s.length(); ++i)
            found += s.attributes(i).contains(kv::kEmojiAttributeName) ? 1 : 0;
        EXPECT_EQ(found, c.faces) << c.in.toStdString();
    }
    // The flag starts true on text without faces, which shows it is never cleared. The last call
    // passes nullptr to show that no flag pointer is needed.
    bool stays = true;
    kv::MCGifEmojiParser::attributedStringByProcessingMarkupInString("plain", font, &stays);
    EXPECT_TRUE(stays) << "the flag is only ever set";
    kv::MCGifEmojiParser::attributedStringByProcessingMarkupInString("(#f001)", font, nullptr);
}

TEST_F(EmojiTextTest, APlaceholderTakesASquareCellOfTheFont)
{
    const QFont font = ui::Label::systemFont(16);
    const QFontMetricsF fm(font);
    ui::AttributedString s =
        kv::MCGifEmojiParser::attributedStringByProcessingMarkupInString("(#f010)(#f003)", font, nullptr);
    ASSERT_EQ(s.length(), 2);
    auto cell = s.attribute(ui::attr::Delegate, 0).value<ui::RunDelegate>();
    EXPECT_NEAR(cell.ascent, fm.ascent(), 1e-5);
    EXPECT_NEAR(cell.descent, fm.descent(), 1e-5);
    // The cell is square: its width equals its height, ascent plus descent.
    EXPECT_NEAR(cell.width, fm.ascent() + fm.descent(), 1e-5);

    auto still = s.attribute(kv::kEmojiAttributeName, 0).value<kv::EmojiAttribute>();
    // The emoji attribute keeps its sizes as text formatted with %f, so the expected values are
    // formatted the same way.
    EXPECT_EQ(still.width, QString::asprintf("%f", fm.ascent() + fm.descent()));
    EXPECT_EQ(still.height, QString::asprintf("%f", fm.ascent()));
    EXPECT_EQ(still.currentImageIndex, QString("0"));
    EXPECT_FALSE(still.animated) << "face 10 is a PNG";
    ASSERT_EQ(still.images.size(), 1u);
    EXPECT_TRUE(still.images[0] == ui::Image::named("f_static_010.png"));

    // f003.gif comes before the PNG: the face holds its still picture and names its GIF,
    // whose frames are decoded off the main thread for the label to draw.
    auto animated = s.attribute(kv::kEmojiAttributeName, 1).value<kv::EmojiAttribute>();
    ASSERT_EQ(animated.images.size(), 1u);
    EXPECT_TRUE(animated.images[0] == ui::Image::named("f_static_003.png"));
    EXPECT_TRUE(animated.framesPath.endsWith("f003.gif")) << animated.framesPath.toStdString();
    EXPECT_TRUE(still.framesPath.isEmpty());
    // The GIF frames come from background work. Only after it ends does cachedImagesFromGif return
    // them, four for this face.
    ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
    const auto frames = kv::cachedImagesFromGif(animated.framesPath);
    ASSERT_TRUE(frames);
    EXPECT_EQ(frames->size(), 4u);
}

// Under a locale whose decimal point is a comma the cell's sides are read back with
// their fractions, as they were written.
class EmojiTextUnderACommaLocale : public EmojiTextTest {
protected:
    // Set up once for the whole suite, so every test in it runs under the comma locale; the locale
    // object is released when the suite ends.
    static void SetUpTestSuite() { locale_ = std::make_unique<kvtest::DecimalCommaLocale>(); }
    static void TearDownTestSuite() { locale_.reset(); }
    static std::unique_ptr<kvtest::DecimalCommaLocale> locale_;
};

std::unique_ptr<kvtest::DecimalCommaLocale> EmojiTextUnderACommaLocale::locale_;

TEST_F(EmojiTextUnderACommaLocale, ACellKeepsTheFractionsOfItsSides)
{
    ASSERT_TRUE(locale_->ok()) << locale_->output();
    kvtest::DecimalCommaLocale::Scope scope(*locale_);
    ASSERT_TRUE(scope.set());
    // Confirms that the C library now writes decimals with a comma, so any text round trip of the
    // sides would run under that locale.
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
    int fractional = 0;
    for (double size : {13.0, 15.0, 16.0, 17.5}) {
        SCOPED_TRACE(size);
        QFont font = ui::Label::systemFont(16);
        font.setPointSizeF(size);
        const QFontMetricsF fm(font);
        // Counts the sizes whose ascent or descent has a fraction. With whole numbers only, a
        // comma and point mix-up would go unseen, hence the check after the loop.
        if (fm.ascent() != std::floor(fm.ascent()) || fm.descent() != std::floor(fm.descent()))
            ++fractional;
        ui::AttributedString s =
            kv::MCGifEmojiParser::attributedStringByProcessingMarkupInString("(#f010)", font, nullptr);
        ASSERT_EQ(s.length(), 1);
        auto cell = s.attribute(ui::attr::Delegate, 0).value<ui::RunDelegate>();
        EXPECT_NEAR(cell.ascent, fm.ascent(), 1e-5);
        EXPECT_NEAR(cell.descent, fm.descent(), 1e-5);
        EXPECT_NEAR(cell.width, fm.ascent() + fm.descent(), 1e-5);
        // The texts kept with the face are written with a point, as everywhere.
        auto still = s.attribute(kv::kEmojiAttributeName, 0).value<kv::EmojiAttribute>();
        EXPECT_TRUE(still.height.contains(u'.')) << still.height.toStdString();
    }
    EXPECT_GT(fractional, 0) << "no size gave a side with a fraction: the case shows nothing";
}

TEST_F(EmojiTextTest, OnlyFaceNamesReachAResourceLookup)
{
    // Only face markup names from f000 to f142 resolve. An ordinary resource name and a name
    // holding a path give a null image.
    EXPECT_FALSE(kv::getImageFromPngJpg("f007").isNull());
    EXPECT_TRUE(kv::getImageFromPngJpg("f143").isNull());
    EXPECT_TRUE(kv::getImageFromPngJpg("backArrow").isNull()) << "a resource, but not a face";
    EXPECT_TRUE(kv::getImageFromPngJpg("f/../x").isNull());
    ui::AttributedString s(" ");
    // A name that is not a valid face leaves the attribute without pictures.
    kv::setEmoit(s, "f_static_../x", "1", "1");
    auto emoji = s.attribute(kv::kEmojiAttributeName, 0).value<kv::EmojiAttribute>();
    EXPECT_TRUE(emoji.images.empty());
    // An empty width drops the emoji attribute from the character altogether.
    kv::setEmoit(s, "f001", QString(), "1");
    EXPECT_FALSE(s.attribute(kv::kEmojiAttributeName, 0).isValid()) << "a missing width only removes it";
    EXPECT_TRUE(kv::getImagesFromGif("/nonexistent.gif").empty());
}

TEST_F(EmojiTextTest, AttachmentsTurnBackIntoTags)
{
    // Builds one U+FFFC character holding an EmojiTextAttachment with its tag, the face picture
    // and size 20.
    auto face = [](int n) {
        return ui::AttributedString(
            QString(QChar::ObjectReplacementCharacter),
            {{ui::attr::Attachment, QVariant::fromValue(ui::TextAttachmentRef(std::make_shared<kv::EmojiTextAttachment>(
                                        tag(n), ui::Image::named(kv::faceImageName(n)), 20)))}});
    };
    ui::AttributedString s("x");
    s.append(face(3));
    s.append(ui::AttributedString("y"));
    // getPlainString puts back, in place of each emoji attachment's character, the tag that
    // attachment holds.
    EXPECT_EQ(kv::getPlainString(s), "x" + tag(3) + "y");

    ui::AttributedString two = face(1);
    two.append(face(2));
    two.append(ui::AttributedString(
        QString(QChar::ObjectReplacementCharacter),
        {{ui::attr::Attachment, QVariant::fromValue(ui::TextAttachmentRef(std::make_shared<ui::TextAttachment>()))}}));
    EXPECT_EQ(kv::getPlainString(two), tag(1) + tag(2) + QChar::ObjectReplacementCharacter)
        << "other attachments stay as their character";

    ui::AttributedString same = face(5);
    // Appending the string to itself repeats the same attachment object; each occurrence still
    // becomes its tag.
    same.append(same); // one attachment object shown twice
    EXPECT_EQ(kv::getPlainString(same), tag(5) + tag(5));
    EXPECT_EQ(kv::getPlainString(ui::AttributedString("plain")), QString("plain"));

    kv::EmojiTextAttachment a(tag(1), ui::Image::named(kv::faceImageName(1)), 20);
    // The bounds are a square of the given size at the origin.
    EXPECT_EQ(a.attachmentBounds(), QRectF(0, 0, 20, 20));
}

TEST_F(EmojiTextTest, FaceInliningPutsPicturesInFrontOfSpaces)
{
    const QString open = "#[face/png/";
    struct Case {
        QString in;
        QString text;              // given to the label
        std::vector<int> pictures; // their places in the shown text
    };
    // Each valid tag becomes one space in the label's text, and the picture sits on that space.
    // For open + tag(3), the 11-character opening stays as text, so the space and its picture are
    // at index 11.
    const std::vector<Case> cases = {
        {"hi" + tag(10) + "!", "hi !", {2}},
        {tag(1) + tag(2), "  ", {0, 2}},
        {"a]#b" + tag(1) + "c", "a]#b c", {4}}, // a stray end before the tag
        {"x" + open + "f_static_00", "x" + open + "f_static_00", {}},
        {open + "f_static_../x.png]#", open + "f_static_../x.png]#", {}},
        {open + "f_static_143.png]#", open + "f_static_143.png]#", {}},
        {open + tag(3), open + " ", {11}},
        {"plain", "plain", {}},
    };
    for (const Case& c : cases) {
        kv::CoreLabel label(QRectF(0, 0, 300, 40));
        kv::inlineFaces(c.in, label);
        EXPECT_EQ(label.text(), c.text) << c.in.toStdString();
        // The attachments are read only after pump() has run pending work.
        pump();
        std::vector<int> at;
        const ui::AttributedString& shown = label.attributedText();
        for (int i = 0; i < shown.length(); ++i) {
            if (shown.attributes(i).contains(ui::attr::Attachment))
                at.push_back(i);
        }
        EXPECT_EQ(at, c.pictures) << c.in.toStdString();
    }
}

// What the rows always did: each tag of the face set replaced by a space where it lies,
// the search going on from there.
kv::FacesAsSpaces facesReplacedInPlace(const QString& text)
{
    const QString open = "#[face/png/";
    // Faces are recorded at their place in the text as it stands after earlier replacements.
    kv::FacesAsSpaces out{text, {}};
    qsizetype from = 0;
    for (qsizetype at; (at = out.text.indexOf(open, from)) >= 0;) {
        // The 16 characters after the opening are the image name to check.
        const QString name = out.text.mid(at + open.size(), 16);
        // The "]#" must follow the name directly, at offset 27 from the opening.
        if (out.text.mid(at + 27, 2) == "]#" && kv::faceOfImageName(name)) {
            out.faces.emplace_back(static_cast<int>(at), name);
            out.text.replace(at, 29, " ");
            // The search goes on right after the inserted space, so a tag that follows at once is
            // still found.
            from = at + 1;
        } else {
            // Only the opening is skipped, so a tag that starts inside the rest of a rejected one
            // is still found.
            from = at + open.size();
        }
    }
    return out;
}

TEST_F(EmojiTextTest, FacesBecomeSpacesInOnePassAsInPlace)
{
    const QString open = "#[face/png/";
    // Whole tags at both ends of the range, loose parts, an out-of-range name and a tag cut to 20
    // characters, so random joins make partial and overlapping tags.
    const std::vector<QString> pieces = {tag(0),   tag(142), open, "f_static_",          "001.png",      "]#", "#",
                                         "#[face", "a",      " ",  "f_static_143.png]#", tag(7).left(20)};
    // The fixed seed gives the same 5000 texts on each run, each made of 0 to 9 pieces.
    std::mt19937 random(56);
    for (int n = 0; n < 5000; ++n) {
        QString text;
        for (int k = static_cast<int>(random() % 10); k > 0; --k)
            text += pieces[random() % pieces.size()];
        const kv::FacesAsSpaces got = kv::facesAsSpaces(text);
        const kv::FacesAsSpaces want = facesReplacedInPlace(text);
        ASSERT_EQ(got.text, want.text) << text.toStdString();
        ASSERT_EQ(got.faces, want.faces) << text.toStdString();
    }
}

// ---- a peer's text costs one pass ---------------------------------------------------------

class PeerBytesEmojiText : public uitest::UiTest {};

// The opening is 20 characters long and the end is 6.
const QString kOpening = "#[face/png/f_static_";
const QString kEnd = ".png]#";

// What the chat bubble always measured: the first opening left and the two characters
// after it become one space, then the first end left becomes two spaces, until no opening
// is left.
QString shortenedInPlace(const QString& text)
{
    QString t = text;
    // Each pass searches again from the start, because the opening it found has just been replaced
    // by a space.
    for (qsizetype at = t.indexOf(kOpening); at >= 0; at = t.indexOf(kOpening)) {
        // Replaces the opening plus two characters (22 in all) with one space, or fewer characters
        // when the text ends sooner. For tag(5), "#[face/png/f_static_00" goes, leaving "
        // 5.png]#", and the end then gives " 5  ".
        t.replace(at, std::min<qsizetype>(kOpening.size() + 2, t.size() - at), " ");
        // The first end anywhere in the text is taken, even one before the opening.
        const qsizetype end = t.indexOf(kEnd);
        if (end >= 0)
            t.replace(end, kEnd.size(), "  ");
    }
    return t;
}

TEST_F(PeerBytesEmojiText, MeasuredTextIsShortenedInOnePassAsInPlace)
{
    const QString o = kOpening, e = kEnd;
    struct Case {
        QString in, out;
    };
    // In "x" + e + "y" + tag(3), the earlier end gets the two spaces and the tag's own end stays
    // as text: "x  y 3.png]#".
    const std::vector<Case> cases = {
        {"", ""},
        {"plain 中文", "plain 中文"},
        {tag(5), " 5  "},
        {"a" + tag(5) + tag(5) + "b" + tag(142), "a 5   5  b 2  "},
        {"x" + e + "y" + tag(3), "x  y 3" + e}, // an end before the tag takes the spaces
        {e + e + tag(1), "  " + e + " 1" + e},  // ends waiting, more than openings
        {".png]" + tag(5), ".png] 5  "},        // the opening takes the end's "#"
        {o + "12" + e + "[face/png/f_static_005" + e, "   [face/png/f_static_005" + e}, // and an end the opening's
        {o + o + "005" + e, " face/png/f_static_005  "},    // an opening takes the next one's start
        {o + "12a" + o + "34b" + e + "c" + e, " a b  c  "}, // ends rewritten ahead of their opening
        {o + "1x" + o + e, "  "},                           // the cut takes both spaces of an end
        {o + "1x" + o + "5" + e, "   "},                    // one of them
        {o + e, " ng]#"},                                   // an end loses its start
        {o + "1" + e, " png]#"},
        {"ab" + o + "0", "ab "}, // cut short at the text's end
        {"ab" + o, "ab "},
        {"x" + o + "12", "x "},
        {"#[face/png/f_static", "#[face/png/f_static"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shortenedInPlace(c.in), c.out) << c.in.toStdString();
        EXPECT_EQ(kv::facesShortenedForMeasuring(c.in), c.out) << c.in.toStdString();
    }

    const std::vector<QString> pieces = {tag(0), tag(17), tag(142), o,   e,   ".png]", ".p",        "#",
                                         "#[",   "1",     "12",     "x", " ", "]#",    "f_static_", "005" + e};
    // Fixed seed: 20000 texts of 0 to 12 pieces, each compared with the reference.
    std::mt19937 random(5602);
    for (int n = 0; n < 20000; ++n) {
        QString text;
        for (int k = static_cast<int>(random() % 13); k > 0; --k)
            text += pieces[random() % pieces.size()];
        ASSERT_EQ(kv::facesShortenedForMeasuring(text), shortenedInPlace(text)) << text.toStdString();
    }
}

// What the emoji label always did: each markup of a face replaced by its placeholder where
// it lies, the places of the later ones shifted by what the earlier replacements took.
void placeholdersInPlace(ui::AttributedString& string, const QFont& font, bool* containEmoji)
{
    // Each pattern comes with a step that maps the first capture to a placeholder or to nothing.
    // The patterns run one after another over the whole string.
    for (const auto& [pattern, step] : kv::MCGifEmojiParser::tagMappings(font)) {
        const QRegularExpression re(pattern, QRegularExpression::MultilineOption |
                                                 QRegularExpression::DotMatchesEverythingOption |
                                                 QRegularExpression::UseUnicodePropertiesOption);
        // Matches come from a copy taken before any replacement, so offset maps them onto the
        // shrinking string. In "a(#f001)(#f002)b", the first match (at 1, length 7) becomes 1
        // character, so offset is 6 and the second match at 8 lands at 2.
        const QString copy = string.string();
        int offset = 0;
        auto it = re.globalMatch(copy);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            auto placeholder = step(m.captured(1));
            // When the step gives nothing, that markup stays as text and offset is unchanged.
            if (!placeholder)
                continue;
            const int location = static_cast<int>(m.capturedStart(0));
            const int length = static_cast<int>(m.capturedLength(0));
            string.replaceCharacters(ui::TextRange{location - offset, length}, *placeholder);
            offset += length - placeholder->length();
            if (containEmoji)
                *containEmoji = true;
        }
    }
}

// The runs as "text=what": a colour's name, "face N" for a placeholder, "-" for none.
QStringList runsOf(const ui::AttributedString& s)
{
    QStringList out;
    // The callback is called once per run of equal attributes.
    s.enumerateAttributes(ui::TextRange{0, s.length()}, [&](const ui::Attributes& a, ui::TextRange r) {
        QString what = "-";
        // A placeholder is named "face" even when it also carries a colour.
        if (a.contains(kv::kEmojiAttributeName))
            what = "face";
        else if (a.contains(ui::attr::ForegroundColor))
            what = a.value(ui::attr::ForegroundColor).value<QColor>().name();
        out << s.string().mid(r.location, r.length) + "=" + what;
    });
    return out;
}

TEST_F(PeerBytesEmojiText, MarkupBecomesPlaceholdersInOnePassAsInPlace)
{
    const QFont font = ui::Label::systemFont(16);
    // The attributes of a real placeholder. Painting a neighbour with them shows whether the new
    // placeholder merges into that run.
    const ui::Attributes face1 =
        kv::MCGifEmojiParser::attributedStringByProcessingMarkupInString("(#f001)", font, nullptr).attributes(0);
    const QVariant red = QColor(Qt::red), blue = QColor(Qt::blue);
    struct Paint {
        ui::TextRange range;
        ui::Attributes attributes;
    };
    struct Case {
        QString in;
        std::vector<Paint> paints;
        QStringList runs;
    };
    // Red covers "x(#f" and blue the rest, so the first markup spans two colours. Its placeholder
    // takes the face attributes, and the blue stays on "y(#f143)z".
    const std::vector<Case> cases = {
        {"x(#f001)y(#f143)z",
         {{{0, 4}, {{ui::attr::ForegroundColor, red}}}, {{4, 13}, {{ui::attr::ForegroundColor, blue}}}},
         {"x=#ff0000", " =face", "y(#f143)z=#0000ff"}}, // a markup across two runs
        {"(#f001)(#f001)", {}, {"  =face"}},            // alike neighbours are one run
        {"(#f001)(#f002)", {}, {" =face", " =face"}},
        {"a(#f001)b", {{{0, 1}, face1}}, {"a =face", "b=-"}}, // a neighbour already alike
        {"(#abc)(#f001)", {{{0, 6}, {{ui::attr::ForegroundColor, red}}}}, {"(#abc)=#ff0000", " =face"}},
        {"plain", {{{1, 2}, {{ui::attr::ForegroundColor, red}}}}, {"p=-", "la=#ff0000", "in=-"}},
    };
    for (const Case& c : cases) {
        ui::AttributedString s(c.in);
        for (const Paint& p : c.paints)
            s.setAttributes(p.attributes, p.range);
        // want goes through the reference and s through the library. The == check compares both
        // text and attributes.
        ui::AttributedString want = s;
        bool wantFlag = false, gotFlag = false;
        placeholdersInPlace(want, font, &wantFlag);
        kv::MCGifEmojiParser::processMarkupInAttributedString(s, font, &gotFlag);
        EXPECT_EQ(runsOf(s), c.runs) << c.in.toStdString();
        EXPECT_TRUE(s == want) << c.in.toStdString();
        EXPECT_EQ(gotFlag, wantFlag) << c.in.toStdString();
    }

    const std::vector<QString> pieces = {"(#f001)", "(#f002)", "(#f142)", "(#f143)", "(#", ")", "(#abc)",
                                         "(#f00",   "f001",    "中",      "a",       "\n", " ", "(#f001)(#f001)"};
    const std::vector<ui::Attributes> paints = {
        {{ui::attr::ForegroundColor, red}}, {{ui::attr::ForegroundColor, blue}}, {{ui::attr::Link, "x"}}, face1, {}};
    std::mt19937 random(5603);
    for (int n = 0; n < 3000; ++n) {
        QString text;
        for (int k = static_cast<int>(random() % 10); k > 0; --k)
            text += pieces[random() % pieces.size()];
        ui::AttributedString s(text);
        // Adds up to 3 random paints. The empty-text guard prevents a modulo by zero, and each
        // length runs from 1 to what remains, so the range stays inside the text.
        for (int k = static_cast<int>(random() % 4); k > 0 && !text.isEmpty(); --k) {
            const int from = static_cast<int>(random() % text.size());
            const int length = 1 + static_cast<int>(random() % (text.size() - from));
            s.setAttributes(paints[random() % paints.size()], ui::TextRange{from, length});
        }
        ui::AttributedString want = s;
        bool wantFlag = false, gotFlag = false;
        placeholdersInPlace(want, font, &wantFlag);
        kv::MCGifEmojiParser::processMarkupInAttributedString(s, font, &gotFlag);
        ASSERT_TRUE(s == want) << text.toStdString() << "\ngot  " << runsOf(s).join(" | ").toStdString() << "\nwant "
                               << runsOf(want).join(" | ").toStdString();
        ASSERT_EQ(gotFlag, wantFlag) << text.toStdString();
    }
}

} // namespace
