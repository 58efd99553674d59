#include "Classes/shell/VideoPlatformCalls.h"

#include "Platform/Core/Log.h"

#include <atomic>
#include <type_traits>

#ifdef KV_SHELL_KWY_HEADER
#include KV_SHELL_KWY_HEADER
#endif

namespace kv::shell {
namespace {

constexpr const char* kTag = "VideoPlatform";

#ifdef KV_SHELL_KWY_HEADER
// The client's callback type, read from KWY_SetEventCallBack itself so the event record's
// type never has to be named here.
template <typename R, typename CB, typename U>
CB callbackTypeOf(R (*)(CB, U));
using SdkEventCallBack = decltype(callbackTypeOf(&KWY_SetEventCallBack));

std::atomic<PlatformEventCallBack> g_callback{nullptr};

template <typename F>
struct Trampoline;
template <typename R, typename U, typename E, typename C>
struct Trampoline<R (*)(U, E, C)> {
    static R call(U user, E event, C code)
    {
        if (auto cb = g_callback.load()) {
            if constexpr (std::is_pointer_v<E>) {
                cb(static_cast<void*>(user), static_cast<const void*>(event), static_cast<int32_t>(code));
            } else {
                cb(static_cast<void*>(user), static_cast<const void*>(&event), static_cast<int32_t>(code));
            }
        }
        if constexpr (!std::is_void_v<R>) {
            return R{};
        }
    }
};
#endif

} // namespace

bool videoPlatformBuiltIn()
{
#ifdef KV_SHELL_KWY_HEADER
    return true;
#else
    return false;
#endif
}

VideoPlatformCalls defaultVideoPlatformCalls()
{
    VideoPlatformCalls calls;
#ifdef KV_SHELL_KWY_HEADER
    calls.init = [](int64_t mode) -> int64_t {
        return static_cast<int64_t>(KWY_Init(mode != 0));
    };
    calls.setEventCallBack = [](PlatformEventCallBack cb, void* user) {
        g_callback.store(cb);
        if (cb) {
            KWY_SetEventCallBack(&Trampoline<SdkEventCallBack>::call, user);
        } else {
            KWY_SetEventCallBack(nullptr, nullptr);
        }
    };
#else
    calls.init = [](int64_t) -> int64_t {
        platform::logWarning(kTag, "this build has no video platform client; live video is off");
        return -1;
    };
    calls.setEventCallBack = [](PlatformEventCallBack, void*) {};
#endif
    return calls;
}

} // namespace kv::shell
