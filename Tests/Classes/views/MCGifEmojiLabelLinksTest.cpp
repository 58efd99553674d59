/*
 * Checks that the emoji label finds web addresses and phone numbers, styles them, and turns taps
 * on them into opened URLs. The detector tests feed strings to a `kv::DataDetector` and compare
 * each match's type, range and target against a table. The fixture puts a label in a window, sets
 * and renders text, and turns a character index into a point for synthetic press and release
 * events. `ui::UrlOpener` records every URL a tap opens. The last tests read the detector's work
 * counters and `ui::AttributedString::runsVisited()` to keep the cost roughly linear as the input
 * doubles.
 */
#include "Classes/views/MCGifEmojiLabel.h"
#include "Platform/UI/Services.h"
#include "Platform/UI/TableView.h"
#include "Tests/Platform/UI/UiTestSupport.h"

namespace {

using kv::TextCheckingResult;

TEST(DataDetectorTest, FindsWebLinksAndPhoneNumbers)
{
    struct Found {
        TextCheckingResult::Type type;
        QString text;
        QString target; // url or number
    };
    struct Case {
        QString text;
        std::vector<Found> found;
    };
    using T = TextCheckingResult;
    const std::vector<Case> cases = {
        {"see http://a.com/x?y=1 now", {{T::Link, "http://a.com/x?y=1", "http://a.com/x?y=1"}}},
        {"HTTPS://b.cn/p.", {{T::Link, "HTTPS://b.cn/p", "HTTPS://b.cn/p"}}},
        {"去www.c.com，好", {{T::Link, "www.c.com", "http://www.c.com"}}},
        {"中文http://d.com", {{T::Link, "http://d.com", "http://d.com"}}},
        {"call 138 0000 0000 today", {{T::PhoneNumber, "138 0000 0000", "138 0000 0000"}}},
        {"电话13800000000!", {{T::PhoneNumber, "13800000000", "13800000000"}}},
        {"office 010-12345678", {{T::PhoneNumber, "010-12345678", "010-12345678"}}},
        {"+86 138 0000 0000", {{T::PhoneNumber, "+86 138 0000 0000", "+86 138 0000 0000"}}},
        {"on 2015-03-12 we met", {}},
        {"2015-03-12 10:30", {}},
        {"12-03-2015", {}},
        {"only 12345 here", {}},
        {"neither links nor numbers", {}},
        {"http:// and www.", {}},
        {"a http://e.com/1380000000 b 13912345678",
         {{T::Link, "http://e.com/1380000000", "http://e.com/1380000000"},
          {T::PhoneNumber, "13912345678", "13912345678"}}},
    };
    // One detector with both types runs every case, so the order of mixed results is checked too.
    kv::DataDetector both(T::Link | T::PhoneNumber);
    for (const Case& c : cases) {
        auto found = both.matches(c.text);
        // This is an ASSERT so that `c.found[i]` below is never indexed past the expected list
        // when the counts differ. The input text is printed to show which case failed.
        ASSERT_EQ(found.size(), c.found.size()) << c.text.toStdString();
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].type, c.found[i].type) << c.text.toStdString();
            // `mid` takes the range in QString units. Every CJK character in these inputs is a
            // single unit, so the locations line up with the characters.
            EXPECT_EQ(c.text.mid(found[i].range.location, found[i].range.length), c.found[i].text)
                << c.text.toStdString();
            EXPECT_EQ(found[i].type == T::Link ? found[i].url : found[i].phoneNumber, c.found[i].target);
        }
    }
    // A detector built for one type ignores the other type even when that text is the whole input.
    EXPECT_TRUE(kv::DataDetector(T::Link).matches("13800000000").empty());
    EXPECT_TRUE(kv::DataDetector(T::PhoneNumber).matches("http://a.com").empty());
}

TEST(DataDetectorTest, OneDetectorPerMaskIsShared)
{
    // `shared()` hands back a reference to one cache. Asking twice with the same mask must return
    // the same detector pointer.
    auto& cache = kv::DataDetectorCache::shared();
    EXPECT_EQ(cache.name(), QString("MCGifEmojiLabel::DataDetectorCache"));
    EXPECT_EQ(cache.detectorForTypes(2080), cache.detectorForTypes(2080));
    EXPECT_NE(cache.detectorForTypes(2080), cache.detectorForTypes(32));
    // A zero mask yields no detector at all, which the label test below relies on.
    EXPECT_EQ(cache.detectorForTypes(0), nullptr);
}

