/* Intrusive singly linked list. A node is any record whose first member is
 * the next-node pointer; List_FindByKey reads a signed 32-bit key stored
 * right after that pointer. The list never allocates; it frees only through
 * List_FreeAll (system allocator) or a release function the caller passes. */
#ifndef MOS_LIST_H
#define MOS_LIST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MOS_ListNode {
    struct MOS_ListNode *pNext;
} MOS_LIST_NODE;

/* Layout of a keyed node, for records looked up by List_FindByKey. */
typedef struct MOS_ListKeyNode {
    struct MOS_ListNode *pNext;
    int32_t iKey;
} MOS_LIST_KEY_NODE;

typedef struct {
    MOS_LIST_NODE *pFirst;
    MOS_LIST_NODE *pLast;
    int32_t iCount;
} MOS_LIST;

typedef void (*MOS_LIST_RELEASE)(void *pNode);

void List_Init(MOS_LIST *pList);
void List_PushBack(MOS_LIST *pList, void *pNode);
void *List_First(MOS_LIST *pList);
void *List_Next(MOS_LIST *pList, void *pNode);
void *List_PopFront(MOS_LIST *pList);
void List_Remove(MOS_LIST *pList, void *pNode);
void List_RemoveFree(MOS_LIST *pList, void *pNode, MOS_LIST_RELEASE pfnRelease);
void *List_FindByKey(MOS_LIST *pList, int32_t iKey);
int32_t List_Count(MOS_LIST *pList);
void List_FreeAll(MOS_LIST *pList);
void List_Clear(MOS_LIST *pList, MOS_LIST_RELEASE pfnRelease);

#ifdef __cplusplus
}
#endif

#endif
