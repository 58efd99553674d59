/*
 * Encodes and decodes Base64 by hand and computes MD5 digests through OpenSSL's EVP interface. The
 * encoder fills a string that already has the padded length, so only the trailing partial group
 * needs separate handling. The decoder drops CR and LF, then checks and decodes each
 * four-character group on its own, rejecting unknown characters and padding in the wrong place.
 * md5HexUpper builds on md5Raw, so a failed digest gives an empty string from both.
 */
#include "Platform/Core/Crypto.h"

#include <array>
#include <cstdint>
#include <openssl/evp.h>

namespace platform {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace

std::string base64Encode(std::string_view bytes)
{
    // Written in place: an upload's chunk is half a megabyte.
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
    char* o = out.data();
    std::size_t i = 0;
    // Whole three-byte groups first: 5 bytes give an 8-character output, one group from this loop
    // and a two-byte remainder below.
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v =
            (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        const std::uint32_t v =
            (std::uint32_t(in[i]) << 16) | (rest == 2 ? std::uint32_t(in[i + 1]) << 8 : 0);
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        // With one byte left, the last two places keep the preset '=' padding; with two, only the
        // last one does.
        if (rest == 2)
            *o = kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text)
{
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n')
            clean.push_back(c);
    // An empty input passes this check and decodes to an empty string.
    if (clean.size() % 4 != 0)
        return std::nullopt;

    std::string out;
    out.reserve(clean.size() / 4 * 3);
    for (std::size_t i = 0; i < clean.size(); i += 4) {
        const bool last = i + 4 == clean.size();
        int s[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const unsigned char c = static_cast<unsigned char>(clean[i + k]);
            if (c == '=') {
                // Padding only in the last group, only in its last two places, and
                // nothing but padding after it.
                if (!last || k < 2)
                    return std::nullopt;
                ++pad;
                s[k] = 0;
                continue;
            }
            // A character after padding is rejected, so "AB=C" fails.
            if (pad > 0)
                return std::nullopt;
            s[k] = sextet(c);
            if (s[k] < 0)
                return std::nullopt;
        }
        const std::uint32_t v = (std::uint32_t(s[0]) << 18) | (std::uint32_t(s[1]) << 12) |
                                (std::uint32_t(s[2]) << 6) | std::uint32_t(s[3]);
        out.push_back(static_cast<char>((v >> 16) & 0xFF));
        // Padding drops trailing output bytes: "QQ==" gives one byte, "QUE=" gives two, no padding
        // gives three.
        if (pad < 2)
            out.push_back(static_cast<char>((v >> 8) & 0xFF));
        if (pad < 1)
            out.push_back(static_cast<char>(v & 0xFF));
    }
    return out;
}

std::string md5Raw(std::string_view bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int len = 0;
    // A failed digest or one that is not 16 bytes long gives an empty string rather than an error.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_md5(), nullptr) != 1 ||
        len != 16)
        return {};
    return std::string(reinterpret_cast<const char*>(digest.data()), len);
}

std::string md5HexUpper(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string raw = md5Raw(bytes);
    std::string out;
    out.reserve(raw.size() * 2);
    // Each byte becomes two digits, high nibble first: 0x3A gives "3A".
    for (unsigned char c : raw) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

} // namespace platform
