#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

using Date = std::chrono::system_clock::time_point;

// Date patterns use the letters yyyy, MM, dd, HH, mm and ss; every other
// character must appear literally. Both helpers work in the phone's (the
// process's) local time zone.

// Reads `text` with `pattern`; no value when the text does not match it or names
// a moment that does not exist (month 13, 31 April, 25 o'clock).
std::optional<Date> dateFromStr(std::string_view pattern, std::string_view text);

// The instant of a text of seconds since 1970 (its leading decimal integer, 0 when it has
// none, as a stored message time is read); none when that number lies beyond the clock
// (about ±9.2e9 seconds, the clock counting nanoseconds in 64 bits).
std::optional<Date> dateFromSecondsText(std::string_view text);

// Writes `date` (whole seconds) with `pattern`.
std::string stringFromDateFormat(Date date, std::string_view pattern);

}  // namespace kv
