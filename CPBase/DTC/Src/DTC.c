/* Media data channel: connect request, status byte, packet heads,
 * fragmentation and reassembly, keep-alives and the receive time-out.
 *
 * Locking: DTC_RecvRawFrame, DTC_SendFrame and DTC_SendEmptyPacket hold the
 * channel's mutex (hMutex) for their whole run; it guards every field of the
 * channel. The library state is guarded by s_mtxLib (start-up only). */
#define _POSIX_C_SOURCE 200809L

#include "DTC.h"
#include "DTCInternal.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "MOS.h"
#include "OSU.h"
#include "OSULog.h"
#include "Proxy.h"
#include "mymxml.h"

/* Each text buffer in the channel is one byte longer than its limit so that it holds the
   terminating NUL; creation refuses longer input instead of cutting it. */
#define DTC_MAX_ADDR_LEN 247
#define DTC_MAX_TOKEN_LEN 63
#define DTC_MAX_PROXY_TYPE_LEN 63
#define DTC_MAX_PROXY_USER_LEN 63
#define DTC_MAX_PROXY_PSW_LEN 63
/* Bound on the HTTP head plus body of the connect request, and also the first capacity of the send
   buffer. The check in DTC_doCreate uses >=, so a request must stay strictly below 2800 bytes. */
#define DTC_MAX_REQUEST_LEN 2800
/* Requested size of both the receive and the send buffer of the library's UDP socket. */
#define DTC_UDP_BUF_SIZE 1048576

/* Send buffer layout of a frame: room for the first packet head, then the
 * frame as it goes on the wire. Later heads overwrite the last 8 bytes of the
 * previous packet, which are already sent, so a frame is copied only once. */
#define DTC_SEND_HEAD_ROOM DTC_PACKET_HEAD_LEN

/* Values 1 to 6 are what DTC_GetState reports. ST_FAILED is entered only from ST_RUNNING, through
   Fail. */
enum {
    ST_CONNECT = 1,
    ST_PROBE = 2,
    ST_SEND_REQUEST = 3,
    ST_WAIT_REPLY = 4,
    ST_RUNNING = 5,
    ST_FAILED = DTC_STATE_FAILED,
};

/* Internal result of a receive step that dropped one malformed short frame:
 * the packets around it were whole, so the stream goes on. Callers see
 * DTC_ERR_FRAME_LEN for that one call. */
#define DTC_FRAME_DROPPED (-1206)

/* One per stream, allocated zeroed by calloc, so every field that creation does not set starts as
   zero or null. */
struct DTC_Channel {
    char szAddr[DTC_MAX_ADDR_LEN + 1];
    uint16_t usPort;
    /* -1 until the connect step opens a socket or takes over the tunnel's socket; the channel
       closes it in DTC_Delete. */
    int iSock;
    MOS_MUTEX hMutex;
    int iState;

    /* proxy traversal */
    int bByProxy;
    char szProxyType[DTC_MAX_PROXY_TYPE_LEN + 1];
    char szProxyAddr[DTC_MAX_ADDR_LEN + 1];
    uint16_t usProxyPort;
    char szProxyUser[DTC_MAX_PROXY_USER_LEN + 1];
    char szProxyPassword[DTC_MAX_PROXY_PSW_LEN + 1];
    /* Set by ConnectByProxy and released either by ProbeProxy once the tunnel is up or by
       DTC_Delete. */
    PROXY_HANDLE hProxy; /* while connecting through the proxy */

    /* send side */
    unsigned char *pSendBuf;
    int iSendCap;
    int iFrameTotal;    /* bytes of the pending frame, from DTC_SEND_HEAD_ROOM */
    int iFrameCut;      /* bytes of it already cut into packets */
    /* Set when DTC_SendFrame takes a frame, cleared by RunSend once every packet is cut and sent.
       While it is set, new frames get 1 and no control packet is queued. */
    int iFramePending;
    /* Type and key byte are copied into the head of each packet of the frame. */
    int iFrameType;
    int iFrameKey;
    /* Points into pSendBuf or binCtrlPacket. iPacketProgress counts the bytes of iPacketLen
       already written to the socket. */
    const unsigned char *pPacket; /* current packet, or null */
    int iPacketLen;
    int iPacketProgress;
    unsigned char binCtrlPacket[DTC_PACKET_HEAD_LEN]; /* keep-alive or empty packet */
    /* Set by DTC_SendEmptyPacket and cleared when RunSend queues the empty packet. */
    int iEmptyRequested;

    /* receive side */
    unsigned char binRecvArea[DTC_MAX_RECV_PAYLOAD];
    unsigned char RecvHead[DTC_PACKET_HEAD_LEN];
    /* Chooses the read target: 0 reads into RecvHead, 1 reads into binRecvArea. iRecvExpected and
       iRecvProgress are that target's length and bytes so far. */
    int iReadingPayload;
    int iRecvExpected;
    int iRecvProgress;
    /* Reassembled frame: an 8-byte frame head, then the 12-byte block and the data, iFrameFill
       bytes in all. GrowFrame enlarges it and only DTC_Delete frees it. */
    unsigned char *pFrameBuf;
    int iFrameCap;
    int iFrameFill;
    /* Either flag stops RunRecv until DTC_RecvRawFrame hands the frame out and clears it. */
    int iFrameComplete;
    int iEmptyFrame;
    unsigned char ucReply;
    int iRefusal; /* the relay's refusal, repeated by every later step */
    int iFailure; /* the error that ended a running channel, repeated likewise */
    uint32_t uiDroppedFrames;

    /* times, milliseconds of the C base's tick */
    uint32_t uiLastRecvAttempt;
    uint32_t uiLastRecvBytes;
    uint32_t uiLastSend;
    uint32_t uiLastKeepAlive;
};

static pthread_mutex_t s_mtxLib = PTHREAD_MUTEX_INITIALIZER;
/* Counts successful start-ups; nothing decrements it. */
static int s_iStartCount;
static int s_iStarted;
static int s_iUdpSock = -1;
/* Serve a UDP transport that no caller selects; kept for start-up parity. */
static MOS_MUTEX s_hLibMutex;

static uint32_t Now(void) { return MOS_GetTickCount(); }

/* Reads the started flag under the library lock, since DTC_StartUp may be setting it on another
   thread. */
static int IsStarted(void)
{
    int iStarted;

    pthread_mutex_lock(&s_mtxLib);
    iStarted = s_iStarted;
    pthread_mutex_unlock(&s_mtxLib);
    return iStarted;
}

