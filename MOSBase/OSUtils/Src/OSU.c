/* Socket utilities and the background host-name cache. */
#define _POSIX_C_SOURCE 200809L
#define _DEFAULT_SOURCE

#include "OSU.h"

#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

#include "MOS.h"
#include "OSULog.h"

/* Pause between two checks of the stop flag in the idle thread, so a stop request is seen within
   about one period. */
#define OSU_IDLE_PERIOD_MS 10

/* ---- resumable transfers -------------------------------------------------------- */

int OSU_TCPSendDataNB(int iSock, const char *pData, int *piProgress, int iTotal)
{
    /* Set once any byte leaves in this call; it tells "partly done" (2) from "nothing happened"
       (1) when the socket fills. */
    int iSentNow = 0;

    /* Progress must lie within 0..iTotal, and a null data pointer is allowed only for an empty
       transfer. */
    if (iSock < 0 || !piProgress || iTotal < 0 || (iTotal > 0 && !pData) || *piProgress < 0 ||
        *piProgress > iTotal) {
        XXprintf("%d tcp send data nonblock bad arguments: %d of %d.\r\n", iSock,
                 piProgress ? *piProgress : -1, iTotal);
        return -1;
    }
    /* Keeps sending until the total is reached or the socket would block. Example: iTotal 3000
       from progress 0 sends slices of 1400, 1400 and 200 and returns 0; if the second slice would
       block, it returns 2 with progress 1400 for the next call. */
    for (;;) {
        int iLeft = iTotal - *piProgress;
        ssize_t n;

        /* Done: the counter goes back to 0 so the same variable serves the next transfer; iTotal 0
           ends here on the first pass. */
        if (iLeft == 0) {
            *piProgress = 0;
            return 0;
        }
        /* MSG_DONTWAIT keeps this call non-blocking whatever the socket's mode, and MSG_NOSIGNAL
           turns a closed peer into an error return instead of SIGPIPE. */
        n = send(iSock, pData + *piProgress, (size_t)(iLeft < OSU_SEND_SLICE ? iLeft : OSU_SEND_SLICE),
                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            *piProgress += (int)n;
            if (n > 0) {
                iSentNow = 1;
            }
            continue;
        }
        /* An interrupted call sent nothing, so it is retried at once. */
        if (errno == EINTR) {
            continue;
        }
        /* The socket's buffer is full: report the progress so far and let the caller come back
           when it is writable. */
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
            return iSentNow ? 2 : 1;
        }
        /* Any other errno fails the transfer; progress is left as it was. */
        XXprintf("%d tcp send data nonblock failed: %d.\r\n", iSock, errno);
        return -1;
    }
}

/* Makes at most one receive per call and asks only for the bytes still missing, so nothing past
   iTotal is taken from the socket. */
int OSU_TCPRecvDataNB(int iSock, char *pBuf, int *piProgress, int iTotal)
{
    int n;

    if (iSock < 0 || !piProgress || iTotal < 0 || (iTotal > 0 && !pBuf) || *piProgress < 0 ||
        *piProgress > iTotal) {
        XXprintf("%d tcp recv data nonblock bad arguments: %d of %d.\r\n", iSock,
                 piProgress ? *piProgress : -1, iTotal);
        return -1;
    }
    /* Already complete, including iTotal 0: reset and report done without touching the socket. */
    if (*piProgress == iTotal) {
        *piProgress = 0;
        return 0;
    }
    n = MOS_TCPRecvNB(iSock, pBuf + *piProgress, iTotal - *piProgress);
    /* A 0 from MOS_TCPRecvNB is treated as no data yet, result 1. */
    if (n == 0) {
        return 1;
    }
    if (n < 0) {
        XXprintf("%d tcp recv data nonblock failed: %d.\r\n", iSock, -1);
        return -1;
    }
    *piProgress += n;
    /* Example: iTotal 100 and progress 60; 40 bytes arriving bring progress to 100, so it is reset
       to 0 and 0 returned, while 30 bytes leave progress 90 and return 2. */
    if (*piProgress == iTotal) {
        *piProgress = 0;
        return 0;
    }
    return 2;
}

