// kwyplay's sound and talk-back: the WAV files it reads and writes, the
// talk-back frames it builds from a file, and the video input it finds in
// the platform's resource tree for listening and talking.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "KWYLib/Classes/AudioDecShell/AudioDecShell.h"
#include "KWYLib/Classes/PUResourceInfo.h"

namespace kwyplay {

// A RIFF WAVE file of 16-bit mono 8000 Hz PCM, written as the sound comes;
// Finish puts the sizes into its head.
class WavWriter {
public:
    ~WavWriter();
    bool Open(const std::string& path);
    bool Append(const uint8_t* pcm, uint32_t bytes);
    bool Finish();

private:
    std::FILE* file_ = nullptr;
    uint32_t bytes_ = 0;
};

enum class TalkFile { Read, Unreadable, NotPcm };

// The samples of a RIFF WAVE file of 16-bit mono 8000 Hz PCM.
TalkFile ReadTalkWav(const std::string& path, std::vector<int16_t>& samples);

// One talk-back frame of up to 480 samples (zero-padded): the 28-byte head
// with the capture time and level, one block of codec 1 with the encoder's
// 248 bytes. 280 bytes.
std::vector<uint8_t> TalkFrame(omtx2_sdk::TAudioEncShell* encoder, const int16_t* samples, std::size_t count);

// The video input N of device PUID in the login's resource tree (read as
// far as needed); null with *code the failed query's result, or 0 when the
// tree holds no such input.
omtx2_sdk::TPUResourceInfo* FindVideoInput(const std::string& puid, int index, int32_t& code);

}  // namespace kwyplay
