// The build's own sanitizer setting against what its sources see (KV_ASAN, KV_TSAN) and
// what its runtime holds. A compiler that stops telling the sources about a sanitizer
// would otherwise turn every check written for it into a skip, and no build would run it.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "Tests/Support/Sanitizers.h"

#ifndef KV_BUILD_SANITIZE
#error "the build's sanitizers are not given: Tests/Build/CMakeLists.txt gives them"
#endif

// In the runtime of AddressSanitizer and of ThreadSanitizer alike; absent without either.
extern "C" __attribute__((weak)) size_t __sanitizer_get_current_allocated_bytes(void);

namespace {

TEST(BuildSanitizers, TheSourcesSeeTheSanitizersTheBuildWasConfiguredWith)
{
    const std::string configured = KV_BUILD_SANITIZE;
    const struct {
        const char* configured;
        bool asan;
        bool tsan;
    } rows[] = {
        {"address", true, false},
        {"thread", false, true},
        {"none", false, false},
    };
    bool known = false;
    for (const auto& row : rows) {
        if (configured != row.configured)
            continue;
        known = true;
        EXPECT_EQ(KV_ASAN != 0, row.asan) << "configured with " << configured << ", KV_ASAN is " << KV_ASAN;
        EXPECT_EQ(KV_TSAN != 0, row.tsan) << "configured with " << configured << ", KV_TSAN is " << KV_TSAN;
        EXPECT_EQ(__sanitizer_get_current_allocated_bytes != nullptr, row.asan || row.tsan)
            << "configured with " << configured << ": the sanitizer runtime "
            << (__sanitizer_get_current_allocated_bytes ? "is" : "is not") << " linked";
    }
    EXPECT_TRUE(known) << "a build configured with \"" << configured << "\"";
}

} // namespace