/* Reads a head of unknown length ending in pszTerminator into pBuf, keeping it NUL-terminated; at
   most iSize - 1 bytes fit. */
int OSU_TCPRecvHeadNB(int iSock, char *pBuf, int iSize, int *piProgress, const char *pszTerminator)
{
    int iTermLen;
    int iGotNow = 0;

    if (iSock < 0 || !pBuf || !piProgress || !pszTerminator || *pszTerminator == '\0' ||
        *piProgress < 0) {
        XXprintf("%d tcp recv head nonblock bad arguments.\r\n", iSock);
        return -1;
    }
    /* Example with "\r\n\r\n": iTermLen is 4, and after each byte the last four bytes in pBuf are
       compared, so the match is found as soon as the fourth terminator byte arrives. */
    iTermLen = (int)strlen(pszTerminator);
    /* One byte at a time, so nothing after the head is taken from the socket. */
    while (*piProgress < iSize - 1) {
        int n = MOS_TCPRecvNB(iSock, pBuf + *piProgress, 1);
        if (n < 0) {
            XXprintf("%d tcp recv single char nonblock failed.\r\n", iSock);
            return -1;
        }
        /* Would block: 2 when this call stored at least one byte, 1 when none. */
        if (n == 0) {
            return iGotNow ? 2 : 1;
        }
        iGotNow = 1;
        (*piProgress)++;
        /* Terminated after each byte so the caller can inspect a partial head between calls. */
        pBuf[*piProgress] = '\0';
        if (*piProgress >= iTermLen &&
            memcmp(pBuf + *piProgress - iTermLen, pszTerminator, (size_t)iTermLen) == 0) {
            *piProgress = 0;
            return 0;
        }
    }
    /* Progress reached iSize - 1 without the terminator; the counter is not reset here. An iSize
       of 1 or less ends here at once. */
    XXprintf("%d tcp recv head nonblock overflow.\r\n", iSock);
    return -2;
}

/* ---- host-name cache ------------------------------------------------------------ */

typedef struct {
    /* Set only by AddName; while the cache runs a slot is never freed, only reused for another
       name. */
    int iInUse;
    /* Room for the longest accepted name plus its NUL. */
    char szName[DNS_MAX_NAME_LEN + 1];
    /* Network-order address; 0 while unresolved or after a failed lookup, which keeps the slot due
       for the next pass. */
    uint32_t uiIP;
    /* Tick of the last DNS_Resolve hit or insertion; drives least-recently-used replacement. */
    uint32_t uiLastUsed;
    /* Tick of the last lookup; the name is looked up again once DNS_REFRESH_AGE_MS has passed. */
    uint32_t uiLastResolved;
} TDnsSlot;

/* Guards s_pSlots and every slot field. Static so that DNS_Resolve can test
 * the started state safely while another thread stops the cache. */
static pthread_mutex_t s_mtxDns = PTHREAD_MUTEX_INITIALIZER;
/* DNS_SLOT_COUNT slots allocated by DNS_Init and freed by DNS_Cleanup; null while stopped. */
static TDnsSlot *s_pSlots;
/* Every reader tests it under s_mtxDns before touching s_pSlots. */
static int s_iDnsStarted;

/* Refresher thread: s_iDnsRunning and the condition wake it early on stop. */
static pthread_mutex_t s_mtxDnsWake = PTHREAD_MUTEX_INITIALIZER;
/* Runs on CLOCK_MONOTONIC (set in DNS_Init), so wall-clock changes do not stretch or cut the
   refresher's pause. */
