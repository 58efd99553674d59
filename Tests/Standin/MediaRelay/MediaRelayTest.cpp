// The stand-in media relay against a client side written here from the wire
// layout: connect request, status byte, 8-byte packet heads, fragments.
#include "Standin/MediaRelay/MediaRelay.h"
#include "Tests/Support/Loopback.h"


#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

using namespace std::chrono_literals;
using standin::H264Clip;
using standin::MediaRelay;
using standin::MediaRelayConfig;
using standin::RelayFault;
using standin::RelayPacing;

namespace {

using Bytes = std::string;

// A failed load records a non-fatal failure naming the file and returns an empty clip, so the test
// runs on to its own checks.
H264Clip loadClip(const char* name) {
    auto clip = H264Clip::load(std::string(KV_STANDIN_CLIP_DIR) + "/" + name);
    EXPECT_TRUE(clip.has_value()) << name;
    return clip.value_or(H264Clip{});
}

// A client of the relay built here from the wire layout.
class Client : public kvtest::LoopbackClient {
public:
    using LoopbackClient::LoopbackClient;
    // Connects the stream with `token` and returns the status byte (-1: none).
    int open(const std::string& token) {
        // The body is XML carrying the token and an empty ChID, ended by a NUL byte.
        // Content-Length counts that NUL.
        Bytes body = "<Root Token=\"" + token + "\" ChID=\"\"/>";
        body.push_back('\0');
        send("POST /VTDU HTTP/1.0\r\nAccept: */*\r\nContent-Type: application/x-www-form-urlencoded\r\n"
             "Connection: Keep-Alive\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body);
        Bytes status = read(1);
        // -1 means read returned something other than one byte: nothing arrived, or the relay
        // closed.
        return status.size() == 1 ? static_cast<uint8_t>(status[0]) : -1;
    }
    // Reads packets up to the end of one frame (skipping keep-alives); the
    // frame's bytes after the 8-byte frame head.
    Bytes readFrame(Bytes* frameHead = nullptr) {
        Bytes frame;
        // Each 8-byte packet head is read as follows. Byte 1 is zero for a keep-alive. Byte 3 is 1
        // on a frame's last packet. Bytes 6–7 hold the payload length in big-endian. A 3000-byte
        // frame arrives as payloads of 1392, 1392 and 216, joined back together here. The loop is
        // capped at 10000 packets.
        for (int i = 0; i < 10000; ++i) {
            Bytes h = read(8);
            if (h.size() != 8 || h[1] == 0) {
                if (h.size() != 8) {
                    return {};
                }
                continue;
            }
            std::size_t len = (static_cast<std::size_t>(static_cast<uint8_t>(h[6])) << 8) | static_cast<uint8_t>(h[7]);
            frame += read(len);
            if (h[3] == 1) {
                if (frameHead) {
                    *frameHead = frame.substr(0, 8);
                }
                return frame.substr(8);
            }
        }
        return {};
    }
};

// Writes the low n bytes of v in little-endian order at `off`. The string must already reach off +
// n.
void putLe(Bytes& s, std::size_t off, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) {
        s[off + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    }
}

uint16_t le16(const Bytes& s, std::size_t off) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[off]) | (static_cast<uint8_t>(s[off + 1]) << 8));
}

// The expected wire bytes of one video frame, built from the layout.
Bytes expectedWire(const standin::AccessUnit& au, uint16_t number, uint32_t ts, uint16_t w, uint16_t h) {
    // The 8-byte frame head holds FF FF, then the frame number in little-endian at 2, and 1 at
    // byte 7. The 40-byte media header follows.
    Bytes frame(48, '\0');
    frame[0] = '\xFF';
    frame[1] = '\xFF';
    putLe(frame, 2, number, 2);
    frame[7] = 1;
    // Media header offsets are written relative to byte 8: the timestamp at 4, the key flag at 8,
    // width at 12, height at 14, 15 at byte 18, and 1 at 28.
    putLe(frame, 8 + 4, ts, 4);
    frame[8 + 8] = au.key ? 1 : 0;
    putLe(frame, 8 + 12, w, 2);
    putLe(frame, 8 + 14, h, 2);
    frame[8 + 18] = 15;
    putLe(frame, 8 + 28, 1, 4);
    frame += au.data;
    Bytes wire;
    // The frame is cut into payloads of at most 1392 bytes. Each gets a head of 2, 10, first flag,
    // last flag, key flag, 0 and the big-endian length. A 3000-byte frame gives 1392, 1392 and
    // 216, with the first flag set only on the first and the last flag only on the third.
    for (std::size_t off = 0; off < frame.size(); off += 1392) {
        std::size_t n = std::min<std::size_t>(1392, frame.size() - off);
        Bytes head = {2, 10, static_cast<char>(off == 0), static_cast<char>(off + n == frame.size()),
                      static_cast<char>(au.key), 0, static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)};
        wire += head + frame.substr(off, n);
    }
    return wire;
}

