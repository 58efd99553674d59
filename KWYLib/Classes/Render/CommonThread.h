// The thread base of the render pipeline: a thread that runs the object's
// Run, and a pipe stage that works on a frame pool while its run flag is set.
#pragma once

#include <atomic>
#include <thread>

namespace omtx2_sdk {

class DataPool;

class CommonThread {
public:
    CommonThread() = default;
    virtual ~CommonThread();
    CommonThread(const CommonThread&) = delete;
    CommonThread& operator=(const CommonThread&) = delete;

    virtual void Run() = 0;
    // Starts the thread (once; a running thread is left alone).
    void Start();
    // Joins the thread when it exists and forgets it. Never from the thread itself.
    void Join();

private:
    static void process(CommonThread* self);
    std::thread m_thread;
};

class IOPipe : public CommonThread {
public:
    explicit IOPipe(DataPool* pool) : m_pPool(pool) {}
    void Run() override { Process(); }
    virtual void Process() { m_bRun = true; }
    virtual void Stop() { m_bRun = false; }
    bool IsRunning() const { return m_bRun; }

protected:
    DataPool* m_pPool;
    std::atomic<bool> m_bRun{false};
};

}  // namespace omtx2_sdk
