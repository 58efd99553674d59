/* Message channel to the access server: blocking layer.
 *
 * One TCP connection per channel. MC_Create connects and registers before it
 * returns; MC_SendRequest sends one request and waits for its response. Every
 * call polls the channel's one-step state machine (llMC.h) every 2 ms. */
#ifndef CPBASE_MC_MC_H
#define CPBASE_MC_MC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct llMC_Channel *MC_HANDLE;

#define MC_VERSION "v2.2015.4.3"

/* 0; -1 when the utilities below fail to start on the first call. Counts calls;
 * there is no clean-up. */
int MC_StartUp(void);

/* Connects and registers. 0 and a registered channel in *phMC; -4 when the
 * object cannot be made; otherwise the channel's negative error code (the
 * channel is then deleted). *phMC is NULL unless the result is 0. Like every
 * wait of the channel, it ends at its next poll once the application has
 * ended (MOS_SetAppEnded), with the error of a closed connection.
 * binPasswordHash: the 16-byte MD5 digest of the password.
 * pszUserData: NULL or an XML text whose Root attributes join the registration.
 * pszHost: NULL or empty for the head without "Host:". */
int MC_Create(const char *pszCASAddr, uint16_t usCASPort, const char *pszUserID,
              const unsigned char *binPasswordHash, const char *pszEPID,
              const char *pszAreaCode, const char *pszClientType,
              const char *pszUserData, int bFixCASAddr, const char *pszHost,
              MC_HANDLE *phMC);

/* Sends one request and waits for its response. 0 and the decrypted, padded
 * response body (free it with MC_Free); otherwise the first failing low-level
 * result (1 send queue full, 3 time-out, 4 not registered, 2 bad argument, or
 * the channel's negative error code). piRspCrypt may be NULL. */
int MC_SendRequest(MC_HANDLE hMC, int iReqKind, const char *pszDstID,
                   const char *pMsgBody, int iBodyLen, char **ppRspBody,
                   int *piRspLen, int iCrypt, int *piRspCrypt);

/* A caller's own end of a wait: asked with its user pointer at every poll;
 * non-zero ends the wait. */
typedef int (*MC_GIVEUP_PROC)(void *pUser);

/* Result of MC_SendRequestUntil when its caller gave the wait up. The channel
 * stays usable; the response, should it come, is dropped. */
#define MC_GIVEN_UP 5

/* MC_SendRequest whose wait also ends, with MC_GIVEN_UP, as soon as pfnGiveUp
 * (when not NULL) answers non-zero; it is asked before the request is sent too. */
int MC_SendRequestUntil(MC_HANDLE hMC, int iReqKind, const char *pszDstID, const char *pMsgBody,
                        int iBodyLen, char **ppRspBody, int *piRspLen, int iCrypt, int *piRspCrypt,
                        MC_GIVEUP_PROC pfnGiveUp, void *pGiveUpUser);

/* Frees a body handed out by this channel (response or notification). */
void MC_Free(MC_HANDLE hMC, char *pMsgBody);

/* Closes the connection and frees the channel. No other thread may still use it. */
void MC_Delete(MC_HANDLE hMC);

#ifdef __cplusplus
}
#endif

#endif
