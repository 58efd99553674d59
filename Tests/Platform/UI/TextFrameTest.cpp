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
    t.replaceCharacters({1, 1}, QString("XY")); // inherits from the first replaced character
    EXPECT_EQ(runsOf(t, ui::attr::Kern), (QStringList{"aXYc=1", "def=2"}));
    t = s;
    t.replaceCharacters({3, 0}, QString("Z")); // an insertion inherits from the character before
    EXPECT_EQ(runsOf(t, ui::attr::Kern), (QStringList{"abcZ=1", "def=2"}));
    t = s;
    t.insert(2, AttributedString("--", {{ui::attr::Kern, 9}}));
    EXPECT_EQ(runsOf(t, ui::attr::Kern), (QStringList{"ab=1", "--=9", "c=1", "def=2"}));
    t = s;
    t.replaceCharacters({2, 100}, AttributedString(""));
    EXPECT_EQ(t.string(), QString("ab"));
    EXPECT_EQ(s.substring({2, 2}).string(), QString("cd"));
    EXPECT_EQ(runsOf(s.substring({2, 2}), ui::attr::Kern), (QStringList{"c=1", "d=2"}));

    TextRange effective;
    EXPECT_EQ(s.attribute(ui::attr::Kern, 4, &effective).toInt(), 2);
    EXPECT_EQ(effective, (TextRange{3, 3}));
    EXPECT_FALSE(s.attribute(ui::attr::Kern, 6).isValid());

    QStringList reversed;
    s.enumerateAttribute(
        ui::attr::Kern, {0, 6}, [&](const QVariant& v, TextRange, bool&) { reversed << v.toString(); }, true);
    EXPECT_EQ(reversed, (QStringList{"2", "1"}));
}

// Appending costs the text appended alone and gives what an insertion at the end gave:
// the runs that meet at the join merge when alike, the others stay as they are.
TEST(PeerBytesAttributedString, AppendingIsAnInsertionAtTheEnd)
{
    const std::vector<ui::Attributes> looks = {{}, {{ui::attr::Kern, 1}}, {{ui::attr::Kern, 2}}};
    std::mt19937 random(5604);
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
        ASSERT_EQ(got.attributes(got.length() - 1), want.attributes(want.length() - 1));
    }
    AttributedString twice("ab", looks[1]);
    twice.append(twice);
    EXPECT_EQ(runsOf(twice, ui::attr::Kern), (QStringList{"abab=1"}));
}

