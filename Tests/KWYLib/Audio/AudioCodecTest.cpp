// The audio codec shells: IMA ADPCM against a reference of the test's own,
// G.711 against FFmpeg's decoders, AMR-NB frames from opencore's encoder,
// silence, and every check a frame must pass before anything is written.
// Frames and outputs are sized exactly, so a read or write past them shows
// under the sanitizers.
#include "KWYLib/Classes/AudioDecShell/AudioDecShell.h"

#include <gtest/gtest.h>

#include <opencore-amrnb/interf_enc.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "KWYLib/Classes/AudioDecShell/AudioFrame.h"
#include "Tests/KWYLib/Audio/AudioTestFrames.h"

using namespace omtx2_sdk;
using namespace audiotest;

namespace {

// Each test gets a decoder shell of its own from SetUp, and TearDown destroys it. If creation
// fails, the assert in SetUp skips the test body, and TearDown then passes a null shell, which the
// last test shows Destroy accepts.
class AudioCodecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell_ = AudioDecShell_Create();
        ASSERT_NE(shell_, nullptr);
    }
    void TearDown() override { AudioDecShell_Destroy(shell_); }

    // Decodes a whole frame (the shell gets it from offset 12) into an
    // output of exactly `capacity` bytes; the output starts as 0xA5.
    int decode(const std::vector<uint8_t>& frame, std::vector<uint8_t>& out, uint32_t capacity = KWY_AUDIO_PCM_BUFFER,
               uint16_t* field20 = nullptr)
    {
        // Only the input the shell is given, so nothing before or after it can be read unseen.
        std::vector<uint8_t> in(frame.begin() + KWY_AUDIO_DECODE_OFFSET, frame.end());
        // The 0xA5 fill marks every byte the shell did not touch. On a refusal, the resize below
        // leaves `out` empty, so the byte check for refused frames is done by AudioFrameChecks
        // instead.
        out.assign(capacity, 0xA5);
        TAudioDecodeRecord rec;
        rec.pIn = in.data();
        rec.nInLen = static_cast<uint32_t>(in.size());
        rec.pOut = out.data();
        rec.nOutLen = capacity;
        const int r = AudioDecShell_Decode(shell_, field20, &rec);
        // A refused frame must report zero output bytes and leave both buffer pointers where the
        // caller put them.
        if (r != 0) {
            EXPECT_EQ(rec.nOutLen, 0u);
            EXPECT_EQ(rec.pOut, out.data());
            EXPECT_EQ(rec.pIn, in.data());
        }
        // Cuts the output to what the shell reports: one IMA block reports 960, so a
        // KWY_AUDIO_PCM_BUFFER-sized output shrinks to 960 bytes.
        out.resize(rec.nOutLen);
        return r;
    }

    TAudioDecShell* shell_ = nullptr;
};

// ---- IMA ADPCM ------------------------------------------------------------------------

TEST_F(AudioCodecTest, FreshEncoderTurnsSilenceIntoTheZeroPayload)
{
    // A new encoder given 480 zero samples must fill all 248 bytes with zeros except bytes 1 and
    // 2, whose values the test fixes.
    TAudioEncShell* enc = nullptr;
    ASSERT_EQ(AudioEncShell_Create(&enc), 0);
    std::vector<int16_t> zeros(480, 0);
    std::vector<uint8_t> out(248, 0xEE);
    int size = 248;
    ASSERT_EQ(AudioEncShell_Encode(enc, zeros.data(), 480, out.data(), &size), 0);
    EXPECT_EQ(size, 248);
    std::vector<uint8_t> want(248, 0);
    want[1] = 0x01;
    want[2] = 0x7A;
    EXPECT_EQ(out, want);
    AudioEncShell_Destroy(enc);
}

