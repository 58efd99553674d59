// Platform events pushed by the access server as notification documents.
#include <cstdio>
#include <cstring>

#include "CPBase/MC/Src/llMC.h"
#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/DecimalText.h"
#include "KWYLib/Classes/SdkDebugLog.h"

namespace omtx2_sdk {

// Holds m_mutex for the whole receive. A result of 1 from llMC_RecvNotify means nothing is waiting
// and maps to KWY_EVENT_NONE; any other nonzero result is printed and returned as is; text is
// filled only on 0.
int CCU_NC::RecvNotify(std::string* text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_hMC)
        return KWY_ERR_NO_CHANNEL;
    char* body = nullptr;
    int len = 0;
    int r = llMC_RecvNotify(m_hMC, &body, &len, nullptr);
    if (r == 1)
        return KWY_EVENT_NONE;
    if (r != 0) {
        std::printf("Fail to recv notify, error=%d\n", r);
        return r;
    }
    if (body) {
        // Up to the first zero byte, never beyond the body's length.
        std::size_t n = len > 0 ? static_cast<std::size_t>(len) : 0;
        const void* zero = std::memchr(body, '\0', n);
        // For example, a len of 10 with a zero byte at offset 4 copies 4 characters, while a body
        // with no zero byte copies all 10.
        text->assign(body, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - body) : n);
        // The body is freed through the channel once it has been copied, so text holds its own
        // copy.
        MC_Free(m_hMC, body);
    } else {
        text->clear();
    }
    return 0;
}

bool CCU_NC::ParseEvent(const std::string& text, _TEventInfo& event)
{
    XMLParser parser;
    char err[260] = {};
    // The length passed counts the terminating zero that c_str() supplies.
    if (!parser.ParseString(err, sizeof err, text.c_str(), static_cast<uint32_t>(text.size() + 1)))
        return false;
    XMLTag* root = parser.GetRootTag();
    const char* type = root->FindAttributeValue("Type");
    if (!type || std::strcmp(type, "Event") != 0)
        return false;
    XMLTag* e = root->FindChild("E");
    if (!e)
        return false;
    const char* id = e->FindAttributeValue("ID");
    const char* time = e->FindAttributeValue("Time");
    const char* level = e->FindAttributeValue("Level");
    XMLTag* src = e->FindChild("Src");
    const char* srcType = src ? src->FindAttributeValue("Type") : nullptr;
    XMLTag* res = src ? src->FindChild("Res") : nullptr;
    const char* resIdx = res ? res->FindAttributeValue("Idx") : nullptr;
    // If any one of these five attributes is missing, the whole event is rejected.
    if (!id || !time || !level || !srcType || !resIdx)
        return false;

    // The event is built in a local and moved out only at the end, so a rejected notification
    // leaves the caller's event unchanged.
    _TEventInfo out;
    out.strID = id;
    out.nTime = ReadDecimalUInt32(time);
    // Without an Ignore attribute, bIgnore keeps the default of a fresh _TEventInfo.
    if (const char* ignore = e->FindAttributeValue("Ignore"))
        out.bIgnore = ReadDecimalInt32(ignore) != 0;
    out.strLevel = level;
    out.nSrcType = ReadDecimalLow8(srcType);
    if (const char* srcId = src->FindAttributeValue("ID"))
        out.strSrcID = srcId;
    if (const char* resType = res->FindAttributeValue("Type"))
        out.strResType = resType;
    out.nResIdx = ReadDecimalLow8(resIdx);
    if (const char* name = res->FindAttributeValue("Name"))
        out.strResName = name;
    if (const char* desc = res->FindAttributeValue("Desc"))
        out.strResDesc = desc;
    if (XMLTag* descTag = e->FindChild("Desc")) {
        OSQueue attrs;
        descTag->GetAttributes(&attrs);
        // Each Desc attribute becomes a name/value pair in the order the queue yields; an
        // attribute lacking a name or a value is skipped.
        for (OSQueueIter it(&attrs); !it.IsDone(); it.Step()) {
            auto* a = static_cast<XMLTagAttr*>(it.GetCurrent()->GetEnclosingObject());
            if (a->fAttrName && a->fAttrValue)
                out.vctDesc.emplace_back(a->fAttrName, a->fAttrValue);
        }
    }
    event = std::move(out);
    return true;
}

// Returns 0 with event filled; KWY_EVENT_NONE when nothing was waiting or the notification was
// dropped; otherwise the receive error.
int CCU_NC::GetEvent(_TEventInfo& event)
{
    std::string text;
    int r = RecvNotify(&text);
    if (r != 0)
        return r;
    if (!ParseEvent(text, event)) {
        // A malformed notification is dropped, never handed on half read; the
        // reader goes on as if nothing had been waiting.
        ++m_nDroppedEvents;
        SdkDebugLine("Dropped a notification that is not a well-formed event: " + MaskPlatformXml(text));
        return KWY_EVENT_NONE;
    }
    return 0;
}

}  // namespace omtx2_sdk