// Many insertions or stylings in one pass give what they gave one at a time, in one walk
// over the runs.
TEST(OwnListsAndTextsRuns, ManyEditsInOnePassGiveWhatOneAtATimeGave)
{
    const std::vector<ui::Attributes> looks = {{}, {{ui::attr::Kern, 1}}, {{ui::attr::Kern, 2}}};
    std::mt19937 random(6301);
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
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        int inserted = 0;
        for (const auto& [at, text] : sorted) {
            want.insert(at + inserted, text);
            inserted += text.length();
        }
        AttributedString got = base;
        got.insertEach(texts);
        ASSERT_TRUE(got == want) << runsOf(got, ui::attr::Kern).join(" ").toStdString() << " / "
                                 << runsOf(want, ui::attr::Kern).join(" ").toStdString();

        // Stylings apart from each other, or overlapping (a later one wins where they meet).
        std::vector<std::pair<TextRange, ui::Attributes>> edits;
        for (int k = static_cast<int>(random() % 4); k > 0; --k) {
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
    const uint64_t before = AttributedString::runsVisited();
    text.insertEach(std::move(faces));
    EXPECT_LT(AttributedString::runsVisited() - before, 6000u);
}

// Styling a whole text whose runs take turns (a text, a face, a text, another face...)
// leaves the runs alike sharing one set of attributes: a message of a hundred thousand
// faces holds a set per face, not one per run.
TEST(OwnListsAndTextsRuns, RunsStyledAlikeShareOneSetOfAttributes)
{
    AttributedString text;
    const std::vector<ui::Attributes> faces = {{{ui::attr::Kern, 1}}, {{ui::attr::Kern, 2}}, {{ui::attr::Kern, 3}}};
    for (int i = 0; i < 300; ++i) {
        text.append(AttributedString("ab"));
        text.append(AttributedString(" ", faces[static_cast<std::size_t>(i) % faces.size()]));
    }
    text.addAttributesEach({{TextRange{0, text.length()}, {{ui::attr::Bold, true}, {ui::attr::Obliqueness, 0.2}}}});
    for (int i = 3; i < text.length(); ++i) {
        ASSERT_TRUE(text.attributes(i).value(ui::attr::Bold).toBool());
        EXPECT_TRUE(text.attributes(i).isSharedWith(text.attributes(i % 9))) << i;
    }
}

class TextFrameTest : public uitest::UiTest {};

TEST_F(TextFrameTest, InlineCellsTakeTheirWidthAndRaiseTheLine)
{
    struct Case {
        double ascent, descent, width;
    };
    for (const Case& c : std::vector<Case>{{12, 4, 16}, {30, 2, 40}, {5, 1, 3}}) {
        AttributedString s("ab cd");
        s.addAttribute(ui::attr::Delegate, QVariant::fromValue(ui::RunDelegate{c.ascent, c.descent, c.width}), {2, 1});
        ui::TextFrame frame(s, QRectF(10, 20, 300, 100), defaults());
        ASSERT_EQ(frame.lines().size(), 1u);
        const ui::TextLine& line = frame.lines()[0];
        QFontMetricsF fm(font(14));
        EXPECT_NEAR(frame.offsetForStringIndex(0, 3) - frame.offsetForStringIndex(0, 2), c.width, 0.05);
        EXPECT_DOUBLE_EQ(line.ascent, std::max(c.ascent, fm.ascent()));
        EXPECT_DOUBLE_EQ(line.descent, std::max(c.descent, fm.descent()));
        EXPECT_DOUBLE_EQ(line.origin.y(), 20 + line.ascent);
        EXPECT_DOUBLE_EQ(line.origin.x(), 10);
        ASSERT_EQ(line.runs.size(), 3u);
        EXPECT_EQ(line.runs[1].range, (TextRange{2, 1}));
        EXPECT_NEAR(line.runs[1].width, c.width, 0.05);
    }
}

TEST_F(TextFrameTest, EachInlineCellIsARunOfItsOwn)
{
    AttributedString s("a  b");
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
    ui::TextFrame wrapped(words, QRectF(0, 0, 90, 1000), defaults());
    ASSERT_GT(wrapped.lines().size(), 1u);
    for (const ui::TextLine& l : wrapped.lines()) {
        EXPECT_LE(l.width, 90.01);
        const QString text = words.string().mid(l.range.location, l.range.length).trimmed();
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.contains(' ') && text.endsWith("alp")) << "words stay whole";
    }
    ui::TextDefaults charWrap = defaults();
    charWrap.paragraph.lineBreakMode = ui::LineBreakMode::CharWrap;
    ui::TextFrame anywhere(AttributedString("abcdefghijklmnopqrstuvwxyz"), QRectF(0, 0, 50, 1000), charWrap);
    EXPECT_GT(anywhere.lines().size(), 2u);

    ui::TextFrame one(AttributedString("中文 text"), QRectF(0, 0, 300, 100), defaults());
    for (int i = 0; i <= 7; ++i) {
        const double x = one.offsetForStringIndex(0, i);
        EXPECT_EQ(one.stringIndexForPosition(0, x), i) << i;
    }
    EXPECT_EQ(one.stringIndexForPosition(0, -50), 0);
    EXPECT_EQ(one.stringIndexForPosition(0, 1000), 7);
}

