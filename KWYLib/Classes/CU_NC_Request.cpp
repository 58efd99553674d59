// Platform request messages: common ("ComReq") and custom ("CusReq")
// requests over the message channel and the reading of their responses.
#include <cstdio>
#include <cstring>
#include <memory>

#include "CPBase/MC/Src/llMC.h"
#include "KWYLib/Classes/CU_NC.h"
#include "KWYLib/Classes/DecimalText.h"
#include "KWYLib/Classes/SdkDebugLog.h"
#include "MOSBase/OSUtils/Src/MOS.h"

namespace omtx2_sdk {

namespace {

const char* const kXmlHeaders[] = {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", nullptr};

// Request texts are built locally and stay small; the bound only keeps a
// runaway caller from doubling the buffer without end.
constexpr int32_t kMaxRequestBuf = 64 * 1024 * 1024;

constexpr int kCryptXor = 3;

// The poll of a request waiting for its turn at the channel, as the message channel's
// own blocking calls poll.
constexpr uint32_t kChannelTurnPollMs = 2;

void TraceDocument(const char* prefix, const std::string& text)
{
    if (SdkDebugEnabled())
        SdkDebugLine(std::string(prefix) + MaskPlatformXml(text));
}

// Returns the body as text and treats a null body as empty. For example, "ab\0cd" with length 5
// gives "ab", while "abc" with length 3 and no zero byte gives all of "abc".
std::string BodyText(const char* body, std::size_t len)
{
    if (!body)
        return std::string();
    // The text ends at the body's first zero byte and never beyond its length.
    const void* zero = std::memchr(body, '\0', len);
    std::size_t n = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - body) : len;
    return std::string(body, n);
}

// The length passed includes the terminating zero of c_str(). On failure the parser's message, at
// most 259 characters in the 260-byte buffer, is written to the debug log.
bool ParseText(XMLParser& parser, const std::string& text)
{
    char err[260] = {};
    bool ok = parser.ParseString(err, sizeof err, text.c_str(), static_cast<uint32_t>(text.size() + 1));
    if (!ok)
        SdkDebugLine(std::string("Unreadable platform document: ") + err);
    return ok;
}

// An index of at most 255 gives at most three digits, so the 8-byte buffer always holds the text
// and its terminator.
void PutIdx(XMLTag* tag, uint8_t idx)
{
    char num[8];
    std::snprintf(num, sizeof num, "%u", static_cast<unsigned>(idx));
    tag->PutAttribute("Idx", num);
}

// Only the first entry of each sub-element map, in map order, becomes a tag, and empty maps are
// skipped. The value tags follow after all the sub-element tags.
void AddParamContent(XMLTag* param, const TCUCommonMsgReqCmdDstRes& res)
{
    for (const auto& sub : res.vctSubElem) {
        if (sub.empty())
            continue;
        CCU_NC::AddAttrbutesTag(param, sub.begin()->first.c_str(), sub.begin()->second);
    }
    CCU_NC::AddValueTags(param, res.vctValue);
}

// Only frames with no source sets, source shares or object shares can be written. A frame with any
// of them is refused before anything is built.
bool FrameIsWritable(const TCUCommonMsgReqFrame& req)
{
    return req.ReqSrcSets.mapAttr.empty() && req.ReqSrcSets.vctSrc.empty() && req.ReqSrcShare.vctValue.empty() &&
           req.ReqObjShare.vctValue.empty();
}

// Builds the element tree of a common request.
std::unique_ptr<XMLTag> BuildCommonTree(const TCUCommonMsgReqFrame& req, bool domainRoad, const char* msgType,
                                        int prioC, int prioObj, const std::string& epid)
{
    // The root is an M element of the given message type. With domainRoad it also gets a
    // DomainRoad attribute whose value is empty.
    auto root = std::make_unique<XMLTag>("M");
    root->PutAttribute("Type", msgType);
    if (domainRoad)
        root->PutAttribute("DomainRoad", "");

    char prioText[16];
    std::snprintf(prioText, sizeof prioText, "%d", prioC);
    char prioObjText[16];
    std::snprintf(prioObjText, sizeof prioObjText, "%d", prioObj);
    // The C element is written only when a command type is set. Each destination result under it
    // always carries Type, Idx and OptID, and carries Stream only when that is non-empty.
    if (!req.ReqCmd.strCmdType.empty()) {
        auto* c = new XMLTag("C");
        root->AppendChild(c);
        c->PutAttribute("Type", req.ReqCmd.strCmdType.c_str());
        c->PutAttribute("Prio", prioText);
        c->PutAttribute("EPID", epid.c_str());
        for (const auto& dst : req.ReqCmd.vctDstRes) {
            auto* res = new XMLTag("Res");
            c->AppendChild(res);
            res->PutAttribute("Type", dst.strType.c_str());
            PutIdx(res, dst.nIdx);
            res->PutAttribute("OptID", dst.strOptID.c_str());
            if (!dst.strStream.empty())
                res->PutAttribute("Stream", dst.strStream.c_str());
            // Every destination Res gets a Param element, even an empty one. Its sub-element and
            // value children are written only when the result has attributes or values.
            XMLTag* param = CCU_NC::AddAttrbutesTag(res, "Param", dst.mapAttrVal);
            if (!dst.mapAttrVal.empty() || !dst.vctValue.empty())
                AddParamContent(param, dst);
        }
    }

    // Each object attribute is optional, and Idx is written only together with Type. The bPrio and
    // bEPID flags choose whether an object carries the object priority and the server's EPID.
    if (!req.ReqObjSets.vctObjRes.empty()) {
        XMLTag* osets = CCU_NC::AddAttrbutesTag(root.get(), "OSets", req.ReqObjSets.mapAttr);
        for (const auto& obj : req.ReqObjSets.vctObjRes) {
            auto* res = new XMLTag("Res");
            osets->AppendChild(res);
            if (!obj.strOType.empty())
                res->PutAttribute("OType", obj.strOType.c_str());
            if (!obj.strOID.empty())
                res->PutAttribute("OID", obj.strOID.c_str());
            if (!obj.strType.empty()) {
                res->PutAttribute("Type", obj.strType.c_str());
                PutIdx(res, obj.nIdx);
            }
            if (!obj.strCType.empty())
                res->PutAttribute("CType", obj.strCType.c_str());
            if (!obj.strOptID.empty())
                res->PutAttribute("OptID", obj.strOptID.c_str());
            if (obj.bPrio)
                res->PutAttribute("Prio", prioObjText);
            if (obj.bEPID)
                res->PutAttribute("EPID", epid.c_str());
            // Unlike a destination result, an object gets a Param element only when it has
            // attributes or values.
            if (!obj.mapAttrVal.empty() || !obj.vctValue.empty()) {
                XMLTag* param = CCU_NC::AddAttrbutesTag(res, "Param", obj.mapAttrVal);
                CCU_NC::AddValueTags(param, obj.vctValue);
            }
        }
    }
    return root;
}

}  // namespace

// Builds the element with each attribute in the map's order, appends it to the parent, and returns
// it so the caller can add children under it.
XMLTag* CCU_NC::AddAttrbutesTag(XMLTag* parent, const char* name, const TAttrMap& attrs)
{
    auto* tag = new XMLTag(name);
    for (const auto& [k, v] : attrs)
        tag->PutAttribute(k.c_str(), v.c_str());
    parent->AppendChild(tag);
    return tag;
}

// Each (name, value) pair becomes an element named name whose text is value, appended in list
// order.
void CCU_NC::AddValueTags(XMLTag* parent, const TValueList& values)
{
    for (const auto& [name, value] : values) {
        auto* tag = new XMLTag(name.c_str());
        tag->SetText(value.c_str());
        parent->AppendChild(tag);
    }
}

// Writes into the shared m_pXmlBuf, so callers hold m_mutex, as both callers here do. On success
// *count is the written length including the terminating zero, which the senders pass on and the
// traces drop.
int CCU_NC::WriteCommonRequest(const TCUCommonMsgReqFrame& req, bool domainRoad, const char* msgType,
                               uint32_t* count)
{
    if (!FrameIsWritable(req))
        return KWY_ERR_BAD_REQUEST;
    int prioC = 1;
    int prioObj = 0;
    int prio = 0;
    // The channel's priority is used only when there is a channel handle and llMC_GetPriority
    // returns 0.
    if (m_hMC && llMC_GetPriority(m_hMC, &prio) == 0) {
        prioC = prio;
        prioObj = prio;
    }
    // With no server the EPID attributes are written empty.
    const std::string epid = m_pServer ? m_pServer->strEPID : std::string();
    // The C element and the object set carry the same priority when the
    // channel gives one; without one, C says 1 and the object set 0.
    std::unique_ptr<XMLTag> tree = BuildCommonTree(req, domainRoad, msgType, prioC, prioObj, epid);
    XMLParser doc;
    // After release the unique_ptr no longer deletes the tree; doc holds the root from here on.
    doc.SetRootTag(tree.release());
    for (;;) {
        // Clearing before each attempt leaves no bytes of an earlier, longer attempt beyond the
        // new text.
        std::memset(m_pXmlBuf.data(), 0, static_cast<std::size_t>(m_nXmlBufLen));
        uint32_t n = doc.WriteDocument(kXmlHeaders, m_pXmlBuf.data(), static_cast<uint32_t>(m_nXmlBufLen));
        // A result that fills the whole buffer is taken as cut short. The buffer is then doubled,
        // for example 4096 to 8192, up to kMaxRequestBuf, after which the request is refused.
        if (n < static_cast<uint32_t>(m_nXmlBufLen)) {
            *count = n;
            return 0;
        }
        if (m_nXmlBufLen >= kMaxRequestBuf)
            return KWY_ERR_BAD_REQUEST;
        m_nXmlBufLen *= 2;
        m_pXmlBuf.assign(static_cast<std::size_t>(m_nXmlBufLen), '\0');
    }
}

// Builds the text without sending it, always with DomainRoad and type ComReq. It returns an empty
// string when writing fails or writes nothing, and otherwise the text without its terminating
// zero.
std::string CCU_NC::CommonRequestText(const TCUCommonMsgReqFrame& req)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    uint32_t count = 0;
    if (WriteCommonRequest(req, true, "ComReq", &count) != 0 || count == 0)
        return std::string();
    return std::string(m_pXmlBuf.data(), count - 1);
}

