#include "Classes/services/ApplicationState.h"

#include <atomic>

namespace kv {

namespace {

std::atomic<ApplicationState*> g_current{nullptr};

} // namespace

ApplicationState::ApplicationState() : m_self(this, [](ApplicationState*) {}) {}

ApplicationState::~ApplicationState()
{
    resignCurrent();
    // Work still to run finds neither this state nor a node of its trees.
    m_self.reset();
    advancePlatformTreeGeneration();
}

ApplicationState* ApplicationState::current()
{
    return g_current.load();
}

void ApplicationState::becomeCurrent()
{
    g_current.store(this);
}

void ApplicationState::resignCurrent()
{
    ApplicationState* self = this;
    g_current.compare_exchange_strong(self, nullptr);
}

} // namespace kv
