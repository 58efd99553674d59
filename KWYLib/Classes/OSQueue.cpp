/*
 * Keeps a circular doubly linked ring around one embedded sentinel, so an empty queue is the
 * sentinel pointing at itself and inserting or unlinking never tests for null. Each element
 * records its queue, which makes adding it again to the same queue, or removing it from a queue it
 * is not in, do nothing.
 */
#include "KWYLib/Classes/OSQueue.h"

namespace omtx2_sdk {

OSQueue::OSQueue()
{
    fSentinel.fNext = &fSentinel;
    fSentinel.fPrev = &fSentinel;
}

OSQueue& OSQueue::operator=(const OSQueue& other)
{
    if (this == &other)
        return *this;
    if (other.fLength == 0) {
        fSentinel.fNext = &fSentinel;
        fSentinel.fPrev = &fSentinel;
    } else {
        fSentinel.fNext = other.fSentinel.fNext;
        fSentinel.fPrev = other.fSentinel.fPrev;
    }
    fLength = other.fLength;
    return *this;
}

// New elements go right after the sentinel in the next direction, so the
// sentinel's previous is the oldest and its next the newest.
void OSQueue::AddElem(OSQueueElem* elem)
{
    if (elem->fQueue == this)
        return;
    elem->fNext = fSentinel.fNext;
    elem->fPrev = &fSentinel;
    elem->fQueue = this;
    fSentinel.fNext->fPrev = elem;
    fSentinel.fNext = elem;
    ++fLength;
}

void OSQueue::RemoveElem(OSQueueElem* elem)
{
    if (elem->fQueue != this)
        return;
    elem->fNext->fPrev = elem->fPrev;
    elem->fPrev->fNext = elem->fNext;
    elem->fNext = nullptr;
    elem->fPrev = nullptr;
    elem->fQueue = nullptr;
    --fLength;
}

OSQueueElem* OSQueue::TakeHead()
{
    OSQueueElem* head = GetHead();
    if (head)
        RemoveElem(head);
    return head;
}

OSQueueElem* OSQueue::GetHead() const
{
    return fLength == 0 ? nullptr : fSentinel.fPrev;
}

OSQueueElem* OSQueue::GetTail() const
{
    return fLength == 0 ? nullptr : fSentinel.fNext;
}

void OSQueueIter::Step()
{
    if (fCurrent == nullptr)
        return;
    // Newer elements sit on the Prev side: after adding A then B, the sentinel's next is B and B's
    // next is A, so from the head A, Prev gives B, and the walk ends after the tail B.
    fCurrent = (fCurrent == fQueue->GetTail()) ? nullptr : fCurrent->Prev();
}

}  // namespace omtx2_sdk