/* Only the first successful call does the work: OSU start-up, binding the UDP socket, making it
   non-blocking, sizing its buffers, creating the mutex. Later calls only count. A failure undoes
   what was done and leaves s_iStarted at 0, so a later call tries again. It returns -1 or -4. */
int DTC_StartUp(void)
{
    int iSize = DTC_UDP_BUF_SIZE;
    int iFlags;

    pthread_mutex_lock(&s_mtxLib);
    if (s_iStarted) {
        s_iStartCount++;
        pthread_mutex_unlock(&s_mtxLib);
        return 0;
    }
    if (OSU_Startup() != 0) {
        pthread_mutex_unlock(&s_mtxLib);
        return -1;
    }
    s_iUdpSock = MOS_UDPBind(0, 0);
    if (s_iUdpSock < 0) {
        XXprintf("DTC_StartUp MOS_UDPBind failed.\r\n");
        OSU_Cleanup();
        pthread_mutex_unlock(&s_mtxLib);
        return -1;
    }
    /* If F_GETFL fails, the socket's flags are left as they are. */
    iFlags = fcntl(s_iUdpSock, F_GETFL, 0);
    if (iFlags >= 0) {
        fcntl(s_iUdpSock, F_SETFL, iFlags | O_NONBLOCK);
    }
    setsockopt(s_iUdpSock, SOL_SOCKET, SO_RCVBUF, &iSize, sizeof(iSize));
    setsockopt(s_iUdpSock, SOL_SOCKET, SO_SNDBUF, &iSize, sizeof(iSize));
    s_hLibMutex = MOSMutex_Create();
    if (!s_hLibMutex) {
        XXprintf("DTC_StartUp MOSMutex_Create failed.\r\n");
        MOS_CloseSocket(s_iUdpSock);
        s_iUdpSock = -1;
        OSU_Cleanup();
        pthread_mutex_unlock(&s_mtxLib);
        return -4;
    }
    s_iStarted = 1;
    XXprintf("DTC_StartUp OK. Version: %s.\r\n", DTC_VERSION);
    s_iStartCount++;
    pthread_mutex_unlock(&s_mtxLib);
    return 0;
}

/* ---- creation ------------------------------------------------------------- */

/* Appends the caller's channel data to Root when it is an element named
 * ChData; anything else is ignored. */
static void AddChannelData(MYMXML *pDoc, const char *pszChData)
{
    MYMXML *pData;
    mxml_node_t *pTop;

    /* A null or empty ChData string leaves Root as it is. */
    if (!pszChData || *pszChData == '\0') {
        return;
    }
    pData = mymxmlLoadString(pszChData);
    if (!pData) {
        return;
    }
    pTop = pData->pTop;
    /* With an XML declaration, pTop is the document node, so the element is searched for as the
       last element child, walking back over trailing nodes that are not elements. */
    if (pTop && pData->iHasDecl) {
        pTop = mxmlGetLastChild(pTop);
        while (pTop && mxmlGetType(pTop) != MXML_ELEMENT) {
            pTop = mxmlGetPrevSibling(pTop);
        }
    }
    if (pTop && mxmlGetType(pTop) == MXML_ELEMENT && mxmlGetElement(pTop) &&
        strcmp(mxmlGetElement(pTop), "ChData") == 0) {
        /* If the element is the parsed top itself, detaching it from pData keeps mymxmlDelete from
           freeing it. Otherwise mxmlRemove unlinks it from its parent. If it cannot be added to
           the document, it is deleted here. */
        if (pTop == pData->pTop) {
            pData->pTop = NULL;
            pData->pCurrent = NULL;
        } else {
            mxmlRemove(pTop);
        }
        if (mymxmlAddNode(pDoc, "/Root", pTop) != 0) {
            mxmlDelete(pTop);
        }
    }
    mymxmlDelete(pData);
}

/* Builds Root with a Token attribute, an optional ChID attribute and an optional ChData child. It
   returns a heap string that the caller frees, or null. */
static char *BuildBody(const char *pszToken, const char *pszChID, const char *pszChData)
{
    MYMXML *pDoc;
    char *pszBody;

    pDoc = mymxmlNew(NULL, NULL);
    if (!pDoc) {
        XXprintf("doCreate mymxmlNew failed.\r\n");
        return NULL;
    }
    mymxmlSetAttributeValue(pDoc, "/Root", "Token", pszToken);
    if (pszChID) {
        mymxmlSetAttributeValue(pDoc, "/Root", "ChID", pszChID);
    }
    AddChannelData(pDoc, pszChData);
    pszBody = mymxmlSaveAllocString(pDoc);
    mymxmlDelete(pDoc);
    if (!pszBody) {
        XXprintf("doCreate mymxmlSaveAllocString failed.\r\n");
    }
    return pszBody;
}

/* The direct route: bByProxy is 0, so the proxy arguments are never read. */
int DTC_Create(const char *pszAddr, uint16_t usPort, const char *pszToken, const char *pszChID,
               const char *pszChData, const char *pszHost, DTC_HANDLE *phDTC)
{
    return DTC_doCreate(pszAddr, usPort, pszToken, pszChID, pszChData, pszHost, 0, NULL, NULL, 0,
                        NULL, NULL, phDTC);
}

/* Returns 1 for a non-null text of at most uiMax characters. strnlen stops at uiMax+1, so with
   uiMax 63 a 64-character text gives 64 > 63 and is refused without scanning further. */
static int CheckProxyText(const char *pszText, size_t uiMax, const char *pszWhat)
{
    if (!pszText) {
        XXprintf("doCreate proxy %s is null.\r\n", pszWhat);
        return 0;
    }
    if (strnlen(pszText, uiMax + 1) > uiMax) {
        XXprintf("doCreate invalid proxy %s length.\r\n", pszWhat);
        return 0;
    }
    return 1;
}

/* Checks every argument, builds the whole connect request into the send buffer and leaves the
   channel in ST_CONNECT with no socket. On any failure *phDTC stays null and everything allocated
   so far is freed. */
