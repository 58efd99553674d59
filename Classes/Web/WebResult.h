#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Result codes of web-service actions and the helpers every action uses.
namespace kv::web {

enum : int64_t {
  kWebErrorNone = 0,
  kWebErrorNoReply = -1,           // not signed in, no reply element, or an empty reply
  kWebErrorLoginRejectedFirst = 64,  // 64 to 66: the server refuses the sign-in
  kWebErrorLoginRejectedLast = 66,
  kWebErrorSessionExpired = 72,    // session taken over or expired
};

inline bool isLoginRejected(int64_t code) {
  return code >= kWebErrorLoginRejectedFirst && code <= kWebErrorLoginRejectedLast;
}

// Reads a reply's "errorcode": base 16 in the manner of strtoull (white space, a
// sign and "0x" allowed; stops at the first non-digit; no digits gives 0; "-1"
// gives the two's complement).
uint64_t hexFromString(std::string_view text);

// A JSON string literal of `value` with quote, backslash and control characters
// escaped; every other byte (UTF-8 included) as it is, so ordinary values look
// the same on the wire as before.
std::string jsonQuoted(std::string_view value);

// An address from a reply is used only when it is an absolute http or https address.
bool isHttpAddress(std::string_view url);

}  // namespace kv::web
