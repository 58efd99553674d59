/* Message channel to the access server: wire format, registration and the
 * one-step state machine.
 *
 * Locking: every operation but MC_Free and MC_Delete holds the channel's own
 * mutex (hMutex) for its whole duration; it guards every field of the channel.
 * Inside it, each write to the socket holds the application end's read side
 * (MOS_HoldAppEnd) for its non-blocking send only. There is no other lock in this
 * file; the process-wide log observer is set before channels are used. */
#include "llMC.h"
#include "llMCInternal.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "DES.h"
#include "List.h"
#include "MD5.h"
#include "MOS.h"
#include "MyAES.h"
#include "OSU.h"
#include "OSULog.h"
#include "Proxy.h"
#include "mymxml.h"

/* ---- limits and defaults ---------------------------------------------- */

#define MC_MAX_ADDR_LEN 247
/* Each length limit counts characters without the terminator. The matching buffers in the channel
   are one byte longer, which CopyCut relies on. */
#define MC_MAX_USERID_LEN 31
#define MC_MAX_EPID_LEN 15
#define MC_MAX_AREA_LEN 31
#define MC_MAX_CLIENT_LEN 31
#define MC_MAX_USERDATA_LEN 1023
#define MC_MAX_HOST_LEN 255
#define MC_MAX_PROXY_TYPE_LEN 63
#define MC_MAX_PROXY_USER_LEN 63
#define MC_MAX_PROXY_PSW_LEN 63
#define MC_MAX_DSTID_LEN 47

/* binRegBuf holds, one after another, the request, the challenge, the response, the result, the
   redirect head or body and the extension. Every one of them must fit in these 4096 bytes. */
#define MC_REG_BUF_SIZE 4096
#define MC_REG_MAX_LEN 4095       /* head and body of the registration request */
#define MC_REDIRECT_MAX_CONTENT 4095
/* The challenge as read below: byte 0 is a version, bytes 4..7 a status, and bytes 8..39 the value
   hashed into the response. */
#define MC_CHALLENGE_LEN 56
/* The response is the 16-byte digest followed by 16 zero bytes. */
#define MC_RESPONSE_LEN 32
#define MC_EXTEND_MAX_LEN 4096
/* The CUID is taken from bytes 12..39 of the registration extension. */
#define MC_CUID_LEN 28

/* The header length follows the platform flag from registration: 76 bytes with the request kind,
   flag and destination fields, 24 bytes without them. */
#define MC_HEAD_PLATFORM 76
#define MC_HEAD_DEVICE 24

/* Times are in milliseconds. The registration extension may replace the keep-alive interval and
   the connect time-out. */
#define MC_DEFAULT_REQUEST_TIMEOUT 30000u
#define MC_DEFAULT_CONNECT_TIMEOUT 30000u
#define MC_DEFAULT_KEEPALIVE 10000u
/* llMC_doSendRequest answers 1 instead of queueing once the send list holds more than this many
   packets. */
#define MC_SEND_LIST_LIMIT 1024
/* FileBounded files at most this many packets into a list that nothing reads; later packets of
   that kind are freed at once. */
#define MC_REPORT_KEEP 2
/* Applied to both socket buffers after a direct connect; the result of setsockopt is not checked. */
#define MC_SOCK_BUF 65536

/* A command reply is a few kilobytes of XML; a peer that announces more than
 * this is broken or hostile, and the body would be allocated before a single
 * byte of it arrived. */
#define MC_MAX_RECV_BODY (4 * 1024 * 1024)

/* A redirect loop between servers would otherwise reconnect for ever within
 * the connect time-out. */
#define MC_MAX_REDIRECTS 8

/* Packet type, header byte 5. */
#define MC_PKT_MESSAGE 1
#define MC_PKT_KEEPALIVE 2

/* Message type, header byte 6 of a message packet. */
#define MC_MSG_REQUEST 1
#define MC_MSG_RESPONSE 2
#define MC_MSG_NOTIFY 3
#define MC_MSG_REPORT 4

/* ---- records ------------------------------------------------------------ */

/* Queue node; the list layer reads the key right after the link. */
typedef struct MC_Packet {
    struct MC_Packet *pNext;
    int32_t iKey;             /* transaction number; 0 for other packets */
    unsigned char *pBuf;      /* header followed by the body (and one NUL) */
    /* pBody points into pBuf at iHeadLen. HandOut gives pBody to the caller, and llMC_FreeBody
       frees the whole buffer by stepping back the header length. */
    unsigned char *pBody;
    int iHeadLen;
    /* For a request this is the padded length, a multiple of 16. */
    int iBodyLen;
    uint32_t uiCreateTime;
    int iType;                /* message type 5 or 6 for the further kinds */
} MC_Packet;

/* A marker that a request still wants its response. OnRecvBody keeps a response only while its
   marker exists. The marker goes when the response is taken, times out, or is cancelled. */
typedef struct MC_Waiting {
    struct MC_Waiting *pNext;
    int32_t iKey;             /* transaction number of the waiting request */
    /* The request time-out counts from the moment the request was queued, not from when its bytes
       left. */
    uint32_t uiQueued;
} MC_Waiting;

/* Connection status of a channel. The numbers are those the log lines print. */
typedef enum {
    MC_STATUS_NONE = 0,        /* only before creation has set the first state */
    MC_STATUS_CONNECTING = 1,  /* resolving the host and starting the connect */
    MC_STATUS_PROBING = 2,     /* waiting for the connect to complete */
    MC_STATUS_REGISTERING = 3, /* the registration exchange, step by step */
    MC_STATUS_REGISTERED = 4   /* packets and keep-alives flow */
} llMC_Status;

/* Steps of the registration exchange while registering. */
typedef enum {
    MC_REG_NONE = 0,
    MC_REG_SEND_REQUEST = 1,        /* the POST /CAS request */
    MC_REG_RECV_FIRST = 2,          /* 4 bytes: "HTTP" of a redirect, or the challenge's start */
    MC_REG_RECV_REDIRECT_HEAD = 3,
    MC_REG_RECV_REDIRECT_BODY = 4,
    MC_REG_RECV_CHALLENGE = 5,      /* the rest of the 56-byte challenge */
    MC_REG_SEND_RESPONSE = 6,       /* digest and zero tail */
    MC_REG_RECV_RESULT = 7,
    MC_REG_RECV_EXTEND_LEN = 8,
    MC_REG_RECV_EXTEND = 9
} llMC_RegStep;

/* Made by llMC_Create, stepped by llMC_doRun under hMutex, and freed by llMC_Delete. */
struct llMC_Channel {
    MOS_MUTEX hMutex;

    /* creation parameters */
    char szCASAddr[MC_MAX_ADDR_LEN + 1];
    uint16_t usCASPort;
    char szUserID[MC_MAX_USERID_LEN + 1];
    unsigned char binPasswordHash[16];
    char szEPID[MC_MAX_EPID_LEN + 1];
    char szAreaCode[MC_MAX_AREA_LEN + 1];
    char szClientType[MC_MAX_CLIENT_LEN + 1];
    char szUserData[MC_MAX_USERDATA_LEN + 1];
    int bFixCASAddr;
    char szHost[MC_MAX_HOST_LEN + 1];
    int bByProxy;
    char szProxyType[MC_MAX_PROXY_TYPE_LEN + 1];
    char szProxyAddr[MC_MAX_ADDR_LEN + 1];
    uint16_t usProxyPort;
    char szProxyUser[MC_MAX_PROXY_USER_LEN + 1];
    char szProxyPassword[MC_MAX_PROXY_PSW_LEN + 1];
    PROXY_HANDLE hProxy; /* while connecting through the proxy */

    /* Changed only through SetState, which traces every change. */
    llMC_Status iStatus;
    llMC_RegStep iRegStep;
    /* The first error set through SetError stays. Once it is non-zero, llMC_doRun steps nothing
       more and the channel can only be deleted. */
    int iError;
    /* -1 while no socket is open; CloseSocket tests for this. */
    int iSock;
    /* Counts every redirect over the channel's life. Nothing resets it. */
    int iRedirects;

    /* Refreshed when bytes arrive or a connection step succeeds. In every state, llMC_doRun ends
       the channel with -3 once this is older than uiConnectTimeOut. */
    uint32_t uiLastActive;
    /* Read only by the time-out log line. */
    uint32_t uiLastRun;
    /* When bytes last left while registered; a keep-alive is due once this is older than
       uiKeepAlive. */
    uint32_t uiLastSend;

    uint32_t uiRequestTimeOut;
    int iSendListLimit;
    uint32_t uiConnectTimeOut;
    uint32_t uiKeepAlive;

    /* Set only from the registration extension. It picks the header length and the sync byte of
       every packet after registration. */
    int iIsPlatform;
    int iPriority;
    int iCompressAlg;
    int bHasUserIdx;
    uint32_t uiUserIdx;
    int bHasCUID;
    char szCUID[MC_CUID_LEN + 1];

    /* Derived in PrepareResponse. AES uses all 16 bytes, DES bytes 8..15, and XOR cycles through
       all 16. */
    unsigned char binSessionKey[16];
    DES_CTX stDES;
    MyAES_CTX *pAES;

    /* Starts at 0 from calloc; the next transaction number to hand out. */
    uint32_t uiTransCounter;

    unsigned char binRegBuf[MC_REG_BUF_SIZE];
    int iRegLen;              /* bytes to send or receive in this step */
    /* Bytes already moved in the current step; RegNextStep resets it to 0. */
    int iRegProgress;

    /* send state */
    MC_Packet *pSendPacket;
    int iSendLen;
    int iSendProgress;

    /* receive state */
    unsigned char binRecvHead[MC_HEAD_PLATFORM];
    /* Points into binRecvHead while a header is read, or into pRecvPacket's body while a body is
       read. */
    unsigned char *pRecvPtr;
    int iRecvLen;
    int iRecvProgress;
    int bRecvHeader;          /* 1 while a header is being received */
    /* Owned by the channel until its body is complete; llMC_Delete frees one left halfway. */
    MC_Packet *pRecvPacket;

    /* Requests and keep-alives are written in queue order. */
    MOS_LIST stSendList;
    MOS_LIST stWaitList;
    /* Responses whose request is still marked in stWaitList, kept until llMC_RecvResponse takes
       them. */
    MOS_LIST stResponseList;
    MOS_LIST stNotifyList;
    /* Lowered both when a notification is dropped and when one is handed out, so it always matches
       the list. */
    int iNotifyBytes;          /* bodies of the notifications waiting */
    uint32_t uiNotifyDropped;  /* notifications dropped as the oldest over the bound */
    MOS_LIST stOtherList;      /* message types 5 and 6; nothing reads them */
    MOS_LIST stReportList;     /* nothing reads them either */
};

/* ---- process-wide hooks -------------------------------------------------- */

static llMC_LogCallback s_pfnLog;
/* Atomic so that the observer can change while channels write; it is loaded fresh for each write. */
static _Atomic(llMC_RequestWriteObserver) s_pfnRequestWritten;

void llMC_SetLogCallback(llMC_LogCallback pfnLog) { s_pfnLog = pfnLog; }

void llMC_SetRequestWriteObserver(llMC_RequestWriteObserver pfnObserver)
{
    atomic_store(&s_pfnRequestWritten, pfnObserver);
}

/* Ticks are 32-bit. Differences such as now minus uiLastActive are taken unsigned, so they stay
   right across a wrap of the counter. */
static uint32_t llMC_Now(void) { return MOS_GetTickCount(); }

#define LOG_FAIL 1
#define LOG_PROGRESS 2
#define LOG_UNUSUAL 3

/* The text is formatted once for the callback, cut to 1023 characters, and the argument list is
   used again for XXvprintf. va_copy keeps that second use valid. */
void llMC_Log(int iLevel, const char *pszFormat, ...)
{
    va_list ap;
    va_start(ap, pszFormat);
    if (s_pfnLog) {
        char szText[1024];
        va_list ap2;
        va_copy(ap2, ap);
        vsnprintf(szText, sizeof(szText), pszFormat, ap2);
        va_end(ap2);
        s_pfnLog(iLevel, szText);
    }
    XXvprintf(pszFormat, ap);
    va_end(ap);
}

