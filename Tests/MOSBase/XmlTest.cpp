// XML access layer: slash paths, attributes, load and save, and its allocator.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Tests/Fuzz/MyMxmlRoundTrip.h"
#include "Tests/Support/Fixtures.h"
#include "Tests/Support/Sanitizers.h"
#include "mxmlalloc.h"
#include "mymxml.h"

#if KV_ASAN || KV_TSAN
// The sanitizers' own allocator takes every allocation, and counts what is live.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

// Bytes allocated and not yet freed, in every build: the sanitizer's count where one
// allocates, otherwise the C library's, its arenas' chunks in use and its mapped ones.
size_t liveHeapBytes()
{
#if KV_ASAN || KV_TSAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

std::string save(MYMXML *doc)
{
    char *text = mymxmlSaveAllocString(doc);
    if (!text) return "<null>";
    std::string s(text);
    std::free(text);
    return s;
}

std::string nested(int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<a>";
    for (int i = 0; i < depth; ++i) s += "</a>";
    return s;
}

struct Doc {
    MYMXML *p;
    explicit Doc(MYMXML *d) : p(d) {}
    ~Doc() { mymxmlDelete(p); }
    Doc(const Doc &) = delete;
    Doc &operator=(const Doc &) = delete;
};

}  // namespace

TEST(XmlTest, NewDocumentWithVersionSavesDeclarationAndRootInOrder)
{
    Doc doc(mymxmlNew("1.0", ""));
    ASSERT_NE(nullptr, doc.p);
    EXPECT_EQ(0, mymxmlSetAttributeValue(doc.p, "/Root", "Term", "CU"));
    EXPECT_EQ(0, mymxmlSetAttributeValue(doc.p, "/Root", "User", "u1"));
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?><Root Term=\"CU\" User=\"u1\" />\n", save(doc.p));
}

TEST(XmlTest, EncodingChoosesTheDeclaration)
{
    Doc gb(mymxmlNew("1.0", "gb2312"));
    mymxmlSetAttributeValue(gb.p, "/R", "a", "1");
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"gb2312\"?><R a=\"1\" />\n", save(gb.p));

    Doc empty(mymxmlNew(nullptr, ""));
    ASSERT_NE(nullptr, empty.p);
    EXPECT_EQ(nullptr, empty.p->pTop);
    EXPECT_EQ("<null>", save(empty.p));
    mymxmlSetAttributeValuef(empty.p, "/Root", "N", "%d-%s", 7, "x");
    EXPECT_EQ("<Root N=\"7-x\" />\n", save(empty.p));
}

TEST(XmlTest, ValuesAreEscapedOnSave)
{
    Doc doc(mymxmlNew("1.0", ""));
    mymxmlSetAttributeValue(doc.p, "/Root", "User", "a\"b<c>&d");
    Doc back(mymxmlLoadString(save(doc.p).c_str()));
    ASSERT_NE(nullptr, back.p);
    EXPECT_STREQ("a\"b<c>&d", mymxmlGetAttributeValue(back.p, "/Root", "User", nullptr));
}

TEST(XmlTest, PathCases)
{
    const std::string reply = kvtest::fixture("redirect_reply.xml");
    ASSERT_FALSE(reply.empty());
    struct Case {
        const char *path;
        const char *attr;
        const char *expect;  // null: element or attribute missing
    };
    const Case cases[] = {
        {"/Redirect/Server", "IP", "192.0.2.10"},
        {"/Redirect/Server/", "Port", "9000"},           // one trailing slash ignored
        {"/Redirect", "Result", "0"},
        {"/", "Result", "0"},                            // a single slash is the root
        {"/Redirect/Server<IP=\"192.0.2.10\">", "Port", "9000"},
        {"/Redirect/Server<IP=\"192.0.2.11\">", "Port", nullptr},
        {"/Other/Server", "IP", nullptr},                // root named differently
        {"/Redirect/Missing", "IP", nullptr},
        {"/Redirect/Server/Deeper", "IP", nullptr},
        {"Redirect/Server", "IP", nullptr},              // relative: no current node
        {"/Redirect//Server", "IP", nullptr},            // empty step
        {"/Redirect/Server<IP=\"192.0.2.10\"", "IP", nullptr},  // unclosed condition
        {"/Redirect/Server", "Missing", nullptr},
    };
    for (const auto &c : cases) {
        Doc doc(mymxmlLoadString(reply.c_str()));
        ASSERT_NE(nullptr, doc.p);
        EXPECT_EQ(1, doc.p->iHasDecl);
        const char *v = mymxmlGetAttributeValue(doc.p, c.path, c.attr, nullptr);
        if (c.expect) {
            EXPECT_STREQ(c.expect, v) << c.path;
        } else {
            EXPECT_EQ(nullptr, v) << c.path;
        }
        // Reading never changes the document.
        Doc fresh(mymxmlLoadString(reply.c_str()));
        EXPECT_EQ(save(fresh.p), save(doc.p)) << c.path;
    }
}

