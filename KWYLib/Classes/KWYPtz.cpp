// The flat API of PTZ presets.
#include <cstdint>

#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/KWYSDK.h"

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
