/*
 * Answers the access server's requests from a PlatformModel. platformReply reads the Type of the
 * root "M" element: a "CusReq" is routed by its command's OptID to the domain-tree and logic-group
 * queries, and a "ComReq" goes to commonReply, which branches on the OptID of the command's first
 * resource. Every answer is XML text built with attr, which escapes each value, and is wrapped by
 * AccessServer::customResponse or commonResponse with result 0. Lists are cut by page using the
 * request's offset and count. The model's fault flags add, drop or rename elements so clients can
 * be tested against malformed replies.
 */
#include "Standin/AccessServer/PlatformReplies.h"

#include "Standin/AccessServer/AccessServer.h"
#include "Standin/Common/XmlScan.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace standin {
namespace {

// The leading space lets calls follow an element name or another attribute directly; only the
// value is escaped, never the name.
std::string attr(const std::string& name, const std::string& value) {
    return " " + name + "=\"" + xmlEscape(value) + "\"";
}

// An absent attribute reads as an empty string, so number and integer turn it into 0.
std::string get(const XmlAttributes& a, const char* name) {
    auto it = a.find(name);
    return it == a.end() ? std::string() : it->second;
}

// strtoull stops at the first non-digit, so "12abc" gives 12, and an absent or non-numeric value
// gives 0.
uint64_t number(const XmlAttributes& a, const char* name) {
    return std::strtoull(get(a, name).c_str(), nullptr, 10);
}

// atoi gives 0 for an absent or non-numeric value, so a missing Idx means index 0.
int integer(const XmlAttributes& a, const char* name) {
    return std::atoi(get(a, name).c_str());
}

// The entries [offset, offset + count) of a list.
template <typename T>
std::vector<T> page(const std::vector<T>& all, uint64_t offset, uint64_t count) {
    // Comparing i - offset with count, rather than i with offset + count, means a huge count
    // cannot overflow. With 5 entries, offset 3 and count 10 the result is entries 3 and 4. An
    // offset past the end or a count of 0 gives an empty list.
    std::vector<T> out;
    for (uint64_t i = offset; i < all.size() && i - offset < count; ++i) {
        out.push_back(all[static_cast<std::size_t>(i)]);
    }
    return out;
}

// ---- the domain tree --------------------------------------------------------

// Roads of the leaf domains, leaf first ("class1.school1").
void collectRoads(const PlatformDomain& d, const std::string& below, std::vector<std::string>& out) {
    // The root's own name never enters a road, and a domain that has subdomains gets no road of
    // its own. For root → school1 → class1 the result is "class1.school1". A leaf directly under
    // the root yields its bare name.
    for (const auto& sub : d.domains) {
        const std::string road = below.empty() ? sub.name : sub.name + "." + below;
        if (sub.domains.empty()) {
            out.push_back(road);
        } else {
            collectRoads(sub, road, out);
        }
    }
}

// The domain a PU-set query names: the root by the system name, a domain
// under the root by its name, a deeper one by its name and its parent's.
const PlatformDomain* domainByRoad(const PlatformDomain& d, const PlatformDomain* parent, bool isRoot,
                                   const std::string& road) {
    // A domain's own road joins its name with only its parent's name. A child of the root is
    // passed no parent, so it matches by its bare name. For root → school1 → class1 → desk1, desk1
    // matches "desk1.class1".
    std::string own = d.name;
    if (!isRoot && parent) {
        own = d.name + "." + parent->name;
    }
    if (own == road) {
        return &d;
    }
    for (const auto& sub : d.domains) {
        // The search is depth-first and the first match wins, so duplicate roads resolve to the
        // earliest domain in tree order.
        if (const PlatformDomain* hit = domainByRoad(sub, isRoot ? nullptr : &d, false, road)) {
            return hit;
        }
    }
    return nullptr;
}

std::string puElement(const PlatformModel& m, const std::string& puid) {
    const PlatformPU* pu = m.findPU(puid);
    // A PUID the model lacks is still listed, as a bare element holding only its text and no
    // attributes.
    if (!pu) {
        return "<PU>" + xmlEscape(puid) + "</PU>";
    }
    return "<PU" + attr("Name", pu->name) + attr("Description", pu->description) +
           attr("Enable", pu->enable ? "1" : "0") + attr("OnlineFlag", pu->online ? "1" : "0") +
           attr("DeviceID", pu->deviceId) + attr("Model", pu->model) + attr("Type", pu->type) +
           attr("ProducerID", pu->producerId) + attr("HardwareVersion", pu->hardwareVersion) +
           attr("SoftwareVersion", pu->softwareVersion) + attr("Latitude", pu->latitude) +
           attr("Longitude", pu->longitude) + ">" + xmlEscape(pu->puid) + "</PU>";
}

std::string resElement(const PlatformResource& r, const char* name = "Res") {
    return std::string("<") + name + attr("Type", r.type) + attr("Idx", std::to_string(r.idx)) + attr("Name", r.name) +
           attr("Description", r.description) + attr("Enable", r.enable ? "1" : "0") + "></" + name + ">";
}

// Holds the PU's online flag and one "Res" child per resource, in model order; name lets a fault
// emit the same content under another element name.
std::string puidElement(const PlatformPU& pu, const char* name = "PUID") {
    std::string x = std::string("<") + name + attr("PUID", pu.puid) + attr("OnlineFlag", pu.online ? "1" : "0") + ">";
    for (const auto& r : pu.resources) {
        x += resElement(r);
    }
    return x + "</" + name + ">";
}

std::string queryDomainRoad(const PlatformModel& m) {
    std::vector<std::string> roads;
    collectRoads(m.root, "", roads);
    // The malformed roads go ahead of the real ones.
    if (m.faults.emptyRoadParts) {
        roads.insert(roads.begin(), {"", "a..b", ".c", "d."});
    }
    std::string inner;
    for (const auto& r : roads) {
        inner += "<DomainRoad" + attr("Name", r) + "></DomainRoad>";
    }
    // Renaming the container is how a reply lacking "DomainRoadSets" is produced.
    const char* element = m.faults.noDomainRoadSets ? "DomainRoads" : "DomainRoadSets";
    return AccessServer::customResponse(0, std::string("<") + element + attr("SystemName", m.systemName) +
                                               attr("SystemDescription", m.systemDescription) + ">" + inner + "</" +
                                               element + ">");
}

std::string queryPUIDSets(const PlatformModel& m, const std::string& text) {
    // Without a PUIDSets element every attribute is empty: Count reads as 0, so even a matching
    // domain lists no PU.
    auto sets = findElement(text, "PUIDSets").value_or(XmlAttributes{});
    std::string inner;
    if (const PlatformDomain* d = domainByRoad(m.root, nullptr, true, get(sets, "DomainRoad"))) {
        // The domain's PUIDs are paged in list order, and each becomes a full PU element when the
        // model knows it.
        for (const auto& puid : page(d->pus, number(sets, "Offset"), number(sets, "Count"))) {
            inner += puElement(m, puid);
        }
    }
    return AccessServer::customResponse(0, "<PUIDSets>" + inner + "</PUIDSets>");
}

std::string queryPUIDRes(const PlatformModel& m, const std::string& text) {
    std::vector<std::string> asked;
    std::size_t at = 0;
    // Each search resumes where the last PUID element ended, so every PUID is collected in order
    // and duplicates are kept.
    while (auto puid = findElementText(text, "PUID", at, &at)) {
        asked.push_back(*puid);
    }
    std::string inner;
    // Asked PUIDs the model lacks are left out of the reply rather than answered empty.
    for (const auto& puid : asked) {
        if (const PlatformPU* pu = m.findPU(puid)) {
            inner += puidElement(*pu);
        }
    }
    // The odd children go before the good ones, built from the first asked PU, and only when the
    // model knows that PU.
    if (m.faults.misnamedChildren && !asked.empty()) {
        if (const PlatformPU* pu = m.findPU(asked.front())) {
            // A child of the wrong name, and a PUID holding a grandchild of the wrong name.
            std::string odd =
                "<PUID" + attr("PUID", pu->puid) + attr("OnlineFlag", "1") + ">" +
                "<Channel Type=\"IV\" Idx=\"7\" Name=\"Misnamed\" Description=\"\" Enable=\"1\"></Channel>" + "</PUID>";
            inner = puidElement(*pu, "Device") + odd + inner;
        }
    }
    if (m.faults.unaskedPuid) {
        // Appends the first model PU that was not asked for, then a PU with a fixed PUID that was
        // not asked for either.
        for (const auto& pu : m.pus) {
            if (std::find(asked.begin(), asked.end(), pu.puid) == asked.end()) {
                inner += puidElement(pu);
                break;
            }
        }
        inner += "<PUID PUID=\"999999999999999999\" OnlineFlag=\"1\"><Res Type=\"IV\" Idx=\"0\" Name=\"Stranger\" "
                 "Description=\"\" Enable=\"1\"></Res></PUID>";
    }
    return AccessServer::customResponse(0, inner);
}

// ---- logic groups -----------------------------------------------------------

const LogicGroup* groupByIndex(const PlatformModel& m, uint64_t index) {
    // The first group with the index wins; an absent Index reads as 0.
    for (const auto& g : m.groups) {
        if (g.index == index) {
            return &g;
        }
    }
    return nullptr;
}

// Searches pre-order through every level, so a node index is looked up across the whole tree and
// the first hit wins.
const LogicNode* nodeByIndex(const std::vector<LogicNode>& nodes, uint64_t index) {
    for (const auto& n : nodes) {
        if (n.index == index) {
            return &n;
        }
        if (const LogicNode* hit = nodeByIndex(n.nodes, index)) {
            return hit;
        }
    }
    return nullptr;
}

std::string queryGroupInfo(const PlatformModel& m) {
    std::string inner;
    for (const auto& g : m.groups) {
        inner += "<PUGroup" + attr("Index", std::to_string(g.index)) + attr("Name", g.name) + "></PUGroup>";
    }
    if (m.faults.misnamedChildren) {
        inner += "<Group Index=\"99\" Name=\"Misnamed\"></Group>";
    }
    return AccessServer::customResponse(0, inner);
}

std::string queryGroupNode(const PlatformModel& m, const std::string& text) {
    auto q = findElement(text, "PUGroup").value_or(XmlAttributes{});
    std::string inner;
    if (const LogicGroup* g = groupByIndex(m, number(q, "Index"))) {
        const uint64_t parent = number(q, "NodeIndex");
        // A NodeIndex of 0 (or absent) lists the group's top-level nodes. A nonzero index that
        // matches no node lists nothing. Each Node reports the asked index as its
        // ParentNode_Index.
        const LogicNode* p = parent == 0 ? nullptr : nodeByIndex(g->nodes, parent);
        const std::vector<LogicNode>& children = p ? p->nodes : g->nodes;
        if (parent == 0 || p) {
            for (const auto& n : page(children, number(q, "Offset"), number(q, "Count"))) {
                inner += "<Node" + attr("Index", std::to_string(n.index)) +
                         attr("ParentNode_Index", std::to_string(parent)) + attr("Name", n.name) + "></Node>";
            }
        }
    }
    if (m.faults.misnamedChildren) {
        inner += "<Folder Index=\"99\" ParentNode_Index=\"0\" Name=\"Misnamed\"></Folder>";
    }
    return AccessServer::customResponse(0, inner);
}

std::string queryGroupResource(const PlatformModel& m, const std::string& text) {
    auto q = findElement(text, "PUGroup").value_or(XmlAttributes{});
    std::string inner;
    if (const LogicGroup* g = groupByIndex(m, number(q, "Index"))) {
        // Here NodeIndex 0 is not special: it must name a node with index 0, because resources
        // hang only on nodes, never on the group itself.
        if (const LogicNode* n = nodeByIndex(g->nodes, number(q, "NodeIndex"))) {
            for (const auto& r : page(n->resources, number(q, "Offset"), number(q, "Count"))) {
                inner += "<Res" + attr("PUID", r.puid) + attr("Type", r.type) + attr("Name", r.name) +
                         attr("Idx", std::to_string(r.idx)) + attr("Description", r.description) +
                         attr("Enable", r.enable ? "1" : "0") + attr("ParentNode_Index", std::to_string(n->index)) +
                         "></Res>";
            }
        }
    }
    if (m.faults.misnamedChildren) {
        inner += "<Resource PUID=\"1\" Type=\"IV\" Name=\"Misnamed\" Idx=\"0\"></Resource>";
    }
    return AccessServer::customResponse(0, inner);
}

// ---- common requests --------------------------------------------------------

const CameraStorage* storageOf(const PlatformModel& m, const std::string& puid, int idx) {
    // The first entry for the PUID and index wins; a camera without one has no files.
    for (const auto& s : m.storage) {
        if (s.puid == puid && s.idx == idx) {
            return &s;
        }
    }
    return nullptr;
}

// The files of a camera of one kind and place whose begin lies in [begin, end].
std::vector<StoredFile> filesOf(const CameraStorage* s, bool onDevice, int type, uint64_t begin, uint64_t end) {
    std::vector<StoredFile> out;
    if (!s) {
        return out;
    }
    for (const auto& f : s->files) {
        // Only the file's begin is tested, inclusively. A file spanning 100–200 is left out of a
        // search for [150, 300] because it begins at 100.
        if (f.onDevice == onDevice && f.type == type && f.begin >= begin && f.begin <= end) {
            out.push_back(f);
        }
    }
    return out;
}

std::string fileElements(const std::vector<StoredFile>& files, const std::string& puid, int idx) {
    std::string x;
    for (const auto& f : files) {
        // PUID and ResIdx come from the query, not from the file.
        x += "<File" + attr("Name", f.name) + attr("Path", f.path) + attr("Begin", std::to_string(f.begin)) +
             attr("End", std::to_string(f.end)) + attr("Size", std::to_string(f.size)) + attr("ID", f.id) +
             attr("Reason", f.reason) + attr("PUID", puid) + attr("ResIdx", std::to_string(idx)) + "></File>";
    }
    return x;
}

// Echoes the type, index and OptID of the request's first resource, so the reply names the
// resource that was asked.
ResponseResource answerFor(const CommonRequest& q) {
    ResponseResource r;
    r.type = get(q.res, "Type");
    r.idx = integer(q.res, "Idx");
    r.optId = get(q.res, "OptID");
    return r;
}

std::optional<std::string> commonReply(const PlatformModel& m, const std::string& text,
                                       const std::string& destination) {
    const CommonRequest q = readCommonRequest(text);
    const std::string optId = get(q.res, "OptID");
    ResponseResource r = answerFor(q);
    // An empty destination means a login straight to a device, so the device PU answers. An
    // unknown destination leaves dest null, and most branches then answer error 1.
    const PlatformPU* dest = destination.empty() ? m.devicePU() : m.findPU(destination);

    if (optId == "F_ST_ResDescSets") {
        if (!dest) {
            r.error = 1;
        } else {
            // The station is always reported as resource "ST" with index 0, with the PU's
            // resources nested inside it.
            std::string station = "<ST" + attr("Name", dest->name) + attr("Desc", dest->description) +
                                  attr("ResType", "ST") + attr("ResIdx", "0") +
                                  attr("Enable", dest->enable ? "1" : "0") + ">";
            for (const auto& res : dest->resources) {
                station += "<Res" + attr("Type", res.type) + attr("Idx", std::to_string(res.idx)) +
                           attr("Name", res.name) + attr("Desc", res.description) +
                           attr("Enable", res.enable ? "1" : "0") + "></Res>";
            }
            r.stations = station + "</ST>";
        }
    } else if (optId == "CFG_ST_PUID" || optId == "F_ST_PUID") {
        if (dest) {
            r.param = {{"Value", dest->puid}};
        } else {
            r.error = 1;
        }
    } else if (optId == "F_IV_SupportedStreamNum") {
        // Starts as error 1 and is cleared when a video input with the asked index exists. If
        // several match, the last one's stream count wins. A null dest iterates an empty
        // temporary.
        r.error = 1;
        for (const auto& res : dest ? dest->resources : std::vector<PlatformResource>{}) {
            if (res.type == "IV" && res.idx == r.idx) {
                r.param = {{"Value", std::to_string(res.streams)}};
                r.error = 0;
            }
        }
    } else if (optId == "CFG_SG_FileSystemType") {
        if (dest) {
            r.param = {{"Value", dest->fileSystem}};
        } else {
            r.error = 1;
        }
    } else if (optId == "C_CSS_QueryStorageFiles") {
        std::vector<ResponseResource> out;
        // Searches the platform's storage (onDevice false), giving one response resource per
        // object: the object's OID is the PUID, and Type, Begin, End, Offset and Count come from
        // Param. The single resource r is unused on this path.
        for (const auto& obj : q.objects) {
            ResponseResource one;
            one.type = get(obj, "Type");
            one.idx = integer(obj, "Idx");
            one.optId = optId;
            const std::string puid = get(obj, "OID");
            auto files = filesOf(storageOf(m, puid, one.idx), false, integer(q.param, "Type"), number(q.param, "Begin"),
                                 number(q.param, "End"));
            one.stations =
                fileElements(page(files, number(q.param, "Offset"), number(q.param, "Count")), puid, one.idx);
            out.push_back(one);
        }
        // noResultElement drops every resource, leaving a reply without "Res".
        return AccessServer::commonResponse(0, m.faults.noResultElement ? std::vector<ResponseResource>{} : out);
    } else if (optId == "C_SG_QueryRecordFiles") {
        // Searches the device's own storage under the destination id exactly as given, so an empty
        // destination finds no storage. Idx comes from Param, and the names differ from the
        // platform search: BeginTime, EndTime and Cnt.
        const int idx = integer(q.param, "Idx");
        auto files = filesOf(storageOf(m, destination, idx), true, integer(q.param, "Type"),
                             number(q.param, "BeginTime"), number(q.param, "EndTime"));
        r.stations = fileElements(page(files, number(q.param, "Offset"), number(q.param, "Cnt")), destination, idx);
    } else if (optId.empty() && get(q.res, "Type") == "SC") {
        // The GPS samples, asked of the storage unit for the object's GPS resource.
        if (!dest || dest->type != "CSU" || q.objects.empty()) {
            r.error = 1;
        } else {
            // Only the first object is answered; any further objects are ignored.
            const std::string puid = get(q.objects.front(), "OID");
            const int idx = integer(q.objects.front(), "Idx");
            std::vector<GpsSample> samples;
            // Samples from every matching track are appended in model order, filtered inclusively
            // on both ends, then paged by Offset and Cnt.
            for (const auto& t : m.gps) {
                if (t.puid != puid || t.idx != idx) {
                    continue;
                }
                for (const auto& s : t.samples) {
                    if (s.utc >= number(q.param, "BeginTime") && s.utc <= number(q.param, "EndTime")) {
                        samples.push_back(s);
                    }
                }
            }
            std::string obj = "<Obj" + attr("ObjID", puid) + attr("Idx", std::to_string(idx)) + ">";
            for (const auto& s : page(samples, number(q.param, "Offset"), number(q.param, "Cnt"))) {
                obj += "<GPS" + attr("UTC", std::to_string(s.utc)) + attr("Latitude", s.latitude) +
                       attr("Longitude", s.longitude) + attr("Speed", s.speed) + attr("Bearing", s.bearing) +
                       attr("Altitude", s.altitude) + "></GPS>";
            }
            r.stations = obj + "</Obj>";
        }
    } else {
        // Any other OptID gets nothing, leaving the caller to answer it another way.
        return std::nullopt;
    }
    // The single answered resource is wrapped unless noResultElement drops it.
    return AccessServer::commonResponse(0, m.faults.noResultElement ? std::vector<ResponseResource>{}
                                                                    : std::vector<ResponseResource>{r});
}

}  // namespace

