/*
 * Handles kwyplay's 16-bit mono 8000 Hz audio. WavWriter streams PCM into a file behind a
 * placeholder head and rewrites that head with the real sizes in Finish. ReadTalkWav reads such a
 * file back into samples, and TalkFrame packs up to one block of those samples into a talk-back
 * frame with a head and an encoded block. FindVideoInput walks the login's domain tree: for each
 * domain it loads the device list, reads the resources of matching devices not yet read, and then
 * recurses into the sub-domains.
 */
#include "Tools/kwyplay/Sound.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "KWYLib/Classes/AudioDecShell/AudioFrame.h"
#include "KWYLib/Classes/KWYSDK.h"

using namespace omtx2_sdk;

namespace kwyplay {

namespace {

constexpr uint32_t kRate = 8000;
// 44 bytes: the RIFF head (12), the fmt chunk (24) and the data chunk head (8).
constexpr std::size_t kWavHead = 44;
// Talk files are a few minutes of voice at most.
constexpr std::streamsize kMaxTalkFile = 64 << 20;

// Writes the low `bytes` bytes of v, least significant first.
void PutLe(uint8_t* p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Builds the value from the last byte back, so the bytes are read little-endian; callers keep
// at+bytes inside s.
uint32_t Le(const std::string& s, std::size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = v << 8 | static_cast<uint8_t>(s[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

// The head of a 16-bit mono 8000 Hz file with `bytes` of samples.
void WavHead(uint8_t* h, uint32_t bytes)
{
    std::memcpy(h, "RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: the 36 head bytes plus the samples.
    PutLe(h + 4, 36 + bytes, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLe(h + 16, 16, 4);
    PutLe(h + 20, 1, 2);  // PCM
    PutLe(h + 22, 1, 2);  // mono
    PutLe(h + 24, kRate, 4);
    // With 2-byte mono samples, the byte rate is 16000 and the block align is 2.
    PutLe(h + 28, kRate * 2, 4);
    PutLe(h + 32, 2, 2);
    PutLe(h + 34, 16, 2);
    std::memcpy(h + 36, "data", 4);
    PutLe(h + 40, bytes, 4);
}

// Loudness of the captured block: the largest magnitude, 255 from 8192 on.
uint8_t PeakLevel(const int16_t* samples, std::size_t count)
{
    int peak = 0;
    for (std::size_t i = 0; i < count; ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    }
    // Below 8192 the level is peak/32, so 4096 gives 128 and 8191 gives 255; anything louder is
    // clamped to 255.
    return static_cast<uint8_t>(peak >= 8192 ? 255 : peak >> 5);
}

TPUResourceInfo* FindIn(TDomainInfo* d, const std::string& puid, int index, int32_t& code)
{
    std::vector<void*> list;
    // Listing the domain's devices fills vctPUInfo; a failing result ends the whole search with
    // code set.
    if ((code = KWY_GetPUIDSets(d, list, false)) != 0) {
        return nullptr;
    }
    std::vector<TPUInfo*> unread;
    for (TPUInfo* pu : d->vctPUInfo) {
        // Only devices with this PUID whose resources are still empty are queried, so resources
        // that are already loaded are not read again.
        if (pu->strPUID == puid && pu->vctPURes.empty()) {
            unread.push_back(pu);
        }
    }
    if (!unread.empty() && (code = KWY_GetPUIDRes(d, unread, list, false)) != 0) {
        return nullptr;
    }
    for (TPUInfo* pu : d->vctPUInfo) {
        if (pu->strPUID != puid) {
            continue;
        }
        for (TPUResourceInfo* res : pu->vctPURes) {
            if (res->strPUResType == NC_RES_INPUT_VIDEO && res->nResIdx == index) {
                return res;
            }
        }
    }
    const std::vector<TDomainInfo*> subs = d->vctSubDomain;
    for (TDomainInfo* sub : subs) {
        // A hit, or a failed query in a sub-domain, ends the search; only null with code 0 moves
        // on to the next sub-domain.
        if (TPUResourceInfo* found = FindIn(sub, puid, index, code); found || code != 0) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace

WavWriter::~WavWriter()
{
    // Finishing here writes the sizes for a writer that was left open; after an explicit Finish,
    // file_ is null and this call does nothing.
    Finish();
}

bool WavWriter::Open(const std::string& path)
{
    // The head first carries a size of 0; Finish overwrites it once bytes_ is known.
    file_ = std::fopen(path.c_str(), "wb");
    uint8_t head[kWavHead];
    WavHead(head, 0);
    // A failed fopen leaves file_ null, so later Append and Finish calls return false.
    return file_ && std::fwrite(head, 1, sizeof head, file_) == sizeof head;
}

bool WavWriter::Append(const uint8_t* pcm, uint32_t bytes)
{
    if (!file_ || std::fwrite(pcm, 1, bytes, file_) != bytes) {
        return false;
    }
    bytes_ += bytes;
    return true;
}

bool WavWriter::Finish()
{
    if (!file_) {
        return false;
    }
    uint8_t head[kWavHead];
    WavHead(head, bytes_);
    // Seeks back to the start to overwrite the placeholder head; the file is closed whether or not
    // this succeeds.
    const bool ok = std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(head, 1, sizeof head, file_) == sizeof head;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok && closed;
}

TalkFile ReadTalkWav(const std::string& path, std::vector<int16_t>& samples)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return TalkFile::Unreadable;
    }
    std::string s;
    // Reading one byte past the limit lets the size test below tell an over-long file from one
    // exactly at the limit.
    s.resize(static_cast<std::size_t>(kMaxTalkFile) + 1);
    in.read(s.data(), kMaxTalkFile + 1);
    s.resize(static_cast<std::size_t>(in.gcount()));
    if (s.size() > static_cast<std::size_t>(kMaxTalkFile) || s.size() < 12 || s.compare(0, 4, "RIFF") != 0 ||
        s.compare(8, 4, "WAVE") != 0) {
        return TalkFile::NotPcm;
    }
    bool format = false;
    // Walks the chunks: a 4-byte id, a 4-byte little-endian size, then the body. "fmt " must come
    // before "data".
    for (std::size_t at = 12; at + 8 <= s.size();) {
        const std::string id = s.substr(at, 4);
        const std::size_t size = Le(s, at + 4, 4);
        const std::size_t body = at + 8;
        // Compares against the remaining bytes rather than computing body+size, so a huge size
        // cannot overflow the test.
        if (size > s.size() - body) {
            return TalkFile::NotPcm;
        }
        if (id == "fmt ") {
            // Accepts only format 1, one channel, 8000 Hz and 16 bits; the byte rate and block
            // align at body+8..13 are not checked.
            format = size >= 16 && Le(s, body, 2) == 1 && Le(s, body + 2, 2) == 1 && Le(s, body + 4, 4) == kRate &&
                     Le(s, body + 14, 2) == 16;
            if (!format) {
                return TalkFile::NotPcm;
            }
        } else if (id == "data") {
            if (!format) {
                return TalkFile::NotPcm;
            }
            // An odd data size drops its last byte: 9 bytes give 4 samples.
            samples.resize(size / 2);
            std::memcpy(samples.data(), s.data() + body, samples.size() * 2);
            return TalkFile::Read;
        }
        at = body + size + (size & 1);  // chunks are padded to even sizes
    }
    return TalkFile::NotPcm;
}

std::vector<uint8_t> TalkFrame(TAudioEncShell* encoder, const int16_t* samples, std::size_t count)
{
    // Zero-initialised, so a chunk shorter than KWY_TALK_SAMPLES is padded with silence.
    int16_t block[KWY_TALK_SAMPLES] = {};
    std::copy_n(samples, std::min<std::size_t>(count, KWY_TALK_SAMPLES), block);
    std::vector<uint8_t> frame(KWY_AUDIO_HEAD_LEN + KWY_TALK_BLOCK_LEN, 0);
    using namespace std::chrono;
    const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    TAudioFrameHeader head;
    head.nSeconds = static_cast<uint32_t>(now / 1000);
    // This holds the whole millisecond count cut to 32 bits, not the remainder after the seconds.
    head.nMilliseconds = static_cast<uint32_t>(now);
    head.nBlockSize = KWY_TALK_BLOCK_LEN;
    head.nBlockCount = 1;
    head.nDecodedPerBlock = KWY_TALK_DECODED_LEN;
    head.nLevel = PeakLevel(block, KWY_TALK_SAMPLES);
    head.Write(frame.data());
    // The byte after the frame head is the block's codec id; the encoded data follows the block
    // head.
    frame[KWY_AUDIO_HEAD_LEN] = KWY_AUDIO_CODEC_IMA;
    // size passes the payload room to the encoder.
    int size = KWY_IMA_PAYLOAD_LEN;
    AudioEncShell_Encode(encoder, block, KWY_TALK_SAMPLES, frame.data() + KWY_AUDIO_HEAD_LEN + KWY_AUDIO_BLOCK_HEAD_LEN,
                         &size);
    return frame;
}

TPUResourceInfo* FindVideoInput(const std::string& puid, int index, int32_t& code)
{
    TDomainInfo* root = nullptr;
    code = KWY_GetDomainInfo(root);
    // A success that gives no root returns null with code 0, the same result as an input that is
    // not found.
    if (code != 0 || !root) {
        return nullptr;
    }
    return FindIn(root, puid, index, code);
}

}  // namespace kwyplay
