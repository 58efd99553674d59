/*
 * Tests the attributed string and the text frame that lays it out into lines. The string tests
 * read attribute runs through `runsOf` and compare clipped ranges, inherited attributes and the
 * batched `append`, `insertEach` and `addAttributesEach` with the same edits made one at a time on
 * texts built from fixed random seeds. The frame tests lay a string out in a rectangle with a
 * default font. They then check line metrics, runs split at inline cells, wrapping, the mapping
 * between indices and offsets, lines left out for lack of room, paragraph spacing, and the pixels
 * drawn at two pixels a point.
 */
#include "Platform/UI/TextFrame.h"
#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Label.h"
#include "UiTestSupport.h"

#include <QPainter>

#include <algorithm>
#include <random>

namespace {

using ui::AttributedString;
using ui::TextRange;

// The same system font serves as the frame's default and as the metrics a test compares against,
// so the two agree.
QFont font(double px)
{
    return ui::Label::systemFont(px);
}

ui::TextDefaults defaults(double px = 14)
{
    ui::TextDefaults d;
    d.font = font(px);
    return d;
}

// The runs of one attribute as "text=value" pieces, for comparisons.
QStringList runsOf(const AttributedString& s, const QString& name)
{
    QStringList out;
    // A position with no value gives an invalid variant, shown as "-"; for example Kern 1 on {0,
    // 2} of "abcdef" gives "ab=1" and "cdef=-".
    s.enumerateAttribute(name, TextRange{0, s.length()}, [&](const QVariant& v, TextRange r, bool&) {
        out << s.string().mid(r.location, r.length) + "=" + (v.isValid() ? v.toString() : QString("-"));
    });
    return out;
}

TEST(AttributedStringTest, EditsClipTheirRangesToTheText)
{
    struct Case {
        TextRange range;
        QStringList expected;
    };
    // {4, 10} clips to {4, 2} and {-3, 5} to {0, 2}, while a range starting at the end, one with a
    // negative length and one beyond the text all style nothing.
    const std::vector<Case> cases = {
        {{0, 2}, {"ab=1", "cdef=-"}}, {{4, 10}, {"abcd=-", "ef=1"}}, {{-3, 5}, {"ab=1", "cdef=-"}},
        {{6, 3}, {"abcdef=-"}},       {{2, -4}, {"abcdef=-"}},       {{100, 1}, {"abcdef=-"}},
    };
    for (const Case& c : cases) {
        AttributedString s("abcdef");
        s.addAttribute(ui::attr::Kern, 1, c.range);
        EXPECT_EQ(runsOf(s, ui::attr::Kern), c.expected) << c.range.location << "," << c.range.length;
    }
}

TEST(AttributedStringTest, ReplacementsKeepTheAttributesAroundThem)
{
    AttributedString s("abcdef");
    s.addAttribute(ui::attr::Kern, 1, {0, 3});
    s.addAttribute(ui::attr::Kern, 2, {3, 3});
    AttributedString t = s;
    // "b" becomes "XY", so the first run grows from 3 to 4 characters.
    t.replaceCharacters({1, 1}, QString("XY")); // inherits from the first replaced character
    EXPECT_EQ(runsOf(t, ui::attr::Kern), (QStringList{"aXYc=1", "def=2"}));
    t = s;
    // Index 3 starts the Kern 2 run, yet the new "Z" takes Kern 1 from the "c" before it.
    t.replaceCharacters({3, 0}, QString("Z")); // an insertion inherits from the character before
    EXPECT_EQ(runsOf(t, ui::attr::Kern), (QStringList{"abcZ=1", "def=2"}));
    t = s;
    // An inserted string with its own attributes keeps them and splits the run it lands in, here
    // into "ab" and "c".
    t.insert(2, AttributedString("--", {{ui::attr::Kern, 9}}));
    EXPECT_EQ(runsOf(t, ui::attr::Kern), (QStringList{"ab=1", "--=9", "c=1", "def=2"}));
    t = s;
    // The length of 100 clips to the end of the text, leaving only "ab".
    t.replaceCharacters({2, 100}, AttributedString(""));
    EXPECT_EQ(t.string(), QString("ab"));
    EXPECT_EQ(s.substring({2, 2}).string(), QString("cd"));
    // A substring keeps its attributes and splits where the source's runs meet.
    EXPECT_EQ(runsOf(s.substring({2, 2}), ui::attr::Kern), (QStringList{"c=1", "d=2"}));

    TextRange effective;
    // The optional range receives the whole run holding index 4, not only that character.
    EXPECT_EQ(s.attribute(ui::attr::Kern, 4, &effective).toInt(), 2);
    EXPECT_EQ(effective, (TextRange{3, 3}));
    // Index 6 equals the length, so no attribute is found.
    EXPECT_FALSE(s.attribute(ui::attr::Kern, 6).isValid());

    QStringList reversed;
    // The final `true` walks the runs from the end, so the values arrive as 2 then 1.
    s.enumerateAttribute(
        ui::attr::Kern, {0, 6}, [&](const QVariant& v, TextRange, bool&) { reversed << v.toString(); }, true);
    EXPECT_EQ(reversed, (QStringList{"2", "1"}));
}

// Appending costs the text appended alone and gives what an insertion at the end gave:
// the runs that meet at the join merge when alike, the others stay as they are.
TEST(PeerBytesAttributedString, AppendingIsAnInsertionAtTheEnd)
{
    // An empty look and two Kern values, so neighbouring pieces sometimes match and must merge.
    const std::vector<ui::Attributes> looks = {{}, {{ui::attr::Kern, 1}}, {{ui::attr::Kern, 2}}};
    // A fixed seed makes every random case repeat from run to run.
    std::mt19937 random(5604);
    // Builds 0 to 3 pieces, each 1 to 3 copies of one of "a", "b" or "c" in a random look, through
    // `replaceCharacters` rather than `append`, so the reference never uses what is tested.
    const auto make = [&] {
        AttributedString s;
        for (int k = static_cast<int>(random() % 4); k > 0; --k)
            s.replaceCharacters(
                {s.length(), 0},
                AttributedString(QString(1 + random() % 3, QChar(static_cast<char16_t>(u'a' + random() % 3))),
                                 looks[random() % looks.size()]));
        return s;
    };
    for (int n = 0; n < 2000; ++n) {
        AttributedString got = make();
        AttributedString want = got;
        const AttributedString more = make();
        got.append(more);
        want.replaceCharacters({want.length(), 0}, more);
        ASSERT_TRUE(got == want) << runsOf(got, ui::attr::Kern).join(" ").toStdString() << " / "
                                 << runsOf(want, ui::attr::Kern).join(" ").toStdString();
        // Besides equality, the attributes at the last character must match, where a join's merge
        // shows.
        ASSERT_EQ(got.attributes(got.length() - 1), want.attributes(want.length() - 1));
    }
    AttributedString twice("ab", looks[1]);
    // Appending a string to itself gives both halves, merged into one run because their looks are
    // the same.
    twice.append(twice);
    EXPECT_EQ(runsOf(twice, ui::attr::Kern), (QStringList{"abab=1"}));
}

// Many insertions or stylings in one pass give what they gave one at a time, in one walk
// over the runs.
TEST(OwnListsAndTextsRuns, ManyEditsInOnePassGiveWhatOneAtATimeGave)
{
    const std::vector<ui::Attributes> looks = {{}, {{ui::attr::Kern, 1}}, {{ui::attr::Kern, 2}}};
    std::mt19937 random(6301);
    // Pieces are appended here, which the previous test has already checked.
    const auto make = [&](int pieces) {
        AttributedString s;
        for (int k = pieces; k > 0; --k)
            s.append(AttributedString(QString(1 + random() % 3, QChar(static_cast<char16_t>(u'a' + random() % 3))),
                                      looks[random() % looks.size()]));
        return s;
    };
    for (int n = 0; n < 1000; ++n) {
        const AttributedString base = make(static_cast<int>(random() % 5));
        // Insertions at places in any order, some of them equal, some beyond the text.
        std::vector<std::pair<int, AttributedString>> texts;
        for (int k = static_cast<int>(random() % 4); k > 0; --k)
            texts.emplace_back(static_cast<int>(random() % (base.length() + 3)) - 1, make(1));
        AttributedString want = base;
        std::vector<std::pair<int, AttributedString>> sorted = texts;
        for (auto& [at, text] : sorted)
            at = std::clamp(at, 0, base.length());
        // A stable sort keeps texts aimed at the same place in the order they were given.
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        int inserted = 0;
        for (const auto& [at, text] : sorted) {
            // Places refer to `base`, so each is shifted by the text already inserted: in "abc",
            // "X" at 1 then "YY" at 2 give "aXbc", then "YY" at 3, making "aXbYYc".
            want.insert(at + inserted, text);
            inserted += text.length();
        }
        AttributedString got = base;
        // `insertEach` gets the list unsorted and unclamped.
        got.insertEach(texts);
        ASSERT_TRUE(got == want) << runsOf(got, ui::attr::Kern).join(" ").toStdString() << " / "
                                 << runsOf(want, ui::attr::Kern).join(" ").toStdString();

        // Stylings apart from each other, or overlapping (a later one wins where they meet).
        std::vector<std::pair<TextRange, ui::Attributes>> edits;
        for (int k = static_cast<int>(random() % 4); k > 0; --k) {
            // Starts run from -1 to length and lengths from 0 to 3, so some stylings clip and some
            // are empty.
            const int at = static_cast<int>(random() % (base.length() + 2)) - 1;
            edits.emplace_back(TextRange{at, static_cast<int>(random() % 4)},
                               ui::Attributes{{ui::attr::Kern, static_cast<int>(random() % 3)}});
        }
        want = base;
        for (const auto& [range, attributes] : edits)
            want.addAttributes(attributes, range);
        got = base;
        got.addAttributesEach(edits);
        ASSERT_TRUE(got == want) << runsOf(got, ui::attr::Kern).join(" ").toStdString() << " / "
                                 << runsOf(want, ui::attr::Kern).join(" ").toStdString();
    }

    // A thousand faces into a text of a thousand runs: each run walked a few times.
    AttributedString text = make(1000);
    std::vector<std::pair<int, AttributedString>> faces;
    for (int i = 0; i < 1000; ++i)
        faces.emplace_back(i * text.length() / 1000, AttributedString(QString(QChar::ObjectReplacementCharacter)));
    // The counter is read before and after, so only this call's visits are counted.
    const uint64_t before = AttributedString::runsVisited();
    text.insertEach(std::move(faces));
    EXPECT_LT(AttributedString::runsVisited() - before, 6000u);
}

class TextFrameTest : public uitest::UiTest {};

TEST_F(TextFrameTest, InlineCellsTakeTheirWidthAndRaiseTheLine)
{
    struct Case {
        double ascent, descent, width;
    };
    // One cell taller than the 14-point font and one shorter, so the line's ascent and descent
    // come from the cell in some cases and from the font in others.
    for (const Case& c : std::vector<Case>{{12, 4, 16}, {30, 2, 40}, {5, 1, 3}}) {
        AttributedString s("ab cd");
        // The cell stands in for the space at index 2.
        s.addAttribute(ui::attr::Delegate, QVariant::fromValue(ui::RunDelegate{c.ascent, c.descent, c.width}), {2, 1});
        ui::TextFrame frame(s, QRectF(10, 20, 300, 100), defaults());
        ASSERT_EQ(frame.lines().size(), 1u);
        const ui::TextLine& line = frame.lines()[0];
        QFontMetricsF fm(font(14));
        // The distance between the offsets of indices 2 and 3 is the cell's advance.
        EXPECT_NEAR(frame.offsetForStringIndex(0, 3) - frame.offsetForStringIndex(0, 2), c.width, 0.05);
        EXPECT_DOUBLE_EQ(line.ascent, std::max(c.ascent, fm.ascent()));
        EXPECT_DOUBLE_EQ(line.descent, std::max(c.descent, fm.descent()));
        // The first baseline lies one ascent below the frame's top edge of 20.
        EXPECT_DOUBLE_EQ(line.origin.y(), 20 + line.ascent);
        EXPECT_DOUBLE_EQ(line.origin.x(), 10);
        // "ab", the cell, then "cd" at {3, 2}.
        ASSERT_EQ(line.runs.size(), 3u);
        EXPECT_EQ(line.runs[1].range, (TextRange{2, 1}));
        EXPECT_NEAR(line.runs[1].width, c.width, 0.05);
    }
}

TEST_F(TextFrameTest, EachInlineCellIsARunOfItsOwn)
{
    AttributedString s("a  b");
    // One delegate over two spaces still yields two cells, 12 points apart.
    s.addAttribute(ui::attr::Delegate, QVariant::fromValue(ui::RunDelegate{10, 3, 12}), {1, 2});
    ui::TextFrame frame(s, QRectF(0, 0, 300, 100), defaults());
    ASSERT_EQ(frame.lines().size(), 1u);
    const auto& runs = frame.lines()[0].runs;
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[1].range, (TextRange{1, 1}));
    EXPECT_EQ(runs[2].range, (TextRange{2, 1}));
    EXPECT_NEAR(runs[2].x - runs[1].x, 12, 0.05);
}