TEST_F(TextFrameTest, LinesThatDoNotFitAreLeftOut)
{
    AttributedString s("one\ntwo\nthree\nfour");
    const QSizeF all = ui::TextFrame::suggestFrameSize(s, QSizeF(200, 1e6), defaults());
    ui::TextFrame full(s, QRectF(0, 0, 200, all.height()), defaults());
    ASSERT_EQ(full.lines().size(), 4u);
    EXPECT_EQ(full.lines()[0].range, (TextRange{0, 4})) << "the line break belongs to its line";
    EXPECT_EQ(full.lines()[3].range, (TextRange{14, 4}));
    ui::TextFrame half(s, QRectF(0, 0, 200, all.height() / 2), defaults());
    EXPECT_EQ(half.lines().size(), 2u);
    EXPECT_EQ(half.visibleStringRange(), (TextRange{0, 8}));
    ui::TextFrame limited(s, QRectF(0, 0, 200, 1e6), defaults(), 3);
    EXPECT_EQ(limited.lines().size(), 3u);
    ui::TextFrame none(s, QRectF(0, 0, 200, 3), defaults());
    EXPECT_TRUE(none.lines().empty());
    EXPECT_EQ(ui::TextFrame::suggestFrameSize(AttributedString(), QSizeF(100, 100)), QSizeF(0, 0));
}

TEST_F(TextFrameTest, ParagraphStyleSpacesAndCapsLines)
{
    AttributedString s("one\ntwo");
    ui::TextFrame plain(s, QRectF(0, 0, 200, 1000), defaults());
    const double natural = plain.lines()[1].origin.y() - plain.lines()[0].origin.y();
    ui::ParagraphStyle style;
    style.lineSpacing = 3;
    style.paragraphSpacing = 7;
    style.firstLineHeadIndent = 11;
    s.addAttribute(ui::attr::Paragraph, QVariant::fromValue(style), {0, s.length()});
    ui::TextFrame spaced(s, QRectF(0, 0, 200, 1000), defaults());
    EXPECT_NEAR(spaced.lines()[1].origin.y() - spaced.lines()[0].origin.y(), natural + 10, 1e-6);
    EXPECT_NEAR(spaced.lines()[0].origin.x(), 11, 1e-6);
    style = {};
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
    QImage red(20, 20, QImage::Format_ARGB32_Premultiplied);
    red.fill(QColor(255, 0, 0));
    AttributedString s("name 文字 x");
    s.addAttribute(ui::attr::ForegroundColor, QColor(0, 0, 255), {0, 4});
    s.addAttribute(ui::attr::UnderlineStyle, 1, {5, 2});
    s.addAttribute(ui::attr::UnderlineColor, QColor(0, 200, 0), {5, 2});
    s.insert(8, AttributedString(QString(QChar(0xFFFC)),
                                 {{ui::attr::Attachment,
                                   QVariant::fromValue(ui::TextAttachmentRef(std::make_shared<ui::TextAttachment>(
                                       ui::Image(red, 2), QRectF(0, -3, 10, 10))))}}));
    ui::TextFrame frame(s, QRectF(0, 0, 200, 40), defaults(16));
    ASSERT_EQ(frame.lines().size(), 1u);
    const double baseline = frame.lines()[0].origin.y();

    QImage img(400, 80, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        p.scale(2, 2);
        frame.draw(p);
    }
    auto blue = rowsWith(img, QColor(0, 0, 255));
    ASSERT_FALSE(blue.empty()) << "the name is drawn in its colour";
    EXPECT_LE(blue.back(), std::ceil(baseline * 2) + 1);
    auto green = rowsWith(img, QColor(0, 200, 0));
    ASSERT_FALSE(green.empty()) << "the underline is drawn in its colour";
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
        return std::make_pair(im, f.lines()[0]);
    };
    auto [a, la] = render(upright);
    auto [b, lb] = render(slanted);
    const int topRow = static_cast<int>((la.origin.y() - la.ascent * 0.6) * 2);
    EXPECT_GT(leftmostInk(b, topRow), leftmostInk(a, topRow) + 4);
}

} // namespace