namespace {

// The ends of an exchange's wait, asked at every poll of the channel: its caller's
// (when given), and a login or logout that closes the channel.
struct TWaitEnds {
    // The request's own give-up function. It may be null or hold no target, and is then never
    // called.
    const std::function<bool()>* caller = nullptr;
    // A value above zero means a login or logout is closing the channel.
    const std::atomic<int>* closings = nullptr;
};

// The poll callback given to MC_SendRequestUntil, where 1 asks the send to stop. Closings are
// checked first, and the caller's function is called only when it is present and non-empty.
int GiveUpAsked(void* user)
{
    const auto* ends = static_cast<const TWaitEnds*>(user);
    const bool asked = ends->closings->load() > 0 || (ends->caller && *ends->caller && (*ends->caller)());
    return asked ? 1 : 0;
}

// The result of an exchange whose wait was given up: the caller's own end, else the
// channel closing under it, as a closed connection would end it.
int GivenUpResult(const std::function<bool()>* caller)
{
    return caller && *caller && (*caller)() ? KWY_ERR_STREAM_REMOVED : MoveMCResult(MC_ERR_CLOSED);
}

}  // namespace

// Requests share m_channelGuard in shared mode, so they run side by side. The fast path takes the
// turn at once; otherwise the request polls every kChannelTurnPollMs until it gets the lock, the
// application ends or giveUp says true. It returns true only with the lock held.
bool CCU_NC::AwaitChannelTurn(std::shared_lock<std::shared_mutex>& guard, const std::function<bool()>* giveUp)
{
    if (guard.try_lock())
        return true;
    // A login or logout has the channel: its wait on the network may take up to the
    // connect time-out, and this request's owner may end it meanwhile.
    const auto ended = [giveUp] { return MOS_GetAppEnded() != 0 || (giveUp && *giveUp && (*giveUp)()); };
    // The count covers only the polling loop and is taken back on every way out of it.
    ++m_awaitingTurn;
    bool turn = false;
    while (!turn && !ended()) {
        MOS_Sleep(kChannelTurnPollMs);
        turn = guard.try_lock();
    }
    --m_awaitingTurn;
    // The login may have let the channel go because the application ended: the request
    // then ends as its channel's wait would have, not as one that found no channel.
    if (turn && ended()) {
        guard.unlock();
        turn = false;
    }
    return turn;
}

