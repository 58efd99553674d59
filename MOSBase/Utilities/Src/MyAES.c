/* AES block cipher (FIPS-197), single blocks in place. */
#include "MyAES.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

static const unsigned char s_sbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16};

/* Inverse S-box, filled on the first MyAES_Init; decryption reads it, so a context must come from
   MyAES_Init. */
static unsigned char s_invSbox[256];
/* pthread_once fills the inverse table exactly once, even when contexts are created on several
   threads. */
static pthread_once_t s_onceInv = PTHREAD_ONCE_INIT;

/* Indexed by i / iNk, starting at 1, so entry 0 is never read for key words. */
static const unsigned char s_rcon[11] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10,
                                         0x20, 0x40, 0x80, 0x1b, 0x36};

/* Each S-box output maps back to its input, which works because the S-box is a permutation of 0 to
   255. */
static void BuildInverse(void)
{
    int i;
    for (i = 0; i < 256; i++) {
        s_invSbox[s_sbox[i]] = (unsigned char)i;
    }
}

/* Multiplies by 2 in GF(2^8) and reduces with 0x1b when the top bit carries out; 0x80 gives 0x1b. */
static unsigned char XTime(unsigned char x)
{
    return (unsigned char)((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
}

/* Shift-and-add multiplication in GF(2^8): the loop doubles x through XTime and XORs it in for
   each set bit of y, so Mul(x, 3) is XTime(x) ^ x. */
static unsigned char Mul(unsigned char x, unsigned char y)
{
    unsigned char r = 0;
    while (y) {
        if (y & 1) {
            r ^= x;
        }
        x = XTime(x);
        y >>= 1;
    }
    return r;
}

/* Key expansion for 4, 6 or 8 key words. */
static void ExpandKey(MyAES_CTX *pCtx)
{
    /* Four words per round key and iNr + 1 round keys: 44 words, or 176 bytes, for 10 rounds. */
    int iWords = 4 * (pCtx->iNr + 1);
    int i;
    unsigned char t[4];

    /* The first iNk words are the key itself. */
    memcpy(pCtx->roundKeys, pCtx->key, (size_t)(4 * pCtx->iNk));
    for (i = pCtx->iNk; i < iWords; i++) {
        memcpy(t, &pCtx->roundKeys[4 * (i - 1)], 4);
        /* At the start of each key-length group, the previous word is rotated left by one byte,
           substituted, and the round constant is XORed into its first byte; u keeps the old first
           byte so the rotation wraps. */
        if (i % pCtx->iNk == 0) {
            unsigned char u = t[0];
            t[0] = (unsigned char)(s_sbox[t[1]] ^ s_rcon[i / pCtx->iNk]);
            t[1] = s_sbox[t[2]];
            t[2] = s_sbox[t[3]];
            t[3] = s_sbox[u];
        } else if (pCtx->iNk > 6 && i % pCtx->iNk == 4) {
            t[0] = s_sbox[t[0]];
            t[1] = s_sbox[t[1]];
            t[2] = s_sbox[t[2]];
            t[3] = s_sbox[t[3]];
        }
        /* Word i is word i - iNk XOR the transformed previous word. */
        pCtx->roundKeys[4 * i] = pCtx->roundKeys[4 * (i - pCtx->iNk)] ^ t[0];
        pCtx->roundKeys[4 * i + 1] = pCtx->roundKeys[4 * (i - pCtx->iNk) + 1] ^ t[1];
        pCtx->roundKeys[4 * i + 2] = pCtx->roundKeys[4 * (i - pCtx->iNk) + 2] ^ t[2];
        pCtx->roundKeys[4 * i + 3] = pCtx->roundKeys[4 * (i - pCtx->iNk) + 3] ^ t[3];
    }
}

/* Allocates a zeroed context for a 16-byte key (4 key words, 10 rounds) and expands the key.
   Returns NULL for a null key or a failed allocation; the context is released with MyAES_Free. */
MyAES_CTX *MyAES_Init(const unsigned char *pKey)
{
    MyAES_CTX *pCtx;

    if (!pKey) {
        return NULL;
    }
    pCtx = (MyAES_CTX *)calloc(1, sizeof(*pCtx));
    if (!pCtx) {
        return NULL;
    }
    pthread_once(&s_onceInv, BuildInverse);
    pCtx->iNb = 4;
    pCtx->iNk = 4;
    pCtx->iNr = 10;
    memcpy(pCtx->key, pKey, 16);
    ExpandKey(pCtx);
    return pCtx;
}

/* The state is kept as the block's byte order: byte 4c + r is row r, column c. */
static void AddRoundKey(unsigned char *s, const unsigned char *k)
{
    int i;
    for (i = 0; i < 16; i++) {
        s[i] ^= k[i];
    }
}

/* Output row r, column c takes column (c + r) % 4, so row r rotates left by r; byte 1 (row 1,
   column 0) receives byte 5. The temporary t is needed because the moves overlap. */
static void ShiftRows(unsigned char *s)
{
    unsigned char t[16];
    int r, c;
    for (c = 0; c < 4; c++) {
        for (r = 0; r < 4; r++) {
            t[4 * c + r] = s[4 * ((c + r) % 4) + r];
        }
    }
    memcpy(s, t, 16);
}

/* Writes each byte to the position ShiftRows read it from, which moves every byte back. */
static void InvShiftRows(unsigned char *s)
{
    unsigned char t[16];
    int r, c;
    for (c = 0; c < 4; c++) {
        for (r = 0; r < 4; r++) {
            t[4 * ((c + r) % 4) + r] = s[4 * c + r];
        }
    }
    memcpy(s, t, 16);
}

/* Multiplies each column by the fixed matrix whose rows are rotations of 2, 3, 1, 1, using
   XTime(a) ^ a for 3a. The inputs are copied to a0 to a3 first because p is overwritten in place. */
static void MixColumns(unsigned char *s)
{
    int c;
    for (c = 0; c < 4; c++) {
        unsigned char *p = s + 4 * c;
        unsigned char a0 = p[0], a1 = p[1], a2 = p[2], a3 = p[3];
        p[0] = (unsigned char)(XTime(a0) ^ (XTime(a1) ^ a1) ^ a2 ^ a3);
        p[1] = (unsigned char)(a0 ^ XTime(a1) ^ (XTime(a2) ^ a2) ^ a3);
        p[2] = (unsigned char)(a0 ^ a1 ^ XTime(a2) ^ (XTime(a3) ^ a3));
        p[3] = (unsigned char)((XTime(a0) ^ a0) ^ a1 ^ a2 ^ XTime(a3));
    }
}

/* The inverse matrix uses coefficients 14, 11, 13 and 9, computed with Mul. */
static void InvMixColumns(unsigned char *s)
{
    int c;
    for (c = 0; c < 4; c++) {
        unsigned char *p = s + 4 * c;
        unsigned char a0 = p[0], a1 = p[1], a2 = p[2], a3 = p[3];
        p[0] = (unsigned char)(Mul(a0, 14) ^ Mul(a1, 11) ^ Mul(a2, 13) ^ Mul(a3, 9));
        p[1] = (unsigned char)(Mul(a0, 9) ^ Mul(a1, 14) ^ Mul(a2, 11) ^ Mul(a3, 13));
        p[2] = (unsigned char)(Mul(a0, 13) ^ Mul(a1, 9) ^ Mul(a2, 14) ^ Mul(a3, 11));
        p[3] = (unsigned char)(Mul(a0, 11) ^ Mul(a1, 13) ^ Mul(a2, 9) ^ Mul(a3, 14));
    }
}

/* Adds round key 0, then runs iNr rounds of substitution, ShiftRows, MixColumns (left out in the
   last round) and the round key at offset 16 * iRound. The work is done in pCtx->state, so one
   context handles one block at a time. */
void MyAES_Encrypt(MyAES_CTX *pCtx, unsigned char *pBlock)
{
    unsigned char *s;
    int iRound, i;

    if (!pCtx || !pBlock) {
        return;
    }
    s = pCtx->state;
    memcpy(s, pBlock, 16);
    AddRoundKey(s, pCtx->roundKeys);
    for (iRound = 1; iRound <= pCtx->iNr; iRound++) {
        for (i = 0; i < 16; i++) {
            s[i] = s_sbox[s[i]];
        }
        ShiftRows(s);
        if (iRound != pCtx->iNr) {
            MixColumns(s);
        }
        AddRoundKey(s, pCtx->roundKeys + 16 * iRound);
    }
    memcpy(pBlock, s, 16);
    /* Wipes the working state after the result is copied out. */
    memset(s, 0, 16);
}

/* Runs the rounds in reverse: the last round key first, then InvShiftRows, inverse substitution,
   the round key and InvMixColumns, with InvMixColumns left out after round key 0. */
void MyAES_Decrypt(MyAES_CTX *pCtx, unsigned char *pBlock)
{
    unsigned char *s;
    int iRound, i;

    if (!pCtx || !pBlock) {
        return;
    }
    s = pCtx->state;
    memcpy(s, pBlock, 16);
    AddRoundKey(s, pCtx->roundKeys + 16 * pCtx->iNr);
    for (iRound = pCtx->iNr - 1; iRound >= 0; iRound--) {
        InvShiftRows(s);
        for (i = 0; i < 16; i++) {
            s[i] = s_invSbox[s[i]];
        }
        AddRoundKey(s, pCtx->roundKeys + 16 * iRound);
        if (iRound != 0) {
            InvMixColumns(s);
        }
    }
    memcpy(pBlock, s, 16);
    memset(s, 0, 16);
}

/* A null pointer is ignored. */
void MyAES_Free(MyAES_CTX *pCtx)
{
    if (pCtx) {
        /* Key material does not outlive the context. */
        memset(pCtx, 0, sizeof(*pCtx));
        free(pCtx);
    }
}
