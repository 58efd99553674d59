// Digest, cipher and encoding helpers: published vectors and OpenSSL cross-checks.
#include <gtest/gtest.h>

#include <climits>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Base64.h"
#include "DES.h"
#include "MD5.h"
#include "MyAES.h"
#include "OpenSslReference.h"

namespace {

// Reads two hex digits per byte. A trailing odd digit is ignored, and stoul throws on a non-hex
// pair.
std::vector<unsigned char> fromHex(const std::string &hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Writes two lowercase digits per byte, high nibble first.
std::string toHexLower(const unsigned char *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Computes a one-shot digest through Init, Update and Final and returns it as 32 lowercase hex
// digits.
std::string md5Hex(const std::string &data)
{
    MD5_CTX ctx;
    unsigned char digest[16];
    MD5Init(&ctx);
    MD5Update(&ctx, data.data(), static_cast<uint32_t>(data.size()));
    MD5Final(digest, &ctx);
    return toHexLower(digest, 16);
}

struct Md5Case {
    const char *input;
    const char *digest;
};

// The test suite of RFC 1321.
const Md5Case kMd5Cases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

}  // namespace

TEST(Md5Test, MatchesRfc1321Vectors)
{
    for (const auto &c : kMd5Cases) {
        EXPECT_EQ(md5Hex(c.input), c.digest) << "input \"" << c.input << "\"";
    }
}

TEST(Md5Test, PiecesOfAnySizeGiveTheSameDigest)
{
    // A fixed seed makes the random input the same on every run. The OpenSSL digest of the whole
    // buffer is the reference.
    std::mt19937 rng(1321);
    std::vector<unsigned char> data(1000);
    for (auto &b : data) {
        b = static_cast<unsigned char>(rng());
    }
    unsigned char whole[16];
    ossl::md5(data.data(), data.size(), whole);

    // The piece sizes sit around the 64-byte MD5 block: 55, 56 and 63 test where the padding and
    // 8-byte length still fit in one block or need another. The size 999 leaves a final piece of
    // one byte.
    for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u, 999u}) {
        MD5_CTX ctx;
        unsigned char digest[16];
        MD5Init(&ctx);
        for (size_t off = 0; off < data.size(); off += piece) {
            size_t n = std::min(piece, data.size() - off);
            MD5Update(&ctx, data.data() + off, static_cast<uint32_t>(n));
        }
        MD5Final(digest, &ctx);
        EXPECT_EQ(0, std::memcmp(digest, whole, 16)) << "piece size " << piece;
    }
}

TEST(Md5Test, AgreesWithOpenSslOnRandomInputs)
{
    std::mt19937 rng(46);
    for (int round = 0; round < 200; ++round) {
        // Lengths range from 0 to 299 bytes, so empty input and multi-block inputs are both
        // covered.
        std::vector<unsigned char> data(rng() % 300);
        for (auto &b : data) {
            b = static_cast<unsigned char>(rng());
        }
        unsigned char mine[16];
        unsigned char ref[16];
        MD5_CTX ctx;
        MD5Init(&ctx);
        MD5Update(&ctx, data.data(), static_cast<uint32_t>(data.size()));
        MD5Final(mine, &ctx);
        ossl::md5(data.data(), data.size(), ref);
        ASSERT_EQ(0, std::memcmp(mine, ref, 16)) << "length " << data.size();
    }
}

TEST(Md5Test, FinalClearsTheWholeContext)
{
    MD5_CTX ctx;
    unsigned char digest[16];
    MD5Init(&ctx);
    MD5Update(&ctx, "abc", 3);
    MD5Final(digest, &ctx);
    MD5_CTX zero;
    std::memset(&zero, 0, sizeof(zero));
    // Final must leave every byte of the context zero, not just the digest state.
    EXPECT_EQ(0, std::memcmp(&ctx, &zero, sizeof(ctx)));
    // This pins the context's size, so any change to its layout shows up here.
    EXPECT_EQ(88u, sizeof(MD5_CTX));
}

TEST(Md5Test, ToHexWritesUpperCaseDigitsAndNul)
{
    const unsigned char bytes[16] = {0x00, 0x01, 0xAB, 0xCD, 0xEF, 0x10, 0x9F, 0xFF,
                                     0x7A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5c};
    char out[40];
    std::memset(out, 'x', sizeof(out));
    // MD5ToHex returns the output pointer it was given and writes uppercase digits.
    EXPECT_EQ(out, MD5ToHex(bytes, out, 16));
    EXPECT_STREQ("0001ABCDEF109FFF7A0000000000005C", out);
    // The 'x' fill plus a length of exactly 32 confirms that a zero byte follows the 32 digits.
    EXPECT_EQ(32u, std::strlen(out));
}