static pthread_cond_t s_condDnsWake;
static int s_iDnsRunning;
static pthread_t s_tRefresher;
/* One pass at a time: a pass run through DNS_RefreshPass never interleaves
 * with the refresher's, so an older lookup cannot overwrite a newer answer. */
static pthread_mutex_t s_mtxDnsPass = PTHREAD_MUTEX_INITIALIZER;
/* Atomic so the hook can be swapped while a pass runs; each lookup reads it once. */
static _Atomic(DNS_LOOKUP_HOOK) s_pfnLookup;

void DNS_SetLookupHook(DNS_LOOKUP_HOOK pfnLookup)
{
    atomic_store(&s_pfnLookup, pfnLookup);
}

static uint32_t Lookup(const char *pszName)
{
    DNS_LOOKUP_HOOK pfn = atomic_load(&s_pfnLookup);
    return pfn ? pfn(pszName) : MOS_GetHostByName(pszName);
}

/* Visits each slot, holding s_mtxDns only around reads and writes; returns the number of lookups
   made, stopping early once the cache is stopped. */
static int RefreshPassOnce(void)
{
    int i;
    int iLookups = 0;

    for (i = 0; i < DNS_SLOT_COUNT; i++) {
        char szName[DNS_MAX_NAME_LEN + 1];
        uint32_t uiIP;
        int iDue = 0;

        pthread_mutex_lock(&s_mtxDns);
        if (!s_iDnsStarted) {
            pthread_mutex_unlock(&s_mtxDns);
            return iLookups;
        }
        /* Due when never resolved or last failed (address 0), or when the last lookup is at least
           DNS_REFRESH_AGE_MS old; the unsigned difference stays right across tick wrap. */
        if (s_pSlots[i].iInUse &&
            (s_pSlots[i].uiIP == 0 ||
             (uint32_t)(MOS_GetTickCount() - s_pSlots[i].uiLastResolved) >= DNS_REFRESH_AGE_MS)) {
            /* Copied out because the slot may be given to another name while the lock is released. */
            memcpy(szName, s_pSlots[i].szName, sizeof(szName));
            iDue = 1;
        }
        pthread_mutex_unlock(&s_mtxDns);
        if (!iDue) {
            continue;
        }
        /* Blocking lookup without the lock, so DNS_Resolve never waits on it. */
        uiIP = Lookup(szName);
        iLookups++;
        pthread_mutex_lock(&s_mtxDns);
        /* The cache may have stopped during the lookup; slots are written only while it still
           runs. */
        if (s_iDnsStarted) {
            s_pSlots[i].uiLastResolved = MOS_GetTickCount();
            /* AddName may have reused this slot for another name during the lookup; the answer is
               stored only if the name is unchanged. */
            if (s_pSlots[i].iInUse && strcmp(s_pSlots[i].szName, szName) == 0) {
                /* 0xFFFFFFFF is folded into 0, the cache's single "not resolved" value. */
                s_pSlots[i].uiIP = (uiIP == 0xFFFFFFFFu) ? 0 : uiIP;
            }
        }
        pthread_mutex_unlock(&s_mtxDns);
    }
    return iLookups;
}

/* Holds s_mtxDnsPass so a pass run by DNS_RefreshPass and the refresher's pass run one after the
   other. */
static int RefreshPass(void)
{
    int iLookups;

    pthread_mutex_lock(&s_mtxDnsPass);
    iLookups = RefreshPassOnce();
    pthread_mutex_unlock(&s_mtxDnsPass);
    return iLookups;
}

/* The started test is a snapshot; if the cache stops just after, the pass notices it slot by slot
   and returns the lookups made so far. */
int DNS_RefreshPass(void)
{
    int iStarted;

    pthread_mutex_lock(&s_mtxDns);
    iStarted = s_iDnsStarted;
    pthread_mutex_unlock(&s_mtxDns);
    return iStarted ? RefreshPass() : -1;
}

