#include "Classes/views/DateFormatting.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace kv {

namespace {

// The zone's offset from GMT at that moment, in seconds.
long gmtOffset(Date date)
{
    std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_gmtoff;
}

} // namespace

std::string formatTime(Date date)
{
    return stringFromDateFormat(date, "yyyy-MM-dd HH:mm");
}

std::string localTime(std::int64_t secondsSince1970)
{
    return formatTime(Date(std::chrono::seconds(secondsSince1970)));
}

std::int64_t utcTime(Date date)
{
    return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}

std::optional<std::string> intervalSinceNow(std::string_view text, Date date)
{
    auto from = dateFromStr("yyyy-MM-dd HH:mm:ss", text);
    if (!from)
        return std::nullopt;
    double a = std::chrono::duration<double>(from->time_since_epoch()).count() + gmtOffset(*from);
    double b = std::chrono::duration<double>(date.time_since_epoch()).count() + gmtOffset(date);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", b - a);
    return std::string(buf);
}

} // namespace kv
