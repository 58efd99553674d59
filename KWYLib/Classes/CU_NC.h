// The connection object: the SDK's one connection to the video platform's
// access server, its login record, the platform request exchange and the
// notification read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "CPBase/MC/Src/MC.h"
#include "KWYLib/Classes/CR_Common/CR_Singleton.h"
#include "KWYLib/Classes/CUCommonMsg.h"
#include "KWYLib/Classes/EventInfo.h"
#include "KWYLib/Classes/KWYErrors.h"
#include "KWYLib/Classes/PUResourceInfo.h"
#include "KWYLib/Classes/ServerInfo.h"
#include "KWYLib/Classes/XMLParser.h"

namespace omtx2_sdk {

struct TTokenInfo;
struct _TDownloadTaskInfo;

// Destination types of platform requests.
inline constexpr uint8_t NC_DST_CAS = 3;         // access service (custom requests)
inline constexpr uint8_t NC_DST_SCHEDULER = 5;   // stream, talk and call starts, token pairs
inline constexpr uint8_t NC_DST_CSS = 14;        // central storage service
inline constexpr uint8_t NC_DST_PU = 201;        // one device by PUID (empty: the login's device)

// Limits of the login arguments (characters).
inline constexpr std::size_t kLoginUserMax = 31;
inline constexpr std::size_t kLoginEpidMax = 15;
inline constexpr std::size_t kLoginAreaCodeMax = 30;
inline constexpr std::size_t kLoginClientTypeMax = 30;
inline constexpr std::size_t kLoginExtraMax = 1022;
inline constexpr uint16_t kLoginPortMin = 1001;

// Parts of a domain road at most. Platforms nest a handful of levels
// (class.school.city.province); a road from a reply makes one tree level per
// part, so a bound keeps every walk of the tree short and a reply of a few
// hundred kilobytes from building a tree 100,000 levels deep.
inline constexpr std::size_t kMaxDomainRoadParts = 32;

// Bounds of a common reply's stations (the child elements of a result's Param). Each
// station appends a copy of the attributes merged over the stations so far, so a
// reply whose stations bring new names would cost the square of its length in time
// and memory. A reply beyond any of these is
// refused whole (9005): a search page of 100 files, a device's resource list or a
// token reply stay far below them.
inline constexpr std::size_t kMaxStationsPerResult = 10000;
inline constexpr std::size_t kMaxMergedStationNames = 128;  // distinct names per result
// Names and values the copies hold over the whole reply, each entry counted with
// kStationEntryCost bytes for its map node besides its texts.
inline constexpr std::size_t kMaxStationCopyBytes = 8u * 1024 * 1024;
inline constexpr std::size_t kStationEntryCost = 96;

// Time-out of each request round trip on the channel.
inline constexpr uint32_t kRequestTimeoutMs = 15000;

// What a common reply must carry for an operation to count as answered.
struct TCommonReplyShape {
    std::size_t minResults = 1;                 // result elements ("Res") at least
    std::size_t maxResults = 1;                 // and at most
    int32_t shapeError = KWY_ERR_BAD_RESPONSE;  // the result when their number is outside
};

class CCU_NC : public CCR_Singleton<CCU_NC> {
public:
    CCU_NC();
    // The process's object is never destroyed; tests make their own.
    ~CCU_NC();
    CCU_NC(const CCU_NC&) = delete;
    CCU_NC& operator=(const CCU_NC&) = delete;

    // 0; -1 for a refused argument; a message-channel result moved by 3000.
    // Like Logout, it first ends the waits of the requests under way on the
    // channel it replaces.
    int Login(const char* host, uint16_t port, const char* user, const char* password, const char* epid,
              const char* areaCode, const char* clientType, const char* extra, bool fixAddr);
    // Deletes the channel; the login record stays. Always 0. Requests still
    // waiting for their answers on the channel give their transactions up at
    // their next poll and end with the error of a closed connection (-3006),
    // so a sign-out never waits for a device or storage unit that does not
    // answer.
    int Logout();
    // Releases the login record with its domain tree and wipes its digest.
    void FreeServer();
    TServerInfo* GetSever() const { return m_pServer; }

