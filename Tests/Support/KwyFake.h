// kwy_fake: the SDK header's flat KWY_ functions over a script, linked into screen tests
// in place of the SDK. The script answers logins, log-outs, stream counts and stream
// starts; a start can be held until the test releases it; a frame thread calls the
// registered video callback with RGB24 pictures of a chosen size and line length; a
// stream error can be raised as the receive thread would; every call is logged with its
// arguments. Thread-safe; reset() between tests. A wait's timeout is written for the
// optimised build; a sanitizer build waits kvtest::forBuild() of it (TestTimeouts.h).
//
// It keeps the SDK's rules of one per process: one login (a sign-in ends the one before
// it; a sign-out ends the stream and the recording), one stream (a start is refused
// while another plays or starts; a stop, or the removal of the start's id, gives a start
// under way up), one recorder (a recording's start replaces what it wrote, any stop ends
// it). The sign-in, the sign-out, the tree queries and the lookups of a camera's
// microphone and PTZ unit take the SDK's own lock of the platform calls
// (KWYLib/Classes/PlatformCallLock.h), so a tree reader's TreeReadLock holds a sign-out
// back as it does on the SDK.
#pragma once

#include "KWYLib/Classes/Search/CCSearch.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kwyfake {

struct Call {
    std::string name;
    std::vector<std::string> args;
};

// Back to a fresh script: logged out, every answer 0, nothing held, no frames, empty
// log. Joins the fake's threads.
void reset();

// KWY_Login answers this (0 by default); 0 makes KWY_IsLoggedOut answer 0 afterwards.
void setLoginResult(int result);
// The next KWY_Logins answer these in turn, then setLoginResult's.
void pushLoginResult(int result);
// As if a sign-in had succeeded before the test (its user reads "(given)"), or none.
void setLoggedIn(bool loggedIn);
bool loggedIn();
// The user of the login open now; empty when logged out.
std::string loggedInUser();
// While held, each KWY_Login blocks until releaseLogin() (as a platform that does not
// answer), then answers its script; waitForBlockedLogin waits (real time) until one is
// blocked.
void setHoldLogin(bool hold);
bool waitForBlockedLogin(std::chrono::milliseconds timeout = std::chrono::seconds(5));
void releaseLogin();

// KWY_GetSupportStreamNum: the result and, on 0, the count. Other results set the count
// to 1 as the SDK does.
void setSupportStreamNum(int result, int count);

