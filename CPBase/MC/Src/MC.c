/* Message channel: blocking layer over the one-step operations. */
#include "MC.h"

#include <stddef.h>

#include "MOS.h"
#include "OSU.h"
#include "llMC.h"
#include "llMCInternal.h"

/* Poll interval of the blocking calls. */
#define MC_POLL_MS 2

/* Start-up is called from the SDK's start-up path, one thread at a time. */
static int s_iStartUpCount;

/* Only the first call starts the utilities. If that start fails, the count stays at 0, so the next
   call tries again; later calls only add to the count. */
int MC_StartUp(void)
{
    if (s_iStartUpCount == 0 && OSU_Startup() != 0) {
        return -1;
    }
    s_iStartUpCount++;
    return 0;
}

/* Every failure of llMC_Create, a bad argument among them, becomes -4 here. After that the call
   waits, polling llMC_GetConnectStatus, whose 1 means the channel is still connecting or
   registering. */
int MC_Create(const char *pszCASAddr, uint16_t usCASPort, const char *pszUserID,
              const unsigned char *binPasswordHash, const char *pszEPID,
              const char *pszAreaCode, const char *pszClientType,
              const char *pszUserData, int bFixCASAddr, const char *pszHost,
              MC_HANDLE *phMC)
{
    MC_HANDLE hMC = NULL;
    int r;

    if (!phMC) {
        return -4;
    }
    *phMC = NULL;
    r = llMC_Create(pszCASAddr, usCASPort, pszUserID, binPasswordHash, pszEPID, pszAreaCode,
                    pszClientType, pszUserData, bFixCASAddr, pszHost, 0, NULL, NULL, 0, NULL,
                    NULL, &hMC);
    if (r != 0) {
        llMC_Log(1, "MC_Create llMC_Create failed.\r\n");
        return -4;
    }
    /* No limit of its own: the channel's connect time-out ends a stall, and the
     * application's end ends it at the next poll (the step reports it). */
    while ((r = llMC_GetConnectStatus(hMC)) == 1) {
        MOS_Sleep(MC_POLL_MS);
    }
    /* Any other result is the channel's negative error. The half-made channel is deleted, so the
       caller never holds a handle that failed. */
    if (r != 0) {
        llMC_Log(1, "MC_Create llMC_GetConnectStatus failed: %d.\r\n", r);
        llMC_Delete(hMC);
        return r;
    }
    *phMC = hMC;
    return 0;
}

int MC_SendRequest(MC_HANDLE hMC, int iReqKind, const char *pszDstID,
                   const char *pMsgBody, int iBodyLen, char **ppRspBody,
                   int *piRspLen, int iCrypt, int *piRspCrypt)
{
    return MC_SendRequestUntil(hMC, iReqKind, pszDstID, pMsgBody, iBodyLen, ppRspBody, piRspLen,
                               iCrypt, piRspCrypt, NULL, NULL);
}

/* The give-up check before sending means a caller that has already given up sends nothing. While
   the low-level answer is 1 (no response yet), every poll asks pfnGiveUp first. On give-up the
   transaction is cancelled, so a response that arrives later is dropped by the channel instead of
   staying queued. */
int MC_SendRequestUntil(MC_HANDLE hMC, int iReqKind, const char *pszDstID, const char *pMsgBody,
                        int iBodyLen, char **ppRspBody, int *piRspLen, int iCrypt, int *piRspCrypt,
                        MC_GIVEUP_PROC pfnGiveUp, void *pGiveUpUser)
{
    uint32_t uiTrans = 0;
    int r;

    /* Both out-parameters are checked here, so a missing one returns 2 before anything goes on the
       wire. */
    if (!ppRspBody || !piRspLen) {
        return 2;
    }
    if (pfnGiveUp && pfnGiveUp(pGiveUpUser)) {
        return MC_GIVEN_UP;
    }
    r = llMC_SendRequest(hMC, iReqKind, pszDstID, pMsgBody, iBodyLen, iCrypt, &uiTrans);
    if (r != 0) {
        llMC_Log(1, "MC_SendRequest llMC_SendRequest failed: %d.\r\n", r);
        return r;
    }
    while ((r = llMC_RecvResponse(hMC, uiTrans, ppRspBody, piRspLen, piRspCrypt)) == 1) {
        if (pfnGiveUp && pfnGiveUp(pGiveUpUser)) {
            llMC_CancelResponse(hMC, uiTrans);
            llMC_Log(1, "MC_SendRequest given up: %d.\r\n", (int)uiTrans);
            return MC_GIVEN_UP;
        }
        MOS_Sleep(MC_POLL_MS);
    }
    /* A result of 2 (the transaction is no longer known), 3 (time-out) or a negative error ends
       the wait and is returned unchanged. */
    if (r != 0) {
        llMC_Log(1, "MC_SendRequest llMC_RecvResponse failed: %d.\r\n", r);
    }
    return r;
}

void MC_Free(MC_HANDLE hMC, char *pMsgBody)
{
    /* The body is freed by the channel's own rule, which steps back over the packet header in
       front of it. */
    llMC_FreeBody(hMC, pMsgBody);
}

void MC_Delete(MC_HANDLE hMC)
{
    llMC_Delete(hMC);
}
