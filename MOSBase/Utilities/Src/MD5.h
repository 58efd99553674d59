/* MD5 message digest over a caller-owned context. */
#ifndef MOS_MD5_H
#define MOS_MD5_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t state[4];   /* chaining words A, B, C, D */
    uint32_t count[2];   /* bit count, low word first */
    unsigned char buffer[64];
} MD5_CTX;

void MD5Init(MD5_CTX *pCtx);
void MD5Update(MD5_CTX *pCtx, const void *pData, uint32_t uiLen);
/* Writes the 16-byte digest and zeroes the whole context. */
void MD5Final(unsigned char *pDigest, MD5_CTX *pCtx);
/* 2n upper-case hexadecimal digits and a NUL; returns pszOut. */
char *MD5ToHex(const unsigned char *pBytes, char *pszOut, int n);

#ifdef __cplusplus
}
#endif

#endif