int DTC_doCreate(const char *pszAddr, uint16_t usPort, const char *pszToken, const char *pszChID,
                 const char *pszChData, const char *pszHost, int bByProxy, const char *pszProxyType,
                 const char *pszProxyAddr, uint16_t usProxyPort, const char *pszProxyUser,
                 const char *pszProxyPassword, DTC_HANDLE *phDTC)
{
    struct DTC_Channel *pDTC;
    char szHead[512];
    char *pszBody;
    int iHeadLen;
    int iBodyLen;
    size_t uiAddrLen;
    uint32_t uiNow;

    XXprintf("DTC Version: %s.\r\n", DTC_VERSION);
    if (!IsStarted()) {
        return DTC_ERR_NOT_STARTED;
    }
    if (!phDTC) {
        return DTC_ERR_PARAM;
    }
    *phDTC = NULL;
    if (!pszAddr) {
        XXprintf("doCreate addr is null.\r\n");
        return DTC_ERR_PARAM;
    }
    /* Scanning stops at 248 characters; an empty address or one longer than 247 characters is
       refused. */
    uiAddrLen = strnlen(pszAddr, DTC_MAX_ADDR_LEN + 1);
    if (uiAddrLen == 0 || uiAddrLen > DTC_MAX_ADDR_LEN) {
        XXprintf("doCreate invalid addr length: %d.\r\n", (int)uiAddrLen);
        return DTC_ERR_PARAM;
    }
    if (!pszToken) {
        XXprintf("doCreate token is null.\r\n");
        return DTC_ERR_PARAM;
    }
    /* Host is limited to 255 characters. An empty host is treated like a null one when the head is
       built. */
    if (pszHost && strnlen(pszHost, 256) > 255) {
        XXprintf("doCreate invalid host length.\r\n");
        return DTC_ERR_PARAM;
    }
    /* The proxy texts are checked only when a proxy is used, and then none of them may be null. */
    if (bByProxy && (!CheckProxyText(pszProxyType, DTC_MAX_PROXY_TYPE_LEN, "type") ||
                     !CheckProxyText(pszProxyAddr, DTC_MAX_ADDR_LEN, "addr") ||
                     !CheckProxyText(pszProxyUser, DTC_MAX_PROXY_USER_LEN, "user name") ||
                     !CheckProxyText(pszProxyPassword, DTC_MAX_PROXY_PSW_LEN, "password"))) {
        return DTC_ERR_PARAM;
    }
    pszBody = BuildBody(pszToken, pszChID, pszChData);
    if (!pszBody) {
        return DTC_ERR_MEMORY;
    }
    /* The token is a credential for the stream: never logged. */
    XXprintf("DTC_Create: addr=%s port=%d token=(%d chars) id=%s data=%s host=%s.\r\n", pszAddr,
             usPort, (int)strlen(pszToken), pszChID ? pszChID : "", pszChData ? pszChData : "",
             pszHost ? pszHost : "");

    /* calloc leaves the flags at 0, hProxy null and the times zero. iSock is set to -1 explicitly
       because 0 is a valid descriptor. */
    pDTC = (struct DTC_Channel *)calloc(1, sizeof(*pDTC));
    if (!pDTC) {
        free(pszBody);
        return DTC_ERR_MEMORY;
    }
    pDTC->iSock = -1;
    /* No NUL is copied: the zeroed buffer is one byte longer than the 247-character maximum, so
       the address stays terminated. */
    memcpy(pDTC->szAddr, pszAddr, uiAddrLen);
    pDTC->usPort = usPort;
    if (bByProxy) {
        pDTC->bByProxy = 1;
        snprintf(pDTC->szProxyType, sizeof(pDTC->szProxyType), "%s", pszProxyType);
        snprintf(pDTC->szProxyAddr, sizeof(pDTC->szProxyAddr), "%s", pszProxyAddr);
        pDTC->usProxyPort = usProxyPort;
        snprintf(pDTC->szProxyUser, sizeof(pDTC->szProxyUser), "%s", pszProxyUser);
        snprintf(pDTC->szProxyPassword, sizeof(pDTC->szProxyPassword), "%s", pszProxyPassword);
    }
    pDTC->hMutex = MOSMutex_Create();
    if (!pDTC->hMutex) {
        free(pszBody);
        free(pDTC);
        return DTC_ERR_MEMORY;
    }
    /* The relay reads the body up to and including its NUL. */
    iBodyLen = (int)strlen(pszBody) + 1;
    if (pszHost && *pszHost) {
        iHeadLen = snprintf(szHead, sizeof(szHead),
                            "POST /VTDU HTTP/1.0\r\nAccept: */*\r\nContent-Type: "
                            "application/x-www-form-urlencoded\r\nConnection: Keep-Alive\r\nHost: "
                            "%s\r\nContent-Length: %d\r\n\r\n",
                            pszHost, iBodyLen);
    } else {
        iHeadLen = snprintf(szHead, sizeof(szHead),
                            "POST /VTDU HTTP/1.0\r\nAccept: */*\r\nContent-Type: "
                            "application/x-www-form-urlencoded\r\nConnection: Keep-Alive\r\n"
                            "Content-Length: %d\r\n\r\n",
                            iBodyLen);
    }
    /* Refuses a head truncated by snprintf and any request that does not fit below 2800 bytes. For
       example, a 200-byte head leaves room for a body of at most 2599 bytes, its NUL included. */
    if (iHeadLen < 0 || iHeadLen >= (int)sizeof(szHead) ||
        iHeadLen + iBodyLen >= DTC_MAX_REQUEST_LEN) {
        XXprintf("doCreate failed, send packet over flow, %d + %d > %d\r\n", iHeadLen, iBodyLen,
                 DTC_MAX_REQUEST_LEN);
        free(pszBody);
        MOSMutex_Delete(pDTC->hMutex);
        free(pDTC);
        return DTC_ERR_MEMORY;
    }
    /* The request fits because of the check above. DTC_SendFrame enlarges this buffer when a frame
       needs more room. */
    pDTC->iSendCap = DTC_MAX_REQUEST_LEN;
    pDTC->pSendBuf = (unsigned char *)malloc((size_t)pDTC->iSendCap);
    if (!pDTC->pSendBuf) {
        free(pszBody);
        MOSMutex_Delete(pDTC->hMutex);
        free(pDTC);
        return DTC_ERR_MEMORY;
    }
    memcpy(pDTC->pSendBuf, szHead, (size_t)iHeadLen);
    memcpy(pDTC->pSendBuf + iHeadLen, pszBody, (size_t)iBodyLen);
    free(pszBody);
    /* The request is the first packet; ST_SEND_REQUEST sends it from progress 0. */
    pDTC->pPacket = pDTC->pSendBuf;
    pDTC->iPacketLen = iHeadLen + iBodyLen;
    pDTC->iPacketProgress = 0;

    /* All times start at creation, so the 15 s limit in DoRun counts from here. The keep-alive
       interval also counts from here, but RunSend only runs once the channel is running. */
    uiNow = Now();
    pDTC->uiLastRecvAttempt = uiNow;
    pDTC->uiLastRecvBytes = uiNow;
    pDTC->uiLastSend = uiNow;
    pDTC->uiLastKeepAlive = uiNow;
    pDTC->iState = ST_CONNECT;
    *phDTC = pDTC;
    return 0;
}

