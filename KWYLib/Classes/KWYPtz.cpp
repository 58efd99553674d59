// The flat API of PTZ presets.
#include <cstdint>
#include <mutex>

#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "KWYLib/Classes/PlatformCallLock.h"
#include "KWYLib/Classes/ServerInfo.h"

using namespace omtx2_sdk;

int KWY_MoveToPresetPos(int nPreset, TPUResourceInfo* pRes)
{
    CCU_NC* nc = CCU_NC::Instance();
    return nc ? nc->MoveToPresetPos(pRes, static_cast<uint32_t>(nPreset)) : -1;
}

int KWY_SetPresetPos(int nPreset, TPUResourceInfo* pRes)
{
    CCU_NC* nc = CCU_NC::Instance();
    return nc ? nc->SetPresetPos(pRes, static_cast<uint32_t>(nPreset)) : -1;
}

TPUResourceInfo* KWY_GetPtzRes(TPUResourceInfo* pVideoResInfo)
{
    if (!pVideoResInfo) {
        return nullptr;
    }
    // The unit the preset requests address: the device's "PTZ" with the input's index,
    // by the node's own device link, else in the login's tree as the microphone is found.
    if (pVideoResInfo->pPU) {
        return KWY_GetSubRes(pVideoResInfo->pPU, NC_RES_PTZ, pVideoResInfo->nResIdx);
    }
    std::lock_guard calls(SdkPlatformCalls());  // no sign-out frees the tree meanwhile
    CCU_NC* nc = CCU_NC::Instance();
    TServerInfo* server = nc ? nc->GetSever() : nullptr;
    return server ? GetSiblingRes(server->pDomainInfo, pVideoResInfo, NC_RES_PTZ) : nullptr;
}
