// Helpers the stand-in's actions share for reading requests and keeping account data.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Standin/Common/Base64Text.h"

namespace standin::data {

inline constexpr int kRefused = 1;
inline constexpr int kSessionGone = 0x48;

// The text or number under `key` as text; empty when absent or of another kind.
std::string field(const nlohmann::json& object, const char* key);
// The leading decimal integer of `text`, 0 when there is none.
long long number(const std::string& text);
// The list under `key`, made when missing.
nlohmann::json& listOf(nlohmann::json& object, const std::string& key);
// The list under `outer`.`inner`, made when missing.
nlohmann::json& listIn(nlohmann::json& data, const char* outer, const std::string& inner);
// One more than the largest numeric "index" of the entries of `lists`.
std::string nextIndex(std::initializer_list<const nlohmann::json*> lists);
// The local time as "yyyy-MM-dd HH:mm:ss".
std::string nowText();
// Within [from, to] as texts; an empty bound is open.
bool within(const std::string& value, const std::string& from, const std::string& to);

}  // namespace standin::data
