// An audio frame of listening or talk-back as the data channel hands it to the audio
// decode thread (the 28-byte head and its blocks), decoded as that thread decodes it:
// from offset 12, by the decoder shell, into the thread's 100 KB buffer. The blocks may
// be of any codec (IMA ADPCM, G.711 A-law and mu-law, AMR-NB). A frame the shell
// accepts must decode again into a buffer of exactly its PCM length; a frame it refuses
// must leave the buffer as it was.
//
// KV_FUZZ_SEED=FOLDER writes frames of every codec into FOLDER: this target's seeds.
#include <opencore-amrnb/interf_enc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzTempDir.h"
#include "KWYLib/Classes/AudioDecShell/AudioDecShell.h"
#include "KWYLib/Classes/AudioDecShell/AudioFrame.h"
#include "Tests/KWYLib/Audio/AudioTestFrames.h"

using namespace omtx2_sdk;

namespace {

TAudioDecShell* shell()
{
    static TAudioDecShell* s = [] {
        TAudioDecShell* made = AudioDecShell_Create();
        if (!made) std::abort();
        std::atexit([] { AudioDecShell_Destroy(shell()); });
        return made;
    }();
    return s;
}

int decode(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, uint32_t& length)
{
    TAudioDecodeRecord rec;
    rec.pIn = in.empty() ? nullptr : in.data();
    rec.nInLen = static_cast<uint32_t>(in.size());
    rec.pOut = out.empty() ? nullptr : out.data();
    rec.nOutLen = static_cast<uint32_t>(out.size());
    uint16_t field20 = 0;
    const int r = AudioDecShell_Decode(shell(), &field20, &rec);
    length = rec.nOutLen;
    return r;
}

// Whether a frame the shell accepted has an AMR block (block size at 0, count at 6).
bool hasAmrBlock(const std::vector<uint8_t>& in)
{
    const size_t blockSize = static_cast<size_t>(in[0] | in[1] << 8);
    const size_t count = static_cast<size_t>(in[6] | in[7] << 8);
    for (size_t i = 0; i < count; ++i)
        if (in[KWY_AUDIO_BLOCKS_IN_INPUT + i * blockSize] == KWY_AUDIO_CODEC_AMR) return true;
    return false;
}

void writeSeeds(const std::filesystem::path& folder)
{
    using namespace audiotest;
    std::filesystem::create_directories(folder);
    const auto put = [&folder](const char* name, const std::vector<uint8_t>& frame) {
        kvfuzz::writeFile(folder / name, std::string(frame.begin(), frame.end()));
    };
    put("ima-one-block", ImaFrame({ImaPayload(0, 10, 0x37)}));
    put("ima-two-blocks", ImaFrame({ImaPayload(-300, 40, 0x9C), ImaPayload(1200, 88, 0x07)}));
    put("alaw", FrameOf(8 + 128, 2, 256, Repeat(G711Block(KWY_AUDIO_CODEC_ALAW, std::vector<uint8_t>(128, 0xD5)), 2)));
    put("ulaw", FrameOf(8 + 64, 1, 128, G711Block(KWY_AUDIO_CODEC_ULAW, std::vector<uint8_t>(64, 0x7F))));
    put("silence", FrameOf(252, 2, 960, std::vector<uint8_t>(504, 0xFF)));
    void* enc = Encoder_Interface_init(0);
    if (!enc) std::abort();
    std::vector<int16_t> tone(160);
    for (int i = 0; i < 160; ++i) tone[i] = static_cast<int16_t>(6000 * std::sin(i * 0.3454));
    for (int mode : {MR475, MR795, MR122}) {
        unsigned char bits[64];
        const int n = Encoder_Interface_Encode(enc, static_cast<Mode>(mode), tone.data(), bits, 0);
        if (n <= 1) std::abort();
        const std::vector<uint8_t> block = AmrBlock(std::vector<uint8_t>(bits, bits + n));
        put(("amr-mode-" + std::to_string(mode)).c_str(),
            FrameOf(static_cast<uint16_t>(block.size()), 2, 320, Repeat(block, 2)));
    }
    Encoder_Interface_exit(enc);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* seed = std::getenv("KV_FUZZ_SEED")) writeSeeds(seed);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // What the receive thread stored; the decode thread starts at offset 12.
    const std::vector<uint8_t> frame(data, data + size);
    const std::vector<uint8_t> in(size > KWY_AUDIO_DECODE_OFFSET ? frame.begin() + KWY_AUDIO_DECODE_OFFSET
                                                                 : frame.end(),
                                  frame.end());
    std::vector<uint8_t> pcm(KWY_AUDIO_PCM_BUFFER, 0xA5);
    uint32_t length = 0;
    if (decode(in, pcm, length) != 0) {
        if (length != 0 || !std::all_of(pcm.begin(), pcm.end(), [](uint8_t b) { return b == 0xA5; })) std::abort();
        return 0;
    }
    // The length may be odd: a frame may announce an odd count of decoded bytes per
    // block, whose last byte the shell fills with silence.
    if (length > KWY_AUDIO_PCM_BUFFER) std::abort();
    if (length == 0) return 0;
    // The same frame into a buffer of exactly its length (a read or write past it is
    // the sanitizer's to see) gives the same samples. The AMR decoder's state carries
    // over from frame to frame, so frames with AMR blocks are compared by length only.
    std::vector<uint8_t> exact(length);
    uint32_t again = 0;
    if (decode(in, exact, again) != 0 || again != length) std::abort();
    if (!hasAmrBlock(in) && !std::equal(exact.begin(), exact.end(), pcm.begin())) std::abort();
    return 0;
}