/* ---- send side ------------------------------------------------------------ */

static void QueueCtrlPacket(struct DTC_Channel *pDTC, unsigned char ucType, int iEmpty)
{
    /* An 8-byte head with length 0. For an empty packet the first and last flags are both 1.
       Callers queue it only when no packet is in flight, because it replaces pPacket. */
    memset(pDTC->binCtrlPacket, 0, sizeof(pDTC->binCtrlPacket));
    pDTC->binCtrlPacket[0] = DTC_PACKET_VER;
    pDTC->binCtrlPacket[1] = ucType;
    if (iEmpty) {
        pDTC->binCtrlPacket[2] = 1;
        pDTC->binCtrlPacket[3] = 1;
    }
    pDTC->pPacket = pDTC->binCtrlPacket;
    pDTC->iPacketLen = DTC_PACKET_HEAD_LEN;
    pDTC->iPacketProgress = 0;
}

/* Queues due control packets, then cuts and sends packets until the socket takes no more. Send
   results: 0 means the packet is fully out, 1 means no byte moved, 2 means some bytes moved. It
   returns 0 or DTC_ERR_SEND. */
static int RunSend(struct DTC_Channel *pDTC)
{
    uint32_t uiNow = Now();

    /* A control packet never interrupts a packet that is partly out. */
    if (!pDTC->iFramePending && !pDTC->pPacket &&
        (uint32_t)(uiNow - pDTC->uiLastKeepAlive) > DTC_KEEPALIVE_INTERVAL_MS) {
        QueueCtrlPacket(pDTC, DTC_PKT_KEEPALIVE, 0);
        pDTC->uiLastKeepAlive = uiNow;
    }
    /* An empty packet waits behind a pending frame and behind any packet in flight. */
    if (pDTC->iEmptyRequested && !pDTC->iFramePending && !pDTC->pPacket) {
        QueueCtrlPacket(pDTC, DTC_PKT_FRAGMENT, 1);
        pDTC->iEmptyRequested = 0;
    }
    for (;;) {
        int r;

        /* Each head is written at offset iFrameCut, just before its payload. For a 3000-byte frame
           the heads go at 0, 1392 and 2784, with payloads of 1392, 1392 and 216 bytes. The first
           flag is set only on the first packet and the last flag only on the third. */
        if (!pDTC->pPacket && pDTC->iFramePending) {
            /* Once the last packet has gone out, the next pass finds the whole frame cut and
               clears the pending flag. */
            if (pDTC->iFrameCut >= pDTC->iFrameTotal) {
                pDTC->iFramePending = 0;
            } else {
                int iLeft = pDTC->iFrameTotal - pDTC->iFrameCut;
                int iPayload = iLeft < DTC_MAX_SEND_PAYLOAD ? iLeft : DTC_MAX_SEND_PAYLOAD;
                unsigned char *pHead = pDTC->pSendBuf + pDTC->iFrameCut;

                pHead[0] = DTC_PACKET_VER;
                /* Audio goes as a single packet. DTC_SendFrame keeps its payload within one
                   packet, so both flags are 1. */
                pHead[1] = pDTC->iFrameType == DTC_FRAME_TYPE_AUDIO ? DTC_PKT_SINGLE : DTC_PKT_FRAGMENT;
                pHead[2] = pDTC->iFrameCut == 0 ? 1 : 0;
                pHead[3] = iPayload == iLeft ? 1 : 0;
                /* Byte 5 is zero, and the payload length is big-endian in bytes 6 and 7. */
                pHead[4] = (unsigned char)pDTC->iFrameKey;
                pHead[5] = 0;
                pHead[6] = (unsigned char)((iPayload >> 8) & 0xFF);
                pHead[7] = (unsigned char)(iPayload & 0xFF);
                pDTC->pPacket = pHead;
                pDTC->iPacketLen = DTC_PACKET_HEAD_LEN + iPayload;
                pDTC->iPacketProgress = 0;
                pDTC->iFrameCut += iPayload;
            }
        }
        if (!pDTC->pPacket) {
            return 0;
        }
        r = OSU_TCPSendDataNB(pDTC->iSock, (const char *)pDTC->pPacket, &pDTC->iPacketProgress,
                              pDTC->iPacketLen);
        if (r < 0) {
            XXprintf("[%08X] DTC send failed.\r\n", (unsigned int)(uintptr_t)pDTC);
            return DTC_ERR_SEND;
        }
        if (r == 1) {
            return 0;
        }
        pDTC->uiLastSend = Now();
        if (r == 2) {
            return 0;
        }
        /* The packet is fully sent; the loop cuts the next one or returns. */
        pDTC->pPacket = NULL;
    }
}

/* ---- receive side --------------------------------------------------------- */

static int GrowFrame(struct DTC_Channel *pDTC, int iNeed)
{
    int iCap;
    unsigned char *pNew;

    /* Capacity starts at 65536 and doubles until it covers the need, capped at DTC_MAX_FRAME_LEN.
       A need of 200000 gives 65536, then 131072, then 262144. Callers keep iNeed within
       DTC_MAX_FRAME_LEN. On a realloc failure the old buffer stays. */
    if (iNeed <= pDTC->iFrameCap) {
        return 0;
    }
    iCap = pDTC->iFrameCap ? pDTC->iFrameCap : 65536;
    while (iCap < iNeed) {
        iCap = iCap > DTC_MAX_FRAME_LEN / 2 ? DTC_MAX_FRAME_LEN : iCap * 2;
    }
    pNew = (unsigned char *)realloc(pDTC->pFrameBuf, (size_t)iCap);
    if (!pNew) {
        return DTC_ERR_MEMORY;
    }
    pDTC->pFrameBuf = pNew;
    pDTC->iFrameCap = iCap;
    return 0;
}

static void ExpectHead(struct DTC_Channel *pDTC)
{
    /* Prepares the read of the next 8-byte packet head. */
    pDTC->iReadingPayload = 0;
    pDTC->iRecvExpected = DTC_PACKET_HEAD_LEN;
    pDTC->iRecvProgress = 0;
}

