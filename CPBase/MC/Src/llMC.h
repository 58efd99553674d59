/* Message channel to the access server: one-step layer.
 *
 * Each operation takes the channel's mutex, advances the state machine by one
 * non-blocking step and returns at once. Results: 0 done, 1 not yet (call
 * again; for a send: queue full), 2 bad argument, 3 request time-out, 4 not
 * registered, negative: the error that ended the channel (kept until
 * MC_Delete). */
#ifndef CPBASE_MC_LLMC_H
#define CPBASE_MC_LLMC_H

#include <stdint.h>

#include "MC.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The error of a channel whose connection closed under it (a receive that
 * fails). Once the application has ended (MOS_SetAppEnded) every channel ends
 * with it at its next step. */
#define MC_ERR_CLOSED (-6)

/* Crypt kinds of a packet body. */
enum {
    MC_CRYPT_NONE = 0,
    MC_CRYPT_DES = 1,
    MC_CRYPT_AES = 2,
    MC_CRYPT_XOR = 3
};

/* 0 and a channel in state 1 (connecting); 2 when a parameter breaks its
 * limit; -4 when memory or the mutex fails. */
int llMC_Create(const char *pszCASAddr, uint16_t usCASPort, const char *pszUserID,
                const unsigned char *binPasswordHash, const char *pszEPID,
                const char *pszAreaCode, const char *pszClientType,
                const char *pszUserData, int bFixCASAddr, const char *pszHost,
                int bByProxy, const char *pszProxyType, const char *pszProxyAddr,
                uint16_t usProxyPort, const char *pszProxyUsername,
                const char *pszProxyPassword, MC_HANDLE *phMC);

/* One step: 0 registered, 1 still connecting or registering, negative error. */
int llMC_GetConnectStatus(MC_HANDLE hMC);

int llMC_SetRequestTimeOut(MC_HANDLE hMC, uint32_t uiTimeOutMs);
int llMC_GetIsPlatform(MC_HANDLE hMC, int *piIsPlatform);
int llMC_GetPriority(MC_HANDLE hMC, int *piPriority);

int llMC_SendRequest(MC_HANDLE hMC, int iReqKind, const char *pszDstID,
                     const char *pMsgBody, int iBodyLen, int iCrypt,
                     uint32_t *puiTransID);
int llMC_doSendRequest(MC_HANDLE hMC, int iReqKind, const char *pszDstID,
                       const char *pMsgBody, int iBodyLen, int iCrypt,
                       uint32_t *puiTransID, int bNeedResponse, int iReqFlag);

/* Body handed out: decrypted, padded length, not guaranteed NUL-terminated by
 * the wire (the buffer carries one extra NUL for safety). Free with MC_Free. */
int llMC_RecvResponse(MC_HANDLE hMC, uint32_t uiTransID, char **ppMsgBody,
                      int *piBodyLen, int *piCrypt);
/* Gives up the wait for the response of uiTransID: its marker goes, and a
 * response already there with it; one that comes later is dropped as a late one
 * is. 0; 2 for a transaction that no marker holds. */
int llMC_CancelResponse(MC_HANDLE hMC, uint32_t uiTransID);
/* The oldest notification waiting. At most MC_NOTIFY_KEEP notifications, and bodies
 * of MC_NOTIFY_KEEP_BYTES together (at least the newest one), wait to be read: a peer
 * that sends faster than its notifications are read would otherwise grow the list
 * without end. Past either bound the oldest go first, their count in the log. */
#define MC_NOTIFY_KEEP 1024
#define MC_NOTIFY_KEEP_BYTES (8 * 1024 * 1024)
int llMC_RecvNotify(MC_HANDLE hMC, char **ppMsgBody, int *piBodyLen, int *piCrypt);

/* Optional observer of every channel log line (level 1 failure, 2 progress,
 * 3 dropped or unusual traffic; text formatted into at most 1,024 bytes).
 * Process-wide; NULL removes it. Set it before creating channels. */
typedef void (*llMC_LogCallback)(int iLevel, const char *pszText);
void llMC_SetLogCallback(llMC_LogCallback pfnLog);

#ifdef __cplusplus
}
#endif

#endif
