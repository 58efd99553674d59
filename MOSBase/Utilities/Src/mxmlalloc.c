/* Allocator for XML memory: a 16-byte header in front of every block records
 * the requested length (bytes 8 to 11), so a block can be grown by copying.
 * Pools for small blocks are not used: the system allocator serves all. */
#include "mxmlalloc.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "MOS.h"

#define MXML_BLOCK_HEAD 16
#define MXML_LEN_OFFSET 8

static int32_t BlockLength(const void *pBlock)
{
    int32_t iLen;
    memcpy(&iLen, (const char *)pBlock - MXML_BLOCK_HEAD + MXML_LEN_OFFSET, sizeof(iLen));
    return iLen;
}

void *mxml_malloc(size_t uiLen)
{
    char *p;
    int32_t iLen;

    if (uiLen > (size_t)INT32_MAX - MXML_BLOCK_HEAD) {
        return NULL;
    }
    p = (char *)malloc(uiLen + MXML_BLOCK_HEAD);
    if (!p) {
        return NULL;
    }
    memset(p, 0, MXML_BLOCK_HEAD);
    iLen = (int32_t)uiLen;
    memcpy(p + MXML_LEN_OFFSET, &iLen, sizeof(iLen));
    return p + MXML_BLOCK_HEAD;
}

void *mxml_calloc(size_t uiCount, size_t uiSize)
{
    void *p;

    if (uiSize != 0 && uiCount > SIZE_MAX / uiSize) {
        return NULL;
    }
    p = mxml_malloc(uiCount * uiSize);
    if (p) {
        memset(p, 0, uiCount * uiSize);
    }
    return p;
}

void *mxml_realloc(void *pBlock, size_t uiLen)
{
    void *pNew;
    int32_t iOld;

    if (!pBlock) {
        return mxml_malloc(uiLen);
    }
    iOld = BlockLength(pBlock);
    if (uiLen < (size_t)iOld) {
        MOS_Printf("mxml_realloc imposible!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\r\n");
        return NULL;
    }
    pNew = mxml_malloc(uiLen);
    if (!pNew) {
        return NULL;
    }
    memcpy(pNew, pBlock, (size_t)iOld);
    mxml_free(pBlock);
    return pNew;
}

void mxml_free(void *pBlock)
{
    if (pBlock) {
        free((char *)pBlock - MXML_BLOCK_HEAD);
    }
}

char *mxml_strdup(const char *psz)
{
    size_t uiLen;
    char *p;

    if (!psz) {
        return NULL;
    }
    uiLen = strlen(psz);
    p = (char *)mxml_malloc(uiLen + 1);
    if (p) {
        memcpy(p, psz, uiLen + 1);
    }
    return p;
}
