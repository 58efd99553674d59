// Connection object: login, logout and the login record.
#include "KWYLib/Classes/CU_NC.h"

#include <cstdio>
#include <cstring>

#include "CPBase/MC/Src/llMC.h"
#include "KWYLib/Classes/KWYMd5.h"

namespace omtx2_sdk {

namespace {

constexpr int32_t kInitialXmlBuf = 1024;

bool LengthWithin(const char* text, std::size_t min, std::size_t max)
{
    std::size_t n = std::strlen(text);
    return n >= min && n <= max;
}

// Counts a login or logout as closing the channel from before it waits for the
// channel guard until it has it: the requests holding the guard end their waits
// meanwhile and let it go.
class ClosingChannel {
public:
    explicit ClosingChannel(std::atomic<int>& closings) : fClosings(closings) { ++fClosings; }
    ~ClosingChannel() { --fClosings; }
    ClosingChannel(const ClosingChannel&) = delete;
    ClosingChannel& operator=(const ClosingChannel&) = delete;

private:
    std::atomic<int>& fClosings;
};

}  // namespace

TServerInfo::~TServerInfo()
{
    KWYWipe(binPasswordHash.data(), binPasswordHash.size());
}

CCU_NC::CCU_NC() : m_pXmlBuf(kInitialXmlBuf, '\0'), m_nXmlBufLen(kInitialXmlBuf) {}

CCU_NC::~CCU_NC()
{
    Logout();
    FreeServer();
}

bool CCU_NC::HasChannel() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hMC != nullptr;
}

int CCU_NC::Login(const char* host, uint16_t port, const char* user, const char* password, const char* epid,
                  const char* areaCode, const char* clientType, const char* extra, bool fixAddr)
{
    m_bFixAddr = fixAddr;

    const bool ok = host && host[0] != '\0' && user && password && epid && areaCode && clientType &&
                    port >= kLoginPortMin && LengthWithin(user, 1, kLoginUserMax) &&
                    LengthWithin(epid, 1, kLoginEpidMax) && LengthWithin(areaCode, 1, kLoginAreaCodeMax) &&
                    LengthWithin(clientType, 1, kLoginClientTypeMax) &&
                    (!extra || std::strlen(extra) <= kLoginExtraMax);
    if (!ok) {
        std::printf("CRLOG_ERROR_ASSERT_RETURN\n");
        return -1;
    }

    std::array<uint8_t, 16> digest = KWYMd5(password, std::strlen(password));

    std::unique_lock<std::shared_mutex> guard(m_channelGuard, std::defer_lock);
    {
        const ClosingChannel closing(m_closings);
        guard.lock();
    }
    std::lock_guard<std::mutex> lock(m_mutex);

    // A caller that logs in again without logging out would otherwise leak
    // the open channel.
    if (m_hMC) {
        MC_Delete(m_hMC);
        m_hMC = nullptr;
    }

    MC_HANDLE hMC = nullptr;
    int r = MC_Create(host, port, user, digest.data(), epid, areaCode, clientType, "", fixAddr ? 1 : 0, nullptr,
                      &hMC);
    std::printf("MC_Create ---- %d\n", r);
    if (r != 0) {
        std::printf("Fail to create MC module");
        KWYWipe(digest.data(), digest.size());
        return MoveMCResult(r);
    }

    // Read the platform flag before touching the record, so a channel that
    // cannot answer leaves the earlier login record as it was.
    int isPlatform = 0;
    r = llMC_GetIsPlatform(hMC, &isPlatform);
    if (r != 0) {
        MC_Delete(hMC);
        KWYWipe(digest.data(), digest.size());
        return MoveMCResult(r);
    }
    m_hMC = hMC;

    if (!m_pServer)
        m_pServer = new TServerInfo();
    m_pServer->pszAddr = host;
    m_pServer->usPort = port;
    m_pServer->strUser = user;
    m_pServer->binPasswordHash = digest;
    m_pServer->strEPID = epid;
    m_pServer->bPlatform = isPlatform != 0;
    m_strHost = host;
    KWYWipe(digest.data(), digest.size());

    llMC_SetRequestTimeOut(m_hMC, kRequestTimeoutMs);
    return 0;
}

int CCU_NC::Logout()
{
    std::unique_lock<std::shared_mutex> guard(m_channelGuard, std::defer_lock);
    {
        const ClosingChannel closing(m_closings);
        guard.lock();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_hMC) {
        MC_Delete(m_hMC);
        m_hMC = nullptr;
    }
    return 0;
}

void CCU_NC::FreeServer()
{
    if (!m_pServer)
        return;
    if (m_pServer->pDomainInfo) {
        DestructDomainInfo(m_pServer->pDomainInfo);
        m_pServer->pDomainInfo = nullptr;
    }
    for (TDomainInfo* former : m_pServer->vctFormerDomains)
        DestructDomainInfo(former);
    m_pServer->vctFormerDomains.clear();
    delete m_pServer;  // its destructor wipes the digest
    m_pServer = nullptr;
}

TPUInfo* CCU_NC::GetCSUInfo() const
{
    if (!m_pServer || !m_pServer->pDomainInfo)
        return nullptr;
    for (TPUInfo* pu : m_pServer->pDomainInfo->vctPUInfo) {
        if (pu && pu->strDeviceType == "CSU")
            return pu;
    }
    return nullptr;
}

}  // namespace omtx2_sdk
