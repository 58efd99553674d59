/* Portability layer over POSIX threads, semaphores, clocks and BSD sockets. */
#define _POSIX_C_SOURCE 200809L
#define _DEFAULT_SOURCE

#include "MOS.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

/* Size in bytes requested for both the receive and the send buffer of every socket made by
   MOS_TCPSocket and MOS_UDPSocket. */
#define MOS_SOCKET_BUFFER 32768
/* Refresh period of the clock thread: while the layer runs, MOS_GetTickCount returns a cached
   value that can trail the clock source by about 25 ms plus scheduling delay. */
#define MOS_CLOCK_PERIOD_MS 25u

/* Body behind a MOS_SEM handle, allocated by MOSSem_Create and released by MOSSem_Delete. */
struct MOS_Sem {
    sem_t sem;
};

/* Body behind a MOS_MUTEX handle, allocated by MOSMutex_Create and released by MOSMutex_Delete. */
struct MOS_Mutex {
    pthread_mutex_t mutex;
};

/* Layer state. Start-up and clean-up run one thread at a time (the callers'
 * start-up paths), so the count needs no lock. */
static int s_iStartupCount;
/* Created as the last step of MOS_Startup and deleted first in MOS_Cleanup; MOS_LocalTime
   deliberately does not take it. */
static MOS_MUTEX s_hTimeLock;

/* Clock thread: the only writer of s_uiTick apart from MOS_RefreshTick. */
static atomic_uint s_uiTick;
/* Set by MOSThread_Cleanup to ask ClockThread to leave its loop, and cleared again before each new
   clock thread starts. */
static atomic_int s_iClockStop;
/* One only between a successful MOSThread_Startup and MOSThread_Cleanup; MOS_GetTickCount uses it
   to choose between the cached tick and a live clock read. */
static atomic_int s_iClockRunning;
/* ClockThread posts this as its last act, and MOSThread_Cleanup pends on it before joining the
   thread. */
static MOS_SEM s_hClockExit;
static pthread_t s_tClock;

/* Optional replacement clock; when it is null, ReadClock falls back to CLOCK_MONOTONIC
   milliseconds. */
static _Atomic(MOS_CLOCK_SOURCE) s_pfnClock;
/* A hook left null selects the built-in behaviour, and the atomic loads let a hook be swapped
   while other threads call through it. */
static _Atomic(MOS_PRINT_HOOK) s_pfnPrint;
static _Atomic(MOS_SLEEP_HOOK) s_pfnSleepSeconds;
static _Atomic(MOS_SLEEP_HOOK) s_pfnSleepMillis;
static _Atomic(MOS_LOCALTIME_SOURCE) s_pfnLocalTime;

/* The application's end (MOS_SetAppEnded), set under the write side of its lock:
 * a channel's write holds the read side (MOS_HoldAppEnd). */
static atomic_int s_iAppEnded;
/* Statically initialised, so MOS_SetAppEnded and MOS_HoldAppEnd work before MOS_Startup and after
   MOS_Cleanup. */
static pthread_rwlock_t s_tAppEndLock = PTHREAD_RWLOCK_INITIALIZER;

/* ---- print hook ---------------------------------------------------------- */

void MOS_SetPrintHook(MOS_PRINT_HOOK pfnHook)
{
    atomic_store(&s_pfnPrint, pfnHook);
}

/* Always returns 0, whatever the hook or vprintf wrote. A hook receives the live va_list and must
   finish with it before returning, because va_end follows. */
int MOS_Printf(const char *pszFormat, ...)
{
    va_list ap;
    MOS_PRINT_HOOK pfn = atomic_load(&s_pfnPrint);

    va_start(ap, pszFormat);
    if (pfn) {
        pfn(pszFormat, ap);
    } else {
        vprintf(pszFormat, ap);
    }
    va_end(ap);
    return 0;
}

/* ---- time ---------------------------------------------------------------- */

