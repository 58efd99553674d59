// The stand-in device's sound: frames of each codec laid out as a device
// builds them (G.711 bytes equal to FFmpeg's encoders, AMR-NB frames of each
// mode, IMA ADPCM blocks that carry their encoder state), silence frames, and
// how audio-input and talk-back connections of the relay carry them.
#include "Standin/MediaRelay/ToneSource.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Standin/MediaRelay/MediaRelay.h"
#include "Tests/Support/Loopback.h"

using namespace std::chrono_literals;
using standin::AudioCodec;
using standin::AudioDelivery;
using standin::AudioToneConfig;
using standin::ToneSource;

namespace {

// Reads a little-endian 16-bit value from the bytes at `at` and `at + 1`. For example, bytes 0xD0
// 0x00 give 208. Each byte is cast to uint8_t first, so a char above 0x7F cannot sign-extend into
// the high bits. There is no bounds check, so the caller must keep `at + 1` inside the string.
uint16_t U16(const std::string& s, std::size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

// Fields of a frame's 28-byte head, as ReadHead picks them out. Each field's meaning here comes
// only from what the tests below expect of it.
struct Head {
    uint16_t blockSize, rate100, count, field20, decoded;
    uint8_t key, channels, bits;
};

// Offsets: the key byte is at 8, the block size at 12, channels at 14 and bits at 15, then four
// little-endian words at 16, 18, 20 and 22. All of these lie inside the 28-byte head that the
// tests skip before the first block, so the frame must hold at least 24 bytes.
Head ReadHead(const std::string& f) {
    return {U16(f, 12),
            U16(f, 16),
            U16(f, 18),
            U16(f, 20),
            U16(f, 22),
            static_cast<uint8_t>(f[8]),
            static_cast<uint8_t>(f[14]),
            static_cast<uint8_t>(f[15])};
}

// FFmpeg's G.711 encoding of the samples.
std::string FfmpegEncode(AVCodecID id, const std::vector<int16_t>& pcm) {
    // The encoder is set to mono signed 16-bit at 8000 Hz. A PCM codec turns each sample into one
    // byte, so one send/receive pair yields the whole buffer as a single packet.
    const AVCodec* codec = avcodec_find_encoder(id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 8000;
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&ctx->ch_layout, 1);
    std::string out;
    // If the encoder does not open, or the send or receive fails, `out` stays empty. The caller's
    // comparison then fails instead of the test crashing.
    if (avcodec_open2(ctx, codec, nullptr) == 0) {
        AVFrame* frame = av_frame_alloc();
        frame->nb_samples = static_cast<int>(pcm.size());
        frame->format = AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&frame->ch_layout, 1);
        av_frame_get_buffer(frame, 0);
        // The copy is two bytes per int16 sample. The buffer from av_frame_get_buffer was sized
        // from nb_samples and the S16 format set just above.
        std::memcpy(frame->data[0], pcm.data(), pcm.size() * 2);
        AVPacket* pkt = av_packet_alloc();
        if (avcodec_send_frame(ctx, frame) == 0 && avcodec_receive_packet(ctx, pkt) == 0) {
            out.assign(reinterpret_cast<const char*>(pkt->data), static_cast<std::size_t>(pkt->size));
        }
        av_packet_free(&pkt);
        av_frame_free(&frame);
    }
    // The context is freed even when avcodec_open2 failed, so no path leaks it.
    avcodec_free_context(&ctx);
    return out;
}

// Each block is an 8-byte prefix plus 200 companded bytes, 208 in all, so a frame is the 28-byte
// head plus 3 × 208 = 652 bytes.
TEST(ToneSourceTest, G711FramesEqualFfmpegsEncoding) {
    // The third tuple element is the byte each block's prefix must start with for that codec; the
    // other seven prefix bytes are zero.
    for (auto [codec, id, byte] : {std::tuple{AudioCodec::ALaw, AV_CODEC_ID_PCM_ALAW, 3},
                                   std::tuple{AudioCodec::MuLaw, AV_CODEC_ID_PCM_MULAW, 4}}) {
        AudioToneConfig c;
        c.codec = codec;
        c.blocksPerFrame = 3;
        c.g711Samples = 200;
        c.amplitude = 30000;  // every segment of the companders
        ToneSource tone(c);
        // Two frames check that the tone's sample index runs on across frames and blocks. Block b
        // of frame f starts at sample (f·3 + b)·200, so frame 1, block 2 starts at sample 1000.
        for (int frame = 0; frame < 2; ++frame) {
            const std::string f = tone.nextFrame();
            const Head h = ReadHead(f);
            EXPECT_EQ(h.blockSize, 208);
            EXPECT_EQ(h.count, 3);
            EXPECT_EQ(h.decoded, 400);
            EXPECT_EQ(h.rate100, 80);
            EXPECT_EQ(h.field20, 1);
            EXPECT_EQ(h.key, 1);
            ASSERT_EQ(f.size(), 28u + 3 * 208);
            for (int b = 0; b < 3; ++b) {
                const std::string block = f.substr(28 + 208 * b, 208);
                EXPECT_EQ(block.substr(0, 8), std::string({static_cast<char>(byte), 0, 0, 0, 0, 0, 0, 0}));
                std::vector<int16_t> pcm(200);
                for (int i = 0; i < 200; ++i)
                    pcm[i] = standin::toneSample(c, (frame * 3 + b) * 200 + i);
                EXPECT_EQ(block.substr(8), FfmpegEncode(id, pcm)) << "frame " << frame << " block " << b;
            }
        }
    }
}

// `sizes` holds the AMR-NB storage frame length, including its one-byte header, for modes 0 to 7.
// Each block is a 4-byte prefix followed by one such frame. Two blocks of 160 samples each give
// the expected decoded count of 320.
TEST(ToneSourceTest, AmrBlocksCarryOneFrameOfTheirMode) {
    const int sizes[8] = {13, 14, 16, 18, 20, 21, 27, 32};
    for (int mode = 0; mode < 8; ++mode) {
        AudioToneConfig c;
        c.codec = AudioCodec::Amr;
        c.amrMode = mode;
        c.blocksPerFrame = 2;
        ToneSource tone(c);
        const std::string f = tone.nextFrame();
        const Head h = ReadHead(f);
        EXPECT_EQ(h.blockSize, 4 + sizes[mode]) << mode;
        EXPECT_EQ(h.decoded, 320);
        ASSERT_EQ(f.size(), 28u + 2 * h.blockSize);
        for (int b = 0; b < 2; ++b) {
            const std::size_t at = 28 + static_cast<std::size_t>(b) * h.blockSize;
            // The prefix's first byte is 5 for AMR, as the G.711 blocks carry their own codec byte
            // there.
            EXPECT_EQ(f[at], 5);
            // The AMR header byte holds the mode in bits 3–6 and the quality flag in bit 2.
            const auto header = static_cast<uint8_t>(f[at + 4]);
            EXPECT_EQ((header >> 3) & 0x0F, mode);
            EXPECT_EQ(header & 0x04, 0x04);  // quality bit
        }
    }
}

// The default config gives blocks of 252 bytes: a 12-byte state prefix plus 240 code bytes holding
// 480 four-bit codes, and two such blocks give 960 decoded samples. The test re-encodes the first
// 480 tone samples from predictor 0 and index 0. It then expects the second block's prefix to
// carry the state this leaves: the predictor as a little-endian int16 at byte 8 and the index at
// byte 10.
TEST(ToneSourceTest, ImaBlocksStartFromTheStateTheLastOneLeft) {
    AudioToneConfig c;
    c.blocksPerFrame = 2;
    ToneSource tone(c);
    const std::string f = tone.nextFrame();
    const Head h = ReadHead(f);
    EXPECT_EQ(h.blockSize, 252);
    EXPECT_EQ(h.decoded, 960);
    ASSERT_EQ(f.size(), 28u + 2 * 252);
    const std::string first = f.substr(28, 252);
    EXPECT_EQ(first.substr(0, 12), std::string("\x01\0\0\0\0\x01\x7A\0\0\0\0\0", 12));  // predictor 0, index 0
    // The second block's state is what encoding the first left, as its own codes say.
    int predictor = 0;
    int index = 0;
    std::vector<uint8_t> codes(240);
    std::vector<int16_t> pcm(480);
    for (int i = 0; i < 480; ++i)
        pcm[i] = standin::toneSample(c, static_cast<uint64_t>(i));
    // imaEncode takes predictor and index as in/out state. After this call they hold the state the
    // encoder ended in, which the second block's prefix must carry.
    standin::imaEncode(pcm.data(), 480, predictor, index, codes.data());
    EXPECT_EQ(first.substr(12), std::string(codes.begin(), codes.end()));
    const std::string second = f.substr(28 + 252, 12);
    EXPECT_EQ(static_cast<int16_t>(U16(second, 8)), predictor);
    EXPECT_EQ(static_cast<uint8_t>(second[10]), index);
    EXPECT_GT(index, 20);  // a tone of amplitude 8000 has long left the smallest steps
}

// silentFrames names frames by zero-based count, so {1} silences the second frame. Its whole body,
// block prefix included, is 168 bytes of 0xFF (8 + 160 with one block by default). The sample
// index still advances through it, so the third frame encodes samples 320–479 rather than 160–319.
TEST(ToneSourceTest, SilentFramesAreAll0xFFAndTheToneRunsOn) {
    AudioToneConfig c;
    c.codec = AudioCodec::ALaw;
    c.silentFrames = {1};
    ToneSource tone(c);
    tone.nextFrame();
    const std::string silent = tone.nextFrame();
    const std::string after = tone.nextFrame();
    EXPECT_EQ(ReadHead(silent).blockSize, 168);
    EXPECT_EQ(silent.substr(28), std::string(168, '\xFF'));
    std::vector<int16_t> pcm(160);
    for (int i = 0; i < 160; ++i)
        pcm[i] = standin::toneSample(c, 320 + static_cast<uint64_t>(i));
    // Offset 36 skips the 28-byte head and the block's 8-byte prefix.
    EXPECT_EQ(after.substr(36), FfmpegEncode(AV_CODEC_ID_PCM_ALAW, pcm));
    // The silent frame counts too: three calls give three frames.
    EXPECT_EQ(tone.framesMade(), 3u);
}

// ---- the relay's audio connections -------------------------------------------------

struct Packet {
    // next() reports type 255 when the connection ended before a full 8-byte header arrived.
    uint8_t type, first, last, key;
    std::string payload;
};

// A client of the relay built from the wire layout.
class AudioClient : public kvtest::LoopbackClient {
public:
    using LoopbackClient::LoopbackClient;
    // The body is an XML root with the token and an empty channel, ended by a NUL that
    // Content-Length counts. Only a one-byte NUL answer means the relay accepted; a closed
    // connection or any other reply gives false.
    bool connectWith(const std::string& token) {
        std::string body = "<Root Token=\"" + token + "\" ChID=\"\"/>";
        body.push_back('\0');
        send("POST /VTDU HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        return read(1) == std::string(1, '\0');
    }
    // The next packet that is not a keep-alive.
    Packet next() {
        // The packet header is 8 bytes: byte 1 is the type (0, a keep-alive, is skipped), bytes
        // 2–4 are the first, last and key flags, and bytes 6–7 are a big-endian payload length.
        // For example, 0x01 0x20 is 288.
        for (;;) {
            const std::string h = read(8);
            // A short read returns type 255, so a test fails on its type check rather than
            // misreading the stream.
            if (h.size() != 8)
                return {255, 0, 0, 0, {}};
            if (h[1] == 0)
                continue;
            const std::size_t len =
                static_cast<std::size_t>(static_cast<uint8_t>(h[6])) << 8 | static_cast<uint8_t>(h[7]);
            return {static_cast<uint8_t>(h[1]), static_cast<uint8_t>(h[2]), static_cast<uint8_t>(h[3]),
                    static_cast<uint8_t>(h[4]), read(len)};
        }
    }
};

// With Manual pacing the relay sends frames only when the test calls releaseFrames, which keeps
// counts exact. Any token is accepted, and every session gets the given media kind whatever its
// token is.
standin::MediaRelayConfig AudioRelay(AudioToneConfig tone, standin::RelayMedia media) {
    standin::MediaRelayConfig rc;
    rc.pacing = standin::RelayPacing::Manual;
    rc.anyToken = true;
    rc.audio = tone;
    rc.mediaForToken = [media](const std::string&) { return media; };
    return rc;
}

// Each frame travels as one type-11 packet flagged first, last and key. A second ToneSource with
// the same config reproduces the frames, because the tone depends only on the config and the
// sample index.
TEST(RelayAudioTest, SinglePacketFramesLeaveTheirFirst12BytesOut) {
    AudioToneConfig c;
    c.delivery = AudioDelivery::SinglePacket;
    c.blocksPerFrame = 2;
    standin::MediaRelay relay(AudioRelay(c, standin::RelayMedia::AudioInput));
    ASSERT_TRUE(relay.start());
    AudioClient client(relay.port());
    ASSERT_TRUE(client.connectWith("mic"));
    relay.releaseFrames(2);
    ToneSource same(c);
    for (int i = 0; i < 2; ++i) {
        const Packet p = client.next();
        EXPECT_EQ(p.type, 11);
        EXPECT_EQ(p.first, 1);
        EXPECT_EQ(p.last, 1);
        EXPECT_EQ(p.key, 1);
        const std::string want = same.nextFrame();
        // The capture time differs; everything from the block size on is the same frame.
        EXPECT_EQ(p.payload, want.substr(12)) << i;
    }
    // The test waits up to 5 s for the session list to show exactly one session with both frames
    // counted as sent.
    EXPECT_TRUE(relay.waitFor([](const auto& s) { return s.size() == 1 && s[0].audioFramesSent == 2; }, 5s));
    EXPECT_EQ(relay.sessions()[0].media, standin::RelayMedia::AudioInput);
}

// The frame is 28 + 8 × 252 = 2044 bytes, plus an 8-byte audio frame head. The relay sends it as
// two type-10 packets, with the first flag on the first and the last flag on the second.
TEST(RelayAudioTest, FragmentedFramesGoBehindAnAudioFrameHead) {
    AudioToneConfig c;
    c.blocksPerFrame = 8;  // 28 + 8 x 252 bytes: two fragments
    standin::MediaRelay relay(AudioRelay(c, standin::RelayMedia::Talk));
    ASSERT_TRUE(relay.start());
    AudioClient client(relay.port());
    ASSERT_TRUE(client.connectWith("talk"));
    relay.releaseFrames(1);
    const Packet a = client.next();
    const Packet b = client.next();
    EXPECT_EQ(a.type, 10);
    EXPECT_EQ(a.first, 1);
    EXPECT_EQ(a.last, 0);
    EXPECT_EQ(b.first, 0);
    EXPECT_EQ(b.last, 1);
    const std::string frame = a.payload + b.payload;
    EXPECT_EQ(frame.substr(0, 8), std::string("\xFF\xFF\0\0\0\0\0\x02", 8));
    ToneSource same(c);
    // The test skips the 8-byte audio frame head, then the frame's first 12 bytes, which hold a
    // differing capture time.
    EXPECT_EQ(frame.substr(8 + 12), same.nextFrame().substr(12));
    // What the client sends on a talk-back channel is kept.
    const std::string talk = std::string("\xFF\xFF\0\0\0\0\0\x02", 8) + std::string(280, '\x11');
    // The client's header uses the same layout: type 10, all three flags set, and length 0x0120 =
    // 288, which is 8 + 280, the size of `talk`.
    client.send(std::string({2, 10, 1, 1, 1, 0, 0x01, 0x20}) + talk);
    // The relay keeps each talk-back payload it receives whole, as one entry in the session's
    // frames.
    EXPECT_TRUE(relay.waitFor([&](const auto& s) { return s.size() == 1 && s[0].frames == std::vector{talk}; }, 5s));
    EXPECT_EQ(relay.sessions()[0].media, standin::RelayMedia::Talk);
}

}  // namespace
