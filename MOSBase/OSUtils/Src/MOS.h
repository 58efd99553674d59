/* Portability layer: start-up counting, threads, semaphores, mutexes, the
 * millisecond tick, sleeping, IPv4 sockets and the print hook.
 *
 * Conventions: an IPv4 address is a uint32_t in network byte order (0 and
 * 0xFFFFFFFF both mean "no address"); a port is a uint16_t in host byte order;
 * a socket is an int, -1 meaning none. */
#ifndef MOS_H
#define MOS_H

#include <stdarg.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MOS_VERSION "v2.2015.6.22"

/* Sleep argument that means "for ever". */
#define MOS_SLEEP_FOREVER 0x7FFFFFFFu

/* Layer error codes of MOS_MapConnectError / MOS_TCPConnectProbeEx. */
#define MOS_ERR_OTHER (-1)
#define MOS_ERR_NETUNREACH (-2)
#define MOS_ERR_TIMEDOUT (-3) /* also host unreachable */
#define MOS_ERR_REFUSED (-4)

typedef struct MOS_Sem *MOS_SEM;
typedef struct MOS_Mutex *MOS_MUTEX;
typedef void *(*MOS_THREAD_PROC)(void *pArg);
typedef int (*MOS_PRINT_HOOK)(const char *pszFormat, va_list ap);

/* Start-up and clean-up (reference counted). */
int MOS_Startup(void);
void MOS_Cleanup(void);
int MOSSh_Startup(void);
void MOSSh_Cleanup(void);
int MOSThread_Startup(void);
void MOSThread_Cleanup(void);

/* Threads. The thread is detached: it releases its own resources on exit.
 * Returns 1 created, 0 failed. uiFlags is ignored. */
int MOSThread_Create(uint32_t uiFlags, MOS_THREAD_PROC pfnProc, void *pArg);

/* Semaphores and mutexes; every operation tolerates a null handle. */
MOS_SEM MOSSem_Create(unsigned int uiInitial);
void MOSSem_Delete(MOS_SEM hSem);
void MOSSem_Pend(MOS_SEM hSem);
void MOSSem_Post(MOS_SEM hSem);
MOS_MUTEX MOSMutex_Create(void);
void MOSMutex_Delete(MOS_MUTEX hMutex);
void MOSMutex_Lock(MOS_MUTEX hMutex);
void MOSMutex_Unlock(MOS_MUTEX hMutex);

/* Time. The tick is a 32-bit millisecond count that wraps; measure elapsed
 * time as (uint32_t)(now - then). */
uint32_t MOS_GetTickCount(void);
void MOS_Sleep(unsigned int uiMilliseconds);
int MOS_GetPid(void);
void MOS_LocalTime(struct tm *pstTime);

/* Sockets and names. */
int MOS_TCPSocket(void);
int MOS_TCPConnectNB(uint32_t uiIP, uint16_t usPort);
int MOS_TCPConnectProbe(int iSock);
int MOS_TCPConnectProbeEx(int iSock);
int MOS_MapConnectError(int iErrno);
int MOS_TCPRecvNB(int iSock, char *pBuf, int iSize);
void MOS_CloseSocket(int iSock);
int MOS_UDPSocket(void);
int MOS_UDPBind(uint32_t uiIP, uint16_t usPort);
int MOS_UDPSendToNB(int iSock, const char *pData, int iLen, uint32_t uiIP, uint16_t usPort);
int MOS_UDPRecvFromNB(int iSock, char *pBuf, int iSize, uint32_t *puiIP, uint16_t *pusPort);
int MOS_GetSockName(int iSock, uint32_t *puiIP, uint16_t *pusPort);
char *MOS_IPToString(uint32_t uiIP, char *pszBuf /* at least 16 bytes */);
uint32_t MOS_InetAddr(const char *pszDotted);
uint32_t MOS_GetHostByName(const char *pszName);

/* Print hook: null routes messages to standard output. */
void MOS_SetPrintHook(MOS_PRINT_HOOK pfnHook);
int MOS_Printf(const char *pszFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/* Replaceable clock and sleep, so tests run in virtual time.
 * MOS_SetClockSource: a function giving milliseconds (null restores the
 * process clock); the tick is refreshed from it at once and then by the clock
 * thread. MOS_RefreshTick refreshes the tick from the source now.
 * MOS_SetSleepHooks: MOS_Sleep hands its whole-seconds part to pfnSeconds and
 * its milliseconds remainder to pfnMillis (null restores real sleeping).
 * MOS_SetLocalTimeSource: fills the broken-down local time (null restores the
 * system clock). */
typedef uint32_t (*MOS_CLOCK_SOURCE)(void);
typedef void (*MOS_SLEEP_HOOK)(unsigned int uiAmount);
typedef void (*MOS_LOCALTIME_SOURCE)(struct tm *pstTime);
void MOS_SetClockSource(MOS_CLOCK_SOURCE pfnSource);
void MOS_RefreshTick(void);
void MOS_SetSleepHooks(MOS_SLEEP_HOOK pfnSeconds, MOS_SLEEP_HOOK pfnMillis);
void MOS_SetLocalTimeSource(MOS_LOCALTIME_SOURCE pfnSource);

/* Start-up reference count (for diagnostics and tests). */
int MOS_GetStartupCount(void);

/* The application's end, one flag for the process. Once it is set (any thread;
 * the application sets it once, as it ends) every wait of a channel on the
 * network ends at its next step with the error a connection closed under it
 * gives, so nothing on the wire holds the process. MOS_GetAppEnded reads it;
 * setting 0 again is for tests. */
void MOS_SetAppEnded(int bEnded);
int MOS_GetAppEnded(void);
/* Holds the end's setting off and gives MOS_GetAppEnded: a write made under the hold
 * when this gave 0 is wholly before the end, so nothing goes on the wire once the end
 * is set. Held only across a call that does not block (a non-blocking send); many
 * threads hold it at once. MOS_ReleaseAppEnd lets it go. */
int MOS_HoldAppEnd(void);
void MOS_ReleaseAppEnd(void);

#ifdef __cplusplus
}
#endif

#endif /* MOS_H */
