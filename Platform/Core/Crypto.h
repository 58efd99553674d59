// Base64 and MD5 helpers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Standard alphabet with "=" padding, no line breaks.
std::string base64Encode(std::string_view bytes);
// Strict: standard alphabet, length a multiple of 4 once CR/LF are left out, padding only
// at the end. Anything else is nullopt.
std::optional<std::string> base64Decode(std::string_view text);

// MD5 of `bytes` as 32 upper-case hexadecimal digits.
std::string md5HexUpper(std::string_view bytes);
// The 16 raw digest bytes.
std::string md5Raw(std::string_view bytes);

} // namespace platform