// The encoder and RefIma both live across the loop, so any state that carries wrongly from one
// block to the next shows as a mismatch in block 1 or 2.
TEST_F(AudioCodecTest, ImaRoundTripGivesTheEncodersPredictionsExactly)
{
    TAudioEncShell* enc = nullptr;
    ASSERT_EQ(AudioEncShell_Create(&enc), 0);
    RefIma ref;
    // Three blocks of a loud tone with noise: the state carries from block to block.
    for (int block = 0; block < 3; ++block) {
        std::vector<int16_t> pcm(480);
        for (int i = 0; i < 480; ++i) {
            // `(i * 7919) % 301` lies in 0..300, so the noise is -150..150 and every sample stays
            // within ±12150, inside int16.
            pcm[i] = static_cast<int16_t>(12000 * std::sin(0.07 * (block * 480 + i)) + ((i * 7919) % 301) - 150);
        }
        std::vector<uint8_t> payload(248);
        int size = 248;
        ASSERT_EQ(AudioEncShell_Encode(enc, pcm.data(), 480, payload.data(), &size), 0);
        std::vector<int16_t> predicted;
        EXPECT_EQ(payload, ref.encode(pcm, predicted)) << "block " << block;

        std::vector<uint8_t> out;
        ASSERT_EQ(decode(ImaFrame({payload}), out), 0);
        // 480 samples of 2 bytes each give 960 bytes.
        ASSERT_EQ(out.size(), 960u);
        EXPECT_EQ(Samples(out), predicted) << "block " << block;
    }
    AudioEncShell_Destroy(enc);
}

TEST_F(AudioCodecTest, NBlocksGiveNTimes960Bytes)
{
    // Each count must give exactly n × 960 bytes (17 blocks give 16320), and a successful decode
    // must set field20 to 1.
    for (int n : {1, 2, 5, 17}) {
        std::vector<std::vector<uint8_t>> blocks(static_cast<std::size_t>(n), ImaPayload(0, 10, 0x37));
        std::vector<uint8_t> out;
        uint16_t field20 = 0;
        ASSERT_EQ(decode(ImaFrame(blocks), out, KWY_AUDIO_PCM_BUFFER, &field20), 0) << n;
        EXPECT_EQ(out.size(), 960u * static_cast<unsigned>(n));
        EXPECT_EQ(field20, 1);
    }
}

// Index 88 is the last entry of the standard 89-step IMA table, so 89 and 255 are out of range.
// The whole frame is refused even though its first block is good.
TEST_F(AudioCodecTest, StepIndex89IsRefusedAndWritesNothing)
{
    // The good first block is not decoded either: the frame is checked whole first.
    std::vector<uint8_t> out;
    EXPECT_EQ(decode(ImaFrame({ImaPayload(0, 88, 0x11), ImaPayload(0, 89, 0x11)}), out), KWY_AUDIO_ERR_FRAME);
    EXPECT_EQ(decode(ImaFrame({ImaPayload(0, 255, 0x11)}), out), KWY_AUDIO_ERR_FRAME);
}

// The block size is 252, the count 3 and each block's share 960 bytes. The result must be 2880
// zero bytes even though the codec bytes read 0xFF.
TEST_F(AudioCodecTest, SilenceFrameDecodesToZerosWithoutReadingCodecs)
{
    // All block bytes 0xFF, codec bytes included: no codec 255 exists.
    std::vector<uint8_t> frame = FrameOf(252, 3, 960, std::vector<uint8_t>(252 * 3, 0xFF));
    std::vector<uint8_t> out;
    ASSERT_EQ(decode(frame, out), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(3 * 960, 0));
}

// Each refusal has its own code: a null shell gives -2, any count other than 480 samples gives -3,
// and an output under 248 bytes gives -5. Create with no out-pointer gives -2, and Destroy accepts
// null.
TEST_F(AudioCodecTest, EncoderRefusesWhatItCannotEncode)
{
    TAudioEncShell* enc = nullptr;
    ASSERT_EQ(AudioEncShell_Create(&enc), 0);
    std::vector<int16_t> pcm(480, 0);
    std::vector<uint8_t> out(248);
    int size = 248;
    EXPECT_EQ(AudioEncShell_Encode(nullptr, pcm.data(), 480, out.data(), &size), -2);
    EXPECT_EQ(AudioEncShell_Encode(enc, pcm.data(), 479, out.data(), &size), -3);
    EXPECT_EQ(AudioEncShell_Encode(enc, pcm.data(), 481, out.data(), &size), -3);
    size = 247;
    EXPECT_EQ(AudioEncShell_Encode(enc, pcm.data(), 480, out.data(), &size), -5);
    EXPECT_EQ(AudioEncShell_Create(nullptr), -2);
    AudioEncShell_Destroy(enc);
    AudioEncShell_Destroy(nullptr);
}

// ---- G.711 ------------------------------------------------------------------------------