/* ---- states ------------------------------------------------------------- */

static const char *StatusName(llMC_Status eStatus)
{
    switch (eStatus) {
    case MC_STATUS_NONE:
        return "none";
    case MC_STATUS_CONNECTING:
        return "connecting";
    case MC_STATUS_PROBING:
        return "probing";
    case MC_STATUS_REGISTERING:
        return "registering";
    case MC_STATUS_REGISTERED:
        return "registered";
    }
    return "?";
}

static const char *RegStepName(llMC_RegStep eStep)
{
    switch (eStep) {
    case MC_REG_NONE:
        return "none";
    case MC_REG_SEND_REQUEST:
        return "send request";
    case MC_REG_RECV_FIRST:
        return "recv first bytes";
    case MC_REG_RECV_REDIRECT_HEAD:
        return "recv redirect head";
    case MC_REG_RECV_REDIRECT_BODY:
        return "recv redirect content";
    case MC_REG_RECV_CHALLENGE:
        return "recv challenge";
    case MC_REG_SEND_RESPONSE:
        return "send response";
    case MC_REG_RECV_RESULT:
        return "recv result";
    case MC_REG_RECV_EXTEND_LEN:
        return "recv extend len";
    case MC_REG_RECV_EXTEND:
        return "recv extend";
    }
    return "?";
}

/* "registering (recv challenge)"; the step only while registering. */
static void StateText(llMC_Status eStatus, llMC_RegStep eStep, char *pszOut, size_t uiSize)
{
    if (eStatus == MC_STATUS_REGISTERING) {
        snprintf(pszOut, uiSize, "%s (%s)", StatusName(eStatus), RegStepName(eStep));
    } else {
        snprintf(pszOut, uiSize, "%s", StatusName(eStatus));
    }
}

/* The one place the status and the registration step change; every change
 * is traced with the old and the new state. */
static void SetState(struct llMC_Channel *pMC, llMC_Status eStatus, llMC_RegStep eStep)
{
    /* 64 bytes hold the longest state text, "registering (recv redirect content)", which is 35
       characters. */
    char szOld[64];
    char szNew[64];

    if (pMC->iStatus == eStatus && pMC->iRegStep == eStep) {
        return;
    }
    StateText(pMC->iStatus, pMC->iRegStep, szOld, sizeof(szOld));
    StateText(eStatus, eStep, szNew, sizeof(szNew));
    pMC->iStatus = eStatus;
    pMC->iRegStep = eStep;
    /* A step change outside registering prints the same text on both sides and is not logged.
       StepConnect keeping iRegStep is one example. */
    if (strcmp(szOld, szNew) != 0) {
        llMC_Log(LOG_PROGRESS, "llMC_SetState %s -> %s.\r\n", szOld, szNew);
    }
}

/* ---- small helpers ------------------------------------------------------- */

static void PutU32(unsigned char *p, uint32_t v)
{
    /* Big-endian, as every multi-byte header field is. */
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

static uint32_t GetU32(const unsigned char *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) |
           (uint32_t)p[3];
}

/* memcpy takes the bits as they are, without an implementation-defined conversion: bytes FF FF FF
   FF give -1. */
static int32_t GetS32(const unsigned char *p)
{
    uint32_t v = GetU32(p);
    int32_t s;
    memcpy(&s, &v, sizeof(s));
    return s;
}

static uint16_t GetU16(const unsigned char *p)
{
    return (uint16_t)(((unsigned)p[0] << 8) | p[1]);
}

/* Writes at most uiMax characters and the NUL, so pDst needs uiMax + 1 bytes. A NULL source gives
   an empty string. */
static void CopyCut(char *pDst, const char *pSrc, size_t uiMax)
{
    size_t n = 0;
    if (pSrc) {
        while (n < uiMax && pSrc[n] != '\0') {
            pDst[n] = pSrc[n];
            n++;
        }
    }
    pDst[n] = '\0';
}

static int HeadLen(const struct llMC_Channel *pMC)
{
    return pMC->iIsPlatform ? MC_HEAD_PLATFORM : MC_HEAD_DEVICE;
}

/* Clamps a peer's code into its band: -(base + v), or iFallback when that
 * leaves (iLow .. -base). Computed in 64 bits: v comes from the peer. */
static int BandCode(int64_t v, int64_t base, int64_t low, int iFallback)
{
    /* Example: redirect error 5 with base 500 gives -505, inside [-600, -500). Error -3 gives
       -497, which is at or above -500, so the fallback -499 is returned. */
    int64_t c = -(base + v);
    if (c < low || c >= -base) {
        return iFallback;
    }
    return (int)c;
}

static void FreePacket(void *p)
{
    MC_Packet *pPkt = (MC_Packet *)p;
    if (pPkt) {
        free(pPkt->pBuf);
        free(pPkt);
    }
}

static void FreeWaiting(void *p) { free(p); }

static MC_Packet *NewPacket(int iHeadLen, int iBodyLen)
{
    MC_Packet *pPkt = (MC_Packet *)calloc(1, sizeof(MC_Packet));
    if (!pPkt) {
        return NULL;
    }
    /* One extra NUL so that a text body can be read safely as a string. */
    pPkt->pBuf = (unsigned char *)calloc(1, (size_t)iHeadLen + (size_t)iBodyLen + 1);
    if (!pPkt->pBuf) {
        free(pPkt);
        return NULL;
    }
    pPkt->pBody = pPkt->pBuf + iHeadLen;
    pPkt->iHeadLen = iHeadLen;
    pPkt->iBodyLen = iBodyLen;
    return pPkt;
}

/* Later errors are ignored, so the code reported is the first one that ended the channel. */
static void SetError(struct llMC_Channel *pMC, int iError)
{
    if (pMC->iError == 0) {
        pMC->iError = iError;
    }
}

/* ---- creation --------------------------------------------------------- */

static int CheckText(const char *pszText, size_t uiMax, const char *pszNull,
                     const char *pszLength)
{
    /* pszLength is a format with one %d for the length, clamped so that it fits an int. */
    size_t n;
    if (!pszText) {
        llMC_Log(LOG_FAIL, "%s", pszNull);
        return 0;
    }
    n = strlen(pszText);
    if (n > uiMax) {
        llMC_Log(LOG_FAIL, pszLength, (int)(n > INT_MAX ? INT_MAX : n));
        return 0;
    }
    return 1;
}

/* pszUserData and pszHost may be NULL and are only checked for length; every other argument is
   required. */
static int CheckCreateParam(const char *pszCASAddr, const char *pszUserID,
                            const unsigned char *binPasswordHash, const char *pszEPID,
                            const char *pszAreaCode, const char *pszClientType,
                            const char *pszUserData, const char *pszHost)
{
    if (!CheckText(pszCASAddr, MC_MAX_ADDR_LEN, "llMC_Create cui addr is null.\r\n",
                   "llMC_Create invalid cui addr length: %d.\r\n")) {
        return 0;
    }
    if (!CheckText(pszUserID, MC_MAX_USERID_LEN, "llMC_Create userid is null.\r\n",
                   "llMC_Create invalid userid length: %d.\r\n")) {
        return 0;
    }
    if (!binPasswordHash) {
        llMC_Log(LOG_FAIL, "llMC_Create password hash is null.\r\n");
        return 0;
    }
    if (!CheckText(pszEPID, MC_MAX_EPID_LEN, "llMC_Create epid is null.\r\n",
                   "llMC_Create invalid epid length: %d.\r\n")) {
        return 0;
    }
    if (!CheckText(pszAreaCode, MC_MAX_AREA_LEN, "llMC_Create area code is null.\r\n",
                   "llMC_Create invalid area code length: %d.\r\n")) {
        return 0;
    }
    if (!CheckText(pszClientType, MC_MAX_CLIENT_LEN, "llMC_Create client type is null.\r\n",
                   "llMC_Create invalid client type length: %d.\r\n")) {
        return 0;
    }
    if (pszUserData && strlen(pszUserData) > MC_MAX_USERDATA_LEN) {
        llMC_Log(LOG_FAIL, "llMC_Create invalid user data length: %d.\r\n",
                 (int)strlen(pszUserData));
        return 0;
    }
    if (pszHost && strlen(pszHost) > MC_MAX_HOST_LEN) {
        llMC_Log(LOG_FAIL, "llMC_Create invalid host length: %d.\r\n", (int)strlen(pszHost));
        return 0;
    }
    return 1;
}

static int llMC_CheckProxyParam(const char *pszProxyType, const char *pszProxyAddr,
                                const char *pszProxyUsername, const char *pszProxyPassword)
{
    /* The type is checked for NULL and length here instead of through CheckText, with its own
       messages. */
    if (!pszProxyType) {
        llMC_Log(LOG_FAIL, "llMC_Create proxy type is null.\r\n");
        return 0;
    }
    if (strlen(pszProxyType) > MC_MAX_PROXY_TYPE_LEN) {
        llMC_Log(LOG_FAIL, "llMC_Create invalid proxy type length: %d.\r\n",
                 (int)strlen(pszProxyType));
        return 0;
    }
    if (!CheckText(pszProxyAddr, MC_MAX_ADDR_LEN, "llMC_Create proxy addr is null.\r\n",
                   "llMC_Create invalid proxy addr length: %d.\r\n")) {
        return 0;
    }
    if (!CheckText(pszProxyUsername, MC_MAX_PROXY_USER_LEN,
                   "llMC_Create proxy user name is null.\r\n",
                   "llMC_Create invalid proxy user name length: %d.\r\n")) {
        return 0;
    }
    if (!CheckText(pszProxyPassword, MC_MAX_PROXY_PSW_LEN,
                   "llMC_Create proxy password is null.\r\n",
                   "llMC_Create invalid proxy password length: %d.\r\n")) {
        return 0;
    }
    return 1;
}

/* Only checks, copies and initialises; no socket is opened. The connection starts at the first
   llMC_doRun, reached through llMC_GetConnectStatus. The result is 2 for bad arguments and -4 when
   memory or the mutex cannot be had. */