TEST(XmlTest, DefaultIsReturnedForMissingValues)
{
    Doc doc(mymxmlLoadString("<Redirect><Server IP=\"1.2.3.4\"/></Redirect>"));
    ASSERT_NE(nullptr, doc.p);
    EXPECT_EQ(0, doc.p->iHasDecl);
    EXPECT_STREQ("dflt", mymxmlGetAttributeValue(doc.p, "/Redirect/Server", "Port", "dflt"));
    EXPECT_STREQ("dflt", mymxmlGetAttributeValue(doc.p, "/Nope", "Port", "dflt"));
    EXPECT_EQ(nullptr, mymxmlGetAttributeValue(doc.p, "/Redirect/Server", "Port", nullptr));
    EXPECT_EQ(mymxmlFindNode(doc.p, "/Redirect/Server"), mymxmlAccessNode(doc.p, "/Redirect/Server", 0));
}

TEST(XmlTest, ConditionsFindOrCreateMatchingChildren)
{
    Doc doc(mymxmlNew("1.0", ""));
    mxml_node_t *a = mymxmlAccessNode(doc.p, "/Root/Item<Kind=\"2\">", 1);
    mxml_node_t *b = mymxmlAccessNode(doc.p, "/Root/Item<Kind=\"2\">", 1);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, b);
    mxml_node_t *c = mymxmlAccessNode(doc.p, "/Root/Item<Kind=\"3\"&Name=\"x/y\">", 1);
    ASSERT_NE(nullptr, c);
    EXPECT_NE(a, c);
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?><Root><Item Kind=\"2\" />"
              "<Item Kind=\"3\" Name=\"x/y\" /></Root>\n",
              save(doc.p));
    EXPECT_EQ(c, mymxmlFindNode(doc.p, "/Root/Item<Kind=\"3\">"));
}

TEST(XmlTest, CreatingUnderAnotherRootReplacesIt)
{
    Doc doc(mymxmlLoadString("<?xml version=\"1.0\"?><Old><Child/></Old>"));
    ASSERT_NE(nullptr, doc.p);
    EXPECT_EQ(0, mymxmlSetAttributeValue(doc.p, "/New<K=\"1\">", "A", "b"));
    EXPECT_EQ("<?xml version=\"1.0\"?><New K=\"1\" A=\"b\" />\n", save(doc.p));
}

TEST(XmlTest, CreatingAChildDropsALeadingText)
{
    Doc doc(mymxmlLoadString("<Root>text</Root>"));
    ASSERT_NE(nullptr, doc.p);
    mymxmlSetAttributeValue(doc.p, "/Root/Child", "a", "1");
    EXPECT_EQ("<Root><Child a=\"1\" /></Root>\n", save(doc.p));
}

TEST(XmlTest, LocalNameFlagIgnoresPrefixes)
{
    Doc doc(mymxmlLoadString("<soap:Envelope><soap:Body x=\"1\"/></soap:Envelope>"));
    ASSERT_NE(nullptr, doc.p);
    EXPECT_EQ(nullptr, mymxmlFindNode(doc.p, "/Envelope/Body"));
    doc.p->iLocalName = 1;
    EXPECT_STREQ("1", mymxmlGetAttributeValue(doc.p, "/Envelope/Body", "x", nullptr));
}