int CCU_NC::SendCommonRequest(const TCUCommonMsgReqFrame& req, uint8_t dstType, const std::string& dstID,
                              std::string* outBody, bool domainRoad, const char* msgType,
                              const std::function<bool()>& giveUp)
{
    // The channel stays while the exchange waits (a logout waits for it), but the
    // connection mutex is held only while the text is written into the shared buffer: a
    // request waiting for its answer holds up no other request and no notification read.
    std::shared_lock<std::shared_mutex> guard(m_channelGuard, std::defer_lock);
    // A request that never got its turn reports why, through the same mapping as a send given up
    // in mid-wait.
    if (!AwaitChannelTurn(guard, &giveUp))
        return GivenUpResult(&giveUp);
    std::vector<char> text;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checked under the mutex after the turn is taken, so a logout that ran during the wait is
        // seen here.
        if (!m_hMC || !m_pServer)
            return KWY_ERR_NOT_LOGGED_IN;
        uint32_t count = 0;
        const int r = WriteCommonRequest(req, domainRoad, msgType, &count);
        if (r != 0)
            return r;
        // The count bytes, terminator included, are copied out so the shared buffer can be reused
        // by others once the mutex is released.
        text.assign(m_pXmlBuf.data(), m_pXmlBuf.data() + count);
    }
    TraceDocument("Send CUCommonMsgReq: ", std::string(text.data(), text.size() - 1));
    char* body = nullptr;
    int len = 0;
    // ends lives on the stack for the whole blocking send, which reads it at every poll.
    TWaitEnds ends{&giveUp, &m_closings};
    const int r = MC_SendRequestUntil(m_hMC, dstType, dstID.c_str(), text.data(), static_cast<int>(text.size()), &body,
                                      &len, kCryptXor, nullptr, &GiveUpAsked, &ends);
    if (r == MC_GIVEN_UP)
        return GivenUpResult(&giveUp);
    if (r != 0)
        return MoveMCResult(r);
    // A successful send without a body leaves *outBody unchanged. A negative length reads as zero,
    // and the body is freed through the channel that allocated it.
    if (body) {
        *outBody = BodyText(body, len > 0 ? static_cast<std::size_t>(len) : 0);
        MC_Free(m_hMC, body);
    }
    return 0;
}

