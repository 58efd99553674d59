// In-memory records of the platform's common requests ("ComReq") and their
// responses. Plain values, copied member by member.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace omtx2_sdk {

using TAttrMap = std::map<std::string, std::string>;  // written in ascending byte order
using TValueList = std::vector<std::pair<std::string, std::string>>;

struct TCUCommonMsgReqCmdDstRes {
    std::string strType;
    uint8_t nIdx = 0;
    std::string strOptID;   // written even when empty
    std::string strStream;  // written only when not empty
    TAttrMap mapAttrVal;    // attributes of Param
    // Elements under Param: of each map its first entry becomes one element
    // named by the key with the inner map as attributes.
    std::vector<std::map<std::string, TAttrMap>> vctSubElem;
    TValueList vctValue;    // elements under Param with the value as text
};

struct TCUCommonMsgReqCmd {
    std::string strCmdType;  // "C" commands, "G" reads; empty: no C element
    std::vector<TCUCommonMsgReqCmdDstRes> vctDstRes;
};

struct TCUCommonMsgReqSrcSetsSrc {
    TAttrMap mapAttr;
};

// Never written: a request that fills it is refused.
struct TCUCommonMsgReqSrcSets {
    TAttrMap mapAttr;
    std::vector<TCUCommonMsgReqSrcSetsSrc> vctSrc;
};
struct TCUCommonMsgReqSrcShare {
    TValueList vctValue;
};
struct TCUCommonMsgReqObjShare {
    TValueList vctValue;
};

struct TCUCommonMsgReqObjSetsRes {
    bool bPrio = false;
    bool bEPID = false;
    std::string strOType;
    std::string strOID;
    std::string strType;
    uint8_t nIdx = 0;
    std::string strCType;
    std::string strOptID;
    TAttrMap mapAttrVal;
    TValueList vctValue;
};

struct TCUCommonMsgReqObjSets {
    TAttrMap mapAttr;
    std::vector<TCUCommonMsgReqObjSetsRes> vctObjRes;
};

struct TCUCommonMsgReqFrame {
    TCUCommonMsgReqCmd ReqCmd;
    TCUCommonMsgReqSrcSets ReqSrcSets;
    TCUCommonMsgReqSrcShare ReqSrcShare;
    TCUCommonMsgReqObjSets ReqObjSets;
    TCUCommonMsgReqObjShare ReqObjShare;
};

struct TCUCommonMsgRspDstRes {
    std::string strType;
    uint8_t nIdx = 0;
    std::string strOptID;
    bool bSetable = false;
    int32_t nError = 0;
    TAttrMap mapAttrVal;
    TValueList vctValue;
    TAttrMap mapStationAttr;
    TAttrMap mapReserved;
    std::vector<TAttrMap> vctSubAttr;
    std::vector<TAttrMap> vctStationAttr;
    TAttrMap mapReserved2;
};

struct TCUCommonMsgRspFrame {
    int32_t nSPError = 0;
    std::string strMsgType;
    std::vector<TCUCommonMsgRspDstRes> vctDstRes;
};

// A request of one command (cmdType "C" or "G") on one destination resource.
// Its Param attributes go into the result's vctDstRes[0].mapAttrVal.
inline TCUCommonMsgReqFrame OneResourceRequest(const char* cmdType, const char* resType, uint8_t idx, const char* optId)
{
    TCUCommonMsgReqFrame req;
    req.ReqCmd.strCmdType = cmdType;
    TCUCommonMsgReqCmdDstRes dst;
    dst.strType = resType;
    dst.nIdx = idx;
    dst.strOptID = optId;
    req.ReqCmd.vctDstRes.push_back(dst);
    return req;
}

// Message type of a custom response.
inline constexpr const char* NC_MSGNAME_CU_CUSTOM_MSG_RSP = "CusRsp";

}  // namespace omtx2_sdk
