/* Proxy traversal: HTTP CONNECT, SOCKS4/4a, SOCKS5 and the port-map kinds,
 * one non-blocking step per Proxy_Probe.
 *
 * A tunnel belongs to one owner, which calls every operation from one thread
 * at a time; it has no lock of its own. */
#include "Proxy.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Base64.h"
#include "MOS.h"
#include "OSU.h"
#include "OSULog.h"

/* SOCKS5 connect reply: version, reply, reserved, address type and the first
 * address byte (for a domain, its length) come first; the rest of the reply
 * follows from the address type. */
#define SOCKS5_REPLY_FIRST 5

/* Steps of the SOCKS5 exchange (states 2 to 7) and of the other kinds. */
#define ST_METHOD_SEND 2
#define ST_METHOD_RECV 3
#define ST_AUTH_SEND 4
#define ST_AUTH_RECV 5
#define ST_REQUEST_SEND 6
#define ST_REPLY_RECV 7

/* Holds one tunnel. iState is a PROXY_STATE_* value or one of the ST_* steps; bOwnsSock says
   whether Proxy_Delete must close iSock. szBasic is filled only for the HTTP kind. binSend and
   binRecv hold the one message being sent or read at a time. */
struct Proxy_Tunnel {
    int iState;
    int iType;
    int iSock;
    int bOwnsSock;
    char szDestHost[PROXY_MAX_HOST_LEN + 1];
    uint16_t usDestPort;
    uint32_t uiDestIP; /* a dotted destination, else 0xFFFFFFFF: names are never looked up */
    char szProxy[PROXY_MAX_HOST_LEN + 1];
    char szUser[PROXY_MAX_USER_LEN + 1];
    char szPassword[PROXY_MAX_PSW_LEN + 1];
    char szBasic[BASE64_ENCODED_SIZE(PROXY_MAX_USER_LEN + 1 + PROXY_MAX_PSW_LEN)];
    unsigned char binSend[PROXY_SEND_BUF];
    int iSendLen;
    int iSendProgress;
    unsigned char binRecv[PROXY_RECV_BUF];
    int iRecvWant;     /* bytes the current read waits for */
    int iRecvProgress; /* bytes of it received so far */
    int iRecvPart;     /* SOCKS5 connect reply: 0 its first bytes, 1 the rest */
    uint32_t uiLastProgress;
};

/* Kind names are matched exactly and case-sensitively by Proxy_Create; a name not listed leaves
   iType 0, which Proxy_Create refuses. */
static const struct {
    const char *pszName;
    int iType;
} s_astKinds[] = {
    {"HTTP", PROXY_TYPE_HTTP},       {"SOCKET4", PROXY_TYPE_SOCKET4},
    {"SOCKET5", PROXY_TYPE_SOCKET5}, {"PORTMAP", PROXY_TYPE_PORTMAP},
    {"EDGEGW", PROXY_TYPE_EDGEGW},
};

/* Stamps the time of the last step forward. Proxy_Probe measures its time-out from this stamp, not
   from creation. */
static void Progress(struct Proxy_Tunnel *p)
{
    p->uiLastProgress = MOS_GetTickCount();
}

/* The volatile pointer keeps the zeroing stores from being dropped, even though the memory is
   freed or goes out of scope right after. */
static void Wipe(void *pData, size_t uiLen)
{
    volatile unsigned char *q = (volatile unsigned char *)pData;
    while (uiLen--) {
        *q++ = 0;
    }
}

/* "host:port" split at the last colon. 1 with the host copied (at most
 * uiHostSize - 1 characters) and the port 1..65535; 0 otherwise. */