// A delegate that refuses every link and counts how often it was asked.
class NoFollow : public kv::MCGifEmojiLabelDelegate {
public:
    std::optional<bool> emojiLabelShouldFollowLink(kv::MCGifEmojiLabel&, const TextCheckingResult&) override
    {
        ++asked;
        return false;
    }
    int asked = 0;
};

class MCGifEmojiLabelLinksTest : public uitest::UiTest {
protected:
    // The opener's record is cleared so that `openedUrls()` lists only this test's taps. The label
    // is created with the window as its parent; TearDown resets only the window.
    void SetUp() override
    {
        UiTest::SetUp();
        ui::UrlOpener::clearForTesting();
        window = std::make_unique<ui::View>(QRectF(0, 0, 320, 200));
        label = new kv::MCGifEmojiLabel(QRectF(10, 10, 300, 120), window.get());
        label->setBackgroundColor(Qt::white);
    }
    void TearDown() override
    {
        window.reset();
        UiTest::TearDown();
    }
    // Links are found and styled when the label draws, so the text is rendered here before any
    // point or attribute is read.
    void show(const QString& text)
    {
        label->setTextWithEmoji(text, font);
        ui::renderView(label);
    }
    // The middle of a character's cell, in the label's coordinates.
    QPointF pointAt(int index) const
    {
        const ui::TextFrame* frame = label->textFrame();
        for (std::size_t i = 0; i < frame->lines().size(); ++i) {
            const ui::TextLine& line = frame->lines()[i];
            if (!line.range.contains(index))
                continue;
            const double x0 = frame->offsetForStringIndex(static_cast<int>(i), index);
            const double x1 = frame->offsetForStringIndex(static_cast<int>(i), index + 1);
            return QPointF(line.origin.x() + (x0 + x1) / 2, line.origin.y() - line.ascent / 2);
        }
        return {};
    }
    void press(const QPointF& p) { uitest::sendMouse(label, QEvent::MouseButtonPress, p, Qt::LeftButton); }
    // The release carries no held button, as a real button-up would.
    void release(const QPointF& p) { uitest::sendMouse(label, QEvent::MouseButtonRelease, p, Qt::NoButton); }

    QFont font = ui::Label::systemFont(16);
    std::unique_ptr<ui::View> window;
    kv::MCGifEmojiLabel* label = nullptr;
};

TEST_F(MCGifEmojiLabelLinksTest, LinksAreColouredUnderlinedAndMadeBoldByTheStyleBits)
{
    const QString text = "visit http://a.com or call 13800000000";
    struct Case {
        uint32_t style;
        QColor colour;
        int underline; // 0: none
        std::optional<bool> bold;
    };
    const std::vector<Case> cases = {
        {1, QColor(0, 0, 255), 1, std::nullopt}, {0, QColor(0, 0, 255), 0, std::nullopt},
        {0x30001, QColor(0, 0, 255), 1, true},   {0x10001, QColor(0, 0, 255), 1, false},
        {0x20000, QColor(0, 0, 255), 0, false},
    };
    // This is the default type mask the label is expected to start with.
    EXPECT_EQ(label->automaticallyAddLinksForType(), 2080u) << "this platform can open tel:0";
    for (const Case& c : cases) {
        label->setLinkUnderlineStyle(c.style);
        show(text);
        const ui::AttributedString& styled = *label->attributedTextWithLinks();
        for (int at : {8, 30}) { // inside the address, inside the number
            const ui::Attributes a = styled.attributes(at);
            EXPECT_EQ(a.value(ui::attr::ForegroundColor).value<QColor>(), c.colour) << c.style;
            EXPECT_EQ(a.value(ui::attr::UnderlineStyle).toInt(), c.underline) << c.style;
            // The Bold attribute must be absent whenever the case gives no bold value.
            EXPECT_EQ(a.contains(ui::attr::Bold), c.bold.has_value()) << c.style;
            if (c.bold) {
                EXPECT_EQ(a.value(ui::attr::Bold).toBool(), *c.bold) << c.style;
            }
        }
        EXPECT_FALSE(styled.attributes(2).contains(ui::attr::UnderlineStyle)) << "plain text stays plain";
    }
    // A custom colour replaces the default blue at the next render.
    label->setLinkColor(Qt::red);
    show(text);
    EXPECT_EQ(label->attributedTextWithLinks()->attributes(8).value(ui::attr::ForegroundColor).value<QColor>(),
              QColor(Qt::red));
}