// The response is parsed only after a successful send. Parsing appends to rsp, so resources from
// earlier calls on the same frame stay.
int CCU_NC::DoCommonRequest(uint8_t dstType, const std::string& dstID, const TCUCommonMsgReqFrame& req,
                            TCUCommonMsgRspFrame& rsp, const std::function<bool()>& giveUp)
{
    std::string body;
    int r = SendCommonRequest(req, dstType, dstID, &body, true, "ComReq", giveUp);
    if (r == 0)
        r = ParseCommonResponse(rsp, body.data(), body.size());
    return r;
}

// Checks run in this order: transport or parse error, then the platform's SPError, then the result
// count, then the first result's error. For example, with minResults 1 and maxResults 1, zero
// results give shapeError, and one result with Error 7 gives 7. With minResults 0, an empty reply
// gives 0.
int CCU_NC::DoCommonRequestChecked(uint8_t dstType, const std::string& dstID, const TCUCommonMsgReqFrame& req,
                                   TCUCommonMsgRspFrame& rsp, const TCommonReplyShape& shape,
                                   const std::function<bool()>& giveUp)
{
    int r = DoCommonRequest(dstType, dstID, req, rsp, giveUp);
    if (r != 0)
        return r;
    if (rsp.nSPError != 0)
        return rsp.nSPError;
    if (rsp.vctDstRes.size() < shape.minResults || rsp.vctDstRes.size() > shape.maxResults)
        return shape.shapeError;
    return rsp.vctDstRes.empty() ? 0 : rsp.vctDstRes[0].nError;
}

