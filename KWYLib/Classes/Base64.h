// Standard Base64 (RFC 4648 alphabet, "=" padding).
#pragma once

#include <cstddef>

namespace omtx2_sdk {

// Writes the encoding of bytes[0..len) and a zero byte into out, which must
// hold 4 * ((len + 2) / 3) + 1 bytes. Returns the characters written plus 1.
int Base64Encode(char* out, const char* bytes, int len);

// Decodes the alphabet characters of text up to the first other character
// (padding, zero byte or anything else) and writes a zero byte after them.
// out must hold Base64DecodedSize(text) bytes. Returns the bytes produced.
int Base64Decode(char* out, const char* text);

// The same, but refuses (-1, nothing written) when outSize is too small.
int Base64Decode(char* out, std::size_t outSize, const char* text);

// Room for the decoded bytes and the zero byte.
int Base64DecodedSize(const char* text);

// Whether text is Base64 and nothing else: alphabet characters, then at most
// two "=" that pad the text to a multiple of four (unpadded text may end in a
// group of two or three characters).
bool Base64IsWellFormed(const char* text);

}  // namespace omtx2_sdk
