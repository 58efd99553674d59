// The MP4 writer of local recordings: one H.264 track, timescale 90000, a
// fixed sample duration of 90000 / frame rate, the track made from the
// parameter sets and picture size of the first frame that carries them.
//
// The file is fragmented (an empty movie box first, then one fragment per
// group of pictures, written out at every key frame), so a recording cut
// off by a crash still plays up to its last key frame.
//
// Threads: one handle is used by one thread at a time.
#pragma once

#include <cstdint>

namespace omtx2_sdk {

struct TMP4Writer;
using MP4REC_HANDLE = TMP4Writer*;

// Results of MP4REC_PumpVideoFrame.
inline constexpr int MP4REC_ERR_NO_MEMORY = -2;
inline constexpr int MP4REC_ERR_CREATE = -3;
inline constexpr int MP4REC_ERR_NO_TRACK = -4;
inline constexpr int MP4REC_ERR_PARAM_SETS = -5;
inline constexpr int MP4REC_ERR_NO_SLICE = -6;
inline constexpr int MP4REC_ERR_WRITE = -7;
inline constexpr int MP4REC_ERR_TIMESTAMP = -9;

inline constexpr uint32_t MP4REC_TIMESCALE = 90000;

}  // namespace omtx2_sdk

// Nothing to prepare: 0.
int MP4REC_Init();
// Creates the file now, a new one: 0 with *handle; -2 no memory; -3 the file
// cannot be created, or something of that name is there already (never written
// over).
int MP4REC_Create(const char* path, omtx2_sdk::MP4REC_HANDLE* handle);
// Writes one frame (40-byte media header, then H.264 with start codes) as
// one sample: every NAL unit from the frame's first slice on, each behind its
// 4-byte big-endian length. 0, or one of the results above.
int MP4REC_PumpVideoFrame(omtx2_sdk::MP4REC_HANDLE handle, const uint8_t* frame, uint32_t length, bool key);
// Samples written so far.
uint32_t MP4REC_WrittenFrames(omtx2_sdk::MP4REC_HANDLE handle);
// Finishes and closes the file and frees the handle (null allowed). The file
// of a handle that wrote no sample is removed.
void MP4REC_Close(omtx2_sdk::MP4REC_HANDLE handle);