MediaRelayConfig manualConfig() {
    MediaRelayConfig cfg;
    cfg.clips.push_back(loadClip("testsrc-320x240.h264"));
    // Under Manual pacing, frames go out only when the test calls releaseFrames.
    cfg.pacing = RelayPacing::Manual;
    cfg.tokens = {"tok-1"};
    return cfg;
}

bool accepted(const MediaRelay& relay) {
    // Waits up to 5 s until the newest session is accepted. The tests call it before releasing
    // frames or reading session state.
    return relay.waitFor([](const auto& s) { return !s.empty() && s.back().accepted; }, 5s);
}

}  // namespace

TEST(H264ClipTest, SplitsClipIntoAccessUnitsWithPictureSize) {
    struct Case {
        const char* file;
        uint16_t width;
        uint16_t height;
    };
    for (const Case& tc : {Case{"testsrc-320x240.h264", 320, 240}, Case{"testsrc-176x144.h264", 176, 144}}) {
        SCOPED_TRACE(tc.file);
        H264Clip clip = loadClip(tc.file);
        EXPECT_EQ(clip.width, tc.width);
        EXPECT_EQ(clip.height, tc.height);
        // Each test clip must split into exactly 15 units: one key unit first, then 14 non-key
        // units, each starting with a 3- or 4-byte start code.
        ASSERT_EQ(clip.units.size(), 15u);  // 1 s at 15 frames per second
        EXPECT_TRUE(clip.units[0].key);
        for (std::size_t i = 1; i < clip.units.size(); ++i) {
            EXPECT_FALSE(clip.units[i].key) << i;
            EXPECT_EQ(clip.units[i].data.compare(0, 3, Bytes("\0\0\1", 3)) == 0 ||
                          clip.units[i].data.compare(0, 4, Bytes("\0\0\0\1", 4)) == 0,
                      true);
        }
    }
}

TEST(H264ClipTest, RefusesOrToleratesBrokenStreams) {
    struct Case {
        const char* name;
        Bytes data;
        bool hasUnits;
        Bytes firstUnit;  // parameter sets travel with the picture they precede
    };
    const Bytes idr("\0\0\0\1\x65\x88\x84\x00", 8);
    // Empty input, input without a start code, and input with only parameter sets yield no clip. A
    // cut-short SPS stays attached to the IDR slice after it. Bytes before the first start code
    // are dropped. None of these inputs gives a readable picture size, so width stays 0.
    const std::vector<Case> cases = {
        {"empty", "", false, ""},
        {"no start code", "abcdef", false, ""},
        {"parameter sets only", Bytes("\0\0\0\1\x67\x42\0\0\0\1\x68\xCE", 12), false, ""},
        {"cut-short SPS then slice", Bytes("\0\0\0\1\x67\x42", 6) + idr, true, Bytes("\0\0\0\1\x67\x42", 6) + idr},
        {"junk before first start code", "junk" + idr, true, idr},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto clip = H264Clip::fromAnnexB(tc.data);
        EXPECT_EQ(clip.has_value(), tc.hasUnits);
        if (clip) {
            EXPECT_EQ(clip->units.front().data, tc.firstUnit);
            EXPECT_TRUE(clip->units.front().key);
            EXPECT_EQ(clip->width, 0);
        }
    }
}

