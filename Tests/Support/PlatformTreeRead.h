// The whole resource tree of the platform session signed in, read as the resource screens
// read it: every domain's units, then their resources. The SDK owns what it gives.
#pragma once

#include "KWYLib/Classes/KWYSDK.h"
#include "Tests/Support/TestWork.h"

#include <vector>

namespace kvtest {

// The tree's root; null when the platform gives none. A fixture reads it on the main
// thread for itself, waiting for the platform's answers: the test's own work, which the
// main-thread watchdog does not count as a screen's.
inline omtx2_sdk::TDomainInfo* readWholePlatformTree()
{
    using namespace omtx2_sdk;
    const kvtest::TestWork reading;
    TDomainInfo* root = nullptr;
    if (KWY_GetDomainInfo(root) != 0 || !root)
        return nullptr;
    std::vector<TDomainInfo*> domains{root};
    while (!domains.empty()) {
        TDomainInfo* d = domains.back();
        domains.pop_back();
        std::vector<void*> list;
        KWY_GetPUIDSets(d, list, false);
        std::vector<TPUInfo*> pus(d->vctPUInfo.begin(), d->vctPUInfo.end());
        if (!pus.empty())
            KWY_GetPUIDRes(d, pus, list, false);
        domains.insert(domains.end(), d->vctSubDomain.begin(), d->vctSubDomain.end());
    }
    return root;
}

} // namespace kvtest
