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

#ifdef __cplusplus
}
#endif

#endif
