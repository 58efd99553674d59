/*
 * Builds resource data for a type word, frees whole domain and logic-group trees, and finds PUs
 * and resources in them. Domain trees are walked depth first with an explicit stack of pending
 * domains, each domain's PUs before its sub-domains; FindOnePU builds on ForEachPU by stopping the
 * walk at the first match.
 */
#include "KWYLib/Classes/PUResourceInfo.h"

#include <vector>

namespace omtx2_sdk {

TResData* CreateResDataForType(const std::string& type)
{
    if (type == NC_RES_INPUT_VIDEO)
        return new TIVData();
    if (type == NC_RES_INPUT_AUDIO)
        return new TIAData();
    if (type == NC_RES_OUTPUT_AUDIO)
        return new TOAData();
    // The PTZ, GPS and SP words share one data type, as do the two storage words.
    if (type == NC_RES_PTZ || type == NC_RES_GPS || type == NC_RES_SP)
        return new TPTZData();
    if (type == NC_RES_STORAGE_SC || type == NC_RES_STORAGE_SG)
        return new TStroageData();
    return nullptr;
}

void DestructDomainInfo(TDomainInfo* domain)
{
    // Walked with a list of its own, not the stack: a tree read from the platform
    // may be deeper than the stack allows.
    std::vector<TDomainInfo*> pending;
    if (domain)
        pending.push_back(domain);
    while (!pending.empty()) {
        TDomainInfo* d = pending.back();
        pending.pop_back();
        for (TPUInfo* pu : d->vctPUInfo) {
            if (!pu)
                continue;
            for (TPUResourceInfo* res : pu->vctPURes) {
                if (!res)
                    continue;
                // Each resource's data goes before the resource, and all resources before their
                // PU; null entries in either vector are skipped.
                delete res->pResData;
                delete res;
            }
            delete pu->pResData;
            delete pu;
        }
        // Sub-domains go in their order, each with everything below it.
        for (auto sub = d->vctSubDomain.rbegin(); sub != d->vctSubDomain.rend(); ++sub) {
            if (*sub)
                pending.push_back(*sub);
        }
        delete d->pResData;
        // The domain is deleted only after its vectors have been read and its sub-domains queued.
        delete d;
    }
}

void FreeLogicNode(TLogicNode* node)
{
    if (!node)
        return;
    // Listed resources are nodes without children, so one walk frees both kinds.
    for (TLogicNode* child : node->vctChild)
        FreeLogicNode(child);
    delete node->pResData;
    delete node;
}

void ForEachPU(TDomainInfo* domain, const std::function<bool(TPUInfo*)>& visit)
{
    // Depth first without recursion (see DestructDomainInfo).
    std::vector<TDomainInfo*> pending;
    if (domain)
        pending.push_back(domain);
    while (!pending.empty()) {
        TDomainInfo* d = pending.back();
        pending.pop_back();
        for (TPUInfo* pu : d->vctPUInfo) {
            // A false answer ends the whole walk, leaving the sub-domains still pending unvisited.
            if (pu && !visit(pu))
                return;
        }
        for (auto sub = d->vctSubDomain.rbegin(); sub != d->vctSubDomain.rend(); ++sub) {
            if (*sub)
                pending.push_back(*sub);
        }
    }
}

TPUInfo* FindOnePU(TDomainInfo* domain, const std::string& puid)
{
    TPUInfo* found = nullptr;
    ForEachPU(domain, [&](TPUInfo* pu) {
        if (pu->strPUID == puid)
            found = pu;
        // Returning false once found stops ForEachPU, so of duplicate PUIDs only the first in walk
        // order is returned.
        return found == nullptr;
    });
    return found;
}

TPUResourceInfo* FindSubRes(TPUInfo* pu, const std::string& type, int8_t index)
{
    if (!pu)
        return nullptr;
    for (TPUResourceInfo* res : pu->vctPURes) {
        if (res && res->strPUResType == type && res->nResIdx == index)
            return res;
    }
    return nullptr;
}

}  // namespace omtx2_sdk