    bool IsFixAddr() const { return m_bFixAddr; }
    // A copy taken under the connection mutex: a login on another thread rewrites it.
    std::string GetLoginHost() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_strHost;
    }
    bool HasChannel() const;
    // Requests waiting for their turn at the channel while a login or logout holds it
    // (tests and diagnostics).
    int RequestsAwaitingChannel() const { return m_awaitingTurn.load(); }

    // Resource tree helpers.
    TResData* CreateResData(const std::string& type) const { return CreateResDataForType(type); }
    TPUResourceInfo* GetSubRes(TPUInfo* pu, const std::string& type, int8_t index) const
    {
        return FindSubRes(pu, type, index);
    }
    // The platform's storage unit ("CSU") among the root domain's PUs.
    TPUInfo* GetCSUInfo() const;

    // Common request: one round trip. The connection mutex is held while the
    // request is written, not while its answer is waited for, so requests of
    // several threads and the notification read overlap on the channel. 0 with
    // the response in rsp (check nSPError, then each nError); 36876 without a
    // login; 9005 for a reply that cannot be read (rsp then stays empty); 9006
    // for a frame with parts never sent; 9004 once `giveUp` (asked at every
    // poll of the wait, when given) answered true; -3006 when a logout or a
    // login closed the channel during the wait; or a message-channel result
    // moved by 3000. A request that finds a login or logout holding the
    // channel waits for its turn a poll at a time, asking `giveUp` and the
    // application's end at each: 9004, or -3006 once the application ended.
    int DoCommonRequest(uint8_t dstType, const std::string& dstID, const TCUCommonMsgReqFrame& req,
                        TCUCommonMsgRspFrame& rsp, const std::function<bool()>& giveUp = {});
    // The sequence every platform operation repeats: the common request, the
    // reply's SPError, the number of results, the first result's error. 0
    // with rsp holding shape.minResults to shape.maxResults results, the
    // first (when there is one) with error 0; otherwise the first failure in
    // that order: DoCommonRequest's result, the SPError, shape.shapeError, the
    // first result's error. Later results' errors are the caller's to read.
    int DoCommonRequestChecked(uint8_t dstType, const std::string& dstID, const TCUCommonMsgReqFrame& req,
                               TCUCommonMsgRspFrame& rsp, const TCommonReplyShape& shape = {},
                               const std::function<bool()>& giveUp = {});
    // Reads a common response body (at most len bytes, up to its first zero).
    // 0, or 9005 with rsp emptied when the document is not a common response or
    // its stations go beyond the bounds above.
    int ParseCommonResponse(TCUCommonMsgRspFrame& rsp, const char* body, std::size_t len) const;
    // The request text exactly as DoCommonRequest would send it (for traces
    // and tests); empty for a frame that is refused.
    std::string CommonRequestText(const TCUCommonMsgReqFrame& req);
    int32_t GetXmlBufLen() const { return m_nXmlBufLen; }

    // Custom request ("CusReq") to the access service, without the connection
    // mutex. The elements belong to the request. 0 and the response body;
    // 9003 without a channel; -3006 when the application ended while it waited
    // for a login's turn at the channel, or when a logout or a login closed the
    // channel during its wait; or a message-channel result moved by 3000.
    int SendCustomRequest(const std::string& cmdType, const std::string& optId, std::vector<XMLTag*> elements,
                          std::string* outBody);
    // Parses a custom response into the caller's parser. The SPError value
    // with *outC the command element; 9005 and *outC none when the document is
    // not a "CusRsp" with a C element carrying SPError.
    int ParseCustomResponse(const std::string& body, XMLParser& parser, XMLTag** outC) const;
    static std::string CustomRequestText(const std::string& cmdType, const std::string& optId,
                                         std::vector<XMLTag*> elements);