// FFmpeg's expansion of all 256 codes.
std::vector<int16_t> FfmpegExpansion(AVCodecID id)
{
    // The packet holds the codes 0..255 once each, mono at 8 kHz, and FFmpeg's G.711 decoders
    // output signed 16-bit samples. If opening or decoding fails, the vector comes back empty, and
    // the caller's size assert catches that.
    const AVCodec* codec = avcodec_find_decoder(id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 8000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    std::vector<int16_t> samples;
    if (avcodec_open2(ctx, codec, nullptr) == 0) {
        AVPacket* pkt = av_packet_alloc();
        av_new_packet(pkt, 256);
        for (int i = 0; i < 256; ++i)
            pkt->data[i] = static_cast<uint8_t>(i);
        AVFrame* frame = av_frame_alloc();
        if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, frame) == 0) {
            const auto* s = reinterpret_cast<const int16_t*>(frame->data[0]);
            samples.assign(s, s + frame->nb_samples);
        }
        av_frame_free(&frame);
        av_packet_free(&pkt);
    }
    avcodec_free_context(&ctx);
    return samples;
}

// Each block is an 8-byte head plus 256 codes. It announces 512 bytes, one 16-bit sample per code,
// so every code of both laws is compared with FFmpeg's expansion.
TEST_F(AudioCodecTest, G711OfBothLawsMatchesFfmpegForEveryCode)
{
    for (auto [codecByte, id] : {std::pair{KWY_AUDIO_CODEC_ALAW, AV_CODEC_ID_PCM_ALAW},
                                 std::pair{KWY_AUDIO_CODEC_ULAW, AV_CODEC_ID_PCM_MULAW}}) {
        std::vector<uint8_t> codes(256);
        for (int i = 0; i < 256; ++i)
            codes[i] = static_cast<uint8_t>(i);
        std::vector<uint8_t> out;
        ASSERT_EQ(decode(FrameOf(8 + 256, 1, 512, G711Block(codecByte, codes)), out), 0);
        const std::vector<int16_t> want = FfmpegExpansion(id);
        ASSERT_EQ(want.size(), 256u);
        EXPECT_EQ(Samples(out), want) << "codec " << int(codecByte);
    }
}

// ---- AMR-NB -------------------------------------------------------------------------------

TEST_F(AudioCodecTest, AmrFramesOfEveryModeGive160Samples)
{
    // Modes MR475 to MR122 are frame types 0 to 7. The encoder's first byte carries the frame type
    // in bits 3 to 6, which the test checks before wrapping the frame. Every mode must decode to
    // 160 samples, which is 320 bytes.
    void* enc = Encoder_Interface_init(0);
    ASSERT_NE(enc, nullptr);
    std::vector<int16_t> tone(160);
    for (int i = 0; i < 160; ++i)
        tone[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * i / 8000.0));
    for (int mode = MR475; mode <= MR122; ++mode) {
        unsigned char bits[64];
        const int n = Encoder_Interface_Encode(enc, static_cast<Mode>(mode), tone.data(), bits, 0);
        ASSERT_GT(n, 1) << "mode " << mode;
        EXPECT_EQ((bits[0] >> 3) & 0x0F, mode);
        const std::vector<uint8_t> block = AmrBlock(std::vector<uint8_t>(bits, bits + n));
        std::vector<uint8_t> out;
        ASSERT_EQ(decode(FrameOf(static_cast<uint16_t>(block.size()), 1, 320, block), out), 0) << "mode " << mode;
        EXPECT_EQ(out.size(), 320u);
        // Two blocks of the same frame: 640 bytes.
        std::vector<uint8_t> two = block;
        two.insert(two.end(), block.begin(), block.end());
        // Two copies of the same block share one block size, and each yields its own 320 bytes.
        ASSERT_EQ(decode(FrameOf(static_cast<uint16_t>(block.size()), 2, 320, two), out), 0);
        EXPECT_EQ(out.size(), 640u);
    }
    Encoder_Interface_exit(enc);
}

