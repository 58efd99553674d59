#include "Standin/MediaRelay/MediaRelay.h"

#include "Standin/Common/ConnectionLoop.h"
#include "Standin/Common/XmlScan.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace standin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kPacketVersion = 2;
constexpr uint8_t kTypeKeepAlive = 0;
constexpr uint8_t kTypeNotification = 1;
constexpr uint8_t kTypeFragment = 10;
constexpr uint8_t kTypeSingle = 11;
constexpr std::size_t kHead = 8;
constexpr std::size_t kMaxSendPayload = 1392;   // keeps every packet within 1,400 bytes
// Largest payload accepted from the client; OversizePayload sends one byte more than this.
constexpr std::size_t kMaxRecvPayload = 1400;
// Bytes of media header between the frame head and the H.264 data in a video frame.
constexpr std::size_t kMediaHeader = 40;
constexpr std::size_t kShortFrame = 12;  // a frame head and 4 bytes: less than head and 12-byte block
constexpr std::size_t kHeaderlessBytes = 24;      // after the frame head: a block, but less than a media header
constexpr std::size_t kMaxConnectRequest = 2800;  // the client's request stays below this
constexpr std::size_t kMaxReassembly = 2u << 20;  // a talk-back frame is far smaller
// produce stops adding to a connection's queue once it holds 64 KiB, so frames are never queued
// far ahead of the client.
constexpr std::size_t kOutLowWater = 64 * 1024;
constexpr auto kKeepAliveEvery = std::chrono::seconds(5);
constexpr std::size_t kAudioBlock = 12;     // the frame's first bytes, the channel's frame block
constexpr char kAudioFrameType = 2;

// Byte 0 holds version 2, byte 1 the type, bytes 2 to 4 the first, last and key flags as 0 or 1,
// and byte 5 stays 0. Bytes 6 and 7 hold the payload length, high byte first: 1392 becomes 0x05
// 0x70.
std::string packetHead(uint8_t type, bool first, bool last, bool key, std::size_t length) {
    std::string h(kHead, '\0');
    h[0] = static_cast<char>(kPacketVersion);
    h[1] = static_cast<char>(type);
    h[2] = first ? 1 : 0;
    h[3] = last ? 1 : 0;
    h[4] = key ? 1 : 0;
    h[6] = static_cast<char>((length >> 8) & 0xFF);
    h[7] = static_cast<char>(length & 0xFF);
    return h;
}

