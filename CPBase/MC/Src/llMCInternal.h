/* Shared by the two layers of the channel and by its tests; not for other users. */
#ifndef CPBASE_MC_LLMCINTERNAL_H
#define CPBASE_MC_LLMCINTERNAL_H

#include <stdint.h>

#include "llMC.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void llMC_Log(int iLevel, const char *pszFormat, ...);

void llMC_FreeBody(MC_HANDLE hMC, char *pMsgBody);
void llMC_Delete(MC_HANDLE hMC);

/* Test seam: places the transaction counter so that its wrap can be seen
 * without sending four billion requests. */
void llMC_SetTransCounter(MC_HANDLE hMC, uint32_t uiNext);

/* Test seam: called as a request's first byte goes on the wire, under its channel's
 * lock and the application end's hold (MOS_HoldAppEnd), with its transaction and its
 * body as it was before encryption. What it reads of the end is what holds for the
 * write. Process-wide, any time; NULL removes it. */
typedef void (*llMC_RequestWriteObserver)(uint32_t uiTrans, const char *pszBody);
void llMC_SetRequestWriteObserver(llMC_RequestWriteObserver pfnObserver);

#ifdef __cplusplus
}
#endif

#endif
