// Request frames the SDK's connection tests send.
#pragma once

#include "KWYLib/Classes/CUCommonMsg.h"

namespace sdktest {

// A key-frame request for the first video input.
inline omtx2_sdk::TCUCommonMsgReqFrame KeyFrameRequest()
{
    omtx2_sdk::TCUCommonMsgReqFrame req;
    req.ReqCmd.strCmdType = "C";
    omtx2_sdk::TCUCommonMsgReqCmdDstRes res;
    res.strType = "IV";
    res.nIdx = 0;
    res.strOptID = "C_IV_StartKeyFrame";
    res.strStream = "REALTIME";
    req.ReqCmd.vctDstRes.push_back(res);
    return req;
}

}  // namespace sdktest