TEST_F(MCGifEmojiLabelLinksTest, NoTypesAndNoLinksLeaveTheTextUnchanged)
{
    // Mask 0 leaves the label with no detector, and the linked text must equal the plain
    // attributed text.
    label->setAutomaticallyAddLinksForType(0);
    EXPECT_EQ(label->linksDataDetector(), nullptr);
    show("visit http://a.com");
    ASSERT_TRUE(label->attributedTextWithLinks());
    EXPECT_TRUE(*label->attributedTextWithLinks() == *label->attributedText());
}

TEST_F(MCGifEmojiLabelLinksTest, TapsOpenWebLinksAndDialNumbers)
{
    show("visit http://a.com or call 138 0000 0000");
    press(pointAt(9));
    ASSERT_TRUE(label->activeLink());
    EXPECT_FALSE(label->activeLinkHighlightRects().empty());
    // A release at a different index of the same link still opens it and then clears the active
    // link.
    release(pointAt(10));
    EXPECT_FALSE(label->activeLink());
    press(pointAt(30));
    release(pointAt(30));
    EXPECT_EQ(ui::UrlOpener::openedUrls(), (QStringList{"http://a.com", "tel:13800000000"}));
}

// A press on the link makes it active. A release 12 points to the left lands on no link, opens
// nothing and clears the highlight. A release 9.9 points away still counts as a tap.
TEST_F(MCGifEmojiLabelLinksTest, AReleaseFarAwayOnNoLinkOpensNothing)
{
    show("http://a.com and then plain words");
    const QPointF start = pointAt(0);
    press(start);
    ASSERT_TRUE(label->activeLink());
    release(start - QPointF(12, 0)); // left of the line: on no link
    EXPECT_TRUE(ui::UrlOpener::openedUrls().isEmpty());
    EXPECT_FALSE(label->activeLink());
    EXPECT_TRUE(label->activeLinkHighlightRects().empty()) << "the highlight is gone";
    // 9.9 points truncates to 9: still a tap.
    press(start);
    release(start - QPointF(9.9, 0));
    EXPECT_EQ(ui::UrlOpener::openedUrls(), QStringList{"http://a.com"});
}

// The delegate is asked exactly once, and its refusal keeps the URL from opening. It is unset
// before the local goes out of scope, because the window and label outlive it until TearDown.
TEST_F(MCGifEmojiLabelLinksTest, ADelegateMayRefuseToFollow)
{
    NoFollow delegate;
    label->setDelegate(&delegate);
    show("http://a.com");
    press(pointAt(2));
    release(pointAt(2));
    EXPECT_EQ(delegate.asked, 1);
    EXPECT_TRUE(ui::UrlOpener::openedUrls().isEmpty());
    label->setDelegate(nullptr);
}

// Range {4, 4} covers "this" and {9, 3} covers "now". Both custom links are coloured, but only the
// https one is opened.
TEST_F(MCGifEmojiLabelLinksTest, OnlyWebAndPhoneLinksAreOpened)
{
    show("run this now");
    label->addCustomLink("javascript:alert(1)", {4, 4});
    label->addCustomLink("https://ok.example", {9, 3});
    // Rendering again styles the links just added.
    ui::renderView(label);
    EXPECT_EQ(label->attributedTextWithLinks()->attributes(5).value(ui::attr::ForegroundColor).value<QColor>(),
              QColor(0, 0, 255))
        << "coloured all the same";
    press(pointAt(5));
    release(pointAt(5));
    press(pointAt(10));
    release(pointAt(10));
    EXPECT_EQ(ui::UrlOpener::openedUrls(), QStringList{"https://ok.example"});
}

TEST_F(MCGifEmojiLabelLinksTest, ALinkOverTwoLinesIsHighlightedByLine)
{
    // At a width of 200 the address wraps, so the link's highlight comes back as one rectangle per
    // line, top line first.
    label->setFrame(QRectF(10, 10, 200, 120));
    show("go http://example.com/a/long/path");
    ASSERT_EQ(label->textFrame()->lines().size(), 2u);
    press(pointAt(5));
    ASSERT_TRUE(label->activeLink());
    const auto rects = label->activeLinkHighlightRects();
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_LT(rects[0].bottom(), rects[1].bottom());
    // Cancelling the touches drops the active link without opening it.
    label->touchesCancelled();
    EXPECT_FALSE(label->activeLink());
}

