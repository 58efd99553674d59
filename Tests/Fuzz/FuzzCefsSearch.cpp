// The lists of a CEFS device as the SDK reads them: a stand-in access server answers
// each "CTL_SG_TransparenceCom" request with the next piece of the input (a length
// byte, then the device's bytes, sent Base64 in "RspData" as a device sends them).
// The searches a screen starts go through the real entry points: the recordings and
// the snapshots of two cameras, then the GPS samples. Every snapshot name the list
// gives must read back, as a download reads it, as the time and number it was made of.
//
// The pieces of a seed: CEFS replies (a 12-byte header, fixed-size records, a short
// trailer), in the order the searches ask.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FuzzAccessServer.h"
#include "FuzzSupport.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "KWYLib/Classes/Search/CCSearch.h"
#include "KWYLib/Classes/Search/CefsMessage.h"
#include "Standin/AccessServer/AccessServer.h"
#include "Standin/Common/Base64Text.h"

using namespace omtx2_sdk;

namespace {

struct Answers {
    std::mutex mutex;  // guards the rest: the server answers on its own thread
    std::string input;
    size_t offset = 0;
};

Answers& answers()
{
    static Answers a;
    return a;
}

// The next piece: a length byte (255: the rest), then that many bytes.
std::string nextPiece()
{
    Answers& a = answers();
    std::lock_guard lock(a.mutex);
    const std::string_view rest = std::string_view(a.input).substr(a.offset);
    kvfuzz::Pieces pieces(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
    const std::string piece(pieces.next());
    a.offset = a.input.size() - pieces.rest().size();
    return piece;
}

// A CEFS device "C1" with a storage and a GPS resource.
standin::PlatformModel model()
{
    standin::PlatformModel m;
    m.systemName = "Sys";
    m.root.name = "Sys";
    m.root.pus = {"C1"};
    standin::PlatformPU pu;
    pu.puid = "C1";
    pu.name = "Cefs";
    pu.type = "WENC";
    pu.fileSystem = "CEFS";
    for (const char* type : {"IV", "SG", "GPS"}) {
        standin::PlatformResource r;
        r.type = type;
        r.name = type;
        pu.resources.push_back(r);
    }
    m.pus = {pu};
    return m;
}

TPUResourceInfo node(const char* type, int8_t idx)
{
    TPUResourceInfo r;
    r.strPUResType = type;
    r.strPUID = "C1";
    r.nResIdx = idx;
    return r;
}

// A snapshot name of the list reads back as its capture time and number, as long as
// the time is one the download's request can carry.
void checkSnapshotNames(const std::vector<_TPUResFileInfo>& results)
{
    for (const _TPUResFileInfo& entry : results) {
        for (const _TStorageFileInfo& file : entry.vctFileInfo) {
            const std::optional<TCefsFileTime> when = ParseCefsFileTime(file.strFileName);
            if (!when) continue;  // a time beyond 2038
            if (CefsTimeText(static_cast<uint32_t>(when->time)) != file.strStartTime) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Time texts are local time: a zone without daylight saving reads every one back.
    setenv("TZ", "CST-8", 1);
    tzset();
    kvfuzz::startAccessServer("fuzz_cefs_search", [](standin::AccessServer& server) {
        server.setPlatform(model());
        server.setMessageHandler([](const standin::ReceivedMessage& m) -> std::optional<standin::AccessReply> {
            if (m.text.find("OptID=\"CTL_SG_TransparenceCom\"") == std::string::npos) return std::nullopt;
            standin::ResponseResource r;
            r.type = "SG";
            r.optId = "CTL_SG_TransparenceCom";
            r.param = {{"RspData", standin::base64Text(nextPiece())}};
            return standin::AccessReply{standin::AccessServer::commonResponse(0, {r}), std::nullopt};
        });
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        std::lock_guard lock(answers().mutex);
        answers().input = kvfuzz::text(data, size);
        answers().offset = 0;
    }
    CCSearch search;
    TPUResourceInfo camera0 = node("IV", 0);
    TPUResourceInfo camera33 = node("IV", 33);
    TPUResourceInfo storage = node("SG", 0);
    TPUResourceInfo gps = node("GPS", 0);
    for (int kind : {kSearchDeviceRecords, kSearchDevicePictures}) {
        _TSearchCondition c;
        c.vctRes = {&camera0, &camera33};
        c.uBeginTime = 1700000000;
        c.uEndTime = 1700003600;
        std::vector<_TPUResFileInfo> results;
        search.StartSearch(&c, results, kind, &storage, 0, 100);
        if (kind == kSearchDevicePictures) checkSnapshotNames(results);
    }
    _TSearchCondition c;
    c.vctRes = {&gps};
    c.uBeginTime = 1700000000;
    c.uEndTime = 1700003600;
    std::vector<_TGPSDataInfo> samples;
    search.StartSearchGpsData(&c, samples, kSearchDeviceGps, &storage, 0, 50);
    return 0;
}