int llMC_Create(const char *pszCASAddr, uint16_t usCASPort, const char *pszUserID,
                const unsigned char *binPasswordHash, const char *pszEPID,
                const char *pszAreaCode, const char *pszClientType,
                const char *pszUserData, int bFixCASAddr, const char *pszHost,
                int bByProxy, const char *pszProxyType, const char *pszProxyAddr,
                uint16_t usProxyPort, const char *pszProxyUsername,
                const char *pszProxyPassword, MC_HANDLE *phMC)
{
    struct llMC_Channel *pMC;
    uint32_t uiNow;

    llMC_Log(LOG_PROGRESS, "MC Version: %s.\r\n", MC_VERSION);
    /* Registers the tag that the body log lines below print through OSULog_LevelPrintf; this is
       done at every creation. */
    OSULog_RegisterCustomLevel("llmc_msg", "");

    if (!phMC) {
        return 2;
    }
    *phMC = NULL;
    if (!CheckCreateParam(pszCASAddr, pszUserID, binPasswordHash, pszEPID, pszAreaCode,
                          pszClientType, pszUserData, pszHost)) {
        llMC_Log(LOG_FAIL, "llMC_Create CheckCreateParam failed.\r\n");
        return 2;
    }
    if (bByProxy && !llMC_CheckProxyParam(pszProxyType, pszProxyAddr, pszProxyUsername,
                                          pszProxyPassword)) {
        llMC_Log(LOG_FAIL, "llMC_Create llMC_CheckProxyParam failed.\r\n");
        return 2;
    }

    /* The password hash and the proxy password are secrets: the log shows
     * that they were given, never their value. */
    llMC_Log(LOG_PROGRESS, "llMC_Create:\r\n");
    llMC_Log(LOG_PROGRESS, "\tpszCASAddr: %s.\r\n", pszCASAddr);
    llMC_Log(LOG_PROGRESS, "\tusCASPort: %d.\r\n", usCASPort);
    llMC_Log(LOG_PROGRESS, "\tpszUserID: %s.\r\n", pszUserID);
    llMC_Log(LOG_PROGRESS, "\tbinPasswordHash: %s.\r\n", "********");
    llMC_Log(LOG_PROGRESS, "\tpszEPID: %s.\r\n", pszEPID);
    llMC_Log(LOG_PROGRESS, "\tpszAreaCode: %s.\r\n", pszAreaCode);
    llMC_Log(LOG_PROGRESS, "\tpszClientType: %s.\r\n", pszClientType);
    llMC_Log(LOG_PROGRESS, "\tpszUserData: %s.\r\n", pszUserData ? pszUserData : "");
    llMC_Log(LOG_PROGRESS, "\tbFixCASAddr: %d.\r\n", bFixCASAddr);
    llMC_Log(LOG_PROGRESS, "\tpszHost: %s.\r\n", pszHost ? pszHost : "");
    if (bByProxy) {
        llMC_Log(LOG_PROGRESS, "\tbByProxy: %d.\r\n", bByProxy);
        llMC_Log(LOG_PROGRESS, "\tpszProxyType: %s.\r\n", pszProxyType);
        llMC_Log(LOG_PROGRESS, "\tpszProxyAddr: %s.\r\n", pszProxyAddr);
        llMC_Log(LOG_PROGRESS, "\tusProxyPort: %d.\r\n", usProxyPort);
        llMC_Log(LOG_PROGRESS, "\tpszProxyUsername: %s.\r\n", pszProxyUsername);
        llMC_Log(LOG_PROGRESS, "\tpszProxyPassword: %s.\r\n", "********");
    }

    /* calloc leaves every counter, error, flag and pointer at zero; only the fields set below
       differ. */
    pMC = (struct llMC_Channel *)calloc(1, sizeof(*pMC));
    if (!pMC) {
        llMC_Log(LOG_FAIL, "llMC_Create malloc failed.\r\n");
        return -4;
    }
    uiNow = llMC_Now();
    /* Set before the mutex exists; it is logged as "none -> connecting". */
    SetState(pMC, MC_STATUS_CONNECTING, MC_REG_SEND_REQUEST);
    pMC->iSock = -1;
    pMC->uiRequestTimeOut = MC_DEFAULT_REQUEST_TIMEOUT;
    pMC->iSendListLimit = MC_SEND_LIST_LIMIT;
    pMC->uiConnectTimeOut = MC_DEFAULT_CONNECT_TIMEOUT;
    pMC->uiKeepAlive = MC_DEFAULT_KEEPALIVE;
    /* The connect time-out starts counting from creation, not from the first step. */
    pMC->uiLastActive = uiNow;
    pMC->uiLastRun = uiNow;
    pMC->uiLastSend = 0;
    pMC->hMutex = MOSMutex_Create();
    if (!pMC->hMutex) {
        llMC_Log(LOG_FAIL, "llMC_Create MOSMutex_Create failed.\r\n");
        free(pMC);
        return -4;
    }
    /* The lengths were checked above, so these copies are never cut. */
    CopyCut(pMC->szCASAddr, pszCASAddr, MC_MAX_ADDR_LEN);
    pMC->usCASPort = usCASPort;
    CopyCut(pMC->szUserID, pszUserID, MC_MAX_USERID_LEN);
    memcpy(pMC->binPasswordHash, binPasswordHash, 16);
    CopyCut(pMC->szEPID, pszEPID, MC_MAX_EPID_LEN);
    CopyCut(pMC->szAreaCode, pszAreaCode, MC_MAX_AREA_LEN);
    CopyCut(pMC->szClientType, pszClientType, MC_MAX_CLIENT_LEN);
    CopyCut(pMC->szUserData, pszUserData, MC_MAX_USERDATA_LEN);
    pMC->bFixCASAddr = bFixCASAddr;
    CopyCut(pMC->szHost, pszHost, MC_MAX_HOST_LEN);
    pMC->bByProxy = bByProxy ? 1 : 0;
    if (bByProxy) {
        CopyCut(pMC->szProxyType, pszProxyType, MC_MAX_PROXY_TYPE_LEN);
        CopyCut(pMC->szProxyAddr, pszProxyAddr, MC_MAX_ADDR_LEN);
        pMC->usProxyPort = usProxyPort;
        CopyCut(pMC->szProxyUser, pszProxyUsername, MC_MAX_PROXY_USER_LEN);
        CopyCut(pMC->szProxyPassword, pszProxyPassword, MC_MAX_PROXY_PSW_LEN);
    }
    List_Init(&pMC->stSendList);
    List_Init(&pMC->stWaitList);
    List_Init(&pMC->stResponseList);
    List_Init(&pMC->stNotifyList);
    List_Init(&pMC->stOtherList);
    List_Init(&pMC->stReportList);
    *phMC = pMC;
    return 0;
}

/* ---- registration ------------------------------------------------------ */

/* Adds every attribute of the caller's Root element, in its order; one that
 * is already there keeps its place and takes the new value. Text that does
 * not parse, or has no Root element, adds nothing. */
static void MergeUserData(MYMXML *pDoc, const char *pszUserData)
{
    MYMXML *pUser = mymxmlLoadString(pszUserData);
    mxml_node_t *pRoot;
    int i;
    int n;
    if (!pUser) {
        return;
    }
    pRoot = mymxmlFindNode(pUser, "/Root");
    /* Without a Root element the count is 0 and nothing is added. */
    n = pRoot ? mxmlElementGetAttrCount(pRoot) : 0;
    for (i = 0; i < n; i++) {
        const char *pszName = NULL;
        const char *pszValue = mxmlElementGetAttrByIndex(pRoot, i, &pszName);
        if (pszName && pszValue) {
            mymxmlSetAttributeValue(pDoc, "/Root", pszName, pszValue);
        }
    }
    mymxmlDelete(pUser);
}

/* Builds the registration request into binRegBuf. 0, or the error code. */
static int BuildRegisterRequest(struct llMC_Channel *pMC)
{
    /* Builds the request after the connection completes, because the body carries the socket's
       local address. */
    uint32_t uiLocalIP = 0;
    uint16_t usLocalPort = 0;
    char szIP[16];
    char *pszBody;
    int iHead;
    size_t uiBody;
    MYMXML *pDoc;

    if (!MOS_GetSockName(pMC->iSock, &uiLocalIP, &usLocalPort)) {
        uiLocalIP = 0;
        usLocalPort = 0;
    }
    MOS_IPToString(uiLocalIP, szIP);

    pDoc = mymxmlNew("1.0", "");
    if (!pDoc) {
        llMC_Log(LOG_FAIL, "BuildRegisterRequest mymxmlNew failed.\r\n");
        return -4;
    }
    /* The fixed attributes come first. MergeUserData runs afterwards, so user data with the same
       name replaces their values. */
    mymxmlSetAttributeValue(pDoc, "/Root", "Term", "CU");
    mymxmlSetAttributeValue(pDoc, "/Root", "User", pMC->szUserID);
    mymxmlSetAttributeValue(pDoc, "/Root", "EPID", pMC->szEPID);
    mymxmlSetAttributeValue(pDoc, "/Root", "Client", pMC->szClientType);
    mymxmlSetAttributeValue(pDoc, "/Root", "Area", pMC->szAreaCode);
    mymxmlSetAttributeValue(pDoc, "/Root", "IP", szIP);
    {
        char szPort[8];
        snprintf(szPort, sizeof(szPort), "%u", (unsigned)usLocalPort);
        mymxmlSetAttributeValue(pDoc, "/Root", "Port", szPort);
    }
    if (pMC->szUserData[0] != '\0') {
        MergeUserData(pDoc, pMC->szUserData);
    }
    pszBody = mymxmlSaveAllocString(pDoc);
    mymxmlDelete(pDoc);
    if (!pszBody) {
        llMC_Log(LOG_FAIL, "BuildRegisterRequest mymxmlSaveAllocString failed.\r\n");
        return -4;
    }
    uiBody = strlen(pszBody);
    /* The body is checked alone first, so its conversion to int in the check below stays in range. */
    if (uiBody > MC_REG_MAX_LEN) {
        llMC_Log(LOG_FAIL, "BuildRegisterRequest failed, buffer over flow, %d + %d > %d.\r\n", 0,
                 (int)(uiBody > INT_MAX ? INT_MAX : uiBody), MC_REG_MAX_LEN);
        free(pszBody);
        return -4;
    }
    if (pMC->szHost[0] != '\0') {
        iHead = snprintf((char *)pMC->binRegBuf, sizeof(pMC->binRegBuf),
                         "POST /CAS HTTP/1.0\r\nAccept: */*\r\n"
                         "Content-Type: application/x-www-form-urlencoded\r\n"
                         "Connection: Keep-Alive\r\nHost: %s\r\nContent-Length: %d\r\n\r\n",
                         pMC->szHost, (int)uiBody);
    } else {
        iHead = snprintf((char *)pMC->binRegBuf, sizeof(pMC->binRegBuf),
                         "POST /CAS HTTP/1.0\r\nAccept: */*\r\n"
                         "Content-Type: application/x-www-form-urlencoded\r\n"
                         "Connection: Keep-Alive\r\nContent-Length: %d\r\n\r\n",
                         (int)uiBody);
    }
    /* snprintf returns the length it would have written, so a head cut at the buffer end still
       fails here. Example: a 200-byte head and a 3900-byte body make 4100, which is more than
       4095, giving -4. */
    if (iHead < 0 || (size_t)iHead + uiBody > MC_REG_MAX_LEN) {
        llMC_Log(LOG_FAIL, "BuildRegisterRequest failed, buffer over flow, %d + %d > %d.\r\n",
                 iHead, (int)uiBody, MC_REG_MAX_LEN);
        free(pszBody);
        return -4;
    }
    /* No terminator is written; RegSend sends exactly iRegLen bytes. */
    memcpy(pMC->binRegBuf + iHead, pszBody, uiBody);
    free(pszBody);
    pMC->iRegLen = iHead + (int)uiBody;
    pMC->iRegProgress = 0;
    return 0;
}

/* Finds "Content-Length:" in an HTTP head, whatever its case. */
static const char *FindContentLength(const char *pszHead)
{
    /* Each position of the head is compared, lowercased, with the lowercase key, so the match may
       start anywhere. The pointer returned is just past the colon. */
    static const char szKey[] = "content-length:";
    const size_t n = sizeof(szKey) - 1;
    const char *p;
    for (p = pszHead; *p != '\0'; p++) {
        size_t i = 0;
        while (i < n && p[i] != '\0' && tolower((unsigned char)p[i]) == szKey[i]) {
            i++;
        }
        if (i == n) {
            return p + n;
        }
    }
    return NULL;
}

/* Reads the redirect head in binRegBuf. 0 and the content length in *piLen, or
 * the error code. */
static int ParseRedirectHead(struct llMC_Channel *pMC, int *piLen)
{
    const char *p = FindContentLength((const char *)pMC->binRegBuf);
    long lLen;
    char *pEnd;
    if (!p) {
        llMC_Log(LOG_FAIL, "llMC_Run parse http head failed, no content length.\r\n");
        return -108;
    }
    /* Spaces and tabs before the number are skipped; strtol would skip other white space as well. */
    while (*p == ' ' || *p == '\t') {
        p++;
    }
    errno = 0;
    lLen = strtol(p, &pEnd, 10);
    /* A value without digits, or one out of the range of long, counts as a missing length. */
    if (pEnd == p || errno == ERANGE) {
        llMC_Log(LOG_FAIL, "llMC_Run parse http head failed, no content length.\r\n");
        return -108;
    }
    /* At most 4095, so the body and the NUL written after it fit the 4096-byte buffer. */
    if (lLen > MC_REDIRECT_MAX_CONTENT) {
        llMC_Log(LOG_FAIL, "llMC_Run parse http head failed, content too long.\r\n");
        return -109;
    }
    if (lLen < 1) {
        /* An empty redirect carries no address: nothing to follow. */
        llMC_Log(LOG_FAIL, "llMC_Run parse http head failed, invalid content length: %ld.\r\n",
                 lLen);
        return -108;
    }
    *piLen = (int)lLen;
    return 0;
}