    static XMLTag* AddAttrbutesTag(XMLTag* parent, const char* name, const TAttrMap& attrs);
    static void AddValueTags(XMLTag* parent, const TValueList& values);

    // ---- resource queries (the domain tree; platform or device login) ----
    // The root of a new domain tree in root (also the login record's, which
    // keeps earlier roots until FreeServer) and the system name. 0; the send
    // result; the reply's SPError or a result's Error; 9005 for a reply
    // without "DomainRoadSets" (or, after a device login, without a result);
    // 9003 without a login record.
    int QueryDomainInfo(TDomainInfo*& root, std::string& systemName);
    // Adds the domains of a road written leaf first ("school.city") below parent.
    // 0; 9005, adding nothing, for a road of more than kMaxDomainRoadParts parts
    // or with an empty part (the domain query then loads the reply's other roads).
    int ConstructDomainInfo(TDomainInfo* parent, const std::string& road);
    // Reads the PUs a domain lists into it (found again: updated in place).
    int QueryPUIDSets(TDomainInfo*& domain, uint32_t offset, uint32_t count);
    // Reads the resources of the PUs (at least one) into the domain's PUs.
    int QueryPUIDRes(TDomainInfo*& domain, const std::vector<TPUInfo*>& pus);
    // The PUID of the device the login reached.
    int GetPUID(std::string& puid);
    // The stream count a video input offers; count is 1 when none was read.
    int GetSupportSteams(TPUResourceInfo* res, int& count);

    // ---- logic groups (platform login only) ----
    int QueryLogicGroupInfo(TLogicGroupHead* head);
    int QueryLogicGroupNode(TLogicGroup*& group, TLogicNode* parent, uint32_t offset, uint32_t count);
    int QueryLogicGroupNodeRes(TLogicGroup*& group, TLogicNode*& node, uint32_t offset, uint32_t count);

    // ---- storage downloads (built with the stream set-up) ----
    // Each returns the exchange's code, else the SPError, else the first
    // result's error; 9005 where a reply must carry a result and has none.
    // `giveUp`, when given, is asked at every poll of each exchange's wait and
    // of the data channel's connect: once it answers true the start ends with
    // 9004 and opens nothing.
    // A token pair from the scheduler: relay address, port and two tokens.
    int RequestTokenPair(TTokenInfo& token, const std::function<bool()>& giveUp = {});
    // A CEFS snapshot: pushed to a token pair's relay after a platform
    // login, fetched where the device says after a device login; then the
    // data channel opens into fileStream (its connect result is returned).
    int StartDownloadCefsFile(_TDownloadTaskInfo* task, TPUResourceInfo* fileStream, uint8_t resIdx, int32_t time,
                              int32_t number, const std::function<bool()>& giveUp = {});
    // A FAT32 or platform file: token pair, push request, data channel.
    int StartDownloadFat32File(_TDownloadTaskInfo* task, TPUResourceInfo* fileStream, const std::string& file,
                               int32_t offset, int32_t length, const std::function<bool()>& giveUp = {});
    int DownloadSnapShotCefs(_TDownloadTaskInfo* task, uint8_t resIdx, int32_t time, int32_t number,
                             const TTokenInfo& token, const std::function<bool()>& giveUp = {});
    int DownloadSnapShotCefsPull(_TDownloadTaskInfo* task, uint8_t resIdx, int32_t time, int32_t number,
                                 TTokenInfo& token, const std::function<bool()>& giveUp = {});
    int RequestDownloadFat32File(_TDownloadTaskInfo* task, TPUResourceInfo* fileStream, const TTokenInfo& token,
                                 const std::string& file, int32_t offset, int32_t length,
                                 const std::function<bool()>& giveUp = {});