static int OnHead(struct DTC_Channel *pDTC)
{
    const unsigned char *h = pDTC->RecvHead;
    /* Big-endian length from bytes 6 and 7, so at most 65535 before the limit check. */
    int iLen = (h[6] << 8) | h[7];

    if (h[0] != DTC_PACKET_VER) {
        XXprintf("[%08X] DTC wrong packet version:%d\r\n", (unsigned int)(uintptr_t)pDTC, h[0]);
        return DTC_ERR_VERSION;
    }
    switch (h[1]) {
    /* A keep-alive's length field is ignored and reading goes straight on to the next head. */
    case DTC_PKT_KEEPALIVE:
        ExpectHead(pDTC);
        return 0;
    case DTC_PKT_NOTIFY:
    case DTC_PKT_FRAGMENT:
    case DTC_PKT_SINGLE:
        if (iLen > DTC_MAX_RECV_PAYLOAD) {
            XXprintf("[%08X] DTC payload too long:%d\r\n", (unsigned int)(uintptr_t)pDTC, iLen);
            return DTC_ERR_PAYLOAD_LEN;
        }
        /* A zero length marks an empty frame for any of these three types, whatever the flags say. */
        if (iLen == 0) {
            pDTC->iEmptyFrame = 1;
            ExpectHead(pDTC);
            return 0;
        }
        pDTC->iReadingPayload = 1;
        pDTC->iRecvExpected = iLen;
        pDTC->iRecvProgress = 0;
        return 0;
    default:
        XXprintf("[%08X] unknow packet type:%d\r\n", (unsigned int)(uintptr_t)pDTC, h[1]);
        return DTC_ERR_PACKET_TYPE;
    }
}

static int OnPayload(struct DTC_Channel *pDTC)
{
    const unsigned char *h = pDTC->RecvHead;
    const unsigned char *p = pDTC->binRecvArea;
    int iLen = pDTC->iRecvExpected;
    int r;

    /* Reset first, so the next read is a head whatever this function returns. */
    ExpectHead(pDTC);
    if (h[1] == DTC_PKT_FRAGMENT) {
        if (h[2] > 1) {
            return DTC_ERR_FIRST_FLAG;
        }
        if (h[3] > 1) {
            return DTC_ERR_LAST_FLAG;
        }
        /* A first flag restarts reassembly and discards any partial frame. A fragment without a
           preceding first packet appends to whatever is already buffered. */
        if (h[2] == 1) {
            pDTC->iFrameFill = 0;
        }
        /* Written as a subtraction so the sum cannot overflow. With 4194000 bytes already buffered
           and a payload of 1000, 1000 > 304 and the frame ends in an error. */
        if (iLen > DTC_MAX_FRAME_LEN - pDTC->iFrameFill) {
            XXprintf("[%08X] DTC frame longer than %d bytes.\r\n", (unsigned int)(uintptr_t)pDTC,
                     DTC_MAX_FRAME_LEN);
            pDTC->iFrameFill = 0;
            return DTC_ERR_FRAME_LEN;
        }
        r = GrowFrame(pDTC, pDTC->iFrameFill + iLen);
        if (r != 0) {
            return r;
        }
        memcpy(pDTC->pFrameBuf + pDTC->iFrameFill, p, (size_t)iLen);
        pDTC->iFrameFill += iLen;
        if (h[3] == 1) {
            /* Callers read the frame head and the block's key-frame byte. */
            if (pDTC->iFrameFill < DTC_FRAME_HEAD_LEN + DTC_FRAME_BLOCK_LEN) {
                XXprintf("[%08X] DTC frame shorter than its head: %d.\r\n",
                         (unsigned int)(uintptr_t)pDTC, pDTC->iFrameFill);
                pDTC->iFrameFill = 0;
                pDTC->uiDroppedFrames++;
                return DTC_FRAME_DROPPED;
            }
            pDTC->iFrameComplete = 1;
        }
        return 0;
    }
    if (h[1] == DTC_PKT_SINGLE) {
        /* The rebuilt block carries the payload's first 4 bytes. */
        if (iLen < 4) {
            XXprintf("[%08X] DTC single packet too short: %d.\r\n", (unsigned int)(uintptr_t)pDTC,
                     iLen);
            pDTC->uiDroppedFrames++;
            return DTC_FRAME_DROPPED;
        }
        /* Rebuilds the same layout a reassembled frame has: frame head bytes 0 and 1 set to 0xFF,
           frame number 0, audio in byte 7, then a block whose byte 8 marks a key frame, then the
           payload. A 160-byte payload gives a fill of 180, and the caller receives 172 bytes. */
        r = GrowFrame(pDTC, DTC_FRAME_HEAD_LEN + DTC_FRAME_BLOCK_LEN + iLen);
        if (r != 0) {
            return r;
        }
        memset(pDTC->pFrameBuf, 0, DTC_FRAME_HEAD_LEN + DTC_FRAME_BLOCK_LEN);
        pDTC->pFrameBuf[0] = 0xFF;
        pDTC->pFrameBuf[1] = 0xFF;
        pDTC->pFrameBuf[7] = DTC_FRAME_TYPE_AUDIO;
        memcpy(pDTC->pFrameBuf + DTC_FRAME_HEAD_LEN, p, 4);
        pDTC->pFrameBuf[DTC_FRAME_HEAD_LEN + 8] = 1;
        memcpy(pDTC->pFrameBuf + DTC_FRAME_HEAD_LEN + DTC_FRAME_BLOCK_LEN, p, (size_t)iLen);
        pDTC->iFrameFill = DTC_FRAME_HEAD_LEN + DTC_FRAME_BLOCK_LEN + iLen;
        pDTC->iFrameComplete = 1;
        return 0;
    }
    /* Notifications: nothing reads them; a relay's notices are dropped here
     * rather than kept in an unbounded queue. */
    if (h[2] != 1 || h[3] != 1) {
        XXprintf("[%08X] DTC notification split over packets dropped.\r\n",
                 (unsigned int)(uintptr_t)pDTC);
    }
    return 0;
}

/* Reads until a frame or an empty frame waits, the socket has nothing more, or an error occurs.
   Result 2 means a partial read and the loop continues; 0 means the target is full and is handed
   to OnHead or OnPayload. */
