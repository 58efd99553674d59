/*
 * Tests the XML property-list reader and writer. It reads a fixture written by another tool and
 * writes it back unchanged. A missing or damaged file reads as an empty dictionary with a status,
 * and a table of malformed documents is each refused with a reason. Further tests check date range
 * limits, deep nesting, entity handling, round trips of awkward values, refused text that leaves
 * the old file untouched, cleaning of text, the file mode, the value accessors, and a check by
 * Python's plistlib. readText and wrap are small helpers for comparing file bytes and building
 * documents.
 */
#include "Platform/Core/Log.h"
#include "Platform/Core/PropertyList.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

using namespace platform;
using namespace std::chrono;

namespace {
// Reads the whole file as raw bytes, so a refused write can be checked to leave it byte for byte
// as it was.
std::string readText(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Puts a body inside the XML declaration and a plist element, so each test writes only the part it
// cares about.
std::string wrap(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
}
} // namespace

TEST(PropertyListTest, ReadsFileFromIndependentWriterAndWritesItBackEqual)
{
    // The fixture is found next to the test sources through the KV_TEST_SOURCE_DIR macro,
    // independent of the working directory.
    const std::filesystem::path fixture =
        std::filesystem::path(KV_TEST_SOURCE_DIR) / "fixture-independent.plist";
    const PlistFileResult r = readPropertyListFile(fixture);
    ASSERT_EQ(r.status, PlistFileStatus::Loaded) << r.error;
    const PlistValue& v = r.value;

    // The value holds & and <, which the XML file can only carry escaped; reading must give them
    // back plain.
    EXPECT_EQ(*v.get("RedirectUrl")->string(), "http://10.0.0.5:8080/ws?a=1&b=<2>");
    EXPECT_EQ(v.get("versionInstalled")->integer(), 4);
    EXPECT_EQ(v.get("AutoLogin")->boolean(), true);
    EXPECT_EQ(v.get("Muted")->boolean(), false);
    EXPECT_EQ(v.get("Volume")->real(), 0.75);
    EXPECT_EQ(v.get("Negative")->integer(), INT64_MIN);
    EXPECT_EQ(*v.get("Chinese")->string(), "\xe5\xb9\xbc\xe5\x84\xbf\xe5\x9b\xad \xf0\x9f\x98\x80");
    EXPECT_EQ(v.get("Created")->date(), sys_days{2015y / 6 / 30} + 23h + 59min + 59s);
    std::string all;
    // Blob must decode to every byte value from 0 to 255 in order.
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    EXPECT_EQ(*v.get("Blob")->data(), all);
    const PlistArray& cams = *v.get("Cameras")->array();
    ASSERT_EQ(cams.size(), 2u);
    EXPECT_EQ(*cams[0].get("name")->string(), "Class A");
    EXPECT_EQ(cams[0].get("port")->integer(), 7000);
    EXPECT_TRUE(cams[0].get("flags")->array()->empty());
    // An empty name is still present as a string, not a missing key.
    EXPECT_EQ(*cams[1].get("name")->string(), "");
    // A mixed array compares by value: integer 1, a string and real 3.5.
    EXPECT_EQ(*cams[1].get("flags"), PlistValue(PlistArray{1, "two", 3.5}));
    EXPECT_TRUE(v.get("Empty")->dictionary()->empty());

    TempDir dir;
    const auto out = dir.path() / "copy.plist";
    // Writing the loaded value and reading it again must give an equal value, so nothing read is
    // lost on the way out.
    ASSERT_TRUE(writePropertyListFile(out, v));
    const PlistFileResult again = readPropertyListFile(out);
    ASSERT_EQ(again.status, PlistFileStatus::Loaded) << again.error;
    EXPECT_EQ(again.value, v);
}

TEST(PropertyListTest, MissingFileReadsAsEmptyDictionaryMarkedMissing)
{
    TempDir dir;
    // An absent file is not an error value: the status says Missing and the value is an empty
    // dictionary that callers can fill.
    const PlistFileResult r = readPropertyListFile(dir.path() / "absent.plist");
    EXPECT_EQ(r.status, PlistFileStatus::Missing);
    ASSERT_TRUE(r.value.isDictionary());
    EXPECT_TRUE(r.value.dictionary()->empty());
}

TEST(PropertyListTest, DamagedFileReadsAsEmptyDictionaryMarkedUnreadable)
{
    TempDir dir;
    const auto p = dir.path() / "bad.plist";
    // The document stops inside a string, with no closing tags.
    std::ofstream(p) << wrap("<dict><key>a</key><string>cut off");
    // Collects log output while in scope, so the test can check that the failure names the file.
    ScopedLogCapture log;
    const PlistFileResult r = readPropertyListFile(p);
    EXPECT_TRUE(log.contains("bad.plist")); // the failure is logged, with the file
    EXPECT_EQ(r.status, PlistFileStatus::Unreadable);
    // Unreadable comes with a non-empty reason and still an empty dictionary as its value.
    EXPECT_FALSE(r.error.empty());
    EXPECT_TRUE(r.value.dictionary()->empty());
}

class PropertyListRejectTest : public ::testing::TestWithParam<std::string> {};

// Every parameter must give no value and a non-empty reason.
TEST_P(PropertyListRejectTest, IsRefusedWithReason)
{
    std::string why;
    EXPECT_FALSE(parsePropertyList(GetParam(), &why).has_value());
    EXPECT_FALSE(why.empty());
}

// The cases are text that is not XML, a root that is not plist, an empty plist, two roots, and a
// key without a value or a value without a key. Bad numbers follow: an integer one past INT64_MAX
// (9223372036854775808), an empty integer, a real with two points, and data text whose length is
// not a multiple of four. Then come month 13, February 30, a date without the T…Z form, text
// inside true, an unknown element, text in an array, and markup in a string. The last three
// declare entities: an internal one, an external SYSTEM one, and a nested one that would grow 10,
// 100, 1000 and 10000 characters a level, giving 30000 for &d; used three times.
INSTANTIATE_TEST_SUITE_P(
    Documents, PropertyListRejectTest,
    ::testing::Values(
        std::string("not xml"), std::string("<dict/>"), wrap(""), wrap("<dict/><dict/>"),
        wrap("<dict><key>a</key></dict>"), wrap("<dict><string>x</string></dict>"),
        wrap("<integer>12x</integer>"), wrap("<integer>9223372036854775808</integer>"),
        wrap("<integer></integer>"), wrap("<real>1.5.5</real>"), wrap("<data>Zg=</data>"),
        wrap("<date>2015-13-01T00:00:00Z</date>"), wrap("<date>2015-02-30T00:00:00Z</date>"),
        wrap("<date>2015-01-01 00:00:00</date>"), wrap("<true>x</true>"), wrap("<set/>"),
        wrap("<array>text</array>"), wrap("<string><b>x</b></string>"),
        // Entities declared in the document are not expanded, and not silently dropped.
        std::string("<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e \"boom\">]>"
                    "<plist version=\"1.0\"><string>&e;</string></plist>"),
        std::string("<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                    "<plist version=\"1.0\"><string>&x;</string></plist>"),
        std::string("<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">"
                    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                    "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]><plist version=\"1.0\"><string>&d;&d;&d;</string></plist>")));

TEST(PropertyListTest, DatesOutsideTheClockAreRefusedAndTheEndsRead)
{
    // The clock counts nanoseconds in 64 bits: a date beyond it used to read as another.
    EXPECT_FALSE(parsePropertyList(wrap("<date>2263-01-01T00:00:00Z</date>")).has_value());
    // A signed 64-bit nanosecond count from 1970 reaches back only to late September 1677 and
    // forward to 2262-04-11T23:47:16, so this date and the other three just outside that range
    // must be refused.
    EXPECT_FALSE(parsePropertyList(wrap("<date>1677-09-20T00:00:00Z</date>")).has_value());
    EXPECT_FALSE(parsePropertyList(wrap("<date>0001-01-01T00:00:00Z</date>")).has_value());
    EXPECT_FALSE(parsePropertyList(wrap("<date>9999-12-31T23:59:59Z</date>")).has_value());
    // The two extreme dates just inside the range, and the epoch, must read and be written back as
    // the very same text.
    for (const char* t : {"1677-09-22T00:00:00Z", "2262-04-11T23:47:16Z", "1970-01-01T00:00:00Z"}) {
        const auto v = parsePropertyList(wrap(std::string("<date>") + t + "</date>"));
        ASSERT_TRUE(v.has_value()) << t;
        const auto written = serialisePropertyList(*v);
        ASSERT_TRUE(written.has_value()) << t;
        EXPECT_NE(written->find(std::string("<date>") + t + "</date>"), std::string::npos) << *written;
    }
}

// Five thousand nested arrays must produce no value rather than crash the process.
TEST(PropertyListTest, DeepNestingIsRefusedNotACrash)
{
    std::string body;
    for (int i = 0; i < 5000; ++i)
        body += "<array>";
    for (int i = 0; i < 5000; ++i)
        body += "</array>";
    EXPECT_FALSE(parsePropertyList(wrap(body)).has_value());
}

// The three predefined entities unescape, the hex character reference x4E2D becomes its three
// UTF-8 bytes, and CDATA passes through unparsed; a DOCTYPE with only a SYSTEM identifier and no
// declared entities is accepted.
TEST(PropertyListTest, PredefinedEntitiesAndCharacterReferencesRead)
{
    const auto v = parsePropertyList(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist SYSTEM \"plist.dtd\">\n<plist version=\"1.0\">"
        "<string>a&amp;b&lt;c&gt;&#x4E2D;<![CDATA[<raw>]]></string></plist>");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v->string(), "a&b<c>\xe4\xb8\xad<raw>");
}