    // ---- PTZ (common requests to the device, destination 201 and its PUID) ----
    // One PTZ request on the unit "PTZ" with the resource's index on the
    // resource's device: "C_PTZ_StartTurn*" carry "Degree" "0", the preset
    // options "PresetPos" with the number. 0, or the first failure of the
    // exchange, the SPError, no result element (9005), the first result's
    // Error; 9001 without a resource.
    int PTZ_Trun(TPUResourceInfo* res, const char* option, uint32_t number);
    int MoveToPresetPos(TPUResourceInfo* res, uint32_t preset);
    int SetPresetPos(TPUResourceInfo* res, uint32_t preset);

    // One notification: 0 and the record filled; 5600 when none is waiting
    // (also when the waiting one was not a well-formed event: it is dropped,
    // the record stays untouched); otherwise the channel's receive code.
    int GetEvent(_TEventInfo& event);
    int RecvNotify(std::string* text);
    // Reads an event document; false (record untouched) when it is malformed.
    static bool ParseEvent(const std::string& text, _TEventInfo& event);
    // Notifications GetEvent dropped as malformed (counted by the reading thread).
    uint32_t DroppedEvents() const { return m_nDroppedEvents.load(); }

private:
    // A custom request and its reply, read into the caller's parser: 0 with
    // *outC the reply's command element; the send result (also in
    // *sendResult); 9005 for no reply or one that is not a custom response;
    // or the reply's non-zero SPError.
    int CustomExchange(const char* optId, std::vector<XMLTag*> elements, XMLParser& parser, XMLTag** outC,
                       int* sendResult = nullptr);
    int QueryDomainInfoDevice(TDomainInfo*& root, std::string& systemName);
    int QueryPUIDSetsDevice(TDomainInfo*& domain);
    int QueryPUIDResDevice(TDomainInfo*& domain);
    // Makes a new root domain for the login record; the earlier one stays
    // with the record until FreeServer, so pointers into it stay valid.
    TDomainInfo* NewRootDomain(const std::string& name);

    int SendCommonRequest(const TCUCommonMsgReqFrame& req, uint8_t dstType, const std::string& dstID,
                          std::string* outBody, bool domainRoad, const char* msgType,
                          const std::function<bool()>& giveUp);
    // Takes m_channelGuard shared into `guard` for a request. A login or logout holds it
    // exclusively for as long as its access server keeps it (a connect, up to its
    // time-out): the request then waits a poll at a time, as the channel's own waits do,
    // and returns false without it once `giveUp` (when given) answers true or the
    // application has ended.
    bool AwaitChannelTurn(std::shared_lock<std::shared_mutex>& guard, const std::function<bool()>* giveUp);
    // Writes the request into m_pXmlBuf, growing it; *count includes the zero.
    int WriteCommonRequest(const TCUCommonMsgReqFrame& req, bool domainRoad, const char* msgType, uint32_t* count);

    // Lock order: m_channelGuard before m_mutex.
    // m_channelGuard keeps the channel alive for the requests while they wait
    // for their answers without m_mutex: they hold it shared, Login and Logout
    // exclusive.
    mutable std::shared_mutex m_channelGuard;
    // Logins and logouts waiting for m_channelGuard to close the channel: while
    // one does, every request's wait ends at its next poll (its transaction
    // given up), so the channel's closing waits for no peer's answer.
    std::atomic<int> m_closings{0};
    // Requests waiting for their turn at m_channelGuard (RequestsAwaitingChannel).
    std::atomic<int> m_awaitingTurn{0};
    // m_mutex serialises the login, the logout, the writing of every common
    // request (it guards m_pXmlBuf) and each notification read.
    mutable std::mutex m_mutex;
    MC_HANDLE m_hMC = nullptr;
    TServerInfo* m_pServer = nullptr;
    std::atomic<bool> m_bFixAddr{false};  // read by stream set-up on other threads
    std::string m_strHost;
    std::vector<char> m_pXmlBuf;
    int32_t m_nXmlBufLen = 0;
    std::atomic<uint32_t> m_nDroppedEvents{0};
};

}  // namespace omtx2_sdk
