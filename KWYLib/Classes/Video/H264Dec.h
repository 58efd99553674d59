// H.264 decoder wrapper: one decoder per stream, decoding for low delay and
// converting each picture to packed RGB24 at the size the caller asks for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace omtx2_sdk {

// Bytes of one video frame packet: the largest frame (media header included)
// the SDK takes from the data channel.
inline constexpr int KWY_VIDEO_PACKET_SIZE = 307200;
// Zeroed bytes the decoder library may read past the end of its input.
inline constexpr int KWY_DECODER_PADDING = 64;
// Built-in parameter sets for frames whose media header says algorithm 6.
inline constexpr int KWY_PARAMETER_SET_PREFIX_LEN = 459;
inline constexpr uint32_t KWY_ALGORITHM_NEEDS_PREFIX = 6;

// The built-in parameter sets as they go in front of such a frame: 48 NAL
// units, each behind 00 00 01.
const uint8_t* KWY_PARAMETER_SET_PREFIX();

struct TDecodeInput {
    int nDataLen = 0;               // the frame without its media header
    const uint8_t* pData = nullptr; // followed by KWY_DECODER_PADDING zeroed bytes
    uint8_t* pRGBData = nullptr;    // out: the RGB24 picture, rows top to bottom
    int nRGBLineSize = 0;           // out: bytes per row (width * 3)
    int nPrefix = 0;                // 1: decode as prefix + 00 00 01 + frame
};

struct H264Dec;

// Registers the decoder library's codecs. Current libraries register
// themselves, so this only keeps start-up in one place.
void H264Dec_Register();
H264Dec* H264Dec_Create(int nWidth, int nHeight);
// -1 the decoder refused the data; 0 no picture; 1 a picture (the RGB data
// pointer and line size are set in the input). A requested width or height
// of 0 (or less) gives no picture.
int H264Dec_Decode(H264Dec* pDec, TDecodeInput* pInput, int nOutWidth, int nOutHeight);
void H264Dec_Free(H264Dec* pDec);

// Size of the decoder's own input buffer: prefix, start code, the largest
// frame and the library's padding.
inline constexpr int KWY_DECODER_INPUT_SIZE =
    KWY_PARAMETER_SET_PREFIX_LEN + 3 + KWY_VIDEO_PACKET_SIZE + KWY_DECODER_PADDING;

}  // namespace omtx2_sdk
