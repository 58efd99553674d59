/* DES block cipher (FIPS 46-3) with combined S-box/P tables and nibble
 * look-up tables for the initial and final permutations. */
#include "DES.h"

#include <string.h>

/* Initial permutation: output bit i takes input bit ip[i] (1-based, MSB first). */
static const unsigned char s_ip[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

/* Final permutation, with the same 1-based, MSB-first convention as s_ip; applied after the
   rounds, it undoes the initial permutation. */
static const unsigned char s_fp[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

/* PC-1 selects 56 of the 64 key bits (1-based, MSB first) and never names a multiple of 8, so the
   low bit of each key byte is dropped; the first 28 entries form the C half and the rest the D
   half. */
static const unsigned char s_pc1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

/* Cumulative left-rotation counts of each 28-bit half for rounds 1 to 16, so each subkey is taken
   straight from the PC-1 output instead of rotating step by step; round 3 uses 4, that is 1 + 1 +
   2. */
static const unsigned char s_totrot[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};

/* PC-2 picks 48 of the 56 rotated bits (1-based indexes into binRot) to form one round subkey. */
static const unsigned char s_pc2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

/* Eight S-boxes, each stored as four rows of 16 entries; BuildSP picks the row and column from a
   6-bit input. */
static const unsigned char s_sbox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

/* P permutation of the S-box outputs. */
static const unsigned char s_p32[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                        2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

/* For each S-box i and each 6-bit input j, stores the S-box output already moved through P, so
   RoundF can OR eight lookups instead of substituting and permuting separately. S-box i feeds
   pre-P bits 4i to 4i+3, counted 0-based from the MSB, and output bit m is set when s_p32[m] names
   one of those bits and that bit is set in the 4-bit S-box value. */
static void BuildSP(DES_CTX *pCtx)
{
    int i, j, m;

    for (i = 0; i < 8; i++) {
        for (j = 0; j < 64; j++) {
            /* Row from the outer bits, column from the middle four. */
            int iRow = ((j >> 4) & 2) | (j & 1);
            /* For j = 33 (binary 100001), iRow is 3 and iCol is 0, so the lookup reads entry 48 of
               the box. */
            int iCol = (j >> 1) & 0xF;
            unsigned int uiVal = s_sbox[i][iRow * 16 + iCol];
            uint32_t uiOut = 0;
            for (m = 0; m < 32; m++) {
                int iSrc = s_p32[m] - 1; /* pre-P bit, 0-based from the MSB */
                if (iSrc / 4 == i && ((uiVal >> (3 - iSrc % 4)) & 1u)) {
                    uiOut |= 1u << (31 - m);
                }
            }
            pCtx->sp[i][j] = uiOut;
        }
    }
}

/* perm[nibble position][nibble value] = the 8 output bytes that nibble sets. */
static void BuildPerm(unsigned char perm[16][16][8], const unsigned char *pTable)
{
    int iPos, iVal, iOut;

    /* The table must start at zero because the loop below only ORs bits in. */
    memset(perm, 0, 16 * 16 * 8);
    for (iPos = 0; iPos < 16; iPos++) {
        for (iVal = 0; iVal < 16; iVal++) {
            /* Every output bit whose source bit lies in nibble iPos is set in this pattern when
               that bit is set in the nibble value iVal. */
            for (iOut = 0; iOut < 64; iOut++) {
                int iSrc = pTable[iOut] - 1;
                if (iSrc / 4 != iPos) {
                    continue;
                }
                if ((iVal >> (3 - iSrc % 4)) & 1) {
                    perm[iPos][iVal][iOut / 8] |= (unsigned char)(0x80u >> (iOut % 8));
                }
            }
        }
    }
}

/* Applies a 64-bit permutation by splitting the input into 16 nibbles, high nibble of each byte
   first, and ORing the 8-byte pattern that each nibble value contributes, which takes 16 lookups
   instead of 64 bit moves. The result is built in binOut and copied at the end, so pIn and pOut
   may be the same buffer. */
static void Permute(const unsigned char perm[16][16][8], const unsigned char *pIn, unsigned char *pOut)
{
    unsigned char binOut[8] = {0};
    int iPos, k;

    for (iPos = 0; iPos < 16; iPos++) {
        int iVal = (iPos & 1) ? (pIn[iPos / 2] & 0x0F) : (pIn[iPos / 2] >> 4);
        for (k = 0; k < 8; k++) {
            binOut[k] |= perm[iPos][iVal][k];
        }
    }
    memcpy(pOut, binOut, 8);
}

/* Zeroes the context, then for modes 0 to 2 builds the SP tables and, only in standard mode, the
   two permutation tables; modes 1 and 2 leave iperm and fperm zero, and Crypt never reads them in
   those modes. A null pCtx returns 0 with nothing done. */
int DES_Init(DES_CTX *pCtx, int iMode)
{
    if (!pCtx) {
        return 0;
    }
    memset(pCtx, 0, sizeof(*pCtx));
    if (iMode < 0 || iMode > 2) {
        /* iMode -1 makes DES_SetKey and Crypt return without acting. */
        pCtx->iMode = -1;
        return 0;
    }
    pCtx->iMode = iMode;
    BuildSP(pCtx);
    if (iMode == DES_MODE_STANDARD) {
        BuildPerm(pCtx->iperm, s_ip);
        BuildPerm(pCtx->fperm, s_fp);
    }
    return 0;
}

/* Must follow DES_Init, because the path depends on iMode: mode 2 copies all 128 subkey bytes as
   given, while modes 0 and 1 run the key schedule on an 8-byte key. */
void DES_SetKey(DES_CTX *pCtx, const unsigned char *pKey)
{
    unsigned char binPc1[56];
    unsigned char binRot[56];
    int i, j;

    if (!pCtx || !pKey || pCtx->iMode < 0) {
        return;
    }
    if (pCtx->iMode == DES_MODE_RAW_SUBKEYS) {
        memcpy(pCtx->kn, pKey, sizeof(pCtx->kn));
        return;
    }
    /* The subkey bits are ORed in below, so any earlier key has to be cleared first. */
    memset(pCtx->kn, 0, sizeof(pCtx->kn));
    for (j = 0; j < 56; j++) {
        int iBit = s_pc1[j] - 1;
        /* iBit counts from the MSB of byte 0: s_pc1[0] is 57, giving iBit 56, which is byte 7 with
           mask 0x80. */
        binPc1[j] = (unsigned char)((pKey[iBit / 8] >> (7 - iBit % 8)) & 1); /* parity ignored */
    }
    for (i = 0; i < 16; i++) {
        for (j = 0; j < 56; j++) {
            int iHalf = j < 28 ? 0 : 28;
            /* Each half rotates left on its own: with a count of 1, j 27 wraps to binPc1[0], and j
               28 starts the D half at binPc1[29]. */
            binRot[j] = binPc1[iHalf + (j - iHalf + s_totrot[i]) % 28];
        }
        for (j = 0; j < 48; j++) {
            if (binRot[s_pc2[j] - 1]) {
                /* Subkey bit j lands in byte j / 6 as one of its low six bits, MSB first; j 0 sets
                   0x20 in byte 0 and j 7 sets 0x10 in byte 1, which matches the 6-bit groups
                   RoundF XORs against. */
                pCtx->kn[i][j / 6] |= (unsigned char)(0x20u >> (j % 6));
            }
        }
    }
    /* Clears the stack copies of key-derived bits. */
    memset(binPc1, 0, sizeof(binPc1));
    memset(binRot, 0, sizeof(binRot));
}

/* The round function: it expands R into eight 6-bit groups, XORs each group with one subkey byte
   and ORs together the eight SP entries. */
static uint32_t RoundF(const DES_CTX *pCtx, uint32_t uiR, const unsigned char *pSubkey)
{
    uint32_t uiOut = 0;
    /* Rotating right by one puts input bit 32 in front, so expansion group g
     * is the six bits starting at 4g of the rotated word. */
    uint32_t uiRot = (uiR >> 1) | (uiR << 31);
    int g;

    for (g = 0; g < 8; g++) {
        uint32_t uiSix;
        int iShift = 26 - 4 * g;
        if (iShift >= 0) {
            uiSix = (uiRot >> iShift) & 0x3Fu;
        } else {
            /* For g 7, iShift is -2, so the group wraps: the lowest four bits of uiRot followed by
               its top two bits. */
            uiSix = ((uiRot << (-iShift)) | (uiRot >> (32 + iShift))) & 0x3Fu;
        }
        uiOut |= pCtx->sp[g][(uiSix ^ pSubkey[g]) & 0x3Fu];
    }
    return uiOut;
}

/* Encryption and decryption share this path and differ only in subkey order; decryption applies
   kn[15] first. Standard mode wraps the 16 Feistel rounds in the initial and final permutations,
   while the other modes read and write the block directly as two big-endian 32-bit halves. It
   returns without acting for a null argument or an invalid mode. */
static void Crypt(DES_CTX *pCtx, unsigned char *pBlock, int iDecrypt)
{
    unsigned char binWork[8];
    uint32_t uiL, uiR;
    int i;

    if (!pCtx || !pBlock || pCtx->iMode < 0) {
        return;
    }
    if (pCtx->iMode == DES_MODE_STANDARD) {
        Permute(pCtx->iperm, pBlock, binWork);
    } else {
        memcpy(binWork, pBlock, 8);
    }
    uiL = ((uint32_t)binWork[0] << 24) | ((uint32_t)binWork[1] << 16) | ((uint32_t)binWork[2] << 8) |
          binWork[3];
    uiR = ((uint32_t)binWork[4] << 24) | ((uint32_t)binWork[5] << 16) | ((uint32_t)binWork[6] << 8) |
          binWork[7];
    for (i = 0; i < 16; i++) {
        uint32_t uiT = uiR;
        /* Feistel step: the new R is the old L XOR f(old R), and the old R becomes the new L. */
        uiR = uiL ^ RoundF(pCtx, uiR, pCtx->kn[iDecrypt ? 15 - i : i]);
        uiL = uiT;
    }
    /* Output is R16 L16 (the halves swap once). */
    binWork[0] = (unsigned char)(uiR >> 24);
    binWork[1] = (unsigned char)(uiR >> 16);
    binWork[2] = (unsigned char)(uiR >> 8);
    binWork[3] = (unsigned char)uiR;
    binWork[4] = (unsigned char)(uiL >> 24);
    binWork[5] = (unsigned char)(uiL >> 16);
    binWork[6] = (unsigned char)(uiL >> 8);
    binWork[7] = (unsigned char)uiL;
    if (pCtx->iMode == DES_MODE_STANDARD) {
        Permute(pCtx->fperm, binWork, pBlock);
    } else {
        memcpy(pBlock, binWork, 8);
    }
}

void DES_Encrypt(DES_CTX *pCtx, unsigned char *pBlock)
{
    Crypt(pCtx, pBlock, 0);
}

void DES_Decrypt(DES_CTX *pCtx, unsigned char *pBlock)
{
    Crypt(pCtx, pBlock, 1);
}
