/* MD5 message digest (RFC 1321). */
#include "MD5.h"

#include <string.h>

#define F(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define G(x, y, z) (((x) & (z)) | ((y) & ~(z)))
#define H(x, y, z) ((x) ^ (y) ^ (z))
#define I(x, y, z) ((y) ^ ((x) | ~(z)))
/* n must be from 1 to 31, because n 0 would shift a 32-bit value by 32; the steps here use shifts
   from 4 to 23. */
#define ROTL(x, n) (((x) << (n)) | ((x) >> (32 - (n))))
/* One MD5 operation, which updates a in place; the callers rotate the roles of a, b, c and d from
   step to step. */
#define STEP(f, a, b, c, d, x, s, ac)                                                              \
    do {                                                                                           \
        (a) += f((b), (c), (d)) + (x) + (uint32_t)(ac);                                             \
        (a) = ROTL((a), (s)) + (b);                                                                \
    } while (0)

/* Compresses one 64-byte block into the four state words: 64 steps in four rounds of 16, each
   round with its own function, message-word order and shift amounts, after which the result is
   added to the incoming state. */
static void Transform(uint32_t state[4], const unsigned char block[64])
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t x[16];
    int i;

    /* The message words are little-endian: bytes 01 02 03 04 give 0x04030201. */
    for (i = 0; i < 16; i++) {
        x[i] = (uint32_t)block[4 * i] | ((uint32_t)block[4 * i + 1] << 8) |
               ((uint32_t)block[4 * i + 2] << 16) | ((uint32_t)block[4 * i + 3] << 24);
    }

    STEP(F, a, b, c, d, x[0], 7, 0xd76aa478);
    STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756);
    STEP(F, c, d, a, b, x[2], 17, 0x242070db);
    STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee);
    STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf);
    STEP(F, d, a, b, c, x[5], 12, 0x4787c62a);
    STEP(F, c, d, a, b, x[6], 17, 0xa8304613);
    STEP(F, b, c, d, a, x[7], 22, 0xfd469501);
    STEP(F, a, b, c, d, x[8], 7, 0x698098d8);
    STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af);
    STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1);
    STEP(F, b, c, d, a, x[11], 22, 0x895cd7be);
    STEP(F, a, b, c, d, x[12], 7, 0x6b901122);
    STEP(F, d, a, b, c, x[13], 12, 0xfd987193);
    STEP(F, c, d, a, b, x[14], 17, 0xa679438e);
    STEP(F, b, c, d, a, x[15], 22, 0x49b40821);

    STEP(G, a, b, c, d, x[1], 5, 0xf61e2562);
    STEP(G, d, a, b, c, x[6], 9, 0xc040b340);
    STEP(G, c, d, a, b, x[11], 14, 0x265e5a51);
    STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
    STEP(G, a, b, c, d, x[5], 5, 0xd62f105d);
    STEP(G, d, a, b, c, x[10], 9, 0x02441453);
    STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681);
    STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
    STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6);
    STEP(G, d, a, b, c, x[14], 9, 0xc33707d6);
    STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87);
    STEP(G, b, c, d, a, x[8], 20, 0x455a14ed);
    STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905);
    STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8);
    STEP(G, c, d, a, b, x[7], 14, 0x676f02d9);
    STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

    STEP(H, a, b, c, d, x[5], 4, 0xfffa3942);
    STEP(H, d, a, b, c, x[8], 11, 0x8771f681);
    STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122);
    STEP(H, b, c, d, a, x[14], 23, 0xfde5380c);
    STEP(H, a, b, c, d, x[1], 4, 0xa4beea44);
    STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70);
    STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6);
    STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa);
    STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085);
    STEP(H, b, c, d, a, x[6], 23, 0x04881d05);
    STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039);
    STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5);
    STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665);

    STEP(I, a, b, c, d, x[0], 6, 0xf4292244);
    STEP(I, d, a, b, c, x[7], 10, 0x432aff97);
    STEP(I, c, d, a, b, x[14], 15, 0xab9423a7);
    STEP(I, b, c, d, a, x[5], 21, 0xfc93a039);
    STEP(I, a, b, c, d, x[12], 6, 0x655b59c3);
    STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    STEP(I, c, d, a, b, x[10], 15, 0xffeff47d);
    STEP(I, b, c, d, a, x[1], 21, 0x85845dd1);
    STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    STEP(I, c, d, a, b, x[6], 15, 0xa3014314);
    STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1);
    STEP(I, a, b, c, d, x[4], 6, 0xf7537e82);
    STEP(I, d, a, b, c, x[11], 10, 0xbd3af235);
    STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    STEP(I, b, c, d, a, x[9], 21, 0xeb86d391);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    /* Clears the stack copy of the message words. */
    memset(x, 0, sizeof(x));
}