namespace {

// One paragraph's look in a text of many: its style, and what its line holds.
struct ParagraphLook {
    ui::ParagraphStyle style;
    QString text;
    bool cell = false;    // a face's cell after the second character
    bool picture = false; // a picture before the line break
};

std::vector<ParagraphLook> paragraphLooks()
{
    ui::ParagraphStyle left;
    left.alignment = ui::TextAlignment::Left;
    ui::ParagraphStyle centred;
    centred.alignment = ui::TextAlignment::Center;
    centred.lineSpacing = 4;
    ui::ParagraphStyle right;
    right.alignment = ui::TextAlignment::Right;
    right.paragraphSpacing = 9;
    ui::ParagraphStyle spaced;
    spaced.alignment = ui::TextAlignment::Justified;
    spaced.firstLineHeadIndent = 22;
    spaced.lineSpacing = 3;
    spaced.paragraphSpacing = 5;
    ui::ParagraphStyle capped;
    capped.maximumLineHeight = 12;
    capped.lineBreakMode = ui::LineBreakMode::CharWrap;
    ui::ParagraphStyle tall;
    tall.minimumLineHeight = 30;
    tall.lineHeightMultiple = 1.5;
    return {
        {left, "第一行 hello", true, false},
        {centred, "居中的一行", false, true},
        {right, "right", true, true},
        {spaced, "a paragraph long enough to wrap over several lines of the frame, with its words", true, false},
        {left, "", false, false},
        {capped, "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz", false, true},
        {tall, "高 line", true, false},
    };
}

// `count` paragraphs in turn of each look, a name coloured at the start of each, and one
// colour over a stretch of several paragraphs: the runs grow with the paragraphs.
AttributedString manyParagraphs(int count)
{
    static const ui::TextAttachmentRef picture = [] {
        QImage red(20, 20, QImage::Format_ARGB32_Premultiplied);
        red.fill(QColor(255, 0, 0));
        return std::make_shared<ui::TextAttachment>(ui::Image(red, 2), QRectF(0, -3, 14, 14));
    }();
    const std::vector<ParagraphLook> looks = paragraphLooks();
    AttributedString text;
    for (int i = 0; i < count; ++i) {
        const ParagraphLook& look = looks[static_cast<std::size_t>(i) % looks.size()];
        const ui::Attributes style{{ui::attr::Paragraph, QVariant::fromValue(look.style)}};
        AttributedString p(look.text, style);
        p.addAttribute(ui::attr::ForegroundColor, QColor(0, 0, 255), {0, 3});
        if (look.cell) {
            ui::Attributes cell = style;
            cell[ui::attr::Delegate] = QVariant::fromValue(ui::RunDelegate{13, 4, 17});
            p.insert(std::min(2, p.length()), AttributedString(" ", cell));
        }
        if (look.picture) {
            ui::Attributes a = style;
            a[ui::attr::Attachment] = QVariant::fromValue(picture);
            p.append(AttributedString(QString(QChar(0xFFFC)), a));
        }
        p.append(AttributedString(i % 5 == 3 ? "\r\n" : "\n", style));
        text.append(p);
    }
    text.addAttribute(ui::attr::ForegroundColor, QColor(0, 160, 0), {text.length() / 3, text.length() / 4});
    return text;
}

// Where each paragraph starts and ends, its line break included.
std::vector<TextRange> paragraphRanges(const QString& s)
{
    std::vector<TextRange> out;
    int start = 0;
    for (int i = 0; i < s.size(); ++i) {
        if (s[i] != u'\n')
            continue;
        out.push_back(TextRange{start, i + 1 - start});
        start = i + 1;
    }
    if (start < s.size())
        out.push_back(TextRange{start, static_cast<int>(s.size()) - start});
    return out;
}

class OwnListsAndTextsTextFrame : public uitest::UiTest {};

// A paragraph within a text of many is laid out as it is alone: its lines, sizes, runs
// and styles come from it and nowhere else, and each line follows the one before by that
// line's height and its paragraph's spacing.
TEST_F(OwnListsAndTextsTextFrame, EachParagraphIsLaidOutAsItIsAlone)
{
    const std::vector<ParagraphLook> looks = paragraphLooks();
    const AttributedString text = manyParagraphs(3 * static_cast<int>(looks.size()));
    const QRectF rect(5, 7, 180, 1e6);
    const ui::TextFrame whole(text, rect, defaults());
    std::vector<const ui::ParagraphStyle*> styleOfLine;
    std::vector<bool> lastOfParagraph;
    std::size_t at = 0;
    int paragraph = 0;
    for (const TextRange& range : paragraphRanges(text.string())) {
        const ParagraphLook& look = looks[static_cast<std::size_t>(paragraph++) % looks.size()];
        const ui::TextFrame alone(text.substring(range), rect, defaults());
        ASSERT_FALSE(alone.lines().empty());
        ASSERT_LE(at + alone.lines().size(), whole.lines().size());
        const double dy = whole.lines()[at].origin.y() - alone.lines()[0].origin.y();
        for (std::size_t k = 0; k < alone.lines().size(); ++k, ++at) {
            const ui::TextLine& a = alone.lines()[k];
            const ui::TextLine& w = whole.lines()[at];
            SCOPED_TRACE("paragraph " + std::to_string(paragraph - 1) + " line " + std::to_string(k));
            EXPECT_EQ(w.range, (TextRange{a.range.location + range.location, a.range.length}));
            EXPECT_DOUBLE_EQ(w.origin.x(), a.origin.x());
            EXPECT_NEAR(w.origin.y(), a.origin.y() + dy, 1e-6);
            EXPECT_DOUBLE_EQ(w.width, a.width);
            EXPECT_DOUBLE_EQ(w.ascent, a.ascent);
            EXPECT_DOUBLE_EQ(w.descent, a.descent);
            EXPECT_DOUBLE_EQ(w.height, a.height);
            ASSERT_EQ(w.runs.size(), a.runs.size());
            for (std::size_t r = 0; r < a.runs.size(); ++r) {
                EXPECT_EQ(w.runs[r].range,
                          (TextRange{a.runs[r].range.location + range.location, a.runs[r].range.length}));
                EXPECT_DOUBLE_EQ(w.runs[r].x, a.runs[r].x);
                EXPECT_DOUBLE_EQ(w.runs[r].width, a.runs[r].width);
                EXPECT_DOUBLE_EQ(w.runs[r].ascent, a.runs[r].ascent);
                EXPECT_DOUBLE_EQ(w.runs[r].descent, a.runs[r].descent);
                EXPECT_TRUE(w.runs[r].attributes == a.runs[r].attributes);
            }
            styleOfLine.push_back(&look.style);
            lastOfParagraph.push_back(k + 1 == alone.lines().size());
        }
        // The paragraph's own alignment, indent and faces.
        const ui::TextLine& first = whole.lines()[at - alone.lines().size()];
        const double indent = look.style.firstLineHeadIndent;
        if (alone.lines().size() == 1 && look.style.alignment == ui::TextAlignment::Center) {
            EXPECT_NEAR(first.origin.x() - rect.left(), (rect.width() - first.width) / 2, 0.5);
        } else if (alone.lines().size() == 1 && look.style.alignment == ui::TextAlignment::Right) {
            EXPECT_NEAR(first.origin.x() - rect.left() + first.width, rect.width(), 0.5);
        } else if (look.style.alignment != ui::TextAlignment::Right) {
            EXPECT_NEAR(first.origin.x(), rect.left() + indent, 0.5);
        }
        if (look.cell) {
            const auto cell = std::find_if(first.runs.begin(), first.runs.end(), [](const ui::TextRun& r) {
                return r.attributes.contains(ui::attr::Delegate);
            });
            ASSERT_NE(cell, first.runs.end());
            EXPECT_NEAR(cell->width, 17, 0.05);
        }
    }
    EXPECT_EQ(at, whole.lines().size());
    for (std::size_t i = 1; i < whole.lines().size(); ++i) {
        const ui::TextLine& a = whole.lines()[i - 1];
        const ui::TextLine& b = whole.lines()[i];
        const double gap = a.height + styleOfLine[i - 1]->lineSpacing +
                           (lastOfParagraph[i - 1] ? styleOfLine[i - 1]->paragraphSpacing : 0);
        EXPECT_NEAR((b.origin.y() + b.descent - b.height) - (a.origin.y() + a.descent - a.height), gap, 1e-6) << i;
    }
    const QSizeF size = ui::TextFrame::suggestFrameSize(text, rect.size(), defaults());
    EXPECT_NEAR(size.width(), whole.usedSize().width(), 1e-6);
    EXPECT_NEAR(size.height(), whole.usedSize().height(), 1e-6);
    ui::TextFrame limited(text, rect, defaults(), 5);
    ASSERT_EQ(limited.lines().size(), 5u);
    EXPECT_EQ(limited.lines()[4].range, whole.lines()[4].range);
}

// Measuring, laying out and drawing a text of twice the paragraphs (and so twice the
// runs) reads its runs twice as often, not four times.
TEST_F(OwnListsAndTextsTextFrame, TwiceTheParagraphsCostTwiceTheWork)
{
    uint64_t work[2] = {0, 0};
    int k = 0;
    for (int paragraphs : {250, 500}) {
        const AttributedString text = manyParagraphs(paragraphs);
        const uint64_t before = AttributedString::runsVisited();
        const QSizeF size = ui::TextFrame::suggestFrameSize(text, QSizeF(180, 1e7), defaults());
        const ui::TextFrame frame(text, QRectF(QPointF(0, 0), size), defaults());
        QImage img(360, 200, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        {
            QPainter p(&img);
            p.scale(2, 2);
            frame.draw(p);
        }
        work[k++] = AttributedString::runsVisited() - before;
        EXPECT_GE(frame.lines().size(), static_cast<std::size_t>(paragraphs)) << "every paragraph laid out";
    }
    EXPECT_LE(work[1], 5 * work[0] / 2) << "laying out " << work[0] << " runs' worth grew to " << work[1];
}

// A frame of a long text lets most paragraphs' layouts go and makes them again to draw
// or look them up: they land where their lines were laid out, drawn whole or in part.
TEST_F(OwnListsAndTextsTextFrame, ParagraphsMadeAgainDrawWhereTheyWereLaidOut)
{
    const AttributedString text = manyParagraphs(420);
    const ui::TextFrame frame(text, QRectF(0, 0, 180, 1e7), defaults());
    const std::vector<ui::TextLine>& lines = frame.lines();
    ASSERT_GT(lines.size(), 420u);
    for (std::size_t i = 0; i < lines.size(); i += 7) {
        for (const ui::TextRun& run : lines[i].runs)
            EXPECT_NEAR(frame.offsetForStringIndex(static_cast<int>(i), run.range.location), run.x, 0.01) << i;
    }

    // The rows that should show the blue of a paragraph's name.
    const int height = static_cast<int>(std::ceil(frame.usedSize().height()));
    std::vector<bool> named(static_cast<std::size_t>(height) + 1, false);
    for (const ui::TextLine& l : lines) {
        if (l.runs.empty() || l.runs[0].attributes.value(ui::attr::ForegroundColor).value<QColor>() != Qt::blue)
            continue;
        for (int y = static_cast<int>(l.origin.y() - l.ascent); y <= l.origin.y() + l.descent && y <= height; ++y)
            named[static_cast<std::size_t>(std::max(0, y))] = true;
    }
    const auto drawn = [&](std::optional<QRectF> clip) {
        QImage img(180, height, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QPainter p(&img);
        if (clip)
            p.setClipRect(*clip);
        frame.draw(p);
        p.end();
        return rowsWith(img, QColor(0, 0, 255));
    };
    const std::vector<int> whole = drawn(std::nullopt);
    ASSERT_GT(whole.size(), 1000u);
    for (int y : whole)
        EXPECT_TRUE(named[static_cast<std::size_t>(y)]) << "blue at row " << y;
    EXPECT_GT(whole.back(), height - 200) << "the last paragraphs are drawn";
    const QRectF part(0, height / 2, 180, 300);
    std::vector<int> inPart;
    std::copy_if(whole.begin(), whole.end(), std::back_inserter(inPart),
                 [&](int y) { return y >= part.top() && y < part.bottom(); });
    EXPECT_EQ(drawn(part), inPart);
}

} // namespace