static int SplitHostPort(const char *pszText, char *pszHost, size_t uiHostSize, uint16_t *pusPort)
{
    /* The last colon splits, so "a:b:80" gives host "a:b" and port 80. An empty host passes here;
       both callers reject it themselves. */
    const char *pColon = strrchr(pszText, ':');
    unsigned long ulPort = 0;
    const char *q;
    size_t uiHost;

    if (!pColon || pColon[1] == '\0') {
        return 0;
    }
    for (q = pColon + 1; *q != '\0'; q++) {
        /* The check runs before each multiply, so ulPort stays below 655360. For "h:999999", 99999
           is caught at the sixth digit; "h:99999" is caught after the loop. */
        if (*q < '0' || *q > '9' || ulPort > 65535) {
            return 0;
        }
        ulPort = ulPort * 10 + (unsigned long)(*q - '0');
    }
    uiHost = (size_t)(pColon - pszText);
    /* Also rejects a host that would not fit with its NUL. For example, 255 characters need
       uiHostSize 256. */
    if (ulPort == 0 || ulPort > 65535 || uiHost + 1 > uiHostSize) {
        return 0;
    }
    memcpy(pszHost, pszText, uiHost);
    pszHost[uiHost] = '\0';
    *pusPort = (uint16_t)ulPort;
    return 1;
}

int Proxy_Create(PROXY_HANDLE *phProxy, const char *pszType, const char *pszDest,
                 const char *pszProxy, const char *pszUser, const char *pszPassword)
{
    struct Proxy_Tunnel *p;
    char szProxyHost[PROXY_MAX_HOST_LEN + 1];
    uint16_t usProxyPort;
    int iType = 0;
    size_t i;

    /* The destination may run six characters past PROXY_MAX_HOST_LEN, room for ":65535". The proxy
       text must fit szProxy whole, and its "host:port" form is checked up front here. */
    if (!phProxy || !pszType || !pszDest || !pszProxy || !pszUser || !pszPassword ||
        strlen(pszDest) > PROXY_MAX_HOST_LEN + 6 || strlen(pszProxy) > PROXY_MAX_HOST_LEN ||
        strlen(pszUser) > PROXY_MAX_USER_LEN || strlen(pszPassword) > PROXY_MAX_PSW_LEN ||
        !SplitHostPort(pszProxy, szProxyHost, sizeof(szProxyHost), &usProxyPort) ||
        szProxyHost[0] == '\0') {
        XXprintf("Proxy Create invalid argument.\r\n");
        return 0;
    }
    *phProxy = NULL;
    for (i = 0; i < sizeof(s_astKinds) / sizeof(s_astKinds[0]); i++) {
        if (strcmp(pszType, s_astKinds[i].pszName) == 0) {
            iType = s_astKinds[i].iType;
        }
    }
    if (iType == 0) {
        XXprintf("Proxy Create invalid type.\r\n");
        return 0;
    }
    /* calloc leaves bOwnsSock 0 and all buffers zeroed. Everything not set below starts at zero. */
    p = (struct Proxy_Tunnel *)calloc(1, sizeof(*p));
    if (!p) {
        XXprintf("Proxy_Create malloc failed.\r\n");
        return 0;
    }
    if (!SplitHostPort(pszDest, p->szDestHost, sizeof(p->szDestHost), &p->usDestPort) ||
        p->szDestHost[0] == '\0') {
        XXprintf("Proxy Create no dest port.\r\n");
        free(p);
        return 0;
    }
    p->iState = PROXY_STATE_CREATED;
    p->iType = iType;
    p->iSock = -1;
    /* Only the SOCKS kinds read this. A value of 0 or 0xFFFFFFFF makes them send the host by name. */
    p->uiDestIP = MOS_InetAddr(p->szDestHost);
    snprintf(p->szProxy, sizeof(p->szProxy), "%s", pszProxy);
    snprintf(p->szUser, sizeof(p->szUser), "%s", pszUser);
    snprintf(p->szPassword, sizeof(p->szPassword), "%s", pszPassword);
    if (iType == PROXY_TYPE_HTTP) {
        /* The buffer has room for the longest user, the colon, the longest password and a NUL (128
           bytes), so the "user:password" text is never cut. */
        char szPlain[PROXY_MAX_USER_LEN + 1 + PROXY_MAX_PSW_LEN + 1];
        int n = snprintf(szPlain, sizeof(szPlain), "%s:%s", p->szUser, p->szPassword);
        Base64_Encode(p->szBasic, (const unsigned char *)szPlain, n);
        Wipe(szPlain, sizeof(szPlain));
    }
    Progress(p);
    /* The password is a secret: the log only says whether one was given. */
    XXprintf("Proxy Create type=%s dest=%s proxy=%s user=%s psw=%s.\r\n", pszType, pszDest,
             pszProxy, pszUser, pszPassword[0] != '\0' ? "(set)" : "");
    *phProxy = p;
    return 1;
}

