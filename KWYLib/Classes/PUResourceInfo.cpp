#include "KWYLib/Classes/PUResourceInfo.h"

namespace omtx2_sdk {

TResData* CreateResDataForType(const std::string& type)
{
    if (type == NC_RES_INPUT_VIDEO)
        return new TIVData();
    if (type == NC_RES_INPUT_AUDIO)
        return new TIAData();
    if (type == NC_RES_OUTPUT_AUDIO)
        return new TOAData();
    if (type == NC_RES_PTZ || type == NC_RES_GPS || type == NC_RES_SP)
        return new TPTZData();
    if (type == NC_RES_STORAGE_SC || type == NC_RES_STORAGE_SG)
        return new TStroageData();
    return nullptr;
}

void DestructDomainInfo(TDomainInfo* domain)
{
    if (!domain)
        return;
    for (TPUInfo* pu : domain->vctPUInfo) {
        if (!pu)
            continue;
        for (TPUResourceInfo* res : pu->vctPURes) {
            if (!res)
                continue;
            delete res->pResData;
            delete res;
        }
        delete pu->pResData;
        delete pu;
    }
    for (TDomainInfo* sub : domain->vctSubDomain)
        DestructDomainInfo(sub);
    delete domain->pResData;
    delete domain;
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

TPUInfo* FindOnePU(TDomainInfo* domain, const std::string& puid)
{
    if (!domain)
        return nullptr;
    for (TPUInfo* pu : domain->vctPUInfo) {
        if (pu && pu->strPUID == puid)
            return pu;
    }
    for (TDomainInfo* sub : domain->vctSubDomain) {
        if (TPUInfo* hit = FindOnePU(sub, puid))
            return hit;
    }
    return nullptr;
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
