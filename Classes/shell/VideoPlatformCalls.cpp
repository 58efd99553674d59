#include "Classes/shell/VideoPlatformCalls.h"

#include "KWYLib/Classes/KWYSDK.h"

#include <atomic>

namespace kv::shell {
namespace {

// The callback start-up registered; the client library calls forwardEvent, which hands
// the event record on by address.
std::atomic<PlatformEventCallBack> g_callback{nullptr};

void forwardEvent(void* user, omtx2_sdk::_TEventInfo event, int code)
{
    if (PlatformEventCallBack cb = g_callback.load()) cb(user, &event, static_cast<int32_t>(code));
}

} // namespace

VideoPlatformCalls defaultVideoPlatformCalls()
{
    VideoPlatformCalls calls;
    calls.init = [](int64_t mode) -> int64_t { return KWY_Init(mode != 0); };
    calls.setEventCallBack = [](PlatformEventCallBack cb, void* user) {
        g_callback.store(cb);
        if (cb) {
            KWY_SetEventCallBack(&forwardEvent, user);
        } else {
            KWY_SetEventCallBack(nullptr, nullptr);
        }
    };
    return calls;
}

} // namespace kv::shell
