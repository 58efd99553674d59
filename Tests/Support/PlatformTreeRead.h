// The whole resource tree of the platform session signed in, read as the resource screens
// read it: every domain's units, then their resources. The SDK owns what it gives.
#pragma once

#include "KWYLib/Classes/KWYSDK.h"

#include <vector>

namespace kvtest {

// The tree's root; null when the platform gives none.
inline omtx2_sdk::TDomainInfo* readWholePlatformTree()
{
    using namespace omtx2_sdk;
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
