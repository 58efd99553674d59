// The audio codec shells. The decoder shell turns one received audio frame
// (AudioFrame.h) into 16-bit PCM, block by block: IMA ADPCM, G.711 A-law and
// mu-law, AMR-NB. The encoder shell turns 480 PCM samples into one 248-byte
// IMA ADPCM payload for talk-back; its state carries from call to call, so a
// talk-back stream uses one encoder from start to end.
//
// Threads: a shell is used by one thread at a time.
#pragma once

#include <cstdint>

namespace omtx2_sdk {

// A frame the decoder refuses: a codec it does not know, or a frame whose
// head, blocks or block payloads do not hold what they announce.
inline constexpr int KWY_AUDIO_ERR_FRAME = -105;
// Output the audio decode thread offers for one frame.
inline constexpr uint32_t KWY_AUDIO_PCM_BUFFER = 102400;

struct TAudioDecShell;
struct TAudioEncShell;

// One decode: the frame from its offset 12 in, PCM16 (native byte order) out.
struct TAudioDecodeRecord {
    const uint8_t* pIn = nullptr;
    uint32_t nInLen = 0;
    uint8_t* pOut = nullptr;
    uint32_t nOutLen = 0;  // in: the output's capacity; out: the PCM bytes written, 0 on failure
};

}  // namespace omtx2_sdk

// The decoder shell with its AMR-NB state; null when that state cannot be made.
omtx2_sdk::TAudioDecShell* AudioDecShell_Create();
// Frees the shell and its AMR-NB state (null allowed).
void AudioDecShell_Destroy(omtx2_sdk::TAudioDecShell* shell);
// 0 with the PCM length in the record; -105 (KWY_AUDIO_ERR_FRAME) for a frame
// that fails its checks, which writes nothing. *pField20 (optional) receives
// the head's field at offset 20. A frame whose blocks are all 0xFF is
// silence: block count x decoded bytes of zeros.
int AudioDecShell_Decode(omtx2_sdk::TAudioDecShell* shell, uint16_t* pField20, omtx2_sdk::TAudioDecodeRecord* rec);

// 0 with a new encoder in *out (predictor 0, step index 0); -2 without out.
int AudioEncShell_Create(omtx2_sdk::TAudioEncShell** out);
// Encodes 480 samples into 248 bytes: the head 00 01 7A 00, the predictor and
// step index before the block, a zero byte, 240 code bytes. 0 with *size 248;
// -2 no shell (or no samples, output or size); -3 count not 480; -5 *size below 248.
int AudioEncShell_Encode(omtx2_sdk::TAudioEncShell* shell, const int16_t* samples, int count, uint8_t* out, int* size);
void AudioEncShell_Destroy(omtx2_sdk::TAudioEncShell* shell);