/* ---- first messages of each kind ------------------------------------------ */

static void Expect(struct Proxy_Tunnel *p, int iBytes)
{
    /* Resets the read to a fresh message of iBytes bytes. Zeroing binRecv also clears the previous
       reply. */
    p->iRecvWant = iBytes;
    p->iRecvProgress = 0;
    p->iRecvPart = 0;
    memset(p->binRecv, 0, sizeof(p->binRecv));
}

static void PrepareHttp(struct Proxy_Tunnel *p)
{
    /* szBasic is sent even when empty, which gives "Basic " with nothing after it. */
    int n = snprintf((char *)p->binSend, sizeof(p->binSend),
                     "CONNECT %s:%d HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\n"
                     "Proxy-Authorization: Basic %s\r\nPragma: no-cache\r\n\r\n",
                     p->szDestHost, p->usDestPort, p->szBasic);
    /* When snprintf reports a longer text than fits, only the bytes actually written (size minus
       one) are sent. */
    p->iSendLen = n < (int)sizeof(p->binSend) ? n : (int)sizeof(p->binSend) - 1;
    p->iSendProgress = 0;
    p->iState = ST_REQUEST_SEND;
}

static void PrepareSocket4(struct Proxy_Tunnel *p)
{
    unsigned char *b = p->binSend;
    int n = 0;
    /* A name is assumed unless the destination parsed as a dotted address. */
    int bNamed = p->uiDestIP == 0 || p->uiDestIP == 0xFFFFFFFFu;
    size_t uiUser = strlen(p->szUser);
    size_t uiHost = strlen(p->szDestHost);

    /* The request starts with version 4 and command 1 (connect), then the port in network byte
       order. */
    b[n++] = 4;
    b[n++] = 1;
    b[n++] = (unsigned char)(p->usDestPort >> 8);
    b[n++] = (unsigned char)p->usDestPort;
    if (bNamed) {
        /* SOCKS4a: an address of the form 0.0.0.x tells the proxy that the
         * name follows the user name. */
        b[n++] = 0;
        b[n++] = 0;
        b[n++] = 0;
        b[n++] = 1;
    } else {
        memcpy(b + n, &p->uiDestIP, 4); /* already in network order */
        n += 4;
    }
    /* The user id goes out with its terminating NUL, even when empty. In the SOCKS4a form the host
       name follows with its own NUL; at most 8 + 64 + 256 bytes. */
    memcpy(b + n, p->szUser, uiUser + 1);
    n += (int)uiUser + 1;
    if (bNamed) {
        memcpy(b + n, p->szDestHost, uiHost + 1);
        n += (int)uiHost + 1;
    }
    p->iSendLen = n;
    p->iSendProgress = 0;
    p->iState = ST_REQUEST_SEND;
}

static void PrepareSocket5Method(struct Proxy_Tunnel *p)
{
    unsigned char *b = p->binSend;
    /* The method offer is version 5, a count, then the methods. Method 0 alone, or methods 0 and 2
       when a user name is set. */
    b[0] = 5;
    if (p->szUser[0] == '\0') {
        b[1] = 1;
        b[2] = 0;
        p->iSendLen = 3;
    } else {
        b[1] = 2;
        b[2] = 0;
        b[3] = 2;
        p->iSendLen = 4;
    }
    p->iSendProgress = 0;
    p->iState = ST_METHOD_SEND;
}

