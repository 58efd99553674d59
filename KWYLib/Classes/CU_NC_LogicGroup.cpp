// Logic-group queries: the groups, the nodes of a group or of a node, and
// the resources a node lists. Custom requests to the platform's access
// service; after a login straight to a device there are no groups.
//
// A reply element of another kind than the query reads is skipped; the nodes and the
// resources of a level are read up to the count the request asked for.
#include <cstring>
#include <string>
#include <unordered_map>

#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/DecimalText.h"
#include "KWYLib/Classes/SdkDebugLog.h"

namespace omtx2_sdk {

namespace {

std::string AttrText(const XMLTag* tag, const char* name)
{
    const char* v = tag->FindAttributeValue(name);
    return v ? v : "";
}

uint32_t AttrNumber(const XMLTag* tag, const char* name)
{
    return ReadDecimalUInt32(tag->FindAttributeValue(name));
}

XMLTag* GroupQuery(uint32_t group, uint32_t node, uint32_t offset, uint32_t count)
{
    auto* tag = new XMLTag("PUGroup");
    tag->PutAttribute("Index", std::to_string(group).c_str());
    tag->PutAttribute("NodeIndex", std::to_string(node).c_str());
    tag->PutAttribute("Offset", std::to_string(offset).c_str());
    tag->PutAttribute("Count", std::to_string(count).c_str());
    return tag;
}

// A level shows at most the entries one page asks for: a reply that holds more is read
// no further, so it cannot make a level of any size.
void SkippedBeyondCount(const char* what, uint32_t count)
{
    SdkDebugLine(std::string("Read the first ") + std::to_string(count) + " " + what + " of a reply that holds more");
}

bool Named(const XMLTag* tag, const char* name)
{
    if (std::strcmp(tag->GetTagName(), name) == 0)
        return true;
    SdkDebugLine(std::string("Skipped a reply element named ") + tag->GetTagName() + " where " + name + " belongs");
    return false;
}

}  // namespace

int CCU_NC::QueryLogicGroupInfo(TLogicGroupHead* head)
{
    if (!m_pServer || !m_pServer->bPlatform)
        return 0;
    if (!head)
        return KWY_ERR_BAD_REQUEST;
    XMLParser parser;
    XMLTag* c = nullptr;
    int r = CustomExchange("C_CAS_QueryPUGroupInfo", {}, parser, &c);
    if (r != 0)
        return r;
    for (XMLTag* tag : c->Children()) {
        if (!Named(tag, "PUGroup"))
            continue;
        auto* group = new TLogicGroup();
        group->nIndex = AttrNumber(tag, "Index");
        group->strName = AttrText(tag, "Name");
        group->strPUResType = NC_RES_LOGIC_GROUP;
        group->pParent = nullptr;
        head->vctLogicGroup.push_back(group);
    }
    return 0;
}

int CCU_NC::QueryLogicGroupNode(TLogicGroup*& group, TLogicNode* parent, uint32_t offset, uint32_t count)
{
    if (!group)
        return KWY_ERR_BAD_REQUEST;
    XMLParser parser;
    XMLTag* c = nullptr;
    int r = CustomExchange("C_CAS_QueryPUGroupNode",
                           {GroupQuery(group->nIndex, parent ? parent->nIndex : 0, offset, count)}, parser, &c);
    if (r != 0)
        return r;
    uint32_t read = 0;
    for (XMLTag* tag : c->Children()) {
        if (!Named(tag, "Node"))
            continue;
        if (read++ == count) {
            SkippedBeyondCount("nodes", count);
            break;
        }
        auto* node = new TLogicNode();
        node->nIndex = AttrNumber(tag, "Index");
        node->nParentIndex = AttrNumber(tag, "ParentNode_Index");
        node->strName = AttrText(tag, "Name");
        node->strPUResType = NC_RES_LOGIC_GROUP_NODE;
        if (parent) {
            node->pParent = parent;
            parent->vctChild.push_back(node);
        } else {
            node->pParent = group;
            group->vctNode.push_back(node);
        }
    }
    return 0;
}

int CCU_NC::QueryLogicGroupNodeRes(TLogicGroup*& group, TLogicNode*& node, uint32_t offset, uint32_t count)
{
    if (!group || !node)
        return KWY_ERR_BAD_REQUEST;
    XMLParser parser;
    XMLTag* c = nullptr;
    // A failed resource query still lets the node's child nodes be read; the
    // child-node query's result is the operation's.
    if (CustomExchange("C_CAS_QueryPUGroupResource", {GroupQuery(group->nIndex, node->nIndex, offset, count)}, parser,
                       &c) == 0) {
        uint32_t read = 0;
        for (XMLTag* tag : c->Children()) {
            if (!Named(tag, "Res"))
                continue;
            if (read++ == count) {
                SkippedBeyondCount("resources", count);
                break;
            }
            auto* res = new TLogicNode();
            res->strPUID = AttrText(tag, "PUID");
            res->strPUResType = AttrText(tag, "Type");
            res->strName = AttrText(tag, "Name");
            res->nResIdx = static_cast<int8_t>(ReadDecimalLow8(tag->FindAttributeValue("Idx")));
            res->strDescription = AttrText(tag, "Description");
            res->bEnable = ReadDecimalInt32(tag->FindAttributeValue("Enable")) != 0;
            res->nParentIndex = AttrNumber(tag, "ParentNode_Index");
            res->pParent = node;
            res->pResData = CreateResData(res->strPUResType);
            node->vctChild.push_back(res);
        }
    }

    if (m_pServer) {
        if (!m_pServer->pDomainInfo)
            m_pServer->pDomainInfo = new TDomainInfo();
        // The root's own PUs by PUID, the first of each winning.
        std::unordered_map<std::string, TPUInfo*> pus;
        for (TPUInfo* pu : m_pServer->pDomainInfo->vctPUInfo) {
            if (pu)
                pus.emplace(pu->strPUID, pu);
        }
        for (TLogicNode* entry : node->vctChild) {
            if (!entry)
                continue;
            if (auto it = pus.find(entry->strPUID); it != pus.end()) {
                entry->bOnline = it->second->bOnline;
                entry->pPU = it->second;
            }
        }
    }
    return QueryLogicGroupNode(group, node, 0, 100);
}

}  // namespace omtx2_sdk
