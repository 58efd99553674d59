/* Levelled log with one shared formatting buffer and a pluggable output stage. */
#define _POSIX_C_SOURCE 200809L
#define _DEFAULT_SOURCE

#include "OSULog.h"

#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "MOS.h"

/* Giving up on a log socket that has not taken one byte for this long. */
#define OSULOG_SOCKET_GIVE_UP_MS 60000u
/* Pause between two attempts to send one byte while the log socket is full. */
#define OSULOG_SOCKET_RETRY_MS 2u

/* The four locks are static so that they exist before the first line and
 * survive OSULog_Cleanup; no lazy creation can race.
 * Lock order: the filter lock is released before the output lock is taken;
 * the capture and sink locks are taken inside the output lock. */
static pthread_mutex_t s_mtxOutput = PTHREAD_MUTEX_INITIALIZER;  /* buffer and emitting */
static pthread_mutex_t s_mtxFilter = PTHREAD_MUTEX_INITIALIZER;  /* custom levels */
static pthread_mutex_t s_mtxCapture = PTHREAD_MUTEX_INITIALIZER; /* capture callback */
static pthread_mutex_t s_mtxSink = PTHREAD_MUTEX_INITIALIZER;    /* socket, char callback */

/* Shared by every log call and written only under s_mtxOutput. */
static char s_binOutputBuffer[OSULOG_BUFFER_SIZE];

/* Fixed level names; s_aiFixedLevelOn holds each one's switch at the same index, index 0 gating
   XXvprintf. */
static const char *const s_aszFixedLevels[] = {"XX", "IM", "EX", "CR", "UC"};
static int s_aiFixedLevelOn[] = {1, 1, 1, 1, 1};

typedef struct {
    char szName[OSULOG_MAX_LEVEL_NAME + 1];
    char szText[OSULOG_MAX_LEVEL_TEXT + 1];
} TCustomLevel;

typedef struct {
    int iInUse;
    char szName[OSULOG_MAX_LEVEL_NAME + 1];
} TEnabledLevel;

/* Registered levels, filled in order up to s_iCustomCount under the filter lock. */
static TCustomLevel s_astCustom[OSULOG_MAX_CUSTOM_LEVELS];
static int s_iCustomCount;
/* Levels switched on besides the fixed ones; LevelIsOn matches only slots with iInUse set. */
static TEnabledLevel s_astEnabled[OSULOG_ENABLED_SLOTS];

static OSULOG_CAPTURE_CB s_pfnCapture;
static void *s_pCaptureContext;
/* While set, the capture callback takes each piece instead of the socket and char outputs. */
static int s_iCaptureInstalled;

/* -1 means no socket, and output goes to the char callback instead. */
static int s_iLogSock = -1;
static int s_iSendEnabled;
static OSULOG_CHAR_CB s_pfnChar;

/* Calls nanosleep directly, so hooks set by MOS_SetSleepHooks do not affect it; an interrupted
   sleep resumes with the time left. Example: 2 ms gives 0 s and 2000000 ns. */
static void RealSleepMs(unsigned int uiMs)
{
    struct timespec ts;
    ts.tv_sec = (time_t)(uiMs / 1000u);
    ts.tv_nsec = (long)(uiMs % 1000u) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

/* Caller holds the sink lock. */
static void SendCharToSocket(char c)
{
    /* Measured on the MOS tick, so a replaced clock source governs the give-up time. */
    uint32_t uiStart = MOS_GetTickCount();

    for (;;) {
        ssize_t n = send(s_iLogSock, &c, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == 1) {
            return;
        }
        /* A full or interrupted socket is retried every OSULOG_SOCKET_RETRY_MS until
           OSULOG_SOCKET_GIVE_UP_MS have passed. */
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS ||
                      errno == EINTR) &&
            (uint32_t)(MOS_GetTickCount() - uiStart) < OSULOG_SOCKET_GIVE_UP_MS) {
            RealSleepMs(OSULOG_SOCKET_RETRY_MS);
            continue;
        }
        /* Any other result, or giving up, closes the socket; later characters go to the char
           callback. */
        close(s_iLogSock);
        s_iLogSock = -1;
        return;
    }
}

/* Caller holds the output lock. */
static void Emit(const char *pText, size_t uiLen)
{
    size_t i;

    /* A capture callback receives the whole NUL-terminated piece; a non-zero return uninstalls it,
       so the next piece goes to the socket or char callback. */
    pthread_mutex_lock(&s_mtxCapture);
    if (s_iCaptureInstalled) {
        if (s_pfnCapture(s_pCaptureContext, pText) != 0) {
            s_pfnCapture = NULL;
            s_pCaptureContext = NULL;
            s_iCaptureInstalled = 0;
        }
        pthread_mutex_unlock(&s_mtxCapture);
        return;
    }
    pthread_mutex_unlock(&s_mtxCapture);

    /* The sink lock is taken per character, so the socket or callback can change between two
       characters of one line. */
    for (i = 0; i < uiLen; i++) {
        pthread_mutex_lock(&s_mtxSink);
        if (s_iLogSock >= 0) {
            if (s_iSendEnabled) {
                SendCharToSocket(pText[i]);
            }
        } else if (s_pfnChar) {
            s_pfnChar(pText[i]);
        }
        pthread_mutex_unlock(&s_mtxSink);
    }
}