static void PrepareSocket5Auth(struct Proxy_Tunnel *p)
{
    unsigned char *b = p->binSend;
    size_t uiUser = strlen(p->szUser);
    size_t uiPsw = strlen(p->szPassword);
    int n = 0;

    /* The sub-negotiation is version 1, then a length byte and the bytes of the user, then of the
       password. Both limits of 63 fit a byte. */
    b[n++] = 1;
    b[n++] = (unsigned char)uiUser;
    memcpy(b + n, p->szUser, uiUser);
    n += (int)uiUser;
    b[n++] = (unsigned char)uiPsw;
    memcpy(b + n, p->szPassword, uiPsw);
    n += (int)uiPsw;
    p->iSendLen = n;
    p->iSendProgress = 0;
    p->iState = ST_AUTH_SEND;
}

static void PrepareSocket5Connect(struct Proxy_Tunnel *p)
{
    unsigned char *b = p->binSend;
    int n = 0;

    /* Version 5, command 1 (connect), reserved 0, then address type 1 with four bytes or type 3
       with a length byte and the name. The port in network byte order comes last. */
    b[n++] = 5;
    b[n++] = 1;
    b[n++] = 0;
    if (p->uiDestIP != 0 && p->uiDestIP != 0xFFFFFFFFu) {
        b[n++] = 1;
        memcpy(b + n, &p->uiDestIP, 4);
        n += 4;
    } else {
        size_t uiHost = strlen(p->szDestHost);
        b[n++] = 3;
        b[n++] = (unsigned char)uiHost;
        memcpy(b + n, p->szDestHost, uiHost);
        n += (int)uiHost;
    }
    b[n++] = (unsigned char)(p->usDestPort >> 8);
    b[n++] = (unsigned char)p->usDestPort;
    p->iSendLen = n;
    p->iSendProgress = 0;
    p->iState = ST_REQUEST_SEND;
}

/* ---- transfers ----------------------------------------------------------- */

/* 0 sent, 1 not yet, -1 failed. */
static int SendStep(struct Proxy_Tunnel *p)
{
    /* The send call advances iSendProgress itself across calls. A result of 2 counts as progress
       without completion, so the time-out restarts while the message is still unfinished. */
    int r = OSU_TCPSendDataNB(p->iSock, (const char *)p->binSend, &p->iSendProgress, p->iSendLen);
    if (r < 0) {
        return -1;
    }
    if (r == 0) {
        Progress(p);
        return 0;
    }
    if (r == 2) {
        Progress(p);
    }
    return 1;
}

/* Reads until iRecvWant bytes are in binRecv: 0 complete, 1 not yet, -1 failed. */
static int RecvStep(struct Proxy_Tunnel *p)
{
    int r;
    /* A read whose wanted bytes are already in reports complete without touching the socket. */
    if (p->iRecvProgress >= p->iRecvWant) {
        return 0;
    }
    r = MOS_TCPRecvNB(p->iSock, (char *)p->binRecv + p->iRecvProgress,
                      p->iRecvWant - p->iRecvProgress);
    if (r < 0) {
        return -1;
    }
    /* A receive of 0 bytes is treated as nothing available yet, not as an error. */
    if (r == 0) {
        return 1;
    }
    p->iRecvProgress += r;
    Progress(p);
    return p->iRecvProgress >= p->iRecvWant ? 0 : 1;
}

/* A refused tunnel stays refused: every later Proxy_Probe returns -1 before touching the socket. */
static int Refuse(struct Proxy_Tunnel *p)
{
    p->iState = PROXY_STATE_REFUSED;
    return -1;
}

