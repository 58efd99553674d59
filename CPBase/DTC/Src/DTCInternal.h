/* Shared by the channel and its tests; not for other users. */
#ifndef DTC_INTERNAL_H
#define DTC_INTERNAL_H

#include <stdint.h>

#include "DTC.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The creation function behind DTC_Create, which passes bByProxy 0. With a
 * proxy the channel reaches the relay through a tunnel of the given kind
 * ("HTTP", "SOCKET4", "SOCKET5", "PORTMAP", "EDGEGW"; see Proxy.h): type at
 * most 63 characters, address 247, user name and password 63 each, none of
 * them null (-2 otherwise). Results as DTC_Create. */
int DTC_doCreate(const char *pszAddr, uint16_t usPort, const char *pszToken, const char *pszChID,
                 const char *pszChData, const char *pszHost, int bByProxy, const char *pszProxyType,
                 const char *pszProxyAddr, uint16_t usProxyPort, const char *pszProxyUser,
                 const char *pszProxyPassword, DTC_HANDLE *phDTC);

#ifdef __cplusplus
}
#endif

#endif /* DTC_INTERNAL_H */
