// IMA ADPCM as the audio frames carry it: 4-bit codes, two per byte, the
// earlier sample in the high nibble; every block starts from the predictor
// and step index stored in front of its codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace omtx2_sdk {

inline constexpr int kImaMaxStepIndex = 88;
// Input bytes one decode chunk holds at most (its 4-byte state head included).
inline constexpr std::size_t kImaChunkLimit = 4096;

struct TImaState {
    int16_t predictor = 0;
    uint8_t stepIndex = 0;
};

// Decodes chunks of at most kImaChunkLimit bytes, each a state head (s16
// predictor, u8 step index, u8 ignored) and codes, while more than 3 bytes
// remain. Every code byte gives two samples. The number of samples written,
// or -1 for a step index above 88 (then some samples may have been written).
// `out` holds at least 2 x (length - 4) samples for one chunk.
long ImaAdpcmDecode(const uint8_t* in, std::size_t length, int16_t* out);

// Samples the decode would write for `length` input bytes (0 when a head is cut).
std::size_t ImaAdpcmDecodedSamples(std::size_t length);

// The step index of every chunk head is within 0..88.
bool ImaAdpcmStepIndexesValid(const uint8_t* in, std::size_t length);

// Encodes `count` samples into (count + 1) / 2 bytes, updating the state; an
// odd count leaves its last code alone in the high nibble of the last byte.
void ImaAdpcmEncode(const int16_t* samples, uint8_t* out, std::size_t count, TImaState& state);

}  // namespace omtx2_sdk