/* From here the socket belongs to the owner. Proxy_Delete no longer closes it and Proxy_GetSocket
   hands it out. */
static int Establish(struct Proxy_Tunnel *p)
{
    p->iState = PROXY_STATE_ESTABLISHED;
    p->bOwnsSock = 0;
    return 0;
}

/* "HTTP/x.y 200 ..." : the status line alone decides, so a refusal that
 * carries "200" somewhere in its headers opens nothing. */
static int StatusIs200(const char *pszHead)
{
    /* For example, "HTTP/1.1 200 Connection established\r\n" passes. "HTTP/1.1 2000" fails on its
       fourth status character, and "HTTP/1.1  200" passes because runs of spaces are skipped. */
    const char *q = pszHead;
    if (strncmp(q, "HTTP/", 5) != 0) {
        return 0;
    }
    q += 5;
    while ((*q >= '0' && *q <= '9') || *q == '.') {
        q++;
    }
    if (*q != ' ') {
        return 0;
    }
    while (*q == ' ') {
        q++;
    }
    return q[0] == '2' && q[1] == '0' && q[2] == '0' &&
           (q[3] == ' ' || q[3] == '\r' || q[3] == '\n');
}

static int ProbeHttp(struct Proxy_Tunnel *p)
{
    int r;
    if (p->iState == ST_REQUEST_SEND) {
        r = SendStep(p);
        if (r < 0) {
            XXprintf("Proxy ProbeHttp OSU_TCPSendDataNB failed.\r\n");
            return -1;
        }
        if (r == 1) {
            return 1;
        }
        XXprintf("Proxy ProbeHttp OSU_TCPSendDataNB ok.\r\n");
        /* Only the progress count and the zeroed buffer matter here. The head reader keeps its own
           count in iRecvProgress and ignores iRecvWant. */
        Expect(p, 0);
        p->iState = ST_REPLY_RECV;
    }
    /* The head is read a byte at a time up to its empty line, never beyond. */
    r = OSU_TCPRecvHeadNB(p->iSock, (char *)p->binRecv, (int)sizeof(p->binRecv), &p->iRecvProgress,
                          "\r\n\r\n");
    /* Results 1 and 2 both mean the head is not complete yet; only 2 counts as progress. */
    if (r == 1) {
        return 1;
    }
    if (r == 2) {
        Progress(p);
        return 1;
    }
    if (r < 0) {
        XXprintf("Proxy ProbeHttp OSU_TCPRecvDataNB failed.\r\n");
        /* A result of -2 puts the tunnel into the refused state; any other negative result fails
           without changing the state. */
        return r == -2 ? Refuse(p) : -1;
    }
    Progress(p);
    XXprintf("Proxy ProbeHttp OSU_TCPRecvDataNB ok:\r\n%s.\r\n", (const char *)p->binRecv);
    if (StatusIs200((const char *)p->binRecv)) {
        return Establish(p);
    }
    return Refuse(p);
}

static int ProbeSocket4(struct Proxy_Tunnel *p)
{
    int r;
    if (p->iState == ST_REQUEST_SEND) {
        r = SendStep(p);
        if (r < 0) {
            XXprintf("Proxy ProbeSocket4 OSU_TCPSendDataNB failed.\r\n");
            return -1;
        }
        if (r == 1) {
            return 1;
        }
        XXprintf("Proxy ProbeSocket4 OSU_TCPSendDataNB ok.\r\n");
        Expect(p, 8);
        p->iState = ST_REPLY_RECV;
    }
    r = RecvStep(p);
    if (r < 0) {
        XXprintf("Proxy ProbeSocket4 OSU_TCPRecvDataNB failed.\r\n");
        return -1;
    }
    /* Byte 1 is checked as soon as two bytes are in, so a refusal ends the tunnel without waiting
       for the full 8-byte reply. */
    if (p->iRecvProgress >= 2 && p->binRecv[1] != 90 && p->binRecv[1] != 0x90) {
        XXprintf("Proxy ProbeSocket4 OSU_TCPRecvDataNB failed: %d.\r\n", p->binRecv[1]);
        return Refuse(p);
    }
    if (r == 1) {
        return 1;
    }
    XXprintf("Proxy ProbeSocket4 OSU_TCPRecvDataNB ok: %d.\r\n", p->iRecvProgress);
    return Establish(p);
}

