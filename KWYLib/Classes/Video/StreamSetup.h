// Stream set-up over the connection: the platform starts a stream and names
// a media relay with a one-time token; a media data channel then connects
// there, frames are read and written on it, and closing it stops the stream.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/PUResourceInfo.h"
#include "KWYLib/Classes/ResData.h"
#include "KWYLib/Classes/Video/VideoStream.h"

namespace omtx2_sdk {

inline constexpr int32_t KWY_DTC_ERROR_BASE = 4000;

// A start reply that breaks its shape (not exactly one resource, "IP",
// "Port" or "Token" missing) or a resource without resource data.
inline constexpr int32_t KWY_ERR_BAD_STREAM_REPLY = 9007;

// Media address of one started stream.
struct TTokenInfo {
    std::string strIP;
    uint16_t usPort = 0;
    std::string strToken;
    std::string strToken2;  // token pairs of downloads only
};

// Frame-read results of the data channel are moved away from the SDK's own
// codes: r > 1 gives r + 4000, r < 0 gives r - 4000; 0 and 1 pass.
constexpr int32_t MoveDTCReadResult(int32_t r)
{
    return r > 1 ? r + KWY_DTC_ERROR_BASE : r < 0 ? r - KWY_DTC_ERROR_BASE : r;
}

// How long connecting may take before the relay's answer, and the poll.
inline constexpr uint32_t kDataChannelConnectPollMs = 2;

// Decimal port text, low 16 bits as the platform's readers take it; 0 for
// text that is not a number.
uint16_t PortFromText(const std::string& text);

// Whether the login is the platform's (else a device's own), or none while no login
// record is there. Read under the lock of the platform calls: a sign-out frees the
// record under it.
std::optional<bool> LoginIsPlatform(const CCU_NC& nc);
// The same for a download whose owner may end the wait: a sign-in holds the lock for as
// long as its access server keeps it, so it is waited for a poll at a time, asking
// `giveUp` (when given) and the application's end at each. 0 with `platform` set;
// KWY_ERR_NO_CHANNEL without a login record; 9004 once `giveUp` answered true; -3006 once
// the application ended, as its channel's wait would have ended.
int LoginIsPlatform(const CCU_NC& nc, const std::function<bool()>& giveUp, bool& platform);

int StartStream(CCU_NC& nc, TPUResourceInfo* res, TTokenInfo& token, const std::string& stream,
                const char* overrideAddr, uint16_t overridePort, bool pull, const std::string& transMode,
                const std::string& resolution, uint32_t frameRate, uint32_t bitRate);
// Creates the data channel into *slot and waits until the relay accepted the
// token or refused it; the channel gives up by itself 15 s after creation.
// 0, or the channel's result unchanged (*slot stays none on failure). The
// step that sees the relay's answer may also take an empty frame that came
// right behind it; *emptyFrame (when given) tells, as no later read sees it.
// When `abandoned` answers true (asked at every poll) the channel is closed
// and the answer is KWY_ERR_STREAM_REMOVED.
int ConnectDataChannel(void** slot, const std::string& addr, uint16_t port, const std::string& token,
                       bool* emptyFrame = nullptr, const std::function<bool()>& abandoned = {});
// Asks the platform to open talk-back or a call on an audio output and connects its
// data channel. When `abandoned` answers true after the platform's answer or at any
// poll of the connect, nothing more is opened (the channel made so far is closed) and
// the answer is KWY_ERR_STREAM_REMOVED.
int StartCallOrTalk(CCU_NC& nc, TPUResourceInfo* res, bool call, bool pull,
                    const std::function<bool()>& abandoned = {});
int StartKeyFrame(CCU_NC& nc, TPUResourceInfo* res, const std::string& stream);
// 0 a frame; 1 none yet; KWY_READ_FRAME_DROPPED the channel dropped a
// malformed short frame and runs on; -1 no resource data or channel; else
// the channel's error moved by 4000. The buffer is zero beyond the frame
// afterwards: without `filled` the whole buffer is cleared first; with it,
// only the first *filled bytes (what the last frame left in a buffer that
// was zero before it), and *filled becomes this frame's length. The
// channel writes the buffer only when it hands over a frame.
int ReadFrame(TPUResourceInfo* res, uint8_t* buffer, uint32_t capacity, int& frameType, bool& key, uint32_t& length,
              uint32_t* filled = nullptr);
int WriteFrame(TPUResourceInfo* res, const uint8_t* frame, int length, int frameType, uint16_t frameNumber);
void StopStream(TPUResourceInfo* res);

}  // namespace omtx2_sdk
