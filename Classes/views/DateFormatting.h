// Date texts in the phone's (the process's) time zone.
#pragma once

#include "Classes/Categories/DateAdditions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// "yyyy-MM-dd HH:mm" of the moment.
std::string formatTime(Date date);
// formatTime of whole seconds since 1970; any value, a moment beyond the four-digit
// years giving the nearest one they hold.
std::string localTime(std::int64_t secondsSince1970);
// Whole seconds since 1970, the fraction dropped.
std::int64_t utcTime(Date date);
// Seconds from the moment written in `text` ("yyyy-MM-dd HH:mm:ss") to `date`, as
// "%.0f", each moment first moved forward by the zone's offset from GMT at that
// moment. No value when the text does not match the format or names a year outside
// 1679 to 2261, which a time point cannot hold.
std::optional<std::string> intervalSinceNow(std::string_view text, Date date);

} // namespace kv
