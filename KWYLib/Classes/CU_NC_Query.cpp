// Resource queries: the domain tree, the PUs of a domain, the resources of
// PUs and the stream count of a video input. After a login to the platform
// they are custom requests to the access service; after a login straight to
// a device, common requests to the device, which make a one-PU tree.
//
// Replies are checked where they enter: an element of an unexpected name or
// naming a PU that was not asked for is skipped, a reply without the part an
// operation reads fails it with 9005, and the tree keeps what it held.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/DecimalText.h"
#include "KWYLib/Classes/SdkDebugLog.h"

namespace omtx2_sdk {

namespace {

// Position of a PU whose attribute is empty (or absent).
constexpr double kNoPosition = 10000.0;

std::string AttrText(const XMLTag* tag, const char* name)
{
    const char* v = tag->FindAttributeValue(name);
    return v ? v : "";
}

bool AttrFlag(const XMLTag* tag, const char* name)
{
    return ReadDecimalInt32(tag->FindAttributeValue(name)) != 0;
}

std::string MapText(const TAttrMap& m, const char* name)
{
    auto it = m.find(name);
    return it == m.end() ? std::string() : it->second;
}

double Position(const std::string& text)
{
    if (text.empty())
        return kNoPosition;
    return std::strtod(text.c_str(), nullptr);
}

// A road such as "school.city" has no empty part: not empty, no "..", no
// "." at either end.
bool RoadIsUsable(const std::string& road)
{
    return !road.empty() && road.front() != '.' && road.back() != '.' && road.find("..") == std::string::npos;
}

XMLTag* NumberTag(XMLTag* tag, const char* name, uint32_t value)
{
    tag->PutAttribute(name, std::to_string(value).c_str());
    return tag;
}

TCUCommonMsgReqFrame ReadRequest(const char* optId, const char* type, uint8_t idx)
{
    return OneResourceRequest("G", type, idx, optId);
}

// Every result element, one reply (at least one).
const TCommonReplyShape kSomeResults{1, SIZE_MAX, KWY_ERR_BAD_RESPONSE};

// The first failing result's error after a request whose first result was
// fine.
int FirstResultError(const TCUCommonMsgRspFrame& rsp)
{
    for (const auto& res : rsp.vctDstRes) {
        if (res.nError != 0)
            return res.nError;
    }
    return 0;
}

// Sets a PU's attributes from a "PUIDSets" child.
void ReadPUAttributes(TPUInfo* pu, const XMLTag* tag)
{
    pu->strName = AttrText(tag, "Name");
    pu->strDescription = AttrText(tag, "Description");
    pu->bEnable = AttrFlag(tag, "Enable");
    pu->bOnline = AttrFlag(tag, "OnlineFlag");
    pu->strDeviceID = AttrText(tag, "DeviceID");
    pu->strModel = AttrText(tag, "Model");
    pu->strDeviceType = AttrText(tag, "Type");
    pu->strProducerID = AttrText(tag, "ProducerID");
    pu->strHardwareVersion = AttrText(tag, "HardwareVersion");
    pu->strSoftwareVersion = AttrText(tag, "SoftwareVersion");
    pu->dLatitude = Position(AttrText(tag, "Latitude"));
    pu->dLongitude = Position(AttrText(tag, "Longitude"));
}

// The resources of one PU by type and index, the first of each winning as in
// FindSubRes, so a reply of many resources is read in time linear in its length.
class ResourceIndex {
public:
    explicit ResourceIndex(TPUInfo* pu) : pu_(pu)
    {
        for (TPUResourceInfo* res : pu->vctPURes) {
            if (res)
                byKey_.emplace(Key{res->strPUResType, res->nResIdx}, res);
        }
    }
    // The resource of that type and index, made and appended when absent (the caller
    // gives it that type and index).
    TPUResourceInfo* FindOrAdd(const std::string& type, int8_t idx)
    {
        auto [it, fresh] = byKey_.try_emplace(Key{type, idx}, nullptr);
        if (fresh) {
            it->second = new TPUResourceInfo();
            pu_->vctPURes.push_back(it->second);
        }
        return it->second;
    }

private:
    using Key = std::pair<std::string, int8_t>;
    TPUInfo* pu_;
    std::map<Key, TPUResourceInfo*> byKey_;
};

// The PUs of a domain's whole subtree by PUID, the first in FindOnePU's order (the
// domain's own PUs, then each sub-domain's subtree in order) winning, built once per
// reply so a reply of many PUs is read in time linear in its length.
class PUIndex {
public:
    explicit PUIndex(TDomainInfo* domain)
    {
        ForEachPU(domain, [this](TPUInfo* pu) {
            byPuid_.emplace(pu->strPUID, pu);
            return true;
        });
    }
    TPUInfo* Find(const std::string& puid) const
    {
        auto it = byPuid_.find(puid);
        return it == byPuid_.end() ? nullptr : it->second;
    }
    void Add(TPUInfo* pu) { byPuid_.emplace(pu->strPUID, pu); }

private:
    std::unordered_map<std::string, TPUInfo*> byPuid_;
};

// The sub-domains of each parent by name, built as a reply's roads are added,
// so a reply of many roads is read in time linear in its length.
class DomainLookup {
public:
    // The first sub-domain of `parent` named `name`, or none.
    TDomainInfo* find(TDomainInfo* parent, std::string_view name)
    {
        auto& names = namesOf(parent);
        auto it = names.find(name);
        return it == names.end() ? nullptr : it->second;
    }
    void add(TDomainInfo* parent, TDomainInfo* sub) { namesOf(parent).emplace(sub->strName, sub); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using Names = std::unordered_map<std::string, TDomainInfo*, Hash, std::equal_to<>>;

    Names& namesOf(TDomainInfo* parent)
    {
        auto [it, fresh] = byParent_.try_emplace(parent);
        if (fresh) {
            // A parent met for the first time: the sub-domains it already has, the
            // first of each name winning.
            for (TDomainInfo* sub : parent->vctSubDomain) {
                if (sub)
                    it->second.emplace(sub->strName, sub);
            }
        }
        return it->second;
    }

    std::unordered_map<TDomainInfo*, Names> byParent_;
};

// Adds the domains of a road written leaf first below parent: the road a.b.c
// gives parent, c, b, a, one level each, sharing the levels that exist. A road
// of more than kMaxDomainRoadParts parts, or with an empty part, is refused
// whole (9005) and adds nothing.
int AddDomainRoad(TDomainInfo* parent, const std::string& road, DomainLookup& lookup)
{
    if (!parent)
        return KWY_ERR_BAD_REQUEST;
    if (!RoadIsUsable(road)) {
        SdkDebugLine("Skipped a domain road with an empty part: \"" + road.substr(0, 200) + "\"");
        return KWY_ERR_BAD_RESPONSE;
    }
    const std::size_t parts = static_cast<std::size_t>(std::count(road.begin(), road.end(), '.')) + 1;
    if (parts > kMaxDomainRoadParts) {
        SdkDebugLine("Refused a domain road of " + std::to_string(parts) + " parts (at most " +
                     std::to_string(kMaxDomainRoadParts) + "): \"" + road.substr(0, 64) + "...\"");
        return KWY_ERR_BAD_RESPONSE;
    }
    // Walked from the end of the road towards its start, one level each.
    const std::string_view text(road);
    std::size_t end = text.size();
    for (;;) {
        const std::size_t dot = text.rfind('.', end - 1);
        const std::size_t start = dot == std::string_view::npos ? 0 : dot + 1;
        const std::string_view part = text.substr(start, end - start);
        TDomainInfo* found = lookup.find(parent, part);
        if (!found) {
            found = new TDomainInfo();
            found->pParent = parent;
            found->strName = std::string(part);
            found->strPUResType = NC_RES_DOMAIN;
            found->nResIdx = 0;
            found->pPU = nullptr;
            parent->vctSubDomain.push_back(found);
            lookup.add(parent, found);
        }
        parent = found;
        if (dot == std::string_view::npos)
            return 0;
        end = dot;
    }
}

}  // namespace

int CCU_NC::CustomExchange(const char* optId, std::vector<XMLTag*> elements, XMLParser& parser, XMLTag** outC,
                           int* sendResult)
{
    *outC = nullptr;
    std::string body;
    bool replied = false;
    int r = SendCustomRequest("C", optId, std::move(elements), &body);
    if (r == 0)
        replied = !body.empty();
    if (sendResult)
        *sendResult = r;
    if (r != 0)
        return r;
    if (!replied) {
        SdkDebugLine(std::string("No reply body to ") + optId);
        return KWY_ERR_BAD_RESPONSE;
    }
    return ParseCustomResponse(body, parser, outC);
}

TDomainInfo* CCU_NC::NewRootDomain(const std::string& name)
{
    auto* root = new TDomainInfo();
    root->pParent = nullptr;
    root->strPUResType = NC_RES_DOMAIN;
    root->strName = name;
    if (m_pServer->pDomainInfo)
        m_pServer->vctFormerDomains.push_back(m_pServer->pDomainInfo);
    m_pServer->pDomainInfo = root;
    return root;
}

// ---- domains ----------------------------------------------------------------------

int CCU_NC::QueryDomainInfo(TDomainInfo*& root, std::string& systemName)
{
    if (!m_pServer)
        return KWY_ERR_NO_CHANNEL;
    if (!m_pServer->bPlatform)
        return QueryDomainInfoDevice(root, systemName);

    XMLParser parser;
    XMLTag* c = nullptr;
    int sent = 0;
    int r = CustomExchange("C_CAS_QueryDomainRoad", {}, parser, &c, &sent);
    std::printf("platform------%d,SendCustomRequest__________  %d\n", m_pServer->bPlatform ? 1 : 0, sent);
    std::printf("3------%d", r);
    if (r == 0) {
        XMLTag* sets = c->FindChild("DomainRoadSets");
        if (!sets) {
            SdkDebugLine("Domain road reply without DomainRoadSets");
            r = KWY_ERR_BAD_RESPONSE;
        } else {
            m_pServer->strSystemName = AttrText(sets, "SystemName");
            m_pServer->strSystemDescription = AttrText(sets, "SystemDescription");
            TDomainInfo* top = NewRootDomain(m_pServer->strSystemName);
            // A road refused (see AddDomainRoad) is logged there; the reply's other
            // roads still load.
            DomainLookup lookup;
            int i = 0;
            for (XMLTag* tag : sets->Children()) {
                const std::string road = AttrText(tag, "Name");
                std::printf("--=---Index: %d  DomainRoad: %.200s \n", i++, road.c_str());
                AddDomainRoad(top, road, lookup);
            }
        }
    }
    root = m_pServer->pDomainInfo;
    systemName = m_pServer->strSystemName;
    return r;
}

int CCU_NC::QueryDomainInfoDevice(TDomainInfo*& root, std::string& systemName)
{
    std::printf("Platform------- %d\n", m_pServer->bPlatform ? 1 : 0);
    TCUCommonMsgRspFrame rsp;
    int r = DoCommonRequestChecked(NC_DST_PU, "", ReadRequest("F_ST_ResDescSets", NC_RES_PU, 0), rsp, kSomeResults);
    const bool answered = !rsp.vctDstRes.empty() && rsp.nSPError == 0;
    if (r == 0)
        r = FirstResultError(rsp);
    for (const auto& res : answered ? rsp.vctDstRes : std::vector<TCUCommonMsgRspDstRes>{}) {
        if (res.nError != 0)
            continue;
        m_pServer->strSystemName = MapText(res.mapStationAttr, "Name");
        m_pServer->strSystemDescription = MapText(res.mapStationAttr, "Desc");
        TDomainInfo* top = NewRootDomain(m_pServer->strSystemName);
        top->strDescription = "P2P";
        auto* pu = new TPUInfo();
        pu->pParent = top;
        pu->nResIdx = 0;
        pu->strName = m_pServer->strSystemName;
        pu->strPUResType = NC_RES_PU;
        pu->strDeviceType = "WENC";
        pu->bEnable = true;
        pu->bOnline = true;
        top->vctPUInfo.push_back(pu);
    }
    root = m_pServer->pDomainInfo;
    systemName = m_pServer->strSystemName;
    return r;
}

int CCU_NC::ConstructDomainInfo(TDomainInfo* parent, const std::string& road)
{
    DomainLookup lookup;
    return AddDomainRoad(parent, road, lookup);
}

// ---- PUs of a domain ------------------------------------------------------------------

int CCU_NC::QueryPUIDSets(TDomainInfo*& domain, uint32_t offset, uint32_t count)
{
    if (!domain)
        return KWY_ERR_BAD_REQUEST;
    if (!m_pServer)
        return KWY_ERR_NO_CHANNEL;
    if (!m_pServer->bPlatform)
        return QueryPUIDSetsDevice(domain);

    // The domain and at most its parent: deeper roads are not rebuilt.
    std::string road = domain->strName;
    auto* parent = static_cast<TDomainInfo*>(domain->pParent);
    if (parent && parent != m_pServer->pDomainInfo)
        road += "." + parent->strName;
    auto* sets = new XMLTag("PUIDSets");
    NumberTag(sets, "Offset", offset);
    NumberTag(sets, "Count", count);
    sets->PutAttribute("DomainRoad", road.c_str());

    XMLParser parser;
    XMLTag* c = nullptr;
    int r = CustomExchange("C_CAS_QueryPUIDSets", {sets}, parser, &c);
    if (r != 0)
        return r;
    XMLTag* list = c->FindChild("PUIDSets");
    if (!list)
        return 0;
    PUIndex known(domain);
    for (XMLTag* tag : list->Children()) {
        const std::string puid = tag->GetValue() ? tag->GetValue() : "";
        if (puid.empty()) {
            SdkDebugLine("Skipped a PU without PUID in a PU set");
            continue;
        }
        TPUInfo* pu = known.Find(puid);
        if (!pu) {
            pu = new TPUInfo();
            pu->strPUID = puid;
            domain->vctPUInfo.push_back(pu);
            known.Add(pu);
        }
        pu->strPUID = puid;
        pu->pParent = domain;
        pu->pPU = pu;
        pu->strPUResType = NC_RES_PU;
        pu->nResIdx = 0;
        ReadPUAttributes(pu, tag);
        if (!pu->pResData)
            pu->pResData = CreateResData(NC_RES_PU);
    }
    return 0;
}

int CCU_NC::QueryPUIDSetsDevice(TDomainInfo*& domain)
{
    TCUCommonMsgRspFrame rsp;
    int r = DoCommonRequestChecked(NC_DST_PU, "", ReadRequest("F_ST_ResDescSets", NC_RES_PU, 0), rsp, kSomeResults);
    const bool answered = !rsp.vctDstRes.empty() && rsp.nSPError == 0;
    for (const auto& res : answered ? rsp.vctDstRes : std::vector<TCUCommonMsgRspDstRes>{}) {
        if (res.nError != 0)
            continue;
        TPUInfo* pu = nullptr;
        if (domain->vctPUInfo.size() == 1 && domain->vctPUInfo[0]) {
            pu = domain->vctPUInfo[0];
        } else {
            pu = new TPUInfo();
            domain->vctPUInfo.push_back(pu);
        }
        pu->pParent = domain;
        pu->nResIdx = static_cast<int8_t>(ReadDecimalLow8(MapText(res.mapStationAttr, "ResIdx").c_str()));
        pu->strName = MapText(res.mapStationAttr, "Name");
        pu->strDescription = MapText(res.mapStationAttr, "Desc");
        pu->strPUResType = MapText(res.mapStationAttr, "ResType");
        pu->bEnable = ReadDecimalInt32(MapText(res.mapStationAttr, "Enable").c_str()) != 0;
        pu->bOnline = true;
        pu->strDeviceType = "WENC";
        if (!pu->pResData)
            pu->pResData = CreateResData(pu->strPUResType);
    }

    // The PUID comes with a second request, sent whatever the first gave.
    rsp = TCUCommonMsgRspFrame();
    r = DoCommonRequestChecked(NC_DST_PU, "", ReadRequest("CFG_ST_PUID", NC_RES_PU, 0), rsp, kSomeResults);
    const bool named = !rsp.vctDstRes.empty() && rsp.nSPError == 0;
    if (r == 0)
        r = FirstResultError(rsp);
    for (const auto& res : named ? rsp.vctDstRes : std::vector<TCUCommonMsgRspDstRes>{}) {
        if (res.nError != 0)
            continue;
        TDomainInfo* top = m_pServer->pDomainInfo;
        if (!top || top->vctPUInfo.size() != 1 || !top->vctPUInfo[0]) {
            SdkDebugLine("Device PUID read without a one-PU tree");
            continue;
        }
        top->vctPUInfo[0]->strPUID = MapText(res.mapAttrVal, "Value");
    }
    return r;
}

// ---- resources of PUs ---------------------------------------------------------------

int CCU_NC::QueryPUIDRes(TDomainInfo*& domain, const std::vector<TPUInfo*>& pus)
{
    if (!domain || pus.empty())
        return KWY_ERR_BAD_REQUEST;
    if (!m_pServer)
        return KWY_ERR_NO_CHANNEL;
    if (!m_pServer->bPlatform)
        return QueryPUIDResDevice(domain);

    std::vector<XMLTag*> elements;
    for (TPUInfo* pu : pus) {
        auto* tag = new XMLTag("PUID");
        tag->SetText(pu ? pu->strPUID.c_str() : "");
        elements.push_back(tag);
    }
    XMLParser parser;
    XMLTag* c = nullptr;
    int r = CustomExchange("C_CAS_QueryPUIDRes", std::move(elements), parser, &c);
    if (r != 0)
        return r;
    // The PUs asked for, and the domain's own PUs by PUID (the first of each winning),
    // looked up once per reply element.
    std::unordered_set<std::string> asked;
    for (TPUInfo* pu : pus) {
        if (pu)
            asked.insert(pu->strPUID);
    }
    std::unordered_map<std::string, TPUInfo*> own;
    for (TPUInfo* pu : domain->vctPUInfo) {
        if (pu)
            own.emplace(pu->strPUID, pu);
    }
    std::unordered_map<TPUInfo*, ResourceIndex> resources;
    for (XMLTag* tag : c->Children()) {
        const std::string puid = AttrText(tag, "PUID");
        if (std::strcmp(tag->GetTagName(), "PUID") != 0) {
            SdkDebugLine(std::string("Skipped a reply element named ") + tag->GetTagName());
            continue;
        }
        const auto found = own.find(puid);
        if (!asked.count(puid) || found == own.end()) {
            SdkDebugLine("Skipped resources of a PU that was not asked for: " + puid);
            continue;
        }
        TPUInfo* pu = found->second;
        ResourceIndex& index = resources.try_emplace(pu, pu).first->second;
        const bool online = AttrFlag(tag, "OnlineFlag");
        for (XMLTag* resTag : tag->Children()) {
            if (std::strcmp(resTag->GetTagName(), "Res") != 0) {
                SdkDebugLine(std::string("Skipped a resource element named ") + resTag->GetTagName());
                continue;
            }
            const std::string type = AttrText(resTag, "Type");
            const auto idx = static_cast<int8_t>(ReadDecimalLow8(resTag->FindAttributeValue("Idx")));
            TPUResourceInfo* res = index.FindOrAdd(type, idx);
            res->pPU = pu;
            res->pParent = pu;
            res->strPUID = pu->strPUID;
            res->strName = AttrText(resTag, "Name");
            res->strDescription = AttrText(resTag, "Description");
            res->bEnable = AttrFlag(resTag, "Enable");
            res->strPUResType = type;
            res->nResIdx = idx;
            res->bOnline = online;
            if (!res->pResData)
                res->pResData = CreateResData(type);
        }
    }
    return 0;
}

int CCU_NC::QueryPUIDResDevice(TDomainInfo*& domain)
{
    std::string puid;
    GetPUID(puid);  // empty when it fails
    TDomainInfo* top = m_pServer->pDomainInfo;
    if (top && !top->vctPUInfo.empty() && top->vctPUInfo[0])
        top->vctPUInfo[0]->strPUID = puid;
    if (domain->vctPUInfo.size() != 1 || !domain->vctPUInfo[0]) {
        SdkDebugLine("Device resources asked for a domain without exactly one PU");
        return KWY_ERR_BAD_REQUEST;
    }
    TPUInfo* pu = domain->vctPUInfo[0];

    TCUCommonMsgRspFrame rsp;
    int r = DoCommonRequestChecked(NC_DST_PU, puid, ReadRequest("F_ST_ResDescSets", NC_RES_PU, 0), rsp, kSomeResults);
    // The device's own verdicts do not stop its resource list from being read.
    if (rsp.vctDstRes.empty())
        return r == 0 ? KWY_ERR_BAD_RESPONSE : r;
    ResourceIndex index(pu);
    for (const auto& attrs : rsp.vctDstRes[0].vctSubAttr) {
        const std::string type = MapText(attrs, "Type");
        const auto idx = static_cast<int8_t>(ReadDecimalLow8(MapText(attrs, "Idx").c_str()));
        TPUResourceInfo* res = index.FindOrAdd(type, idx);
        res->pPU = pu;
        res->pParent = pu;
        res->strName = MapText(attrs, "Name");
        res->strDescription = MapText(attrs, "Desc");
        res->bEnable = ReadDecimalInt32(MapText(attrs, "Enable").c_str()) != 0;
        res->nResIdx = idx;
        res->strPUResType = type;
        res->strPUID = pu->strPUID;
        if (!res->pResData)
            res->pResData = CreateResData(type);
    }
    return 0;
}

int CCU_NC::GetPUID(std::string& puid)
{
    TCUCommonMsgRspFrame rsp;
    int r = DoCommonRequestChecked(NC_DST_PU, "", ReadRequest("F_ST_PUID", NC_RES_PU, 0), rsp);
    if (rsp.nSPError == 0 && rsp.vctDstRes.size() == 1)
        puid = MapText(rsp.vctDstRes[0].mapAttrVal, "Value");
    return r;
}

int CCU_NC::GetSupportSteams(TPUResourceInfo* res, int& count)
{
    count = 1;
    if (!res)
        return KWY_ERR_NO_RESOURCE;
    TCUCommonMsgRspFrame rsp;
    int r = DoCommonRequestChecked(
        NC_DST_PU, res->strPUID,
        ReadRequest("F_IV_SupportedStreamNum", NC_RES_INPUT_VIDEO, static_cast<uint8_t>(res->nResIdx)), rsp);
    if (r == 0)
        count = ReadDecimalInt32(MapText(rsp.vctDstRes[0].mapAttrVal, "Value").c_str());
    return r;
}

}  // namespace omtx2_sdk
