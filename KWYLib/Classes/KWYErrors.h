// Result codes of the SDK. 0 is success everywhere.
#pragma once

#include <cstdint>

namespace omtx2_sdk {

inline constexpr int32_t KWY_OK = 0;
inline constexpr int32_t KWY_ERR_NO_RESOURCE = 9001;
inline constexpr int32_t KWY_ERR_NO_AUDIO = 9002;
inline constexpr int32_t KWY_ERR_NO_CHANNEL = 9003;
inline constexpr int32_t KWY_ERR_STREAM_REMOVED = 9004;
// A reply or request document the SDK refuses: it does not parse, or lacks a
// part that the request kind requires. Nothing of it is reported as an answer.
inline constexpr int32_t KWY_ERR_BAD_RESPONSE = 9005;
// A request frame with parts the writer never sends (sources, shares).
inline constexpr int32_t KWY_ERR_BAD_REQUEST = 9006;
// An operation that needs a part of the SDK this build does not have yet.
inline constexpr int32_t KWY_ERR_NOT_BUILT = 9099;
inline constexpr int32_t KWY_ERR_TALK_CODEC = 36872;
inline constexpr int32_t KWY_ERR_NOT_LOGGED_IN = 36876;
inline constexpr int32_t KWY_EVENT_NONE = 5600;
inline constexpr int32_t KWY_MC_ERROR_BASE = 3000;

// Message-channel results are moved away from zero so they never collide
// with the SDK's own small codes: r > 0 gives r + 3000, r < 0 gives r - 3000.
constexpr int32_t MoveMCResult(int32_t r)
{
    return r > 0 ? r + KWY_MC_ERROR_BASE : r < 0 ? r - KWY_MC_ERROR_BASE : 0;
}

}  // namespace omtx2_sdk
