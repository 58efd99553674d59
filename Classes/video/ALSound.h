// Playback of the camera's sound: 8000 Hz mono 16-bit PCM chunks queued on one streaming
// OpenAL source of one process-wide context. Each chunk becomes one buffer, deleted once
// played. A playing flag mutes playback (later chunks are dropped) without tearing the
// source down.
//
// Threads: ALS_QueueBuf and ALS_IsPlaying run on the SDK's audio decode thread, the rest
// on the main thread; every function takes the module's one mutex, so a chunk is never
// queued while the record is freed. ALS_Destroy still runs only after the audio callback
// is cleared, so no chunk arrives for a record that is gone.
//
// The device itself is opened and closed on a process-wide queue of its own,
// "soundDevice" (the talk-back's microphone opens and closes there too), in the order the
// calls came, so the main thread never waits for it: closing a device joins the sound
// library's mixer thread, and opening one may wait for the sound server. A device that is
// closing is closed before the next one opens. Until its device is open a
// new record has no source, so chunks are dropped as without a device. At the process's
// exit the device work not yet begun is dropped, and an open or close under way is waited
// for at most kALSExitWait: a device that takes seconds to close never holds the exit
// (the queues kept for the process still run their end first, for at most
// kALSExitQueuesWait).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// Makes the record, once per process (nothing when it exists), and has the device queue
// open the default output device with a context and one source for it. Playback is on
// from here unless a caller turns it off; it is cleared when the source cannot be made.
void ALS_Init();
// Queues one chunk; 0 when queued. Nothing is queued without a record or source, while
// muted, or when more than kALSMaxQueuedBytes wait to be played (the chunk is dropped).
// An odd trailing byte is dropped.
int ALS_QueueBuf(const uint8_t* pData, uint32_t nLen);
// Mutes, stops the source and deletes every buffer.
void ALS_Stop();
// Unmutes; answers its argument.
int ALS_Resume(int value);
void ALS_SetPlaying(int playing);
// 1 when the record exists and playback is on, else 0.
int ALS_IsPlaying();
// Stops and frees the record at once; its source, context and device go on the device
// queue.
void ALS_Destroy();

// Half a second of sound: chunks beyond it are dropped, so a burst cannot make the
// sound lag ever further behind the picture.
inline constexpr uint32_t kALSMaxQueuedBytes = 8000;
// Bytes queued on the source and not yet played, and the source's OpenAL state (0
// without a source; kALSPlaying while it plays): for tests and diagnostics.
uint32_t ALS_QueuedBytes();
inline constexpr int kALSPlaying = 0x1012; // AL_PLAYING
int ALS_SourceState();

// Runs `work` on the device queue, after every open and close asked for before it: the
// talk-back's microphone opens, starts, stops and closes there too (AQRecord), so the
// main thread never waits for a capture device either. `work` holds only what it owns.
void ALS_PostDeviceWork(std::function<void()> work);

// The longest the process's exit waits for an open or close under way on the device
// queue; after it the close goes on by itself while the process ends.
inline constexpr std::chrono::milliseconds kALSExitWait{500};
// When the process then ends early (a close still under way), the longest it waits for
// the queues kept for the process to run their end first (the outbox's writes among
// them): with kALSExitWait, within the two seconds the process has from the end.
inline constexpr std::chrono::milliseconds kALSExitQueuesWait{1000};

// The device queue, for tests, tools and diagnostics. True when every open and close
// asked for so far has run (the microphone's too).
bool ALS_DeviceSettled();
// Returns once ALS_DeviceSettled() holds (tests and tools; never a screen's main thread).
void ALS_WaitForDevice();
// Devices this module has open now.
int ALS_OpenDevices();
enum class ALSDeviceStep { Open, Close };
// Called on the device queue before each open and close; nullptr removes it.
void ALS_SetDeviceHook(std::function<void(ALSDeviceStep)> hook);