// Serves one row whose cell holds an emoji label, keeps a pointer to that label and records each
// row selected.
class OneRow : public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    int numberOfRows(ui::TableView&, int) override { return 1; }
    ui::TableViewCell* cellForRow(ui::TableView&, const ui::IndexPath&) override
    {
        auto* cell = new ui::TableViewCell(ui::TableViewCell::Style::Default, "row");
        label = new kv::MCGifEmojiLabel(QRectF(10, 5, 280, 60), cell->contentView());
        label->setTextWithEmoji("plain words and http://a.com", ui::Label::systemFont(16));
        return cell;
    }
    double heightForRow(ui::TableView&, const ui::IndexPath&) override { return 70; }
    void didSelectRow(ui::TableView&, const ui::IndexPath& ip) override { selected.push_back(ip.row); }

    kv::MCGifEmojiLabel* label = nullptr;
    std::vector<int> selected;
};

TEST_F(MCGifEmojiLabelLinksTest, APressOnPlainTextSelectsTheRowBelow)
{
    OneRow rows;
    auto* table = new ui::TableView(QRectF(0, 0, 320, 200), ui::TableView::Style::Plain, window.get());
    table->setDataSource(&rows);
    table->setTableDelegate(&rows);
    table->reloadData();
    ASSERT_TRUE(rows.label);
    ui::renderView(rows.label);
    label = rows.label;
    const QPointF plain = pointAt(2);
    EXPECT_FALSE(rows.label->takesTouchAt(plain));
    press(plain);
    release(plain);
    EXPECT_EQ(rows.selected, std::vector<int>{0});
    EXPECT_TRUE(ui::UrlOpener::openedUrls().isEmpty());
    const QPointF link = pointAt(20);
    press(link);
    release(link);
    EXPECT_EQ(rows.selected, std::vector<int>{0}) << "a tap on the link is the label's";
    EXPECT_EQ(ui::UrlOpener::openedUrls(), QStringList{"http://a.com"});
    table->setDataSource(nullptr);
    table->setTableDelegate(nullptr);
}

// ---- a peer's text of many links -----------------------------------------------------

class OwnListsAndTextsLinks : public MCGifEmojiLabelLinksTest {
protected:
    // `pairs` web addresses, each followed by a phone number.
    static QString linksAndNumbers(int pairs)
    {
        QString text;
        for (int i = 0; i < pairs; ++i)
            text += QStringLiteral("http://a.cn/%1.htm 1380000%2 ").arg(i).arg(i % 10000, 4, 10, QLatin1Char('0'));
        return text;
    }
};

// Covers a number inside an address, a number that starts in an address and runs past a space, a
// full-width full stop ending an address, and empty input.
TEST_F(OwnListsAndTextsLinks, NumbersBesideInsideAndAcrossLinksAreFoundAsBefore)
{
    using T = TextCheckingResult;
    struct Case {
        QString text;
        std::vector<std::pair<T::Type, QString>> found;
    };
    const std::vector<Case> cases = {
        {"13800000000 http://a.cn 13900000000 www.b.cn",
         {{T::PhoneNumber, "13800000000"},
          {T::Link, "http://a.cn"},
          {T::PhoneNumber, "13900000000"},
          {T::Link, "www.b.cn"}}},
        // A number inside an address, and one that starts in it and runs past its end.
        {"http://a.cn/13800000000 x", {{T::Link, "http://a.cn/13800000000"}}},
        {"http://a.cn/138 0000 0000 then 13912345678", {{T::Link, "http://a.cn/138"}, {T::PhoneNumber, "13912345678"}}},
        // Part of an address, and right after one that a CJK full stop ends.
        {"www.a.cn.13800000000", {{T::Link, "www.a.cn.13800000000"}}},
        {"www.a.cn。13800000000", {{T::Link, "www.a.cn"}, {T::PhoneNumber, "13800000000"}}},
        {"http://a.cn 010-12345678 http://b.cn/010-12345678",
         {{T::Link, "http://a.cn"}, {T::PhoneNumber, "010-12345678"}, {T::Link, "http://b.cn/010-12345678"}}},
        {"13800000000", {{T::PhoneNumber, "13800000000"}}},
        {"", {}},
    };
    kv::DataDetector both(T::Link | T::PhoneNumber);
    for (const Case& c : cases) {
        std::vector<std::pair<T::Type, QString>> got;
        for (const TextCheckingResult& m : both.matches(c.text))
            got.emplace_back(m.type, c.text.mid(m.range.location, m.range.length));
        EXPECT_EQ(got, c.found) << c.text.toStdString();
    }
}