TEST(AesTest, EncryptsFips197Examples)
{
    struct {
        const char *key, *plain, *cipher;
    } cases[] = {
        // Appendix B and Appendix C.1 of FIPS-197.
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
    };
    for (const auto &c : cases) {
        auto key = fromHex(c.key);
        auto block = fromHex(c.plain);
        // The context is created from a 16-byte key and may be null on failure; Encrypt and
        // Decrypt work in place on one 16-byte block.
        MyAES_CTX *ctx = MyAES_Init(key.data());
        ASSERT_NE(nullptr, ctx);
        MyAES_Encrypt(ctx, block.data());
        EXPECT_EQ(c.cipher, toHexLower(block.data(), 16));
        MyAES_Decrypt(ctx, block.data());
        EXPECT_EQ(c.plain, toHexLower(block.data(), 16));
        // Each context from MyAES_Init is released with MyAES_Free.
        MyAES_Free(ctx);
    }
}

TEST(AesTest, AgreesWithOpenSslOnRandomBlocksAndRoundTrips)
{
    std::mt19937 rng(197);
    for (int round = 0; round < 200; ++round) {
        unsigned char key[16], block[16], ref[16], original[16];
        for (auto &b : key) b = static_cast<unsigned char>(rng());
        for (auto &b : block) b = static_cast<unsigned char>(rng());
        std::memcpy(original, block, 16);
        ossl::aes128EncryptBlock(key, block, ref);
        MyAES_CTX *ctx = MyAES_Init(key);
        ASSERT_NE(nullptr, ctx);
        MyAES_Encrypt(ctx, block);
        ASSERT_EQ(0, std::memcmp(block, ref, 16)) << "round " << round;
        MyAES_Decrypt(ctx, block);
        ASSERT_EQ(0, std::memcmp(block, original, 16)) << "round " << round;
        MyAES_Free(ctx);
    }
    // Freeing a null context must be accepted.
    MyAES_Free(nullptr);
}

