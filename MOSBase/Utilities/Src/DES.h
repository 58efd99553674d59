/* DES block cipher on single 8-byte blocks, in place, over a caller-owned
 * context. Modes: 0 standard DES; 1 the same without the initial and final
 * permutations; 2 as 1 with the 16 round subkeys loaded directly (128 bytes,
 * 8 bytes of 6 bits per round) instead of a key schedule. */
#ifndef MOS_DES_H
#define MOS_DES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DES_MODE_STANDARD 0
#define DES_MODE_NO_PERMUTATION 1
#define DES_MODE_RAW_SUBKEYS 2

typedef struct {
    int iMode;
    uint32_t sp[8][64];                /* S-boxes combined with the P permutation */
    unsigned char iperm[16][16][8];    /* initial permutation look-up (mode 0) */
    unsigned char fperm[16][16][8];    /* final permutation look-up (mode 0) */
    unsigned char kn[16][8];           /* round subkeys, 6 bits per byte */
} DES_CTX;

/* Returns 0; an unknown mode is treated as -1 and nothing is prepared. */
int DES_Init(DES_CTX *pCtx, int iMode);
/* 8-byte key in modes 0 and 1; 128 bytes of subkeys in mode 2. */
void DES_SetKey(DES_CTX *pCtx, const unsigned char *pKey);
void DES_Encrypt(DES_CTX *pCtx, unsigned char *pBlock);
void DES_Decrypt(DES_CTX *pCtx, unsigned char *pBlock);

#ifdef __cplusplus
}
#endif

#endif
