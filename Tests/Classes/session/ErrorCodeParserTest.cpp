/*
 * Checks the static error-code table that ErrorCodeParser builds from an XML file, and the texts
 * it formats from that table. The preferred language and the loaded table are shared static state.
 * Each test starts with Chinese texts loaded from the fixture and ends with both cleared. The
 * English test sets its language and then loads the file again.
 */
#include <gtest/gtest.h>

#include "Classes/session/ErrorCodeParser.h"

namespace {

using kv::ErrorCodeParser;

class ErrorCodeParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorCodeParser::setPreferredLanguage("zh-Hans");
    ASSERT_TRUE(ErrorCodeParser::loadErrorCodeXMLFile(std::string(KV_TEST_SOURCE_DIR) + "/fixtures/Errocode.xml"));
  }
  void TearDown() override {
    // Clearing both keeps the shipped-resource test, and any later suite, from inheriting the
    // fixture's Chinese table.
    ErrorCodeParser::setPreferredLanguage(std::nullopt);
    ErrorCodeParser::setCode2Desc({});
  }
};

TEST_F(ErrorCodeParserTest, GeneralElementSetsTheRadixOfTheCodesThatFollow) {
  const auto table = ErrorCodeParser::code2Desc();
  EXPECT_EQ(table.at(1), "十进制");    // "1F" in base 10 reads as 1
  EXPECT_EQ(table.at(31), "十六进制");  // "1F" in base 16
  EXPECT_EQ(table.at(9001), "没有资源");
}

TEST_F(ErrorCodeParserTest, TextsShowTheCodeInDecimalOrUnknownInHex) {
  EXPECT_EQ(ErrorCodeParser::errorDescription(9001), "没有资源(错误码: 9001)。");
  // 9002 has no text in the fixture, so the generic failure text shows it in hex: 9002 = 0x232a.
  EXPECT_EQ(ErrorCodeParser::errorDescription(9002), "操作失败(错误码: 0x232a)。");
  // A negative code shows as its 32-bit two's complement: 2^32 - 3001 = 0xfffff447.
  EXPECT_EQ(ErrorCodeParser::errorDescription(-3001), "操作失败(错误码: 0xfffff447)。");
}

TEST_F(ErrorCodeParserTest, EnglishTextsForExactlyEn) {
  ErrorCodeParser::setPreferredLanguage("en");
  ASSERT_TRUE(ErrorCodeParser::loadErrorCodeXMLFile(std::string(KV_TEST_SOURCE_DIR) + "/fixtures/Errocode.xml"));
  EXPECT_EQ(ErrorCodeParser::errorDescription(9001), "no resource(错误码: 9001)。");
  // The reload replaced the Chinese table instead of merging into it; otherwise code 1 would still
  // be present.
  EXPECT_EQ(ErrorCodeParser::code2Desc().count(1), 0u);  // no English text for it
}

TEST_F(ErrorCodeParserTest, ShippedTableIsFoundAmongTheResources) {
  ErrorCodeParser::intCode2DescParser();
  const auto table = ErrorCodeParser::code2Desc();
  for (int64_t code : {-1, 9001, 9002, 9003, 9004, 36876}) EXPECT_EQ(table.count(code), 1u) << code;
}

}  // namespace
