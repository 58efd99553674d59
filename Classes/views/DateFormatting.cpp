#include "Classes/views/DateFormatting.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace kv {

namespace {

constexpr int kFirstYear = 1679;
constexpr int kLastYear = 2261;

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
    // The seconds come from the server and may be anything (a time in milliseconds, a
    // garbage value): a time point cannot hold them all, so the moment is written from
    // the calendar directly, and a moment outside the four-digit years gives the
    // nearest one those hold.
    constexpr std::int64_t kBound = 1000000000000LL; // some 31,700 years either way
    const std::time_t t = static_cast<std::time_t>(std::clamp(secondsSince1970, -kBound, kBound));
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return secondsSince1970 < 0 ? "0000-01-01 00:00" : "9999-12-31 23:59";
    const long long year = static_cast<long long>(tm.tm_year) + 1900;
    if (year > 9999)
        return "9999-12-31 23:59";
    if (year < 0)
        return "0000-01-01 00:00";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min);
    return buf;
}

std::int64_t utcTime(Date date)
{
    return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}

std::optional<std::string> intervalSinceNow(std::string_view text, Date date)
{
    // The text comes from the server; a time point counts nanoseconds and holds only
    // the years 1678 to 2262, so a year outside them is no moment to read.
    if (text.size() >= 4 && std::all_of(text.begin(), text.begin() + 4, [](char c) { return c >= '0' && c <= '9'; })) {
        int year = std::stoi(std::string(text.substr(0, 4)));
        if (year < kFirstYear || year > kLastYear)
            return std::nullopt;
    }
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
