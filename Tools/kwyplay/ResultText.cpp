/*
 * Turns SDK result codes into short texts for messages to the user. Fixed codes are matched first.
 * The remaining codes are sorted by range: raw data-channel codes and codes moved by ±4000 go to
 * the channel table, codes moved by ±3000 become a numbered message-channel error, and anything
 * else reads as a refusal by the platform.
 */
#include "Tools/kwyplay/ResultText.h"

namespace kwyplay {

namespace {

// Data-channel results before they were moved by 4000.
std::string ChannelText(int32_t r)
{
    // Codes without their own case here fall to the generic data-channel text.
    switch (r) {
    case 2: return "frame larger than the receive buffer";
    case 3: return "empty frame";
    case -1: return "relay refused the stream";
    case -2: return "bad argument";
    case -4: return "out of memory or request too large";
    case -5: return "nothing from the relay for 15 s";
    case -6: return "cannot connect to the relay";
    case -7: return "send to the relay failed";
    case -8: return "relay connection lost";
    case -13: return "data channel not started";
    case -101: case -102: case -103: return "relay refused the token";
    case -201: return "relay packet of a wrong version";
    case -202: return "relay packet of an unknown type";
    case -203: return "relay packet too long";
    case -204: case -205: return "relay packet with bad fragment flags";
    case -206: return "relay frame of a bad length";
    default: return "data channel error";
    }
}

}  // namespace

std::string ResultText(int32_t code)
{
    switch (code) {
    case 0: return "success";
    case -1: return "no connection (log in first) or a refused argument";
    case -3: return "the file cannot be created";
    case 9001: return "no such resource (not a video input)";
    case 9002: return "no audio input bound to the video input";
    case 9003: return "cannot send: no login record or no message channel";
    case 9004: return "stream id removed while starting";
    case 9005: return "unreadable platform reply";
    case 9006: return "request not sent: no camera, or a node outside any group";
    case 9007: return "stream start reply without address or token";
    case 9099: return "not built in this version";
    case 16465: return "no further files";
    case 36876: return "not logged in";
    default: break;
    }
    // Data-channel connect results arrive unmoved.
    if (code <= -101 && code >= -212) {
        // Unmoved relay-packet and token results, such as -203 or -102, are read from the channel
        // table.
        return ChannelText(code);
    }
    // -3 lies in this range, but the switch above has already claimed it, so it keeps its
    // file-creation text.
    if (code >= -13 && code <= -2) {
        return ChannelText(code);
    }
    if ((code > 4000 && code < 5000) || (code < -4000 && code > -5000)) {
        // The offset is taken off toward zero: 4002 maps to 2 (frame too large), and -4008 maps to
        // -8 (relay connection lost).
        return ChannelText(code > 0 ? code - 4000 : code + 4000);
    }
    if ((code > 3000 && code < 4000) || (code < -3000 && code > -4000)) {
        // The same for the 3000 offset: -3005 prints "message channel error -5".
        return "message channel error " + std::to_string(code > 0 ? code - 3000 : code + 3000);
    }
    return "refused by the platform";
}

}  // namespace kwyplay
