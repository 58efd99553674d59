/*
 * Turns ordered JSON into compact text with keys in insertion order, quoting strings through
 * jsonQuoted. A JsonAction holds an object with "action" and "content" keys and adds fields inside
 * "content". Its text() is plain compact output unless blanks were asked for before given keys or
 * before the closing braces; then it writes the object itself, inserting those blanks.
 */
#include "Classes/Web/JsonAction.h"

#include <algorithm>

#include "Classes/Web/WebResult.h"

namespace kv::web {
namespace {

// Recursive, with no spaces anywhere; numbers, booleans and null are left to dump().
void writeJson(const nlohmann::ordered_json& value, std::string& out) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        out += jsonQuoted(it.key());
        out.push_back(':');
        writeJson(it.value(), out);
      }
      out.push_back('}');
      break;
    }
    case nlohmann::ordered_json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        writeJson(element, out);
      }
      out.push_back(']');
      break;
    }
    case nlohmann::ordered_json::value_t::string:
      // Not dump(): it refuses bytes that are not UTF-8, which the texts we send have
      // always carried through unchanged.
      out += jsonQuoted(value.get_ref<const std::string&>());
      break;
    default:
      out += value.dump();
  }
}

}  // namespace

std::string jsonText(const nlohmann::ordered_json& value) {
  std::string out;
  writeJson(value, out);
  return out;
}

JsonAction::JsonAction(std::string_view action, std::initializer_list<Field> fields)
    : json_{{"action", std::string(action)}, {"content", nlohmann::ordered_json::object()}} {
  // Fields go through add, so a repeated key keeps its first position and takes the last value.
  for (const auto& [key, value] : fields) add(key, value);
}

JsonAction& JsonAction::add(std::string_view key, nlohmann::ordered_json value) {
  json_["content"][std::string(key)] = std::move(value);
  return *this;
}

JsonAction& JsonAction::blankBefore(std::string_view key) {
  blankBefore_.emplace_back(key);
  return *this;
}

JsonAction& JsonAction::blankBeforeEnd() {
  blankBeforeEnd_ = true;
  return *this;
}

std::string JsonAction::text() const {
  if (blankBefore_.empty() && !blankBeforeEnd_) return jsonText(json_);
  // Example: action "a", content {"x":1,"y":2}, blankBefore("y") and blankBeforeEnd() give
  // {"action":"a","content":{"x":1, "y":2 }}.
  std::string out = "{\"action\":" + jsonText(json_["action"]) + ",\"content\":{";
  const auto& content = json_["content"];
  bool first = true;
  for (auto it = content.begin(); it != content.end(); ++it) {
    if (!first) out.push_back(',');
    first = false;
    // A key named in blankBefore that is not in content adds nothing, and each blank goes after
    // the comma, just before the key's quote.
    if (std::find(blankBefore_.begin(), blankBefore_.end(), it.key()) != blankBefore_.end())
      out.push_back(' ');
    out += jsonQuoted(it.key());
    out.push_back(':');
    writeJson(it.value(), out);
  }
  return out + (blankBeforeEnd_ ? " }}" : "}}");
}

}  // namespace kv::web