TEST(XmlTest, AddNodeAppendsSubtrees)
{
    Doc empty(mymxmlNew(nullptr, ""));
    mxml_node_t *root = mxmlNewElement(MXML_NO_PARENT, "Msg");
    EXPECT_EQ(0, mymxmlAddNode(empty.p, "/Ignored", root));
    EXPECT_EQ("<Msg />\n", save(empty.p));

    Doc doc(mymxmlNew("1.0", ""));
    mymxmlSetAttributeValue(doc.p, "/Root", "a", "1");
    EXPECT_EQ(0, mymxmlAddNode(doc.p, "/Root/List", mxmlNewElement(MXML_NO_PARENT, "E1")));
    EXPECT_EQ(0, mymxmlAddNode(doc.p, "/Root/List", mxmlNewElement(MXML_NO_PARENT, "E2")));
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?><Root a=\"1\"><List><E1 /><E2 /></List></Root>\n",
              save(doc.p));

    mxml_node_t *orphan = mxmlNewElement(MXML_NO_PARENT, "E3");
    EXPECT_EQ(-1, mymxmlAddNode(doc.p, "bad//path", orphan));
    mxmlDelete(orphan);  // a refused subtree stays the caller's
}

TEST(XmlTest, AccessAttrTestsAndSetsLists)
{
    Doc doc(mymxmlLoadString("<R a=\"1\" b=\"two\"/>"));
    mxml_node_t *r = mymxmlFindNode(doc.p, "/R");
    ASSERT_NE(nullptr, r);
    struct {
        const char *list;
        int expect;
    } cases[] = {
        {"a=\"1\"", 0},           {"a=\"1\"&b=\"two\"", 0}, {"b=\"two\"&a=\"2\"", 1},
        {"c=\"1\"", 1},           {"", 0},                  {"a=1", 0},  // quotes optional
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expect, mymxmlAccessAttr(r, c.list, 0)) << c.list;
    }
    EXPECT_EQ(0, mymxmlAccessAttr(r, "c=\"3\"&a=\"9\"", 1));
    EXPECT_STREQ("3", mxmlElementGetAttr(r, "c"));
    EXPECT_STREQ("9", mxmlElementGetAttr(r, "a"));
    EXPECT_EQ(1, mymxmlAccessAttr(nullptr, "a=\"1\"", 0));
}

TEST(XmlTest, OversizedPathsAndNamesAreRefused)
{
    Doc doc(mymxmlNew("1.0", ""));
    std::string longPath = "/Root";
    while (longPath.size() < 1023) longPath += "/a";
    longPath.resize(1023);
    EXPECT_EQ(nullptr, mymxmlAccessNode(doc.p, longPath.c_str(), 1));

    std::string longName = "/" + std::string(256, 'n');
    EXPECT_EQ(nullptr, mymxmlAccessNode(doc.p, longName.c_str(), 1));
    std::string okName = "/" + std::string(255, 'n');
    EXPECT_NE(nullptr, mymxmlAccessNode(doc.p, okName.c_str(), 1));

    std::string longCond = "/Root/X<a=\"" + std::string(260, 'v') + "\">";
    EXPECT_EQ(nullptr, mymxmlAccessNode(doc.p, longCond.c_str(), 1));
    EXPECT_EQ(nullptr, mymxmlAccessNode(nullptr, "/Root", 1));
    EXPECT_EQ(nullptr, mymxmlAccessNode(doc.p, nullptr, 1));
}

TEST(XmlTest, LoadRejectsBadText)
{
    const char *bad[] = {"", "   ", "plain text", "<a><b></a"};
    EXPECT_EQ(nullptr, mymxmlLoadString(nullptr));
    for (const char *t : bad) {
        MYMXML *doc = mymxmlLoadString(t);
        EXPECT_EQ(nullptr, doc) << t;
        mymxmlDelete(doc);
    }
}

TEST(XmlTest, BadStartTagOfTheTopElementLeavesNothingAllocated)
{
    // A peer's reply that fails inside the top element's start tag must not
    // leave the partly read element behind, however often it comes.
    const char *bad[] = {
        "<Redirect Error=\"0\" Error=\"1\"/>",
        "<Redirect Error=>",
        "<Redirect Error=\"0\" Error=\"1\"><Server Addr=\"h:1\"/></Redirect>",
    };
    for (const char *t : bad) {
        mymxmlDelete(mymxmlLoadString(t));  // first use sets up the parser's own state
        const size_t before = liveHeapBytes();
        int loaded = 0;
        for (int i = 0; i < 200; ++i) {
            MYMXML *doc = mymxmlLoadString(t);
            loaded += doc != nullptr;
            mymxmlDelete(doc);
        }
        const size_t after = liveHeapBytes();
        EXPECT_EQ(0, loaded) << t;
        EXPECT_LT(after, before + 1024) << t;
    }
}