TEST(MediaRelayTest, FramesOneFrameByteForByte) {
    MediaRelayConfig cfg = manualConfig();
    const H264Clip clip = cfg.clips[0];
    MediaRelay relay(cfg);
    ASSERT_TRUE(relay.start());
    Client c(relay.port());
    ASSERT_TRUE(c.connected());
    ASSERT_EQ(c.open("tok-1"), 0);
    ASSERT_TRUE(accepted(relay));
    EXPECT_EQ(relay.sessions()[0].token, "tok-1");

    relay.releaseFrames(2);
    for (uint16_t n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        // The timestamp is n * 1000 / 15 in integer arithmetic, so frame 0 has 0 and frame 1 has
        // 66.
        Bytes expected = expectedWire(clip.units[n], n, n * 1000u / 15u, 320, 240);
        // The key frame must be longer than 2800 bytes so it spans at least three packets. For
        // frame 1 the bound is 0.
        ASSERT_GT(expected.size(), 1400u * (n == 0 ? 2 : 0));  // the key frame needs several packets
        EXPECT_EQ(c.read(expected.size()), expected);
    }
}

TEST(MediaRelayTest, AnswersStatusByToken) {
    struct Case {
        const char* name;
        std::string token;
        bool singleUse;
        int firstStatus;
        int secondStatus;
    };
    const std::vector<Case> cases = {
        {"known token, reusable", "tok-1", false, 0, 0},
        {"known token, single use", "tok-1", true, 0, 1},
        {"token from the check", "granted-7", false, 0, 0},
        {"unknown token", "nope", false, 1, 1},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        MediaRelayConfig cfg = manualConfig();
        cfg.singleUseTokens = tc.singleUse;
        // tokenCheck admits any token starting with "granted-", even though it is not in
        // cfg.tokens. Single-use tokens refuse a second connection with status 1. An unknown token
        // gets 1 both times.
        cfg.tokenCheck = [](const std::string& t) { return t.rfind("granted-", 0) == 0; };
        MediaRelay relay(cfg);
        ASSERT_TRUE(relay.start());
        Client first(relay.port());
        EXPECT_EQ(first.open(tc.token), tc.firstStatus);
        Client second(relay.port());
        EXPECT_EQ(second.open(tc.token), tc.secondStatus);
    }
}

TEST(MediaRelayTest, RecordsTalkBackKeepAlivesAndEmptyPackets) {
    MediaRelay relay(manualConfig());
    ASSERT_TRUE(relay.start());
    Client c(relay.port());
    ASSERT_EQ(c.open("tok-1"), 0);
    Bytes audio(160, '\x11');
    // The talk-back packet is type 11 with first and last set and a length of 0xA0 = 160. The
    // empty packet is type 10 with length 0.
    c.send(Bytes("\2\x0B\1\1\1\0\0\xA0", 8) + audio);  // a talk-back frame in one packet
    c.send(Bytes("\2\0\0\0\0\0\0\0", 8));              // keep-alive
    c.send(Bytes("\2\x0A\1\1\0\0\0\0", 8));            // empty packet
    // The relay answers the client's keep-alive with an 8-byte keep-alive of its own. Manual
    // pacing keeps video frames out of this read.
    EXPECT_EQ(c.read(8), Bytes("\2\0\0\0\0\0\0\0", 8));
    ASSERT_TRUE(relay.waitFor(
        [](const auto& s) { return s.size() == 1 && s[0].emptyPackets == 1 && !s[0].talkback.empty(); }, 5s));
    auto s = relay.sessions()[0];
    EXPECT_EQ(s.talkback, std::vector<Bytes>{audio});
    EXPECT_EQ(s.keepAlives, 1);
    EXPECT_TRUE(s.error.empty());
}

