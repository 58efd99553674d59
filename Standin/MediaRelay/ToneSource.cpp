/*
 * Makes a sine tone sample by sample and packs it into audio frames. nextFrame fills
 * blocksPerFrame blocks of samplesPerBlock samples, encodes each one through block() with the
 * configured codec, and puts a 28-byte head in front. The sample counter and the IMA predictor and
 * step index carry over across blocks and frames, so both tone and encoder run on without a
 * restart. An AMR-NB encoder handle is made by the constructor, used by block() and released by
 * the destructor. The IMA and G.711 encoders are free functions that also work alone.
 */
#include "Standin/MediaRelay/ToneSource.h"

#include <opencore-amrnb/interf_enc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace standin {
namespace {

constexpr int kImaSteps[89] = {7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
                               25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
                               88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
                               307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
                               1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
                               3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
                               12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int kImaIndexMove[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// Sizes in bytes and samples: the frame head, then samples per IMA block and per AMR block (160
// samples is 20 ms at 8000 Hz).
constexpr std::size_t kHead = 28;
constexpr std::size_t kImaSamples = 480;
constexpr std::size_t kAmrSamples = 160;
constexpr double kPi = 3.14159265358979323846;

// Writes v low byte first over bytes that already exist in s, because it indexes rather than
// appends; put(s, 0, 0x1234, 2) stores 0x34 then 0x12.
void put(std::string& s, std::size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

// Segment ends of the G.711 companders.
int segmentOf(int value, const int* ends, int n) {
    // Returns the first segment whose end is at least value, or n when value is above every end;
    // with the A-law ends, value 0x50 gives segment 2.
    for (int i = 0; i < n; ++i) {
        if (value <= ends[i]) {
            return i;
        }
    }
    return n;
}

}  // namespace

int16_t toneSample(const AudioToneConfig& config, uint64_t n) {
    // Depends only on n, so the tone is continuous across frames; n = 0 always gives 0.
    const double v = config.amplitude * std::sin(2 * kPi * config.frequency * static_cast<double>(n) / kToneRate);
    return static_cast<int16_t>(std::lround(v));
}

std::size_t samplesPerBlock(const AudioToneConfig& config) {
    switch (config.codec) {
    case AudioCodec::Ima: return kImaSamples;
    case AudioCodec::ALaw:
    case AudioCodec::MuLaw: return config.g711Samples;
    case AudioCodec::Amr: return kAmrSamples;
    }
    // Reached only for a codec value outside the enum.
    return kImaSamples;
}

// Example with step 7 and a delta of 10: bit 4 takes 7 (3 left), bit 2 takes 3 (0 left), so
// magnitude is 6, rebuilt is 0 + 7 + 3 = 10 and the step index rises by 6.
void imaEncode(const int16_t* samples, std::size_t count, int& predictor, int& stepIndex, uint8_t* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const int step = kImaSteps[stepIndex];
        int delta = samples[i] - predictor;
        const int sign = delta < 0 ? 8 : 0;
        if (sign) {
            delta = -delta;
        }
        // Three magnitude bits, each taking its share of the step off the rest.
        int magnitude = 0;
        int rebuilt = step >> 3;
        for (int bit = 4, part = step; bit > 0; bit >>= 1, part >>= 1) {
            if (delta >= part) {
                magnitude |= bit;
                delta -= part;
                rebuilt += part;
            }
        }
        // The predictor follows the value a decoder rebuilds, not the true sample, so encoder and
        // decoder stay in step; it is clamped to the 16-bit range.
        predictor = std::clamp(sign ? predictor - rebuilt : predictor + rebuilt, -32768, 32767);
        stepIndex = std::clamp(stepIndex + kImaIndexMove[magnitude], 0, 88);
        const int code = sign | magnitude;
        // An even i writes the high nibble and clears the low one; an odd i fills the low one, so
        // an odd count leaves a final low nibble of 0.
        if (i % 2 == 0) {
            out[i / 2] = static_cast<uint8_t>(code << 4);
        } else {
            out[i / 2] = static_cast<uint8_t>(out[i / 2] | code);
        }
    }
}

uint8_t alawFromLinear(int16_t sample) {
    static const int ends[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    // A-law works on 13 bits. For negative values -value-1 maps -1 to 0, and the two masks differ
    // only in the sign bit.
    int value = sample >> 3;
    int mask = 0xD5;
    if (value < 0) {
        mask = 0x55;
        value = -value - 1;
    }
    const int segment = segmentOf(value, ends, 8);
    if (segment >= 8) {
        return static_cast<uint8_t>(0x7F ^ mask);
    }
    int code = segment << 4;
    // Segments 0 and 1 share one step, so their mantissa is value>>1. Example: value 80 is segment
    // 2, mantissa (80>>2)&15 = 4, code 0x24, and 0x24^0xD5 = 0xF1.
    code |= segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
    return static_cast<uint8_t>(code ^ mask);
}

uint8_t ulawFromLinear(int16_t sample) {
    static const int ends[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
    constexpr int kBias = 0x84 >> 2;
    constexpr int kClip = 8159;
    // Mu-law works on 14 bits, and the bias is added after the magnitude is clipped. Sample 400
    // gives 100 + 33 = 133: segment 2, mantissa (133>>3)&15 = 0, code 0x20, result 0xDF. The
    // clipped maximum 8192 is past every end and takes the top code.
    int value = sample >> 2;
    int mask = 0xFF;
    if (value < 0) {
        value = -value;
        mask = 0x7F;
    }
    value = std::min(value, kClip) + kBias;
    const int segment = segmentOf(value, ends, 8);
    if (segment >= 8) {
        return static_cast<uint8_t>(0x7F ^ mask);
    }
    const int code = (segment << 4) | ((value >> (segment + 1)) & 0x0F);
    return static_cast<uint8_t>(code ^ mask);
}

ToneSource::ToneSource(AudioToneConfig config) : config_(std::move(config)) {
    // nextFrame divides by blocksPerFrame, so it is at least 1.
    config_.blocksPerFrame = std::max<std::size_t>(config_.blocksPerFrame, 1);
    config_.amrMode = std::clamp(config_.amrMode, 0, 7);
    if (config_.codec == AudioCodec::Amr) {
        // Only AMR needs the handle. If it stays null, block() writes AMR blocks with no payload.
        amr_ = Encoder_Interface_init(0);
    }
}

ToneSource::~ToneSource() {
    if (amr_) {
        Encoder_Interface_exit(amr_);
    }
}

std::string ToneSource::block(const int16_t* samples) {
    const std::size_t n = samplesPerBlock(config_);
    // Every block starts with a 4-byte prefix whose first byte gives the codec: 1 IMA, 3 A-law, 4
    // mu-law, 5 AMR.
    std::string b(4, '\0');
    switch (config_.codec) {
    case AudioCodec::Ima: {
        b[0] = 1;
        // The predictor and index are written before encoding, so they hold the state at the start
        // of the block. 480 samples give 8 + 240 payload bytes.
        std::string payload(8 + n / 2, '\0');
        payload[1] = 0x01;
        payload[2] = 0x7A;
        put(payload, 4, static_cast<uint16_t>(static_cast<int16_t>(imaPredictor_)), 2);
        payload[6] = static_cast<char>(imaIndex_);
        imaEncode(samples, n, imaPredictor_, imaIndex_, reinterpret_cast<uint8_t*>(payload.data() + 8));
        b += payload;
        break;
    }
    case AudioCodec::ALaw:
    case AudioCodec::MuLaw: {
        b[0] = config_.codec == AudioCodec::ALaw ? 3 : 4;
        // Four more zero bytes, then one byte per sample: 160 samples make a block of 168 bytes.
        b += std::string(4, '\0');
        for (std::size_t i = 0; i < n; ++i) {
            b.push_back(static_cast<char>(config_.codec == AudioCodec::ALaw ? alawFromLinear(samples[i])
                                                                            : ulawFromLinear(samples[i])));
        }
        break;
    }
    case AudioCodec::Amr: {
        b[0] = 5;
        unsigned char out[64] = {};
        // A negative return from the encoder counts as zero bytes.
        const int bytes =
            amr_ ? Encoder_Interface_Encode(amr_, static_cast<Mode>(config_.amrMode), samples, out, 0) : 0;
        b.append(reinterpret_cast<const char*>(out), static_cast<std::size_t>(std::max(bytes, 0)));
        break;
    }
    }
    return b;
}

std::string ToneSource::nextFrame() {
    const std::size_t perBlock = samplesPerBlock(config_);
    std::vector<int16_t> pcm(perBlock);
    std::string blocks;
    int peak = 0;
    for (std::size_t k = 0; k < config_.blocksPerFrame; ++k) {
        for (auto& s : pcm) {
            s = toneSample(config_, sample_++);
            peak = std::max(peak, std::abs(static_cast<int>(s)));
        }
        blocks += block(pcm.data());
    }
    // The head carries one block length, the total divided by the block count.
    const std::size_t blockSize = blocks.size() / config_.blocksPerFrame;
    // Silence overwrites the bytes after encoding, so the sample counter and the IMA state still
    // move on beneath it.
    if (config_.silentFrames.count(frames_)) {
        blocks.assign(blocks.size(), '\xFF');
        peak = 0;
    }
    using namespace std::chrono;
    // Uses the wall clock, not the relay's replaceable clock: seconds at offset 0, milliseconds
    // cut to 32 bits at offset 4.
    const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    std::string frame(kHead, '\0');
    put(frame, 0, static_cast<uint32_t>(now / 1000), 4);
    put(frame, 4, static_cast<uint32_t>(now), 4);
    frame[8] = 1;
    put(frame, 12, static_cast<uint32_t>(blockSize), 2);
    frame[14] = 1;
    frame[15] = 16;
    put(frame, 16, kToneRate / 100, 2);
    put(frame, 18, static_cast<uint32_t>(config_.blocksPerFrame), 2);
    put(frame, 20, 1, 2);
    // PCM bytes of one block: 160 × 2 = 320 for AMR, 480 × 2 = 960 for IMA.
    put(frame, 22, static_cast<uint32_t>(config_.codec == AudioCodec::Amr ? kAmrSamples * 2 : perBlock * 2), 2);
    // Level byte is peak/32, capped at 255 from 8192 up; a peak of 8000 gives 250.
    frame[24] = static_cast<char>(peak >= 8192 ? 255 : peak >> 5);
    // Counted after the silence check, so silentFrames numbers start at 0.
    ++frames_;
    return frame + blocks;
}

}  // namespace standin
