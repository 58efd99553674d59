/*
 * Checks the category helpers: percent-decoding, reading and writing dates by pattern in the local
 * zone, the documents folder under a data root, and reading a leading number as an integer or a
 * bool. Each table-driven test loops over its rows and streams the input into the failure message,
 * so a failing row names itself. The date tests rely on the process running in a UTC+8 zone.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "Classes/Categories/DateAdditions.h"
#include "Classes/Categories/DocumentPath.h"
#include "Classes/Categories/NumberValue.h"
#include "Classes/Categories/PercentEscape.h"
#include "Platform/Core/Paths.h"

namespace {

// One decoding row: an expected nullopt means the input must give no value at all, which is not
// the same as an empty string.
struct DecodeCase {
  const char* input;
  std::optional<std::string> expected;
};

TEST(PercentEscape, DecodesPlusAndEscapesOrGivesNoValue) {
  const DecodeCase cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a+b%20c", "a b c"},
      {"%2B", "+"},  // an escaped plus stays a plus
      {"http%3A%2F%2Fh%2Fa%20b.png", "http://h/a b.png"},
      {"%E4%B8%AD%e6%96%87", "中文"},
      {"%FF", std::nullopt},         // not UTF-8
      {"%C0%AF", std::nullopt},      // overlong form
      {"%ED%A0%80", std::nullopt},   // surrogate
      {"%E4%B8", std::nullopt},      // cut sequence
      {"%zz", std::nullopt},
      {"abc%4", std::nullopt},
      {"abc%", std::nullopt},
  };
  for (const auto& c : cases) {
    // Streaming the input names the failing row among many similar escapes.
    EXPECT_EQ(kv::decodeFromPercentEscapeString(c.input), c.expected) << c.input;
  }
}

TEST(DateAdditions, ReadsPatternInLocalZone) {
  // The tests run with TZ=CST-8 (UTC+8, a POSIX zone that needs no zone files).
  const auto d = kv::dateFromStr("yyyy-MM-dd HH:mm:ss", "1970-01-01 08:00:00");
  ASSERT_TRUE(d.has_value());
  // Local 08:00 on the epoch's day in UTC+8 is 00:00 UTC, so the time_t is 0.
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*d), 0);
  const auto e = kv::dateFromStr("yyyyMMddHHmmss", "20141231235959");
  ASSERT_TRUE(e.has_value());
  // 2014-12-31 23:59:59 local is 15:59:59 UTC: 2015-01-01 00:00 UTC is 1420070400, less 28800
  // seconds and one more gives 1420041599.
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*e), 1420041599);
}

TEST(DateAdditions, RejectsTextsThatDoNotMatchOrDoNotExist) {
  const char* bad[] = {"2014-13-01 00:00:00", "2014-02-30 00:00:00", "2014-01-01 24:00:00",
                       "2014-01-01 00:60:00", "2014-01-01",          "2014-01-01 00:00:00x",
                       "2014/01/01 00:00:00", "",                    "201a-01-01 00:00:00",
                       // Beyond what the clock holds: read before as another date.
                       "4052-12-31 00:00:00", "9999-01-01 00:00:00", "1000-01-01 00:00:00"};
  for (const char* text : bad) {
    EXPECT_FALSE(kv::dateFromStr("yyyy-MM-dd HH:mm:ss", text).has_value()) << text;
  }
}

TEST(DateAdditions, WritesPatternInLocalZoneAndRoundTrips) {
  const auto epoch = std::chrono::system_clock::from_time_t(0);
  EXPECT_EQ(kv::stringFromDateFormat(epoch, "yyyyMMddHHmmss"), "19700101080000");
  // The 999 ms are dropped, because the text keeps only whole seconds and stays at 08:00:00.
  EXPECT_EQ(kv::stringFromDateFormat(epoch + std::chrono::milliseconds(999), "yyyy-MM-dd HH:mm:ss"),
            "1970-01-01 08:00:00");
  const auto t = std::chrono::system_clock::from_time_t(1418373045);
  const auto text = kv::stringFromDateFormat(t, "yyyy-MM-dd HH:mm:ss");
  EXPECT_EQ(text, "2014-12-12 16:30:45");
  // Reading the written text back gives exactly t, since t has no fraction of a second.
  EXPECT_EQ(kv::dateFromStr("yyyy-MM-dd HH:mm:ss", text), t);
}

TEST(DocumentPath, IsTheDocumentsFolderOfTheDataRoot) {
  const auto root = std::filesystem::path(KV_TEST_RUN_DIR) / "docroot";
  // Removing the folder first lets the is_directory check show that documentPath creates it.
  std::filesystem::remove_all(root);
  platform::Paths::setDataRoot(root);
  const std::filesystem::path docs = kv::documentPath();
  EXPECT_EQ(docs, root / "Documents");
  EXPECT_TRUE(std::filesystem::is_directory(docs));
  platform::Paths::setDataRoot({});
}

}  // namespace

namespace {

TEST(NumberValue, ReadsTheLeadingNumberAsThePlatformDoes) {
  const struct {
    const char* text;
    int64_t integer;
    bool boolean;
  } cases[] = {
      {"", 0, false},
      {"0", 0, false},
      {"12", 12, true},
      {"  7abc", 7, true},
      {"-1", -1, true},
      {"+3", 3, true},
      {"0009", 9, true},
      {"000", 0, false},
      {"abc", 0, false},
      {"YES", 0, true},
      {"yes", 0, true},
      {"true", 0, true},
      {"NO", 0, false},
      {"false", 0, false},
      {" T", 0, true},
      {"- 1", 0, false},
      {"99999999999999999999", INT64_MAX, true},
      {"-99999999999999999999", INT64_MIN, true},
      {"-9223372036854775808", INT64_MIN, true},
      {"9223372036854775807", INT64_MAX, true},
  };
  for (const auto& c : cases) {
    // Text that overflows clamps to INT64_MAX or INT64_MIN, and a sign must touch its digit, so "-
    // 1" reads 0.
    EXPECT_EQ(kv::integerValue(c.text), c.integer) << '"' << c.text << '"';
    // Per the table, boolValue is true for a non-zero leading number or a leading Y, y, T or t
    // after spaces, so "000" is false and "0009" is true.
    EXPECT_EQ(kv::boolValue(c.text), c.boolean) << '"' << c.text << '"';
  }
}

}  // namespace
