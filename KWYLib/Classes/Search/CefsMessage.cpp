/*
 * Checks the header and layout of a CEFS reply and converts CEFS times between seconds and text,
 * both in local time. CheckCefsReply reads the big-endian command, status and record-length words,
 * then splits the body into whole records and a trailer. The view it returns points into the
 * caller's buffer, so that buffer must outlive it.
 */
#include "KWYLib/Classes/Search/CefsMessage.h"

#include <cstdio>
#include <ctime>

#include "KWYLib/Classes/KWYErrors.h"

namespace omtx2_sdk {

TCefsReplyCheck CheckCefsReply(const uint8_t* data, std::size_t len, uint32_t command, std::size_t recordLen,
                               uint32_t trailers)
{
    TCefsReplyCheck out;
    if (!data || len < kCefsReplyHeaderLen || recordLen == 0) {
        out.status = KWY_ERR_BAD_RESPONSE;
        return out;
    }
    // Any non-zero device status is returned as it stands, before the command and record length
    // are checked.
    const uint32_t status = GetBE32(data + 4);
    if (status != 0) {
        out.status = static_cast<int32_t>(status);
        return out;
    }
    const std::size_t body = len - kCefsReplyHeaderLen;
    const std::size_t count = body / recordLen;
    // For example, recordLen 12 and len 52 give body 40, count 3 and trailer 4, so bit 4 must be
    // set in trailers; a trailer of 32 or more cannot be tested against the mask and is refused.
    const std::size_t trailer = body - count * recordLen;
    if (GetBE32(data) != command || GetBE32(data + 8) != recordLen || trailer >= 32 ||
        (trailers & (1u << trailer)) == 0) {
        out.status = KWY_ERR_BAD_RESPONSE;
        return out;
    }
    out.reply.records = data + kCefsReplyHeaderLen;
    out.reply.count = count;
    out.reply.recordLen = recordLen;
    out.reply.trailerLen = trailer;
    out.reply.trailer = data + kCefsReplyHeaderLen + count * recordLen;
    return out;
}

std::string CefsTimeText(uint32_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    // The fourteen zeros stay when localtime_r fails.
    char text[32] = "00000000000000";
    if (localtime_r(&t, &local)) {
        std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    }
    return text;
}

std::optional<TCefsFileTime> ParseCefsFileTime(const std::string& name)
{
    // Index 14 must be the separator and two digits follow it, so 17 characters is the shortest
    // name accepted; anything after them is ignored.
    if (name.size() < 17 || name[14] != '_') {
        return std::nullopt;
    }
    auto digits = [&name](std::size_t at, std::size_t n, int& value) {
        value = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (name[i] < '0' || name[i] > '9') {
                return false;
            }
            value = value * 10 + (name[i] - '0');
        }
        return true;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, number = 0;
    if (!digits(0, 4, year) || !digits(4, 2, month) || !digits(6, 2, day) || !digits(8, 2, hour) ||
        !digits(10, 2, minute) || !digits(12, 2, second) || !digits(15, 2, number)) {
        return std::nullopt;
    }
    struct tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;  // whatever the local rules say for that day
    // mktime normalizes out-of-range fields, so month 13 rolls into the next year; only a failure
    // (-1) or a time too large for int32_t is refused.
    const time_t t = mktime(&local);
    if (t < 0 || t > 2147483647) {
        return std::nullopt;
    }
    TCefsFileTime out;
    out.time = static_cast<int32_t>(t);
    out.number = number;
    return out;
}

}  // namespace omtx2_sdk
