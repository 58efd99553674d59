/*
 * Reads and writes RIFF WAVE files of 16-bit PCM. readPcmWav checks the file's size, loads it
 * whole, walks its chunks from offset 12, takes the format from "fmt " and returns the samples of
 * the first "data" chunk that comes after it. writePcmWav builds a 44-byte header and the samples
 * in one string and writes that string out. The le and put helpers read and write little-endian
 * fields byte by byte, whatever the host's byte order.
 */
#include "Platform/Audio/WavFile.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace platform::audio {

namespace {

// Larger files are no voice clip: refused before they are read whole.
constexpr std::uintmax_t kMaxWavBytes = 64u * 1024 * 1024;
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// Assembles four bytes lowest first: the bytes 0x40 0x1F 0 0 give 8000.
uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Appends `v` lowest byte first, the order of every RIFF field.
void put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

void put16(std::string& out, uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

// Stores the reason only when the caller asked for one; returning nullopt lets each check end in a
// single return.
std::optional<WavPcm> fail(std::string* why, std::string text)
{
    if (why)
        *why = std::move(text);
    return std::nullopt;
}

} // namespace

std::optional<WavPcm> readPcmWav(const std::filesystem::path& file, std::string* why)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec)
        return fail(why, file.string() + ": cannot be read");
    if (size > kMaxWavBytes)
        return fail(why,
                    file.string() + ": larger than " + std::to_string(kMaxWavBytes) + " bytes");
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    // The 12-byte RIFF header is "RIFF", the overall length (not checked) and "WAVE".
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return fail(why, file.string() + ": not a RIFF WAVE file");

    WavPcm pcm;
    bool haveFormat = false;
    std::size_t at = 12;
    // Each chunk is an 8-byte header (a four-letter id and a little-endian length) followed by its
    // body; the walk stops when fewer than 8 bytes remain.
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const uint32_t length = le32(b + at + 4);
        const std::size_t body = at + 8;
        const std::size_t left = bytes.size() - body;
        if (id == "data") {
            if (!haveFormat)
                return fail(why, file.string() + ": data before its format");
            // A writer stopped before it closed the file leaves the announced length
            // short or zero: the data then runs to the end of the file.
            const std::size_t take = (length == 0 || length > left) ? left : length;
            // An odd byte count drops its last byte: 961 bytes give 480 samples, and 960 bytes are
            // copied.
            pcm.samples.resize(take / 2);
            std::memcpy(pcm.samples.data(), b + body, pcm.samples.size() * 2);
            return pcm;
        }
        // Only the data chunk may be cut short; any other chunk that runs past the file is
        // refused.
        if (length > left)
            return fail(why, file.string() + ": chunk \"" + id + "\" runs past the end");
        if (id == "fmt ") {
            if (length < 16)
                return fail(why, file.string() + ": format chunk of " + std::to_string(length) +
                                     " bytes");
            // Offsets in the format body: format tag 0, channels 2, rate 4, bits per sample 14;
            // bytes 8 to 13 (byte rate and block align) are not read.
            uint16_t format = le16(b + body);
            pcm.channels = le16(b + body + 2);
            pcm.rate = le32(b + body + 4);
            const uint16_t bits = le16(b + body + 14);
            // The extensible form names its real format in the first two bytes of its
            // sub-format GUID.
            if (format == kFormatExtensible && length >= 26)
                format = le16(b + body + 24);
            if (format != kFormatPcm || bits != 16 || pcm.channels == 0)
                return fail(why, file.string() + ": not 16-bit PCM");
            haveFormat = true;
        }
        // A body of odd length is followed by one pad byte: a 5-byte chunk at 12 has its body at
        // 20 and the next chunk at 26.
        at = body + length + (length & 1);
    }
    return fail(why, file.string() + ": no data chunk");
}

bool writePcmWav(const std::filesystem::path& file, const WavPcm& pcm)
{
    const uint32_t dataBytes = static_cast<uint32_t>(pcm.samples.size() * 2);
    std::string out = "RIFF";
    // The RIFF length counts everything after this field: "WAVE" (4), the fmt chunk with its
    // header (24), the data header (8) and the samples, hence 36 plus the data.
    put32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, kFormatPcm);
    put16(out, pcm.channels);
    put32(out, pcm.rate);
    // Byte rate and block align for 16-bit frames: 8000 Hz mono gives 16000 bytes a second and 2
    // bytes a frame.
    put32(out, pcm.rate * pcm.channels * 2);
    put16(out, static_cast<uint16_t>(pcm.channels * 2));
    put16(out, 16);
    out += "data";
    put32(out, dataBytes);
    out.append(reinterpret_cast<const char*>(pcm.samples.data()), dataBytes);
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
    // The stream's state after the write is the result; a file that could not be opened leaves the
    // stream failed.
    return static_cast<bool>(f);
}

} // namespace platform::audio