namespace {

struct DesCase {
    const char *key, *plain, *cipher;
};

// Published single-DES results (the FIPS 46-3 worked example and the
// NBS validation set).
const DesCase kDesCases[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
};

// Gives the same digits as toHexLower in uppercase, to match the vector tables.
std::string toHexUpper(const unsigned char *p, size_t n)
{
    std::string s = toHexLower(p, n);
    for (auto &ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// The standard's initial permutation, written out here independently of the
// library so that the unpermuted mode can be checked against standard DES.
const int kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                     62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                     57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                     61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

void permute(const unsigned char in[8], unsigned char out[8], bool inverse)
{
    unsigned char o[8] = {};
    for (int i = 0; i < 64; ++i) {
        int from = inverse ? i : kIp[i] - 1;
        int to = inverse ? kIp[i] - 1 : i;
        if ((in[from / 8] >> (7 - from % 8)) & 1) {
            o[to / 8] |= static_cast<unsigned char>(0x80 >> (to % 8));
        }
    }
    std::memcpy(out, o, 8);
}

}  // namespace

TEST(DesTest, StandardModeMatchesPublishedVectors)
{
    for (const auto &c : kDesCases) {
        auto key = fromHex(c.key);
        auto block = fromHex(c.plain);
        DES_CTX ctx;
        // DES_Init returns 0 for a known mode. The key is 8 bytes, and Encrypt and Decrypt work in
        // place on one 8-byte block.
        EXPECT_EQ(0, DES_Init(&ctx, DES_MODE_STANDARD));
        DES_SetKey(&ctx, key.data());
        DES_Encrypt(&ctx, block.data());
        EXPECT_EQ(c.cipher, toHexUpper(block.data(), 8)) << "key " << c.key;
        DES_Decrypt(&ctx, block.data());
        EXPECT_EQ(c.plain, toHexUpper(block.data(), 8)) << "key " << c.key;
    }
}

TEST(DesTest, StandardModeAgreesWithOpenSslOnRandomBlocks)
{
    std::mt19937 rng(463);
    DES_CTX ctx;
    for (int round = 0; round < 200; ++round) {
        unsigned char key[8], block[8], ref[8], original[8];
        for (auto &b : key) b = static_cast<unsigned char>(rng());
        for (auto &b : block) b = static_cast<unsigned char>(rng());
        std::memcpy(original, block, 8);
        ossl::desEncryptBlock(key, block, ref);
        // The context is reused but re-initialised and re-keyed each round, so no state carries
        // over between keys.
        DES_Init(&ctx, DES_MODE_STANDARD);
        DES_SetKey(&ctx, key);
        DES_Encrypt(&ctx, block);
        ASSERT_EQ(0, std::memcmp(block, ref, 8)) << "round " << round;
        DES_Decrypt(&ctx, block);
        ASSERT_EQ(0, std::memcmp(block, original, 8)) << "round " << round;
    }
}

TEST(DesTest, UnpermutedModeIsStandardDesWithoutTheOuterPermutations)
{
    std::mt19937 rng(1977);
    DES_CTX ctx;
    for (int round = 0; round < 100; ++round) {
        unsigned char key[8], block[8], ref[8], original[8], tmp[8];
        for (auto &b : key) b = static_cast<unsigned char>(rng());
        for (auto &b : block) b = static_cast<unsigned char>(rng());
        std::memcpy(original, block, 8);
        // rounds(y) = IP(DES(IP^-1(y)))
        permute(block, tmp, true);
        ossl::desEncryptBlock(key, tmp, ref);
        permute(ref, ref, false);

        DES_Init(&ctx, DES_MODE_NO_PERMUTATION);
        DES_SetKey(&ctx, key);
        DES_Encrypt(&ctx, block);
        ASSERT_EQ(0, std::memcmp(block, ref, 8)) << "round " << round;
        DES_Decrypt(&ctx, block);
        ASSERT_EQ(0, std::memcmp(block, original, 8)) << "round " << round;
    }
}

TEST(DesTest, RawSubkeyModeUsesTheGivenSubkeys)
{
    auto key = fromHex("133457799BBCDFF1");
    DES_CTX scheduled;
    DES_Init(&scheduled, DES_MODE_NO_PERMUTATION);
    // The scheduled context is in the unpermuted mode, so its subkeys and its output belong to
    // that mode.
    DES_SetKey(&scheduled, key.data());

    // The same subkeys loaded directly give the same cipher.
    DES_CTX raw;
    DES_Init(&raw, DES_MODE_RAW_SUBKEYS);
    // In raw mode, SetKey takes the 128 bytes starting at kn as ready-made subkeys instead of an
    // 8-byte key.
    DES_SetKey(&raw, &scheduled.kn[0][0]);
    auto a = fromHex("0123456789ABCDEF");
    auto b = a;
    DES_Encrypt(&scheduled, a.data());
    DES_Encrypt(&raw, b.data());
    EXPECT_EQ(toHexUpper(a.data(), 8), toHexUpper(b.data(), 8));
    // Raw mode leaves out the outer permutations, like the scheduled context, so it does not
    // reproduce the standard FIPS result.
    EXPECT_NE("85E813540F0AB405", toHexUpper(b.data(), 8));
    DES_Decrypt(&raw, b.data());
    EXPECT_EQ("0123456789ABCDEF", toHexUpper(b.data(), 8));

    // Changing one subkey changes the result.
    unsigned char subkeys[128];
    std::memcpy(subkeys, &scheduled.kn[0][0], 128);
    // Flipping a single bit in byte 77 must change the ciphertext, which shows each loaded byte is
    // used.
    subkeys[77] ^= 0x01;
    DES_SetKey(&raw, subkeys);
    auto c = fromHex("0123456789ABCDEF");
    DES_Encrypt(&raw, c.data());
    EXPECT_NE(toHexUpper(a.data(), 8), toHexUpper(c.data(), 8));
}

TEST(DesTest, UnknownModeLeavesBlocksUntouched)
{
    DES_CTX ctx;
    // Init still returns 0 for mode 7, and the context then passes blocks through unchanged.
    EXPECT_EQ(0, DES_Init(&ctx, 7));
    auto key = fromHex("133457799BBCDFF1");
    DES_SetKey(&ctx, key.data());
    auto block = fromHex("0123456789ABCDEF");
    DES_Encrypt(&ctx, block.data());
    EXPECT_EQ("0123456789ABCDEF", toHexUpper(block.data(), 8));
}

TEST(Base64Test, EncodesShortInputsAndRfc4648Vectors)
{
    struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},  // the standard alphabet, not the URL-safe one
    };
    for (const auto &c : cases) {
        int len = static_cast<int>(std::strlen(c.in));
        // The buffer is sized by BASE64_ENCODED_SIZE and filled with 'x', so a missing terminator
        // would break the STREQ check.
        std::vector<char> out(BASE64_ENCODED_SIZE(len), 'x');
        int n = Base64_Encode(out.data(), reinterpret_cast<const unsigned char *>(c.in), len);
        EXPECT_EQ(static_cast<int>(std::strlen(c.out)), n) << c.in;
        EXPECT_STREQ(c.out, out.data()) << c.in;
        // Unlike KWYLib's Base64Encode, this count excludes the terminator: 4 characters per
        // started 3-byte group, for example 8 for "fooba".
        EXPECT_EQ(4 * ((len + 2) / 3), n);
    }
}

TEST(Base64Test, RefusesNegativeLength)
{
    char out[8] = "x";
    EXPECT_EQ(-1, Base64_Encode(out, reinterpret_cast<const unsigned char *>("a"), -1));
}

TEST(Base64Test, RefusesLengthsWhoseEncodingCannotBeCounted)
{
    // The result is an int: an input whose encoding would pass INT_MAX
    // characters is refused before a byte is read or written.
    const unsigned char in[3] = {1, 2, 3};
    // 1610612734 is the smallest refused length: 4 * ((1610612734 + 2) / 3) = 2147483648, which
    // exceeds INT_MAX. The next length down, 1610612733, gives 2147483644, which still fits.
    for (int len : {1610612734, 1610612736, INT_MAX}) {
        char out[8] = "x";
        EXPECT_EQ(-1, Base64_Encode(out, in, len)) << len;
        // The output buffer still holds "x", so nothing was written before the length was refused.
        EXPECT_STREQ("x", out) << len;
    }
}
