// The resource tree: domains hold sub-domains and devices (PUs), a PU holds
// its resources, logic groups hold nodes listing resources across PUs.
//
// Ownership: a destructor releases only the node's own texts and vectors,
// never child nodes, listed resources or pResData. The walkers below release
// whole trees. Screens build nodes of their own and release them themselves
// (pResData first), so the field layout is shared with them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KWYLib/Classes/ResData.h"

namespace omtx2_sdk {

// Type words of the nodes.
inline constexpr const char* NC_RES_DOMAIN = "DOMAIN";
inline constexpr const char* NC_RES_PU = "ST";
inline constexpr const char* NC_RES_INPUT_VIDEO = "IV";
inline constexpr const char* NC_RES_INPUT_AUDIO = "IA";
inline constexpr const char* NC_RES_OUTPUT_AUDIO = "OA";
inline constexpr const char* NC_RES_PTZ = "PTZ";
inline constexpr const char* NC_RES_GPS = "GPS";
inline constexpr const char* NC_RES_SP = "SP";
inline constexpr const char* NC_RES_STORAGE_SC = "SC";
inline constexpr const char* NC_RES_STORAGE_SG = "SG";
inline constexpr const char* NC_RES_LOGIC_GROUP = "LogicGroup";
inline constexpr const char* NC_RES_LOGIC_GROUP_NODE = "LogicGroupNode";

class TPUInfo;

class TPUResourceInfo {
public:
    TPUResourceInfo() = default;
    virtual ~TPUResourceInfo() = default;
    TPUResourceInfo(const TPUResourceInfo&) = default;
    TPUResourceInfo& operator=(const TPUResourceInfo&) = default;

    void* pParent = nullptr;         // not owning
    TResData* pResData = nullptr;    // owned by whoever owns the node
    int8_t nResIdx = 0;
    bool bEnable = true;
    TPUInfo* pPU = nullptr;          // not owning
    std::string strPUResType;
    std::string strName;
    std::string strDescription;
    std::string strPUID;
    bool bOnline = true;
};

class TPUInfo;

class TDomainInfo : public TPUResourceInfo {
public:
    std::vector<TDomainInfo*> vctSubDomain;
    std::vector<TPUInfo*> vctPUInfo;
};

class TPUInfo : public TPUResourceInfo {
public:
    std::string strModel;
    std::string strDeviceType;
    std::string strProducerID;
    std::string strHardwareVersion;
    std::string strSoftwareVersion;
    std::string strDeviceID;
    std::vector<TPUResourceInfo*> vctPURes;
    // Written by the PU-set query (10000.0 when the platform gives none).
    double dLongitude = 10000.0;
    double dLatitude = 10000.0;
};

class TLogicNode;

class TLogicGroup : public TPUResourceInfo {
public:
    uint32_t nIndex = 0;
    std::vector<TLogicNode*> vctNode;
};

class TLogicNode : public TPUResourceInfo {
public:
    uint32_t nIndex = 0;
    uint32_t nParentIndex = 0;
    // Listed resources first, then child nodes ("LogicGroupNode").
    std::vector<TLogicNode*> vctChild;
};

struct TLogicGroupHead {
    TDomainInfo* pRootDomain = nullptr;  // not owning
    std::vector<TLogicGroup*> vctLogicGroup;
};

// Resource data for a type word, or none for words without any ("ST", "DOMAIN", ...).
TResData* CreateResDataForType(const std::string& type);

// Releases a domain with every sub-domain, PU, resource and resource data below it.
void DestructDomainInfo(TDomainInfo* domain);

// Releases a logic-group node with every node and listed resource below it,
// each resource data before its node.
void FreeLogicNode(TLogicNode* node);

// Calls `visit` with each PU of the domain's whole subtree, the domain's own PUs
// first, then each sub-domain's subtree in order, until it returns false.
void ForEachPU(TDomainInfo* domain, const std::function<bool(TPUInfo*)>& visit);

// The first PU with that PUID in the domain itself, else depth first in
// sub-domain order; none when absent.
TPUInfo* FindOnePU(TDomainInfo* domain, const std::string& puid);

// The first resource of the PU with that type word and index; none when absent.
TPUResourceInfo* FindSubRes(TPUInfo* pu, const std::string& type, int8_t index);

}  // namespace omtx2_sdk