namespace {

// A station's attribute values by name, merged over the stations of one result, with
// what a copy of them costs (see kMaxStationCopyBytes).
class MergedStations {
public:
    // Writes a value; false when a new name goes beyond kMaxMergedStationNames.
    bool Set(const char* name, const char* value)
    {
        // A new name adds its length plus the value's length plus kStationEntryCost, and a
        // replaced value adds only the difference in length. For example, A="xy" adds 1+2+cost,
        // and a later A="xyz" adds 1 more.
        const std::size_t valueLen = std::strlen(value);
        auto it = fMap.find(name);
        if (it == fMap.end()) {
            // Only new names are capped. Rewriting an existing name always succeeds.
            if (fMap.size() >= kMaxMergedStationNames)
                return false;
            fBytes += std::strlen(name) + valueLen + kStationEntryCost;
            fMap.emplace(name, value);
        } else {
            fBytes = fBytes - it->second.size() + valueLen;
            it->second = value;
        }
        return true;
    }
    const TAttrMap& Map() const { return fMap; }
    std::size_t CopyBytes() const { return fBytes; }

private:
    TAttrMap fMap;
    std::size_t fBytes = 0;
};

// With attributes a="1" a="2", firstWins gives a=1, and otherwise a=2.
TAttrMap Attributes(const XMLTag* tag, bool firstWins)
{
    TAttrMap m;
    OSQueue attrs;
    tag->GetAttributes(&attrs);
    for (OSQueueIter it(&attrs); !it.IsDone(); it.Step()) {
        auto* a = static_cast<XMLTagAttr*>(it.GetCurrent()->GetEnclosingObject());
        if (firstWins)
            m.emplace(a->fAttrName, a->fAttrValue);
        else
            m[a->fAttrName] = a->fAttrValue;
    }
    return m;
}

}  // namespace

