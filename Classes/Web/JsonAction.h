#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// Building the JSON text of a web-service action.
namespace kv::web {

// The text of `value` as the web service reads it: object members in the order they
// were added, no blanks, every string (keys included) written by jsonQuoted, so quote,
// backslash and control characters are escaped and every other byte, UTF-8 or not,
// goes out as it is. Numbers, booleans and null are written as JSON writes them.
std::string jsonText(const nlohmann::ordered_json& value);

// One action: {"action":<name>,"content":{<fields in the order given>}}. Values are
// strings, numbers, booleans or nested ordered JSON (lists of pictures, say); the wire
// order is the order of the calls, so a text reads as the server's documentation lists
// its fields:
//
//   JsonAction("keepalive", {{"sessionId", session}}).text()
//   JsonAction action("modify_baby_info", {{"mobilephone", phone}, {"sessionId", session}});
//   for (const auto& [key, value] : extra) action.add(key, value);
class JsonAction {
 public:
  using Field = std::pair<std::string_view, nlohmann::ordered_json>;

  explicit JsonAction(std::string_view action, std::initializer_list<Field> fields = {});

  // Appends a field to "content"; a key given again keeps its place and takes the new value.
  JsonAction& add(std::string_view key, nlohmann::ordered_json value);
  // Writes a blank before the member `key` of "content", as a few actions have always
  // been sent ({"sessionId":"…", "mobilephone":"…"}); the server reads both alike.
  JsonAction& blankBefore(std::string_view key);
  // Writes a blank before the closing braces ("…] }}"), as "send_topic" has always been
  // sent.
  JsonAction& blankBeforeEnd();

  // The request text for the "requestJSON" element.
  std::string text() const;
  const nlohmann::ordered_json& json() const { return json_; }

 private:
  nlohmann::ordered_json json_;
  std::vector<std::string> blankBefore_;
  bool blankBeforeEnd_ = false;
};

}  // namespace kv::web
