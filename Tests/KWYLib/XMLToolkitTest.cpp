// The SDK's XML and string toolkit: reader, writer, bounded writer, list, Base64.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KWYLib/Classes/Base64.h"
#include "KWYLib/Classes/OSQueue.h"
#include "KWYLib/Classes/StringFormatter.h"
#include "KWYLib/Classes/StringParser.h"
#include "KWYLib/Classes/XMLParser.h"

using namespace omtx2_sdk;

namespace {

struct Parsed {
    bool ok;
    std::string error;
};

// Parses text the way the SDK's callers do: with its terminating zero byte.
Parsed Parse(XMLParser& p, const std::string& text)
{
    // Zero-filled so that a parse which writes no message leaves an empty string; the
    // TextAfterChildren case shows a message can be written even when the parse succeeds.
    char err[260] = {};
    // The length counts the zero byte that c_str() provides. The CutInStartTag and CutAfterLt
    // cases depend on the parser treating that byte as the end of the text.
    bool ok = p.ParseString(err, sizeof err, text.c_str(), static_cast<uint32_t>(text.size() + 1));
    return {ok, err};
}

// Serialises the parser's current document into a 4096-byte buffer. The optional headers are a
// null-terminated array of lines written before the root.
std::string Write(const XMLParser& p, const char* const* headers = nullptr)
{
    std::vector<char> buf(4096);
    uint32_t n = p.WriteDocument(headers, buf.data(), static_cast<uint32_t>(buf.size()));
    EXPECT_GT(n, 0u);
    // The count includes the terminating zero byte, so n - 1 drops it and the string holds only
    // the written text.
    return std::string(buf.data(), n - 1);
}

}  // namespace

TEST(XMLToolkit, ParsesElementsAttributesAndTexts)
{
    XMLParser p;
    ASSERT_TRUE(Parse(p, "<a x=\"1\" y=\"\"><b>t</b><c/></a>").ok);
    XMLTag* a = p.GetRootTag();
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->GetTagName(), "a");
    EXPECT_STREQ(a->FindAttributeValue("x"), "1");
    ASSERT_NE(a->FindAttributeValue("y"), nullptr);
    EXPECT_STREQ(a->FindAttributeValue("y"), "");
    EXPECT_EQ(a->FindAttributeValue("z"), nullptr);
    ASSERT_EQ(a->GetNumEmbeddedTags(), 2u);
    EXPECT_STREQ(a->ChildAt(0)->GetTagName(), "b");
    EXPECT_STREQ(a->ChildAt(0)->GetValue(), "t");
    EXPECT_STREQ(a->ChildAt(1)->GetTagName(), "c");
    EXPECT_EQ(a->ChildAt(1)->GetValue(), nullptr);
    // Indexing past the last child yields null rather than failing.
    EXPECT_EQ(a->ChildAt(2), nullptr);
    EXPECT_EQ(a->FindChild("c", 0), a->ChildAt(1));
    // The index counts only children named "c", so index 1 and index 2 both find nothing here.
    EXPECT_EQ(a->FindChild("c", 2), nullptr);
    EXPECT_EQ(a->FindChild("c", 1), nullptr);
}

// The readers walk each child list once: in document order, the children only (not
// their own children), nothing for an element without any, also after a child is
// released on its own.
TEST(XMLToolkit, ChildrenAreWalkedInDocumentOrder)
{
    XMLParser p;
    ASSERT_TRUE(Parse(p, "<a><b><x/></b><c/><d/><e>t</e></a>").ok);
    XMLTag* a = p.GetRootTag();
    const auto names = [](const XMLTag* tag) {
        std::string out;
        // Children() is a range of XMLTag pointers over the direct children only, so the <x/>
        // inside <b> is not visited.
        for (XMLTag* child : tag->Children())
            out += child->GetTagName();
        return out;
    };
    EXPECT_EQ(names(a), "bcde");
    // ChildAt(3) is <e>, which holds text but no child elements, so the walk yields nothing.
    EXPECT_EQ(names(a->ChildAt(3)), "");
    // Deleting <c> directly takes it out of a's list, so the next walk skips it instead of
    // reaching a freed tag.
    delete a->ChildAt(1);
    EXPECT_EQ(names(a), "bde");
    // A tag built by hand and never parsed has an empty child list.
    XMLTag empty("m");
    EXPECT_EQ(names(&empty), "");
}