/* Bytes of a SOCKS5 connect reply after its first SOCKS5_REPLY_FIRST bytes,
 * or -1 for an unknown address type. */
static int Socket5ReplyRest(const unsigned char *pFirst)
{
    /* The first SOCKS5_REPLY_FIRST bytes already hold the first address byte, hence the "- 1". For
       a domain of length 11, the rest is 13 and the whole reply is 18 bytes: 4 header, 1 length,
       11 name, 2 port. */
    switch (pFirst[3]) {
    case 1: /* IPv4: 4 address bytes and the port */ return 4 + 2 - 1;
    case 3: /* domain: length byte, name, port */ return pFirst[4] + 2;
    case 4: /* IPv6 */ return 16 + 2 - 1;
    default: return -1;
    }
}

static int ProbeSocket5(struct Proxy_Tunnel *p)
{
    int r;
    /* Each case falls through into the next once its step completes, so one call can run several
       steps when the proxy answers at once. A later call resumes at the case named by iState. */
    switch (p->iState) {
    case ST_METHOD_SEND:
        r = SendStep(p);
        if (r < 0) {
            XXprintf("Proxy ProbeSocket5 OSU_TCPSendDataNB 1 failed.\r\n");
            return -1;
        }
        if (r == 1) {
            return 1;
        }
        XXprintf("Proxy ProbeSocket5 OSU_TCPSendDataNB 1 ok.\r\n");
        Expect(p, 2);
        p->iState = ST_METHOD_RECV;
        /* fall through */
    case ST_METHOD_RECV:
        r = RecvStep(p);
        if (r < 0) {
            XXprintf("Proxy ProbeSocket5 OSU_TCPRecvDataNB 1 failed.\r\n");
            return -1;
        }
        if (r == 1) {
            return 1;
        }
        XXprintf("Proxy ProbeSocket5 OSU_TCPRecvDataNB 1 ok.\r\n");
        /* Method 2 (user and password) is accepted only when a user name was given. Otherwise the
           reply must choose method 0 or the tunnel is refused. */
        if (p->binRecv[0] == 5 && p->binRecv[1] == 2 && p->szUser[0] != '\0') {
            XXprintf("Proxy ProbeSocket5 OSU_TCPRecvDataNB 1 with auth.\r\n");
            PrepareSocket5Auth(p);
        } else if (p->binRecv[0] == 5 && p->binRecv[1] == 0) {
            XXprintf("Proxy ProbeSocket5 OSU_TCPRecvDataNB 1 without auth.\r\n");
            PrepareSocket5Connect(p);
            /* This returns instead of falling through. The next case is the authentication send,
               which would wipe the connect request and wait for an authentication reply; the next
               call enters at ST_REQUEST_SEND instead. */
            return 1;
        } else {
            XXprintf("Proxy ProbeSocket5 OSU_TCPRecvDataNB 1 failed: %d.\r\n", p->binRecv[1]);
            return Refuse(p);
        }
        /* fall through */
    case ST_AUTH_SEND:
        r = SendStep(p);
        if (r < 0) {
            XXprintf("Proxy ProbeSocket5 OSU_TCPSendDataNB 2 failed.\r\n");
            return -1;
        }
        if (r == 1) {
            return 1;
        }
        /* The sub-negotiation held the password: nothing of it stays behind. */
        Wipe(p->binSend, sizeof(p->binSend));
        XXprintf("Proxy ProbeSocket5 OSU_TCPSendDataNB 2 ok.\r\n");
        Expect(p, 2);
        p->iState = ST_AUTH_RECV;
        /* fall through */
    case ST_AUTH_RECV:
        r = RecvStep(p);
        if (r < 0) {
            XXprintf("Proxy ProbeSocket5 OSU_TCPRecvDataNB 2 failed.\r\n");
            return -1;
        }
        if (r == 1) {
            return 1;
        }
        XXprintf("Proxy ProbeSocket5 OSU_TCPRecvDataNB 2 ok.\r\n");
        /* The authentication reply must be version 1 with status 0. */
        if (p->binRecv[0] != 1 || p->binRecv[1] != 0) {
            XXprintf("Proxy ProbeSocket5 OSU_TCPRecvDataNB 2 failed: %d.\r\n", p->binRecv[1]);
            return Refuse(p);
        }
        PrepareSocket5Connect(p);
        /* fall through */
    case ST_REQUEST_SEND:
        r = SendStep(p);
        if (r < 0) {
            XXprintf("Proxy ProbeSocket5 OSU_TCPSendDataNB 3 failed.\r\n");
            return -1;
        }
        if (r == 1) {
            return 1;
        }
        XXprintf("Proxy ProbeSocket5 OSU_TCPSendDataNB 3 ok.\r\n");
        Expect(p, SOCKS5_REPLY_FIRST);
        p->iState = ST_REPLY_RECV;
        /* fall through */
    case ST_REPLY_RECV:
        r = RecvStep(p);
        if (r < 0) {
            XXprintf("Proxy ProbeSocket5 OSU_TCPRecvDataNB 3 failed.\r\n");
            return -1;
        }
        /* The version and reply code are checked as soon as two bytes arrive, before the address
           type is known. */
        if (p->iRecvProgress >= 2 && (p->binRecv[0] != 5 || p->binRecv[1] != 0)) {
            XXprintf("Proxy ProbeSocket5 OSU_TCPRecvDataNB 3 failed: %d.\r\n", p->binRecv[1]);
            return Refuse(p);
        }
        if (r == 1) {
            return 1;
        }
        /* iRecvPart tells the two reads apart. After the first five bytes, iRecvWant is raised to
           the full reply length and reading goes on at once. On later calls the RecvStep above
           finishes it, and iRecvPart 1 skips straight to Establish. */
        if (p->iRecvPart == 0) {
            int iRest = Socket5ReplyRest(p->binRecv);
            if (iRest < 0) {
                XXprintf("Proxy ProbeSocket5 OSU_TCPRecvDataNB 3 failed: %d.\r\n", p->binRecv[3]);
                return Refuse(p);
            }
            p->iRecvPart = 1;
            p->iRecvWant = SOCKS5_REPLY_FIRST + iRest;
            r = RecvStep(p);
            if (r < 0) {
                XXprintf("Proxy ProbeSocket5 OSU_TCPRecvDataNB 3 failed.\r\n");
                return -1;
            }
            if (r == 1) {
                return 1;
            }
        }
        XXprintf("Proxy ProbeSocket5 OSU_TCPRecvDataNB 3 ok: %d.\r\n", p->iRecvProgress);
        return Establish(p);
    default: return -1;
    }
}

