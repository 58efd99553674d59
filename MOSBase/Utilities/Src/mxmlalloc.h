/* Allocator for XML memory. Each block carries a 16-byte header holding its
 * length, so mxml_realloc knows how much to copy. */
#ifndef MXMLALLOC_H
#define MXMLALLOC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *mxml_malloc(size_t uiLen);
void *mxml_calloc(size_t uiCount, size_t uiSize);
/* Grows only: a smaller length is refused (null, block untouched). */
void *mxml_realloc(void *pBlock, size_t uiLen);
void mxml_free(void *pBlock);
char *mxml_strdup(const char *psz);

#ifdef __cplusplus
}
#endif

#endif
