/*
 * Carries out kwyplay's subcommands against the SDK and prints their results line by line to out.
 * SubcommandIsValid checks a parsed command's arguments, and RunSubcommand then dispatches by
 * name. Failures go through Fail, which prints the code with its ResultText meaning to stderr and
 * yields exit status 1. Printer walks the domain tree and the logic groups depth-first, reading
 * each level's devices and resources on demand and keeping the first failing result. Shared
 * helpers build a resource from the PUID and index, parse unsigned numbers and load the root
 * domain.
 */
#include "Tools/kwyplay/Subcommands.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "KWYLib/Classes/KWYSDK.h"
#include "KWYLib/Classes/Search/CCSearch.h"
#include "Tools/kwyplay/ResultText.h"
#include "Tools/kwyplay/StoredFiles.h"

using namespace omtx2_sdk;

namespace kwyplay {

namespace {

// What the application asks for: 50 GPS samples.
constexpr int kGpsPage = 50;

std::string Indent(int depth)
{
    // Two spaces per level of depth.
    return std::string(static_cast<std::size_t>(depth) * 2, ' ');
}

const char* OnOff(bool on)
{
    return on ? "on" : "off";
}

// Shared by tree and groups. code keeps the first nonzero SDK result, so the failure reported is
// the earliest one even after later calls fail too.
struct Printer {
    FILE* out;
    std::string what;
    int code = 0;

    // Returns whether r failed, and stores r only when no earlier failure is stored.
    bool failed(int r)
    {
        if (r != 0 && code == 0) {
            code = r;
        }
        return r != 0;
    }

    // Prints a domain, then its devices and their resources, then recurses into the sub-domains;
    // false stops the whole walk at the first failed query.
    bool domain(TDomainInfo* d, int depth)
    {
        std::vector<void*> list;
        if (failed(KWY_GetPUIDSets(d, list, false))) {
            return false;
        }
        std::fprintf(out, "%sdomain %s\n", Indent(depth).c_str(), d->strName.c_str());
        std::vector<TPUInfo*> listed;
        std::vector<TPUInfo*> unread;
        for (void* p : list) {
            auto* node = static_cast<TPUResourceInfo*>(p);
            // Only entries of type NC_RES_PU are taken as devices; other entries in the list are
            // skipped.
            if (node->strPUResType == NC_RES_PU) {
                listed.push_back(static_cast<TPUInfo*>(node));
                if (listed.back()->vctPURes.empty()) {
                    unread.push_back(listed.back());
                }
            }
        }
        // Devices whose resources are still empty are read in one query, before any of them is
        // printed.
        if (!unread.empty()) {
            std::vector<void*> resList;
            if (failed(KWY_GetPUIDRes(d, unread, resList, false))) {
                return false;
            }
        }
        for (TPUInfo* pu : listed) {
            std::fprintf(out, "%spu %s %s %s %s\n", Indent(depth + 1).c_str(), pu->strPUID.c_str(),
                         OrDash(pu->strDeviceType).c_str(), OnOff(pu->bOnline), pu->strName.c_str());
            for (TPUResourceInfo* res : pu->vctPURes) {
                std::fprintf(out, "%sres %s %d %s %s\n", Indent(depth + 2).c_str(), res->strPUResType.c_str(),
                             static_cast<int>(res->nResIdx), OnOff(res->bOnline), res->strName.c_str());
            }
        }
        // The sub-domains as they stand now: listing them changes nothing.
        const std::vector<TDomainInfo*> subs = d->vctSubDomain;
        for (TDomainInfo* sub : subs) {
            if (!domain(sub, depth + 1)) {
                return false;
            }
        }
        return true;
    }