TEST_F(TextFrameTest, WrapsByWordOrCharacterAndMapsIndicesBothWays)
{
    AttributedString words("alpha beta gamma delta epsilon");
    // 90 points holds only a word or two of "alpha beta gamma delta epsilon".
    ui::TextFrame wrapped(words, QRectF(0, 0, 90, 1000), defaults());
    ASSERT_GT(wrapped.lines().size(), 1u);
    for (const ui::TextLine& l : wrapped.lines()) {
        EXPECT_LE(l.width, 90.01);
        const QString text = words.string().mid(l.range.location, l.range.length).trimmed();
        EXPECT_FALSE(text.isEmpty());
        // A line holding a space and ending in "alp" would mean "alpha" had been cut.
        EXPECT_FALSE(text.contains(' ') && text.endsWith("alp")) << "words stay whole";
    }
    ui::TextDefaults charWrap = defaults();
    // Breaking between any two characters lets 26 letters fill more than two lines of 50 points.
    charWrap.paragraph.lineBreakMode = ui::LineBreakMode::CharWrap;
    ui::TextFrame anywhere(AttributedString("abcdefghijklmnopqrstuvwxyz"), QRectF(0, 0, 50, 1000), charWrap);
    EXPECT_GT(anywhere.lines().size(), 2u);

    ui::TextFrame one(AttributedString("中文 text"), QRectF(0, 0, 300, 100), defaults());
    // "中文 text" is 7 UTF-16 units; each index's offset must map back to that same index.
    for (int i = 0; i <= 7; ++i) {
        const double x = one.offsetForStringIndex(0, i);
        EXPECT_EQ(one.stringIndexForPosition(0, x), i) << i;
    }
    // Positions left of the line give index 0 and positions right of it give the end.
    EXPECT_EQ(one.stringIndexForPosition(0, -50), 0);
    EXPECT_EQ(one.stringIndexForPosition(0, 1000), 7);
}