TEST(MediaRelayTest, MisbehavesOnDemand) {
    struct Case {
        const char* name;
        RelayFault fault;
        Bytes expected;  // bytes expected after the status byte
        bool closes;
    };
    const std::vector<Case> cases = {
        {"oversize payload", RelayFault::OversizePayload, Bytes("\2\x0A\1\1\1\0\x05\x79", 8) + Bytes(1401, '\0'), false},
        {"short packet", RelayFault::ShortPacket, Bytes("\2\x0A\1\1\1\0\x05\x70", 8) + Bytes(100, '\0'), true},
        {"endless fragments", RelayFault::EndlessFragments,
         Bytes("\2\x0A\1\0\1\0\x05\x70", 8) + Bytes(1392, '\0') + Bytes("\2\x0A\0\0\1\0\x05\x70", 8), false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        MediaRelayConfig cfg = manualConfig();
        cfg.fault = tc.fault;
        MediaRelay relay(cfg);
        ASSERT_TRUE(relay.start());
        Client c(relay.port());
        ASSERT_EQ(c.open("tok-1"), 0);
        ASSERT_TRUE(accepted(relay));
        relay.releaseFrames(1);
        EXPECT_EQ(c.read(tc.expected.size()), tc.expected);
        if (tc.closes) {
            // The extra one-byte read lets the close reach the client before eof is checked.
            c.read(1);
            EXPECT_TRUE(c.eof());
        }
    }
}

TEST(MediaRelayTest, StaysSilentOnDemand) {
    struct Case {
        const char* name;
        RelayFault fault;
        int status;
    };
    // SilentBeforeStatus sends no status byte, so open returns -1. SilentAfterStatus sends 0 and
    // then nothing. In both cases the connection stays open.
    for (const Case& tc : {Case{"before status", RelayFault::SilentBeforeStatus, -1},
                           Case{"after status", RelayFault::SilentAfterStatus, 0}}) {
        SCOPED_TRACE(tc.name);
        MediaRelayConfig cfg = manualConfig();
        // Burst pacing would push frames at once, so any silence can only come from the fault.
        cfg.pacing = RelayPacing::Burst;  // a healthy relay would send at once
        cfg.fault = tc.fault;
        MediaRelay relay(cfg);
        ASSERT_TRUE(relay.start());
        Client c(relay.port(), 300);
        EXPECT_EQ(c.open("tok-1"), tc.status);
        EXPECT_TRUE(c.read(1).empty());
        EXPECT_FALSE(c.eof());
    }
}

TEST(MediaRelayTest, SendsOversizeFrameOnDemand) {
    MediaRelayConfig cfg = manualConfig();
    cfg.fault = RelayFault::OversizeFrame;
    cfg.faultAfterFrames = 1;
    cfg.oversizeFrameBytes = 400000;
    MediaRelay relay(cfg);
    ASSERT_TRUE(relay.start());
    Client c(relay.port());
    ASSERT_EQ(c.open("tok-1"), 0);
    ASSERT_TRUE(accepted(relay));
    relay.releaseFrames(3);
    // With faultAfterFrames 1, the first frame is clip unit 0 and the second carries 400000 bytes
    // after its 40-byte media header. The third is unit 1, so the fault frame uses up no clip
    // unit.
    EXPECT_EQ(c.readFrame().size(), 40u + cfg.clips[0].units[0].data.size());
    EXPECT_EQ(c.readFrame().size(), 40u + 400000u);
    EXPECT_EQ(c.readFrame().size(), 40u + cfg.clips[0].units[1].data.size());  // the stream goes on
}

struct SmallFrameCase {
    const char* name;
    RelayFault fault;
    // Payload length counted after the 8-byte frame head. It is all zero bytes.
    std::size_t bytes;  // after the frame head
};

class MediaRelaySmallFrames : public ::testing::TestWithParam<SmallFrameCase> {};

TEST_P(MediaRelaySmallFrames, GoOutBetweenWholeOnesOnDemand) {
    MediaRelayConfig cfg = manualConfig();
    cfg.fault = GetParam().fault;
    cfg.faultAfterFrames = 1;
    MediaRelay relay(cfg);
    ASSERT_TRUE(relay.start());
    Client c(relay.port());
    ASSERT_EQ(c.open("tok-1"), 0);
    ASSERT_TRUE(accepted(relay));
    relay.releaseFrames(2);
    EXPECT_EQ(c.readFrame().size(), 40u + cfg.clips[0].units[0].data.size());
    Bytes head;
    EXPECT_EQ(c.readFrame(&head), Bytes(GetParam().bytes, '\0'));
    // The small frame is numbered 1, just after the first real frame, with 1 in byte 7 like every
    // frame head.
    EXPECT_EQ(head, Bytes("\xFF\xFF\1\0\0\0\0\1", 8));
    EXPECT_EQ(c.readFrame().size(), 40u + cfg.clips[0].units[1].data.size());  // the stream goes on
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MediaRelaySmallFrames,
    ::testing::Values(SmallFrameCase{"ShortFrame", RelayFault::ShortFrame, 4},  // 12 bytes in all: below head and block
                      SmallFrameCase{"HeaderlessFrame", RelayFault::HeaderlessFrame, 24}),  // a block, no media header
    [](const auto& info) { return std::string(info.param.name); });

TEST(MediaRelayTest, PictureSizeChangesBetweenClips) {
    MediaRelayConfig cfg = manualConfig();
    cfg.clips.push_back(loadClip("testsrc-176x144.h264"));
    MediaRelay relay(cfg);
    ASSERT_TRUE(relay.start());
    Client c(relay.port());
    ASSERT_EQ(c.open("tok-1"), 0);
    ASSERT_TRUE(accepted(relay));
    // Sixteen frames cross from the 15-unit 320x240 clip into the 176x144 clip. Frame numbers keep
    // counting, and frame 15 is the second clip's key frame.
    relay.releaseFrames(16);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        Bytes head;
        Bytes f = c.readFrame(&head);
        ASSERT_GE(f.size(), 40u);
        EXPECT_EQ(le16(head, 2), i);
        EXPECT_EQ(le16(f, 12), i < 15 ? 320 : 176);
        EXPECT_EQ(le16(f, 14), i < 15 ? 240 : 144);
        EXPECT_EQ(f[8], (i == 0 || i == 15) ? 1 : 0);
    }
}

