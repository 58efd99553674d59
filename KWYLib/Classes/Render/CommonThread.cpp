#include "KWYLib/Classes/Render/CommonThread.h"

namespace omtx2_sdk {

// A deriving class joins its thread in its own Stop, before its members go;
// this is the last guard against a thread left running.
CommonThread::~CommonThread()
{
    Join();
}

void CommonThread::process(CommonThread* self)
{
    self->Run();
}

void CommonThread::Start()
{
    if (!m_thread.joinable()) {
        m_thread = std::thread(&CommonThread::process, this);
    }
}

void CommonThread::Join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();
    }
}

}  // namespace omtx2_sdk
