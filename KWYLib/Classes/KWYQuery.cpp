// The flat API's resource and logic-group queries: flat lists of nodes for a
// tree view, each level read on first use. Lists hold pointers into trees
// the SDK owns; callers never release them. Each query takes the platform-call
// lock (PlatformCallLock.h) for its whole run, so queries, sign-in and sign-out never
// overlap, whichever threads call them.
#include <cstdio>
#include <mutex>

#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "KWYLib/Classes/PlatformCallLock.h"

using namespace omtx2_sdk;

namespace {

// Nodes and listed resources are asked this many at a time, from offset 0.
constexpr uint32_t kGroupPage = 100;
constexpr uint32_t kPUIDResBatch = 100;

// The SDK's current logic-group head, released with its tree at log-out.
TLogicGroupHead* g_pLogicGroupHead = nullptr;

CCU_NC* Connection()
{
    return CCU_NC::Instance();
}

// PUs the list of a domain shows: encoders; the storage unit ("CSU") and
// other kinds stay out.
bool Listed(const TPUInfo* pu)
{
    return pu && (pu->strDeviceType == "WENC" || pu->strDeviceType == "ENC" || pu->strDeviceType.empty());
}

void FreeEntries(std::vector<TLogicNode*>& entries)
{
    for (TLogicNode* entry : entries)
        FreeLogicNode(entry);
    entries.clear();
}

// The group above a node: its parents followed up to the first group. The
// walk is bounded, as trees the SDK builds are a handful of levels deep.
TLogicGroup* GroupOf(TLogicNode* node)
{
    auto* cur = static_cast<TPUResourceInfo*>(node->pParent);
    for (int depth = 0; cur && depth < 1024; ++depth) {
        if (cur->strPUResType == NC_RES_LOGIC_GROUP)
            return static_cast<TLogicGroup*>(cur);
        if (cur->strPUResType != NC_RES_LOGIC_GROUP_NODE)
            return nullptr;
        cur = static_cast<TPUResourceInfo*>(cur->pParent);
    }
    return nullptr;
}

}  // namespace

int KWY_GetDomainInfo(TDomainInfo*& pDomain)
{
    std::lock_guard calls(SdkPlatformCalls());
    CCU_NC* nc = Connection();
    if (!nc)
        return -1;
    std::string systemName;
    const int r = nc->QueryDomainInfo(pDomain, systemName);
    if (r == 0)
        std::printf("-----QueryDomainInfo Success, Code: 0x%08x \n", static_cast<unsigned>(r));
    else
        std::printf("-----QueryDomainInfo Error, Code: 0x%08x \n", static_cast<unsigned>(r));
    return r;
}

int KWY_GetPUIDSets(TDomainInfo*& pDomain, std::vector<void*>& list, bool bRefresh)
{
    std::lock_guard calls(SdkPlatformCalls());
    list.clear();
    CCU_NC* nc = Connection();
    if (!nc || !pDomain)
        return -1;
    int r = 0;
    if (pDomain->vctPUInfo.empty() || bRefresh)
        r = nc->QueryPUIDSets(pDomain, 0, 4294967295u);
    list.push_back(pDomain);
    for (TPUInfo* pu : pDomain->vctPUInfo) {
        if (Listed(pu))
            list.push_back(pu);
    }
    for (TDomainInfo* sub : pDomain->vctSubDomain)
        list.push_back(sub);
    return r;
}

int KWY_GetPUIDRes(TDomainInfo*& pDomain, std::vector<TPUInfo*>& pus, std::vector<void*>& list, bool bRefresh)
{
    std::lock_guard calls(SdkPlatformCalls());
    CCU_NC* nc = Connection();
    if (!nc || !pDomain) {
        list.clear();
        return -1;
    }
    int r = -1;
    std::vector<TPUInfo*> ask;
    for (TPUInfo* pu : pus) {
        if (pu && (bRefresh || pu->vctPURes.empty()))
            ask.push_back(pu);
    }
    const std::size_t batches = ask.size() / kPUIDResBatch + (ask.size() % kPUIDResBatch > 0 ? 1 : 0);
    std::printf("nIndex == %d\n", static_cast<int>(batches));
    for (std::size_t i = 0; i < batches; ++i) {
        const auto first = ask.begin() + static_cast<std::ptrdiff_t>(i * kPUIDResBatch);
        const auto last = i + 1 == batches ? ask.end() : first + kPUIDResBatch;
        r = nc->QueryPUIDRes(pDomain, std::vector<TPUInfo*>(first, last));
    }
    list.clear();
    if (pus.size() == 1 && pus[0]) {
        for (TPUInfo* own : pDomain->vctPUInfo) {
            if (own && own->strPUID == pus[0]->strPUID) {
                list.push_back(pus[0]);
                for (TPUResourceInfo* res : pus[0]->vctPURes) {
                    if (res && res->strPUResType == NC_RES_INPUT_VIDEO)
                        list.push_back(res);
                }
                r = 0;
                break;
            }
        }
    }
    return r;
}

