// Standard Base64 for the stand-ins, over OpenSSL's block coder (link
// OpenSSL::Crypto).
#pragma once

#include <openssl/evp.h>

#include <optional>
#include <string>

namespace standin {

// The bytes of standard Base64 text (line breaks allowed); none for anything
// else: a character outside the alphabet, a length that is no multiple of 4.
inline std::optional<std::string> base64Bytes(const std::string& in) {
    std::string stripped;
    const bool broken = in.find_first_of("\r\n") != std::string::npos;
    if (broken) {
        stripped.reserve(in.size());
        for (char c : in) {
            if (c != '\n' && c != '\r') {
                stripped.push_back(c);
            }
        }
    }
    const std::string& text = broken ? stripped : in;
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) {
        return std::nullopt;
    }
    // The block decoder counts the padding as bytes.
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = text.size() > 1 && text[text.size() - 2] == '=' ? 2 : 1;
    }
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

// Standard Base64 with "=" padding, no line breaks.
inline std::string base64Text(const std::string& bytes) {
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

}  // namespace standin
