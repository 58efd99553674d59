// The login record of the connection object.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "KWYLib/Classes/PUResourceInfo.h"

namespace omtx2_sdk {

struct TServerInfo {
    TServerInfo() = default;
    ~TServerInfo();
    TServerInfo(const TServerInfo&) = delete;
    TServerInfo& operator=(const TServerInfo&) = delete;

    std::string pszAddr;  // host of the access server (own copy)
    uint16_t usPort = 0;
    bool bPlatform = false;
    std::string strUser;
    // Only the MD5 digest of the password is kept, never the password
    // itself; it is wiped when the record goes.
    std::array<uint8_t, 16> binPasswordHash{};
    std::string strEPID;
    std::string strSystemName;
    std::string strSystemDescription;
    TDomainInfo* pDomainInfo = nullptr;  // owned
    // Roots of earlier domain queries, owned too: screens may still hold
    // pointers into them.
    std::vector<TDomainInfo*> vctFormerDomains;
};

}  // namespace omtx2_sdk
