// PTZ control: one common request to the device that owns the camera.
#include <cstdint>
#include <cstdio>

#include "KWYLib/Classes/CU_NC.h"

namespace omtx2_sdk {

int CCU_NC::PTZ_Trun(TPUResourceInfo* res, const char* option, uint32_t number)
{
    if (!res || !option) {
        return KWY_ERR_NO_RESOURCE;
    }
    const std::string opt = option;
    // The request addresses the PTZ unit with the shown input's index on its device.
    TCUCommonMsgReqFrame req = OneResourceRequest("C", NC_RES_PTZ, static_cast<uint8_t>(res->nResIdx), option);
    TAttrMap& param = req.ReqCmd.vctDstRes[0].mapAttrVal;
    if (opt == "C_PTZ_StartTurnLeft" || opt == "C_PTZ_StartTurnUp" || opt == "C_PTZ_StartTurnRight" ||
        opt == "C_PTZ_StartTurnDown") {
        param["Degree"] = "0";
    } else if (opt == "C_PTZ_MoveToPresetPos" || opt == "C_PTZ_SetPresetPos") {
        param["PresetPos"] = std::to_string(number);  // every digit, ten included
    }
    TCUCommonMsgRspFrame rsp;
    // Results after the first are not read; a reply without one is unreadable (9005).
    return DoCommonRequestChecked(NC_DST_PU, res->strPUID, req, rsp, {1, SIZE_MAX, KWY_ERR_BAD_RESPONSE});
}

int CCU_NC::MoveToPresetPos(TPUResourceInfo* res, uint32_t preset)
{
    return PTZ_Trun(res, "C_PTZ_MoveToPresetPos", preset);
}

int CCU_NC::SetPresetPos(TPUResourceInfo* res, uint32_t preset)
{
    return PTZ_Trun(res, "C_PTZ_SetPresetPos", preset);
}

}  // namespace omtx2_sdk