/* ---- the state machine ------------------------------------------------------ */

static int StartConnect(struct Proxy_Tunnel *p)
{
    char szCopy[PROXY_MAX_HOST_LEN + 1];
    uint32_t uiIP = 0;
    uint16_t usPort = 0;

    /* The parser gets a copy of szProxy, never the field itself. */
    snprintf(szCopy, sizeof(szCopy), "%s", p->szProxy);
    if (!OSU_ParseHostPort(szCopy, &uiIP, &usPort, 0)) {
        return 1; /* the proxy's name is not resolved yet */
    }
    /* The port-map kinds dial the proxy's host at the destination's port; the proxy's own port is
       ignored. */
    if (p->iType == PROXY_TYPE_PORTMAP || p->iType == PROXY_TYPE_EDGEGW) {
        usPort = p->usDestPort;
    }
    p->iSock = MOS_TCPConnectNB(uiIP, usPort);
    if (p->iSock < 0) {
        /* A stored -1 keeps Proxy_Delete from closing anything; bOwnsSock is still 0 at this
           point. */
        p->iSock = -1;
        XXprintf("Proxy MOS_TCPConnectNB failed.\r\n");
        return -1;
    }
    p->bOwnsSock = 1;
    Progress(p);
    p->iState = PROXY_STATE_CONNECTING;
    return 1;
}