/* Runs a pass, then waits DNS_PASS_INTERVAL_MS before the next, until s_iDnsRunning is cleared;
   the pass runs without s_mtxDnsWake so DNS_Cleanup can signal meanwhile. */
static void *RefresherThread(void *pArg)
{
    (void)pArg;
    pthread_mutex_lock(&s_mtxDnsWake);
    while (s_iDnsRunning) {
        struct timespec ts;

        pthread_mutex_unlock(&s_mtxDnsWake);
        RefreshPass();
        pthread_mutex_lock(&s_mtxDnsWake);
        /* Absolute deadline on the monotonic clock, matching the condition's clock. With 1000 ms
           the seconds grow by 1 and the nanoseconds by 0. */
        clock_gettime(CLOCK_MONOTONIC, &ts);
        ts.tv_sec += DNS_PASS_INTERVAL_MS / 1000u;
        ts.tv_nsec += (long)(DNS_PASS_INTERVAL_MS % 1000u) * 1000000L;
        /* Carries nanoseconds into seconds so tv_nsec stays below one second, as
           pthread_cond_timedwait requires. */
        if (ts.tv_nsec >= 1000000000L) {
            ts.tv_sec++;
            ts.tv_nsec -= 1000000000L;
        }
        /* Spurious or early wakeups wait again for the same deadline; only the timeout or a
           cleared s_iDnsRunning leaves the loop. */
        while (s_iDnsRunning &&
               pthread_cond_timedwait(&s_condDnsWake, &s_mtxDnsWake, &ts) != ETIMEDOUT) {
        }
    }
    pthread_mutex_unlock(&s_mtxDnsWake);
    return NULL;
}

/* Returns 0 when started now or already running, -1 when the slots, the condition or the thread
   could not be made; a failure undoes everything made so far. */
int DNS_Init(void)
{
    TDnsSlot *pSlots;
    pthread_condattr_t attr;

    pthread_mutex_lock(&s_mtxDns);
    if (s_iDnsStarted) {
        pthread_mutex_unlock(&s_mtxDns);
        return 0;
    }
    pthread_mutex_unlock(&s_mtxDns);

    /* Allocated outside the lock; calloc leaves every slot free with address 0. */
    pSlots = (TDnsSlot *)calloc(DNS_SLOT_COUNT, sizeof(TDnsSlot));
    if (!pSlots) {
        XXprintf("DNS_Init calloc failed.\r\n");
        return -1;
    }
    if (pthread_condattr_init(&attr) != 0) {
        free(pSlots);
        return -1;
    }
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (pthread_cond_init(&s_condDnsWake, &attr) != 0) {
        pthread_condattr_destroy(&attr);
        free(pSlots);
        XXprintf("DNS_Init pthread_cond_init failed.\r\n");
        return -1;
    }
    pthread_condattr_destroy(&attr);

    pthread_mutex_lock(&s_mtxDns);
    s_pSlots = pSlots;
    s_iDnsStarted = 1;
    pthread_mutex_unlock(&s_mtxDns);

    /* Set before the thread starts so its first loop test sees it. */
    s_iDnsRunning = 1;
    /* On failure the started flag is cleared before the slots are freed, so no reader keeps the
       pointer. */
    if (pthread_create(&s_tRefresher, NULL, RefresherThread, NULL) != 0) {
        s_iDnsRunning = 0;
        pthread_mutex_lock(&s_mtxDns);
        s_iDnsStarted = 0;
        s_pSlots = NULL;
        pthread_mutex_unlock(&s_mtxDns);
        pthread_cond_destroy(&s_condDnsWake);
        free(pSlots);
        XXprintf("DNS_Init MOSThread_Create failed.\r\n");
        return -1;
    }
    return 0;
}