static int RunRecv(struct DTC_Channel *pDTC)
{
    while (!pDTC->iFrameComplete && !pDTC->iEmptyFrame) {
        unsigned char *pDst = pDTC->iReadingPayload ? pDTC->binRecvArea : pDTC->RecvHead;
        int r;

        /* Each read attempt is stamped, and any bytes received also stamp uiLastRecvBytes. No
           reads happen while a frame waits for its owner, so that wait does not count towards the
           limit. */
        pDTC->uiLastRecvAttempt = Now();
        r = OSU_TCPRecvDataNB(pDTC->iSock, (char *)pDst, &pDTC->iRecvProgress, pDTC->iRecvExpected);
        if (r < 0) {
            XXprintf("[%08X] DTC recv failed.\r\n", (unsigned int)(uintptr_t)pDTC);
            return DTC_ERR_RECV;
        }
        if (r == 1) {
            return 0;
        }
        pDTC->uiLastRecvBytes = pDTC->uiLastRecvAttempt;
        if (r == 2) {
            continue;
        }
        r = pDTC->iReadingPayload ? OnPayload(pDTC) : OnHead(pDTC);
        if (r != 0) {
            return r;
        }
    }
    return 0;
}

/* ---- the state machine ---------------------------------------------------- */

/* Ends a running channel: every later step repeats the error. */
static int Fail(struct DTC_Channel *pDTC, int iError)
{
    /* Errors before running are returned without changing iState, so the next call reaches the
       same step again. */
    if (pDTC->iState == ST_RUNNING) {
        pDTC->iState = ST_FAILED;
        pDTC->iFailure = iError;
    }
    return iError;
}

static int ConnectByProxy(struct DTC_Channel *pDTC)
{
    /* Large enough for a 247-character address, a colon, a five-digit port and the NUL. */
    char szDest[DTC_MAX_ADDR_LEN + 8];
    char szProxy[DTC_MAX_ADDR_LEN + 8];

    XXprintf("DTC doRun ConnectByProxy: dest=%s:%d.\r\n", pDTC->szAddr, pDTC->usPort);
    snprintf(szDest, sizeof(szDest), "%s:%d", pDTC->szAddr, pDTC->usPort);
    snprintf(szProxy, sizeof(szProxy), "%s:%d", pDTC->szProxyAddr, pDTC->usProxyPort);
    /* A nonzero result means the tunnel was started; DoRun treats 0 as failure. */
    return Proxy_Create(&pDTC->hProxy, pDTC->szProxyType, szDest, szProxy, pDTC->szProxyUser,
                        pDTC->szProxyPassword);
}

/* 0 connected (the tunnel's socket is the channel's now), 1 not yet, -1
 * failed: a refusal and the tunnel's time-out alike. */
static int ProbeProxy(struct DTC_Channel *pDTC)
{
    int r = Proxy_Probe(pDTC->hProxy);
    if (r == 1) {
        return 1;
    }
    if (r != 0) {
        return -1;
    }
    pDTC->iSock = Proxy_GetSocket(pDTC->hProxy);
    Proxy_Delete(pDTC->hProxy);
    /* Cleared so that DTC_Delete does not delete the proxy a second time. */
    pDTC->hProxy = NULL;
    return 0;
}

/* One non-blocking step. States fall through, so one call can go from connecting to running when
   every stage completes at once. It returns 0 after a running step, 1 while connecting,
   DTC_FRAME_DROPPED, or a negative error. */
static int DoRun(struct DTC_Channel *pDTC)
{
    int r;

    if (pDTC->iState == ST_FAILED) {
        return pDTC->iFailure;
    }
    /* Once the application has ended, every step fails as a connection closed under
     * the channel would: a connect, a relay's answer or a frame is waited for no more. */
    if (MOS_GetAppEnded()) {
        return Fail(pDTC, DTC_ERR_RECV);
    }
    /* While connecting, every step counts towards the limit, so a relay that
     * never accepts or never answers still ends the wait 15 s after creation.
     * Once running, the limit compares the last receive attempt with the last
     * received bytes: an owner that paused first reads what waits in the
     * socket, and only reads that keep finding nothing run into the limit. */
    if (pDTC->iState != ST_RUNNING) {
        pDTC->uiLastRecvAttempt = Now();
    }
    /* A channel created at tick 1000 whose relay never answers fails at tick 16001, because 15001
       > 15000. */
    if ((uint32_t)(pDTC->uiLastRecvAttempt - pDTC->uiLastRecvBytes) > DTC_RECV_TIMEOUT_MS) {
        XXprintf("[%08X] DTC doRun timeout, timeoutinteval: %dms.\r\n",
                 (unsigned int)(uintptr_t)pDTC, (int)DTC_RECV_TIMEOUT_MS);
        return Fail(pDTC, DTC_ERR_TIMEOUT);
    }
    if (pDTC->iState == ST_CONNECT && pDTC->bByProxy) {
        if (!ConnectByProxy(pDTC)) {
            XXprintf("DTC doRun Proxy_Create failed.\r\n");
            return DTC_ERR_CONNECT;
        }
        pDTC->iState = ST_PROBE;
    } else if (pDTC->iState == ST_CONNECT) {
        /* A result of 0 or all-ones counts as no answer yet, and the step is tried again on the
           next call until the time limit ends it. */
        uint32_t uiIP = DNS_Resolve(pDTC->szAddr);

        if (uiIP == 0 || uiIP == 0xFFFFFFFFu) {
            return 1;
        }
        pDTC->iSock = MOS_TCPConnectNB(uiIP, pDTC->usPort);
        if (pDTC->iSock < 0) {
            pDTC->iSock = -1;
            XXprintf("DTC doRun ConnectNB failed.\r\n");
            return DTC_ERR_CONNECT;
        }
        pDTC->iState = ST_PROBE;
    }
    if (pDTC->iState == ST_PROBE) {
        /* Both probes report 1 for pending and a negative value for failure. */
        r = pDTC->bByProxy ? ProbeProxy(pDTC) : MOS_TCPConnectProbe(pDTC->iSock);
        if (r < 0) {
            XXprintf("DTC doRun ConnectProbe failed.\r\n");
            return DTC_ERR_CONNECT;
        }
        if (r == 1) {
            return 1;
        }
        pDTC->iState = ST_SEND_REQUEST;
    }
    if (pDTC->iState == ST_SEND_REQUEST) {
        /* Partial progress is kept in iPacketProgress across calls, and any bytes that move
           refresh uiLastSend. */
        r = OSU_TCPSendDataNB(pDTC->iSock, (const char *)pDTC->pPacket, &pDTC->iPacketProgress,
                              pDTC->iPacketLen);
        if (r < 0) {
            return DTC_ERR_SEND;
        }
        if (r != 0) {
            if (r == 2) {
                pDTC->uiLastSend = Now();
            }
            return 1;
        }
        XXprintf("DTC send post ok.\r\n");
        pDTC->pPacket = NULL;
        /* The relay's one-byte answer is read next, into ucReply. */
        pDTC->iRecvExpected = 1;
        pDTC->iRecvProgress = 0;
        pDTC->iState = ST_WAIT_REPLY;
    }
    /* A recorded refusal is returned again without reading, and the state stays ST_WAIT_REPLY. */
    if (pDTC->iState == ST_WAIT_REPLY && pDTC->iRefusal != 0) {
        return pDTC->iRefusal;
    }
    if (pDTC->iState == ST_WAIT_REPLY) {
        r = OSU_TCPRecvDataNB(pDTC->iSock, (char *)&pDTC->ucReply, &pDTC->iRecvProgress, 1);
        if (r < 0) {
            return DTC_ERR_RECV;
        }
        if (r != 0) {
            return 1;
        }
        if (pDTC->ucReply != 0) {
            /* Relay codes 1, 2 and 3 map to -103, -101 and -102; any other nonzero code maps to
               -1. */
            switch (pDTC->ucReply) {
            case 1:
                pDTC->iRefusal = DTC_ERR_REFUSED_1;
                break;
            case 2:
                pDTC->iRefusal = DTC_ERR_REFUSED_2;
                break;
            case 3:
                pDTC->iRefusal = DTC_ERR_REFUSED_3;
                break;
            default:
                pDTC->iRefusal = DTC_ERR_REFUSED;
                break;
            }
            XXprintf("DTC relay refused the token: %d.\r\n", pDTC->ucReply);
            return pDTC->iRefusal;
        }
        /* Switches to packet heads and restarts the receive clock, so the running limit counts
           from acceptance. */
        ExpectHead(pDTC);
        pDTC->uiLastRecvBytes = Now();
        pDTC->iState = ST_RUNNING;
        XXprintf("DTC Register ok.\r\n");
    }
    /* Once running, each step sends before it receives. */
    r = RunSend(pDTC);
    if (r < 0) {
        return Fail(pDTC, r);
    }
    r = RunRecv(pDTC);
    /* A dropped short frame is not latched; the caller maps it. */
    if (r < 0 && r != DTC_FRAME_DROPPED) {
        return Fail(pDTC, r);
    }
    return r;
}

