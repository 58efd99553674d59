// Intrusive doubly linked list: elements live inside the objects they stand
// for, so adding and removing allocate nothing.
#pragma once

#include <cstdint>

namespace omtx2_sdk {

class OSQueue;

class OSQueueElem {
public:
    explicit OSQueueElem(void* enclosing = nullptr) : fEnclosingObject(enclosing) {}
    virtual ~OSQueueElem() = default;
    OSQueueElem(const OSQueueElem&) = default;
    OSQueueElem& operator=(const OSQueueElem&) = default;

    OSQueueElem* Next() const { return fNext; }
    OSQueueElem* Prev() const { return fPrev; }
    bool IsMemberOfAnyQueue() const { return fQueue != nullptr; }
    bool InQueue(const OSQueue* queue) const { return fQueue == queue; }
    // The queue the element is in, or none.
    OSQueue* GetQueue() const { return fQueue; }
    void* GetEnclosingObject() const { return fEnclosingObject; }
    void SetEnclosingObject(void* obj) { fEnclosingObject = obj; }

private:
    friend class OSQueue;
    OSQueueElem* fNext = nullptr;
    OSQueueElem* fPrev = nullptr;
    OSQueue* fQueue = nullptr;
    void* fEnclosingObject = nullptr;
};

class OSQueue {
public:
    OSQueue();
    // A copy walks the same elements without owning them.
    OSQueue(const OSQueue& other) { *this = other; }
    OSQueue& operator=(const OSQueue& other);

    void AddElem(OSQueueElem* elem);
    OSQueueElem* TakeHead();
    void RemoveElem(OSQueueElem* elem);
    // Oldest element, or none.
    OSQueueElem* GetHead() const;
    // Newest element, or none.
    OSQueueElem* GetTail() const;
    uint32_t GetLength() const { return fLength; }

private:
    OSQueueElem fSentinel;
    uint32_t fLength = 0;
};

// Walks a queue from the oldest element to the newest.
class OSQueueIter {
public:
    explicit OSQueueIter(const OSQueue* queue) : fQueue(queue), fCurrent(queue->GetHead()) {}
    bool IsDone() const { return fCurrent == nullptr; }
    OSQueueElem* GetCurrent() const { return fCurrent; }
    void Step();

private:
    const OSQueue* fQueue;
    OSQueueElem* fCurrent;
};

}  // namespace omtx2_sdk