/* Must run before MD5Update: the bit count is zeroed, the chaining words are set to their fixed
   starting values and the buffer is cleared. */
void MD5Init(MD5_CTX *pCtx)
{
    pCtx->count[0] = 0;
    pCtx->count[1] = 0;
    pCtx->state[0] = 0x67452301u;
    pCtx->state[1] = 0xefcdab89u;
    pCtx->state[2] = 0x98badcfeu;
    pCtx->state[3] = 0x10325476u;
    memset(pCtx->buffer, 0, sizeof(pCtx->buffer));
}

/* Appends bytes to the message. The count is the running length in bits, and (count[0] >> 3) & 63
   is the number of bytes waiting in the buffer. With 10 bytes waiting and 100 new, 54 bytes
   complete the buffer for one Transform, no whole block follows, and the last 46 bytes are
   buffered. */
void MD5Update(MD5_CTX *pCtx, const void *pData, uint32_t uiLen)
{
    const unsigned char *p = (const unsigned char *)pData;
    uint32_t uiIndex = (pCtx->count[0] >> 3) & 0x3Fu;
    uint32_t uiPartLen = 64u - uiIndex;
    uint32_t i;

    if (uiLen == 0 || !p) {
        return;
    }
    /* Adds the new bits with a carry into count[1]; uiLen << 3 drops the top three bits of uiLen,
       which the next line adds as uiLen >> 29. */
    if ((pCtx->count[0] += uiLen << 3) < (uiLen << 3)) {
        pCtx->count[1]++;
    }
    pCtx->count[1] += uiLen >> 29;

    if (uiLen >= uiPartLen) {
        memcpy(&pCtx->buffer[uiIndex], p, uiPartLen);
        Transform(pCtx->state, pCtx->buffer);
        /* Whole 64-byte blocks are hashed straight from the input, without copying. */
        for (i = uiPartLen; i + 63u < uiLen; i += 64u) {
            Transform(pCtx->state, &p[i]);
        }
        uiIndex = 0;
    } else {
        i = 0;
    }
    /* The remaining bytes, fewer than 64, wait in the buffer for the next call or MD5Final. */
    memcpy(&pCtx->buffer[uiIndex], &p[i], uiLen - i);
}

/* Takes the bit count before padding because the padding updates change it. It then pads with 0x80
   and zeros up to 56 bytes mod 64, appends the count as 8 little-endian bytes and writes the state
   words little-endian. */
void MD5Final(unsigned char *pDigest, MD5_CTX *pCtx)
{
    static const unsigned char s_binPadding[64] = {0x80};
    unsigned char binBits[8];
    uint32_t uiIndex;
    uint32_t uiPadLen;
    int i;

    for (i = 0; i < 4; i++) {
        binBits[i] = (unsigned char)(pCtx->count[0] >> (8 * i));
        binBits[4 + i] = (unsigned char)(pCtx->count[1] >> (8 * i));
    }
    uiIndex = (pCtx->count[0] >> 3) & 0x3Fu;
    /* With 20 bytes buffered the pad is 36 bytes; with 60 buffered it is 60 bytes, which spills
       into one extra block. */
    uiPadLen = (uiIndex < 56u) ? (56u - uiIndex) : (120u - uiIndex);
    MD5Update(pCtx, s_binPadding, uiPadLen);
    MD5Update(pCtx, binBits, 8);
    for (i = 0; i < 4; i++) {
        pDigest[4 * i] = (unsigned char)pCtx->state[i];
        pDigest[4 * i + 1] = (unsigned char)(pCtx->state[i] >> 8);
        pDigest[4 * i + 2] = (unsigned char)(pCtx->state[i] >> 16);
        pDigest[4 * i + 3] = (unsigned char)(pCtx->state[i] >> 24);
    }
    /* Wipes the state and buffer; the context needs MD5Init before further use. */
    memset(pCtx, 0, sizeof(*pCtx));
}

/* Writes two upper-case hex digits per byte; a null pBytes or an n of 0 or less writes only the
   NUL. */
char *MD5ToHex(const unsigned char *pBytes, char *pszOut, int n)
{
    static const char s_szHex[] = "0123456789ABCDEF";
    int i;

    if (!pszOut) {
        return NULL;
    }
    for (i = 0; i < n && pBytes; i++) {
        pszOut[2 * i] = s_szHex[pBytes[i] >> 4];
        pszOut[2 * i + 1] = s_szHex[pBytes[i] & 0x0F];
    }
    /* When no byte was written this index is 0, which leaves an empty string. */
    pszOut[i > 0 ? 2 * i : 0] = '\0';
    return pszOut;
}