static uint32_t ProcessClockMs(void)
{
    struct timespec ts;

    clock_gettime(CLOCK_MONOTONIC, &ts);
    /* Milliseconds since an unspecified monotonic start, truncated to 32 bits, so the value wraps
       every 2^32 ms, about 49.7 days; for example, tv_sec 5 and tv_nsec 250000000 give 5250. */
    return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

static uint32_t ReadClock(void)
{
    MOS_CLOCK_SOURCE pfn = atomic_load(&s_pfnClock);
    return pfn ? pfn() : ProcessClockMs();
}

void MOS_SetClockSource(MOS_CLOCK_SOURCE pfnSource)
{
    atomic_store(&s_pfnClock, pfnSource);
    /* Refreshing at once makes the next MOS_GetTickCount reflect the new source instead of waiting
       up to one clock period. */
    MOS_RefreshTick();
}

/* Reading the source and storing the tick happen under one lock, so a refresh by
 * the clock thread that read the previous source cannot land after the refresh made
 * by MOS_SetClockSource and leave a tick of the old source behind. */
static pthread_mutex_t s_tTickLock = PTHREAD_MUTEX_INITIALIZER;

void MOS_RefreshTick(void)
{
    pthread_mutex_lock(&s_tTickLock);
    atomic_store(&s_uiTick, ReadClock());
    pthread_mutex_unlock(&s_tTickLock);
}

uint32_t MOS_GetTickCount(void)
{
    if (!atomic_load(&s_iClockRunning)) {
        /* Nobody refreshes the tick while the layer is stopped. */
        return ReadClock();
    }
    /* The value stored by the most recent MOS_RefreshTick, from ClockThread or from a source
       change. */
    return atomic_load(&s_uiTick);
}

static void RealSleep(time_t tSeconds, long lNanos)
{
    struct timespec ts;

    ts.tv_sec = tSeconds;
    ts.tv_nsec = lNanos;
    /* nanosleep writes the remaining time back into ts, so after a signal the wait resumes with
       only what is left; any other error ends the sleep early. */
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

static void SleepSeconds(unsigned int uiSeconds)
{
    MOS_SLEEP_HOOK pfn = atomic_load(&s_pfnSleepSeconds);
    if (pfn) {
        pfn(uiSeconds);
    } else {
        RealSleep((time_t)uiSeconds, 0);
    }
}

static void SleepMillis(unsigned int uiMillis)
{
    MOS_SLEEP_HOOK pfn = atomic_load(&s_pfnSleepMillis);
    if (pfn) {
        pfn(uiMillis);
    } else {
        /* For example, 2500 ms becomes 2 s plus 500000000 ns, although MOS_Sleep only passes
           remainders below 1000. */
        RealSleep((time_t)(uiMillis / 1000u), (long)(uiMillis % 1000u) * 1000000L);
    }
}

/* Either hook may be null, which restores the real nanosleep path for that unit; ClockThread never
   calls these hooks. */
void MOS_SetSleepHooks(MOS_SLEEP_HOOK pfnSeconds, MOS_SLEEP_HOOK pfnMillis)
{
    atomic_store(&s_pfnSleepSeconds, pfnSeconds);
    atomic_store(&s_pfnSleepMillis, pfnMillis);
}

void MOS_Sleep(unsigned int uiMilliseconds)
{
    /* The forever value is passed unchanged to the seconds sleeper as its count of seconds, not
       split into seconds and milliseconds. */
    if (uiMilliseconds == MOS_SLEEP_FOREVER) {
        SleepSeconds(MOS_SLEEP_FOREVER);
        return;
    }
    /* The wait is split into whole seconds and a remainder so each hook sees its own unit. For
       example, 2500 gives SleepSeconds(2) then SleepMillis(500), 999 gives only SleepMillis(999),
       and 0 returns at once. */
    if (uiMilliseconds / 1000u) {
        SleepSeconds(uiMilliseconds / 1000u);
    }
    if (uiMilliseconds % 1000u) {
        SleepMillis(uiMilliseconds % 1000u);
    }
}

int MOS_GetPid(void)
{
    return (int)getpid();
}

void MOS_SetLocalTimeSource(MOS_LOCALTIME_SOURCE pfnSource)
{
    atomic_store(&s_pfnLocalTime, pfnSource);
}

void MOS_LocalTime(struct tm *pstTime)
{
    MOS_LOCALTIME_SOURCE pfn = atomic_load(&s_pfnLocalTime);
    time_t t;
    struct tm stNow;

    /* A null record does nothing, and a hook, when set, fills the caller's record directly. */
    if (!pstTime) {
        return;
    }
    if (pfn) {
        pfn(pstTime);
        return;
    }
    /* localtime_r fills the caller's record, so no shared static record needs
     * the time lock; taking it here would also make the log (which calls
     * this) re-enter itself through a null-handle message before start-up. */
    t = time(NULL);
    /* Zeroed first, so if localtime_r fails the caller gets all-zero fields rather than
       uninitialised stack bytes. */
    memset(&stNow, 0, sizeof(stNow));
    localtime_r(&t, &stNow);
    *pstTime = stNow;
}

/* ---- threads, semaphores, mutexes ------------------------------------------ */

int MOSThread_Create(uint32_t uiFlags, MOS_THREAD_PROC pfnProc, void *pArg)
{
    pthread_t t;
    pthread_attr_t attr;
    int iErr;

    (void)uiFlags;
    /* The flags are ignored. The result is 1 on success and 0 on failure, not a thread handle,
       because the thread identifier is discarded. */
    if (!pfnProc || pthread_attr_init(&attr) != 0) {
        MOS_Printf("MOSThread_Create failed.\r\n");
        return 0;
    }
    /* Nobody joins these threads, so they release their own resources. */
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    iErr = pthread_create(&t, &attr, pfnProc, pArg);
    pthread_attr_destroy(&attr);
    if (iErr != 0) {
        MOS_Printf("MOSThread_Create failed.\r\n");
        return 0;
    }
    return 1;
}

MOS_SEM MOSSem_Create(unsigned int uiInitial)
{
    MOS_SEM h = (MOS_SEM)malloc(sizeof(*h));

    if (!h) {
        MOS_Printf("MOSSem_Create malloc failed.\r\n");
        return NULL;
    }
    /* A pshared value of 0 makes the semaphore private to this process's threads. */
    if (sem_init(&h->sem, 0, uiInitial) != 0) {
        free(h);
        MOS_Printf("MOSSem_Create sem_init failed.\r\n");
        return NULL;
    }
    return h;
}

void MOSSem_Delete(MOS_SEM hSem)
{
    if (!hSem) {
        MOS_Printf("MOSSem_Delete handle is null.\r\n");
        return;
    }
    sem_destroy(&hSem->sem);
    free(hSem);
}

void MOSSem_Pend(MOS_SEM hSem)
{
    if (!hSem) {
        MOS_Printf("MOSSem_Pend handle is null.\r\n");
        return;
    }
    /* sem_wait is retried after a signal; any other error returns without having taken a count. */
    while (sem_wait(&hSem->sem) != 0 && errno == EINTR) {
    }
}

void MOSSem_Post(MOS_SEM hSem)
{
    if (!hSem) {
        MOS_Printf("MOSSem_Post handle is null.\r\n");
        return;
    }
    sem_post(&hSem->sem);
}

MOS_MUTEX MOSMutex_Create(void)
{
    MOS_MUTEX h = (MOS_MUTEX)malloc(sizeof(*h));

    if (!h) {
        MOS_Printf("MOSMutex_Create malloc failed.\r\n");
        return NULL;
    }
    if (pthread_mutex_init(&h->mutex, NULL) != 0) {
        free(h);
        MOS_Printf("MOSMutex_Create pthread_mutex_init failed.\r\n");
        return NULL;
    }
    return h;
}

void MOSMutex_Delete(MOS_MUTEX hMutex)
{
    if (!hMutex) {
        MOS_Printf("MOSMutex_Delete handle is null.\r\n");
        return;
    }
    pthread_mutex_destroy(&hMutex->mutex);
    free(hMutex);
}

void MOSMutex_Lock(MOS_MUTEX hMutex)
{
    /* A null handle only logs and returns, so the caller continues without holding any lock. */
    if (!hMutex) {
        MOS_Printf("MOSMutex_Lock handle is null.\r\n");
        return;
    }
    pthread_mutex_lock(&hMutex->mutex);
}

void MOSMutex_Unlock(MOS_MUTEX hMutex)
{
    if (!hMutex) {
        MOS_Printf("MOSMutex_Unlock handle is null.\r\n");
        return;
    }
    pthread_mutex_unlock(&hMutex->mutex);
}

/* ---- clock thread and start-up --------------------------------------------- */

static void *ClockThread(void *pArg)
{
    (void)pArg;
    /* The stop flag is checked once per period, so Cleanup can wait about 25 ms plus one refresh
       before the thread ends. */
    while (!atomic_load(&s_iClockStop)) {
        MOS_RefreshTick();
        /* Real sleep: the test sleep hooks must not drive the clock. */
        RealSleep(0, (long)MOS_CLOCK_PERIOD_MS * 1000000L);
    }
    /* Posting before returning tells MOSThread_Cleanup the loop has ended; the join that follows
       reclaims the thread. */
    MOSSem_Post(s_hClockExit);
    return NULL;
}

int MOSThread_Startup(void)
{
    /* Seeds the tick before the thread exists, so a value from the current source is already there
       when the running flag is set. */
    MOS_RefreshTick();
    s_hClockExit = MOSSem_Create(0);
    if (!s_hClockExit) {
        MOS_Printf("MOSThread_Startup MOSSem_Create failed.\r\n");
        return 0;
    }
    atomic_store(&s_iClockStop, 0);
    /* Unlike MOSThread_Create, this thread is created joinable, because MOSThread_Cleanup joins
       it. */
    if (pthread_create(&s_tClock, NULL, ClockThread, NULL) != 0) {
        MOSSem_Delete(s_hClockExit);
        s_hClockExit = NULL;
        MOS_Printf("MOSThread_Startup MOSThread_Create failed.\r\n");
        return 0;
    }
    /* Set only after the thread exists; until then MOS_GetTickCount reads the clock directly. */
    atomic_store(&s_iClockRunning, 1);
    return 1;
}

void MOSThread_Cleanup(void)
{
    /* Returns at once if the clock was never started or is already stopped, so a second call does
       nothing. */
    if (!atomic_load(&s_iClockRunning)) {
        return;
    }
    atomic_store(&s_iClockStop, 1);
    MOSSem_Pend(s_hClockExit);
    pthread_join(s_tClock, NULL);
    /* Cleared only after the join; from here on MOS_GetTickCount reads the clock source directly. */
    atomic_store(&s_iClockRunning, 0);
    MOSSem_Delete(s_hClockExit);
    s_hClockExit = NULL;
}

/* The shell stage always succeeds and MOSSh_Cleanup does nothing, but both keep their place in the
   start-up and clean-up order. */
int MOSSh_Startup(void)
{
    return 1;
}

void MOSSh_Cleanup(void)
{
}

/* Start-ups nest. The first successful call builds the clock thread and the time lock and sets the
   count to 1, while later calls only increment it and return 0, the same as success. Failures
   return -3 for the shell or thread stage and -4 for the mutex, undoing earlier steps in reverse
   order and leaving the count at 0. */
int MOS_Startup(void)
{
    if (s_iStartupCount > 0) {
        s_iStartupCount++;
        MOS_Printf("MOS_Startup already: %s.\r\n", MOS_VERSION);
        return 0;
    }
    if (!MOSSh_Startup()) {
        MOS_Printf("MOS_Startup MOSSh_Startup failed.\r\n");
        return -3;
    }
    if (!MOSThread_Startup()) {
        MOSSh_Cleanup();
        MOS_Printf("MOS_Startup MOSThread_Startup failed.\r\n");
        return -3;
    }
    s_hTimeLock = MOSMutex_Create();
    if (!s_hTimeLock) {
        MOSThread_Cleanup();
        MOSSh_Cleanup();
        MOS_Printf("MOS_Startup MOSMutex_Create failed.\r\n");
        return -4;
    }
    MOS_Printf("MOS_Startup ok: %s.\r\n", MOS_VERSION);
    /* Raised only after every step has succeeded, so a failed start-up leaves the layer counted as
       not started. */
    s_iStartupCount++;
    return 0;
}

void MOS_Cleanup(void)
{
    MOS_MUTEX h;

    /* Each successful MOS_Startup needs one MOS_Cleanup. Only the call that brings the count to
       zero tears down, in the reverse of start-up order, and calls made while the count is zero do
       nothing. */
    if (s_iStartupCount <= 0) {
        return;
    }
    if (--s_iStartupCount > 0) {
        return;
    }
    printf("MOS_Cleanup ok: %s.\r\n", MOS_VERSION);
    /* The handle is cleared before the delete, so s_hTimeLock never names freed memory. */
    h = s_hTimeLock;
    s_hTimeLock = NULL;
    MOSMutex_Delete(h);
    MOSThread_Cleanup();
    MOSSh_Cleanup();
}

int MOS_GetStartupCount(void)
{
    return s_iStartupCount;
}

void MOS_SetAppEnded(int bEnded)
{
    /* The write lock waits until every holder of the read side (MOS_HoldAppEnd to
       MOS_ReleaseAppEnd) has let go, so once this returns no writer is still working under the old
       value. */
    pthread_rwlock_wrlock(&s_tAppEndLock);
    atomic_store(&s_iAppEnded, bEnded ? 1 : 0);
    pthread_rwlock_unlock(&s_tAppEndLock);
}

int MOS_HoldAppEnd(void)
{
    /* Returns with the read side still held; each call must be paired with MOS_ReleaseAppEnd on
       the same thread, and MOS_SetAppEnded blocks until that happens. */
    pthread_rwlock_rdlock(&s_tAppEndLock);
    return atomic_load(&s_iAppEnded);
}

void MOS_ReleaseAppEnd(void)
{
    pthread_rwlock_unlock(&s_tAppEndLock);
}

int MOS_GetAppEnded(void)
{
    /* Lock-free read for callers that only poll the flag and do not need it to stay fixed. */
    return atomic_load(&s_iAppEnded);
}

/* ---- sockets ----------------------------------------------------------------- */

static int IsNoAddress(uint32_t uiIP)
{
    /* Zero and all-ones both count as no address; all-ones is also what MOS_InetAddr returns when
       parsing fails. */
    return uiIP == 0 || uiIP == 0xFFFFFFFFu;
}

char *MOS_IPToString(uint32_t uiIP, char *pszBuf)
{
    const unsigned char *p = (const unsigned char *)&uiIP;

    if (!pszBuf) {
        return NULL;
    }
    snprintf(pszBuf, 16, "%d.%d.%d.%d", p[0], p[1], p[2], p[3]);
    return pszBuf;
}

uint32_t MOS_InetAddr(const char *pszDotted)
{
    struct in_addr a;

    if (!pszDotted || inet_aton(pszDotted, &a) == 0) {
        return 0xFFFFFFFFu;
    }
    return (uint32_t)a.s_addr;
}

uint32_t MOS_GetHostByName(const char *pszName)
{
    struct addrinfo stHints;
    struct addrinfo *pResult = NULL;
    struct addrinfo *p;
    uint32_t uiIP = 0;

    /* Returns 0 for null or empty names, lookup failure or no IPv4 result, so 0 is the only
       failure value. */
    if (!pszName || !*pszName) {
        return 0;
    }
    memset(&stHints, 0, sizeof(stHints));
    stHints.ai_family = AF_INET;
    stHints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(pszName, NULL, &stHints, &pResult) != 0) {
        return 0;
    }
    /* Takes the first IPv4 entry in the order the resolver returned. */
    for (p = pResult; p; p = p->ai_next) {
        if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(struct sockaddr_in)) {
            uiIP = (uint32_t)((const struct sockaddr_in *)p->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    freeaddrinfo(pResult);
    return uiIP == 0xFFFFFFFFu ? 0 : uiIP;
}

static int SetBlocking(int iSock, int iBlocking)
{
    /* Read-modify-write, so only O_NONBLOCK changes and the other status flags are kept. */
    int iFlags = fcntl(iSock, F_GETFL, 0);

    if (iFlags < 0) {
        return -1;
    }
    iFlags = iBlocking ? (iFlags & ~O_NONBLOCK) : (iFlags | O_NONBLOCK);
    return fcntl(iSock, F_SETFL, iFlags);
}

static void SetBuffers(int iSock, int iSize)
{
    /* Results are ignored; the kernel may adjust or cap the requested size. */
    setsockopt(iSock, SOL_SOCKET, SO_RCVBUF, &iSize, sizeof(iSize));
    setsockopt(iSock, SOL_SOCKET, SO_SNDBUF, &iSize, sizeof(iSize));
}

int MOS_TCPSocket(void)
{
    int iOn = 1;
    struct linger stLinger;
    /* SOCK_CLOEXEC keeps the descriptor from being inherited across exec. */
    int iSock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);

    if (iSock < 0) {
        MOS_Printf("tcp socket failed: %d.\r\n", errno);
        return -1;
    }
    /* Sockets start blocking; MOS_TCPConnectNB switches to non-blocking right after creation. */
    SetBlocking(iSock, 1);
    SetBuffers(iSock, MOS_SOCKET_BUFFER);
    /* TCP_NODELAY turns off Nagle's algorithm, so small writes are sent at once. */
    setsockopt(iSock, IPPROTO_TCP, TCP_NODELAY, &iOn, sizeof(iOn));
    setsockopt(iSock, SOL_SOCKET, SO_KEEPALIVE, &iOn, sizeof(iOn));
    /* Closing resets the connection at once instead of lingering. */
    stLinger.l_onoff = 1;
    stLinger.l_linger = 0;
    setsockopt(iSock, SOL_SOCKET, SO_LINGER, &stLinger, sizeof(stLinger));
    MOS_Printf("%d tcp socket ok.\r\n", iSock);
    return iSock;
}

int MOS_TCPConnectNB(uint32_t uiIP, uint16_t usPort)
{
    char szIP[16];
    struct sockaddr_in stAddr;
    int iSock;

    MOS_IPToString(uiIP, szIP);
    MOS_Printf("tcp connect nonblock: %s:%d.\r\n", szIP, usPort);
    /* The address is rejected before any socket is created, so nothing needs closing. */
    if (IsNoAddress(uiIP)) {
        MOS_Printf("tcp connect nonblock no address: %s.\r\n", szIP);
        return -1;
    }
    iSock = MOS_TCPSocket();
    if (iSock < 0) {
        return -1;
    }
    MOS_Printf("%d tcp connect %s:%d nonblock sock ok.\r\n", iSock, szIP, usPort);
    SetBlocking(iSock, 0);
    memset(&stAddr, 0, sizeof(stAddr));
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = uiIP;
    stAddr.sin_port = htons(usPort);
    /* EINPROGRESS is the normal result of a non-blocking connect. The socket is returned still
       connecting and MOS_TCPConnectProbe finds the outcome; any other error closes it and returns
       -1. */
    if (connect(iSock, (const struct sockaddr *)&stAddr, sizeof(stAddr)) != 0 &&
        errno != EINPROGRESS && errno != EAGAIN) {
        MOS_Printf("%d tcp connect nonblock failed: %d.\r\n", iSock, errno);
        MOS_CloseSocket(iSock);
        return -1;
    }
    MOS_Printf("%d tcp connect %s:%d nonblock ok.\r\n", iSock, szIP, usPort);
    return iSock;
}

int MOS_MapConnectError(int iErrno)
{
    /* ETIMEDOUT and EHOSTUNREACH both map to the timeout code, and every unlisted errno maps to
       MOS_ERR_OTHER. */
    switch (iErrno) {
    case ENETUNREACH:
        return MOS_ERR_NETUNREACH;
    case ETIMEDOUT:
    case EHOSTUNREACH:
        return MOS_ERR_TIMEDOUT;
    case ECONNREFUSED:
        return MOS_ERR_REFUSED;
    default:
        return MOS_ERR_OTHER;
    }
}

/* Shared body of the two probes; iMapped selects the mapped failure codes. */
static int ConnectProbe(int iSock, int iMapped)
{
    /* Returns 1 while connecting, 0 once connected, and otherwise -1 or, in mapped mode, a MOS_ERR
       code. */
    struct pollfd stPoll;
    int iReady;
    int iErr = 0;
    socklen_t uiLen = sizeof(iErr);

    if (iSock < 0) {
        MOS_Printf("%d tcp connect probe invalid socket.\r\n", iSock);
        return -1;
    }
    /* poll, not select: a descriptor above FD_SETSIZE must not overflow a set. */
    stPoll.fd = iSock;
    stPoll.events = POLLIN | POLLOUT | POLLPRI;
    stPoll.revents = 0;
    /* A zero timeout means the probe never blocks; callers call it repeatedly until it stops
       returning 1. */
    iReady = poll(&stPoll, 1, 0);
    if (iReady < 0) {
        int e = errno;
        MOS_Printf("%d tcp connect probe select failed: %d.\r\n", iSock, e);
        return iMapped ? MOS_MapConnectError(e) : -1;
    }
    /* No event yet means the handshake is still in progress. */
    if (iReady == 0) {
        return 1;
    }
    if (stPoll.revents & POLLNVAL) {
        MOS_Printf("%d tcp connect probe select except: %d.\r\n", iSock, EBADF);
        return iMapped ? MOS_MapConnectError(EBADF) : -1;
    }
    if (stPoll.revents & (POLLIN | POLLOUT | POLLERR | POLLHUP)) {
        /* SO_ERROR reports the connect's pending error; for example, a refused connection gives
           ECONNREFUSED and then MOS_ERR_REFUSED in the Ex form. A getsockopt failure returns -1
           even in mapped mode. */
        if (getsockopt(iSock, SOL_SOCKET, SO_ERROR, &iErr, &uiLen) != 0) {
            MOS_Printf("%d tcp connect probe getsockopt failed.\n", iSock);
            return -1;
        }
        if (iErr == 0) {
            if (stPoll.revents & (POLLOUT | POLLIN)) {
                MOS_Printf("%d tcp connect probe ok.\r\n", iSock);
                return 0;
            }
            /* Hung up without a pending error: the connection is gone. */
            iErr = ECONNRESET;
        }
        MOS_Printf("%d tcp connect probe getsockopt error: %d.\n", iSock, iErr);
        return iMapped ? MOS_MapConnectError(iErr) : -1;
    }
    /* A successful poll does not set errno, so the code logged and mapped here is whatever errno
       already held. */
    if (stPoll.revents & POLLPRI) {
        MOS_Printf("%d tcp connect probe select except: %d.\r\n", iSock, errno);
        return iMapped ? MOS_MapConnectError(errno) : -1;
    }
    MOS_Printf("%d tcp connect probe impossible: %d.\r\n", iSock, errno);
    return iMapped ? MOS_MapConnectError(errno) : -1;
}

int MOS_TCPConnectProbe(int iSock)
{
    return ConnectProbe(iSock, 0);
}

/* Same probe as MOS_TCPConnectProbe, but failures come back as MOS_MapConnectError codes instead
   of -1. */
int MOS_TCPConnectProbeEx(int iSock)
{
    return ConnectProbe(iSock, 1);
}

int MOS_TCPRecvNB(int iSock, char *pBuf, int iSize)
{
    ssize_t n;

    /* A zero-size buffer is rejected like a bad pointer. */
    if (iSock < 0 || !pBuf || iSize <= 0) {
        MOS_Printf("%d tcp recv nonblock bad arguments: %d.\r\n", iSock, iSize);
        return -1;
    }
    /* MSG_DONTWAIT makes this one call non-blocking even on a blocking socket. */
    n = recv(iSock, pBuf, (size_t)iSize, MSG_DONTWAIT);
    if (n < 0) {
        /* No data yet, or an interrupt, returns 0, so 0 never means closed; an orderly close by
           the peer returns -1 like an error. */
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return 0;
        }
        MOS_Printf("%d tcp recv nonblock failed: %d.\r\n", iSock, errno);
        return -1;
    }
    if (n == 0) {
        MOS_Printf("%d tcp recv nonblock gracefully failed: %d.\r\n", iSock, errno);
        return -1;
    }
    return (int)n;
}

void MOS_CloseSocket(int iSock)
{
    /* A negative descriptor is only logged. */
    if (iSock >= 0) {
        close(iSock);
    }
    MOS_Printf("%d close socket.\r\n", iSock);
}

int MOS_UDPSocket(void)
{
    int iSock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);

    if (iSock < 0) {
        MOS_Printf("udp socket failed: %d.\r\n", errno);
        return -1;
    }
    SetBlocking(iSock, 1);
    SetBuffers(iSock, MOS_SOCKET_BUFFER);
    return iSock;
}