TEST_F(TextFrameTest, LinesThatDoNotFitAreLeftOut)
{
    AttributedString s("one\ntwo\nthree\nfour");
    // A very tall size gives the height that all four lines need.
    const QSizeF all = ui::TextFrame::suggestFrameSize(s, QSizeF(200, 1e6), defaults());
    ui::TextFrame full(s, QRectF(0, 0, 200, all.height()), defaults());
    ASSERT_EQ(full.lines().size(), 4u);
    EXPECT_EQ(full.lines()[0].range, (TextRange{0, 4})) << "the line break belongs to its line";
    // The last line has no break after it, so its length is that of "four" alone.
    EXPECT_EQ(full.lines()[3].range, (TextRange{14, 4}));
    ui::TextFrame half(s, QRectF(0, 0, 200, all.height() / 2), defaults());
    EXPECT_EQ(half.lines().size(), 2u);
    // The two lines shown cover "one\ntwo\n", 8 characters.
    EXPECT_EQ(half.visibleStringRange(), (TextRange{0, 8}));
    // The last argument allows at most 3 lines.
    ui::TextFrame limited(s, QRectF(0, 0, 200, 1e6), defaults(), 3);
    EXPECT_EQ(limited.lines().size(), 3u);
    // 3 points holds no whole line.
    ui::TextFrame none(s, QRectF(0, 0, 200, 3), defaults());
    EXPECT_TRUE(none.lines().empty());
    EXPECT_EQ(ui::TextFrame::suggestFrameSize(AttributedString(), QSizeF(100, 100)), QSizeF(0, 0));
}