    // Prints one logic node's resources, then recurses into its child nodes, so each node's own
    // resources appear before its sub-nodes.
    bool node(TLogicNode* n, int depth)
    {
        std::fprintf(out, "%snode %u %s\n", Indent(depth).c_str(), n->nIndex, n->strName.c_str());
        std::vector<void*> list;
        if (failed(KWY_GetLogicGroupNodeRes(n, list, false))) {
            return false;
        }
        std::vector<TLogicNode*> children;
        // Only entries from index 1 on are printed or followed.
        for (std::size_t i = 1; i < list.size(); ++i) {
            auto* entry = static_cast<TLogicNode*>(list[i]);
            // Child group nodes are set aside and visited after the resources at this level.
            if (entry->strPUResType == NC_RES_LOGIC_GROUP_NODE) {
                children.push_back(entry);
                continue;
            }
            std::fprintf(out, "%sres %s %s %d %s %s\n", Indent(depth + 1).c_str(), entry->strPUID.c_str(),
                         entry->strPUResType.c_str(), static_cast<int>(entry->nResIdx), OnOff(entry->bOnline),
                         entry->strName.c_str());
        }
        for (TLogicNode* child : children) {
            if (!node(child, depth + 1)) {
                return false;
            }
        }
        return true;
    }
};

int Tree(FILE* out)
{
    Printer p{out, "tree"};
    TDomainInfo* root = nullptr;
    // A success that returns no root is reported as KWY_ERR_BAD_RESPONSE.
    if (p.failed(KWY_GetDomainInfo(root)) || !root) {
        return Fail("tree", p.code != 0 ? p.code : KWY_ERR_BAD_RESPONSE);
    }
    if (!p.domain(root, 0)) {
        return Fail("tree", p.code);
    }
    return 0;
}

int Groups(FILE* out)
{
    Printer p{out, "groups"};
    TLogicGroupHead* head = nullptr;
    std::vector<void*> list;
    if (p.failed(KWY_GetLogicGroupInfo(head, list, false))) {
        return Fail("groups", p.code);
    }
    std::vector<TLogicGroup*> groups;
    for (void* e : list) {
        auto* entry = static_cast<TPUResourceInfo*>(e);
        // Only entries of type NC_RES_LOGIC_GROUP are listed as groups.
        if (entry->strPUResType == NC_RES_LOGIC_GROUP) {
            groups.push_back(static_cast<TLogicGroup*>(entry));
        }
    }
    for (TLogicGroup* g : groups) {
        std::fprintf(out, "group %u %s\n", g->nIndex, g->strName.c_str());
        std::vector<void*> nodes;
        if (p.failed(KWY_GetLogicGroupNode(g, nodes, nullptr, false))) {
            return Fail("groups", p.code);
        }
        // As in node, the walk starts at entry 1 of each group's node list.
        for (std::size_t i = 1; i < nodes.size(); ++i) {
            if (!p.node(static_cast<TLogicNode*>(nodes[i]), 1)) {
                return Fail("groups", p.code);
            }
        }
    }
    return 0;
}

int Streams(const SubcommandArgs& a, FILE* out)
{
    TPUResourceInfo camera = Node(a, NC_RES_INPUT_VIDEO);
    int count = 0;
    const int r = KWY_GetSupportStreamNum(&camera, &count);
    if (r != 0) {
        return Fail("streams", r);
    }
    std::fprintf(out, "streams %d\n", count);
    return 0;
}

int Search(const SubcommandArgs& a, FILE* out)
{
    std::vector<_TPUResFileInfo> results;
    // The files found and the result line are printed even when the search fails;
    // CEFS_SEARCH_COMPLETE still exits 0.
    const int r = FindFiles(a, std::atoi(a.args[0].c_str()), results);
    for (const auto& entry : results) {
        for (const auto& f : entry.vctFileInfo) {
            std::fprintf(out, "file %s %u %s %s %u %s %s\n", entry.strPUID.c_str(),
                         static_cast<unsigned>(entry.nResIdx), f.strStartTime.c_str(), f.strEndTime.c_str(),
                         f.uiFileSize, OrDash(f.strID).c_str(), StoredPath(entry, f).c_str());
        }
    }
    std::fprintf(out, "result %d\n", r);
    return r == 0 || r == CEFS_SEARCH_COMPLETE ? 0 : Fail("search", r);
}

int Gps(const SubcommandArgs& a, FILE* out)
{
    // The storage unit that keeps the samples is among the root domain's
    // PUs; a CEFS device keeps its own.
    int r = 0;
    // A CEFS search skips reading the root domain, so r stays 0.
    if (!a.cefs) {
        r = ReadRootDomain();
    }
    if (r != 0) {
        return Fail("gps", r);
    }
    TPUResourceInfo gps = Node(a, NC_RES_GPS);
    _TSearchCondition condition;
    condition.vctRes.push_back(&gps);
    ParseSeconds(a.args[0], condition.uBeginTime);
    ParseSeconds(a.args[1], condition.uEndTime);
    std::vector<_TGPSDataInfo> samples;
    CCSearch search;
    // The search kind is chosen by a.cefs: device GPS for CEFS, platform GPS otherwise.
    r = search.StartSearchGpsData(&condition, samples, a.cefs ? kSearchDeviceGps : kSearchPlatformGps, nullptr, 0,
                                  kGpsPage);
    for (const auto& s : samples) {
        std::fprintf(out, "gps %d %.6f %.6f %.1f %.1f %.1f\n", s.nUTC, s.dLatitude, s.dLongitude,
                     static_cast<double>(s.fSpeed), static_cast<double>(s.fBearing), static_cast<double>(s.fAltitude));
    }
    std::fprintf(out, "result %d\n", r);
    // Unlike search, only 0 counts as success here.
    return r == 0 ? 0 : Fail("gps", r);
}

// Goes to or stores a preset of the PTZ unit with the input's index; the
// number is the unsigned 32-bit one as written.
int Preset(const SubcommandArgs& a, FILE* out)
{
    uint32_t number = 0;
    ParseSeconds(a.args[1], number);
    TPUResourceInfo camera = Node(a, NC_RES_INPUT_VIDEO);
    const int preset = static_cast<int>(number);
    // Any word other than "goto" stores the preset; SubcommandIsValid admits only "goto" and
    // "set".
    const int r = a.args[0] == "goto" ? KWY_MoveToPresetPos(preset, &camera) : KWY_SetPresetPos(preset, &camera);
    const std::string what = "preset " + a.args[0] + " " + a.args[1];
    if (r != 0) {
        return Fail(what, r);
    }
    std::fprintf(out, "%s: 0\n", what.c_str());
    return 0;
}

}  // namespace

// Loads the root domain and its device list, which gps and the lookup of platform storage read
// first. A success that gives no root returns 0.
int ReadRootDomain()
{
    TDomainInfo* root = nullptr;
    int r = KWY_GetDomainInfo(root);
    if (r == 0 && root) {
        std::vector<void*> list;
        r = KWY_GetPUIDSets(root, list, false);
    }
    return r;
}

bool ParseSeconds(const std::string& text, uint32_t& out)
{
    // Accepts 1 to 10 plain digits, with no sign or space. Ten digits can still exceed 32 bits
    // (9999999999), hence the check below.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (v > 4294967295ull) {
        return false;
    }
    // out is written only on success and left as it was on any failure.
    out = static_cast<uint32_t>(v);
    return true;
}

