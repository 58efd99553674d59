// The SDK's readers of the access server's documents: its own XML reader (written
// back out when it reads), the common response, the custom response, the event
// notification and the record and snapshot search results of every kind.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/Search/CCSearch.h"
#include "KWYLib/Classes/StringFormatter.h"
#include "KWYLib/Classes/XMLParser.h"

using namespace omtx2_sdk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The channel hands bodies out with a zero byte after them.
    std::string body = kvfuzz::text(data, size);
    char error[256];

    {
        XMLParser parser;
        if (parser.ParseString(error, sizeof(error), body.c_str(), static_cast<uint32_t>(body.size() + 1))) {
            std::vector<char> out(body.size() * 8 + 4096);
            parser.WriteDocument(nullptr, out.data(), static_cast<uint32_t>(out.size()));
        }
    }

    static CCU_NC connection;
    TCUCommonMsgRspFrame rsp;
    if (connection.ParseCommonResponse(rsp, body.c_str(), body.size()) == 0) {
        CCSearch search;
        for (int kind = 0; kind <= 4; ++kind) {
            std::vector<_TPUResFileInfo> files;
            search.ParseSearchResponse(rsp.vctDstRes, files, kind, 0);
        }
    }
    {
        XMLParser parser;
        XMLTag* c = nullptr;
        connection.ParseCustomResponse(body, parser, &c);
    }
    _TEventInfo event;
    CCU_NC::ParseEvent(body, event);
    return 0;
}
