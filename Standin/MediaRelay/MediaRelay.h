// Stand-in media relay for tests and the demo: speaks the media data channel
// from the relay's side on 127.0.0.1. It takes the connect request carrying a
// stream token, answers the status byte, then streams H.264 access units as
// video frames cut into packets of at most 1,400 bytes, answers keep-alives
// and records what the client sends (talk-back audio, frames, empty packets).
// For a download token it pushes a stored file's bytes as frames instead and
// ends them with the empty packet.
//
// Written from the relay's point of view and sharing no code with the
// client's channel. start() runs one thread with its own poll loop; stop()
// and the destructor join it. Every public member may be called from any thread.
#pragma once

#include "Standin/MediaRelay/H264Clip.h"
#include "Standin/MediaRelay/ToneSource.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace standin {

enum class RelayPacing {
    RealTime,  // one frame every 1/frameRate seconds (the demo)
    Burst,     // as fast as the client reads
    Manual,    // only the frames a test releases with releaseFrames()
};

// Misbehaviour on demand, starting after `afterFrames` good frames.
enum class RelayFault {
    None,
    SilentBeforeStatus,  // read the request, never answer
    SilentAfterStatus,   // answer the status, then send nothing at all
    EndlessFragments,    // a frame whose fragments never carry the last flag
    ShortPacket,         // a head announcing 1,392 bytes, 100 bytes, then close
    OversizePayload,     // a head announcing 1,401 bytes (above the 1,400 limit)
    OversizeFrame,       // one frame of oversizeFrameBytes of payload data
    ShortFrame,          // one frame of 12 bytes (below its head and block), then the clip goes on
    HeaderlessFrame,     // one frame of 24 bytes (a whole block, less than a media header), then the clip goes on
};

// One frame of a download as the client's frame read returns it: the frame
// type (byte 7 of the frame head) and what follows the 8-byte head.
struct RelayDownloadFrame {
    uint8_t type = 3;
    std::string data;
};

// What the relay pushes for a download token: the file's bytes, cut into
// frames as the configuration says, or these frames as they stand.
struct RelayDownload {
    std::string file;
    std::optional<std::vector<RelayDownloadFrame>> frames;
};

enum class DownloadFault {
    None,
    CloseMidFile,  // close the connection after half of the frames
    NoEnd,         // send every frame but never the empty packet
};

// What a connection carries, chosen by its token.
enum class RelayMedia {
    Video,       // the clips
    AudioInput,  // a device's microphone: the tone, from its first sample
    Talk,        // a talk-back channel: frames from the client are kept, the tone goes back
};

struct MediaRelayConfig {
    uint16_t port = 0;                      // 0: any free port (see port())
    std::vector<H264Clip> clips;            // played in order (sizes may differ)
    bool loop = true;                       // start over after the last clip
    uint8_t frameRate = 15;                 // timestamps and real-time pacing
    uint32_t algorithm = 1;                 // media header offset 28 (6: decoder adds parameter sets)
    uint32_t headerWord = 0;                // media header offset 0
    RelayPacing pacing = RelayPacing::RealTime;
    // Tokens accepted: those in the set, or those the check accepts.
    std::set<std::string> tokens;
    std::function<bool(const std::string&)> tokenCheck;
    bool anyToken = false;
    // The one clip a connection plays, chosen by its token (an index into
    // clips, played in a loop); unset, or nothing chosen: all clips in order.
    std::function<std::optional<std::size_t>(const std::string& token)> clipForToken;
    // What a connection carries, by its token; unset: video.
    std::function<RelayMedia(const std::string& token)> mediaForToken;
    // The tone of audio-input and talk-back connections (pacing as for video:
    // real time is one frame per its length of sound).
    AudioToneConfig audio;
    bool singleUseTokens = false;           // a token admits one connection
    uint8_t refusalStatus = 1;              // status byte for an unknown token
    RelayFault fault = RelayFault::None;
    std::size_t faultAfterFrames = 0;
    std::size_t oversizeFrameBytes = 400000;
    // Downloads: the bytes a token downloads (nothing: the token streams
    // clips). Each frame carries downloadChunk bytes of the file behind a
    // head of 12 bytes (frame type 6: 20 bytes). Real-time pacing sends one
    // frame every downloadInterval, burst pacing as fast as the client
    // reads, manual pacing what releaseFrames() lets go.
    std::function<std::optional<RelayDownload>(const std::string& token)> downloadForToken;
    uint8_t downloadFrameType = 3;
    std::size_t downloadChunk = 1024;
    std::chrono::milliseconds downloadInterval{40};
    DownloadFault downloadFault = DownloadFault::None;
    bool sendKeepAlives = true;             // one every 5 s while nothing else is sent
    bool debugLog = false;                  // trace transitions to stderr (or KV_STANDIN_DEBUG=1)
    // Replaceable clock for real-time pacing and keep-alives; tests advance it and poke().
    std::function<std::chrono::steady_clock::time_point()> clock;
};

// What one client connection presented and sent.
struct RelaySession {
    std::string requestHead;
    std::string requestBody;                // includes the trailing NUL
    std::string token;
    bool accepted = false;
    int keepAlives = 0;
    int emptyPackets = 0;
    std::vector<std::string> talkback;      // payloads of single-packet (audio) frames
    std::vector<std::string> frames;        // reassembled multi-packet frames
    std::vector<std::string> notifications;
    std::size_t framesSent = 0;
    std::optional<std::size_t> clip;        // the one clip chosen by its token
    bool download = false;                  // the token downloads a file
    std::size_t downloadFramesSent = 0;
    bool downloadEnded = false;             // the empty packet went out
    RelayMedia media = RelayMedia::Video;
    std::size_t audioFramesSent = 0;        // tone frames of an audio-input or talk-back connection
    std::string error;                      // protocol fault seen from the client
    bool open = true;
};

class MediaRelay {
public:
    explicit MediaRelay(MediaRelayConfig config);
    ~MediaRelay();
    MediaRelay(const MediaRelay&) = delete;
    MediaRelay& operator=(const MediaRelay&) = delete;

    bool start();
    void stop();
    uint16_t port() const;

    void addToken(const std::string& token);
    void setFault(RelayFault fault, std::size_t afterFrames = 0);
    void setDownloadFault(DownloadFault fault);
    // The frames a download of `file` goes out as (type 3 or 6 heads as the
    // configuration says).
    static std::vector<RelayDownloadFrame> downloadFrames(const std::string& file, uint8_t frameType,
                                                          std::size_t chunk);
    // Manual pacing: lets `n` more frames go out on every streaming connection.
    void releaseFrames(std::size_t n);
    // Makes the serving thread look at its clock now (after a test moved it).
    void poke();
    void dropConnections();

    std::vector<RelaySession> sessions() const;
    bool waitForSessions(std::size_t n, std::chrono::milliseconds timeout) const;
    // Waits until `pred` holds for the sessions (checked on every change).
    bool waitFor(const std::function<bool(const std::vector<RelaySession>&)>& pred,
                 std::chrono::milliseconds timeout) const;

    // The bytes of one video frame as it goes on the wire: 8-byte frame head,
    // 40-byte media header, the access unit, cut into packets.
    std::string wireFrame(const AccessUnit& unit, uint16_t frameNumber, uint32_t timestampMs, uint16_t width,
                          uint16_t height) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace standin
