// The two calls of the video platform client that start-up makes, behind a table of
// functions so tests can stand in for them.
#pragma once

#include <cstdint>
#include <functional>

namespace kv::shell {

// The event callback as start-up registers it: user pointer, the platform event (not
// read here) and the code (0 for an event, anything else for a failed read).
using PlatformEventCallBack = void (*)(void* user, const void* event, int32_t code);

struct VideoPlatformCalls {
    std::function<int64_t(int64_t mode)> init;
    std::function<void(PlatformEventCallBack callback, void* user)> setEventCallBack;
};

// The client library's own KWY_Init and KWY_SetEventCallBack.
VideoPlatformCalls defaultVideoPlatformCalls();

} // namespace kv::shell
