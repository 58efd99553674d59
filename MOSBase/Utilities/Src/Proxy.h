/* Proxy traversal: a TCP connection to a destination opened through a proxy
 * without blocking. The owner creates a tunnel, calls Proxy_Probe from its own
 * state machine until the tunnel is established, refused or timed out, then
 * takes the connected socket over and deletes the tunnel.
 *
 * Kinds: "HTTP" (CONNECT with Basic authorization), "SOCKET4" (SOCKS4, and
 * the SOCKS4a form for host names), "SOCKET5" (SOCKS5 with the optional user
 * name and password exchange), and "PORTMAP" and "EDGEGW", which only dial
 * the proxy host at the destination's port.
 *
 * Every proxy reply is read whole and no further (SOCKS4: 8 bytes; SOCKS5:
 * the reply of its address type; HTTP: up to the empty line that ends the
 * head), so no byte of the proxy's own reaches the owner's protocol. The
 * password is never written to the log. */
#ifndef MOS_PROXY_H
#define MOS_PROXY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROXY_MAX_HOST_LEN 255
#define PROXY_MAX_USER_LEN 63
#define PROXY_MAX_PSW_LEN 63
#define PROXY_SEND_BUF 1024
#define PROXY_RECV_BUF 10240
/* A tunnel that makes no progress for this long gives up. */
#define PROXY_TIMEOUT_MS 60001u

/* Tunnel states. 2 to 7 are the handshake steps of the kind. */
#define PROXY_STATE_CONNECTING 1
#define PROXY_STATE_ESTABLISHED 8
#define PROXY_STATE_REFUSED 9
#define PROXY_STATE_CREATED 10

/* Kinds. */
#define PROXY_TYPE_HTTP 1
#define PROXY_TYPE_SOCKET4 2
#define PROXY_TYPE_SOCKET5 3
#define PROXY_TYPE_PORTMAP 4
#define PROXY_TYPE_EDGEGW 5

typedef struct Proxy_Tunnel *PROXY_HANDLE;

/* pszType: "HTTP", "SOCKET4", "SOCKET5", "PORTMAP" or "EDGEGW".
 * pszDest and pszProxy: a host, a colon and a port (the destination's host
 * may be a name: it travels as a name and is never resolved here).
 * pszUser and pszPassword: empty texts allowed, null not.
 * Returns 1 and a tunnel in state 10 in *phProxy; 0 on bad arguments, an
 * unknown kind, a destination without port, or no memory. */
int Proxy_Create(PROXY_HANDLE *phProxy, const char *pszType, const char *pszDest,
                 const char *pszProxy, const char *pszUser, const char *pszPassword);

/* One non-blocking step: 0 established; 1 not yet; 2 time-out (no progress
 * for PROXY_TIMEOUT_MS); -1 failed or refused. */
int Proxy_Probe(PROXY_HANDLE hProxy);

/* The connected socket once established, else -1. After Proxy_Probe gave 0
 * the tunnel no longer owns it. */
int Proxy_GetSocket(PROXY_HANDLE hProxy);

/* Closes the tunnel's socket while it still owns it, wipes the credentials
 * and frees the tunnel. Null is ignored. */
void Proxy_Delete(PROXY_HANDLE hProxy);

/* The tunnel's state (above); -1 for a null tunnel. For tests and traces. */
int Proxy_GetState(PROXY_HANDLE hProxy);

#ifdef __cplusplus
}
#endif

#endif /* MOS_PROXY_H */
