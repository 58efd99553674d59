/*
 * Manages a singly linked list of caller-owned nodes through head and tail pointers and a count.
 * PushBack appends in constant time through pLast; PopFront and Remove unlink a node and clear its
 * next pointer. FreeAll and Clear drain the list through PopFront and then reset it with
 * List_Init.
 */
#include "List.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

void List_Init(MOS_LIST *pList)
{
    pList->pFirst = NULL;
    pList->pLast = NULL;
    pList->iCount = 0;
}

void List_PushBack(MOS_LIST *pList, void *pNode)
{
    MOS_LIST_NODE *p = (MOS_LIST_NODE *)pNode;

    /* A null node is ignored and the count is left unchanged. */
    if (!p) {
        return;
    }
    /* Cleared so the new tail ends the list even if the node still carries a link from earlier
       use. */
    p->pNext = NULL;
    if (pList->pLast) {
        pList->pLast->pNext = p;
    } else {
        pList->pFirst = p;
    }
    pList->pLast = p;
    pList->iCount++;
}

void *List_First(MOS_LIST *pList)
{
    return pList->pFirst;
}

void *List_Next(MOS_LIST *pList, void *pNode)
{
    (void)pList;
    return pNode ? ((MOS_LIST_NODE *)pNode)->pNext : NULL;
}

void *List_PopFront(MOS_LIST *pList)
{
    MOS_LIST_NODE *p = pList->pFirst;

    if (!p) {
        return NULL;
    }
    pList->pFirst = p->pNext;
    if (!pList->pFirst) {
        pList->pLast = NULL;
    }
    p->pNext = NULL;
    pList->iCount--;
    return p;
}

void List_Remove(MOS_LIST *pList, void *pNode)
{
    MOS_LIST_NODE *pPrev = NULL;
    MOS_LIST_NODE *p = pList->pFirst;

    /* Linear search; pPrev trails one node behind so the predecessor can be relinked. */
    while (p && p != pNode) {
        pPrev = p;
        p = p->pNext;
    }
    if (!p) {
        return; /* not in this list */
    }
    if (pPrev) {
        pPrev->pNext = p->pNext;
    } else {
        pList->pFirst = p->pNext;
    }
    /* Removing the tail moves pLast to the predecessor, which is NULL when the list becomes empty. */
    if (pList->pLast == p) {
        pList->pLast = pPrev;
    }
    p->pNext = NULL;
    pList->iCount--;
}

void List_RemoveFree(MOS_LIST *pList, void *pNode, MOS_LIST_RELEASE pfnRelease)
{
    List_Remove(pList, pNode);
    if (pfnRelease && pNode) {
        pfnRelease(pNode);
    }
}

/* Returns the first node whose key matches, or NULL; every node in the list must have the
   MOS_LIST_KEY_NODE layout. */
void *List_FindByKey(MOS_LIST *pList, int32_t iKey)
{
    MOS_LIST_NODE *p;

    for (p = pList->pFirst; p; p = p->pNext) {
        int32_t iNodeKey;
        /* The key sits right after the next pointer; read it without assuming
         * the caller's record type. */
        memcpy(&iNodeKey, (const char *)p + offsetof(MOS_LIST_KEY_NODE, iKey), sizeof(iNodeKey));
        if (iNodeKey == iKey) {
            return p;
        }
    }
    return NULL;
}

int32_t List_Count(MOS_LIST *pList)
{
    return pList->iCount;
}

/* Each node must have come from the system allocator, because each one is passed to free. */
void List_FreeAll(MOS_LIST *pList)
{
    void *p;

    while ((p = List_PopFront(pList)) != NULL) {
        free(p);
    }
    List_Init(pList);
}

void List_Clear(MOS_LIST *pList, MOS_LIST_RELEASE pfnRelease)
{
    void *p;

    while ((p = List_PopFront(pList)) != NULL) {
        if (pfnRelease) {
            pfnRelease(p);
        }
    }
    List_Init(pList);
}
