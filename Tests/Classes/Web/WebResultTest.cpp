/*
 * Table checks of three helpers. hexFromString reads like the C library's base-16 conversion:
 * leading space, a sign and 0x are allowed, reading stops at the first non-hex character, and
 * empty or non-hex text gives 0. jsonQuoted escapes only quotes, backslashes and control
 * characters. isHttpAddress accepts only absolute http or https URLs with a host.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Classes/Web/WebResult.h"

namespace {

using namespace kv::web;

TEST(HexFromString, ReadsLikeTheCLibrary) {
  const struct {
    const char* text;
    int64_t expected;
  } cases[] = {{"0", 0},     {"48", 72},   {"0x41", 65}, {" 2a", 42}, {"zz", 0}, {"", 0},
               {"-1", -1},   {"A1", 161},  {"40", 64},   {"42xyz", 66}, {"+10", 16}, {"0X1f", 31}};
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int64_t>(hexFromString(c.text)), c.expected) << c.text;
  }
}

TEST(JsonQuoted, EscapesOnlyWhatJsonNeeds) {
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {
      {"13800000000", R"("13800000000")"},
      {"张三", "\"张三\""},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"l1\nl2\r\t", R"("l1\nl2\r\t")"},
      {"\x01", R"("\u0001")"},
      {"ab\bcd\fe\x1f", R"("ab\bcd\fe\u001f")"},
      {"\",\"x\":\"1", R"("\",\"x\":\"1")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonQuoted(c.value), c.expected) << c.value;
    // Whatever the value, it reads back as one string equal to itself.
    const auto parsed = nlohmann::json::parse(jsonQuoted(c.value));
    EXPECT_EQ(parsed.get<std::string>(), c.value);
  }
}

TEST(IsHttpAddress, AcceptsOnlyAbsoluteHttpAndHttps) {
  EXPECT_TRUE(isHttpAddress("http://127.0.0.1:1/x"));
  EXPECT_TRUE(isHttpAddress("HTTPS://example.org"));
  EXPECT_FALSE(isHttpAddress("ftp://example.org/x"));
  EXPECT_FALSE(isHttpAddress("file:///etc/passwd"));
  EXPECT_FALSE(isHttpAddress("/relative/path"));
  EXPECT_FALSE(isHttpAddress("http://"));
  // A space inside the host is refused, and so is a scheme with nothing after it.
  EXPECT_FALSE(isHttpAddress("http://a b/"));
  EXPECT_FALSE(isHttpAddress(""));
}

}  // namespace
