/*
 * Helpers over the SDK's resource nodes: a domain's storage unit, a sub-resource picked by index,
 * two ordering predicates for the tree lists, and a factory for camera nodes the screens own. Both
 * predicates decide by type word first, then by parent links, and last by the localized comparison
 * of names read as UTF-8. GetSubRes sorts a group node's members with LoginGroupSortFunction
 * before indexing, so its index always counts members in that order.
 */
#include "Classes/video/ResourceManager.h"

#include <QString>

#include <cstdint>

namespace kv::video {

using omtx2_sdk::TLogicNode;

namespace {

// Exact match of the node's type word; the node is dereferenced, so it must not be null.
bool isType(const TPUResourceInfo* n, const char* type)
{
    return n->strPUResType == type;
}

// The localized comparison of two names answers "ascending".
bool namesInOrder(const TPUResourceInfo* a, const TPUResourceInfo* b, bool lowerCase)
{
    // With lowerCase, "b" and "B" compare equal, so neither comes first and the stable sort keeps
    // their order.
    QString x = QString::fromUtf8(a->strName.data(), static_cast<qsizetype>(a->strName.size()));
    QString y = QString::fromUtf8(b->strName.data(), static_cast<qsizetype>(b->strName.size()));
    if (lowerCase) {
        x = x.toLower();
        y = y.toLower();
    }
    return QString::localeAwareCompare(x, y) < 0;
}

// A PU's type word ("WENC", "ENC", "CSU"); the platform's "Model" attribute is the
// maker's model name and tells the kinds apart only by chance.
std::string modelOf(TPUResourceInfo* n)
{
    // Only a TPUInfo has a type word; any other node class answers an empty string, which matches
    // neither "WENC" nor "ENC" and leaves the decision to the names.
    auto* pu = dynamic_cast<TPUInfo*>(n);
    return pu ? pu->strDeviceType : std::string();
}

} // namespace

std::shared_ptr<TPUResourceInfo> MakeCameraResource(const std::string& puid, uint8_t index, const std::string& name)
{
    // The deleter frees the video-input data made here together with the node.
    auto* node = new TPUResourceInfo();
    node->strPUResType = omtx2_sdk::NC_RES_INPUT_VIDEO;
    node->strPUID = puid;
    node->nResIdx = static_cast<int8_t>(index);
    node->strName = name;
    node->bEnable = true;
    node->bOnline = true;
    node->pResData = new omtx2_sdk::TIVData();
    return std::shared_ptr<TPUResourceInfo>(node, [](TPUResourceInfo* n) {
        delete n->pResData;
        delete n;
    });
}

TPUInfo* GetCSURes(TDomainInfo* domain)
{
    if (!domain)
        return nullptr;
    // Null entries are skipped; with several storage units the first in list order wins.
    for (TPUInfo* pu : domain->vctPUInfo) {
        if (pu && pu->strDeviceType == "CSU")
            return pu;
    }
    return nullptr;
}

TPUResourceInfo* GetSubRes(TPUResourceInfo* node, const std::string& type, int index)
{
    if (!node)
        return nullptr;
    if (isType(node, omtx2_sdk::NC_RES_PU)) {
        // Indices are one signed byte: another number names no resource (it is never cut
        // to a byte).
        auto* pu = dynamic_cast<TPUInfo*>(node);
        // Checked before narrowing: 200 or -129 give null instead of wrapping to another index.
        if (!pu || index < INT8_MIN || index > INT8_MAX)
            return nullptr;
        return omtx2_sdk::FindSubRes(pu, type, static_cast<int8_t>(index));
    }
    if (isType(node, omtx2_sdk::NC_RES_LOGIC_GROUP_NODE)) {
        auto* group = dynamic_cast<TLogicNode*>(node);
        // The count is checked before the sort, which only reorders; vctChild stays sorted for
        // later readers.
        if (!group || index < 0 || static_cast<std::size_t>(index) >= group->vctChild.size())
            return nullptr;
        SortResources(group->vctChild, LoginGroupSortFunction);
        TPUResourceInfo* member = group->vctChild[static_cast<std::size_t>(index)];
        // An offline member, or one of another type, gives null rather than a later match.
        return member && member->strPUResType == type && member->bOnline ? member : nullptr;
    }
    return nullptr;
}

bool SortFunction(TPUResourceInfo* a, TPUResourceInfo* b)
{
    if (a == b)
        return false;
    const bool aDomain = isType(a, omtx2_sdk::NC_RES_DOMAIN);
    const bool bDomain = isType(b, omtx2_sdk::NC_RES_DOMAIN);
    // Example: top domains "B" and "A" give "A" first; a top domain precedes every other node.
    if (aDomain && !a->pParent) {
        // Two top domains would each come first: the name decides.
        if (bDomain && !b->pParent)
            return namesInOrder(a, b, false);
        return true;
    }
    // A sub-domain precedes another sub-domain by name, and a non-domain only when that node is
    // its child; it never precedes a top domain.
    if (aDomain)
        return bDomain ? b->pParent && namesInOrder(a, b, false) : b->pParent == a;
    // A non-domain precedes a sub-domain unless it is that sub-domain's own child.
    if (bDomain)
        return b->pParent && a->pParent != b;
    const bool aStation = isType(a, omtx2_sdk::NC_RES_PU);
    const bool bStation = isType(b, omtx2_sdk::NC_RES_PU);
    if (aStation && bStation) {
        // Online before offline whatever the names; both alike, "WENC" before "ENC", else by name.
        if (a->bOnline != b->bOnline)
            return a->bOnline;
        const std::string ma = modelOf(a), mb = modelOf(b);
        if (ma == "WENC" && mb == "ENC")
            return true;
        if (ma == "ENC" && mb == "WENC")
            return false;
        return namesInOrder(a, b, false);
    }
    if (aStation)
        return true;
    if (bStation)
        return false;
    return namesInOrder(a, b, false);
}

bool LoginGroupSortFunction(TPUResourceInfo* a, TPUResourceInfo* b)
{
    if (a == b)
        return false;
    const bool aDomain = isType(a, omtx2_sdk::NC_RES_DOMAIN);
    const bool bDomain = isType(b, omtx2_sdk::NC_RES_DOMAIN);
    if (aDomain)
        return bDomain ? namesInOrder(a, b, true) : true;
    if (bDomain)
        return false;
    const bool bGroup = isType(b, omtx2_sdk::NC_RES_LOGIC_GROUP);
    const bool bNode = isType(b, omtx2_sdk::NC_RES_LOGIC_GROUP_NODE);
    // Two logic groups answer false both ways, so the stable sort keeps their incoming order.
    if (isType(a, omtx2_sdk::NC_RES_LOGIC_GROUP))
        return !bGroup;
    // A group node follows groups and precedes only its own children.
    if (isType(a, omtx2_sdk::NC_RES_LOGIC_GROUP_NODE)) {
        if (bGroup)
            return false;
        if (bNode)
            return a->pParent != b && b->pParent == a;
        return b->pParent == a;
    }
    // Other nodes follow groups and precede a group node unless they belong to it.
    if (bGroup)
        return false;
    if (bNode)
        return a->pParent != b;
    return namesInOrder(a, b, true);
}

} // namespace kv::video