/* Follows the redirect document in binRegBuf (NUL-terminated). 0 when the
 * channel is to reconnect, else the error code. */
static int HandleRedirect(struct llMC_Channel *pMC)
{
    /* The document needs a /Redirect element with an Error attribute. A non-zero error ends
       registration with a code in its band; otherwise /Redirect/Server's Addr "host:port" sets the
       next connection target. */
    MYMXML *pDoc = mymxmlLoadString((const char *)pMC->binRegBuf);
    const char *pszErr;
    const char *pszAddr;
    char *pszCopy;
    char *pColon;
    char *pEnd;
    long lErr;
    long lPort;

    if (!pDoc) {
        llMC_Log(LOG_FAIL, "llMC_Run parse http content failed, invalid xml format 0.\r\n");
        return -111;
    }
    pszErr = mymxmlGetAttributeValue(pDoc, "/Redirect", "Error", NULL);
    if (!pszErr) {
        llMC_Log(LOG_FAIL, "llMC_Run parse http content failed, invalid xml format.\r\n");
        mymxmlDelete(pDoc);
        return -111;
    }
    errno = 0;
    lErr = strtol(pszErr, &pEnd, 10);
    /* Error text without leading digits counts as 0, that is, as no error. */
    if (pEnd == pszErr) {
        lErr = 0;  /* atoi reading of a text without digits */
    }
    if (lErr != 0) {
        /* Any value far outside the band maps to the fallback code. */
        if (lErr > 1000000L || lErr < -1000000L) {
            lErr = 1000000L;
        }
        llMC_Log(LOG_FAIL, "llMC_Run parse http content, err: %s.\r\n", pszErr);
        mymxmlDelete(pDoc);
        return BandCode(lErr, 500, -600, -499);
    }
    pszAddr = mymxmlGetAttributeValue(pDoc, "/Redirect/Server", "Addr", NULL);
    if (!pszAddr) {
        llMC_Log(LOG_FAIL, "llMC_Run parse http content failed, invalid xml format 1.\r\n");
        mymxmlDelete(pDoc);
        return -111;
    }
    llMC_Log(LOG_PROGRESS, "llMC_Run parse http content ok: %s.\r\n", pszAddr);
    pszCopy = (char *)malloc(strlen(pszAddr) + 1);
    if (!pszCopy) {
        llMC_Log(LOG_FAIL, "llMC_Run parse http content strdup failed.\r\n");
        mymxmlDelete(pDoc);
        return -4;
    }
    strcpy(pszCopy, pszAddr);
    mymxmlDelete(pDoc);

    /* Split at the first colon: the host before it, the port after it. */
    pColon = strchr(pszCopy, ':');
    if (!pColon) {
        llMC_Log(LOG_FAIL, "llMC_Run parse http content failed, invalid xml format 8.\r\n");
        free(pszCopy);
        return -111;
    }
    *pColon = '\0';
    errno = 0;
    lPort = strtol(pColon + 1, &pEnd, 10);
    /* Port text without digits, or port 0, is refused. */
    if (pEnd == pColon + 1 || lPort == 0) {
        llMC_Log(LOG_FAIL, "llMC_Run parse http content failed, invalid xml format 9.\r\n");
        free(pszCopy);
        return -111;
    }
    if (lPort < 0 || lPort > 65535) {
        llMC_Log(LOG_FAIL, "llMC_Run parse http content failed, invalid port: %ld.\r\n", lPort);
        free(pszCopy);
        return -111;
    }
    /* With bFixCASAddr the configured address stays and only the port is taken. */
    if (!pMC->bFixCASAddr) {
        size_t n = strlen(pszCopy);
        if (n == 0 || n > MC_MAX_ADDR_LEN) {
            llMC_Log(LOG_FAIL, "llMC_Run parse http content failed, invalid addr length: %d.\r\n",
                     (int)n);
            free(pszCopy);
            return -111;
        }
        CopyCut(pMC->szCASAddr, pszCopy, MC_MAX_ADDR_LEN);
    }
    pMC->usCASPort = (uint16_t)lPort;
    free(pszCopy);

    /* The ninth redirect over the channel's life ends it with -111, even though its address has
       already been taken. */
    pMC->iRedirects++;
    if (pMC->iRedirects > MC_MAX_REDIRECTS) {
        llMC_Log(LOG_FAIL, "llMC_Run parse http content failed, too many redirects: %d.\r\n",
                 pMC->iRedirects);
        return -111;
    }
    llMC_Log(LOG_PROGRESS, "llMC_Run Register recv redirect ok.\r\n");
    return 0;
}

/* Response digest and session key from the password hash and the challenge
 * in binRegBuf; the 32-byte response record replaces the challenge. */
static int PrepareResponse(struct llMC_Channel *pMC)
{
    /* digest = MD5(password hash ‖ challenge bytes 8..39) and session key = MD5(password hash ‖
       digest). binIn is reused for the second input and wiped afterwards. */
    unsigned char binIn[48];
    unsigned char binDigest[16];
    MD5_CTX stCtx;

    memcpy(binIn, pMC->binPasswordHash, 16);
    memcpy(binIn + 16, pMC->binRegBuf + 8, 32);
    MD5Init(&stCtx);
    MD5Update(&stCtx, binIn, 48);
    MD5Final(binDigest, &stCtx);

    memcpy(binIn + 16, binDigest, 16);
    MD5Init(&stCtx);
    MD5Update(&stCtx, binIn, 32);
    MD5Final(pMC->binSessionKey, &stCtx);
    memset(binIn, 0, sizeof(binIn));

    /* DES takes the second half of the session key as its key. */
    DES_Init(&pMC->stDES, 0);
    DES_SetKey(&pMC->stDES, pMC->binSessionKey + 8);
    /* Any AES context already held is freed before a new one is made from the full session key. */
    MyAES_Free(pMC->pAES);
    pMC->pAES = MyAES_Init(pMC->binSessionKey);
    if (!pMC->pAES) {
        llMC_Log(LOG_FAIL, "llMC_Run Register MyAES_Init failed.\r\n");
        return -4;
    }
    /* The response overwrites the start of the challenge; bytes 16..31 are zero. */
    memset(pMC->binRegBuf, 0, MC_RESPONSE_LEN);
    memcpy(pMC->binRegBuf, binDigest, 16);
    pMC->iRegLen = MC_RESPONSE_LEN;
    pMC->iRegProgress = 0;
    return 0;
}

/* Fields are taken only as far as n reaches. Bytes 0..1 hold the keep-alive in seconds, 2..3 the
   connect time-out in seconds, 4 the platform flag, 6 the compression kind, 7 the priority, 8..11
   the user index, and 12..39 the CUID. */
static void TakeExtension(struct llMC_Channel *pMC, const unsigned char *p, int n)
{
    /* A zero interval or time-out would queue a keep-alive on every step or end the
       channel at the next tick: the server's 0 keeps the default. */
    if (n >= 2) {
        /* Example: bytes 00 1E give 30 seconds, that is 30000 ms. */
        const uint32_t uiKeepAlive = (uint32_t)GetU16(p) * 1000u;
        if (uiKeepAlive != 0) {
            pMC->uiKeepAlive = uiKeepAlive;
            llMC_Log(LOG_PROGRESS, "\tkeepalive interval: %dms.\r\n", (int)pMC->uiKeepAlive);
        } else {
            llMC_Log(LOG_UNUSUAL, "\tkeepalive interval 0 ignored, kept: %dms.\r\n",
                     (int)pMC->uiKeepAlive);
        }
    }
    if (n >= 4) {
        const uint32_t uiConnectTimeOut = (uint32_t)GetU16(p + 2) * 1000u;
        if (uiConnectTimeOut != 0) {
            pMC->uiConnectTimeOut = uiConnectTimeOut;
            llMC_Log(LOG_PROGRESS, "\tconnect timeout: %dms.\r\n", (int)pMC->uiConnectTimeOut);
        } else {
            llMC_Log(LOG_UNUSUAL, "\tconnect timeout 0 ignored, kept: %dms.\r\n",
                     (int)pMC->uiConnectTimeOut);
        }
    }
    if (n >= 5) {
        pMC->iIsPlatform = p[4];
        llMC_Log(LOG_PROGRESS, "\tplatform flag: %d.\r\n", pMC->iIsPlatform);
    }
    if (n >= 7) {
        pMC->iCompressAlg = p[6];
        llMC_Log(LOG_PROGRESS, "\tsupport compress alg: %d.\r\n", pMC->iCompressAlg);
    }
    if (n >= 8) {
        pMC->iPriority = p[7];
        llMC_Log(LOG_PROGRESS, "\tpriority: %d.\r\n", pMC->iPriority);
    }
    if (n >= 12) {
        pMC->uiUserIdx = GetU32(p + 8);
        pMC->bHasUserIdx = 1;
        llMC_Log(LOG_PROGRESS, "\tuseridx: %d.\r\n", (int)pMC->uiUserIdx);
    }
    /* 40 bytes is the 12-byte offset plus the 28 CUID bytes. */
    if (n >= 40) {
        /* 28 bytes on the wire with no terminator of their own. */
        memcpy(pMC->szCUID, p + 12, MC_CUID_LEN);
        pMC->szCUID[MC_CUID_LEN] = '\0';
        pMC->bHasCUID = 1;
        llMC_Log(LOG_PROGRESS, "\tcuid: %s.\r\n", pMC->szCUID);
    }
}

/* Uses the current header length, so it must run after TakeExtension has set the platform flag. */
static void PrepareRecvHeader(struct llMC_Channel *pMC)
{
    pMC->pRecvPtr = pMC->binRecvHead;
    pMC->iRecvLen = HeadLen(pMC);
    pMC->iRecvProgress = 0;
    pMC->bRecvHeader = 1;
}

static void CloseSocket(struct llMC_Channel *pMC)
{
    if (pMC->iSock >= 0) {
        MOS_CloseSocket(pMC->iSock);
        pMC->iSock = -1;
    }
}

/* Holds the application's end off for one non-blocking write or connect, so no byte
 * and no connection goes out once it is set (a check at the top of a step alone leaves
 * the time up to the call): 1 held, to be let go with MOS_ReleaseAppEnd; 0, holding
 * nothing, once the end is set. */
static int HoldBeforeTheEnd(void)
{
    /* A non-zero answer is paired with an immediate release here; a zero answer leaves the hold
       for the caller to release after its one write. */
    if (MOS_HoldAppEnd()) {
        MOS_ReleaseAppEnd();
        return 0;
    }
    return 1;
}

/* Receives iRegLen bytes into binRegBuf + iOffset. 0 complete, 1 not yet,
 * or -6. Bytes arriving keep the channel alive. */
static int RegRecv(struct llMC_Channel *pMC, int iOffset)
{
    /* A negative result becomes -6 and 0 means complete. Any other result is reported as not yet;
       every result but 1 counts as activity. */
    int r = OSU_TCPRecvDataNB(pMC->iSock, (char *)pMC->binRegBuf + iOffset, &pMC->iRegProgress,
                              pMC->iRegLen);
    if (r < 0) {
        return -6;
    }
    if (r != 1) {
        pMC->uiLastActive = llMC_Now();
    }
    return r == 0 ? 0 : 1;
}

/* Sends the rest of binRegBuf up to iRegLen. 0 complete, 1 not yet, -5, or
 * MC_ERR_CLOSED once the application has ended. */
static int RegSend(struct llMC_Channel *pMC)
{
    /* The hold covers only the non-blocking send, so the application's end waits at most for that
       one call. */
    int r;
    if (!HoldBeforeTheEnd()) {
        return MC_ERR_CLOSED;
    }
    r = OSU_TCPSendDataNB(pMC->iSock, (const char *)pMC->binRegBuf, &pMC->iRegProgress,
                          pMC->iRegLen);
    MOS_ReleaseAppEnd();
    if (r < 0) {
        return -5;
    }
    return r == 0 ? 0 : 1;
}

/* Moves registration on to iStep, which moves iLen bytes through binRegBuf. */
static void RegNextStep(struct llMC_Channel *pMC, llMC_RegStep eStep, int iLen)
{
    SetState(pMC, pMC->iStatus, eStep);
    pMC->iRegLen = iLen;
    pMC->iRegProgress = 0;
}

