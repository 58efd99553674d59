// RIFF WAVE files of 16-bit PCM: what the WAV capture plays and what OpenAL Soft's
// "wave" output writes (the extensible form with its PCM sub-format).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::audio {

struct WavPcm {
    uint32_t rate = 0;
    uint16_t channels = 0;
    std::vector<int16_t> samples; // interleaved, in the machine's byte order
};

// The samples of a 16-bit PCM WAV file; nullopt with the reason in *why when the file
// cannot be read, is not RIFF WAVE, is not 16-bit PCM, or has chunks that run past its
// end. A "data" chunk cut short by a writer that was stopped is read as far as it goes.
std::optional<WavPcm> readPcmWav(const std::filesystem::path& file, std::string* why = nullptr);

// Writes 16-bit PCM as a plain (format 1) WAV file; false when it cannot be written.
bool writePcmWav(const std::filesystem::path& file, const WavPcm& pcm);

} // namespace platform::audio
