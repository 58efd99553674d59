// The resource tree and the logic groups as the SDK reads them from the access
// server's replies: a stand-in access server answers each request of the walk with the
// next piece of the input (pieces end at a zero byte), and the walk goes through the
// flat API a screen calls: the domain, its PUs, their resources, the groups, their
// nodes and the nodes' resources.
//
// KV_FUZZ_SEED=FILE writes the demo platform's answers to the same walk to FILE, as
// one input: the seed of this target's corpus.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FuzzAccessServer.h"
#include "FuzzSupport.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "Standin/AccessServer/AccessServer.h"
#include "Standin/AccessServer/DemoPlatform.h"
#include "Standin/AccessServer/PlatformReplies.h"

using namespace omtx2_sdk;

namespace {

struct Answers {
    std::mutex mutex;  // guards the rest: the server answers on its own thread
    std::string input;
    size_t offset = 0;
    bool record = false;
    std::string recorded;
};

Answers& answers()
{
    static Answers a;
    return a;
}

std::optional<std::string> answer(const standin::ReceivedMessage& message)
{
    Answers& a = answers();
    std::lock_guard lock(a.mutex);
    if (a.record) {
        static const standin::PlatformModel demo = standin::demoPlatform();
        std::string reply = standin::platformReply(demo, message.text, message.destination).value_or("");
        a.recorded += reply;
        a.recorded.push_back('\0');
        return reply;
    }
    // Every request is answered (an empty body when the input has run out), so no
    // request waits for its time-out.
    std::string piece;
    if (a.offset < a.input.size()) {
        const size_t end = a.input.find('\0', a.offset);
        const size_t stop = end == std::string::npos ? a.input.size() : end;
        piece = a.input.substr(a.offset, stop - a.offset);
        a.offset = stop + 1;
    }
    return piece;
}

std::vector<TPUResourceInfo*> nodes(const std::vector<void*>& list)
{
    std::vector<TPUResourceInfo*> out;
    for (void* p : list) out.push_back(static_cast<TPUResourceInfo*>(p));
    return out;
}

void walk()
{
    std::vector<void*> list;
    TDomainInfo* root = nullptr;
    if (KWY_GetDomainInfo(root) == 0 && root) {
        // The root and its first sub-domains, as a screen opens them one by one.
        std::vector<TDomainInfo*> domains{root};
        for (size_t d = 0; d < domains.size() && d < 3; ++d) {
            TDomainInfo* domain = domains[d];
            KWY_GetPUIDSets(domain, list, true);
            std::vector<TPUInfo*> pus;
            for (TPUResourceInfo* n : nodes(list)) {
                if (n->strPUResType == NC_RES_PU) pus.push_back(static_cast<TPUInfo*>(n));
                if (n->strPUResType == NC_RES_DOMAIN && n != domain) domains.push_back(static_cast<TDomainInfo*>(n));
            }
            if (pus.empty()) continue;
            KWY_GetPUIDRes(domain, pus, list, true);
            for (TPUInfo* pu : pus) {
                for (TPUResourceInfo* res : pu->vctPURes) {
                    if (res->strPUResType == NC_RES_INPUT_VIDEO) {
                        int count = 0;
                        KWY_GetSupportStreamNum(res, &count);
                        break;
                    }
                }
            }
        }
    }
    TLogicGroupHead* head = nullptr;
    if (KWY_GetLogicGroupInfo(head, list, true) == 0) {
        std::vector<TPUResourceInfo*> groups = nodes(list);
        for (TPUResourceInfo* g : groups) {
            if (g->strPUResType != NC_RES_LOGIC_GROUP) continue;
            auto* group = static_cast<TLogicGroup*>(g);
            if (KWY_GetLogicGroupNode(group, list, nullptr, true) != 0) continue;
            for (TPUResourceInfo* n : nodes(list)) {
                if (n->strPUResType != NC_RES_LOGIC_GROUP_NODE) continue;
                auto* node = static_cast<TLogicNode*>(n);
                std::vector<void*> inner;
                KWY_GetLogicGroupNodeRes(node, inner, true);
                break;
            }
            break;
        }
    }
    KWY_FreeLogicGroups();
}


}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvfuzz::startAccessServer("fuzz_sdk_queries", [](standin::AccessServer& server) {
        server.setMessageHandler([](const standin::ReceivedMessage& m) -> std::optional<standin::AccessReply> {
            std::optional<std::string> body = answer(m);
            if (!body) return std::nullopt;
            return standin::AccessReply{*body, std::nullopt};
        });
    });
    if (const char* seed = std::getenv("KV_FUZZ_SEED")) {
        {
            std::lock_guard lock(answers().mutex);
            answers().record = true;
        }
        walk();
        std::lock_guard lock(answers().mutex);
        answers().record = false;
        std::ofstream(seed, std::ios::binary) << answers().recorded;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        std::lock_guard lock(answers().mutex);
        answers().input = kvfuzz::text(data, size);
        answers().offset = 0;
    }
    walk();
    // Each walk leaves a domain tree with the login record until the log-out: a new
    // login now and then keeps a long run's memory flat.
    static unsigned inputs = 0;
    if (++inputs % 500 == 0) {
        KWY_Logout();
        kvfuzz::sdkLogin("fuzz_sdk_queries");
    }
    return 0;
}