/* Formats into the shared buffer (output lock held) and emits. */
static void FormatAndEmit(const char *pszFailText, const char *pszFormat, va_list ap)
{
    /* vsnprintf returns the length it wanted, which may exceed the buffer, while the stored text
       is cut and terminated. */
    int n = vsnprintf(s_binOutputBuffer, sizeof(s_binOutputBuffer), pszFormat, ap);

    if (n < 0) {
        /* On a format failure the fail text is printed with the format string in place of %s. */
        n = snprintf(s_binOutputBuffer, sizeof(s_binOutputBuffer), pszFailText, pszFormat);
        if (n < 0) {
            return;
        }
    }
    /* Example: a line needing 5000 characters in a smaller buffer emits only the sizeof minus 1
       characters actually stored. */
    if ((size_t)n >= sizeof(s_binOutputBuffer)) {
        n = (int)sizeof(s_binOutputBuffer) - 1;
    }
    Emit(s_binOutputBuffer, (size_t)n);
}

static void FormatPiece(const char *pszFormat, ...)
{
    va_list ap;
    va_start(ap, pszFormat);
    FormatAndEmit("%s", pszFormat, ap);
    va_end(ap);
}

int xlvprintf(const char *pszFormat, va_list ap, const char *pszLevel)
{
    struct tm stNow;

    if (!pszFormat) {
        return 0;
    }
    /* Header and message go out under one hold of the output lock, so lines from different threads
       do not interleave. */
    pthread_mutex_lock(&s_mtxOutput);
    /* Zeroed first so fields a replaced local-time source leaves unset print as 0. */
    memset(&stNow, 0, sizeof(stNow));
    MOS_LocalTime(&stNow);
    if (pszLevel) {
        /* tm_mon counts from 0, so 1 is added for the month. */
        FormatPiece("== %02d-%02d %02d:%02d:%02d [%5d][%s]: ", stNow.tm_mon + 1, stNow.tm_mday,
                    stNow.tm_hour, stNow.tm_min, stNow.tm_sec, MOS_GetPid(), pszLevel);
    } else {
        FormatPiece("== %02d-%02d %02d:%02d:%02d [%5d]", stNow.tm_mon + 1, stNow.tm_mday,
                    stNow.tm_hour, stNow.tm_min, stNow.tm_sec, MOS_GetPid());
    }
    /* Without a level the header ends with no ": " and the message follows directly. */
    FormatAndEmit("xlvprintf failed: %s.\r\n", pszFormat, ap);
    pthread_mutex_unlock(&s_mtxOutput);
    return 0;
}

int XXvprintf(const char *pszFormat, va_list ap)
{
    if (s_aiFixedLevelOn[0]) {
        xlvprintf(pszFormat, ap, "XX");
    }
    return 0;
}

int XXprintf(const char *pszFormat, ...)
{
    va_list ap;
    va_start(ap, pszFormat);
    XXvprintf(pszFormat, ap);
    va_end(ap);
    return 0;
}

static int LevelIsOn(const char *pszLevel)
{
    size_t i;
    int iOn = 0;

    if (!pszLevel) {
        return 0;
    }
    for (i = 0; i < sizeof(s_aszFixedLevels) / sizeof(s_aszFixedLevels[0]); i++) {
        if (strcmp(pszLevel, s_aszFixedLevels[i]) == 0) {
            return s_aiFixedLevelOn[i];
        }
    }
    /* Custom names are searched under the filter lock, released before xlvprintf takes the output
       lock, keeping the lock order. */
    pthread_mutex_lock(&s_mtxFilter);
    for (i = 0; i < OSULOG_ENABLED_SLOTS; i++) {
        if (s_astEnabled[i].iInUse && strcmp(s_astEnabled[i].szName, pszLevel) == 0) {
            iOn = 1;
            break;
        }
    }
    pthread_mutex_unlock(&s_mtxFilter);
    return iOn;
}

/* The level name is the first argument after the format; va_copy reads it without using up ap, so
   the format still sees it as its first argument. */
int OSULog_LevelPrintf(const char *pszFormat, ...)
{
    va_list ap;
    va_list apLevel;
    const char *pszLevel;

    if (!pszFormat) {
        return 0;
    }
    va_start(ap, pszFormat);
    va_copy(apLevel, ap);
    pszLevel = va_arg(apLevel, const char *);
    va_end(apLevel);
    if (LevelIsOn(pszLevel)) {
        /* The caller's format prints the level itself ("[%s] ..."). */
        xlvprintf(pszFormat, ap, NULL);
    }
    va_end(ap);
    return 0;
}

