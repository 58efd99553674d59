/* Media data channel to a media relay: one TCP connection per stream, an
 * HTTP POST to /VTDU carrying the stream token, a one-byte answer, then media
 * frames cut into packets of at most 1,400 bytes (8-byte head + payload) with
 * keep-alives.
 *
 * The channel has no thread: every call advances its state machine by one
 * non-blocking step under the channel's own mutex, so several threads may
 * share one channel. DTC_Delete takes no lock; the owner stops all users
 * first.
 *
 * Frames as callers see them: a 12-byte frame block followed by the frame's
 * data; byte 8 of the block is the key-frame flag, the rest passes unchanged.
 * Frame type 4 is audio and travels as one single-packet frame. */
#ifndef DTC_H
#define DTC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DTC_VERSION "v2.2015.1.16"

#define DTC_PACKET_VER 2
#define DTC_PACKET_HEAD_LEN 8
#define DTC_FRAME_HEAD_LEN 8
#define DTC_FRAME_BLOCK_LEN 12
/* Largest payload we cut, and largest packet (head + payload) we accept. */
#define DTC_MAX_SEND_PAYLOAD 1392
#define DTC_MAX_PACKET_LEN 1400
#define DTC_MAX_RECV_PAYLOAD DTC_MAX_PACKET_LEN
/* Largest reassembled frame (frame head, block and data). Well above the
 * largest video frame the SDK takes (307,200 bytes) so that only a runaway
 * sender reaches it; fragments that never end run into it too. */
#define DTC_MAX_FRAME_LEN (4 * 1024 * 1024)
/* Largest audio frame (block included) that fits one packet. */
#define DTC_MAX_AUDIO_FRAME_LEN (DTC_MAX_PACKET_LEN - DTC_PACKET_HEAD_LEN + DTC_FRAME_BLOCK_LEN)

#define DTC_RECV_TIMEOUT_MS 15000u
#define DTC_KEEPALIVE_INTERVAL_MS 5000u

#define DTC_PKT_KEEPALIVE 0
#define DTC_PKT_NOTIFY 1
#define DTC_PKT_FRAGMENT 10
#define DTC_PKT_SINGLE 11

#define DTC_FRAME_TYPE_AUDIO 4

/* Results. Positive: 0 done, 1 not yet, 2 buffer too small, 3 empty frame. */
#define DTC_OK 0
#define DTC_AGAIN 1
#define DTC_BUFFER_TOO_SMALL 2
#define DTC_EMPTY_FRAME 3
#define DTC_ERR_REFUSED (-1)
#define DTC_ERR_PARAM (-2)
#define DTC_ERR_MEMORY (-4)
#define DTC_ERR_TIMEOUT (-5)
#define DTC_ERR_CONNECT (-6)
#define DTC_ERR_SEND (-7)
#define DTC_ERR_RECV (-8)
#define DTC_ERR_NOT_STARTED (-13)
#define DTC_ERR_REFUSED_2 (-101)
#define DTC_ERR_REFUSED_3 (-102)
#define DTC_ERR_REFUSED_1 (-103)
#define DTC_ERR_VERSION (-201)
#define DTC_ERR_PACKET_TYPE (-202)
#define DTC_ERR_PAYLOAD_LEN (-203)
#define DTC_ERR_FIRST_FLAG (-204)
#define DTC_ERR_LAST_FLAG (-205)
/* A received frame shorter than its frame head and block (or a single packet
 * under 4 bytes): that frame is dropped and counted, and the channel goes on
 * running. Or a frame longer than DTC_MAX_FRAME_LEN: that ends the channel. */
#define DTC_ERR_FRAME_LEN (-206)
#define DTC_ERR_AUDIO_TOO_LONG (-212)

typedef struct DTC_Channel *DTC_HANDLE;

/* Reference counted; there is no clean-up. */
int DTC_StartUp(void);

/* Makes a channel in state 1; nothing is connected until the first
 * DTC_RecvRawFrame or DTC_SendFrame. pszChID, pszChData and pszHost may be
 * null. */
int DTC_Create(const char *pszAddr, uint16_t usPort, const char *pszToken, const char *pszChID,
               const char *pszChData, const char *pszHost, DTC_HANDLE *phDTC);

/* *piLen: capacity in, frame length (block + data) out. Returns 0 a frame was
 * copied; 1 none yet; 2 the buffer is too small (*piLen is the size needed,
 * the frame stays); 3 an empty frame arrived; or a negative error. An error
 * while running ends the channel (DTC_STATE_FAILED) and every later call
 * repeats it, except -206 for a dropped short frame, after which the channel
 * still runs. piFrameType and piFrameNo may be null. */
int DTC_RecvRawFrame(DTC_HANDLE hDTC, char *pBuf, int *piLen, int *piFrameType, int *piKeyFrame,
                     int *piFrameNo);

/* Returns 0 taken, 1 the previous frame is still going out (or still
 * connecting), -212 an audio frame above DTC_MAX_AUDIO_FRAME_LEN, or a
 * negative error. A malformed frame dropped on the way in meanwhile is only
 * counted. */
int DTC_SendFrame(DTC_HANDLE hDTC, const char *pFrame, int iLen, int iFrameType, int iFrameNo);

/* Asks for one empty packet on the next step: 0, or 1 when one already
 * waits. Runs no step. */
int DTC_SendEmptyPacket(DTC_HANDLE hDTC);

/* Channel state: 1 connecting, 2 waiting for the connection, 3 sending the
 * connect request, 4 waiting for the relay's answer, 5 running (the token
 * was accepted), 6 failed after running; -2 for a null handle. Runs no step. */
#define DTC_STATE_RUNNING 5
#define DTC_STATE_FAILED 6
int DTC_GetState(DTC_HANDLE hDTC);

/* Malformed short frames dropped so far; -2 for a null handle. */
int DTC_GetDroppedFrames(DTC_HANDLE hDTC);

void DTC_Delete(DTC_HANDLE hDTC);

#ifdef __cplusplus
}
#endif

#endif /* DTC_H */
