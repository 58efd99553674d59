/*
 * Checks base64Encode and base64Decode as exact inverses over fixed vectors, that malformed text
 * decodes to nullopt, and that md5HexUpper gives upper-case hex of every input byte.
 */
#include "Platform/Core/Crypto.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace std::string_literals;

struct Base64Case {
    std::string bytes;
    std::string text;
};
// Lets gtest name a failing parameter by its text, since the raw bytes may hold NUL or unprintable
// values.
void PrintTo(const Base64Case& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class Base64RoundTripTest : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64RoundTripTest, EncodesAndDecodes)
{
    const Base64Case& c = GetParam();
    EXPECT_EQ(base64Encode(c.bytes), c.text);
    // Both directions per case: decoding must give back exactly the original bytes, embedded NULs
    // included, which the s suffix keeps in the literals.
    EXPECT_EQ(base64Decode(c.text), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Base64RoundTripTest,
    ::testing::Values(
        // RFC 4648 section 10
        Base64Case{"", ""}, Base64Case{"f", "Zg=="}, Base64Case{"fo", "Zm8="},
        Base64Case{"foo", "Zm9v"}, Base64Case{"foob", "Zm9vYg=="},
        Base64Case{"fooba", "Zm9vYmE="}, Base64Case{"foobar", "Zm9vYmFy"},
        // 1 to 3 raw bytes, both ends of the byte range
        Base64Case{"\0"s, "AA=="}, Base64Case{"\0\0"s, "AAA="}, Base64Case{"\0\0\0"s, "AAAA"},
        Base64Case{"\xff", "/w=="}, Base64Case{"\xff\xff", "//8="},
        Base64Case{"\xff\xff\xff", "////"}, Base64Case{"\xfb\xef\xbe", "++++"}));

class Base64InvalidTest : public ::testing::TestWithParam<std::string> {};

TEST_P(Base64InvalidTest, IsRejected)
{
    EXPECT_EQ(base64Decode(GetParam()), std::nullopt);
}

// Each input breaks one rule: a wrong padding count, padding before the end, a space, characters
// outside the standard alphabet (the URL-safe '-' and '_' included), a trailing NUL, or bytes
// above 0x7f.
INSTANTIATE_TEST_SUITE_P(Inputs, Base64InvalidTest,
                         ::testing::Values("Zg=", "Zg===", "Z===", "====", "Zm9v!", "=Zm9",
                                           "Zg==Zg==", "Zm 9v", "Zm9-", "Zm9_", "Z=g=",
                                           "Zm9v\0"s, "\xc3\xa9\xc3\xa9"));

TEST(Base64Test, LineBreaksAreIgnoredWhenDecoding)
{
    // CR and LF are skipped, while a space inside the text is rejected.
    EXPECT_EQ(base64Decode("Zm9v\r\nYmFy"), "foobar");
}

TEST(Md5Test, UpperCaseHexOfKnownVectors)
{
    EXPECT_EQ(md5HexUpper(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(md5HexUpper("abc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(md5HexUpper("The quick brown fox jumps over the lazy dog"),
              "9E107D9D372BB6826BD81D3542A419D6");
    // Embedded NUL: the whole input counts, not a C string.
    EXPECT_EQ(md5HexUpper("\0\xff"s), "D07D34EFAC6328007AD67C7E0A985E00");
    // md5Raw gives the 16 digest bytes themselves, not hex.
    EXPECT_EQ(md5Raw("abc").size(), 16u);
}