int MOS_UDPBind(uint32_t uiIP, uint16_t usPort)
{
    char szIP[16];
    struct sockaddr_in stAddr;
    int iSock;

    MOS_IPToString(uiIP, szIP);
    MOS_Printf("udp bind: %s:%d.\r\n", szIP, usPort);
    iSock = MOS_UDPSocket();
    if (iSock < 0) {
        return -1;
    }
    MOS_Printf("%d udp bind %s:%d sock ok.\r\n", iSock, szIP, usPort);
    memset(&stAddr, 0, sizeof(stAddr));
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = uiIP;
    stAddr.sin_port = htons(usPort);
    /* uiIP is in network order, so 0 binds every local interface; the port is converted from host
       order. */
    if (bind(iSock, (const struct sockaddr *)&stAddr, sizeof(stAddr)) != 0) {
        MOS_Printf("%d udp bind %s:%d failed: %d.\r\n", iSock, szIP, usPort, errno);
        MOS_CloseSocket(iSock);
        return -1;
    }
    MOS_Printf("%d udp bind %s:%d ok.\r\n", iSock, szIP, usPort);
    return iSock;
}

int MOS_UDPSendToNB(int iSock, const char *pData, int iLen, uint32_t uiIP, uint16_t usPort)
{
    struct sockaddr_in stAddr;
    char szIP[16];

    /* A zero-length datagram is allowed with a null data pointer. */
    if (iSock < 0 || iLen < 0 || (iLen > 0 && !pData)) {
        MOS_Printf("%d udp sendto nonblock bad arguments: %d.\r\n", iSock, iLen);
        return -1;
    }
    memset(&stAddr, 0, sizeof(stAddr));
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = uiIP;
    stAddr.sin_port = htons(usPort);
    /* MSG_NOSIGNAL keeps a failed send from raising SIGPIPE. */
    if (sendto(iSock, pData, (size_t)iLen, MSG_DONTWAIT | MSG_NOSIGNAL,
               (const struct sockaddr *)&stAddr, sizeof(stAddr)) < 0) {
        /* Transient conditions return 1, meaning not sent but worth retrying; 0 means the kernel
           accepted the datagram. */
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == ENETUNREACH ||
            errno == EINTR) {
            return 1;
        }
        MOS_Printf("%d udp sendto %s:%d nonblock failed: %d.\r\n", iSock,
                   MOS_IPToString(uiIP, szIP), usPort, errno);
        return -1;
    }
    return 0;
}

