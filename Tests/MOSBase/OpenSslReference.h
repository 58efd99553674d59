// Reference results from OpenSSL, kept in their own file so that OpenSSL's
// headers never meet the C base's headers of the same algorithms.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ossl {
void md5(const unsigned char *data, size_t len, unsigned char digest[16]);
void aes128EncryptBlock(const unsigned char key[16], const unsigned char in[16], unsigned char out[16]);
void desEncryptBlock(const unsigned char key[8], const unsigned char in[8], unsigned char out[8]);
}  // namespace ossl
