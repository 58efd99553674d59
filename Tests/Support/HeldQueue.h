// A serial queue the test holds: from construction until release() or destruction the
// queue's thread waits, so what is handed to it meanwhile is queued but not done; the
// test sees the caller return before the work, then lets it run.
#pragma once

#include "Platform/Core/SerialQueue.h"
#include "Tests/Support/Watched.h"

#include <chrono>
#include <memory>

namespace kvtest {

class HeldQueue {
public:
    explicit HeldQueue(platform::SerialQueue& queue)
    {
        // Bounded: a test that never lets go does not keep the queue for ever.
        queue.async([gate = m_gate] { gate->waitUntil([](bool open) { return open; }, std::chrono::seconds(30)); });
    }
    ~HeldQueue() { release(); }
    HeldQueue(const HeldQueue&) = delete;
    HeldQueue& operator=(const HeldQueue&) = delete;

    void release()
    {
        m_gate->update([](bool& open) { open = true; });
    }

private:
    std::shared_ptr<Watched<bool>> m_gate = std::make_shared<Watched<bool>>();
};

} // namespace kvtest