// Writes the low `bytes` bytes of v, lowest first, at off. The string must already reach off +
// bytes. Example: 0x0102 with 2 bytes writes 02 01.
void putLe(std::string& s, std::size_t off, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        s[off + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

// Request waits for the POST. Streaming reads packets and produces frames. Silent reads packets
// and produces nothing. Mute discards input.
enum class RelayStage { Request, Streaming, Silent, Mute };

struct RelayConn : LoopConnection {
    RelayStage stage = RelayStage::Request;
    // Playback position.
    std::size_t clip = 0;
    std::optional<std::size_t> onlyClip;  // chosen by the token
    // Index of the next access unit within clips[clip].
    std::size_t unit = 0;
    bool finished = false;
    // Counter shared by video, download and audio frame heads; being 16-bit, it wraps to 0 after
    // 65535.
    uint16_t frameNumber = 0;
    // Counts frames sent through sendFrame only; realtime video pacing, timestamps and the fault
    // threshold all count from it.
    uint64_t framesSent = 0;
    // Frames allowed under Manual pacing. releaseFrames adds to it, and each frame sent takes one.
    std::size_t credit = 0;
    // Set when the status byte is queued; frameDue measures from it.
    Clock::time_point started;
    Clock::time_point lastSend;
    // The configured fault fires at most once per connection.
    bool faultDone = false;
    // Set by EndlessFragments; produceDue then keeps the queue full of fragments that never finish
    // the frame.
    bool endless = false;
    // The last pass queued bytes: with burst pacing the next pass refills at once.
    bool refilled = false;
    // Reassembly of fragmented frames from the client.
    std::string frame;
    bool inFrame = false;
    // A download instead of clips.
    std::optional<std::vector<RelayDownloadFrame>> download;
    std::size_t downloadNext = 0;
    // Audio-input and talk-back connections.
    RelayMedia media = RelayMedia::Video;
    std::unique_ptr<ToneSource> tone;
};

// Zero bytes placed ahead of each file chunk in a download frame.
constexpr std::size_t kDownloadHead = 12;      // the frame block ahead of the file's bytes
constexpr std::size_t kDownloadLongHead = 20;  // frame type 6

}  // namespace

struct MediaRelay::Impl : ConnectionLoop<RelayConn> {
    using Stage = RelayStage;
    using Conn = RelayConn;
    using ConnectionLoop::conns_;  // the public calls post work on them

    explicit Impl(MediaRelayConfig c) : ConnectionLoop("standin-relay", c.debugLog), config(std::move(c)) {}
    ~Impl() override { stopLoop(); }

    // Guards config (tokens, fault) and sessions; never held while calling
    // the token check.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    MediaRelayConfig config;
    std::set<std::string> usedTokens;
    std::vector<RelaySession> sessions;

    // When config.clock is set, it replaces steady_clock for every pacing decision.
    Clock::time_point now() const { return config.clock ? config.clock() : Clock::now(); }

    // Applies fn to this connection's session under the lock and wakes waiters after releasing it.
    // sessions[c.id] depends on ids following the order of onAccepted's emplace_back.
    template <typename Fn>
    void update(const Conn& c, Fn fn) {
        {
            std::lock_guard lock(mutex);
            fn(sessions[c.id]);
        }
        changed.notify_all();
    }

    // Returns 0 under Burst pacing when a connection's last refill has gone out whole. Otherwise
    // it returns 100 ms, except under RealTime, where it returns the time until the earliest frame
    // is due. Example: at 25 fps with the next frame 15 ms away it returns 15; an overdue frame
    // gives 0.
    int nextTimeoutMs() override {
        RelayPacing pacing;
        {
            std::lock_guard lock(mutex);
            pacing = config.pacing;
        }
        if (pacing == RelayPacing::Burst) {
            // As fast as the client reads: a queue that went out whole is refilled
            // without waiting; one still holding bytes wakes the poll when writable.
            for (auto& c : conns_) {
                if (c->refilled && c->out.empty() && !c->closed) {
                    return 0;
                }
            }
        }
        if (pacing != RelayPacing::RealTime) {
            return 100;
        }
        int ms = 100;
        auto at = now();
        for (auto& c : conns_) {
            if (c->stage == Stage::Streaming && !c->finished) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(frameDue(*c) - at).count();
                // Clamping each wait into 0 to the current value leaves ms as the smallest wait.
                ms = static_cast<int>(std::clamp<long long>(left, 0, ms));
            }
        }
        return ms;
    }

    // Download: started plus downloadInterval times frames sent. Tone: frames made times samples
    // per frame, in microseconds at kToneRate. Video: framesSent / fps seconds, so at 25 fps with
    // 50 frames sent the frame is due at started + 2,000,000 µs.
    Clock::time_point frameDue(const Conn& c) const {
        if (c.download) {
            return c.started + config.downloadInterval * c.downloadNext;
        }
        if (c.tone) {
            // One frame for each frame's length of sound.
            return c.started + std::chrono::microseconds(c.tone->framesMade() * c.tone->samplesPerFrame() *
                                                         1000000ull / kToneRate);
        }
        // A frame rate of 0 counts as 25.
        uint32_t fps = config.frameRate ? config.frameRate : 25;
        return c.started + std::chrono::microseconds(c.framesSent * 1000000ull / fps);
    }

    void onAccepted(Conn& c) override {
        {
            std::lock_guard lock(mutex);
            // The session exists before any update for this connection, and waitForSessions sees
            // the count grow.
            sessions.emplace_back();  // sessions[c.id]
        }
        changed.notify_all();
        trace("conn %zu: accepted", c.id);
    }

    void onClosed(Conn& c) override {
        // The session stays after the connection is gone and is only marked closed.
        update(c, [](RelaySession& s) { s.open = false; });
    }

    void onSent(Conn& c) override { c.lastSend = now(); }

    bool keepsInput(const Conn& c) const override { return c.stage != Stage::Mute; }

    // Stores the reason as the session's error and closes. Each caller returns false straight
    // after.
    void fault(Conn& c, const std::string& what) {
        trace("conn %zu: client fault: %s", c.id, what.c_str());
        update(c, [&](RelaySession& s) { s.error = what; });
        closeConn(c);
    }

    // Returns true only when a whole request or packet was taken from c.in. Mute drops all input.
    bool step(Conn& c) override {
        switch (c.stage) {
        case Stage::Request: return onRequest(c);
        case Stage::Streaming:
        case Stage::Silent: return onPacket(c);
        case Stage::Mute: c.in.clear(); return false;
        }
        return false;
    }

    // Order of checks: a single-use token that was already used is refused. A listed token, or any
    // token when anyToken is set, is accepted and marked used. Otherwise tokenCheck is called
    // without the lock. If it accepts, the lock is taken again, and for single-use tokens
    // insert(...).second refuses a token that another call marked while the lock was free.
    bool tokenAccepted(const std::string& token) {
        std::function<bool(const std::string&)> check;
        {
            std::lock_guard lock(mutex);
            if (config.singleUseTokens && usedTokens.count(token)) {
                return false;
            }
            if (config.anyToken || config.tokens.count(token)) {
                usedTokens.insert(token);
                return true;
            }
            check = config.tokenCheck;
        }
        if (check && check(token)) {
            std::lock_guard lock(mutex);
            if (config.singleUseTokens && !usedTokens.insert(token).second) {
                return false;
            }
            usedTokens.insert(token);
            return true;
        }
        return false;
    }

    bool onRequest(Conn& c) {
        // The head is complete only when the blank line arrives. If 2800 bytes come without one,
        // the request is refused.
        std::size_t end = c.in.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (c.in.size() >= kMaxConnectRequest) {
                fault(c, "connect request head too long");
            }
            return false;
        }
        std::string head = c.in.substr(0, end + 4);
        if (head.rfind("POST /VTDU HTTP/1.", 0) != 0) {
            fault(c, "connect request is not a POST to /VTDU");
            return false;
        }
        // Header names are matched on a lowered copy, so Content-Length is found in any letter
        // case.
        std::string lowerHead = head;
        for (auto& ch : lowerHead) {
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        std::size_t cl = lowerHead.find("\r\ncontent-length:");
        if (cl == std::string::npos) {
            fault(c, "connect request without Content-Length");
            return false;
        }
        // 17 is the length of "\r\ncontent-length:" (2 + 15), and strtol skips the blanks after
        // the colon.
        const char* digits = lowerHead.c_str() + cl + 17;
        char* stop = nullptr;
        long length = std::strtol(digits, &stop, 10);
        // The body must have at least 1 byte, and the head plus body must stay below 2800.
        // Example: a 200-byte head with Content-Length 2600 reaches 2800 and is refused.
        if (stop == digits || length < 1 || head.size() + static_cast<std::size_t>(length) >= kMaxConnectRequest) {
            fault(c, "connect request Content-Length out of range");
            return false;
        }
        // When the body is not all here, c.in is left untouched and the head is parsed again on
        // the next step.
        if (c.in.size() < head.size() + static_cast<std::size_t>(length)) {
            return false;
        }
        std::string body = c.in.substr(head.size(), static_cast<std::size_t>(length));
        // Head and body are removed together; any later bytes are left for onPacket.
        c.in.erase(0, head.size() + static_cast<std::size_t>(length));
        auto root = findElement(body, "Root");
        // A missing Root element or Token attribute gives an empty token and a refusal, and
        // tokenAccepted is never called.
        std::string token = root && root->count("Token") ? (*root)["Token"] : std::string();
        bool ok = root && root->count("Token") && tokenAccepted(token);
        RelayFault f;
        uint8_t refusal;
        {
            std::lock_guard lock(mutex);
            f = config.fault;
            refusal = config.refusalStatus;
        }
        update(c, [&](RelaySession& s) {
            s.requestHead = head;
            s.requestBody = body;
            s.token = token;
            s.accepted = ok;
        });
        trace("conn %zu: token \"%s\" %s", c.id, token.c_str(), ok ? "accepted" : "refused");
        // SilentBeforeStatus: the token is accepted but no status byte is ever sent, and input is
        // discarded.
        if (ok && f == RelayFault::SilentBeforeStatus) {
            c.stage = Stage::Mute;
            return false;
        }
        // A refused client gets config.refusalStatus as its only byte.
        if (!ok) {
            c.out.push_back(static_cast<char>(refusal));
            c.stage = Stage::Mute;
            return false;
        }
        std::function<std::optional<std::size_t>(const std::string&)> chooser;
        std::function<std::optional<RelayDownload>(const std::string&)> downloader;
        uint8_t frameType;
        std::size_t chunk;
        {
            std::lock_guard lock(mutex);
            chooser = config.clipForToken;
            downloader = config.downloadForToken;
            frameType = config.downloadFrameType;
            chunk = config.downloadChunk;
        }
        // A download for the token takes priority over a clip. Its frames are used as given, or
        // else cut from the file. A clip index past the end of clips is ignored, and playback then
        // runs through all clips from 0.
        if (auto download = downloader ? downloader(token) : std::nullopt) {
            c.download =
                download->frames ? *download->frames : MediaRelay::downloadFrames(download->file, frameType, chunk);
            update(c, [](RelaySession& s) { s.download = true; });
            trace("conn %zu: downloads %zu frames", c.id, c.download->size());
        } else if (auto chosen = chooser ? chooser(token) : std::nullopt; chosen && *chosen < config.clips.size()) {
            c.onlyClip = c.clip = *chosen;
            update(c, [&](RelaySession& s) { s.clip = chosen; });
            trace("conn %zu: plays clip %zu", c.id, *chosen);
        }
        std::function<RelayMedia(const std::string&)> mediaOf;
        AudioToneConfig audio;
        {
            std::lock_guard lock(mutex);
            mediaOf = config.mediaForToken;
            audio = config.audio;
        }
        c.media = mediaOf ? mediaOf(token) : RelayMedia::Video;
        // A tone is served in place of clips, but a download is still served first.
        if (c.media != RelayMedia::Video) {
            c.tone = std::make_unique<ToneSource>(audio);
            update(c, [&](RelaySession& s) { s.media = c.media; });
            trace("conn %zu: plays a tone (%s)", c.id, c.media == RelayMedia::Talk ? "talk-back" : "audio input");
        }
        // The zero byte is the accepted status.
        c.out.push_back('\0');
        c.started = c.lastSend = now();
        c.stage = f == RelayFault::SilentAfterStatus ? Stage::Silent : Stage::Streaming;
        return true;
    }

    // Takes one packet from c.in. A keep-alive consumes only its 8 head bytes, its length ignored,
    // and is answered only while Streaming. Single packets are stored as talk-back and
    // notifications as they are; fragments are joined into frames.
    bool onPacket(Conn& c) {
        if (c.in.size() < kHead) {
            return false;
        }
        auto h = [&](std::size_t i) { return static_cast<uint8_t>(c.in[i]); };
        uint8_t version = h(0);
        uint8_t type = h(1);
        uint8_t first = h(2);
        uint8_t last = h(3);
        std::size_t length = (static_cast<std::size_t>(h(6)) << 8) | h(7);
        if (version != kPacketVersion) {
            fault(c, "packet version " + std::to_string(version));
            return false;
        }
        if (type == kTypeKeepAlive) {
            c.in.erase(0, kHead);
            update(c, [](RelaySession& s) { ++s.keepAlives; });
            if (c.stage == Stage::Streaming) {
                c.out += packetHead(kTypeKeepAlive, false, false, false, 0);
            }
            return true;
        }
        if (type != kTypeNotification && type != kTypeFragment && type != kTypeSingle) {
            fault(c, "packet type " + std::to_string(type));
            return false;
        }
        // The length is checked before waiting for the payload, so a head that announces more than
        // 1400 bytes closes the connection at once.
        if (length > kMaxRecvPayload) {
            fault(c, "payload length " + std::to_string(length));
            return false;
        }
        if (c.in.size() < kHead + length) {
            return false;
        }
        std::string payload = c.in.substr(kHead, length);
        c.in.erase(0, kHead + length);
        if (type == kTypeSingle) {
            update(c, [&](RelaySession& s) { s.talkback.push_back(payload); });
            return true;
        }
        if (type == kTypeNotification) {
            update(c, [&](RelaySession& s) { s.notifications.push_back(payload); });
            return true;
        }
        // An empty fragment is only counted: it neither starts nor ends a frame, whatever its
        // flags.
        if (length == 0) {
            update(c, [](RelaySession& s) { ++s.emptyPackets; });
            return true;
        }
        if (first > 1 || last > 1) {
            fault(c, "fragment flags " + std::to_string(first) + "/" + std::to_string(last));
            return false;
        }
        // A first flag restarts reassembly and throws away any partial frame. A packet with both
        // flags set is a whole frame by itself.
        if (first == 1) {
            c.frame.clear();
            c.inFrame = true;
        }
        if (!c.inFrame) {
            fault(c, "fragment without a first fragment");
            return false;
        }
        // The limit is 2 << 20 = 2,097,152 bytes.
        if (c.frame.size() + payload.size() > kMaxReassembly) {
            fault(c, "frame from the client exceeds 2 MiB");
            return false;
        }
        c.frame += payload;
        if (last == 1) {
            c.inFrame = false;
            update(c, [&](RelaySession& s) { s.frames.push_back(c.frame); });
            c.frame.clear();
        }
        return true;
    }

    std::string wireFrame(const std::string& data, bool key, uint16_t number, uint32_t timestamp, uint16_t width,
                          uint16_t height) const {
        // Layout: an 8-byte frame head (FF FF, the frame number little-endian at byte 2, type 1 at
        // byte 7), then the 40-byte media header, then the access unit. The media header holds
        // headerWord, timestamp, key flag, width, height, frame rate and algorithm at offsets 0,
        // 4, 8, 12, 14, 18 and 28.
        std::string frame(kHead + kMediaHeader, '\0');
        frame[0] = static_cast<char>(0xFF);
        frame[1] = static_cast<char>(0xFF);
        putLe(frame, 2, number, 2);
        frame[7] = 1;  // video
        std::size_t m = kHead;
        putLe(frame, m + 0, config.headerWord, 4);
        putLe(frame, m + 4, timestamp, 4);
        frame[m + 8] = key ? 1 : 0;  // the channel reads the key-frame flag here
        putLe(frame, m + 12, width, 2);
        putLe(frame, m + 14, height, 2);
        // The frame rate is stored in one byte, so only its low 8 bits go out.
        frame[m + 18] = static_cast<char>(config.frameRate);
        putLe(frame, m + 28, config.algorithm, 4);
        frame += data;
        std::string wire;
        // Cut into fragments of at most 1392 bytes, with the first and last flagged. Example: 3000
        // bytes of data make 3048 bytes in all, sent as 1392, 1392 and 264. Every fragment carries
        // the key flag.
        for (std::size_t off = 0; off < frame.size(); off += kMaxSendPayload) {
            std::size_t n = std::min(kMaxSendPayload, frame.size() - off);
            wire += packetHead(kTypeFragment, off == 0, off + n == frame.size(), key, n);
            wire.append(frame, off, n);
        }
        return wire;
    }

    // One download frame: the frame head, then its data, in fragments.
    std::string wireDownloadFrame(const RelayDownloadFrame& f, uint16_t number) const {
        // Same frame head as video, but the type comes from the download frame, there is no media
        // header, and the key flag is never set.
        std::string frame(kHead, '\0');
        frame[0] = static_cast<char>(0xFF);
        frame[1] = static_cast<char>(0xFF);
        putLe(frame, 2, number, 2);
        frame[7] = static_cast<char>(f.type);
        frame += f.data;
        std::string wire;
        for (std::size_t off = 0; off < frame.size(); off += kMaxSendPayload) {
            std::size_t n = std::min(kMaxSendPayload, frame.size() - off);
            wire += packetHead(kTypeFragment, off == 0, off + n == frame.size(), false, n);
            wire.append(frame, off, n);
        }
        return wire;
    }

    // Queues the download frames that are due, then the empty packet.
    void produceDownload(Conn& c, RelayPacing pacing) {
        DownloadFault fault;
        {
            std::lock_guard lock(mutex);
            fault = config.downloadFault;
        }
        const auto& frames = *c.download;
        while (!c.closed && !c.finished && c.out.size() < kOutLowWater) {
            // Once all frames are sent, an empty fragment with first and last set marks the end.
            // Under NoEnd that packet is left out and the client keeps waiting; either way nothing
            // more is produced.
            if (c.downloadNext >= frames.size()) {
                if (fault != DownloadFault::NoEnd) {
                    c.out += packetHead(kTypeFragment, true, true, false, 0);
                    update(c, [](RelaySession& s) { s.downloadEnded = true; });
                    trace("conn %zu: download ended", c.id);
                }
                c.finished = true;
                break;
            }
            // Burst is always due. Manual is due while credit remains. RealTime is due once
            // downloadInterval times frames sent has passed.
            bool due = pacing == RelayPacing::Burst || (pacing == RelayPacing::Manual && c.credit > 0) ||
                       (pacing == RelayPacing::RealTime && now() >= frameDue(c));
            if (!due) {
                break;
            }
            // The connection stops at the halfway frame: with 10 frames, frames 0 to 4 are queued
            // and it closes once the queue has been flushed.
            if (fault == DownloadFault::CloseMidFile && c.downloadNext >= frames.size() / 2) {
                trace("conn %zu: closing mid-file", c.id);
                c.closeAfterFlush = true;
                c.finished = true;
                break;
            }
            c.out += wireDownloadFrame(frames[c.downloadNext], c.frameNumber++);
            ++c.downloadNext;
            if (c.credit > 0) {
                --c.credit;
            }
            update(c, [&](RelaySession& s) { s.downloadFramesSent = c.downloadNext; });
        }
    }

    // Queues what is due on a streaming connection, keeping the queue short.
    void produce(Conn& c) override {
        const std::size_t before = c.out.size();
        produceDue(c);
        // nextTimeoutMs reads this under Burst pacing, so a connection whose refill has fully
        // drained is refilled without waiting.
        c.refilled = c.out.size() > before;
    }

    void produceDue(Conn& c) {
        // Only Streaming connections produce. Settings are copied under the lock once per pass.
        if (c.stage != Stage::Streaming) {
            return;
        }
        RelayFault f;
        std::size_t faultAfter;
        std::size_t oversize;
        RelayPacing pacing;
        bool loop;
        bool keepAlives;
        {
            std::lock_guard lock(mutex);
            f = config.fault;
            faultAfter = config.faultAfterFrames;
            oversize = config.oversizeFrameBytes;
            pacing = config.pacing;
            loop = config.loop;
            keepAlives = config.sendKeepAlives;
        }
        if (c.download) {
            produceDownload(c, pacing);
        }
        // Video playback queues access units until the queue reaches 64 KiB, pacing says to wait,
        // the fault stops production, or playback ends. A download replaces this loop entirely.
        while (!c.download && !c.closed && c.out.size() < kOutLowWater) {
            if (c.endless) {
                // Once endless, the queue is topped up with middle fragments of filler, neither
                // first nor last, without regard to pacing.
                c.out += packetHead(kTypeFragment, false, false, true, kMaxSendPayload);
                c.out += std::string(kMaxSendPayload, '\x5A');
                continue;
            }
            if (c.finished) {
                break;
            }
            bool due = pacing == RelayPacing::Burst || (pacing == RelayPacing::Manual && c.credit > 0) ||
                       (pacing == RelayPacing::RealTime && now() >= frameDue(c));
            if (!due) {
                break;
            }
            // Fires when framesSent first reaches faultAfter; with faultAfter 0 it comes before
            // any frame.
            if (f != RelayFault::None && !c.faultDone && c.framesSent >= faultAfter) {
                c.faultDone = true;
                if (!applyFault(c, f, oversize)) {
                    break;
                }
                continue;
            }
            if (c.tone) {
                sendToneFrame(c);
                continue;
            }
            if (config.clips.empty()) {
                c.finished = true;
                break;
            }
            // At the end of a clip, unit goes back to 0. An onlyClip plays again if loop is set
            // and finishes otherwise. Without onlyClip the next clip follows, wrapping to clip 0
            // or finishing at the end of the list.
            if (c.unit >= config.clips[c.clip].units.size()) {
                c.unit = 0;
                if (c.onlyClip) {
                    if (!loop) {
                        c.finished = true;
                        trace("conn %zu: clip played, idle", c.id);
                        break;
                    }
                    continue;
                }
                if (++c.clip >= config.clips.size()) {
                    c.clip = 0;
                    if (!loop) {
                        c.finished = true;
                        trace("conn %zu: clips played, idle", c.id);
                        break;
                    }
                }
                continue;
            }
            const H264Clip& clip = config.clips[c.clip];
            const AccessUnit& unit = clip.units[c.unit++];
            sendFrame(c, unit.data, unit.key, clip.width, clip.height);
        }
        // A keep-alive goes out only when the queue is empty and 5 s have passed since onSent last
        // set lastSend. This also applies to finished and download connections.
        if (keepAlives && !c.closed && c.out.empty() && now() - c.lastSend >= kKeepAliveEvery) {
            c.out += packetHead(kTypeKeepAlive, false, false, false, 0);
            trace("conn %zu: keep-alive out", c.id);
        }
    }

    void sendFrame(Conn& c, const std::string& data, bool key, uint16_t width, uint16_t height) {
        uint32_t fps = config.frameRate ? config.frameRate : 25;
        // Timestamp in milliseconds: at 25 fps, frame 50 gets 50 × 1000 / 25 = 2000.
        auto timestamp = static_cast<uint32_t>(c.framesSent * 1000 / fps);
        c.out += wireFrame(data, key, c.frameNumber++, timestamp, width, height);
        ++c.framesSent;
        if (c.credit > 0) {
            --c.credit;
        }
        update(c, [&](RelaySession& s) { s.framesSent = c.framesSent; });
    }

    // The next tone frame: a single packet without the frame's first 12 bytes
    // (the channel rebuilds them), or the whole frame behind a frame head of
    // type 2 (audio), cut into fragments.
    void sendToneFrame(Conn& c) {
        const std::string frame = c.tone->nextFrame();
        const std::size_t payload = frame.size() - kAudioBlock;
        // A single packet is used only when the frame minus its 12-byte block fits in 1392 bytes;
        // a larger frame falls back to fragments.
        if (c.tone->config().delivery == AudioDelivery::SinglePacket && payload <= kMaxSendPayload) {
            c.out += packetHead(kTypeSingle, true, true, true, payload);
            c.out.append(frame, kAudioBlock, payload);
        } else {
            std::string whole(kHead, '\0');
            whole[0] = static_cast<char>(0xFF);
            whole[1] = static_cast<char>(0xFF);
            putLe(whole, 2, c.frameNumber++, 2);
            whole[7] = kAudioFrameType;
            whole += frame;
            for (std::size_t off = 0; off < whole.size(); off += kMaxSendPayload) {
                std::size_t n = std::min(kMaxSendPayload, whole.size() - off);
                // Every audio fragment is flagged key.
                c.out += packetHead(kTypeFragment, off == 0, off + n == whole.size(), true, n);
                c.out.append(whole, off, n);
            }
        }
        if (c.credit > 0) {
            --c.credit;
        }
        const std::size_t sent = c.tone->framesMade();
        update(c, [&](RelaySession& s) { s.audioFramesSent = sent; });
    }

    // One video frame of `bytes` zero bytes after its frame head, in one packet.
    void sendSmallFrame(Conn& c, std::size_t bytes) {
        // ShortFrame uses 12 - 8 = 4 bytes after the head and HeaderlessFrame uses 24. Both are
        // shorter than the head plus the 40-byte media header and go out as one fragment flagged
        // first and last.
        std::string frame(kHead + bytes, '\0');
        frame[0] = static_cast<char>(0xFF);
        frame[1] = static_cast<char>(0xFF);
        putLe(frame, 2, c.frameNumber++, 2);
        frame[7] = 1;  // video
        c.out += packetHead(kTypeFragment, true, true, false, frame.size()) + frame;
    }

    // False when nothing more is to be produced on this connection.
    bool applyFault(Conn& c, RelayFault f, std::size_t oversize) {
        trace("conn %zu: fault %d after %llu frames", c.id, static_cast<int>(f),
              static_cast<unsigned long long>(c.framesSent));
        // EndlessFragments opens a frame that never ends. ShortPacket announces 1392 bytes, sends
        // 100 and closes after flushing. OversizePayload announces and sends 1401. OversizeFrame
        // sends `oversize` zero bytes at the current clip's size. ShortFrame and HeaderlessFrame
        // send cut-short frames.
        switch (f) {
        case RelayFault::EndlessFragments:
            c.out += packetHead(kTypeFragment, true, false, true, kMaxSendPayload);
            c.out += std::string(kMaxSendPayload, '\0');
            c.endless = true;
            return true;
        case RelayFault::ShortPacket:
            c.out += packetHead(kTypeFragment, true, true, true, kMaxSendPayload);
            c.out += std::string(100, '\0');
            c.closeAfterFlush = true;
            c.finished = true;
            return false;
        case RelayFault::OversizePayload:
            c.out += packetHead(kTypeFragment, true, true, true, kMaxRecvPayload + 1);
            c.out += std::string(kMaxRecvPayload + 1, '\0');
            // Production stops, but the connection stays open.
            c.finished = true;
            return false;
        case RelayFault::OversizeFrame: {
            const H264Clip* clip = config.clips.empty() ? nullptr : &config.clips[c.clip];
            std::string data(oversize, '\0');
            sendFrame(c, data, true, clip ? clip->width : 0, clip ? clip->height : 0);
            return true;
        }
        case RelayFault::ShortFrame: sendSmallFrame(c, kShortFrame - kHead); return true;
        case RelayFault::HeaderlessFrame: sendSmallFrame(c, kHeaderlessBytes); return true;
        case RelayFault::SilentAfterStatus:
            // From here packets from the client are still read, but nothing more is produced.
            c.stage = Stage::Silent;
            return false;
        case RelayFault::None:
        case RelayFault::SilentBeforeStatus: return true;
        }
        return true;
    }
};