TEST(MediaRelayTest, RealTimePacingAndKeepAlivesFollowTheClock) {
    const auto base = std::chrono::steady_clock::now();
    std::atomic<int64_t> offsetMs{0};
    MediaRelayConfig cfg = manualConfig();
    cfg.pacing = RelayPacing::RealTime;
    cfg.loop = false;
    // The relay reads time through this lambda. Raising offsetMs and calling poke steps the clock
    // without waiting.
    cfg.clock = [&] { return base + std::chrono::milliseconds(offsetMs.load()); };
    MediaRelay relay(cfg);
    ASSERT_TRUE(relay.start());
    Client c(relay.port(), 300);
    ASSERT_EQ(c.open("tok-1"), 0);
    Bytes head;
    Bytes f = c.readFrame(&head);
    ASSERT_GE(f.size(), 40u);
    EXPECT_EQ(le16(head, 2), 0);
    EXPECT_TRUE(c.read(1).empty());  // the next frame is not due yet

    // Frame 1 is due at 1000 / 15 ≈ 66.7 ms, so an offset of 67 releases it. Its timestamp,
    // truncated to 66, fits in the low byte f[4].
    offsetMs = 67;
    relay.poke();
    f = c.readFrame(&head);
    ASSERT_GE(f.size(), 40u);
    EXPECT_EQ(le16(head, 2), 1);
    EXPECT_EQ(static_cast<uint8_t>(f[4]), 66);  // timestamp of frame 1 at 15 frames per second

    // At 1000 ms, all remaining frames 2 through 14 are due together. With loop false, nothing
    // follows the clip's last frame.
    offsetMs = 1000;
    relay.poke();
    for (uint16_t n = 2; n < 15; ++n) {
        f = c.readFrame(&head);
        ASSERT_GE(f.size(), 40u);
        EXPECT_EQ(le16(head, 2), n);
    }
    EXPECT_TRUE(c.read(1).empty());  // the clip is over and the keep-alive not due

    // 7000 ms is far enough past the last frame for the relay to send a keep-alive.
    offsetMs = 7000;
    relay.poke();
    EXPECT_EQ(c.read(8), Bytes("\2\0\0\0\0\0\0\0", 8));
}

