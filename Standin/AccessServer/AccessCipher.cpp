// Low-level DES and AES block calls are what the wire needs (single blocks,
// no padding, no chaining); they are marked deprecated in OpenSSL 3.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "Standin/AccessServer/AccessCipher.h"

#include <openssl/aes.h>
#include <openssl/des.h>
#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

namespace standin {

// Keeps the key material for the cipher's life: the raw key for XOR, plus schedules built once so
// each block needs no setup.
struct AccessCipher::State {
    std::array<uint8_t, 16> key{};
    DES_key_schedule des{};
    AES_KEY aesEnc{};
    AES_KEY aesDec{};
};

AccessCipher::AccessCipher(const std::array<uint8_t, 16>& sessionKey) : state_(std::make_unique<State>()) {
    state_->key = sessionKey;
    DES_cblock desKey;
    // DES uses the last 8 of the 16 key bytes. The unchecked call does not refuse keys on parity
    // or weakness.
    std::memcpy(desKey, sessionKey.data() + 8, 8);
    DES_set_key_unchecked(&desKey, &state_->des);
    AES_set_encrypt_key(sessionKey.data(), 128, &state_->aesEnc);
    AES_set_decrypt_key(sessionKey.data(), 128, &state_->aesDec);
}

AccessCipher::~AccessCipher() = default;

// Kind 0 (none) gives 1, so any body length passes the multiple check.
std::size_t AccessCipher::blockSize(uint8_t kind) {
    switch (kind) {
    case 1: return 8;
    case 2:
    case 3: return 16;
    default: return 1;
    }
}

bool AccessCipher::encrypt(uint8_t kind, std::string& body) const { return apply(kind, body, true); }
bool AccessCipher::decrypt(uint8_t kind, std::string& body) const { return apply(kind, body, false); }

bool AccessCipher::apply(uint8_t kind, std::string& body, bool encrypting) const {
    // Kinds above 3 and lengths that are not whole blocks fail before any byte changes. Kind 0
    // passes but leaves the body as it is, because the loop runs only for nonzero kinds.
    if (kind > 3 || body.size() % blockSize(kind) != 0) {
        return false;
    }
    auto* p = reinterpret_cast<unsigned char*>(body.data());
    for (std::size_t off = 0; kind != 0 && off < body.size(); off += blockSize(kind)) {
        unsigned char* block = p + off;
        if (kind == 1) {
            DES_cblock in;
            DES_cblock out;
            std::memcpy(in, block, 8);
            DES_ecb_encrypt(&in, &out, &state_->des, encrypting ? DES_ENCRYPT : DES_DECRYPT);
            std::memcpy(block, out, 8);
        } else if (kind == 2) {
            unsigned char out[16];
            if (encrypting) {
                AES_encrypt(block, out, &state_->aesEnc);
            } else {
                AES_decrypt(block, out, &state_->aesDec);
            }
            std::memcpy(block, out, 16);
        } else {
            // XOR with the 16-byte key, so the same step both encrypts and decrypts.
            for (int i = 0; i < 16; ++i) {
                block[i] ^= state_->key[static_cast<std::size_t>(i)];
            }
        }
    }
    return true;
}

// Throws instead of returning a partial digest.
std::array<uint8_t, 16> md5Of(const void* data, std::size_t length) {
    std::array<uint8_t, 16> out{};
    unsigned int outLen = 0;
    if (EVP_Digest(data, length, out.data(), &outLen, EVP_md5(), nullptr) != 1 || outLen != 16) {
        throw std::runtime_error("MD5 digest failed");
    }
    return out;
}

}  // namespace standin