MediaRelay::MediaRelay(MediaRelayConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

MediaRelay::~MediaRelay() { stop(); }

bool MediaRelay::start() {
    // A second start while running reports success and opens no new listener.
    if (impl_->running()) {
        return true;
    }
    return impl_->startLoop(impl_->config.port);
}

void MediaRelay::stop() { impl_->stopLoop(); }

uint16_t MediaRelay::port() const { return impl_->port(); }

void MediaRelay::addToken(const std::string& token) {
    // tokenAccepted reads tokens under the same lock, so the next connect request sees the new
    // token.
    std::lock_guard lock(impl_->mutex);
    impl_->config.tokens.insert(token);
}

// Connections whose fault has already fired keep faultDone set and do not fire again.
void MediaRelay::setFault(RelayFault fault, std::size_t afterFrames) {
    std::lock_guard lock(impl_->mutex);
    impl_->config.fault = fault;
    impl_->config.faultAfterFrames = afterFrames;
}

void MediaRelay::setDownloadFault(DownloadFault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->config.downloadFault = fault;
}

// Cuts the file into chunks of `chunk` bytes (0 counts as 1), each placed behind 12 zero bytes, or
// 20 for frame type 6. Example: a 2500-byte file with chunk 1000 gives frames of 1012, 1012 and
// 512 bytes. An empty file gives no frames.
std::vector<RelayDownloadFrame> MediaRelay::downloadFrames(const std::string& file, uint8_t frameType,
                                                           std::size_t chunk) {
    const std::size_t head = frameType == 6 ? kDownloadLongHead : kDownloadHead;
    const std::size_t step = std::max<std::size_t>(chunk, 1);
    std::vector<RelayDownloadFrame> frames;
    for (std::size_t off = 0; off < file.size(); off += step) {
        RelayDownloadFrame f;
        f.type = frameType;
        f.data = std::string(head, '\0') + file.substr(off, step);
        frames.push_back(std::move(f));
    }
    return frames;
}

void MediaRelay::releaseFrames(std::size_t n) {
    // The credit is added through post to each connection in conns_ at that moment. A connection
    // accepted later starts with 0.
    impl_->post([this, n] {
        for (auto& c : impl_->conns_) {
            c->credit += n;
        }
    });
}

void MediaRelay::poke() { impl_->wake(); }

void MediaRelay::dropConnections() { impl_->dropAll(); }

// Returns a copy taken under the lock.
std::vector<RelaySession> MediaRelay::sessions() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sessions;
}

// Closed sessions count too. Returns whether n was reached before the timeout.
bool MediaRelay::waitForSessions(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->sessions.size() >= n; });
}

bool MediaRelay::waitFor(const std::function<bool(const std::vector<RelaySession>&)>& pred,
                         std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // pred runs with the mutex held, each time update or onAccepted notifies. It must not call
    // MediaRelay methods that take the same lock, such as sessions().
    return impl_->changed.wait_for(lock, timeout, [&] { return pred(impl_->sessions); });
}

// Builds a video frame exactly as connections send it, using headerWord, frameRate and algorithm
// from config.
std::string MediaRelay::wireFrame(const AccessUnit& unit, uint16_t frameNumber, uint32_t timestampMs,
                                  uint16_t width, uint16_t height) const {
    return impl_->wireFrame(unit.data, unit.key, frameNumber, timestampMs, width, height);
}

}  // namespace standin
