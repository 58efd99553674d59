// Packet body ciphers of the access server's side of the message channel.
// Internal to the stand-in; the client has its own implementation.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace standin {

class AccessCipher {
public:
    // `sessionKey` is MD5(password hash || response digest): DES takes bytes
    // 8..15 of it, AES-128 and XOR take all 16.
    explicit AccessCipher(const std::array<uint8_t, 16>& sessionKey);
    ~AccessCipher();
    AccessCipher(const AccessCipher&) = delete;
    AccessCipher& operator=(const AccessCipher&) = delete;

    // Block size a body must be a multiple of for `kind` (1 when unencrypted).
    static std::size_t blockSize(uint8_t kind);
    // Encrypts or decrypts in place, block by block (ECB). The length must
    // already be a multiple of blockSize(kind); false otherwise or for an
    // unknown kind.
    bool encrypt(uint8_t kind, std::string& body) const;
    bool decrypt(uint8_t kind, std::string& body) const;

private:
    bool apply(uint8_t kind, std::string& body, bool encrypting) const;
    struct State;
    std::unique_ptr<State> state_;
};

std::array<uint8_t, 16> md5Of(const void* data, std::size_t length);

}  // namespace standin