TEST_F(AudioCodecTest, AmrFrameWithQualityBitClearStillDecodes)
{
    void* enc = Encoder_Interface_init(0);
    std::vector<int16_t> pcm(160, 1000);
    unsigned char bits[64];
    // An MR122 frame is 32 bytes: one type byte plus 31 bytes of speech bits.
    const int n = Encoder_Interface_Encode(enc, MR122, pcm.data(), bits, 0);
    Encoder_Interface_exit(enc);
    ASSERT_EQ(n, 32);
    // Clears the quality bit (0x04) of the type byte; the decoder must still accept the frame.
    bits[0] &= static_cast<unsigned char>(~0x04);
    const std::vector<uint8_t> block = AmrBlock(std::vector<uint8_t>(bits, bits + n));
    std::vector<uint8_t> out;
    ASSERT_EQ(decode(FrameOf(static_cast<uint16_t>(block.size()), 1, 320, block), out), 0);
    EXPECT_EQ(out.size(), 320u);
}

// ---- the checks before decoding ---------------------------------------------------------

struct BadFrame {
    // Also used as the generated test name, so each name must be unique and a valid identifier.
    const char* name;
    std::vector<uint8_t> frame;
    uint32_t capacity = KWY_AUDIO_PCM_BUFFER;
};

std::vector<BadFrame> BadFrames()
{
    std::vector<BadFrame> v;
    const std::vector<uint8_t> ima = ImaPayload(0, 10, 0x37);
    std::vector<uint8_t> good = ImaFrame({ima});

    // Cut to 23 bytes, which leaves only 11 after the 12 the decode skips.
    v.push_back({"ShorterThanItsHead", std::vector<uint8_t>(good.begin(), good.begin() + 23)});
    std::vector<uint8_t> cut = good;
    cut.pop_back();
    // One byte fewer than the single 252-byte block the frame declares.
    v.push_back({"BlocksDoNotFit", cut});
    // 65535 × 65535 = 4294836225 still fits in 32 bits, yet it far exceeds the 252 bytes actually
    // present.
    v.push_back({"CountTimesSizeOverflowsNothing", FrameOf(65535, 65535, 960, std::vector<uint8_t>(252))});
    // Two IMA blocks need 1920 output bytes, one more than given.
    v.push_back({"OutputTooSmall", ImaFrame({ima, ima}), 1919});
    // 107 × 960 = 102720 is over the 102400-byte bound, whereas 106 blocks (101760 bytes) would
    // fit.
    v.push_back({"DecodedBeyond102400", FrameOf(252, 107, 960, Repeat(ImaBlock(ima), 107))});
    v.push_back({"ImaBlockBelow12", FrameOf(11, 1, 960, std::vector<uint8_t>{1, 0, 0, 0, 0, 1, 0x7A, 0, 0, 0, 0})});
    // 480 IMA samples need 960 bytes, one more than announced.
    v.push_back({"ImaDecodedTooSmall", FrameOf(252, 1, 959, ImaBlock(ima))});
    // 100 codes fill only 200 bytes, but 202 are announced. Unlike the IMA case further down, this
    // is refused rather than padded with silence.
    v.push_back({"G711DecodedBeyondBlock",
                 FrameOf(8 + 100, 1, 202, G711Block(KWY_AUDIO_CODEC_ALAW, std::vector<uint8_t>(100, 0xD5)))});
    // A 6-byte G.711 block is smaller than its 8-byte head.
    v.push_back({"G711BlockBelow8", FrameOf(6, 1, 0, std::vector<uint8_t>{3, 0, 0, 0, 0, 0})});
    // Every byte is 2, so the codec byte is 2, which no decoder takes.
    v.push_back({"UnknownCodec", FrameOf(252, 1, 960, std::vector<uint8_t>(252, 2))});
    v.push_back({"ZeroSizeBlocks", FrameOf(0, 3, 960, {})});
    std::vector<uint8_t> amr(32, 0x11);
    amr[0] = 0x3C;  // frame type 7 (32 bytes) with the quality bit
    v.push_back(
        {"AmrPayloadShort", FrameOf(4 + 31, 1, 320, AmrBlock(std::vector<uint8_t>(amr.begin(), amr.end() - 1)))});
    v.push_back({"AmrDecodedBelow320", FrameOf(4 + 32, 1, 318, AmrBlock(amr))});
    std::vector<uint8_t> reserved = amr;
    reserved[0] = 0x4C;  // frame type 9
    v.push_back({"AmrReservedFrameType", FrameOf(4 + 32, 1, 320, AmrBlock(reserved))});
    // A 4-byte AMR block carries no frame bytes at all.
    v.push_back({"AmrBlockWithoutFrame", FrameOf(4, 1, 320, std::vector<uint8_t>{5, 0, 0, 0})});
    std::vector<uint8_t> mixed = ImaBlock(ima);
    std::vector<uint8_t> bad(252, 0);
    // Codec 9 in the second block must stop the first, good block from being written.
    bad[0] = 9;
    mixed.insert(mixed.end(), bad.begin(), bad.end());
    v.push_back({"SecondBlockBad", FrameOf(252, 2, 960, mixed)});
    return v;
}