TEST_F(TextFrameTest, ParagraphStyleSpacesAndCapsLines)
{
    AttributedString s("one\ntwo");
    ui::TextFrame plain(s, QRectF(0, 0, 200, 1000), defaults());
    // The baseline distance with no paragraph style, which the spaced frame adds to.
    const double natural = plain.lines()[1].origin.y() - plain.lines()[0].origin.y();
    ui::ParagraphStyle style;
    style.lineSpacing = 3;
    style.paragraphSpacing = 7;
    style.firstLineHeadIndent = 11;
    s.addAttribute(ui::attr::Paragraph, QVariant::fromValue(style), {0, s.length()});
    ui::TextFrame spaced(s, QRectF(0, 0, 200, 1000), defaults());
    EXPECT_NEAR(spaced.lines()[1].origin.y() - spaced.lines()[0].origin.y(), natural + 10, 1e-6);
    // The first line starts at the indent of 11 instead of 0.
    EXPECT_NEAR(spaced.lines()[0].origin.x(), 11, 1e-6);
    style = {};
    // With a fresh style, a 10-point maximum line height pulls the baselines to 10 points apart.
    style.maximumLineHeight = 10;
    s.addAttribute(ui::attr::Paragraph, QVariant::fromValue(style), {0, s.length()});
    ui::TextFrame capped(s, QRectF(0, 0, 200, 1000), defaults());
    EXPECT_NEAR(capped.lines()[1].origin.y() - capped.lines()[0].origin.y(), 10, 1e-6);
}