TEST(XmlTest, FailedTextAfterAClosedDeclarationLeavesNothingAllocated)
{
    // A redirect reply that closes its declaration and goes on with text or an
    // element, then fails: what was read after the declaration is freed too.
    const char *bad[] = {"<?></?>t<", "<?xml?></?xml><a/><b", "<?xml version=\"1.0\"?></?xml>x"};
    for (const char *t : bad) {
        mymxmlDelete(mymxmlLoadString(t));
        const size_t before = liveHeapBytes();
        for (int i = 0; i < 200; ++i) mymxmlDelete(mymxmlLoadString(t));
        EXPECT_LT(liveHeapBytes(), before + 1024) << t;
    }
}

TEST(XmlTest, DeclarationHoldsEverythingAfterIt)
{
    struct {
        const char *text;
        const char *root;  // the root's name, null: the load fails
    } cases[] = {
        {"<?xml version=\"1.0\"?>\n<Redirect Error=\"0\"><Server Addr=\"h:1\"/></Redirect>", "Redirect"},
        {"<?xml version=\"1.0\"?><?other x?><a/><b/>", "b"},  // the last element is the root
        {"<?xml version=\"1.0\"?><a>", nullptr},
        {"<?></?>t<", nullptr},
    };
    for (const auto &c : cases) {
        MYMXML *doc = mymxmlLoadString(c.text);
        if (!c.root) {
            EXPECT_EQ(nullptr, doc) << c.text;
        } else {
            ASSERT_NE(nullptr, doc) << c.text;
            EXPECT_EQ(1, doc->iHasDecl);
            mxml_node_t *root = mymxmlFindNode(doc, "/");
            ASSERT_NE(nullptr, root) << c.text;
            EXPECT_STREQ(c.root, mxmlGetElement(root)) << c.text;
            std::string again = save(doc);
            MYMXML *reloaded = mymxmlLoadString(again.c_str());
            EXPECT_NE(nullptr, reloaded) << again;
            mymxmlDelete(reloaded);
        }
        mymxmlDelete(doc);
    }
}

TEST(XmlTest, TextWithoutDeclarationLoadsOneTopElement)
{
    struct {
        const char *text;
        const char *saved;  // null: the load fails
    } cases[] = {
        {"<Redirect Error=\"0\"><Server Addr=\"h:1\"/></Redirect>",
         "<Redirect Error=\"0\"><Server Addr=\"h:1\" /></Redirect>"},
        {"<a/>  \r\n", "<a />"},
        {"<a/><b/>", nullptr},  // a second top element
        {"<a><b></a>", nullptr},
        {"<a>", nullptr},       // cut short
    };
    for (const auto &c : cases) {
        MYMXML *doc = mymxmlLoadString(c.text);
        if (!c.saved) {
            EXPECT_EQ(nullptr, doc) << c.text;
        } else {
            ASSERT_NE(nullptr, doc) << c.text;
            std::string text = save(doc);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            EXPECT_EQ(c.saved, text) << c.text;
            EXPECT_NE(nullptr, mymxmlFindNode(doc, "/")) << c.text;
        }
        mymxmlDelete(doc);
    }
}

TEST(XmlTest, NestingIsCappedForOutsideText)
{
    struct {
        std::string text;
        bool loads;
    } cases[] = {
        {nested(MYMXML_MAX_DEPTH), true},
        {nested(MYMXML_MAX_DEPTH + 1), false},
        {nested(100000), false},
        {"<?xml version=\"1.0\"?>" + nested(MYMXML_MAX_DEPTH), true},
        // Markup inside comments, CDATA and quoted values does not nest.
        {"<r><!--" + nested(200) + "--><![CDATA[" + std::string(200, '<') + "]]>"
             "<e v=\"<a><a><a>\"/></r>",
         true},
        {"<r>" + std::string(100, ' ') + "<e/><e/><e/></r>", true},
    };
    for (const auto &c : cases) {
        MYMXML *doc = mymxmlLoadString(c.text.c_str());
        EXPECT_EQ(c.loads, doc != nullptr) << c.text.substr(0, 60);
        mymxmlDelete(doc);
    }
}

