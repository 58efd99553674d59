// One platform notification, as read by CCU_NC::GetEvent.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace omtx2_sdk {

// Numbers start at zero and strings empty, so an unset field reads that way.
struct _TEventInfo {
    std::string strID;
    uint32_t nTime = 0;
    uint8_t nReserved = 0;
    bool bIgnore = false;
    std::string strLevel;
    uint8_t nSrcType = 0;
    std::string strSrcID;
    std::string strResType;
    uint8_t nResIdx = 0;
    std::string strResName;
    std::string strResDesc;
    // Pairs in a vector keep their order and any repeated keys.
    std::vector<std::pair<std::string, std::string>> vctDesc;
};

}  // namespace omtx2_sdk
