// The SDK's flat API: start-up, login and logout, the notification thread,
// callback registration and single-stream live video. Every operation returns
// a signed 32-bit result, 0 for success (codes in KWYErrors.h and below).
//
// No callback may call KWY_StopVideo or KWY_Logout: they join the thread that
// runs the callback.
#pragma once

#include <cstdint>
#include <vector>

#include "KWYLib/Classes/AudioDecShell/AudioFrame.h"
#include "KWYLib/Classes/EventInfo.h"
#include "KWYLib/Classes/KWYErrors.h"
#include "KWYLib/Classes/PUResourceInfo.h"
#include "KWYLib/Classes/Video/FramePacket.h"

namespace omtx2_sdk {

// Event callback: user pointer, the event (a copy valid during the call) and
// 0, or the failed read's code with an empty event. Runs on the notification
// thread.
using TEventCallBack = void (*)(void* pUser, _TEventInfo event, int nCode);

// Pause of the notification thread when nothing is waiting or a read failed.
inline constexpr uint32_t kNotifyIdleMs = 15;

// Sign-in, sign-out, the domain, PU and logic-group queries and the release of the
// trees may be called from any thread at any time: each takes one process-wide lock
// for its whole run, and callers are served in the order they came. The nodes and
// lists they give point into trees a sign-out frees. A caller that reads those nodes
// off the main thread holds a TreeReadLock for its whole read (it may call the queries
// meanwhile): no sign-out frees anything before it ends. It takes the application's
// tree generation before the read begins and drops what it read when that changed.
// Never on the main thread: a sign-in holds the lock as long as the platform takes.
class TreeReadLock {
public:
    TreeReadLock();
    ~TreeReadLock();
    TreeReadLock(const TreeReadLock&) = delete;
    TreeReadLock& operator=(const TreeReadLock&) = delete;
};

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
// Removes the id; a start of that id still under way is given up at once
// (see KWY_PlayVideo). Never waits for a start.
int KWY_RemoveStream(int64_t nStreamId);
// ppRes: address of the caller's pointer to a video input ("IV"); 9001 for
// none or another kind; -1, before any request is sent, while a previous
// stream has not been stopped or another start is in progress.
// A start whose id is removed, or that a KWY_StopVideo gives up, while the
// platform answers or the data channel connects answers 9004 once that ends,
// closing the channel it opened; neither the removal nor the stop waits for
// it, and another start may begin meanwhile.
int KWY_PlayVideo(omtx2_sdk::TPUResourceInfo** ppRes, int64_t nStreamId, const char* pszStream,
                  const char* pszMediaAddr, uint16_t usMediaPort, bool bPullMode, const char* pszResolution,
                  uint32_t nFrameRate, uint32_t nBitRate, const char* pszCodec);
int KWY_StopVideo();
// Render mode (KWY_Init(true)): KWY_PlayVideo starts a render of its own per
// stream, any number side by side, each calling back with the video callback
// and user pointer registered when it started; -1 for a resource already
// rendering. KWY_StopVideo stops them all.
// Stops the first render whose replay file name is pszName (live renders
// have ""). Always 0.
int KWY_StopReplay(const char* pszName);
// Replay audio: 9001 when no render shows pWnd (a null pWnd included), 9099
// when the render has no storage reader (replay audio is not available).
int KWY_StartReplayAudio(void* pWnd);
int KWY_SnapShot(const char* pszPath, omtx2_sdk::TPUResourceInfo* pRes);
// -1 before the first login; otherwise the stream-count query's result, with
// the count (1 when none was read) in *pnCount.
int KWY_GetSupportStreamNum(omtx2_sdk::TPUResourceInfo* pRes, int* pnCount);

int KWY_SetDecodeDelay(int nDelayMs);
void KWY_SetHWDecode(bool bPassThrough);
// Pacing on (the default) or off; off only for throughput measurements:
// then every frame is decoded as fast as it arrives, none is dropped.
void KWY_SetPacing(bool bOn);

// ---- resource and logic-group queries ----------------------------------------
// Lists are emptied first and hold pointers into trees the SDK owns (the
// login record's domain tree, the current logic-group head), valid until
// log-out or a refresh of that level; callers never release them. Without a
// login (no connection object) nothing is sent or listed and the result is -1.

// The root of a new domain tree (earlier roots stay valid until log-out).
int KWY_GetDomainInfo(omtx2_sdk::TDomainInfo*& pDomain);
// Lists the domain, its PUs of type "WENC", "ENC" or none, its sub-domains;
// the PUs are read when the domain has none yet or bRefresh is set.
int KWY_GetPUIDSets(omtx2_sdk::TDomainInfo*& pDomain, std::vector<void*>& list, bool bRefresh);
// Reads the resources of the PUs that have none (all with bRefresh), 100 PUs
// a request; the result is the last request's, -1 with none to ask. For a
// single PU of the domain, lists it and its video inputs (result 0).
int KWY_GetPUIDRes(omtx2_sdk::TDomainInfo*& pDomain, std::vector<omtx2_sdk::TPUInfo*>& pus, std::vector<void*>& list,
                   bool bRefresh);
// Lists the groups (read while the current head has none), then the top
// nodes of a sole group. pHead: the current head is made when there is none
// and given back; bRefresh has no effect.
int KWY_GetLogicGroupInfo(omtx2_sdk::TLogicGroupHead*& pHead, std::vector<void*>& list, bool bRefresh);
// Lists the parent node (or the group) and its entries, read on first use.
int KWY_GetLogicGroupNode(omtx2_sdk::TLogicGroup*& pGroup, std::vector<void*>& list, omtx2_sdk::TLogicNode* pParent,
                          bool bRefresh);
// Lists the node, its resources, then its child nodes, read on first use.
// 9006 (nothing sent) for a node whose parents reach no group.
int KWY_GetLogicGroupNodeRes(omtx2_sdk::TLogicNode*& pNode, std::vector<void*>& list, bool bRefresh);
// Releases the current logic-group head with its whole tree (at log-out).
void KWY_FreeLogicGroups();

// ---- listening and talk-back -------------------------------------------------------
// One audio thread pair at a time, for listening or for talk-back; its audio
// callback runs on the audio decode thread and may not call the stops below.

// Always 0.
int KWY_SetAudioCallBack(omtx2_sdk::TAudioDataCallBack pfnAudio, void* pUser);
// Plays the audio input ("IA") bound to the video input: same device, same
// index, found in the login's domain tree. Stops listening first. 9001 for a
// resource that is not a video input; 9002 without a bound audio input (also
// without a login). A node the application made (no parent) is matched by its
// PUID and index like any other. -1 while another audio start is still under
// way; 9004 when a stop gave it up meanwhile (what it opened is closed). Else
// the start or connect error.
int KWY_PlayAudio(omtx2_sdk::TPUResourceInfo** ppRes, bool bPullMode);
// Joins the audio threads (listening or talk-back) and closes the listening
// channel; a listening start under way is given up without waiting for it.
// Always 0.
int KWY_StopAudio();
omtx2_sdk::TPUResourceInfo* GetBindedAudio(omtx2_sdk::TPUResourceInfo* pVideoResInfo);
omtx2_sdk::TPUResourceInfo* GetSiblingRes(omtx2_sdk::TDomainInfo* pDomainInfo,
                                          omtx2_sdk::TPUResourceInfo* pVideoResInfo, const char* pszType);
omtx2_sdk::TPUResourceInfo* KWY_GetSubRes(omtx2_sdk::TPUInfo* pPU, const char* pszType, int nIndex);
// Opens the first audio output ("OA" 0) of the resource's device for a call
// or for talk-back (the audio threads then play what the device sends back).
// A resource without a device link (one the application made) finds its
// device by PUID in the login's domain tree. 9001 without a login or an audio
// output; -1, sending nothing, for a talk-back while the audio threads run or
// an output already open or another audio start still under way; 9004 when a
// stop gave it up meanwhile (what it opened is closed); else the start error.
int KWY_StartCallOrTalk(omtx2_sdk::TPUResourceInfo* pRes, bool bCall, bool bPullMode);
int KWY_StartTalk(omtx2_sdk::TPUResourceInfo* pRes, bool bPullMode);
// Joins the audio threads and closes the talk-back channel; a talk-back start
// under way is given up without waiting for it. Always 0.
int KWY_StopTalk();
// Sends the bytes as they are (frame number 0) on the call's or the
// talk-back's channel: 0 sent; 1 the previous frame is still going out (write
// the same frame again); -1 without a login or with no call or talk open;
// else the channel's error.
int KWY_WriteFrame(const uint8_t* pFrame, int nLen, bool bCall, int nFrameType);

// ---- local recording ----------------------------------------------------------------
// Asks the device for a key frame, then records the stream of the resource
// from its next key frame into an MP4 file (in render mode: the render that
// plays it; none, nothing is recorded). A recording running is stopped first.
// 0; -3 when the file cannot be made (a file of that name is never written
// over: the caller names each recording anew).
int KWY_StartRecordLocal(omtx2_sdk::TPUResourceInfo* pRes, const char* pszPath);
// Closes the file (removed when no frame went in). Always 0.
int KWY_StopRecordLocal();

// ---- PTZ presets ----------------------------------------------------------------------
// On the "PTZ" unit with the resource's index on its device; the number is
// taken as unsigned 32-bit. The request's result; -1 without a login.
int KWY_MoveToPresetPos(int nPreset, omtx2_sdk::TPUResourceInfo* pRes);
int KWY_SetPresetPos(int nPreset, omtx2_sdk::TPUResourceInfo* pRes);
// The PTZ unit those requests address for a video input: its device's "PTZ" with the
// input's index, through the node's device link or, for a node the application made,
// in the login's domain tree; null when the device has none (or without a login).
omtx2_sdk::TPUResourceInfo* KWY_GetPtzRes(omtx2_sdk::TPUResourceInfo* pVideoResInfo);