// The nesting guard reads a start tag as the loader does: a quote opens a value only right
// after '=' (blanks around it allowed, single quotes too), a processing instruction ends at
// the first "?>" counting its own '?', a comment at the loader's "-->" (a byte order mark
// inside it is no character), so no markup the loader builds hides from it.
TEST(RoughEdgesXml, TheGuardCountsTheDepthTheLoaderBuilds)
{
    const std::string deep = [] {
        std::string s;
        for (int i = 0; i < 500; ++i) s += "<a>";
        return s;
    }();
    const std::string closes = [] {
        std::string s;
        for (int i = 0; i < 500; ++i) s += "</a>";
        return s;
    }();
    std::string sixty, sixtyCloses;
    for (int i = 0; i < 60; ++i) {
        sixty += "<a>";
        sixtyCloses += "</a>";
    }
    struct {
        const char *name;
        std::string text;
        bool loads;
    } cases[] = {
        {"a quote inside an unquoted value", "<a b=x\">" + deep + closes + "</a>", false},
        {"a quote inside an unquoted value, nothing after", "<a b=x\">" + deep, false},
        {"quotes inside a name's unquoted value, then a quoted one", "<a b=x'y c=\"<a>\">" + deep + closes + "</a>",
         false},
        {"a processing instruction closed by its own '?'", "<r><?>" + deep + closes + "<?x?></r>", false},
        {"a comment that goes on past its first \"-->\"",
         "<r>" + sixty + "<!---->" + sixtyCloses + " x -->" + sixty + sixtyCloses + sixtyCloses + "</r>", false},
        {"a byte order mark inside a comment's end", "<r><!-- x --\xEF\xBB\xBF>" + deep + closes + "<!-- -->" + "</r>",
         false},
        // What the loader reads as values stays values.
        {"a value in double quotes, blanks around '='", "<r><e v = \"" + deep + "\"/></r>", true},
        {"a value in single quotes", "<r><e v='" + deep + "\"'/></r>", true},
        {"a double quote inside single quotes", "<r><e v='\"' w=\"<a>\"/></r>", true},
        {"an unquoted value", "<r><e v=x/></r>", true},
        {"a comment, CDATA and a processing instruction", "<r><!--" + deep + "--><![CDATA[" + deep + "]]><?p " +
                                                             deep + "?></r>", true},
    };
    for (const auto &c : cases) {
        MYMXML *doc = mymxmlLoadString(c.text.c_str());
        EXPECT_EQ(c.loads, doc != nullptr) << c.name;
        mymxmlDelete(doc);
    }
}