TEST(XMLToolkit, DeclarationAndCommentsBeforeRootAreSkipped)
{
    XMLParser plain, decorated;
    ASSERT_TRUE(Parse(plain, "<a x=\"1\" y=\"\"><b>t</b><c/></a>").ok);
    ASSERT_TRUE(Parse(decorated, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- a <comment> -->\r\n"
                                 "<a x=\"1\" y=\"\"><!-- inner --><b>t</b><c/></a>")
                    .ok);
    // The writer's output is identical, so the declaration, the comment before the root and the
    // comment inside it all leave no trace in the tree.
    EXPECT_EQ(Write(plain), Write(decorated));
}

// The name field labels the test instance, through PrintTo and the naming lambda. The ok field is
// the expected return value and error is the exact expected message.
struct ParseCase {
    const char* name;
    std::string text;
    bool ok;
    const char* error;
};

// Google Test uses this to print a failing parameter, showing its name instead of its raw fields.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class XMLParseErrors : public ::testing::TestWithParam<ParseCase> {};

TEST_P(XMLParseErrors, ReportsExactText)
{
    const ParseCase& c = GetParam();
    XMLParser p;
    Parsed r = Parse(p, c.text);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.error, c.error);
    // A root tag exists exactly when the parse reports success, so a failed parse leaves no
    // partial tree.
    EXPECT_EQ(p.GetRootTag() != nullptr, c.ok);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XMLParseErrors,
    ::testing::Values(
        ParseCase{"Empty", "", false, "Couldn't find a valid tag"},
        ParseCase{"EndTagFirst", "</a>", false, "End tag with no begin tag on line 1"},
        ParseCase{"SingleQuotes", "<a x='1'></a>", false, "Attribute x value not in quotes on line 1"},
        ParseCase{"UnclosedValue", "<a x=\"1></a>", false, "Attribute x value not in quotes on line 1"},
        ParseCase{"MissingEquals", "<a x></a>", false, "Missing '=' after attribute x on line 1"},
        ParseCase{"SpaceBeforeName", "< a></a>", false, "Unexpected character ( ) on line 1"},
        ParseCase{"BadAttrName", "<a =\"1\"></a>", false, "Unexpected character (=) on line 1"},
        // The terminating zero byte callers pass is the end of the text, not a character.
        ParseCase{"CutInStartTag", "<a x=\"1\" ", false, "Unexpected end of file on line 1"},
        ParseCase{"CutAfterLt", "<", false, "Unexpected end of file on line 1"},
        ParseCase{"EmptyWithBlank", "<a />", true, ""},
        ParseCase{"SlashSpaceGt", "<a / >", false, "'>' must follow '/' on line 1"},
        ParseCase{"TextAfterChildren", "<a><b/>junk</a>", true, "Unexpected text outside of tag on line 1"},
        ParseCase{"BlankAfterChildren", "<a><b/>\r\n\t </a>", true, ""},
        ParseCase{"NoEnd", "<a>text", false, "Reached end of file without end for tag <a> declared on line 1"},
        ParseCase{"EndWithoutGt", "<a>t</a", false, "Couldn't find end of tag <a> declared on line 1"},
        ParseCase{"Mismatch", "<a><b></a>", false,
                  "End tag </a> on line 1 doesn't match tag <b> declared on line 1"},
        ParseCase{"CrLfLines", "<a>\r\n<b></b>\r\n</x>", false,
                  "End tag </x> on line 3 doesn't match tag <a> declared on line 1"},
        ParseCase{"LfLines", "<a>\n<b></b>\n</x>", false,
                  "End tag </x> on line 3 doesn't match tag <a> declared on line 1"},
        ParseCase{"CrLines", "<a>\r<b></b>\r</x>", false,
                  "End tag </x> on line 3 doesn't match tag <a> declared on line 1"},
        ParseCase{"ChildLineNumber", "<a>\r\n\r\n<b x='1'/></a>", false, "Attribute x value not in quotes on line 3"}),
    [](const ::testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

TEST(XMLToolkit, WritesTabsAndCrLfWithoutSelfClosing)
{
    XMLParser p;
    ASSERT_TRUE(Parse(p, "<a x=\"1\" y=\"\"><b>t</b><c/></a>").ok);
    // Each child goes on its own line with one tab per level and CR LF endings, and the empty <c/>
    // is written as <c></c>.
    EXPECT_EQ(Write(p), "<a x=\"1\" y=\"\">\r\n\t<b>t</b>\r\n\t<c></c>\r\n</a>\r\n");
    // The header array ends with a null entry. The first 40 characters are the 38-character
    // declaration followed by CR LF.
    const char* headers[] = {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", nullptr};
    EXPECT_EQ(Write(p, headers).substr(0, 40), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
}

// Values echoed from one reply must not change the shape of a later request.
TEST(XMLToolkit, EscapesOnWriteAndDecodesOnRead)
{
    XMLParser p;
    auto* root = new XMLTag("M");
    // The value holds a quote and text shaped like a second attribute; writing it must not split
    // it.
    root->PutAttribute("Name", "cam\" Type=\"evil");
    auto* child = new XMLTag("V");
    child->SetText("a<b>&c");
    root->AppendChild(child);
    p.SetRootTag(root);
    std::string text = Write(p);
    // The writer turns quote into &quot;, < into &lt;, > into &gt; and & into &amp;.
    EXPECT_EQ(text, "<M Name=\"cam&quot; Type=&quot;evil\">\r\n\t<V>a&lt;b&gt;&amp;c</V>\r\n</M>\r\n");

    XMLParser back;
    ASSERT_TRUE(Parse(back, text).ok);
    EXPECT_STREQ(back.GetRootTag()->FindAttributeValue("Name"), "cam\" Type=\"evil");
    // Reading back yields one Name attribute with the original text and no Type attribute.
    EXPECT_EQ(back.GetRootTag()->FindAttributeValue("Type"), nullptr);
    EXPECT_STREQ(back.GetRootTag()->FindChild("V")->GetValue(), "a<b>&c");
}

TEST(XMLToolkit, DecodesPredefinedAndNumericReferencesOnly)
{
    XMLParser p;
    // This covers the five predefined entities and decimal and hex character references, including
    // one outside ASCII. It also has an unknown name, a zero code point, a surrogate code point,
    // an empty number and a final &amp with no semicolon.
    ASSERT_TRUE(Parse(p, "<a v=\"&amp;&lt;&gt;&quot;&apos;|&#65;&#x42;&#x4e2d;|&bogus;&#0;&#xD800;&#;&amp\">"
                         "x &#38; y</a>")
                    .ok);
    // The recognised references are decoded, &#x4e2d; into three UTF-8 bytes. Every rejected form
    // is kept exactly as written.
    EXPECT_STREQ(p.GetRootTag()->FindAttributeValue("v"), "&<>\"'|AB\xE4\xB8\xAD|&bogus;&#0;&#xD800;&#;&amp");
    EXPECT_STREQ(p.GetRootTag()->GetValue(), "x & y");
}

TEST(XMLToolkit, NestingIsBounded)
{
    // Builds depth opening <e> tags followed by as many closing tags.
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += "<e>";
        for (int i = 0; i < depth; ++i)
            s += "</e>";
        return s;
    };
    XMLParser p;
    // Exactly kMaxDepth levels are accepted; one more is refused, and the message gives the limit
    // as 64.
    EXPECT_TRUE(Parse(p, nested(XMLTag::kMaxDepth)).ok);
    Parsed r = Parse(p, nested(XMLTag::kMaxDepth + 1));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Elements nested deeper than 64 on line 1");
    // The parser is reused here: after this much deeper input also fails, no root tag remains from
    // the earlier successful parse.
    r = Parse(p, nested(100000));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(p.GetRootTag(), nullptr);
}

// Every cut of a valid document must fail or succeed cleanly, never reading
// past the bytes it was given (the sanitizer build checks the reads).
TEST(XMLToolkit, TruncatedInputNeverReadsPastItsEnd)
{
    const std::string doc =
        "<?xml version=\"1.0\"?>\r\n<!-- c -->\r\n<M Type=\"ComRsp\"><C SPError=\"0\">"
        "<Res Type=\"IV\" Idx=\"0\" Error=\"0\"><Param a=\"&amp;\"><Token>t</Token></Param></Res></C></M>";
    for (std::size_t n = 0; n <= doc.size(); ++n) {
        // Each prefix is copied into a buffer of exactly n bytes with no terminating zero, so any
        // read past the end falls outside the allocation.
        std::vector<char> exact(doc.begin(), doc.begin() + static_cast<std::ptrdiff_t>(n));
        XMLParser p;
        char err[260];
        // For the empty prefix the test passes an explicit null pointer with length 0, since
        // data() on an empty vector need not be null.
        const char* data = exact.empty() ? nullptr : exact.data();
        bool ok = p.ParseString(err, sizeof err, data, static_cast<uint32_t>(n));
        // Every strict prefix must fail; the outcome for the whole document is not asserted, only
        // that reading it stays in bounds.
        if (n < doc.size()) {
            EXPECT_FALSE(ok) << n;
        }
    }
}

TEST(XMLToolkit, ErrorTextIsCutToTheCallersBuffer)
{
    XMLParser p;
    char err[8];
    // The 'Z' fill would show through if the terminator were missing.
    std::memset(err, 'Z', sizeof err);
    std::string text = "</a>";
    EXPECT_FALSE(p.ParseString(err, sizeof err, text.c_str(), static_cast<uint32_t>(text.size() + 1)));
    EXPECT_STREQ(err, "End tag");
}

TEST(XMLToolkit, SetTextOnlyWithoutChildren)
{
    XMLTag tag("a");
    tag.SetText("x");
    EXPECT_STREQ(tag.GetValue(), "x");
    // Setting null text removes the value, so GetValue returns null rather than an empty string.
    tag.SetText(nullptr);
    EXPECT_EQ(tag.GetValue(), nullptr);
    tag.AppendChild(new XMLTag("b"));
    // Once the tag has a child, SetText is ignored and the tag still reports no value.
    tag.SetText("y");
    EXPECT_EQ(tag.GetValue(), nullptr);
}

TEST(StringFormatter, FullBufferKeepsLastByteForTerminator)
{
    char buf[8];
    StringFormatter f(buf, sizeof buf);
    f.Put("abcdefghij");
    // Put stops at 7 of the 8 bytes and drops the rest, keeping the last byte for the terminator.
    EXPECT_EQ(f.GetBytesWritten(), 7u);
    EXPECT_EQ(std::string(buf, 7), "abcdefg");
    f.PutTerminator();
    EXPECT_EQ(f.GetBytesWritten(), 8u);
    EXPECT_EQ(buf[7], '\0');
    // After the terminator fills the buffer, every further write is dropped.
    f.PutChar('x');
    f.Put("more");
    EXPECT_EQ(f.GetBytesWritten(), 8u);
    EXPECT_EQ(f.GetSpaceLeft(), 0u);
}

TEST(StringFormatter, ExactFitLeavesRoomForTerminator)
{
    char buf[5];
    StringFormatter f(buf, sizeof buf);
    // Four characters in a five-byte buffer exactly fill the room before the terminator.
    f.Put("abcd");
    f.PutTerminator();
    EXPECT_EQ(f.GetBytesWritten(), 5u);
    EXPECT_STREQ(buf, "abcd");
}

TEST(OSQueue, WalksOldestToNewestAndUnlinks)
{
    struct Item {
        int v;
        // Each element is built with a pointer to its enclosing item, which GetEnclosingObject
        // later returns.
        OSQueueElem elem{this};
    } a{1}, b{2}, c{3};
    OSQueue q;
    EXPECT_EQ(q.GetHead(), nullptr);
    EXPECT_EQ(q.TakeHead(), nullptr);
    q.AddElem(&a.elem);
    q.AddElem(&b.elem);
    q.AddElem(&b.elem);  // already in: left alone
    q.AddElem(&c.elem);
    EXPECT_EQ(q.GetLength(), 3u);
    std::vector<int> seen;
    OSQueue copy = q;
    // The walk runs from head to tail, which is insertion order: 1, 2, 3.
    for (OSQueueIter it(&copy); !it.IsDone(); it.Step())
        seen.push_back(static_cast<Item*>(it.GetCurrent()->GetEnclosingObject())->v);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(q.GetTail(), &c.elem);
    // Removing b from the middle unlinks it and clears its membership, leaving a and c linked.
    q.RemoveElem(&b.elem);
    EXPECT_FALSE(b.elem.IsMemberOfAnyQueue());
    EXPECT_EQ(q.TakeHead(), &a.elem);
    EXPECT_EQ(q.TakeHead(), &c.elem);
    EXPECT_EQ(q.GetLength(), 0u);
    OSQueue other;
    other.RemoveElem(&a.elem);  // not a member: nothing happens
    EXPECT_EQ(other.GetLength(), 0u);
}

struct B64Case {
    std::string plain;
    std::string encoded;
};

TEST(Base64, EncodesAndDecodesTable)
{
    const B64Case cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="},
                             {std::string("\x00\xff\xfe", 3), "AP/+"}};
    for (const auto& c : cases) {
        // The buffer holds 4 characters per 3-byte group, rounded up, plus one for the terminator;
        // for "abcd" that is 4 * 2 + 1 = 9.
        std::vector<char> out(4 * ((c.plain.size() + 2) / 3) + 1);
        int n = Base64Encode(out.data(), c.plain.data(), static_cast<int>(c.plain.size()));
        // This encoder's return value counts the terminating zero byte as well.
        EXPECT_EQ(n, static_cast<int>(c.encoded.size()) + 1);
        EXPECT_EQ(std::string(out.data()), c.encoded);

        std::vector<char> dec(static_cast<std::size_t>(Base64DecodedSize(c.encoded.c_str())));
        int m = Base64Decode(dec.data(), c.encoded.c_str());
        EXPECT_EQ(std::string(dec.data(), static_cast<std::size_t>(m)), c.plain);
        // The decoder writes a zero byte right after the decoded data.
        EXPECT_EQ(dec[static_cast<std::size_t>(m)], '\0');
    }
    EXPECT_EQ(Base64DecodedSize("YWI="), 4);
    char out[8];
    EXPECT_EQ(Base64Decode(out, "YWI="), 2);
    EXPECT_EQ(Base64Decode(out, "YW*Jj"), 1);  // stops at the first character outside the alphabet
    // Decoding "YWJj" into a 2-byte buffer returns -1 instead of writing a partial result.
    EXPECT_EQ(Base64Decode(out, 2, "YWJj"), -1);  // bounded form refuses a short buffer
}

TEST(StringParser, ReadsStayInsideTheView)
{
    std::string text = "ab\r\ncd\ref\ngh";
    StrPtrLen view(text.data(), static_cast<uint32_t>(text.size()));
    StringParser p(&view);
    StrPtrLen out;
    EXPECT_FALSE(p.ParserIsEmpty(&out));
    // This consumes "ab", CR LF, "cd", CR, "ef" and LF, which is 10 bytes, and stops before 'g'.
    p.ReadUntilChar(&out, 'g');
    EXPECT_EQ(out.uLen, 10u);
    // The line count starts at 1 and each of the three line endings adds one.
    EXPECT_EQ(p.GetCurrentLineNumber(), 4u);  // CR LF, lone CR and LF each end one line
    p.ReadCount(&out, 100);                   // cut to what remains
    EXPECT_EQ(std::string(out.pBytes, out.uLen), "gh");
    EXPECT_EQ(p.GetDataRemaining(), 0u);
    // Once no data remains, both peeking and indexing return a zero byte.
    EXPECT_EQ(p.PeekFast(), '\0');
    EXPECT_EQ(p[0], '\0');
    EXPECT_FALSE(p.SkipChar('h'));
    p.Advance();  // nothing left: no step
    EXPECT_EQ(p.GetDataRemaining(), 0u);
    // A negative count steps back, clamped at the start, so all 12 bytes are remaining again.
    p.ReadCount(&out, -100);  // back to the start at most
    EXPECT_EQ(p.GetDataRemaining(), text.size());

    // A parser over a null view is empty from the start and reports a null pointer.
    StringParser none(nullptr);
    EXPECT_TRUE(none.ParserIsEmpty(&out));
    EXPECT_EQ(out.pBytes, nullptr);
    EXPECT_EQ(none.PeekFast(), '\0');
}

TEST(StrPtrLen, SameTextAndCopies)
{
    StrPtrLen v("abc");
    EXPECT_TRUE(v.SameText("abc"));
    EXPECT_FALSE(v.SameText("ab"));
    EXPECT_FALSE(v.SameText(nullptr));
    StrPtrLen none;
    EXPECT_TRUE(none.SameText(nullptr));
    // NewCString copies only uLen bytes plus a terminator into a new[] buffer, which must be freed
    // with delete[].
    char* copy = StrPtrLen("abcdef", 3).NewCString();
    EXPECT_STREQ(copy, "abc");
    delete[] copy;
    copy = none.NewCString();
    EXPECT_STREQ(copy, "");
    delete[] copy;
}

// A tag released on its own leaves the list it was in, so its parent neither
// counts it nor releases it a second time.
TEST(XMLToolkit, ReleasedChildLeavesItsParent)
{
    XMLTag parent("a");
    auto* b = new XMLTag("b");
    auto* c = new XMLTag("c");
    parent.AppendChild(b);
    parent.AppendChild(c);
    delete b;
    // Deleting b leaves one child in the parent, with c moved to index 0.
    ASSERT_EQ(parent.GetNumEmbeddedTags(), 1u);
    EXPECT_EQ(parent.ChildAt(0), c);
    EXPECT_EQ(parent.FindChild("b"), nullptr);
}