bool SubcommandIsValid(const SubcommandArgs& a)
{
    // A camera needs a PUID and an index of at least 0.
    const bool camera = !a.puid.empty() && a.index >= 0;
    uint32_t seconds = 0;
    // True when the first argument is a single character from the given set, e.g. "2" in "23".
    auto kindIn = [&a](const char* kinds) {
        return !a.args.empty() && a.args[0].size() == 1 && std::string(kinds).find(a.args[0][0]) != std::string::npos;
    };
    // A device's own kinds are the only ones with a CEFS form; a CEFS
    // recording cannot be downloaded.
    const bool cefsOk = !a.cefs || kindIn(a.name == "download" ? "3" : "23");
    // Only a replay writes pictures.
    if (a.name != "replay" && (a.frames >= 0 || !a.outDir.empty())) {
        // --frames at 0 or above, or a non-empty --out, makes any subcommand but replay invalid.
        return false;
    }
    if (a.name == "tree" || a.name == "groups") {
        return !a.cefs && a.args.empty();
    }
    if (a.name == "streams") {
        return !a.cefs && camera && a.args.empty();
    }
    if (a.name == "search") {
        return camera && a.args.size() == 3 && kindIn("0123") && cefsOk && ParseSeconds(a.args[1], seconds) &&
               ParseSeconds(a.args[2], seconds);
    }
    if (a.name == "gps") {
        return camera && a.args.size() == 2 && ParseSeconds(a.args[0], seconds) && ParseSeconds(a.args[1], seconds);
    }
    if (a.name == "download" || a.name == "replay") {
        // download takes kind, begin, end, number and a destination path; replay takes the first
        // four only.
        const std::size_t want = a.name == "download" ? 5 : 4;
        uint32_t number = 0;
        // replay accepts only kinds 0 and 2 and never CEFS; download accepts every kind, but with
        // CEFS only kind 3.
        return camera && a.args.size() == want && kindIn(a.name == "download" ? "0123" : "02") &&
               (a.name == "download" ? cefsOk : !a.cefs) && ParseSeconds(a.args[1], seconds) &&
               ParseSeconds(a.args[2], seconds) && ParseSeconds(a.args[3], number) &&
               (a.name == "replay" || !a.args[4].empty());
    }
    if (a.name == "preset") {
        return camera && a.args.size() == 2 && (a.args[0] == "goto" || a.args[0] == "set") &&
               ParseSeconds(a.args[1], seconds);
    }
    // Unknown names are invalid.
    return false;
}

int RunSubcommand(const SubcommandArgs& a, FILE* out)
{
    if (a.name == "tree")
        return Tree(out);
    if (a.name == "groups")
        return Groups(out);
    if (a.name == "streams")
        return Streams(a, out);
    if (a.name == "search")
        return Search(a, out);
    if (a.name == "download")
        return Download(a, out);
    if (a.name == "replay")
        return Replay(a, out);
    if (a.name == "preset")
        return Preset(a, out);
    // Any name not matched above runs gps, so callers rely on SubcommandIsValid having rejected
    // unknown names.
    return Gps(a, out);
}

std::string OrDash(const std::string& s)
{
    // Gives "-" for an empty field, so the fields of a printed line stay separated.
    return s.empty() ? "-" : s;
}

TPUResourceInfo Node(const SubcommandArgs& a, const char* type)
{
    TPUResourceInfo n;
    n.strPUResType = type;
    n.strPUID = a.puid;
    // The index is narrowed to int8_t; values from 0 to 127 pass unchanged.
    n.nResIdx = static_cast<int8_t>(a.index);
    return n;
}

int Fail(const std::string& what, int32_t code)
{
    // Prints the command, the raw code and its text on stderr, e.g. "kwyplay: gps: 36876 (not
    // logged in)".
    std::fprintf(stderr, "kwyplay: %s: %d (%s)\n", what.c_str(), code, ResultText(code).c_str());
    return 1;
}

}  // namespace kwyplay