// While held, each KWY_GetSupportStreamNum blocks until releaseStreamCount(), then
// answers its script; waitForBlockedStreamCounts waits (real time) until exactly `count`
// of them are blocked (0: until the last released one has answered).
void setHoldStreamCount(bool hold);
bool waitForBlockedStreamCounts(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
void releaseStreamCount();

// KWY_PlayVideo answers these in turn (then 0); 9004 instead when its stream id was
// removed before it answered.
void pushPlayResult(int result);
// While held, each KWY_PlayVideo blocks until releasePlay().
void setHoldPlay(bool hold);
// Real-time wait until `count` starts are blocked; false on time-out.
bool waitForBlockedPlays(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
int blockedPlays();
// Lets every blocked start answer.
void releasePlay();
// true (the default): a start whose id was removed, or that a stop gave up, meanwhile
// answers 9004. false: it answers its scripted result all the same, as the SDK does when
// the removal or the stop comes just after its own last look.
void setRemovalChecked(bool checked);
// Real-time wait until no KWY_PlayVideo is under way.
bool waitForPlaysDone(std::chrono::milliseconds timeout = std::chrono::seconds(5));
// The stream id whose start succeeded and that no stop, sign-in or sign-out has ended
// since; 0 for none.
int64_t playingStream();

// The frame thread: `count` pictures of width × height (multiples of 8) with rows
// `lineBytes` apart (at least width × 3; the padding is filled with 0xEE), through the
// video callback registered at each picture. KWY_StopVideo and reset() stop it.
void startFrames(int width, int height, int lineBytes, int count);
void stopFrames();
// Pictures handed to a registered callback so far.
int framesDelivered();
bool waitForFrames(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// The colour the fake gives the pixel at (x, y) of picture n (R, G, B).
struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};
Rgb pixelAt(int frame, int x, int y);

// While held, each KWY_StopVideo, KWY_StopAudio and KWY_StopTalk blocks until
// releaseStops() (as an SDK whose threads take long to end), then is logged again as
// "<name> released" and ends what it stops;
// except on the process's main thread, where a stop is counted by stopsOnMainThread()
// and never blocks (a stop that makes the main thread wait is the fault looked for).
void setHoldStops(bool hold);
bool waitForBlockedStops(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
void releaseStops();
// Stops of the video or the sound called on the process's main thread since reset().
int stopsOnMainThread();

// Calls the registered stream-error callback with `code` on a thread of its own, as
// the receive thread does, and waits for that call to return.
void raiseStreamError(uint32_t code);

// The video and stream-error callbacks registered now, with their user pointers, as a
// decode or receive thread holds them once it has read them: the result delivers one
// width × height picture (multiples of 8) and raises `code` through what it holds, each
// on a thread of its own, and returns when they have, whatever was registered since.
std::function<void()> heldCallbacks(int width, int height, uint32_t code);

// CCSearch::StartSearch and StartSearchDevice answer this code and fill these files;
// StartSearchGpsData answers 0 with these samples. Calls are logged as
// "StartSearch"/"StartSearchDevice"/"StartSearchGpsData" with the kind, begin, end,
// offset, count, the resources' PUIDs joined by ",", and the logic word. A search object
// given up (CCSearch::Cancel) answers 9004 and logs nothing.
void setSearchAnswer(int code, std::vector<omtx2_sdk::_TPUResFileInfo> files);
void setGpsAnswer(std::vector<omtx2_sdk::_TGPSDataInfo> samples);
// While held, each search blocks until releaseSearch().
void setHoldSearch(bool hold);
bool waitForBlockedSearch(std::chrono::milliseconds timeout = std::chrono::seconds(5));
void releaseSearch();

// While held, each KWY_SnapShot blocks (on the thread that calls it: the picture queue)
// until releaseSnapShot(), once logged; waitForBlockedSnapShot waits (real time) until one is.
void setHoldSnapShot(bool hold);
bool waitForBlockedSnapShot(std::chrono::milliseconds timeout = std::chrono::seconds(5));
void releaseSnapShot();

// Sound, talk-back, local recording. GetBindedAudio answers an audio input node (the
// fake's own) while bound (the default), else null, and KWY_PlayAudio then answers
// 9002 (no audio) as the SDK does. KWY_PlayAudio, KWY_StartTalk,
// KWY_StartReplayAudio and KWY_StartRecordLocal answer these (0 by default; replay
// audio 9001 by default, as the SDK answers without a render).
void setBindedAudio(bool bound);
void setPlayAudioResult(int result);
void setStartTalkResult(int result);
void setReplayAudioResult(int result);
// KWY_GetPtzRes answers a PTZ node of the fake's own while set (not by default);
// KWY_SetPresetPos and KWY_MoveToPresetPos answer `result` (-1 by default).
void setPtzUnit(bool present);
// While held, each KWY_GetPtzRes blocks, holding the lock of the platform calls, until
// releasePtz(); waitForBlockedPtz waits (real time) until `count` are blocked.
void setHoldPtz(bool hold);
bool waitForBlockedPtz(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
void releasePtz();
// The file the one recorder writes now; empty for none.
std::string recordingPath();
// Given frames (each a 40-byte media header and an H.264 access unit, as the receive
// thread hands them to the recorder; the first a key frame), a recording writes a real
// file: its start hands the SDK's own recorder these frames, and its stop (or a reset)
// closes the file as the SDK's does. Without them (the default) a recording only names its
// file. Not with setRecordFiles, whose empty file the recorder would find taken.
// recordedFrames: frames written into the recorder's file so far.
void setRecordFrames(std::vector<std::string> frames);
int recordedFrames();
// While held, each KWY_PlayAudio, KWY_StartTalk, KWY_StartRecordLocal, KWY_SetPresetPos
// and KWY_MoveToPresetPos blocks until releaseSound() (as a platform that does not
// answer), then answers its scripted result.
void setHoldSound(bool hold);
// Real-time waits: until `count` of those calls are blocked, and until none is.
bool waitForBlockedSound(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
bool waitForSoundDone(std::chrono::milliseconds timeout = std::chrono::seconds(5));
void releaseSound();
void setPresetResult(int result);
void setRecordLocalResult(int result);
// While set (not by default), a KWY_StartRecordLocal that answers 0 makes its file as the
// SDK's recorder does: always a new, empty file; a name a file already has is refused
// with -3 (the recorder's create error) and nothing is written. A stop leaves the file,
// as it does a recording that got frames.
void setRecordFiles(bool on);
// KWY_WriteFrame answers these in turn, then the steady answer (0 by default); every
// frame it is given is kept, bytes and all.
void pushWriteFrameResults(std::vector<int> results);
void setWriteFrameResult(int result);
std::vector<std::vector<uint8_t>> writtenFrames();
// Calls the registered audio callback with `pcm` on the caller's thread, as the audio
// decode thread does; false when none is registered.
bool deliverAudio(std::vector<uint8_t> pcm);
bool audioCallbackSet();

// The call log.
// Called with each call as it is logged, on the caller's thread (reset() removes it).
void setOnCall(std::function<void(const Call&)> hook);
std::vector<Call> calls();
std::vector<Call> callsOf(const std::string& name);
int countOf(const std::string& name);
void clearCalls();
// Stream ids added and not removed.
std::vector<int64_t> liveStreamIds();

// ---- storage downloads, replay frames and the resource tree ------------------------------

// CFileDownload::StartDownloadFile answers `startResult` (0 by default); after a 0 the
// download's own thread hands `bytes` to the callback (nothing when `bytes` is empty).
// Starts are logged as "StartDownloadFile" with the storage's PUID and type word, the
// file, the resource index, the length and the CEFS flag.
void setDownloadAnswer(int startResult, std::vector<uint8_t> bytes);
// While held, each download's thread waits before its callback until releaseDownloads()
// or until its object is destroyed (which then ends it without a callback, as the SDK's
// destructor does).
void setHoldDownloads(bool hold);
bool waitForHeldDownloads(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
void releaseDownloads();
// Download objects alive now, and callbacks that have returned.
int downloadsAlive();
int downloadCallbacksDone();
bool waitForDownloadCallbacks(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Calls the registered video callback once on a thread of its own, as the decode thread
// of a replay does, with a width × height picture (multiples of 8) and the resource name
// `name` (the length passed is the rows' length, as the SDK's); returns when the call has.
void deliverNamedFrame(const std::string& name, int width, int height);

// The tree queries: KWY_GetDomainInfo gives `root` and answers `code`; each of
// KWY_GetPUIDSets, KWY_GetPUIDRes, KWY_GetLogicGroupInfo, KWY_GetLogicGroupNode and
// KWY_GetLogicGroupNodeRes (by that name) fills its list with `list` and answers `code`.
// Unscripted ones answer -1 with an empty list, as without a login. Calls are logged with
// the node's name (or "(none)"), the PUIDs asked for (KWY_GetPUIDRes) and the refresh flag.
void setDomainAnswer(int code, omtx2_sdk::TDomainInfo* root);
void setTreeAnswer(const std::string& function, int code, std::vector<void*> list);
// While held, each of those tree queries blocks until releaseTree() (as a platform that
// does not answer), then answers its script; waitForBlockedTree waits (real time) until
// `count` of them are blocked.
void setHoldTree(bool hold);
bool waitForBlockedTree(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
void releaseTree();

} // namespace kwyfake
