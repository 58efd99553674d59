#include <gtest/gtest.h>

#include "Classes/Web/JsonAction.h"
#include "Classes/Web/WebResult.h"

namespace {

using kv::web::JsonAction;
using kv::web::jsonText;
using nlohmann::ordered_json;

TEST(JsonAction, KeepsTheOrderOfTheFieldsAndAddsNoBlanks) {
  EXPECT_EQ(JsonAction("login", {{"mobilephone", "13800000000"},
                                 {"password", "E10ADC3949BA59ABBE56E057F20F883E"},
                                 {"clientType", "iTotWatch"},
                                 {"deviceId", "DEV-1"}})
                .text(),
            R"({"action":"login","content":{"mobilephone":"13800000000","password":"E10ADC3949BA59ABBE56E057F20F883E","clientType":"iTotWatch","deviceId":"DEV-1"}})");
  EXPECT_EQ(JsonAction("get_baby_info").text(), R"({"action":"get_baby_info","content":{}})");

  // Fields added one by one (a dictionary's entries, say) follow the ones given first; a
  // key given again keeps its place.
  JsonAction action("modify_baby_info", {{"mobilephone", "1"}, {"sessionId", "S"}});
  action.add("zeta", "z").add("alpha", "a").add("mobilephone", "2");
  EXPECT_EQ(action.text(),
            R"({"action":"modify_baby_info","content":{"mobilephone":"2","sessionId":"S","zeta":"z","alpha":"a"}})");
}

TEST(JsonAction, WritesABlankBeforeTheFieldsAsked) {
  JsonAction action("issued_baby_prize", {{"sessionId", "S"}, {"mobilephone", "1\"2"}, {"babyindex", "3"}});
  action.blankBefore("mobilephone");
  EXPECT_EQ(action.text(),
            R"({"action":"issued_baby_prize","content":{"sessionId":"S", "mobilephone":"1\"2","babyindex":"3"}})");
  // A blank before a field that is not there changes nothing.
  EXPECT_EQ(JsonAction("a", {{"k", "v"}}).blankBefore("x").text(), R"({"action":"a","content":{"k":"v"}})");
}

TEST(JsonAction, WritesNumbersListsAndNestedValues) {
  const std::string text = JsonAction("send_topic", {{"count", 20},
                                                     {"offset", "0"},
                                                     {"ok", true},
                                                     {"images", ordered_json::array({"a.jpg", "b\".jpg"})},
                                                     {"size", ordered_json{{"w", 3}, {"h", 2}}}})
                               .text();
  EXPECT_EQ(text,
            R"({"action":"send_topic","content":{"count":20,"offset":"0","ok":true,"images":["a.jpg","b\".jpg"],"size":{"w":3,"h":2}}})");
}

TEST(JsonAction, EscapesEveryStringAsTheSessionAlwaysHas) {
  // Each value, in a key and in a value, is written exactly as jsonQuoted writes it,
  // bytes that are not UTF-8 included (JSON's own writer would refuse those).
  const std::string values[] = {"plain", "张三", "a\"b", "a\\b", "l1\nl2\r\t\b\f", "\x01\x1f", "\x7f",
                                "\",\"x\":\"1", "\xff\xfe bad", "</requestJSON>&amp;"};
  for (const auto& v : values) {
    const std::string quoted = kv::web::jsonQuoted(v);
    EXPECT_EQ(JsonAction("a", {{"k", v}}).text(), R"({"action":"a","content":{"k":)" + quoted + "}}") << v;
    EXPECT_EQ(jsonText(ordered_json{{v, v}}), "{" + quoted + ":" + quoted + "}") << v;
  }
}

TEST(JsonAction, ValuesCannotAddMembers) {
  const std::string text = JsonAction("a", {{"phone", R"(1","sessionId":"forged)"}}).text();
  const auto read = nlohmann::json::parse(text);
  ASSERT_EQ(read["content"].size(), 1u);
  EXPECT_EQ(read["content"]["phone"], R"(1","sessionId":"forged)");
}

}  // namespace