/* ---- operations ----------------------------------------------------------- */

int DTC_RecvRawFrame(DTC_HANDLE hDTC, char *pBuf, int *piLen, int *piFrameType, int *piKeyFrame,
                     int *piFrameNo)
{
    struct DTC_Channel *pDTC = hDTC;
    int r;
    int iNeed;

    /* Runs one step, then hands out a waiting frame if there is one. The bytes copied skip the
       8-byte frame head: a fill of 1012 gives 1004 bytes, that is the block plus 992 bytes of
       data. */
    if (!IsStarted()) {
        return DTC_ERR_NOT_STARTED;
    }
    if (!pDTC) {
        XXprintf("[%08X] DTC_RecvRawFrame invalid param.\r\n", 0u);
        return DTC_ERR_PARAM;
    }
    if (!pBuf || !piLen || !piKeyFrame || *piLen < 0) {
        XXprintf("[%08X] doRecvFrame invalid param: buf=0x%08X pbuflen=0x%08X pkeyframe=0x%08X.\r\n",
                 (unsigned int)(uintptr_t)pDTC, (unsigned int)(uintptr_t)pBuf,
                 (unsigned int)(uintptr_t)piLen, (unsigned int)(uintptr_t)piKeyFrame);
        return DTC_ERR_PARAM;
    }
    MOSMutex_Lock(pDTC->hMutex);
    r = DoRun(pDTC);
    if (r == DTC_FRAME_DROPPED) {
        r = DTC_ERR_FRAME_LEN; /* that frame is gone; the next call reads on */
    }
    if (r != 0) {
        MOSMutex_Unlock(pDTC->hMutex);
        return r;
    }
    /* An empty frame also discards any partial reassembly. */
    if (pDTC->iEmptyFrame) {
        pDTC->iEmptyFrame = 0;
        pDTC->iFrameComplete = 0;
        pDTC->iFrameFill = 0;
        MOSMutex_Unlock(pDTC->hMutex);
        return DTC_EMPTY_FRAME;
    }
    if (!pDTC->iFrameComplete) {
        MOSMutex_Unlock(pDTC->hMutex);
        return DTC_AGAIN;
    }
    /* Frame number is little-endian in bytes 2 and 3 of the frame head, and the type is in byte 7.
       These outputs are written even when the buffer then proves too small. */
    if (piFrameNo) {
        *piFrameNo = pDTC->pFrameBuf[2] | (pDTC->pFrameBuf[3] << 8);
    }
    if (piFrameType) {
        *piFrameType = pDTC->pFrameBuf[7];
    }
    *piKeyFrame = pDTC->pFrameBuf[DTC_FRAME_HEAD_LEN + 8];
    iNeed = pDTC->iFrameFill - DTC_FRAME_HEAD_LEN;
    /* The frame stays complete, so a retry with a larger buffer gets it without running into
       further packets. */
    if (*piLen < iNeed) {
        *piLen = iNeed;
        MOSMutex_Unlock(pDTC->hMutex);
        return DTC_BUFFER_TOO_SMALL;
    }
    memcpy(pBuf, pDTC->pFrameBuf + DTC_FRAME_HEAD_LEN, (size_t)iNeed);
    *piLen = iNeed;
    pDTC->iFrameComplete = 0;
    pDTC->iFrameFill = 0;
    MOSMutex_Unlock(pDTC->hMutex);
    return 0;
}