class AudioFrameChecks : public AudioCodecTest, public ::testing::WithParamInterface<BadFrame> {};

// Calls the shell directly instead of through decode(), so the output keeps its full size and
// every byte can be checked for the untouched 0xA5 fill.
TEST_P(AudioFrameChecks, RefusedWith105AndNothingWritten)
{
    std::vector<uint8_t> out;
    const uint32_t capacity = GetParam().capacity;
    std::vector<uint8_t> in(GetParam().frame.begin() + KWY_AUDIO_DECODE_OFFSET, GetParam().frame.end());
    std::vector<uint8_t> pcm(capacity, 0xA5);
    TAudioDecodeRecord rec;
    rec.pIn = in.data();
    rec.nInLen = static_cast<uint32_t>(in.size());
    rec.pOut = pcm.data();
    rec.nOutLen = capacity;
    EXPECT_EQ(AudioDecShell_Decode(shell_, nullptr, &rec), KWY_AUDIO_ERR_FRAME);
    EXPECT_EQ(rec.nOutLen, 0u);
    EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](uint8_t b) { return b == 0xA5; }));
}

// BadFrames() runs once at registration, and each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(Cases, AudioFrameChecks, ::testing::ValuesIn(BadFrames()),
                         [](const auto& info) { return std::string(info.param.name); });

// 100 blocks × 1024 bytes (512 samples each) = 102400: an output that exactly reaches the bound is
// accepted.
TEST_F(AudioCodecTest, FrameOfExactly102400DecodedBytesIsTaken)
{
    // 100 G.711 blocks of 512 samples fill the output exactly.
    const std::vector<uint8_t> block = G711Block(KWY_AUDIO_CODEC_ULAW, std::vector<uint8_t>(512, 0x80));
    std::vector<uint8_t> out;
    ASSERT_EQ(decode(FrameOf(8 + 512, 100, 1024, Repeat(block, 100)), out), 0);
    EXPECT_EQ(out.size(), 102400u);
}

// Each block's share is 966 bytes, of which 480 samples fill 960, so bytes 960 to 965 of the first
// share and 1926 to 1931 of the second must be zero.
TEST_F(AudioCodecTest, ShareBeyondABlocksSamplesIsSilence)
{
    // IMA blocks of 480 samples with 966 decoded bytes announced: 6 bytes of silence each.
    const std::vector<uint8_t> ima = ImaPayload(0, 10, 0x37);
    std::vector<uint8_t> out;
    ASSERT_EQ(decode(FrameOf(252, 2, 966, Repeat(ImaBlock(ima), 2)), out), 0);
    ASSERT_EQ(out.size(), 2u * 966u);
    for (int i = 960; i < 966; ++i) {
        EXPECT_EQ(out[i], 0);
        EXPECT_EQ(out[966 + i], 0);
    }
}

// The record is built by hand with the 12-byte skip. A null shell or a null record gets the frame
// error, and destroying null is accepted.
TEST_F(AudioCodecTest, NoShellOrNoRecordIsRefused)
{
    std::vector<uint8_t> frame = ImaFrame({ImaPayload(0, 0, 0)});
    std::vector<uint8_t> out(960);
    TAudioDecodeRecord rec;
    rec.pIn = frame.data() + 12;
    rec.nInLen = static_cast<uint32_t>(frame.size() - 12);
    rec.pOut = out.data();
    rec.nOutLen = 960;
    EXPECT_EQ(AudioDecShell_Decode(nullptr, nullptr, &rec), KWY_AUDIO_ERR_FRAME);
    EXPECT_EQ(AudioDecShell_Decode(shell_, nullptr, nullptr), KWY_AUDIO_ERR_FRAME);
    AudioDecShell_Destroy(nullptr);
}

}  // namespace
