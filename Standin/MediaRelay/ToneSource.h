// The sound a stand-in device sends: a sine tone made in code, counted from
// its first sample, cut into audio frames as a device builds them (a 28-byte
// head, then equal blocks of IMA ADPCM, G.711 A-law or mu-law, or AMR-NB).
//
// Written from the device's side: its own encoders (AMR-NB through
// opencore's encoder), nothing shared with the client's decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace standin {

enum class AudioCodec { Ima, ALaw, MuLaw, Amr };

// How an audio frame travels: one single-packet frame (its first 12 bytes
// left out, as the channel rebuilds them) or a frame cut into fragments.
enum class AudioDelivery { SinglePacket, Fragments };

struct AudioToneConfig {
    AudioCodec codec = AudioCodec::Ima;
    int amrMode = 7;  // 0 (4.75 kbit/s) .. 7 (12.2 kbit/s)
    std::size_t blocksPerFrame = 1;
    std::size_t g711Samples = 160;  // samples of one G.711 block
    AudioDelivery delivery = AudioDelivery::Fragments;
    double frequency = 440.0;
    int amplitude = 8000;
    std::set<std::size_t> silentFrames;  // frames (from 0) sent as silence: every block byte 0xFF
};

inline constexpr int kToneRate = 8000;

// Sample n of the tone.
int16_t toneSample(const AudioToneConfig& config, uint64_t n);
// Samples one block of the codec carries.
std::size_t samplesPerBlock(const AudioToneConfig& config);

// Writes `count` IMA ADPCM codes for the samples into (count + 1) / 2 bytes,
// high nibble first, carrying predictor and step index along.
void imaEncode(const int16_t* samples, std::size_t count, int& predictor, int& stepIndex, uint8_t* out);
uint8_t alawFromLinear(int16_t sample);
uint8_t ulawFromLinear(int16_t sample);

class ToneSource {
public:
    explicit ToneSource(AudioToneConfig config);
    ~ToneSource();
    ToneSource(const ToneSource&) = delete;
    ToneSource& operator=(const ToneSource&) = delete;

    // The next frame of the tone, head and blocks (a silent one when its
    // number is in silentFrames; the tone runs on beneath it).
    std::string nextFrame();
    std::size_t framesMade() const { return frames_; }
    std::size_t samplesPerFrame() const { return samplesPerBlock(config_) * config_.blocksPerFrame; }
    const AudioToneConfig& config() const { return config_; }

private:
    std::string block(const int16_t* samples);

    AudioToneConfig config_;
    uint64_t sample_ = 0;
    std::size_t frames_ = 0;
    int imaPredictor_ = 0;
    int imaIndex_ = 0;
    void* amr_ = nullptr;
};

}  // namespace standin
