/* Socket utilities: resumable sends and receives for non-blocking state
 * machines, and the background host-name cache.
 *
 * Resumable transfers take a progress counter that the caller zeroes before
 * the first call and keeps between calls. Results: 0 done (counter back to 0),
 * 1 nothing happened in this call, 2 partly done in this call, negative on
 * error (the caller closes the socket). */
#ifndef OSU_H
#define OSU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Largest slice handed to one send call. */
#define OSU_SEND_SLICE 1400

/* Host-name cache: slot count and the longest name it keeps (a DNS name is at
 * most 253 characters). */
#define DNS_SLOT_COUNT 128
#define DNS_MAX_NAME_LEN 253
/* A cached address is looked up again after this age. */
#define DNS_REFRESH_AGE_MS 60000u
/* Pause between two refresher passes. */
#define DNS_PASS_INTERVAL_MS 1000u

int OSU_Startup(void);
void OSU_Cleanup(void);

int OSU_TCPSendDataNB(int iSock, const char *pData, int *piProgress, int iTotal);
int OSU_TCPRecvDataNB(int iSock, char *pBuf, int *piProgress, int iTotal);
/* -2: the buffer filled up before the terminator arrived. */
int OSU_TCPRecvHeadNB(int iSock, char *pBuf, int iSize, int *piProgress,
                      const char *pszTerminator);

int DNS_Init(void);
void DNS_Cleanup(void);
/* Address in network order, or 0 while the name is not resolved yet. */
uint32_t DNS_Resolve(const char *pszHost);

/* "host:port" (the colon is overwritten with a NUL). Returns 1 when a usable
 * address (and, with a colon, a non-zero port) was found, else 0. */
int OSU_ParseHostPort(char *pszText, uint32_t *puiIP, uint16_t *pusPort, int iPortOptional);

/* Hooks for tests and diagnostics.
 * DNS_SetLookupHook: the blocking lookup the refresher uses (null restores
 * MOS_GetHostByName). DNS_RefreshPass: runs one refresher pass in the calling
 * thread; returns the number of lookups made, -1 when the cache is stopped.
 * DNS_GetSlot: copies slot i's name (buffer of DNS_MAX_NAME_LEN + 1) and
 * address; returns 1 when the slot is in use, 0 when free, -1 on a bad index
 * or a stopped cache. */
typedef uint32_t (*DNS_LOOKUP_HOOK)(const char *pszName);
void DNS_SetLookupHook(DNS_LOOKUP_HOOK pfnLookup);
int DNS_RefreshPass(void);
int DNS_GetSlot(int iSlot, char *pszName, uint32_t *puiIP);

int OSU_GetStartupCount(void);

#ifdef __cplusplus
}
#endif

#endif /* OSU_H */
