/*
 * Reads a leading integer or boolean from text, both starting past the leading whitespace that
 * skipBlanks finds.
 */
#include "Classes/Categories/NumberValue.h"

#include <cctype>
#include <limits>

namespace kv {
namespace {

size_t skipBlanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

}  // namespace

int64_t integerValue(std::string_view text) {
  size_t i = skipBlanks(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // Counted towards the negative side, which holds one more value.
  int64_t n = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const int digit = text[i] - '0';
    // Counting negatively lets the range be checked before each step: when n is already below (min
    // + digit) / 10, n * 10 - digit would pass min, so the result saturates by sign.
    if (n < (kMin + digit) / 10) return negative ? kMin : std::numeric_limits<int64_t>::max();
    n = n * 10 - digit;
  }
  if (negative) return n;
  // A positive text of exactly 2^63 ends at min and saturates to max, since -min does not fit.
  return n == kMin ? std::numeric_limits<int64_t>::max() : -n;
}

bool boolValue(std::string_view text) {
  size_t i = skipBlanks(text);
  if (i == text.size()) return false;
  // Letters count only before any sign: "+y" is false.
  if (std::string_view("YyTt").find(text[i]) != std::string_view::npos) return true;
  if (text[i] == '+' || text[i] == '-') ++i;
  while (i < text.size() && text[i] == '0') ++i;
  return i < text.size() && text[i] >= '1' && text[i] <= '9';
}

}  // namespace kv