// `comparisons` is cumulative, so each run is measured as a difference. At most 2 × pairs
// comparisons are allowed, against 90,000 for 300 numbers each checked against all 300 addresses.
TEST_F(OwnListsAndTextsLinks, EachNumberIsCheckedAgainstTheAddressesBesideItOnly)
{
    kv::DataDetector both(TextCheckingResult::Link | TextCheckingResult::PhoneNumber);
    for (int pairs : {300, 600}) {
        const uint64_t before = both.work().comparisons;
        const auto found = both.matches(linksAndNumbers(pairs));
        ASSERT_EQ(found.size(), 2u * static_cast<std::size_t>(pairs));
        EXPECT_EQ(found.back().type, TextCheckingResult::PhoneNumber);
        EXPECT_LE(both.work().comparisons - before, 2u * static_cast<uint64_t>(pairs))
            << pairs << " numbers, each checked against every address";
    }
}

TEST_F(OwnListsAndTextsLinks, PressesOnOneTextFindItsLinksOnce)
{
    show("visit http://a.com or call 138 0000 0000");
    const auto detector = label->linksDataDetector();
    ASSERT_TRUE(detector);
    // `runs` counts detector passes. Presses and lookups must not add any, because the text's
    // links were found when it was drawn.
    const uint64_t runs = detector->work().runs;
    press(pointAt(9));
    release(pointAt(9));
    press(pointAt(30));
    release(pointAt(30));
    press(pointAt(2)); // plain text: the label does not take it
    EXPECT_FALSE(label->linkAtCharacterIndex(2));
    // The number is returned with its spaces, as it stands in the text.
    EXPECT_EQ(label->linkAtCharacterIndex(27)->phoneNumber, QString("138 0000 0000"));
    EXPECT_EQ(ui::UrlOpener::openedUrls(), (QStringList{"http://a.com", "tel:13800000000"}));
    EXPECT_EQ(detector->work().runs, runs) << "the text's links were found when it was drawn";

    // A new text: its own links, found once, where the old ones are gone.
    show("13900000000 and http://b.cn");
    // A new text is detected exactly once, and later lookups reuse that result.
    EXPECT_EQ(detector->work().runs, runs + 1);
    EXPECT_EQ(label->linkAtCharacterIndex(2)->phoneNumber, QString("13900000000"));
    EXPECT_EQ(label->linkAtCharacterIndex(20)->url, QString("http://b.cn"));
    EXPECT_FALSE(label->linkAtCharacterIndex(12));
    EXPECT_EQ(detector->work().runs, runs + 1);
    // Other types: the links of the new detector.
    label->setAutomaticallyAddLinksForType(TextCheckingResult::Link);
    EXPECT_FALSE(label->linkAtCharacterIndex(2));
    EXPECT_EQ(label->linkAtCharacterIndex(20)->url, QString("http://b.cn"));
    // A plain text set after it keeps none of them.
    label->setText("no address here, none at all");
    EXPECT_FALSE(label->linkAtCharacterIndex(20));
}

// Text length doubles from 200 to 400 pairs, and the styling pass may visit at most three times
// the runs. The last match and the space before it check that styling reached the end of the text
// without spilling over.
TEST_F(OwnListsAndTextsLinks, StylingTwiceTheLinksWalksTwiceTheRuns)
{
    uint64_t work[2] = {0, 0};
    int k = 0;
    for (int pairs : {200, 400}) {
        label->setTextWithEmoji(linksAndNumbers(pairs), font);
        const uint64_t before = ui::AttributedString::runsVisited();
        label->recomputeLinksInTextIfNeeded();
        work[k++] = ui::AttributedString::runsVisited() - before;
        const ui::AttributedString& styled = *label->attributedTextWithLinks();
        const auto last = label->linksDataDetector()->matches(styled.string()).back();
        EXPECT_EQ(styled.attributes(last.range.location).value(ui::attr::UnderlineStyle).toInt(), 1) << pairs;
        EXPECT_FALSE(styled.attributes(last.range.location - 1).contains(ui::attr::UnderlineStyle)) << pairs;
    }
    EXPECT_LE(work[1], 3 * work[0]) << "the styling of " << work[0] << " runs grew to " << work[1];
}

} // namespace