void DNS_Cleanup(void)
{
    TDnsSlot *pSlots;

    /* Clearing the started flag first makes DNS_Resolve, DNS_GetSlot and any pass stop using the
       slots before they are freed. */
    pthread_mutex_lock(&s_mtxDns);
    if (!s_iDnsStarted) {
        pthread_mutex_unlock(&s_mtxDns);
        return;
    }
    s_iDnsStarted = 0;
    pthread_mutex_unlock(&s_mtxDns);

    /* Cleared and signalled under the wake lock so the refresher cannot miss the signal between
       its test of s_iDnsRunning and its wait. */
    pthread_mutex_lock(&s_mtxDnsWake);
    s_iDnsRunning = 0;
    pthread_cond_signal(&s_condDnsWake);
    pthread_mutex_unlock(&s_mtxDnsWake);
    /* Returns once a lookup in progress has ended. */
    pthread_join(s_tRefresher, NULL);
    /* Destroyed only after the join, once no thread can be waiting on it. */
    pthread_cond_destroy(&s_condDnsWake);

    pthread_mutex_lock(&s_mtxDns);
    /* The pointer is taken and cleared under the lock, and freed outside it. */
    pSlots = s_pSlots;
    s_pSlots = NULL;
    pthread_mutex_unlock(&s_mtxDns);
    free(pSlots);
}

/* Caller holds s_mtxDns; the name fits a slot. */
static void AddName(const char *pszName, uint32_t uiNow)
{
    /* Puts the name in the first free slot, or else in the least recently used one, with address 0
       so the next pass looks it up. */
    int i;
    int iVictim = -1;
    uint32_t uiOldest = 0;

    for (i = 0; i < DNS_SLOT_COUNT; i++) {
        if (!s_pSlots[i].iInUse) {
            iVictim = i;
            break;
        }
    }
    /* Example: at tick 1000 a slot last used at 900 has age 100 and one used at 500 has age 500,
       so the second is replaced. */
    if (iVictim < 0) {
        /* Least recently used; the lowest slot wins a tie. */
        iVictim = 0;
        for (i = 0; i < DNS_SLOT_COUNT; i++) {
            uint32_t uiAge = (uint32_t)(uiNow - s_pSlots[i].uiLastUsed);
            if (uiAge > uiOldest) {
                uiOldest = uiAge;
                iVictim = i;
            }
        }
    }
    /* Clearing the whole buffer first leaves the name NUL-terminated after only its characters are
       copied. */
    memset(s_pSlots[iVictim].szName, 0, sizeof(s_pSlots[iVictim].szName));
    memcpy(s_pSlots[iVictim].szName, pszName, strlen(pszName));
    s_pSlots[iVictim].uiLastUsed = uiNow;
    s_pSlots[iVictim].uiIP = 0;
    s_pSlots[iVictim].iInUse = 1;
}

/* A dotted address comes back at once; a cached name gives its cached address, and a new name is
   added and 0 returned, so the caller retries until the refresher has resolved it. */
uint32_t DNS_Resolve(const char *pszHost)
{
    uint32_t uiIP;
    uint32_t uiNow;
    size_t uiLen;
    int i;

    if (!pszHost || *pszHost == '\0') {
        return 0;
    }
    uiIP = MOS_InetAddr(pszHost);
    pthread_mutex_lock(&s_mtxDns);
    /* A stopped cache answers 0, even for a dotted address. */
    if (!s_iDnsStarted) {
        pthread_mutex_unlock(&s_mtxDns);
        return 0;
    }
    pthread_mutex_unlock(&s_mtxDns);
    if (uiIP != 0 && uiIP != 0xFFFFFFFFu) {
        return uiIP;
    }
    /* strnlen stops at DNS_MAX_NAME_LEN + 1 characters, enough to tell an overlong name. */
    uiLen = strnlen(pszHost, DNS_MAX_NAME_LEN + 1);
    if (uiLen > DNS_MAX_NAME_LEN) {
        /* Longer than any valid host name: refuse instead of caching a cut copy. */
        XXprintf("DNS_Resolve name too long: %u.\r\n", (unsigned int)strlen(pszHost));
        return 0;
    }
    uiNow = MOS_GetTickCount();
    pthread_mutex_lock(&s_mtxDns);
    /* Checked again because the cache may have stopped while the lock was released. */
    if (!s_iDnsStarted) {
        pthread_mutex_unlock(&s_mtxDns);
        return 0;
    }
    for (i = 0; i < DNS_SLOT_COUNT; i++) {
        if (s_pSlots[i].iInUse && strcmp(s_pSlots[i].szName, pszHost) == 0) {
            /* A hit refreshes the last-use tick so names in use are not evicted; the address may
               still be 0 while unresolved. */
            s_pSlots[i].uiLastUsed = uiNow;
            uiIP = s_pSlots[i].uiIP;
            pthread_mutex_unlock(&s_mtxDns);
            return uiIP;
        }
    }
    AddName(pszHost, uiNow);
    pthread_mutex_unlock(&s_mtxDns);
    return 0;
}