TEST(MediaRelayTest, TokenChoosesTheOneClipItPlays) {
    MediaRelayConfig cfg = manualConfig();
    cfg.clips.push_back(loadClip("testsrc-176x144.h264"));
    cfg.tokens = {"tok-1", "tok-2"};
    // tok-2 plays clip 1 alone and repeats it. Any other token gets nullopt, meaning every clip in
    // turn starting from clip 0.
    cfg.clipForToken = [](const std::string& token) -> std::optional<std::size_t> {
        if (token == "tok-2") {
            return 1;
        }
        return std::nullopt;  // every clip in order
    };
    MediaRelay relay(cfg);
    ASSERT_TRUE(relay.start());
    Client c(relay.port());
    ASSERT_EQ(c.open("tok-2"), 0);
    ASSERT_TRUE(accepted(relay));
    const std::size_t units = cfg.clips[1].units.size();
    relay.releaseFrames(units + 2);
    for (std::size_t i = 0; i < units + 2; ++i) {  // over the clip's end: it starts again
        SCOPED_TRACE(i);
        Bytes f = c.readFrame();
        ASSERT_GE(f.size(), 40u);
        EXPECT_EQ(le16(f, 12), 176);
        // Each restart of the clip begins with its key frame, so frames 0 and `units` are both key
        // frames.
        EXPECT_EQ(f[8], (i % units == 0) ? 1 : 0);
    }
    EXPECT_EQ(relay.sessions().at(0).clip, std::optional<std::size_t>(1));

    Client d(relay.port());
    ASSERT_EQ(d.open("tok-1"), 0);
    ASSERT_TRUE(relay.waitFor([](const auto& s) { return s.size() == 2 && s[1].accepted; }, 5s));
    relay.releaseFrames(1);
    Bytes f = d.readFrame();
    ASSERT_GE(f.size(), 40u);
    // The session for tok-1 starts at clip 0, 320 wide, and records no chosen clip.
    EXPECT_EQ(le16(f, 12), 320);  // no choice: the first clip first
    EXPECT_FALSE(relay.sessions().at(1).clip.has_value());
}

// ---- downloads --------------------------------------------------------------------------

namespace {

// What a download connection carries, read from the wire layout: each
// frame's type byte and the bytes after its 8-byte frame head, and whether
// the empty packet ended them.
struct Pushed {
    // Type bytes are read from byte 7 of each frame head. The payload is what follows the 8-byte
    // frame head.
    std::vector<std::pair<int, Bytes>> frames;
    bool ended = false;
    bool closed = false;
};

Pushed readDownload(Client& c, std::size_t maxFrames) {
    Pushed p;
    Bytes frame;
    // Reading stops at maxFrames, at a short read (`closed` records whether the relay hung up), or
    // at the end packet: type 10, first and last set, zero length.
    while (p.frames.size() < maxFrames) {
        Bytes h = c.read(8);
        if (h.size() != 8) {
            p.closed = c.eof();
            return p;
        }
        if (h[1] == 0) {
            continue;  // keep-alive
        }
        const std::size_t len =
            (static_cast<std::size_t>(static_cast<uint8_t>(h[6])) << 8) | static_cast<uint8_t>(h[7]);
        if (len == 0 && h[1] == 10 && h[2] == 1 && h[3] == 1) {
            p.ended = true;
            return p;
        }
        frame += c.read(len);
        if (h[3] == 1) {
            p.frames.emplace_back(static_cast<uint8_t>(frame[7]), frame.substr(8));
            frame.clear();
        }
    }
    return p;
}

MediaRelayConfig downloadConfig(standin::DownloadFault fault, uint8_t frameType = 3) {
    MediaRelayConfig cfg;
    // Burst pacing with keep-alives off means only download packets arrive. A 2500-byte file in
    // 1000-byte chunks gives three frames of 1000, 1000 and 500 file bytes.
    cfg.pacing = RelayPacing::Burst;
    cfg.tokens = {"dl"};
    cfg.sendKeepAlives = false;
    cfg.downloadChunk = 1000;
    cfg.downloadFrameType = frameType;
    cfg.downloadFault = fault;
    // Only token "dl" has a download. The empty frame list tells the relay to cut the bytes into
    // chunks itself.
    cfg.downloadForToken = [](const std::string& token) -> std::optional<standin::RelayDownload> {
        if (token != "dl") {
            return std::nullopt;
        }
        return standin::RelayDownload{Bytes(2500, 'f'), std::nullopt};
    };
    return cfg;
}

}  // namespace