/* One registration step. 0 in progress (or the step finished), 1 when the
 * channel is registered, else the error code. */
static int RegisterStep(struct llMC_Channel *pMC)
{
    /* Each case moves bytes until its iRegLen is reached, then checks them and chooses the next
       step. A "not yet" from RegSend or RegRecv becomes 0 here, while their negative codes are
       passed up. */
    int r;
    switch (pMC->iRegStep) {
    case MC_REG_SEND_REQUEST:
        r = RegSend(pMC);
        if (r != 0) {
            return r < 0 ? r : 0;
        }
        llMC_Log(LOG_PROGRESS, "llMC_Run Register send regist ok.\r\n");
        /* Four bytes are enough to tell an HTTP redirect from a challenge. */
        RegNextStep(pMC, MC_REG_RECV_FIRST, 4);
        return 0;
    case MC_REG_RECV_FIRST:
        r = RegRecv(pMC, 0);
        if (r != 0) {
            return r < 0 ? r : 0;
        }
        /* A redirect starts with "HTTP"; anything else is taken as the first four challenge bytes,
           which stay in the buffer. */
        if (memcmp(pMC->binRegBuf, "HTTP", 4) == 0) {
            llMC_Log(LOG_PROGRESS, "llMC_Run Register recv redirect ok.\r\n");
            SetState(pMC, pMC->iStatus, MC_REG_RECV_REDIRECT_HEAD);
            /* The head is read again from the start of binRegBuf, over the four bytes already
               held; only its Content-Length is used. */
            pMC->iRegProgress = 0;
        } else {
            RegNextStep(pMC, MC_REG_RECV_CHALLENGE, MC_CHALLENGE_LEN - 4);
        }
        return 0;
    case MC_REG_RECV_REDIRECT_HEAD: {
        int iLen = 0;
        /* The progress before the call shows whether any byte arrived, which counts as activity
           even before the head is complete. */
        int iGot = pMC->iRegProgress;
        /* At most 4,094 characters of head and the NUL. */
        r = OSU_TCPRecvHeadNB(pMC->iSock, (char *)pMC->binRegBuf, MC_REG_BUF_SIZE - 1,
                              &pMC->iRegProgress, "\r\n\r\n");
        /* -2 means no blank line came within 4095 bytes; that ends registration with -109. */
        if (r == -2) {
            llMC_Log(LOG_FAIL, "llMC_Run Register recv http head overflow.\r\n");
            return -109;
        }
        if (r < 0) {
            return -6;
        }
        if (r == 0 || pMC->iRegProgress != iGot) {
            pMC->uiLastActive = llMC_Now();
        }
        if (r != 0) {
            return 0;
        }
        llMC_Log(LOG_PROGRESS, "llMC_Run Register recv http head ok.\r\n%s",
                 (const char *)pMC->binRegBuf);
        r = ParseRedirectHead(pMC, &iLen);
        if (r != 0) {
            return r;
        }
        RegNextStep(pMC, MC_REG_RECV_REDIRECT_BODY, iLen);
        return 0;
    }
    case MC_REG_RECV_REDIRECT_BODY:
        r = RegRecv(pMC, 0);
        if (r != 0) {
            return r < 0 ? r : 0;
        }
        /* The length is at most 4095, so the NUL fits the buffer and the document can be parsed as
           a string. */
        pMC->binRegBuf[pMC->iRegLen] = '\0';
        llMC_Log(LOG_PROGRESS, "llMC_Run Register recv http content ok.\r\n%s\r\n",
                 (const char *)pMC->binRegBuf);
        r = HandleRedirect(pMC);
        if (r != 0) {
            return r;
        }
        /* The channel reconnects to the new target. uiLastActive is reset, so each hop gets a full
           connect time-out; MC_MAX_REDIRECTS bounds the hops. */
        CloseSocket(pMC);
        SetState(pMC, MC_STATUS_CONNECTING, MC_REG_SEND_REQUEST);
        pMC->uiLastActive = llMC_Now();
        return 0;
    case MC_REG_RECV_CHALLENGE:
        /* Reads the 52 remaining bytes at offset 4, after the four read in the first step, making
           up the 56-byte challenge. */
        r = RegRecv(pMC, 4);
        if (r != 0) {
            return r < 0 ? r : 0;
        }
        llMC_Log(LOG_PROGRESS, "llMC_Run Register recv challenge ok.\r\n");
        /* The version byte must be 2; anything else ends registration with -113. */
        if (pMC->binRegBuf[0] != 2) {
            llMC_Log(LOG_FAIL, "llMC_Run Register recv challenge failed version: %d.\r\n",
                     pMC->binRegBuf[0]);
            return -113;
        }
        llMC_Log(LOG_PROGRESS, "llMC_Run Register recv status ok.\r\n");
        {
            int32_t s = GetS32(pMC->binRegBuf + 4);
            /* A non-zero status maps into the band of -300: status 7 gives -307, while status 100
               falls outside and gives -299. */
            if (s != 0) {
                llMC_Log(LOG_FAIL, "llMC_Run Register recv challenge failed status: %d.\r\n", s);
                return BandCode(s, 300, -399, -299);
            }
        }
        r = PrepareResponse(pMC);
        if (r != 0) {
            return r;
        }
        /* PrepareResponse has already set iRegLen to 32 and the progress to 0, so only the step
           changes. */
        SetState(pMC, pMC->iStatus, MC_REG_SEND_RESPONSE);
        return 0;
    case MC_REG_SEND_RESPONSE:
        r = RegSend(pMC);
        if (r != 0) {
            return r < 0 ? r : 0;
        }
        llMC_Log(LOG_PROGRESS, "llMC_Run Register send hash ok.\r\n");
        RegNextStep(pMC, MC_REG_RECV_RESULT, 4);
        return 0;
    case MC_REG_RECV_RESULT:
        r = RegRecv(pMC, 0);
        if (r != 0) {
            return r < 0 ? r : 0;
        }
        {
            /* A refused registration maps into a band one wider than the challenge's: result 100
               gives -400, and 101 gives the fallback -299. */
            int32_t res = GetS32(pMC->binRegBuf);
            if (res != 0) {
                llMC_Log(LOG_FAIL, "llMC_Run Register recv failed result: %d.\r\n", res);
                return BandCode(res, 300, -400, -299);
            }
        }
        llMC_Log(LOG_PROGRESS, "llMC_Run Register ok.\r\n");
        RegNextStep(pMC, MC_REG_RECV_EXTEND_LEN, 4);
        return 0;
    case MC_REG_RECV_EXTEND_LEN:
        r = RegRecv(pMC, 0);
        if (r != 0) {
            return r < 0 ? r : 0;
        }
        {
            /* A length of 0 means registered with the defaults. A negative length or one above
               4096 ends registration with -104; 4096 fills binRegBuf exactly. */
            int32_t n = GetS32(pMC->binRegBuf);
            if (n == 0) {
                llMC_Log(LOG_PROGRESS, "llMC_Run Register no extend param.\r\n");
                return 1;
            }
            if (n < 0 || n > MC_EXTEND_MAX_LEN) {
                llMC_Log(LOG_FAIL, "llMC_Run Register recv extend len overflow: %d.\r\n", n);
                return -104;
            }
            llMC_Log(LOG_PROGRESS, "llMC_Run Register recv extend len ok: %d.\r\n", n);
            RegNextStep(pMC, MC_REG_RECV_EXTEND, n);
        }
        return 0;
    case MC_REG_RECV_EXTEND:
        r = RegRecv(pMC, 0);
        if (r != 0) {
            return r < 0 ? r : 0;
        }
        llMC_Log(LOG_PROGRESS, "llMC_Run Register extend param ok.\r\n");
        /* iRegLen is the extension length, so TakeExtension reads only the bytes that arrived. */
        TakeExtension(pMC, pMC->binRegBuf, pMC->iRegLen);
        return 1;
    /* Reached only if the step is outside the registering steps; it ends the channel with -4. */
    default:
        return -4;
    }
}

/* ---- packets -------------------------------------------------------------- */

static void CryptBody(struct llMC_Channel *pMC, int iCrypt, unsigned char *p, int n, int bEncrypt)
{
    /* Works in place. DES and AES treat each whole block on its own, and a trailing partial block
       stays as it is. XOR uses key byte i % 16: byte 17 is XORed with key byte 1. */
    int i;
    switch (iCrypt) {
    case MC_CRYPT_DES:
        for (i = 0; i + 8 <= n; i += 8) {
            if (bEncrypt) {
                DES_Encrypt(&pMC->stDES, p + i);
            } else {
                DES_Decrypt(&pMC->stDES, p + i);
            }
        }
        break;
    case MC_CRYPT_AES:
        for (i = 0; i + 16 <= n; i += 16) {
            if (bEncrypt) {
                MyAES_Encrypt(pMC->pAES, p + i);
            } else {
                MyAES_Decrypt(pMC->pAES, p + i);
            }
        }
        break;
    case MC_CRYPT_XOR:
        for (i = 0; i < n; i++) {
            p[i] ^= pMC->binSessionKey[i % 16];
        }
        break;
    default:
        break;
    }
}

/* Layout: byte 0 is the sync byte, byte 1 version 2, byte 4 the crypt kind, byte 5 the packet
   type, byte 6 the message type, bytes 8..11 the transaction, and bytes 12..15 the body length.
   Platform headers add byte 24 kind, byte 25 flag, and the destination from byte 28. */
static void FillHeader(struct llMC_Channel *pMC, unsigned char *h, int iCrypt, int iPktType,
                       int iMsgType, uint32_t uiTrans, int iBodyLen, int iReqKind, int iReqFlag,
                       const char *pszDstID)
{
    memset(h, 0, (size_t)HeadLen(pMC));
    h[0] = pMC->iIsPlatform ? '#' : '$';
    h[1] = 2;
    h[4] = (unsigned char)iCrypt;
    h[5] = (unsigned char)iPktType;
    h[6] = (unsigned char)iMsgType;
    PutU32(h + 8, uiTrans);
    PutU32(h + 12, (uint32_t)iBodyLen);
    if (pMC->iIsPlatform) {
        h[24] = (unsigned char)iReqKind;
        h[25] = (unsigned char)iReqFlag;
        if (pszDstID) {
            /* 28 + 47 characters + NUL = 76, exactly the platform header. */
            CopyCut((char *)h + 28, pszDstID, MC_MAX_DSTID_LEN);
        }
    }
}

/* A keep-alive is a bare header with transaction 0 and no body. */
static int QueueKeepAlive(struct llMC_Channel *pMC)
{
    MC_Packet *pPkt = NewPacket(HeadLen(pMC), 0);
    if (!pPkt) {
        return -4;
    }
    FillHeader(pMC, pPkt->pBuf, MC_CRYPT_NONE, MC_PKT_KEEPALIVE, 0, 0, 0, 0, 0, "");
    pPkt->uiCreateTime = llMC_Now();
    List_PushBack(&pMC->stSendList, pPkt);
    return 0;
}

/* Logs at 9216, 10240 and every further 1024 packets, never at 8192 or below. */
static void WarnLongList(int iMsgType, MOS_LIST *pList)
{
    int n = List_Count(pList);
    if (n > 8192 && n % 1024 == 0) {
        llMC_Log(LOG_UNUSUAL, "llMC_Run OnRecvBody Pakcet List(%d) TOO LONG: %d.\r\n", iMsgType, n);
    }
}

/* Notifications wait until the owner reads them, within the bounds of llMC.h: past
 * them the oldest go first, the running count of those dropped in the log (at the
 * first, at each power of two and at every 4096th, so a flood writes few lines). */