int nprintf(const char *pszFormat, ...)
{
    va_list ap;

    if (!pszFormat) {
        return 0;
    }
    va_start(ap, pszFormat);
    /* No header: the text continues whatever the log emitted before, as one piece under the output
       lock. */
    pthread_mutex_lock(&s_mtxOutput);
    FormatAndEmit("nprintf failed: %s.\r\n", pszFormat, ap);
    pthread_mutex_unlock(&s_mtxOutput);
    va_end(ap);
    return 0;
}

/* Prints 16 bytes a row as offset, hex and raw characters, each piece a separate nprintf, so other
   threads' lines may fall between them. Example: 20 bytes give a row of 16 and a row of 4. */
int OSULog_PrintMemory(const void *pAddr, int iLen)
{
    const unsigned char *p = (const unsigned char *)pAddr;
    int r;

    /* Only the low 32 bits of the address are shown. */
    nprintf("print memery at 0x%08X(%d):\r\n", (unsigned int)((uintptr_t)pAddr & 0xFFFFFFFFu),
            iLen);
    if (iLen <= 0 || !p) {
        return 0;
    }
    for (r = 0; r <= iLen / 16; r++) {
        int iCount = iLen - 16 * r < 16 ? iLen - 16 * r : 16;
        int i;
        nprintf("%08X: ", (unsigned int)(16 * r));
        for (i = 0; i < iCount; i++) {
            nprintf("%02X ", p[16 * r + i]);
        }
        nprintf("  ");
        for (i = 0; i < iCount; i++) {
            nprintf("%c", p[16 * r + i]);
        }
        nprintf("\r\n");
    }
    return 0;
}

int OSULog_RegisterCustomLevel(const char *pszName, const char *pszText)
{
    int i;
    int iResult = 0; /* 0 added, 1 full, 2 exists */

    if (!pszName) {
        return 0;
    }
    pthread_mutex_lock(&s_mtxFilter);
    /* A full table and a duplicate name are reported by message only; the return is 0 either way. */
    if (s_iCustomCount >= OSULOG_MAX_CUSTOM_LEVELS) {
        iResult = 1;
    } else {
        for (i = 0; i < s_iCustomCount; i++) {
            if (strcmp(s_astCustom[i].szName, pszName) == 0) {
                iResult = 2;
                break;
            }
        }
    }
    if (iResult == 0) {
        TCustomLevel *pLevel = &s_astCustom[s_iCustomCount];
        memset(pLevel, 0, sizeof(*pLevel));
        /* Names and texts longer than their fields are cut by snprintf. */
        snprintf(pLevel->szName, sizeof(pLevel->szName), "%s", pszName);
        snprintf(pLevel->szText, sizeof(pLevel->szText), "%s", pszText ? pszText : "");
        s_iCustomCount++;
    }
    pthread_mutex_unlock(&s_mtxFilter);

    /* Printed after the filter lock is released, since nprintf takes the output lock. */
    if (iResult == 1) {
        nprintf("OSULog_RegisterCustomLevel failed: full.\r\n");
    } else if (iResult == 2) {
        nprintf("OSULog_RegisterCustomLevel failed: exist.\r\n");
    }
    return 0;
}

void OSULog_Cleanup(void)
{
    /* Output lock first, then sink, the same order as Emit, so no line is mid-send when the socket
       closes; callbacks stay installed. */
    pthread_mutex_lock(&s_mtxOutput);
    pthread_mutex_lock(&s_mtxSink);
    s_iSendEnabled = 0;
    if (s_iLogSock >= 0) {
        close(s_iLogSock);
        s_iLogSock = -1;
    }
    pthread_mutex_unlock(&s_mtxSink);
    pthread_mutex_unlock(&s_mtxOutput);
}

void OSULog_SetCaptureCallback(OSULOG_CAPTURE_CB pfnCapture, void *pContext)
{
    pthread_mutex_lock(&s_mtxCapture);
    s_pfnCapture = pfnCapture;
    /* The context is dropped with the callback so no stale pointer is kept. */
    s_pCaptureContext = pfnCapture ? pContext : NULL;
    s_iCaptureInstalled = pfnCapture != NULL;
    pthread_mutex_unlock(&s_mtxCapture);
}

void OSULog_SetCharCallback(OSULOG_CHAR_CB pfnChar)
{
    pthread_mutex_lock(&s_mtxSink);
    s_pfnChar = pfnChar;
    pthread_mutex_unlock(&s_mtxSink);
}

void OSULog_SetSocket(int iSock)
{
    pthread_mutex_lock(&s_mtxSink);
    /* The old socket is closed unless the same one is passed again; any negative value clears it
       and turns socket sending off. */
    if (s_iLogSock >= 0 && s_iLogSock != iSock) {
        close(s_iLogSock);
    }
    s_iLogSock = iSock >= 0 ? iSock : -1;
    s_iSendEnabled = s_iLogSock >= 0;
    pthread_mutex_unlock(&s_mtxSink);
}