int KWY_GetLogicGroupNode(TLogicGroup*& pGroup, std::vector<void*>& list, TLogicNode* pParent, bool bRefresh)
{
    std::lock_guard calls(SdkPlatformCalls());
    list.clear();
    CCU_NC* nc = Connection();
    if (!nc || !pGroup)
        return -1;
    std::vector<TLogicNode*>& entries = pParent ? pParent->vctChild : pGroup->vctNode;
    if (bRefresh)
        FreeEntries(entries);
    int r = 0;
    if (pGroup->vctNode.empty() || (pParent && pParent->vctChild.empty()))
        r = nc->QueryLogicGroupNode(pGroup, pParent, 0, kGroupPage);
    list.push_back(pParent ? static_cast<void*>(pParent) : static_cast<void*>(pGroup));
    for (TLogicNode* entry : entries)
        list.push_back(entry);
    return r;
}

int KWY_GetLogicGroupInfo(TLogicGroupHead*& pHead, std::vector<void*>& list, bool /*bRefresh: no effect*/)
{
    std::lock_guard calls(SdkPlatformCalls());
    list.clear();
    CCU_NC* nc = Connection();
    if (!nc)
        return -1;
    // One head at a time: a caller that passes none gets the current one, so
    // an earlier tree never loses its owner.
    if (!g_pLogicGroupHead)
        g_pLogicGroupHead = pHead ? pHead : new TLogicGroupHead();
    if (!pHead)
        pHead = g_pLogicGroupHead;
    TLogicGroupHead* head = g_pLogicGroupHead;

    int r = 0;
    if (head->vctLogicGroup.empty()) {
        r = nc->QueryLogicGroupInfo(head);
        if (r != 0)
            std::printf("-----QueryLogicGroupInfo Error, Code: 0x%08x\n", static_cast<unsigned>(r));
    }
    std::vector<void*> topNodes;
    if (head->vctLogicGroup.size() == 1 && head->vctLogicGroup[0])
        r = KWY_GetLogicGroupNode(head->vctLogicGroup[0], topNodes, nullptr, false);
    for (TLogicGroup* group : head->vctLogicGroup) {
        if (!group)
            continue;
        group->pParent = head->pRootDomain;
        list.push_back(group);
    }
    if (head->vctLogicGroup.size() == 1) {
        // After the group itself, which the node list starts with.
        for (std::size_t i = 1; i < topNodes.size(); ++i)
            list.push_back(topNodes[i]);
    }
    return r;
}

int KWY_GetLogicGroupNodeRes(TLogicNode*& pNode, std::vector<void*>& list, bool bRefresh)
{
    std::lock_guard calls(SdkPlatformCalls());
    list.clear();
    CCU_NC* nc = Connection();
    if (!nc || !pNode)
        return -1;
    TLogicGroup* group = GroupOf(pNode);
    if (!group)
        return KWY_ERR_BAD_REQUEST;
    if (bRefresh)
        FreeEntries(pNode->vctChild);
    if (pNode->vctChild.empty()) {
        const int r = nc->QueryLogicGroupNodeRes(group, pNode, 0, kGroupPage);
        if (r != 0)
            return r;
    }
    list.push_back(pNode);
    for (TLogicNode* entry : pNode->vctChild)
        list.push_back(entry);
    return 0;
}

void KWY_FreeLogicGroups()
{
    std::lock_guard calls(SdkPlatformCalls());
    TLogicGroupHead* head = g_pLogicGroupHead;
    g_pLogicGroupHead = nullptr;
    if (!head)
        return;
    for (TLogicGroup* group : head->vctLogicGroup) {
        if (!group)
            continue;
        FreeEntries(group->vctNode);
        delete group->pResData;
        delete group;
    }
    delete head;
}
