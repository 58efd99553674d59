/* AES block cipher (FIPS-197) on single 16-byte blocks, in place. */
#ifndef MOS_MYAES_H
#define MOS_MYAES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MyAES_Ctx {
    unsigned char state[16];
    int iNb;                 /* block size in words, always 4 */
    int iNk;                 /* key length in words: 4, 6 or 8 */
    int iNr;                 /* rounds: 10, 12 or 14 */
    unsigned char key[32];
    unsigned char roundKeys[240];
} MyAES_CTX;

/* New AES-128 context for a 16-byte key, or null when memory runs out. */
MyAES_CTX *MyAES_Init(const unsigned char *pKey);
void MyAES_Encrypt(MyAES_CTX *pCtx, unsigned char *pBlock);
void MyAES_Decrypt(MyAES_CTX *pCtx, unsigned char *pBlock);
void MyAES_Free(MyAES_CTX *pCtx);

#ifdef __cplusplus
}
#endif

#endif