// The loader takes FE FF or FF FE anywhere in the text as a UTF-16 byte order mark and
// then reads two bytes a character, on past the text's end: such text (never UTF-8) is
// refused before it is read. The text ends at a page nothing may read.
TEST(RoughEdgesXml, AUtf16ByteOrderMarkIsRefusedAndNothingIsReadPastTheText)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    char *pages = static_cast<char *>(::mmap(nullptr, static_cast<size_t>(page) * 2, PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(0, ::mprotect(pages + page, static_cast<size_t>(page), PROT_NONE));
    for (const std::string& text : {std::string("<r>\xFF\xFE<"), std::string("<r>\xFE\xFF" "A"),
                                   std::string("<r a=\"\xFF\xFE\"/>")}) {
        char *at = pages + page - (text.size() + 1);
        std::memcpy(at, text.c_str(), text.size() + 1);
        MYMXML *doc = mymxmlLoadString(at);
        EXPECT_EQ(nullptr, doc) << text;
        mymxmlDelete(doc);
    }
    ::munmap(pages, static_cast<size_t>(page) * 2);
}

// A closing tag with no element open would close the loader's own holder; what follows
// then has no parent, and the loader leaves it allocated. Such text is refused first.
TEST(RoughEdgesXml, AClosingTagWithNothingOpenIsRefusedAndLeavesNothingAllocated)
{
    const char *bad[] = {"<a/></holder>x<b>", "<a></a></holder>text<b/>"};
    for (const char *t : bad) {
        EXPECT_EQ(nullptr, mymxmlLoadString(t)) << t;
        const size_t before = liveHeapBytes();
        for (int i = 0; i < 200; ++i) mymxmlDelete(mymxmlLoadString(t));
        EXPECT_LT(liveHeapBytes(), before + 1024) << t;
    }
}

TEST(XmlTest, WrapMarginIsOffForLongDocuments)
{
    Doc doc(mymxmlNew("1.0", ""));
    for (int i = 0; i < 40; ++i) {
        std::string path = "/Root/Item<N=\"" + std::to_string(i) + "\">";
        mymxmlSetAttributeValue(doc.p, path.c_str(), "Value", "some fairly long attribute value");
    }
    // Only the line end that closes the document.
    std::string text = save(doc.p);
    EXPECT_GT(text.size(), 2000u);
    EXPECT_EQ(text.size() - 1, text.find('\n'));
}

TEST(XmlAllocTest, BlocksRecordLengthAndOnlyGrow)
{
    char *p = static_cast<char *>(mxml_malloc(10));
    ASSERT_NE(nullptr, p);
    std::memcpy(p, "0123456789", 10);
    int32_t recorded;
    std::memcpy(&recorded, p - 16 + 8, 4);
    EXPECT_EQ(10, recorded);

    EXPECT_EQ(nullptr, mxml_realloc(p, 5));  // shrinking is refused, block kept
    char *q = static_cast<char *>(mxml_realloc(p, 100));
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(0, std::memcmp(q, "0123456789", 10));
    mxml_free(q);

    unsigned char *z = static_cast<unsigned char *>(mxml_calloc(4, 8));
    ASSERT_NE(nullptr, z);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(0, z[i]);
    mxml_free(z);
    EXPECT_EQ(nullptr, mxml_calloc(SIZE_MAX / 2, 4));  // overflow refused
    EXPECT_EQ(nullptr, mxml_malloc(SIZE_MAX - 4));

    char *d = mxml_strdup("text");
    EXPECT_STREQ("text", d);
    mxml_free(d);
    mxml_free(nullptr);
}

TEST(XmlTest, BlanksAroundTheRootAreHarmless)
{
    const char *texts[] = {"\n  <Redirect><Server IP=\"1.2.3.4\"/></Redirect>\n\n  ",
                           "<?xml version=\"1.0\"?>\n<Redirect>\n <Server IP=\"1.2.3.4\"/>\n</Redirect>\n"};
    for (const char *t : texts) {
        Doc doc(mymxmlLoadString(t));
        ASSERT_NE(nullptr, doc.p) << t;
        EXPECT_STREQ("1.2.3.4", mymxmlGetAttributeValue(doc.p, "/Redirect/Server", "IP", nullptr)) << t;
    }
}

// The fuzz target's round trip of a peer's values: the loader drops a byte-order mark
// U+FEFF wherever it stands, so a value holding one (a peer's "&#xFEFF;") reads back
// without it; that is the same value, while any other change is not.
TEST(SmallFaultsXml, AValueHoldingAByteOrderMarkSurvivesTheFuzzTargetsRoundTrip)
{
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        const char *name;
        std::string value;
    } cases[] = {
        {"plain", "abc"},
        {"markup characters", "<a href=\"x\">&amp;'</a>"},
        {"a mark alone", bom},
        {"a mark inside", "a" + bom + "b"},
        {"marks at both ends", bom + "\xE4\xBD\xA0" + bom},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(kvfuzz::valuesSurviveReload({c.value})) << c.name;
    }
    // The same text, read from a peer's reference, as the target meets it.
    Doc peer(mymxmlLoadString("<Root A=\"x&#xFEFF;y\"/>"));
    ASSERT_TRUE(peer.p);
    const char *read = mymxmlGetAttributeValue(peer.p, "/Root", "A", nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(read), "x" + bom + "y");
    EXPECT_TRUE(kvfuzz::valuesSurviveReload({read}));
    // Only the marks are left out of the comparison.
    EXPECT_TRUE(kvfuzz::sameAfterReload("a" + bom + "b", "ab"));
    EXPECT_FALSE(kvfuzz::sameAfterReload("ab", "ac"));
    EXPECT_FALSE(kvfuzz::sameAfterReload("a" + bom + "b", "a b"));
    EXPECT_FALSE(kvfuzz::sameAfterReload("ab", nullptr));
}