int MOS_UDPRecvFromNB(int iSock, char *pBuf, int iSize, uint32_t *puiIP, uint16_t *pusPort)
{
    struct sockaddr_in stAddr;
    socklen_t uiLen = sizeof(stAddr);
    char szIP[16];
    ssize_t n;

    /* A size of 0 is allowed, but any non-empty datagram is then reported as too large. */
    if (iSock < 0 || !pBuf || iSize < 0) {
        MOS_Printf("%d udp recvfrom nonblock bad arguments: %d.\r\n", iSock, iSize);
        return -1;
    }
    memset(&stAddr, 0, sizeof(stAddr));
    /* MSG_TRUNC reports the datagram's real length, so a datagram larger than
     * the buffer is refused instead of being handed on cut short. */
    n = recvfrom(iSock, pBuf, (size_t)iSize, MSG_DONTWAIT | MSG_TRUNC,
                 (struct sockaddr *)&stAddr, &uiLen);
    if (n < 0) {
        /* Both no data and a real error return -1; only real errors are logged. */
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return -1;
        }
        MOS_Printf("%d udp recvfrom %s:%d nonblock failed: %d.\r\n", iSock,
                   MOS_IPToString(stAddr.sin_addr.s_addr, szIP), ntohs(stAddr.sin_port), errno);
        return -1;
    }
    /* For example, a 1500-byte datagram read into 1024 bytes returns 1500, so it is refused and
       already removed from the queue. */
    if (n > iSize) {
        MOS_Printf("%d udp recvfrom %s:%d nonblock package is too large.\r\n", iSock,
                   MOS_IPToString(stAddr.sin_addr.s_addr, szIP), ntohs(stAddr.sin_port));
        return -1;
    }
    /* The address outputs are written only for a datagram that is returned. */
    if (puiIP) {
        *puiIP = (uint32_t)stAddr.sin_addr.s_addr;
    }
    if (pusPort) {
        *pusPort = ntohs(stAddr.sin_port);
    }
    return (int)n;
}

int MOS_GetSockName(int iSock, uint32_t *puiIP, uint16_t *pusPort)
{
    struct sockaddr_in stAddr;
    socklen_t uiLen = sizeof(stAddr);

    memset(&stAddr, 0, sizeof(stAddr));
    /* Returns 1 only for an IPv4 local address; a bad socket, a failure or another family returns
       0 and leaves the outputs untouched. */
    if (iSock < 0 || getsockname(iSock, (struct sockaddr *)&stAddr, &uiLen) != 0 ||
        stAddr.sin_family != AF_INET) {
        return 0;
    }
    if (puiIP) {
        *puiIP = (uint32_t)stAddr.sin_addr.s_addr;
    }
    if (pusPort) {
        *pusPort = ntohs(stAddr.sin_port);
    }
    return 1;
}