int DTC_SendFrame(DTC_HANDLE hDTC, const char *pFrame, int iLen, int iFrameType, int iFrameNo)
{
    struct DTC_Channel *pDTC = hDTC;
    int r;
    int iNeed;
    unsigned char *pDst;

    if (!IsStarted()) {
        return DTC_ERR_NOT_STARTED;
    }
    if (!pDTC) {
        XXprintf("[%08X] DTC_SendFrame invalid param.\r\n", 0u);
        return DTC_ERR_PARAM;
    }
    /* Every frame carries at least its 12-byte block. */
    if (!pFrame || iLen < DTC_FRAME_BLOCK_LEN || iLen > DTC_MAX_FRAME_LEN) {
        XXprintf("[%08X] doSendFrame invalid param: %d.\r\n", (unsigned int)(uintptr_t)pDTC, iLen);
        return DTC_ERR_PARAM;
    }
    /* The first step connects or flushes. While connecting it returns 1, which is passed on. */
    MOSMutex_Lock(pDTC->hMutex);
    /* A malformed frame dropped on the way in is no concern of the sender. */
    r = DoRun(pDTC);
    if (r == DTC_FRAME_DROPPED) {
        r = 0;
    }
    if (r != 0) {
        MOSMutex_Unlock(pDTC->hMutex);
        return r;
    }
    if (pDTC->iFramePending) {
        MOSMutex_Unlock(pDTC->hMutex);
        return 1;
    }
    if (iFrameType == DTC_FRAME_TYPE_AUDIO) {
        /* Audio drops its block and must fit one packet: 8 + (iLen - 12) ≤ 1400, so iLen ≤ 1404. */
        if (DTC_PACKET_HEAD_LEN + (iLen - DTC_FRAME_BLOCK_LEN) > DTC_MAX_PACKET_LEN) {
            MOSMutex_Unlock(pDTC->hMutex);
            return DTC_ERR_AUDIO_TOO_LONG;
        }
        iNeed = DTC_SEND_HEAD_ROOM + iLen - DTC_FRAME_BLOCK_LEN;
    } else {
        /* Other types get the 8-byte frame head in front of the whole frame, block included. For
           iLen 1000: iNeed is 1016 and iFrameTotal is 1008, so it goes as one packet. */
        iNeed = DTC_SEND_HEAD_ROOM + DTC_FRAME_HEAD_LEN + iLen;
    }
    /* No packet points into pSendBuf here, since no frame is pending and control packets live in
       binCtrlPacket, so realloc cannot leave pPacket dangling. */
    if (iNeed > pDTC->iSendCap) {
        unsigned char *pNew = (unsigned char *)realloc(pDTC->pSendBuf, (size_t)iNeed);

        if (!pNew) {
            MOSMutex_Unlock(pDTC->hMutex);
            return DTC_ERR_MEMORY;
        }
        pDTC->pSendBuf = pNew;
        pDTC->iSendCap = iNeed;
    }
    pDst = pDTC->pSendBuf + DTC_SEND_HEAD_ROOM;
    if (iFrameType == DTC_FRAME_TYPE_AUDIO) {
        memcpy(pDst, pFrame + DTC_FRAME_BLOCK_LEN, (size_t)(iLen - DTC_FRAME_BLOCK_LEN));
    } else {
        /* The same frame-head layout that DTC_RecvRawFrame reads on the other side. */
        pDst[0] = 0xFF;
        pDst[1] = 0xFF;
        pDst[2] = (unsigned char)(iFrameNo & 0xFF);
        pDst[3] = (unsigned char)((iFrameNo >> 8) & 0xFF);
        pDst[4] = 0;
        pDst[5] = 0;
        pDst[6] = 0;
        pDst[7] = (unsigned char)iFrameType;
        memcpy(pDst + DTC_FRAME_HEAD_LEN, pFrame, (size_t)iLen);
    }
    /* iFrameCut counts from the packet head room: the first head goes there. */
    pDTC->iFrameTotal = iNeed - DTC_SEND_HEAD_ROOM;
    pDTC->iFrameCut = 0;
    pDTC->iFrameType = iFrameType;
    /* Key byte from block byte 8, taken for audio too even though audio sends no block. */
    pDTC->iFrameKey = (unsigned char)pFrame[8];
    pDTC->iFramePending = 1;
    /* The second step sends the first packets at once. The frame stays taken even if this step
       fails, and such a failure latches the channel. */
    r = DoRun(pDTC);
    MOSMutex_Unlock(pDTC->hMutex);
    return r == DTC_FRAME_DROPPED ? 0 : r;
}

int DTC_SendEmptyPacket(DTC_HANDLE hDTC)
{
    struct DTC_Channel *pDTC = hDTC;
    int r;

    if (!IsStarted()) {
        return DTC_ERR_NOT_STARTED;
    }
    if (!pDTC) {
        XXprintf("DTC_SendEmptyPacket invalid param: %d.\r\n", 0);
        return DTC_ERR_PARAM;
    }
    MOSMutex_Lock(pDTC->hMutex);
    /* Only sets the flag. The packet goes out at the next step that reaches RunSend, after any
       pending frame. */
    r = pDTC->iEmptyRequested ? 1 : 0;
    pDTC->iEmptyRequested = 1;
    MOSMutex_Unlock(pDTC->hMutex);
    return r;
}

int DTC_GetState(DTC_HANDLE hDTC)
{
    struct DTC_Channel *pDTC = hDTC;
    int iState;

    if (!pDTC) {
        return DTC_ERR_PARAM;
    }
    /* Unlike the operations, this does not check library start-up. */
    MOSMutex_Lock(pDTC->hMutex);
    iState = pDTC->iState;
    MOSMutex_Unlock(pDTC->hMutex);
    return iState;
}

int DTC_GetDroppedFrames(DTC_HANDLE hDTC)
{
    struct DTC_Channel *pDTC = hDTC;
    uint32_t uiDropped;

    if (!pDTC) {
        return DTC_ERR_PARAM;
    }
    MOSMutex_Lock(pDTC->hMutex);
    uiDropped = pDTC->uiDroppedFrames;
    MOSMutex_Unlock(pDTC->hMutex);
    /* The unsigned count is clamped so it never turns negative as an int. */
    return uiDropped > INT32_MAX ? INT32_MAX : (int)uiDropped;
}

void DTC_Delete(DTC_HANDLE hDTC)
{
    struct DTC_Channel *pDTC = hDTC;

    if (!pDTC) {
        return;
    }
    /* The mutex is destroyed first; the header requires that all users have stopped. The stored
       proxy password is wiped before the memory is freed. */
    MOSMutex_Delete(pDTC->hMutex);
    Proxy_Delete(pDTC->hProxy);
    memset(pDTC->szProxyPassword, 0, sizeof(pDTC->szProxyPassword));
    if (pDTC->iSock >= 0) {
        MOS_CloseSocket(pDTC->iSock);
    }
    free(pDTC->pSendBuf);
    free(pDTC->pFrameBuf);
    free(pDTC);
}
