#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv {

// Form-style decoding of an address or field value: every '+' becomes a blank
// first, then each "%XX" escape is decoded. Gives no value when an escape is
// malformed or the decoded bytes are not valid UTF-8.
std::optional<std::string> decodeFromPercentEscapeString(std::string_view text);

// True when the bytes form valid UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool isValidUtf8(std::string_view bytes);

}  // namespace kv