static void QueueNotify(struct llMC_Channel *pMC, MC_Packet *pPkt)
{
    /* The count bound and the byte bound both drop from the front. The List_Count > 1 test keeps
       the newest notification even when it alone is over the byte bound. */
    List_PushBack(&pMC->stNotifyList, pPkt);
    pMC->iNotifyBytes += pPkt->iBodyLen;
    while (List_Count(&pMC->stNotifyList) > MC_NOTIFY_KEEP ||
           (pMC->iNotifyBytes > MC_NOTIFY_KEEP_BYTES && List_Count(&pMC->stNotifyList) > 1)) {
        MC_Packet *pOld = (MC_Packet *)List_PopFront(&pMC->stNotifyList);
        uint32_t n;
        pMC->iNotifyBytes -= pOld->iBodyLen;
        FreePacket(pOld);
        n = ++pMC->uiNotifyDropped;
        /* n & (n - 1) is 0 for powers of two, so lines appear at 1, 2, 4, ... 4096, 8192, then
           12288, 16384 and so on. */
        if ((n & (n - 1)) == 0 || n % 4096 == 0) {
            llMC_Log(LOG_UNUSUAL,
                     "llMC_Run OnRecvBody notify list full: %u oldest dropped so far.\r\n", n);
        }
    }
}

/* A queue that nothing reads keeps at most a couple of packets. */
static void FileBounded(struct llMC_Channel *pMC, MOS_LIST *pList, MC_Packet *pPkt,
                        const char *pszDrop)
{
    (void)pMC;
    /* When the list already holds two, the new packet is freed; the first two stay. */
    if (List_Count(pList) >= MC_REPORT_KEEP) {
        llMC_Log(LOG_UNUSUAL, "%s", pszDrop);
        FreePacket(pPkt);
        return;
    }
    List_PushBack(pList, pPkt);
}

/* Checks the received header field by field; any refusal returns a negative code that ends the
   channel. On success it allocates the packet and switches to reading the body. */
static int OnRecvHeader(struct llMC_Channel *pMC)
{
    const unsigned char *h = pMC->binRecvHead;
    int iHead = HeadLen(pMC);
    unsigned char ucSync = pMC->iIsPlatform ? '#' : '$';
    int32_t iLen;
    MC_Packet *pPkt;

    if (h[0] != ucSync) {
        llMC_Log(LOG_FAIL, "llMC_Run OnRecvHeader unkown sync flag: %c %02X.\r\n",
                 isprint(h[0]) ? h[0] : '?', h[0]);
        if (pMC->iIsPlatform) {
            OSULog_PrintMemory(h, iHead);
        }
        return -201;
    }
    if (h[1] != 2) {
        llMC_Log(LOG_FAIL, "llMC_Run OnRecvHeader unkown version: %d.\r\n", h[1]);
        return -202;
    }
    /* Crypt kinds above MC_CRYPT_XOR are refused. */
    if (h[4] > MC_CRYPT_XOR) {
        llMC_Log(LOG_FAIL, "llMC_Run OnRecvHeader CtrlFlag:%d.\r\n", h[4]);
        return -203;
    }
    /* A keep-alive is a header only; the next header is read at once and nothing is filed. */
    if (h[5] == MC_PKT_KEEPALIVE) {
        llMC_Log(LOG_UNUSUAL, "llMC_Run OnRecvHeader keepalive in.\r\n");
        PrepareRecvHeader(pMC);
        return 0;
    }
    if (h[5] != MC_PKT_MESSAGE) {
        llMC_Log(LOG_FAIL, "llMC_Run OnRecvHeader unkown packet type: %d.\r\n", h[5]);
        return -206;
    }
    /* Only message types 2 to 6 are accepted; a request (1) from the peer is refused with -204. */
    if (h[6] < MC_MSG_RESPONSE || h[6] > 6) {
        llMC_Log(LOG_FAIL, "llMC_Run OnRecvHeader unkown msgtype: %d.\r\n", h[6]);
        return -204;
    }
    iLen = GetS32(h + 12);
    /* The length is checked before anything is allocated for it. */
    if (iLen < 0 || iLen > MC_MAX_RECV_BODY) {
        llMC_Log(LOG_FAIL, "llMC_Run OnRecvHeader packetlen overflow: %d.\r\n", iLen);
        return -205;
    }
    pPkt = NewPacket(iHead, iLen);
    if (!pPkt) {
        llMC_Log(LOG_FAIL, "llMC_Run OnRecvHeader malloc failed: %d.\r\n", iLen);
        return -4;
    }
    memcpy(pPkt->pBuf, h, (size_t)iHead);
    /* The transaction number keys the response to its waiting marker. */
    pPkt->iKey = (int32_t)GetU32(h + 8);
    pPkt->iType = h[6];
    pPkt->uiCreateTime = llMC_Now();
    pMC->pRecvPacket = pPkt;
    pMC->pRecvPtr = pPkt->pBody;
    pMC->iRecvLen = iLen;
    pMC->iRecvProgress = 0;
    pMC->bRecvHeader = 0;
    return 0;
}

static int OnRecvBody(struct llMC_Channel *pMC)
{
    /* Decrypts the finished body and files it by message type; ownership of the packet passes to a
       list or it is freed. */
    MC_Packet *pPkt = pMC->pRecvPacket;
    int iCrypt = pPkt->pBuf[4];
    int iMsgType = pPkt->pBuf[6];
    int iLen = pPkt->iBodyLen;

    pMC->pRecvPacket = NULL;
    /* The next header read is prepared first, so it is in place even when this packet is refused. */
    PrepareRecvHeader(pMC);

    /* Encrypted bodies must be whole blocks: DES a multiple of 8, AES and XOR a multiple of 16,
       otherwise -207. */
    if ((iCrypt == MC_CRYPT_DES && iLen % 8 != 0) ||
        ((iCrypt == MC_CRYPT_AES || iCrypt == MC_CRYPT_XOR) && iLen % 16 != 0)) {
        llMC_Log(LOG_FAIL, "llMC_Run OnRecvBody invalid length: %d.\r\n", iLen);
        FreePacket(pPkt);
        return -207;
    }
    /* Replies are accepted in whatever crypt kind the server chose. */
    CryptBody(pMC, iCrypt, pPkt->pBody, iLen, 0);

    switch (iMsgType) {
    case MC_MSG_RESPONSE:
        /* Without a waiting marker, the response belongs to a request that timed out, was
           cancelled, was sent without wanting one, or never existed. */
        if (!List_FindByKey(&pMC->stWaitList, pPkt->iKey)) {
            llMC_Log(LOG_UNUSUAL,
                     "llMC_Run OnRecvBody recved unsend(or timeout) transaction: %d.\r\n",
                     pPkt->iKey);
            FreePacket(pPkt);
            break;
        }
        if (List_FindByKey(&pMC->stResponseList, pPkt->iKey)) {
            /* A request takes one response; a repeat would stay queued for
             * the channel's life and answer the next request that comes
             * round to the same number. */
            llMC_Log(LOG_UNUSUAL, "llMC_Run OnRecvBody recved repeated transaction: %d.\r\n",
                     pPkt->iKey);
            FreePacket(pPkt);
            break;
        }
        List_PushBack(&pMC->stResponseList, pPkt);
        WarnLongList(iMsgType, &pMC->stResponseList);
        break;
    case MC_MSG_NOTIFY: QueueNotify(pMC, pPkt); break;
    case MC_MSG_REPORT:
        FileBounded(pMC, &pMC->stReportList, pPkt, "llMC_Run OnRecvBody recv report drop.\r\n");
        break;
    default: /* 5 and 6 */
        FileBounded(pMC, &pMC->stOtherList, pPkt, "llMC_Run OnRecvBody recv other drop.\r\n");
        break;
    }
    return 0;
}

/* Reads as much as is available: a header, then its body, then the next header, until the socket
   has no more or a packet is refused. */
static int RecvPackets(struct llMC_Channel *pMC)
{
    for (;;) {
        int r;
        if (pMC->iRecvLen > 0) {
            r = OSU_TCPRecvDataNB(pMC->iSock, (char *)pMC->pRecvPtr, &pMC->iRecvProgress,
                                  pMC->iRecvLen);
            if (r < 0) {
                /* Any read failure while registered ends the channel as closed, where registration
                   would give -6. */
                return MC_ERR_CLOSED;
            }
            if (r != 1) {
                pMC->uiLastActive = llMC_Now();
            }
            if (r != 0) {
                return 0;
            }
        }
        /* An empty body (length 0) completes at once and is filed empty. */
        r = pMC->bRecvHeader ? OnRecvHeader(pMC) : OnRecvBody(pMC);
        if (r != 0) {
            return r;
        }
    }
}

/* Tells the request write observer of a request whose first byte goes on the wire now,
 * with its body as it was before encryption. */
static void ObserveRequestWrite(struct llMC_Channel *pMC, const MC_Packet *pPkt)
{
    /* Decrypts a copy with a NUL after it; the padding zeros end the text where the caller's body
       ended. Keep-alives and other packet types are skipped. */
    llMC_RequestWriteObserver pfnObserver = atomic_load(&s_pfnRequestWritten);
    const unsigned char *h = pPkt->pBuf;
    unsigned char *pText;
    if (!pfnObserver || h[5] != MC_PKT_MESSAGE || h[6] != MC_MSG_REQUEST) {
        return;
    }
    pText = (unsigned char *)calloc(1, (size_t)pPkt->iBodyLen + 1);
    if (!pText) {
        return;
    }
    memcpy(pText, pPkt->pBody, (size_t)pPkt->iBodyLen);
    CryptBody(pMC, h[4], pText, pPkt->iBodyLen, 0);
    pfnObserver(GetU32(h + 8), (const char *)pText);
    free(pText);
}

/* Writes queued packets in order until the list is empty or the socket takes no more; a partly
   written packet resumes at the next step. */
static int SendPackets(struct llMC_Channel *pMC)
{
    for (;;) {
        int iBefore;
        int r;
        if (!pMC->pSendPacket) {
            pMC->pSendPacket = (MC_Packet *)List_PopFront(&pMC->stSendList);
            if (!pMC->pSendPacket) {
                return 0;
            }
            pMC->iSendLen = pMC->pSendPacket->iHeadLen + pMC->pSendPacket->iBodyLen;
            pMC->iSendProgress = 0;
        }
        iBefore = pMC->iSendProgress;
        if (!HoldBeforeTheEnd()) {
            return MC_ERR_CLOSED;
        }
        /* No byte of this packet has gone out yet, so the observer sees it before its first byte
           leaves. */
        if (iBefore == 0) {
            ObserveRequestWrite(pMC, pMC->pSendPacket);
        }
        r = OSU_TCPSendDataNB(pMC->iSock, (const char *)pMC->pSendPacket->pBuf,
                              &pMC->iSendProgress, pMC->iSendLen);
        MOS_ReleaseAppEnd();
        if (r < 0) {
            return -5;
        }
        /* Any progress counts as sending, which holds back keep-alives. */
        if (r == 0 || pMC->iSendProgress != iBefore) {
            pMC->uiLastSend = llMC_Now();
        }
        if (r != 0) {
            return 0;
        }
        FreePacket(pMC->pSendPacket);
        pMC->pSendPacket = NULL;
    }
}

/* ---- the state machine ----------------------------------------------------- */

/* Starts the tunnel to the access server through the proxy. 1 started, 0 failed. */
static int ConnectByProxy(struct llMC_Channel *pMC)
{
    /* "host:port" needs at most 247 + 1 + 5 digits + NUL = 254 bytes, which fits 255. */
    char szDest[MC_MAX_ADDR_LEN + 8];
    char szProxy[MC_MAX_ADDR_LEN + 8];

    llMC_Log(LOG_PROGRESS, "llMC_Run ConnectByProxy: dest=%s:%d.\r\n", pMC->szCASAddr,
             pMC->usCASPort);
    snprintf(szDest, sizeof(szDest), "%s:%d", pMC->szCASAddr, pMC->usCASPort);
    snprintf(szProxy, sizeof(szProxy), "%s:%d", pMC->szProxyAddr, pMC->usProxyPort);
    /* Any earlier tunnel, one left before a redirect for example, is deleted before a new one is
       made. */
    Proxy_Delete(pMC->hProxy);
    pMC->hProxy = NULL;
    return Proxy_Create(&pMC->hProxy, pMC->szProxyType, szDest, szProxy, pMC->szProxyUser,
                        pMC->szProxyPassword);
}