/* Reads one slot under the lock; the name is copied whole, DNS_MAX_NAME_LEN + 1 bytes, so the
   caller's buffer must be that large. */
int DNS_GetSlot(int iSlot, char *pszName, uint32_t *puiIP)
{
    int iInUse;

    if (iSlot < 0 || iSlot >= DNS_SLOT_COUNT) {
        return -1;
    }
    pthread_mutex_lock(&s_mtxDns);
    if (!s_iDnsStarted) {
        pthread_mutex_unlock(&s_mtxDns);
        return -1;
    }
    iInUse = s_pSlots[iSlot].iInUse;
    if (pszName) {
        memcpy(pszName, s_pSlots[iSlot].szName, DNS_MAX_NAME_LEN + 1);
    }
    if (puiIP) {
        *puiIP = s_pSlots[iSlot].uiIP;
    }
    pthread_mutex_unlock(&s_mtxDns);
    return iInUse;
}

/* ---- host and port text ------------------------------------------------------------ */

static uint32_t HostToAddress(const char *pszHost)
{
    /* A dotted address needs no cache; anything else goes through DNS_Resolve and is 0 until
       resolved. */
    uint32_t uiIP = MOS_InetAddr(pszHost);

    if (uiIP == 0 || uiIP == 0xFFFFFFFFu) {
        uiIP = DNS_Resolve(pszHost);
    }
    return uiIP;
}

/* Decimal port 1..65535 with nothing after it; 0 otherwise (a value that
 * would wrap to another port is refused, not truncated). */
static uint16_t ParsePort(const char *psz)
{
    /* Example: "8080" builds 8, 80, 808, 8080; "65536" exceeds 65535 at its last digit and is
       refused, and "0" gives 0, the same as invalid. */
    unsigned long ulPort = 0;

    if (*psz == '\0') {
        return 0;
    }
    for (; *psz; psz++) {
        if (*psz < '0' || *psz > '9') {
            return 0;
        }
        ulPort = ulPort * 10u + (unsigned long)(*psz - '0');
        if (ulPort > 65535u) {
            return 0;
        }
    }
    return (uint16_t)ulPort;
}

/* Splits at the first colon; with one, both host and port must be usable, without one the text is
   a bare host only when iPortOptional allows it. */
int OSU_ParseHostPort(char *pszText, uint32_t *puiIP, uint16_t *pusPort, int iPortOptional)
{
    char *pColon;
    uint32_t uiIP;

    if (!pszText) {
        return 0;
    }
    pColon = strchr(pszText, ':');
    if (pColon) {
        uint16_t usPort;
        *pColon = '\0';
        uiIP = HostToAddress(pszText);
        usPort = ParsePort(pColon + 1);
        /* Outputs are written even when the result is 0. */
        if (puiIP) {
            *puiIP = uiIP;
        }
        if (pusPort) {
            *pusPort = usPort;
        }
        return uiIP != 0 && uiIP != 0xFFFFFFFFu && usPort != 0;
    }
    /* Without a colon and with a port required, no output is written. */
    if (!iPortOptional) {
        return 0;
    }
    /* Without a colon, *pusPort is left untouched. */
    uiIP = HostToAddress(pszText);
    if (puiIP) {
        *puiIP = uiIP;
    }
    return uiIP != 0 && uiIP != 0xFFFFFFFFu;
}

