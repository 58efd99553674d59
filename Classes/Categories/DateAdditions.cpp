/*
 * Parses and formats local-time dates with one shared tokenizer that splits a pattern into runs of
 * field letters and single literal characters. dateFromStr walks the tokens over the text, reads
 * each field as exactly its width of digits into a values array indexed by the Field enumerators,
 * then lets mktime confirm that the moment exists and checks it against the clock's range.
 * stringFromDateFormat fills the same kind of array from localtime_r and writes each token back,
 * zero-padded to its width.
 */
#include "Classes/Categories/DateAdditions.h"

#include <charconv>
#include <ctime>
#include <system_error>
#include <vector>

namespace kv {
namespace {

// The order matters: Year to Second are 1 to 6 and index the values arrays directly, and slot 0
// belongs to Literal and is never used.
enum class Field { Literal, Year, Month, Day, Hour, Minute, Second };

struct Token {
  Field field;
  int width;     // digits for a field
  char literal;  // for Literal
};

// Each run of one field letter becomes one token whose width is the run's length, so "yyyyMMdd"
// gives widths 4, 2 and 2; every other character becomes its own literal token, repeats included.
std::vector<Token> tokenize(std::string_view pattern) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    Field f = Field::Literal;
    switch (c) {
      case 'y': f = Field::Year; break;
      case 'M': f = Field::Month; break;
      case 'd': f = Field::Day; break;
      case 'H': f = Field::Hour; break;
      case 'm': f = Field::Minute; break;
      case 's': f = Field::Second; break;
      default: break;
    }
    if (f == Field::Literal) {
      tokens.push_back({Field::Literal, 0, c});
      i += 1;
    } else {
      const int width = (f == Field::Year && run == 4) ? 4 : static_cast<int>(run);
      tokens.push_back({f, width, 0});
      i += run;
    }
  }
  return tokens;
}

}  // namespace

std::optional<Date> dateFromStr(std::string_view pattern, std::string_view text) {
  // Defaults for fields the pattern leaves out: 1970-01-01 00:00:00.
  int values[7] = {0, 1970, 1, 1, 0, 0, 0};
  size_t pos = 0;
  for (const Token& t : tokenize(pattern)) {
    if (t.field == Field::Literal) {
      // A literal must match exactly, and text that ends before it fails.
      if (pos >= text.size() || text[pos] != t.literal) return std::nullopt;
      ++pos;
      continue;
    }
    // Fixed-width numbers: patterns like "yyyyMMddHHmmss" have no separators.
    if (text.size() - pos < static_cast<size_t>(t.width)) return std::nullopt;
    int v = 0;
    // Exactly width digits are read, with no sign: against "HH", "07" gives 7 and "7" fails.
    for (int k = 0; k < t.width; ++k) {
      const char c = text[pos + static_cast<size_t>(k)];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    pos += static_cast<size_t>(t.width);
    values[static_cast<int>(t.field)] = v;
  }
  // Text left after the last token refuses the match, as "2024-01-05x" against "yyyy-MM-dd".
  if (pos != text.size()) return std::nullopt;

  std::tm tm{};
  tm.tm_year = values[1] - 1900;
  tm.tm_mon = values[2] - 1;
  tm.tm_mday = values[3];
  tm.tm_hour = values[4];
  tm.tm_min = values[5];
  tm.tm_sec = values[6];
  // A negative tm_isdst lets mktime decide whether daylight saving applies at that local time.
  tm.tm_isdst = -1;
  // A copy of the requested fields, compared after mktime rewrites tm.
  const std::tm asked = tm;
  const std::time_t t = std::mktime(&tm);
  // mktime normalises out-of-range fields; a date that moved did not exist.
  if (tm.tm_year != asked.tm_year || tm.tm_mon != asked.tm_mon || tm.tm_mday != asked.tm_mday ||
      tm.tm_hour != asked.tm_hour ||
      tm.tm_min != asked.tm_min || tm.tm_sec != asked.tm_sec) {
    // For example 31 April comes back from mktime as 1 May, so month and day differ and the text
    // is refused.
    return std::nullopt;
  }
  // The clock counts nanoseconds in 64 bits (1677-09-21 to 2262-04-11); a year such as
  // 9999 from a peer's text lies beyond it and would wrap round to another date.
  using Clock = std::chrono::system_clock;
  // Whole seconds inside the clock's range: the ceiling of its minimum and the floor of its
  // maximum, so the conversion back cannot leave it.
  const auto earliest = std::chrono::ceil<std::chrono::seconds>(Clock::time_point::min());
  const auto latest = std::chrono::floor<std::chrono::seconds>(Clock::time_point::max());
  if (t < earliest.time_since_epoch().count() || t > latest.time_since_epoch().count()) {
    return std::nullopt;
  }
  return Clock::from_time_t(t);
}

// from_chars reads an optional minus and decimal digits from the very start; it skips no blanks
// and takes no plus sign.
std::optional<Date> dateFromSecondsText(std::string_view text) {
  long long seconds = 0;
  const auto [last, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  (void)last;
  // A number beyond 64 bits is beyond the clock too.
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  // Any other failure, such as "abc" with no digits at the start, reads as second 0, the 1970
  // epoch.
  if (ec != std::errc()) seconds = 0;
  using Clock = std::chrono::system_clock;
  const auto earliest = std::chrono::ceil<std::chrono::seconds>(Clock::time_point::min());
  const auto latest = std::chrono::floor<std::chrono::seconds>(Clock::time_point::max());
  // For example 10000000000 lies past the latest whole second, about 9.22e9, and gives no value.
  if (seconds < earliest.time_since_epoch().count() || seconds > latest.time_since_epoch().count()) {
    return std::nullopt;
  }
  return Date(std::chrono::seconds(seconds));
}

// Floored to whole seconds first, so the fraction of a second is dropped before formatting.
std::string stringFromDateFormat(Date date, std::string_view pattern) {
  const std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(date));
  std::tm tm{};
  // Rendered in the process's local zone, the same zone dateFromStr reads in.
  localtime_r(&t, &tm);
  const int values[7] = {0, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                         tm.tm_hour, tm.tm_min, tm.tm_sec};
  std::string out;
  for (const Token& tok : tokenize(pattern)) {
    if (tok.field == Field::Literal) {
      out.push_back(tok.literal);
      continue;
    }
    std::string digits = std::to_string(values[static_cast<int>(tok.field)]);
    // A two-letter year keeps its last two digits, so 2024 with "yy" writes "24"; other fields
    // longer than their width are written whole.
    if (tok.field == Field::Year && tok.width == 2 && digits.size() > 2) {
      digits = digits.substr(digits.size() - 2);
    }
    while (digits.size() < static_cast<size_t>(tok.width)) digits.insert(digits.begin(), '0');
    out += digits;
  }
  return out;
}

}  // namespace kv
