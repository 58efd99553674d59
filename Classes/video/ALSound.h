// Playback of the camera's sound: 8000 Hz mono 16-bit PCM chunks queued on one streaming
// OpenAL source of one process-wide context. Each chunk becomes one buffer, deleted once
// played. A playing flag mutes playback (later chunks are dropped) without tearing the
// source down.
//
// Threads: ALS_QueueBuf and ALS_IsPlaying run on the SDK's audio decode thread, the rest
// on the main thread; every function takes the module's one mutex, so a chunk is never
// queued while the record is freed. ALS_Destroy still runs only after the audio callback
// is cleared, so no chunk arrives for a record that is gone.
#pragma once

#include <cstdint>

// Opens the default output device with a context and one source, once per process;
// nothing when the record exists. Without a source playback stays cleared.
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
// Stops, deletes the source, destroys the context and closes the device.
void ALS_Destroy();

// Half a second of sound: chunks beyond it are dropped, so a burst cannot make the
// sound lag ever further behind the picture.
inline constexpr uint32_t kALSMaxQueuedBytes = 8000;
// Bytes queued on the source and not yet played, and the source's OpenAL state (0
// without a source; kALSPlaying while it plays): for tests and diagnostics.
uint32_t ALS_QueuedBytes();
inline constexpr int kALSPlaying = 0x1012; // AL_PLAYING
int ALS_SourceState();
