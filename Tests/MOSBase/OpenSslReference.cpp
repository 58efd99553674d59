// Computes reference results with OpenSSL for comparing against other implementations: an MD5
// digest and single-block AES-128 and DES encryptions in ECB mode. The MD5 and AES functions throw
// std::runtime_error when a call fails or returns an unexpected length. The macro silences
// OpenSSL's deprecation warnings for the DES_* block functions used below.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "OpenSslReference.h"

#include <openssl/des.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace ossl {

void md5(const unsigned char *data, size_t len, unsigned char digest[16])
{
    unsigned int outLen = 0;
    if (EVP_Digest(data, len, digest, &outLen, EVP_md5(), nullptr) != 1 || outLen != 16) {
        throw std::runtime_error("EVP_Digest md5 failed");
    }
}

void aes128EncryptBlock(const unsigned char key[16], const unsigned char in[16], unsigned char out[16])
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    // Padding is turned off so that one update turns exactly 16 input bytes into 16 output bytes,
    // with no final block to flush.
    bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_EncryptUpdate(ctx, out, &n, in, 16) == 1 && n == 16;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        throw std::runtime_error("AES-128-ECB failed");
    }
}

void desEncryptBlock(const unsigned char key[8], const unsigned char in[8], unsigned char out[8])
{
    // Single DES lives in the legacy provider for EVP; the block function
    // needs no provider.
    DES_cblock k;
    DES_cblock i;
    DES_cblock o;
    DES_key_schedule ks;
    // Copies are made into DES_cblock arrays because the DES block API takes that type, not plain
    // byte pointers.
    for (int b = 0; b < 8; ++b) {
        k[b] = key[b];
        i[b] = in[b];
    }
    // The unchecked form accepts any 8 bytes, including keys with wrong parity or weak keys, so
    // test vectors are never refused.
    DES_set_key_unchecked(&k, &ks);
    DES_ecb_encrypt(&i, &o, &ks, DES_ENCRYPT);
    for (int b = 0; b < 8; ++b) {
        out[b] = o[b];
    }
}

}  // namespace ossl