// Tab, newline and CR stay as they are, markup survives escaping, and outer spaces are kept. The
// reals 0.1 and 1e300 come back exact, as do INT64_MAX, a date before 1970, bytes containing NUL,
// and empty nested containers.
TEST(PropertyListTest, ValuesRoundTripThroughText)
{
    PlistDictionary d;
    d["tabs and lines"] = "a\tb\nc\r\nd";
    d["markup"] = "<a href=\"x\">&amp;</a>";
    d["spaces"] = "  padded  ";
    d["tenth"] = 0.1;
    d["huge"] = 1e300;
    d["negzero"] = -0.0;
    d["int"] = std::int64_t{INT64_MAX};
    d["when"] = PlistDate{sys_days{1969y / 12 / 31} + 23h};
    d["bytes"] = PlistData{std::string("\0\x01\xfe", 3)};
    d["nested"] = PlistArray{PlistDictionary{}, PlistArray{}, true};
    const PlistValue v(d);
    const auto text = serialisePropertyList(v);
    ASSERT_TRUE(text.has_value());
    const auto back = parsePropertyList(*text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, v);
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is checked on its own.
    EXPECT_TRUE(std::signbit(*back->get("negzero")->real()));
}

TEST(PropertyListTest, UnwritableTextIsRefusedAndOldFileKept)
{
    TempDir dir;
    const auto p = dir.path() / "keep.plist";
    PlistValue good;
    good.set("name", "kept");
    ASSERT_TRUE(writePropertyListFile(p, good));
    const std::string before = readText(p);
    ScopedLogCapture log;

    // A BEL control character, bytes that are not UTF-8, an overlong encoding and an embedded NUL
    // are each refused, both as a value and as a key.
    for (const std::string& bad : {std::string("bell\x07"), std::string("\xff\xfe"),
                                  std::string("\xc0\xaf"), std::string("nul\0x", 5)}) {
        PlistValue v;
        v.set("name", bad);
        EXPECT_FALSE(serialisePropertyList(v).has_value());
        EXPECT_FALSE(writePropertyListFile(p, v));
        PlistValue k;
        k.set(bad, "value in a bad key");
        EXPECT_FALSE(writePropertyListFile(p, k));
    }
    // After all the refusals the folder holds only keep.plist, so the count is 1 and the file's
    // bytes are unchanged.
    EXPECT_EQ(readText(p), before);
    // No temporary files left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(PropertyListTest, TextsCleanedForTheFileKeepAllTheyCanAndAreWritten)
{
    // Each case pairs the input with what propertyListText keeps. Control characters other than
    // tab, LF and CR are dropped, as are invalid or overlong bytes, a multibyte sequence cut short
    // at the end, and U+FFFE and U+FFFF; valid multibyte text and emoji are kept.
    const struct {
        std::string text;
        std::string kept;
    } cases[] = {
        {"Li\x01Na", "LiNa"},
        {std::string("nul\0x", 5), "nulx"},
        {"tab\tline\ncr\r", "tab\tline\ncr\r"},
        {"王\x1f伟", "王伟"},
        {"bad\xff\xfe" "bytes", "badbytes"},
        {"over\xc0\xaflong", "overlong"},
        {"cut\xe7\x8e", "cut"},
        {"\xef\xbf\xbe\xef\xbf\xbf" "end", "end"}, // U+FFFE, U+FFFF
        {"😀 ok", "😀 ok"},
    };
    for (const auto& c : cases) {
        const std::string cleaned = propertyListText(c.text);
        EXPECT_EQ(cleaned, c.kept);
        PlistValue v;
        v.set("name", cleaned);
        // Whatever the cleaning keeps must then serialise, so cleaned text never hits the refusal
        // shown above.
        EXPECT_TRUE(serialisePropertyList(v).has_value()) << c.kept;
    }
}

TEST(PropertyListTest, WriteAppliesRequestedMode)
{
    TempDir dir;
    const auto p = dir.path() / "private.plist";
    // Mode 0600, masked with perms::all, leaves exactly owner read and write.
    ASSERT_TRUE(writePropertyListFile(p, PlistValue(), 0600));
    EXPECT_EQ(std::filesystem::status(p).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(PlistValueTest, AccessorsAnswerOnlyForTheirType)
{
    const PlistValue i(5);
    EXPECT_EQ(i.integer(), 5);
    // real() also answers for an integer, so 5 reads as 5.0, while string, boolean and get give
    // null or nullopt.
    EXPECT_EQ(i.real(), 5.0);
    EXPECT_EQ(i.string(), nullptr);
    EXPECT_EQ(i.boolean(), std::nullopt);
    EXPECT_EQ(i.get("x"), nullptr);
    PlistValue s("text");
    EXPECT_EQ(s.integer(), std::nullopt);
    // set on a string replaces it with a dictionary; remove returns true the first time and false
    // once the key is gone.
    s.set("k", true); // becomes a dictionary
    EXPECT_EQ(s.get("k")->boolean(), true);
    EXPECT_TRUE(s.remove("k"));
    EXPECT_FALSE(s.remove("k"));
}

TEST(PlistValueTest, AnyIntegerTypeBuildsAnInteger)
{
    EXPECT_EQ(PlistValue(std::size_t{7}).integer(), 7);
    EXPECT_EQ(PlistValue(short{-3}).integer(), -3);
    // A value above INT64_MAX is clamped to INT64_MAX rather than wrapping to -1.
    EXPECT_EQ(PlistValue(std::uint64_t{UINT64_MAX}).integer(), INT64_MAX);
    EXPECT_EQ(PlistValue(true).type(), PlistType::Boolean);
}

TEST(PropertyListTest, WrittenFileIsReadByAnIndependentReader)
{
    // The test skips unless a python3 with plistlib can be run here.
    if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no python3 with plistlib here";
    TempDir dir;
    const auto p = dir.path() / "ours.plist";
    PlistValue v;
    v.set("s", "a&b<c> \xe5\xb9\xbc");
    v.set("i", std::int64_t{-42});
    v.set("r", 1e300);
    v.set("t", true);
    v.set("d", PlistDate{sys_days{2024y / 2 / 29} + 12h + 30min + 5s});
    v.set("b", PlistData{std::string("\0\xff", 2)});
    v.set("a", PlistArray{PlistDictionary{}, 1});
    ASSERT_TRUE(writePropertyListFile(p, v));
    // The assertion compares the whole loaded dictionary, and the script exits non-zero if it
    // fails; the leap-day date is compared as a datetime with no time zone.
    const std::string check =
        "python3 -c \"import plistlib,sys,datetime; d=plistlib.load(open(sys.argv[1],'rb')); "
        "assert d=={'s':'a&b<c> \\u5e7c','i':-42,'r':1e300,'t':True,"
        "'d':datetime.datetime(2024,2,29,12,30,5),'b':b'\\x00\\xff','a':[{},1]}, d\" " +
        p.string();
    EXPECT_EQ(std::system(check.c_str()), 0);
}
