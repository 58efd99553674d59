// The SDK's flat API: start-up, login and logout, the notification thread,
// callback registration and single-stream live video. Every operation returns
// a signed 32-bit result, 0 for success (codes in KWYErrors.h and below).
//
// No callback may call KWY_StopVideo or KWY_Logout: they join the thread that
// runs the callback.
#pragma once

#include <cstdint>

#include "KWYLib/Classes/EventInfo.h"
#include "KWYLib/Classes/KWYErrors.h"
#include "KWYLib/Classes/PUResourceInfo.h"
#include "KWYLib/Classes/Video/FramePacket.h"

namespace omtx2_sdk {

// Event callback: user pointer, the event (a copy valid during the call) and
// 0, or the failed read's code with an empty event. Runs on the notification
// thread.
using TEventCallBack = void (*)(void* pUser, _TEventInfo event, int nCode);

// An operation that needs a part of the SDK this build does not have yet
// (render mode, the supported-stream query).
inline constexpr int32_t KWY_ERR_NOT_BUILT = 9099;
// Pause of the notification thread when nothing is waiting or a read failed.
inline constexpr uint32_t kNotifyIdleMs = 15;

}  // namespace omtx2_sdk

int KWY_Init(bool bRenderMode);
int KWY_Login(const char* pszHost, uint16_t usPort, const char* pszUser, const char* pszPassword,
              const char* pszEPID, const char* pszAreaCode, const char* pszClientType, const char* pszExtra,
              bool bUnused, bool bMediaHost);
int KWY_Logout();
int KWY_IsLoggedOut();

void KWY_SetEventCallBack(omtx2_sdk::TEventCallBack pfnEvent, void* pUser);
void KWY_SetVideoCallBack(omtx2_sdk::TYUVDataCallBack pfnYUV, omtx2_sdk::TVideoDataCallBack pfnVideo, void* pUser);
void KWY_SetStreamErrorCallBack(omtx2_sdk::TStreamErrorCallBack pfnError, void* pUser);

int KWY_AddStream(int64_t nStreamId);
int KWY_RemoveStream(int64_t nStreamId);
// ppRes: address of the caller's pointer to a video input ("IV"); 9001 for
// none or another kind; -1, before any request is sent, while a previous
// stream has not been stopped or another start is in progress.
// A KWY_StopVideo that arrives while the data channel connects waits for the
// start and then stops that stream.
int KWY_PlayVideo(omtx2_sdk::TPUResourceInfo** ppRes, int64_t nStreamId, const char* pszStream,
                  const char* pszMediaAddr, uint16_t usMediaPort, bool bPullMode, const char* pszResolution,
                  uint32_t nFrameRate, uint32_t nBitRate, const char* pszCodec);
int KWY_StopVideo();
int KWY_SnapShot(const char* pszPath, omtx2_sdk::TPUResourceInfo* pRes);
// -1 before the first login; KWY_ERR_NOT_BUILT until the resource queries
// of the connection object offer the supported-stream query.
int KWY_GetSupportStreamNum(omtx2_sdk::TPUResourceInfo* pRes, int* pnCount);

int KWY_SetDecodeDelay(int nDelayMs);
void KWY_SetHWDecode(bool bPassThrough);
// Pacing on (the default) or off; off only for throughput measurements:
// then every frame is decoded as fast as it arrives, none is dropped.
void KWY_SetPacing(bool bOn);