/* ---- start-up ----------------------------------------------------------------------- */

/* Start-up and clean-up run one thread at a time (library start-up paths). */
static int s_iOsuCount;
/* Set by OSU_Cleanup and polled by the idle thread every OSU_IDLE_PERIOD_MS. */
static atomic_int s_iIdleStop;
/* Posted by the idle thread as its last act; OSU_Cleanup pends on it before joining. */
static MOS_SEM s_hIdleExit;
static pthread_t s_tIdle;

static void *IdleThread(void *pArg)
{
    (void)pArg;
    while (!atomic_load(&s_iIdleStop)) {
        struct timespec ts = {0, OSU_IDLE_PERIOD_MS * 1000000L};
        nanosleep(&ts, NULL);
    }
    MOSSem_Post(s_hIdleExit);
    return NULL;
}

/* Only the first call starts anything: MOS, the host-name cache, the print hook and the idle
   thread, in that order; later calls only raise the count. Each failure undoes earlier steps in
   reverse and returns -2 to -5. */
int OSU_Startup(void)
{
    int iRet;

    if (s_iOsuCount > 0) {
        XXprintf("OSU_Startup already.\r\n");
        s_iOsuCount++;
        return 0;
    }
    iRet = MOS_Startup();
    if (iRet != 0) {
        XXprintf("OSU_Startup MOS_Startup failed: %d.\r\n", iRet);
        return -2;
    }
    iRet = DNS_Init();
    if (iRet != 0) {
        XXprintf("OSU_Startup DNS_Init failed: %d.\r\n", iRet);
        MOS_Cleanup();
        return -3;
    }
    /* From here MOS_Printf output goes to the XX log level. */
    MOS_SetPrintHook(XXvprintf);
    s_hIdleExit = MOSSem_Create(0);
    if (!s_hIdleExit) {
        XXprintf("OSU_Startup MOSSem_Create failed.\r\n");
        DNS_Cleanup();
        MOS_Cleanup();
        return -4;
    }
    /* Cleared before the thread starts, since an earlier clean-up left it set. */
    atomic_store(&s_iIdleStop, 0);
    if (pthread_create(&s_tIdle, NULL, IdleThread, NULL) != 0) {
        XXprintf("OSU_Startup MOSThread_Create failed.\r\n");
        MOSSem_Delete(s_hIdleExit);
        s_hIdleExit = NULL;
        DNS_Cleanup();
        MOS_Cleanup();
        return -5;
    }
    XXprintf("OSU_Startup ok.\r\n");
    /* Counted only once everything has started, so a failed start-up leaves the count at 0. */
    s_iOsuCount++;
    return 0;
}

/* Only the call that brings the count to 0 stops anything; calls at 0 do nothing. */
void OSU_Cleanup(void)
{
    if (s_iOsuCount <= 0) {
        return;
    }
    if (--s_iOsuCount > 0) {
        return;
    }
    XXprintf("OSU_Cleanup ok.\r\n");
    /* Stops the idle thread first, then the layers in reverse order of start-up, with the log
       socket closed before MOS. */
    atomic_store(&s_iIdleStop, 1);
    MOSSem_Pend(s_hIdleExit);
    pthread_join(s_tIdle, NULL);
    MOSSem_Delete(s_hIdleExit);
    s_hIdleExit = NULL;
    DNS_Cleanup();
    OSULog_Cleanup();
    MOS_Cleanup();
}

int OSU_GetStartupCount(void)
{
    return s_iOsuCount;
}
