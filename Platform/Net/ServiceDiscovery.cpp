#include "Platform/Net/ServiceDiscovery.h"

#include "Platform/Core/MainQueue.h"

namespace net {

namespace {

// A backend's resolve with its time-out: the delayed call is grouped under this object,
// so dropping the handle takes it along.
class TimedResolve final : public ServiceDiscovery::Operation {
public:
    ~TimedResolve() override { platform::MainQueue::cancel(this); }

    // Ends the resolve and reports it. The caller's `stopped` may drop this handle, so
    // nothing of it is touched afterwards.
    static void finish(TimedResolve* self, const ServiceDiscovery::Stopped& stopped)
    {
        platform::MainQueue::cancel(self);
        self->inner.reset();
        if (stopped)
            stopped();
    }

    std::unique_ptr<ServiceDiscovery::Operation> inner;
};

} // namespace

std::unique_ptr<ServiceDiscovery::Operation> ServiceDiscovery::resolve(const ServiceRecord& service,
                                                                       platform::Clock::Duration timeout,
                                                                       Resolved resolved, Stopped stopped)
{
    auto op = std::make_unique<TimedResolve>();
    TimedResolve* raw = op.get();
    op->inner = startResolve(service, std::move(resolved),
                             [raw, stopped](const std::string&) { TimedResolve::finish(raw, stopped); });
    platform::MainQueue::postAfter(timeout, raw, [raw, stopped] { TimedResolve::finish(raw, stopped); });
    return op;
}

} // namespace net