TEST(MediaRelayDownloadTest, FileFramesThenTheEmptyPacket) {
    for (uint8_t type : {3, 6}) {
        SCOPED_TRACE(static_cast<int>(type));
        MediaRelay relay(downloadConfig(standin::DownloadFault::None, type));
        ASSERT_TRUE(relay.start());
        Client c(relay.port());
        ASSERT_EQ(c.open("dl"), 0);
        Pushed p = readDownload(c, 10);
        EXPECT_TRUE(p.ended);
        // Each frame carries a zero-filled head before the file bytes: 20 bytes for type 6, 12 for
        // the others tried here. Stripping it must give back the whole 2500-byte file.
        const std::size_t head = type == 6 ? 20 : 12;
        ASSERT_EQ(p.frames.size(), 3u);
        Bytes file;
        for (const auto& [t, data] : p.frames) {
            EXPECT_EQ(t, type);
            ASSERT_GE(data.size(), head);
            EXPECT_EQ(data.substr(0, head), Bytes(head, '\0'));
            file += data.substr(head);
        }
        EXPECT_EQ(file, Bytes(2500, 'f'));
        EXPECT_TRUE(
            relay.waitFor([](const auto& s) { return s.size() == 1 && s[0].download && s[0].downloadEnded; }, 5s));
        EXPECT_EQ(relay.sessions()[0].downloadFramesSent, 3u);
    }
}

TEST(MediaRelayDownloadTest, FramesAsTheyStandAndFaults) {
    MediaRelayConfig cfg = downloadConfig(standin::DownloadFault::None);
    // Frames listed in the download are sent with their own type and bytes as given, with no added
    // head or chunking.
    cfg.downloadForToken = [](const std::string&) -> std::optional<standin::RelayDownload> {
        return standin::RelayDownload{"", std::vector<standin::RelayDownloadFrame>{{2, "abc"}, {9, Bytes(20, 'x')}}};
    };
    {
        MediaRelay relay(cfg);
        ASSERT_TRUE(relay.start());
        Client c(relay.port());
        ASSERT_EQ(c.open("dl"), 0);
        Pushed p = readDownload(c, 10);
        EXPECT_TRUE(p.ended);
        ASSERT_EQ(p.frames.size(), 2u);
        EXPECT_EQ(p.frames[0], std::make_pair(2, Bytes("abc")));
        EXPECT_EQ(p.frames[1], std::make_pair(9, Bytes(20, 'x')));
    }
    {
        // CloseMidFile sends one frame and then closes, with no end packet.
        MediaRelay relay(downloadConfig(standin::DownloadFault::CloseMidFile));
        ASSERT_TRUE(relay.start());
        Client c(relay.port());
        ASSERT_EQ(c.open("dl"), 0);
        Pushed p = readDownload(c, 10);
        EXPECT_EQ(p.frames.size(), 1u);
        EXPECT_FALSE(p.ended);
        EXPECT_TRUE(p.closed);
    }
    {
        // NoEnd sends all three frames and never the end packet. The session stays open and is not
        // marked ended.
        MediaRelay relay(downloadConfig(standin::DownloadFault::NoEnd));
        ASSERT_TRUE(relay.start());
        Client c(relay.port());
        ASSERT_EQ(c.open("dl"), 0);
        Pushed p = readDownload(c, 3);
        EXPECT_EQ(p.frames.size(), 3u);
        EXPECT_TRUE(relay.waitFor([](const auto& s) { return s.size() == 1 && s[0].downloadFramesSent == 3; }, 5s));
        EXPECT_FALSE(relay.sessions()[0].downloadEnded);
        EXPECT_TRUE(relay.sessions()[0].open);
    }
}
