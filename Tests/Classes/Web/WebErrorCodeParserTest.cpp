/*
 * Exercises WebErrorCodeParser's static table. It loads an XML file of codes for the preferred
 * language, then formats a code's text with the code written in hex. Language and table are static
 * state, so TearDown clears both and one test's load cannot carry into the next. Tests cover known
 * and unknown codes, the choice of language, a file that breaks partway, empty text elements, and
 * finding the shipped table among the resources.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "Classes/Web/WebErrorCodeParser.h"

namespace {

using kv::web::WebErrorCodeParser;

class WebErrorCodeParserTest : public ::testing::Test {
 protected:
  void TearDown() override {
    WebErrorCodeParser::setPreferredLanguage(std::nullopt);
    WebErrorCodeParser::setCode2Desc({});
  }
  std::filesystem::path fixture() const { return std::filesystem::path(KV_TEST_SOURCE_DIR) / "fixtures/WebErrocode.xml"; }
};

TEST_F(WebErrorCodeParserTest, KnownCodeGetsItsTextAndTheCodeInHex) {
  WebErrorCodeParser::setPreferredLanguage("zh-Hans");
  ASSERT_TRUE(WebErrorCodeParser::loadErrorCodeXMLFile(fixture()));
  // Code 72 is 0x48. The hex is padded to at least four digits, and 0x12345 shows all five digits.
  EXPECT_EQ(WebErrorCodeParser::errorDescription(72), "会话已过期(错误码: 0x0048)。");
  // A text that the parser reports in pieces (around a reference) is kept whole.
  EXPECT_EQ(WebErrorCodeParser::errorDescription(0x41), "密码&账号(错误码: 0x0041)。");
  EXPECT_EQ(WebErrorCodeParser::errorDescription(0x12345), "大(错误码: 0x12345)。");
}

TEST_F(WebErrorCodeParserTest, UnknownCodeGetsTheGeneralText) {
  WebErrorCodeParser::setPreferredLanguage("zh-Hans");
  ASSERT_TRUE(WebErrorCodeParser::loadErrorCodeXMLFile(fixture()));
  // -1 appears as 0xffffffff. Codes missing from the table get the general text, followed by their
  // own hex.
  EXPECT_EQ(WebErrorCodeParser::errorDescription(-1), "未知错误，请重新登陆再试(错误码: 0xffffffff)。");
  EXPECT_EQ(WebErrorCodeParser::errorDescription(7), "未知错误，请重新登陆再试(错误码: 0x0007)。");
}

TEST_F(WebErrorCodeParserTest, LanguageIsEnglishOnlyForExactlyEn) {
  const struct {
    const char* language;
    const char* text;
  } cases[] = {{"en", "Session expired(错误码: 0x0048)。"},
               {"en-US", "会话已过期(错误码: 0x0048)。"},
               {"fr", "会话已过期(错误码: 0x0048)。"}};
  // The language is set before each load. Only the exact tag "en" gives the English text; "en-US"
  // and "fr" get the Chinese one.
  for (const auto& c : cases) {
    WebErrorCodeParser::setPreferredLanguage(c.language);
    ASSERT_TRUE(WebErrorCodeParser::loadErrorCodeXMLFile(fixture()));
    EXPECT_EQ(WebErrorCodeParser::errorDescription(72), c.text) << c.language;
  }
}

TEST_F(WebErrorCodeParserTest, BrokenFileKeepsEntriesReadBeforeTheError) {
  // The text stops being valid XML at <oops>, yet the load still succeeds and keeps 0x40 and 0x41,
  // read before that point. The Number attribute is read as hex.
  const auto path = std::filesystem::path(KV_TEST_RUN_DIR) / "broken-web.xml";
  std::ofstream(path) << "<r><ErrorCode Number=\"40\"><LID_0804>A</LID_0804></ErrorCode>"
                         "<ErrorCode Number=\"41\"><LID_0804>B</LID_0804><oops></r>";
  WebErrorCodeParser::setPreferredLanguage("zh");
  ASSERT_TRUE(WebErrorCodeParser::loadErrorCodeXMLFile(path));
  const auto table = WebErrorCodeParser::code2Desc();
  EXPECT_EQ(table.at(0x40), "A");
  EXPECT_EQ(table.at(0x41), "B");
  // Loading a missing file returns false and leaves the table empty, so the entries from the
  // earlier load are gone.
  EXPECT_FALSE(WebErrorCodeParser::loadErrorCodeXMLFile(path.string() + ".missing"));
  EXPECT_TRUE(WebErrorCodeParser::code2Desc().empty());
}

// An empty text element gives its code no text, in either of its forms: the message is
// the unknown-code one, not the code's number with nothing before it.
class LastFaultsEmptyLanguage : public WebErrorCodeParserTest {};

TEST_F(LastFaultsEmptyLanguage, AnEmptyLanguageElementStoresNothing) {
  const auto path = std::filesystem::path(KV_TEST_RUN_DIR) / "empty-web.xml";
  // 0x48 has an empty Chinese element beside an English one, and 0x49 a self-closing one. Under
  // zh-Hans neither gets an entry, while 0x4A does.
  std::ofstream(path) << "<r><ErrorCode Number=\"48\"><LID_0804></LID_0804><LID_0409>Expired</LID_0409></ErrorCode>"
                         "<ErrorCode Number=\"49\"><LID_0804/></ErrorCode>"
                         "<ErrorCode Number=\"4A\"><LID_0804>有</LID_0804></ErrorCode></r>";
  WebErrorCodeParser::setPreferredLanguage("zh-Hans");
  ASSERT_TRUE(WebErrorCodeParser::loadErrorCodeXMLFile(path));
  EXPECT_EQ(WebErrorCodeParser::code2Desc().count(0x48), 0u);
  EXPECT_EQ(WebErrorCodeParser::code2Desc().count(0x49), 0u);
  EXPECT_EQ(WebErrorCodeParser::errorDescription(72), "未知错误，请重新登陆再试(错误码: 0x0048)。");
  EXPECT_EQ(WebErrorCodeParser::errorDescription(0x49), "未知错误，请重新登陆再试(错误码: 0x0049)。");
  // The hex in the message is written in lower case, as 0x004a shows.
  EXPECT_EQ(WebErrorCodeParser::errorDescription(0x4A), "有(错误码: 0x004a)。");
}

TEST_F(WebErrorCodeParserTest, ShippedTableIsFoundAmongTheResources) {
  WebErrorCodeParser::setPreferredLanguage("zh-Hans");
  // intCode2DescParser locates and loads the shipped file itself; the test only checks that a few
  // codes are present.
  WebErrorCodeParser::intCode2DescParser();
  const auto table = WebErrorCodeParser::code2Desc();
  for (int64_t code : {0x40, 0x41, 0x42, 0x48}) EXPECT_EQ(table.count(code), 1u) << code;
}

}  // namespace