/* Starts a connection, either through the proxy or directly by address. On success it moves to
   probing; a failed connect sets -2. */
static void StepConnect(struct llMC_Channel *pMC)
{
    uint32_t uiIP;
    char szIP[16];
    int iSize = MC_SOCK_BUF;

    if (pMC->bByProxy) {
        if (!ConnectByProxy(pMC)) {
            llMC_Log(LOG_FAIL, "llMC_doRun connect failed.\r\n");
            SetError(pMC, -2);
            return;
        }
    } else {
        uiIP = DNS_Resolve(pMC->szCASAddr);
        /* A failed resolve sets no error: the next step tries again until the connect time-out
           ends the channel with -3. */
        if (uiIP == 0 || uiIP == 0xFFFFFFFFu) {
            return;
        }
        MOS_IPToString(uiIP, szIP);
        llMC_Log(LOG_PROGRESS, "llMC_Run Connect: ip=%s port=%d.\r\n", szIP, pMC->usCASPort);
        /* The resolve may have taken long: the end may have come meanwhile. */
        if (!HoldBeforeTheEnd()) {
            SetError(pMC, MC_ERR_CLOSED);
            return;
        }
        pMC->iSock = MOS_TCPConnectNB(uiIP, pMC->usCASPort);
        MOS_ReleaseAppEnd();
        if (pMC->iSock < 0) {
            pMC->iSock = -1;
            llMC_Log(LOG_FAIL, "llMC_doRun connect failed.\r\n");
            SetError(pMC, -2);
            return;
        }
        setsockopt(pMC->iSock, SOL_SOCKET, SO_RCVBUF, &iSize, sizeof(iSize));
        setsockopt(pMC->iSock, SOL_SOCKET, SO_SNDBUF, &iSize, sizeof(iSize));
    }
    llMC_Log(LOG_PROGRESS, "llMC_doRun connect ok.\r\n");
    pMC->uiLastActive = llMC_Now();
    /* The registration step is kept; StepProbe sets it when the connection completes. */
    SetState(pMC, MC_STATUS_PROBING, pMC->iRegStep);
}

static void StepProbe(struct llMC_Channel *pMC)
{
    int r;
    if (pMC->bByProxy) {
        /* Any outcome of the tunnel but "established" or "not yet" is one
         * failed connection to the channel. */
        r = Proxy_Probe(pMC->hProxy);
        if (r == 1) {
            return;
        }
        if (r != 0) {
            llMC_Log(LOG_FAIL, "llMC_doRun connect probe failed.\r\n");
            SetError(pMC, -2);
            return;
        }
        /* The socket is taken over from the tunnel before the tunnel object is deleted. */
        pMC->iSock = Proxy_GetSocket(pMC->hProxy);
        Proxy_Delete(pMC->hProxy);
        pMC->hProxy = NULL;
    } else {
        r = MOS_TCPConnectProbeEx(pMC->iSock);
        if (r == 1) {
            return;
        }
        if (r != 0) {
            llMC_Log(LOG_FAIL, "llMC_doRun connect probe failed.\r\n");
            /* The probe's own codes are mapped onto the channel's: -4, -3 and -2 each have their
               own code, and the rest become -2. */
            SetError(pMC, r == -4 ? -9 : r == -3 ? -10 : r == -2 ? -8 : -2);
            return;
        }
    }
    llMC_Log(LOG_PROGRESS, "llMC_doRun connect probe ok.\r\n");
    /* Both clocks restart, so neither the connect time-out nor the keep-alive counts the time
       spent connecting. */
    pMC->uiLastActive = pMC->uiLastSend = llMC_Now();
    r = BuildRegisterRequest(pMC);
    if (r != 0) {
        SetError(pMC, r);
        return;
    }
    SetState(pMC, MC_STATUS_REGISTERING, MC_REG_SEND_REQUEST);
}

/* Runs one step of the channel under the caller's lock. Before registration, errors stay in iError
   for llMC_GetConnectStatus; once registered, the error is returned. */
static int llMC_doRun(struct llMC_Channel *pMC)
{
    uint32_t uiNow = llMC_Now();
    /* Applies in every state. Once registered, only incoming bytes refresh uiLastActive, so a
       silent server ends the channel after uiConnectTimeOut. Here the -3 is stored directly. */
    if (uiNow - pMC->uiLastActive > pMC->uiConnectTimeOut) {
        llMC_Log(LOG_FAIL, "llMC_doRun timeout: status=%d diff=%d.\r\n", (int)pMC->iStatus,
                 (int)(uiNow - pMC->uiLastRun));
        pMC->iError = -3;
    }
    pMC->uiLastRun = uiNow;
    /* Once the application has ended, the channel ends at its next step as a
     * connection closed under it would: nothing waits on the wire any more. */
    if (pMC->iError == 0 && MOS_GetAppEnded()) {
        llMC_Log(LOG_FAIL, "llMC_doRun application ended: status=%d.\r\n", (int)pMC->iStatus);
        pMC->iError = MC_ERR_CLOSED;
    }

    if (pMC->iError == 0) {
        /* At most one keep-alive per interval, and only when nothing else waits to be sent;
           uiLastSend is moved on as it is queued. */
        if (pMC->iStatus == MC_STATUS_REGISTERED && uiNow - pMC->uiLastSend > pMC->uiKeepAlive &&
            List_Count(&pMC->stSendList) == 0) {
            if (QueueKeepAlive(pMC) != 0) {
                SetError(pMC, -4);
            } else {
                pMC->uiLastSend = uiNow;
                llMC_Log(LOG_PROGRESS, "llMC_doRun send keepalive.\r\n");
            }
        }
        /* An error set by the keep-alive or at the top selects MC_STATUS_NONE, so no step runs. */
        switch (pMC->iError == 0 ? pMC->iStatus : MC_STATUS_NONE) {
        case MC_STATUS_CONNECTING:
            StepConnect(pMC);
            break;
        case MC_STATUS_PROBING:
            StepProbe(pMC);
            break;
        case MC_STATUS_REGISTERING: {
            int r = RegisterStep(pMC);
            if (r < 0) {
                SetError(pMC, r);
            } else if (r == 1) {
                /* The header read is prepared only now, because the extension may have changed the
                   header length. */
                PrepareRecvHeader(pMC);
                SetState(pMC, MC_STATUS_REGISTERED, pMC->iRegStep);
            }
            break;
        }
        case MC_STATUS_REGISTERED: {
            int r = RecvPackets(pMC);
            if (r != 0) {
                SetError(pMC, r);
                break;
            }
            r = SendPackets(pMC);
            if (r != 0) {
                SetError(pMC, r);
            }
            break;
        }
        case MC_STATUS_NONE:
            break;
        }
    }
    /* Errors before registration return 0 here; the caller reads them from iError. */
    if (pMC->iError != 0 && pMC->iStatus == MC_STATUS_REGISTERED) {
        llMC_Log(LOG_FAIL, "llMC_doRun errorno: %d.\r\n", pMC->iError);
        return pMC->iError;
    }
    return 0;
}

/* ---- operations ------------------------------------------------------------ */

/* Takes the channel's lock for work that needs a registered channel. Returns 0
 * with the lock held, or 4 with the lock released when the channel is not
 * registered. */
static int LockRegistered(struct llMC_Channel *pMC, const char *pszWho)
{
    /* Returns 4 whenever the channel is not registered, so calls made while connecting, or after a
       failed connection, answer 4. */
    MOSMutex_Lock(pMC->hMutex);
    if (pMC->iStatus != MC_STATUS_REGISTERED) {
        llMC_Log(LOG_FAIL, "%s invalid status: %d.\r\n", pszWho, (int)pMC->iStatus);
        MOSMutex_Unlock(pMC->hMutex);
        return 4;
    }
    return 0;
}

/* LockRegistered, then gives the connection its turn. Returns 0 with the lock
 * held; any other value is the caller's result, with the lock released. */
static int LockRegisteredAndRun(struct llMC_Channel *pMC, const char *pszWho)
{
    /* Running a step first means an error the connection has hit is reported before the caller's
       own work. */
    int r = LockRegistered(pMC, pszWho);

    if (r != 0) {
        return r;
    }
    r = llMC_doRun(pMC);
    if (r != 0) {
        llMC_Log(LOG_FAIL, "%s llMC_doRun failed: %d.\r\n", pszWho, r);
        MOSMutex_Unlock(pMC->hMutex);
        return r;
    }
    return 0;
}

/* The out-parameters every receive call fills. */
static int CheckRecvArgs(const char *pszWho, char **ppMsgBody, int *piBodyLen)
{
    if (!ppMsgBody) {
        llMC_Log(LOG_FAIL, "%s invalid ppMsgBody.\r\n", pszWho);
        return 2;
    }
    if (!piBodyLen) {
        llMC_Log(LOG_FAIL, "%s invalid piBodyLen.\r\n", pszWho);
        return 2;
    }
    return 0;
}

/* Each call runs one step. The result is 0 once registered, 1 while still connecting or
   registering, and otherwise the negative error. */
int llMC_GetConnectStatus(MC_HANDLE hMC)
{
    int r;
    if (!hMC) {
        return 2;
    }
    MOSMutex_Lock(hMC->hMutex);
    r = llMC_doRun(hMC);
    if (r != 0) {
        llMC_Log(LOG_FAIL, "llMC_GetConnectStatus llMC_doRun failed: %d.\r\n", r);
    } else if (hMC->iStatus == MC_STATUS_REGISTERED) {
        r = 0;
    } else if (hMC->iError != 0) {
        llMC_Log(LOG_FAIL, "llMC_GetConnectStatus errorno: %d.\r\n", hMC->iError);
        r = hMC->iError;
    } else {
        r = 1;
    }
    MOSMutex_Unlock(hMC->hMutex);
    return r;
}

/* The time-out is checked when a response is looked for, so a new value applies to requests
   already waiting. */
int llMC_SetRequestTimeOut(MC_HANDLE hMC, uint32_t uiTimeOutMs)
{
    if (!hMC) {
        return 2;
    }
    MOSMutex_Lock(hMC->hMutex);
    hMC->uiRequestTimeOut = uiTimeOutMs;
    MOSMutex_Unlock(hMC->hMutex);
    return 0;
}

int llMC_GetIsPlatform(MC_HANDLE hMC, int *piIsPlatform)
{
    int r;
    if (!hMC || !piIsPlatform) {
        return 2;
    }
    r = LockRegistered(hMC, "llMC_GetIsPlatform");
    if (r != 0) {
        return r;
    }
    *piIsPlatform = hMC->iIsPlatform;
    MOSMutex_Unlock(hMC->hMutex);
    return 0;
}

int llMC_GetPriority(MC_HANDLE hMC, int *piPriority)
{
    int r;
    if (!hMC || !piPriority) {
        return 2;
    }
    r = LockRegistered(hMC, "llMC_GetPriority");
    if (r != 0) {
        return r;
    }
    *piPriority = hMC->iPriority;
    MOSMutex_Unlock(hMC->hMutex);
    return 0;
}

/* A plain request wants its response and carries flag 0. */
int llMC_SendRequest(MC_HANDLE hMC, int iReqKind, const char *pszDstID, const char *pMsgBody,
                     int iBodyLen, int iCrypt, uint32_t *puiTransID)
{
    return llMC_doSendRequest(hMC, iReqKind, pszDstID, pMsgBody, iBodyLen, iCrypt, puiTransID,
                              1, 0);
}

/* Validates, encrypts and queues one request, then runs a step so it may go out at once. The
   transaction number goes to *puiTransID only when the result is 0. */