int CCU_NC::ParseCommonResponse(TCUCommonMsgRspFrame& rsp, const char* body, std::size_t len) const
{
    const std::string text = BodyText(body, len);
    TraceDocument("Recv CUCommonMsgRsp: ", text);

    // Read into a fresh frame so a refused reply leaves nothing half-filled.
    TCUCommonMsgRspFrame out;
    XMLParser parser;
    // A refusal resets the caller's whole frame, resources from earlier calls included, and
    // returns KWY_ERR_BAD_RESPONSE.
    auto refuse = [&rsp](const std::string& why) {
        SdkDebugLine("Refused common response: " + why);
        rsp = TCUCommonMsgRspFrame();
        return KWY_ERR_BAD_RESPONSE;
    };
    // A reply beyond the station bounds is also said on the SDK's diagnostics.
    auto refuseLarge = [&refuse](const std::string& why) {
        std::printf("Refused CUCommonMsgRsp: %s\n", why.c_str());
        return refuse(why);
    };
    if (!ParseText(parser, text))
        return refuse("not a document");
    XMLTag* root = parser.GetRootTag();
    // The root's Type must be present, but any value is accepted here.
    if (!root->FindAttributeValue("Type"))
        return refuse("no Type on the root");
    XMLTag* c = root->FindChild("C");
    if (!c)
        return refuse("no C element");
    const char* spError = c->FindAttributeValue("SPError");
    if (!spError)
        return refuse("no SPError");
    // SPError is read as a wrapping decimal, so text without digits gives 0.
    out.nSPError = ReadDecimalInt32(spError);

    std::size_t copiedBytes = 0;  // over the whole reply
    out.vctDstRes.reserve(c->GetNumEmbeddedTags());
    for (XMLTag* resTag : c->Children()) {
        // Every child of C must be a Res element. Any other element refuses the whole reply.
        if (std::strcmp(resTag->GetTagName(), "Res") != 0)
            return refuse("a child of C that is not Res");
        const char* type = resTag->FindAttributeValue("Type");
        const char* idx = resTag->FindAttributeValue("Idx");
        const char* error = resTag->FindAttributeValue("Error");
        if (!type || !idx || !error)
            return refuse("a Res without Type, Idx or Error");
        TCUCommonMsgRspDstRes res;
        res.strType = type;
        // Only the low 8 bits are kept, so "300" reads as 44.
        res.nIdx = ReadDecimalLow8(idx);
        res.nError = ReadDecimalInt32(error);
        if (const char* opt = resTag->FindAttributeValue("OptID"))
            res.strOptID = opt;
        if (const char* setable = resTag->FindAttributeValue("Setable"))
            res.bSetable = ReadDecimalInt32(setable) != 0;
        // A result with an error is logged but still kept in the reply.
        if (res.nError != 0)
            std::printf("Recv error CUCommonMsgRsp, Type=%s, Idx=%d, OptID=%s, ErrorCode=%d\n", res.strType.c_str(),
                        static_cast<int>(res.nIdx), res.strOptID.c_str(), res.nError);

        if (XMLTag* param = resTag->FindChild("Param")) {
            res.mapAttrVal = Attributes(param, true);  // a repeated name keeps the first value
            if (param->GetNumEmbeddedTags() > kMaxStationsPerResult)
                return refuseLarge("a result of " + std::to_string(param->GetNumEmbeddedTags()) +
                                   " stations (at most " + std::to_string(kMaxStationsPerResult) + ")");
            // The merge runs across the stations of this result, so each vctStationAttr entry
            // holds every attribute seen so far. For example, stations a=1 b=2 then a=3 give
            // {a=1,b=2} and then {a=3,b=2}.
            MergedStations merged;
            res.vctStationAttr.clear();
            res.vctStationAttr.reserve(param->GetNumEmbeddedTags());
            const XMLTag* last = nullptr;
            for (XMLTag* station : param->Children()) {
                OSQueue sattrs;
                station->GetAttributes(&sattrs);
                for (OSQueueIter it(&sattrs); !it.IsDone(); it.Step()) {
                    auto* a = static_cast<XMLTagAttr*>(it.GetCurrent()->GetEnclosingObject());
                    if (!merged.Set(a->fAttrName, a->fAttrValue))
                        return refuseLarge("stations of more than " + std::to_string(kMaxMergedStationNames) +
                                           " attribute names in one result");
                }
                // A Token element's text is merged under the name Token, with no text giving an
                // empty value.
                if (std::strcmp(station->GetTagName(), "Token") == 0 &&
                    !merged.Set("Token", station->GetValue() ? station->GetValue() : ""))
                    return refuseLarge("stations of more than " + std::to_string(kMaxMergedStationNames) +
                                       " attribute names in one result");
                // Each station copies the whole merged map, so the cost grows with every station
                // and sums over all results. For example, three stations with a merged cost of 100
                // each count as 300.
                copiedBytes += merged.CopyBytes();
                if (copiedBytes > kMaxStationCopyBytes)
                    return refuseLarge("stations whose merged attributes would copy more than " +
                                       std::to_string(kMaxStationCopyBytes) + " bytes");
                res.vctStationAttr.push_back(merged.Map());
                last = station;
            }
            // The elements inside the last station, each a map of its attributes (a
            // repeated name: the last value).
            res.vctSubAttr.clear();
            // Sub-element maps are taken only from the last station.
            if (last) {
                for (XMLTag* sub : last->Children())
                    res.vctSubAttr.push_back(Attributes(sub, false));
            }
            res.mapStationAttr = merged.Map();
        }
        out.vctDstRes.push_back(std::move(res));
    }
    // Filled by appending: earlier resources of the caller's frame stay.
    rsp.nSPError = out.nSPError;
    if (rsp.vctDstRes.empty()) {
        rsp.vctDstRes = std::move(out.vctDstRes);
    } else {
        rsp.vctDstRes.reserve(rsp.vctDstRes.size() + out.vctDstRes.size());
        for (auto& r : out.vctDstRes)
            rsp.vctDstRes.push_back(std::move(r));
    }
    return 0;
}