int Proxy_Probe(PROXY_HANDLE hProxy)
{
    struct Proxy_Tunnel *p = hProxy;
    uint32_t uiIdle;
    int r;

    if (!p) {
        XXprintf("Proxy_Probe failed, invalid param.\r\n");
        return -1;
    }
    if (p->iState == PROXY_STATE_ESTABLISHED) {
        return 0;
    }
    if (p->iState == PROXY_STATE_REFUSED) {
        return -1;
    }
    /* Unsigned subtraction stays correct when the tick count wraps around. The state is left as it
       was, so without progress every later call also returns 2. */
    uiIdle = MOS_GetTickCount() - p->uiLastProgress;
    if (uiIdle >= PROXY_TIMEOUT_MS) {
        XXprintf("Proxy Probe timeout: %d.\r\n", (int)uiIdle);
        return 2;
    }
    /* The first probe only starts the connect. The result is 1 both while the proxy name is still
       unresolved and once the connect is under way. */
    if (p->iState == PROXY_STATE_CREATED) {
        return StartConnect(p);
    }
    if (p->iState == PROXY_STATE_CONNECTING) {
        r = MOS_TCPConnectProbe(p->iSock);
        if (r < 0) {
            XXprintf("proxy MOS_TCPConnectProbe failed.\r\n");
            return -1;
        }
        if (r == 1) {
            return 1;
        }
        Progress(p);
        /* Each handshake message is only prepared here and sent on the next call. The port-map
           kinds have no handshake and are established as soon as the connect completes. */
        switch (p->iType) {
        case PROXY_TYPE_HTTP: PrepareHttp(p); return 1;
        case PROXY_TYPE_SOCKET4: PrepareSocket4(p); return 1;
        case PROXY_TYPE_SOCKET5: PrepareSocket5Method(p); return 1;
        default: return Establish(p);
        }
    }
    /* States 2 to 7 belong to the handshake of the tunnel's kind. */
    switch (p->iType) {
    case PROXY_TYPE_HTTP: return ProbeHttp(p);
    case PROXY_TYPE_SOCKET4: return ProbeSocket4(p);
    case PROXY_TYPE_SOCKET5: return ProbeSocket5(p);
    default: return -1;
    }
}

int Proxy_GetSocket(PROXY_HANDLE hProxy)
{
    /* The socket stays hidden until the tunnel is established. Before that, the tunnel still owns
       it. */
    if (!hProxy || hProxy->iState != PROXY_STATE_ESTABLISHED) {
        return -1;
    }
    return hProxy->iSock;
}

int Proxy_GetState(PROXY_HANDLE hProxy)
{
    return hProxy ? hProxy->iState : -1;
}

void Proxy_Delete(PROXY_HANDLE hProxy)
{
    if (!hProxy) {
        return;
    }
    /* After Establish, bOwnsSock is 0 and the socket is left open for the owner. */
    if (hProxy->bOwnsSock && hProxy->iSock >= 0) {
        MOS_CloseSocket(hProxy->iSock);
    }
    /* The whole structure is zeroed before it is freed, including the password, the encoded
       authorization and both buffers. */
    Wipe(hProxy, sizeof(*hProxy));
    free(hProxy);
}