int llMC_doSendRequest(MC_HANDLE hMC, int iReqKind, const char *pszDstID, const char *pMsgBody,
                       int iBodyLen, int iCrypt, uint32_t *puiTransID, int bNeedResponse,
                       int iReqFlag)
{
    MC_Packet *pPkt;
    int iPadded;
    int r;
    uint32_t uiTrans;

    if (!hMC) {
        llMC_Log(LOG_FAIL, "llMC_doSendRequest invalid handle.\r\n");
        return 2;
    }
    if (!pszDstID) {
        llMC_Log(LOG_FAIL, "llMC_doSendRequest invalid pszDstID.\r\n");
        return 2;
    }
    if (!pMsgBody) {
        llMC_Log(LOG_FAIL, "llMC_doSendRequest invalid pMsgBody.\r\n");
        return 2;
    }
    /* The upper bound keeps iBodyLen + 15 from overflowing in the padding below. */
    if (iBodyLen < 1 || iBodyLen > INT_MAX - 16) {
        llMC_Log(LOG_FAIL, "llMC_doSendRequest invalid iBodyLen: %d.\r\n", iBodyLen);
        return 2;
    }
    if (!puiTransID) {
        llMC_Log(LOG_FAIL, "llMC_doSendRequest invalid puiTransID.\r\n");
        return 2;
    }
    if (iCrypt < MC_CRYPT_NONE || iCrypt > MC_CRYPT_XOR) {
        llMC_Log(LOG_FAIL, "llMC_doSendRequest invalid iCrypt:%d.\r\n", iCrypt);
        return 2;
    }

    r = LockRegisteredAndRun(hMC, "llMC_doSendRequest");
    if (r != 0) {
        return r;
    }
    /* More than iSendListLimit packets waiting gives 1, and the request is not queued. */
    if (List_Count(&hMC->stSendList) > hMC->iSendListLimit) {
        llMC_Log(LOG_UNUSUAL, "llMC_doSendRequest send list overflow: %d.\r\n",
                 List_Count(&hMC->stSendList));
        MOSMutex_Unlock(hMC->hMutex);
        return 1;
    }
    /* Rounded up to 16 bytes for every crypt kind: 20 bytes become 32, and 16 stay 16. */
    iPadded = (iBodyLen + 15) / 16 * 16;
    pPkt = NewPacket(HeadLen(hMC), iPadded);
    if (!pPkt) {
        llMC_Log(LOG_FAIL, "llMC_doSendRequest malloc failed.\r\n");
        MOSMutex_Unlock(hMC->hMutex);
        return -4;
    }
    uiTrans = hMC->uiTransCounter;
    FillHeader(hMC, pPkt->pBuf, iCrypt, MC_PKT_MESSAGE, MC_MSG_REQUEST, uiTrans, iPadded, iReqKind,
               iReqFlag, pszDstID);
    memcpy(pPkt->pBody, pMsgBody, (size_t)iBodyLen);
    /* The body is logged before encryption; NewPacket's extra NUL ends the string. */
    OSULog_LevelPrintf("[%s] llMC_doSendRequest ok: trans=%d\r\n%s.\r\n", "llmc_msg",
                       (int)uiTrans, (const char *)pPkt->pBody);
    CryptBody(hMC, iCrypt, pPkt->pBody, iPadded, 1);
    pPkt->iKey = (int32_t)uiTrans;
    pPkt->uiCreateTime = llMC_Now();

    /* The marker is queued before the request, so a response that arrives at once is kept. */
    if (bNeedResponse) {
        MC_Waiting *pWait = (MC_Waiting *)calloc(1, sizeof(MC_Waiting));
        if (!pWait) {
            llMC_Log(LOG_FAIL, "llMC_doSendRequest malloc failed.\r\n");
            FreePacket(pPkt);
            MOSMutex_Unlock(hMC->hMutex);
            return -4;
        }
        pWait->iKey = (int32_t)uiTrans;
        /* The request time-out counts from this queue time. */
        pWait->uiQueued = pPkt->uiCreateTime;
        List_PushBack(&hMC->stWaitList, pWait);
        if (List_Count(&hMC->stWaitList) > 8192 && List_Count(&hMC->stWaitList) % 1024 == 0) {
            llMC_Log(LOG_UNUSUAL, "llMC_doSendRequest stSendRequestPacketList TOO LONG: %d.\r\n",
                     List_Count(&hMC->stWaitList));
        }
    } else {
        llMC_Log(LOG_PROGRESS, "llMC_doSendRequest Send NoResponse Transaction: %d.\r\n",
                 (int)uiTrans);
    }
    /* Once queued, the packet belongs to the channel, which frees it after writing it or at
       deletion. The step run below may send it before the call returns; an error of that step
       shows at the next call. */
    List_PushBack(&hMC->stSendList, pPkt);
    *puiTransID = uiTrans;
    hMC->uiTransCounter++;
    /* After 0xFFFFFFFE is used, the counter passes 0xFFFFFFFF and goes on at 0. */
    if (hMC->uiTransCounter == 0xFFFFFFFFu) {
        /* 0xFFFFFFFF is never used as a transaction number. */
        hMC->uiTransCounter++;
    }
    (void)llMC_doRun(hMC);
    MOSMutex_Unlock(hMC->hMutex);
    return 0;
}

/* Detaches a received packet's buffer for the caller. */
static void HandOut(MC_Packet *pPkt, char **ppMsgBody, int *piBodyLen, int *piCrypt)
{
    *ppMsgBody = (char *)pPkt->pBody;
    *piBodyLen = pPkt->iBodyLen;
    if (piCrypt) {
        *piCrypt = pPkt->pBuf[4];
    }
    /* Only the record is freed. pBuf now belongs to the caller through pBody and must go back
       through llMC_FreeBody. */
    free(pPkt);
}

/* 0 with the body, 1 while nothing has come, 3 once the time-out has passed (the marker is then
   gone), and 2 for an unknown transaction. */
int llMC_RecvResponse(MC_HANDLE hMC, uint32_t uiTransID, char **ppMsgBody, int *piBodyLen,
                      int *piCrypt)
{
    MC_Waiting *pWait;
    MC_Packet *pPkt;
    int r;

    if (!hMC) {
        return 2;
    }
    r = CheckRecvArgs("llMC_RecvResponse", ppMsgBody, piBodyLen);
    if (r != 0) {
        return r;
    }
    r = LockRegisteredAndRun(hMC, "llMC_RecvResponse");
    if (r != 0) {
        return r;
    }
    /* Without a marker the number is unknown: it was already answered, timed out, cancelled, or
       never issued. */
    pWait = (MC_Waiting *)List_FindByKey(&hMC->stWaitList, (int32_t)uiTransID);
    if (!pWait) {
        llMC_Log(LOG_FAIL, "llMC_RecvResponse invalid uiTransID: %d.\r\n", (int)uiTransID);
        MOSMutex_Unlock(hMC->hMutex);
        return 2;
    }
    pPkt = (MC_Packet *)List_FindByKey(&hMC->stResponseList, (int32_t)uiTransID);
    if (pPkt) {
        List_Remove(&hMC->stResponseList, pPkt);
        List_Remove(&hMC->stWaitList, pWait);
        FreeWaiting(pWait);
        OSULog_LevelPrintf("[%s] llMC_RecvResponse ok: trans=%d\r\n%s.\r\n", "llmc_msg",
                           (int)uiTransID, (const char *)pPkt->pBody);
        HandOut(pPkt, ppMsgBody, piBodyLen, piCrypt);
        MOSMutex_Unlock(hMC->hMutex);
        return 0;
    }
    /* Checked only when no response is queued, so a response that came in time is still handed out
       after the time-out. */
    if (llMC_Now() - pWait->uiQueued > hMC->uiRequestTimeOut) {
        llMC_Log(LOG_FAIL, "llMC_RecvResponse timeout: %d.\r\n", (int)uiTransID);
        List_Remove(&hMC->stWaitList, pWait);
        FreeWaiting(pWait);
        MOSMutex_Unlock(hMC->hMutex);
        return 3;
    }
    MOSMutex_Unlock(hMC->hMutex);
    return 1;
}

/* Needs no registered channel and runs no step; it only removes what is held for the transaction. */
int llMC_CancelResponse(MC_HANDLE hMC, uint32_t uiTransID)
{
    MC_Waiting *pWait;
    MC_Packet *pPkt;

    if (!hMC) {
        return 2;
    }
    MOSMutex_Lock(hMC->hMutex);
    pWait = (MC_Waiting *)List_FindByKey(&hMC->stWaitList, (int32_t)uiTransID);
    if (!pWait) {
        MOSMutex_Unlock(hMC->hMutex);
        return 2;
    }
    List_Remove(&hMC->stWaitList, pWait);
    FreeWaiting(pWait);
    /* A response that came meanwhile goes with it; a later one finds no marker and
     * is dropped as a late one is. */
    pPkt = (MC_Packet *)List_FindByKey(&hMC->stResponseList, (int32_t)uiTransID);
    if (pPkt) {
        List_Remove(&hMC->stResponseList, pPkt);
        FreePacket(pPkt);
    }
    llMC_Log(LOG_PROGRESS, "llMC_CancelResponse: %d.\r\n", (int)uiTransID);
    MOSMutex_Unlock(hMC->hMutex);
    return 0;
}

/* Hands out the oldest notification; 1 when none waits. */
int llMC_RecvNotify(MC_HANDLE hMC, char **ppMsgBody, int *piBodyLen, int *piCrypt)
{
    MC_Packet *pPkt;
    int r;

    if (!hMC) {
        return 2;
    }
    r = CheckRecvArgs("llMC_RecvNotify", ppMsgBody, piBodyLen);
    if (r != 0) {
        return r;
    }
    r = LockRegisteredAndRun(hMC, "llMC_RecvNotify");
    if (r != 0) {
        return r;
    }
    pPkt = (MC_Packet *)List_PopFront(&hMC->stNotifyList);
    if (!pPkt) {
        MOSMutex_Unlock(hMC->hMutex);
        return 1;
    }
    hMC->iNotifyBytes -= pPkt->iBodyLen;
    OSULog_LevelPrintf("[%s] llMC_RecvNotify ok:\r\n%s.\r\n", "llmc_msg",
                       (const char *)pPkt->pBody);
    HandOut(pPkt, ppMsgBody, piBodyLen, piCrypt);
    MOSMutex_Unlock(hMC->hMutex);
    return 0;
}

/* ---- used by the blocking layer --------------------------------------------- */

void llMC_FreeBody(MC_HANDLE hMC, char *pMsgBody)
{
    if (!hMC) {
        llMC_Log(LOG_FAIL, "MC_Free invalid handle.\r\n");
        return;
    }
    if (pMsgBody) {
        /* The header length must be the one in force when the packet was made, since the body sits
           that far into its buffer. */
        free(pMsgBody - HeadLen(hMC));
    }
}

/* Takes no lock; every owned packet, marker, context, tunnel and socket is freed here. */
void llMC_Delete(MC_HANDLE hMC)
{
    if (!hMC) {
        llMC_Log(LOG_FAIL, "MC_Delete invalid handle.\r\n");
        return;
    }
    MyAES_Free(hMC->pAES);
    FreePacket(hMC->pSendPacket);
    FreePacket(hMC->pRecvPacket);
    List_Clear(&hMC->stSendList, FreePacket);
    List_Clear(&hMC->stWaitList, FreeWaiting);
    List_Clear(&hMC->stResponseList, FreePacket);
    List_Clear(&hMC->stNotifyList, FreePacket);
    List_Clear(&hMC->stOtherList, FreePacket);
    List_Clear(&hMC->stReportList, FreePacket);
    MOSMutex_Delete(hMC->hMutex);
    Proxy_Delete(hMC->hProxy);
    CloseSocket(hMC);
    /* Secrets are wiped before the memory is freed. */
    memset(hMC->binPasswordHash, 0, sizeof(hMC->binPasswordHash));
    memset(hMC->szProxyPassword, 0, sizeof(hMC->szProxyPassword));
    memset(hMC->binSessionKey, 0, sizeof(hMC->binSessionKey));
    free(hMC);
}

void llMC_SetTransCounter(MC_HANDLE hMC, uint32_t uiNext)
{
    if (!hMC) {
        return;
    }
    MOSMutex_Lock(hMC->hMutex);
    /* 0xFFFFFFFF is never handed out as a transaction number, so that value becomes 0. */
    hMC->uiTransCounter = uiNext == 0xFFFFFFFFu ? 0 : uiNext;
    MOSMutex_Unlock(hMC->hMutex);
}
