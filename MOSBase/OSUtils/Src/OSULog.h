/* Levelled log. Each line is prefixed with
 * "== MM-DD hh:mm:ss [  pid][LEVEL]: " and handed to the output stage: the
 * line-capture callback when one is installed, otherwise character by
 * character to the log socket or the character callback. With no sink the
 * text is dropped. All printing operations return 0.
 *
 * Never pass a secret (password, its hash, a token) as a logged value; log
 * "(set)" or its length instead. */
#ifndef OSULOG_H
#define OSULOG_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define OSULOG_PRINTF(a, b) __attribute__((format(printf, a, b)))
#else
#define OSULOG_PRINTF(a, b)
#endif

#define OSULOG_BUFFER_SIZE 65536
#define OSULOG_MAX_CUSTOM_LEVELS 128
#define OSULOG_MAX_LEVEL_NAME 15
#define OSULOG_MAX_LEVEL_TEXT 63
#define OSULOG_ENABLED_SLOTS 16

int XXprintf(const char *pszFormat, ...) OSULOG_PRINTF(1, 2);
int XXvprintf(const char *pszFormat, va_list ap);
/* The level name is the first argument the format consumes ("[%s] ..."). */
int OSULog_LevelPrintf(const char *pszFormat, ...);
int xlvprintf(const char *pszFormat, va_list ap, const char *pszLevel);
int nprintf(const char *pszFormat, ...) OSULOG_PRINTF(1, 2);
int OSULog_PrintMemory(const void *pAddr, int iLen);
int OSULog_RegisterCustomLevel(const char *pszName, const char *pszText);
void OSULog_Cleanup(void);

/* Output stage. The capture callback receives each formatted piece as a
 * NUL-terminated text; a non-zero answer uninstalls it. Null uninstalls.
 * Callbacks run while the log holds its output lock: they must not log. */
typedef int (*OSULOG_CAPTURE_CB)(void *pContext, const char *pszText);
typedef void (*OSULOG_CHAR_CB)(char c);
void OSULog_SetCaptureCallback(OSULOG_CAPTURE_CB pfnCapture, void *pContext);
void OSULog_SetCharCallback(OSULOG_CHAR_CB pfnChar);
/* Sends each character to a connected socket (-1 removes it); the log owns
 * and closes the socket from then on. */
void OSULog_SetSocket(int iSock);

#ifdef __cplusplus
}
#endif

#endif /* OSULOG_H */
