// Which sanitizers this build runs under, as the project's own macros: 1 or 0, the same
// under every compiler the project builds with. The compilers say it differently: GCC
// predefines __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__; clang (14 at least) predefines
// neither and answers __has_feature(address_sanitizer) and __has_feature(thread_sanitizer)
// instead. A check written on one compiler's macro silently turns off under the other, so
// tests and code ask these, never the compilers' own:
//
//     #if KV_ASAN
//     extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
//     #endif
//
// UndefinedBehaviorSanitizer has no macro: GCC predefines nothing for it, so no source can
// tell it from the compiler alone. The build's own setting is given to every test program
// as KV_BUILD_SANITIZE (kv_test_timeouts in cmake/KvHelpers.cmake), and a test
// (BuildSanitizers) fails when these macros do not see what that setting asked for.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_ASAN 1
#endif
#endif
#ifndef KV_ASAN
#define KV_ASAN 0
#endif

#if defined(__SANITIZE_THREAD__)
#define KV_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_TSAN 1
#endif
#endif
#ifndef KV_TSAN
#define KV_TSAN 0
#endif