// Rows of `img` (2 pixels per point) holding a pixel close to `c`.
std::vector<int> rowsWith(const QImage& img, QColor c)
{
    std::vector<int> rows;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            QColor p = img.pixelColor(x, y);
            if (std::abs(p.red() - c.red()) < 40 && std::abs(p.green() - c.green()) < 40 &&
                std::abs(p.blue() - c.blue()) < 40 && p.alpha() > 200) {
                rows.push_back(y);
                break;
            }
        }
    }
    return rows;
}

TEST_F(TextFrameTest, DrawsColoursDecorationsShearAndAttachments)
{
    // At scale 2 the 20×20 image is 10×10 points; its bounds start at y = -3, so it spans 3 points
    // below the baseline to 7 above.
    QImage red(20, 20, QImage::Format_ARGB32_Premultiplied);
    red.fill(QColor(255, 0, 0));
    AttributedString s("name 文字 x");
    s.addAttribute(ui::attr::ForegroundColor, QColor(0, 0, 255), {0, 4});
    s.addAttribute(ui::attr::UnderlineStyle, 1, {5, 2});
    s.addAttribute(ui::attr::UnderlineColor, QColor(0, 200, 0), {5, 2});
    // Inserted before the final "x" at index 8; the blue covers "name" and the underline covers
    // "文字".
    s.insert(8, AttributedString(QString(QChar(0xFFFC)),
                                 {{ui::attr::Attachment,
                                   QVariant::fromValue(ui::TextAttachmentRef(std::make_shared<ui::TextAttachment>(
                                       ui::Image(red, 2), QRectF(0, -3, 10, 10))))}}));
    ui::TextFrame frame(s, QRectF(0, 0, 200, 40), defaults(16));
    ASSERT_EQ(frame.lines().size(), 1u);
    const double baseline = frame.lines()[0].origin.y();

    // 400×80 pixels at scale 2 covers the 200×40 frame.
    QImage img(400, 80, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        p.scale(2, 2);
        frame.draw(p);
    }
    auto blue = rowsWith(img, QColor(0, 0, 255));
    ASSERT_FALSE(blue.empty()) << "the name is drawn in its colour";
    // "name" has no descenders, so its lowest blue row stays at the baseline.
    EXPECT_LE(blue.back(), std::ceil(baseline * 2) + 1);
    auto green = rowsWith(img, QColor(0, 200, 0));
    ASSERT_FALSE(green.empty()) << "the underline is drawn in its colour";
    // The underline's highest row already lies below the baseline.
    EXPECT_GT(green.front(), baseline * 2 - 1) << "below the baseline";
    auto reds = rowsWith(img, QColor(255, 0, 0));
    ASSERT_FALSE(reds.empty());
    EXPECT_NEAR(reds.front() / 2.0, baseline - 7, 1.0) << "the attachment stands 7 points above the baseline";
    EXPECT_NEAR(reds.back() / 2.0, baseline + 3, 1.0) << "and 3 below it";

    // A sheared run leans: its top lies further right than without the shear.
    auto leftmostInk = [](const QImage& im, int y) {
        for (int x = 0; x < im.width(); ++x)
            if (im.pixelColor(x, y).lightness() < 128)
                return x;
        return -1;
    };
    AttributedString upright("IIII");
    AttributedString slanted("IIII");
    slanted.addAttribute(ui::attr::Obliqueness, 0.5, {0, 4});
    auto render = [&](const AttributedString& t) {
        ui::TextFrame f(t, QRectF(10, 0, 200, 40), defaults(20));
        QImage im(440, 80, QImage::Format_ARGB32_Premultiplied);
        im.fill(Qt::white);
        QPainter p(&im);
        p.scale(2, 2);
        f.draw(p);
        // The first line is returned with the image for the baseline and ascent that the row pick
        // below uses.
        return std::make_pair(im, f.lines()[0]);
    };
    auto [a, la] = render(upright);
    auto [b, lb] = render(slanted);
    // A pixel row 60% of the ascent above the baseline; a shear of 0.5 moves the glyphs there
    // right, and the check asks for more than 4 pixels.
    const int topRow = static_cast<int>((la.origin.y() - la.ascent * 0.6) * 2);
    EXPECT_GT(leftmostInk(b, topRow), leftmostInk(a, topRow) + 4);
}

} // namespace