// Writes an M CusReq document with a C element carrying Type and OptID, skipping null elements.
// The buffer starts at 1024 bytes and doubles up to kMaxRequestBuf. Past that, or for text that
// does not fit, it returns an empty string, and otherwise the text without its terminating zero.
std::string CCU_NC::CustomRequestText(const std::string& cmdType, const std::string& optId,
                                      std::vector<XMLTag*> elements)
{
    auto* root = new XMLTag("M");
    root->PutAttribute("Type", "CusReq");
    auto* c = new XMLTag("C");
    c->PutAttribute("Type", cmdType.c_str());
    c->PutAttribute("OptID", optId.c_str());
    root->AppendChild(c);
    for (XMLTag* e : elements) {
        if (e)
            c->AppendChild(e);
    }
    XMLParser doc;
    doc.SetRootTag(root);
    std::vector<char> buf(1024);
    for (;;) {
        uint32_t n = doc.WriteDocument(kXmlHeaders, buf.data(), static_cast<uint32_t>(buf.size()));
        if (n < buf.size())
            return std::string(buf.data(), n - 1);
        if (buf.size() >= static_cast<std::size_t>(kMaxRequestBuf))
            return std::string();
        buf.assign(buf.size() * 2, '\0');
    }
}

// Only a login or logout closing the channel ends the wait, since there is no caller give-up. A
// missing channel is reported before empty text. The text goes to NC_DST_CAS with an empty ID,
// terminator included, and outBody may be null.
int CCU_NC::SendCustomRequest(const std::string& cmdType, const std::string& optId, std::vector<XMLTag*> elements,
                              std::string* outBody)
{
    const std::string text = CustomRequestText(cmdType, optId, std::move(elements));
    TraceDocument("Send raw request: ", text);
    std::shared_lock<std::shared_mutex> guard(m_channelGuard, std::defer_lock);
    if (!AwaitChannelTurn(guard, nullptr))
        return GivenUpResult(nullptr);
    if (!m_hMC)
        return KWY_ERR_NO_CHANNEL;
    if (text.empty())
        return KWY_ERR_BAD_REQUEST;
    char* body = nullptr;
    int len = 0;
    TWaitEnds ends{nullptr, &m_closings};
    int r = MC_SendRequestUntil(m_hMC, NC_DST_CAS, "", text.c_str(), static_cast<int>(text.size() + 1), &body, &len,
                                kCryptXor, nullptr, &GiveUpAsked, &ends);
    if (r == MC_GIVEN_UP)
        return GivenUpResult(nullptr);
    if (r != 0)
        return MoveMCResult(r);
    if (body) {
        if (outBody)
            *outBody = BodyText(body, len > 0 ? static_cast<std::size_t>(len) : 0);
        MC_Free(m_hMC, body);
    }
    return 0;
}

// The root's Type must match the custom response name, and C must carry SPError. On that path
// *outC points into parser's tree, so parser must outlive its use. The returned SPError is nonzero
// for a platform error even though *outC is set.
int CCU_NC::ParseCustomResponse(const std::string& body, XMLParser& parser, XMLTag** outC) const
{
    *outC = nullptr;
    const std::string text = BodyText(body.data(), body.size());
    TraceDocument("Recv raw response: ", text);
    if (!ParseText(parser, text))
        return KWY_ERR_BAD_RESPONSE;
    XMLTag* root = parser.GetRootTag();
    const char* type = root->FindAttributeValue("Type");
    if (!type || std::strcmp(type, NC_MSGNAME_CU_CUSTOM_MSG_RSP) != 0)
        return KWY_ERR_BAD_RESPONSE;
    XMLTag* c = root->FindChild("C");
    const char* spError = c ? c->FindAttributeValue("SPError") : nullptr;
    if (!spError)
        return KWY_ERR_BAD_RESPONSE;
    *outC = c;
    return ReadDecimalInt32(spError);
}

}  // namespace omtx2_sdk
