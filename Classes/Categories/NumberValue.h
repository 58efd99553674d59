#pragma once

#include <cstdint>
#include <string_view>

namespace kv {

// The number at the start of a text, as the platform reads one: leading blanks
// skipped, an optional sign, then decimal digits up to the first other character; 0
// when there are none. Values beyond 64 bits saturate.
int64_t integerValue(std::string_view text);

// A text as the platform reads a boolean: leading blanks skipped, then "Y", "y", "T"
// or "t", or a number (sign and leading zeros skipped) that begins with 1 to 9.
bool boolValue(std::string_view text);

}  // namespace kv