CommonRequest readCommonRequest(const std::string& text) {
    CommonRequest r;
    std::size_t at = 0;
    // Without a "C" element every part stays empty, and every later lookup reads defaults.
    if (!findElement(text, "C", 0, &at)) {
        return r;
    }
    std::size_t resEnd = at;
    r.res = findElement(text, "Res", at, &resEnd).value_or(XmlAttributes{});
    // Param is searched from where the first Res after "C" ended, so it is the command's own
    // Param.
    r.param = findElement(text, "Param", resEnd).value_or(XmlAttributes{});
    std::size_t osets = text.find("<OSets");
    if (osets != std::string::npos) {
        std::size_t pos = osets;
        // Collects every Res element from the first "<OSets" onward to the text's end.
        while (auto obj = findElement(text, "Res", pos, &pos)) {
            r.objects.push_back(*obj);
        }
    }
    return r;
}

std::optional<std::string> platformReply(const PlatformModel& model, const std::string& requestText,
                                         const std::string& destination) {
    auto root = findElement(requestText, "M");
    // A request without an "M" root gets an empty type, and so no answer.
    const std::string type = root ? get(*root, "Type") : std::string();
    if (type == "CusReq") {
        // A custom request carries its OptID on the "C" element, whereas a common request carries
        // it on the resource.
        auto cmd = findElement(requestText, "C").value_or(XmlAttributes{});
        const std::string optId = get(cmd, "OptID");
        if (optId == "C_CAS_QueryDomainRoad")
            return queryDomainRoad(model);
        if (optId == "C_CAS_QueryPUIDSets")
            return queryPUIDSets(model, requestText);
        if (optId == "C_CAS_QueryPUIDRes")
            return queryPUIDRes(model, requestText);
        if (optId == "C_CAS_QueryPUGroupInfo")
            return queryGroupInfo(model);
        if (optId == "C_CAS_QueryPUGroupNode")
            return queryGroupNode(model, requestText);
        if (optId == "C_CAS_QueryPUGroupResource")
            return queryGroupResource(model, requestText);
        return std::nullopt;
    }
    if (type == "ComReq") {
        return commonReply(model, requestText, destination);
    }
    return std::nullopt;
}

}  // namespace standin
