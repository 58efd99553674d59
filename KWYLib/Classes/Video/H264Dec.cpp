/*
 * Wraps the library's H.264 decoder for one stream. H264Dec_Create opens a single-threaded
 * low-delay decoder and an input buffer that begins with the built-in parameter-set prefix.
 * H264Dec_Decode sends one frame, keeps the newest picture produced and scales it to packed RGB24
 * at the requested size; H264Dec_Free releases everything. The scaler and RGB picture are cached
 * in the H264Dec and remade only when the source size, format or output size changes. Calls on one
 * H264Dec must not overlap, since they share its frames, packet and buffers without a lock.
 */
#include "KWYLib/Classes/Video/H264Dec.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

// The zero bytes written after each copied frame must cover whatever the library may read past a
// packet's end.
static_assert(omtx2_sdk::KWY_DECODER_PADDING >= AV_INPUT_BUFFER_PADDING_SIZE,
              "decoder padding below the library's need");

namespace omtx2_sdk {

namespace {

// Sequence (0x67, profile 88, level 21) and picture (0x68) parameter sets
// some devices leave out of their frames. Never destroyed: a stream's thread may
// still make its decoder while the process exits.
const std::vector<std::vector<uint8_t>>& parameterSets()
{
    // A function-local static, built once on the first call with thread-safe initialisation.
    static const auto* const sets = new std::vector<std::vector<uint8_t>>{
        {0x67, 0x58, 0x00, 0x15, 0x96, 0x56, 0x0B, 0x04, 0xA2},
        {0x67, 0x58, 0x00, 0x15, 0x45, 0x95, 0x85, 0x89, 0x88},
        {0x67, 0x58, 0x00, 0x15, 0x65, 0x95, 0x81, 0x60, 0x24, 0x88},
        {0x67, 0x58, 0x00, 0x15, 0x21, 0x65, 0x61, 0x47, 0x88},
        {0x67, 0x58, 0x00, 0x15, 0x29, 0x65, 0x60, 0xB0, 0xF8, 0x80},
        {0x67, 0x58, 0x00, 0x15, 0x31, 0x65, 0x60, 0xA0, 0xF8, 0x80},
        {0x67, 0x58, 0x00, 0x15, 0x39, 0x65, 0x60, 0x50, 0x1E, 0x88},
        {0x67, 0x58, 0x00, 0x15, 0x10, 0x59, 0x58, 0x14, 0x0F, 0x88},
        {0x67, 0x58, 0x00, 0x15, 0x12, 0x59, 0x58, 0x14, 0x04, 0xA2},
        {0x67, 0x58, 0x00, 0x15, 0x14, 0x59, 0x58, 0x16, 0x07, 0xA2},
        {0x67, 0x58, 0x00, 0x15, 0x16, 0x59, 0x58, 0x16, 0x0F, 0x88},
        {0x67, 0x58, 0x00, 0x15, 0x18, 0x59, 0x58, 0x16, 0x04, 0xA2},
        {0x67, 0x58, 0x00, 0x15, 0x1A, 0x59, 0x58, 0x16, 0x82, 0x48, 0x80},
        {0x67, 0x58, 0x00, 0x15, 0x1C, 0x59, 0x58, 0x16, 0x87, 0xA2},
        {0x67, 0x58, 0x00, 0x15, 0x1E, 0x59, 0x58, 0x16, 0x8F, 0x88},
        {0x67, 0x58, 0x00, 0x15, 0x08, 0x16, 0x56, 0x05, 0xA1, 0x28, 0x80},
        {0x68, 0xCE, 0x38, 0x80},
        {0x68, 0x53, 0x8F, 0x20},
        {0x68, 0x68, 0xE3, 0x88},
        {0x68, 0x22, 0x38, 0xF2},
        {0x68, 0x2B, 0x38, 0xE2},
        {0x68, 0x33, 0x38, 0xF2},
        {0x68, 0x39, 0x0E, 0x38, 0x80},
        {0x68, 0x10, 0x43, 0x8F, 0x20},
        {0x68, 0x12, 0x53, 0x8E, 0x20},
        {0x68, 0x14, 0x53, 0x8F, 0x20},
        {0x68, 0x16, 0x63, 0x8E, 0x20},
        {0x68, 0x18, 0x63, 0x8F, 0x20},
        {0x68, 0x1A, 0x73, 0x8E, 0x20},
        {0x68, 0x1C, 0x73, 0x8F, 0x20},
        {0x68, 0x1E, 0x20, 0xE3, 0x88},
        {0x68, 0x08, 0x08, 0x38, 0xF2},
        {0x68, 0x08, 0x89, 0x38, 0xE2},
        {0x68, 0x09, 0x09, 0x38, 0xF2},
        {0x68, 0x09, 0x8A, 0x38, 0xE2},
        {0x68, 0x0A, 0x0A, 0x38, 0xF2},
        {0x68, 0x0A, 0x8B, 0x38, 0xE2},
        {0x68, 0x0B, 0x0B, 0x38, 0xF2},
        {0x68, 0x0B, 0x8C, 0x38, 0xE2},
        {0x68, 0x0C, 0x0C, 0x38, 0xF2},
        {0x68, 0x0C, 0x8D, 0x38, 0xE2},
        {0x68, 0x0D, 0x0D, 0x38, 0xF2},
        {0x68, 0x0D, 0x8E, 0x38, 0xE2},
        {0x68, 0x0E, 0x0E, 0x38, 0xF2},
        {0x68, 0x0E, 0x8F, 0x38, 0xE2},
        {0x68, 0x0F, 0x0F, 0x38, 0xF2},
        {0x68, 0x0F, 0x84, 0x0E, 0x38, 0x80},
        {0x68, 0x04, 0x01, 0x03, 0x8F, 0x20},
    };
    return *sets;
}

std::array<uint8_t, KWY_PARAMETER_SET_PREFIX_LEN> buildPrefix()
{
    // Zero-initialised, so any tail the table does not reach stays zero.
    std::array<uint8_t, KWY_PARAMETER_SET_PREFIX_LEN> out{};
    std::size_t at = 0;
    for (const auto& nal : parameterSets()) {
        if (at + 3 + nal.size() > out.size()) {
            break;  // cannot happen: the table is exactly 459 bytes with start codes
        }
        // Each unit is written as 00 00 01 followed by its bytes, in table order.
        out[at++] = 0;
        out[at++] = 0;
        out[at++] = 1;
        std::memcpy(out.data() + at, nal.data(), nal.size());
        at += nal.size();
    }
    return out;
}

}  // namespace

const uint8_t* KWY_PARAMETER_SET_PREFIX()
{
    // Built once; every decoder copies its prefix from this same block.
    static const auto prefix = buildPrefix();
    return prefix.data();
}

struct H264Dec {
    AVCodecContext* pContext = nullptr;
    AVFrame* pFrame = nullptr;     // the newest picture
    AVFrame* pReceived = nullptr;  // where the library hands out pictures
    AVPacket* pPacket = nullptr;
    std::vector<uint8_t> input;  // prefix, then room for start code, frame and padding
    // Offset in input where each frame's start code is written, just past the prefix.
    int nPrefixLen = KWY_PARAMETER_SET_PREFIX_LEN;
    // Scaler and picture, made for one source size and format and one output
    // size, and made again when any of them changes.
    SwsContext* pScaler = nullptr;
    // Filled by av_image_alloc as one block; only plane 0 is used for RGB24.
    uint8_t* rgbData[4] = {nullptr, nullptr, nullptr, nullptr};
    int rgbLineSize[4] = {0, 0, 0, 0};
    // Zero sizes and format -1 mean nothing is cached, so the first picture always builds a
    // scaler.
    int nSrcWidth = 0;
    int nSrcHeight = 0;
    int nSrcFormat = -1;
    int nOutWidth = 0;
    int nOutHeight = 0;
};

// Empty: the library needs no registration call.
void H264Dec_Register() {}

namespace {

void freeScaler(H264Dec* pDec)
{
    if (pDec->pScaler) {
        sws_freeContext(pDec->pScaler);
        pDec->pScaler = nullptr;
    }
    // av_image_alloc places the whole picture at rgbData[0], so freeing that pointer releases it;
    // av_freep also sets it to null.
    if (pDec->rgbData[0]) {
        av_freep(&pDec->rgbData[0]);
    }
    pDec->nSrcWidth = pDec->nSrcHeight = pDec->nOutWidth = pDec->nOutHeight = 0;
    pDec->nSrcFormat = -1;
}

bool makeScaler(H264Dec* pDec, const AVFrame* pFrame, int nOutWidth, int nOutHeight)
{
    // Cache hit: the same source size, format and output size reuse the existing scaler and
    // picture.
    if (pDec->pScaler && pDec->nSrcWidth == pFrame->width && pDec->nSrcHeight == pFrame->height &&
        pDec->nSrcFormat == pFrame->format && pDec->nOutWidth == nOutWidth &&
        pDec->nOutHeight == nOutHeight) {
        return true;
    }
    freeScaler(pDec);
    // Alignment 1: rows are exactly width * 3 bytes, so the picture is one
    // contiguous block that callers may copy whole.
    if (av_image_alloc(pDec->rgbData, pDec->rgbLineSize, nOutWidth, nOutHeight, AV_PIX_FMT_RGB24, 1) < 0) {
        // Leaves no scaler cached, so the next picture tries again.
        pDec->rgbData[0] = nullptr;
        return false;
    }
    // Fast bilinear scaling from the decoder's own format to RGB24; the output may be larger or
    // smaller than the source.
    pDec->pScaler = sws_getContext(pFrame->width, pFrame->height, static_cast<AVPixelFormat>(pFrame->format),
                                   nOutWidth, nOutHeight, AV_PIX_FMT_RGB24, SWS_FAST_BILINEAR, nullptr, nullptr,
                                   nullptr);
    if (!pDec->pScaler) {
        freeScaler(pDec);
        return false;
    }
    pDec->nSrcWidth = pFrame->width;
    pDec->nSrcHeight = pFrame->height;
    pDec->nSrcFormat = pFrame->format;
    pDec->nOutWidth = nOutWidth;
    pDec->nOutHeight = nOutHeight;
    return true;
}

// Moves every picture the decoder has ready into pFrame, keeping the newest.
int takePictures(H264Dec* pDec)
{
    int got = 0;
    // Drains every ready picture. Earlier ones are unreferenced and dropped, so only the newest
    // reaches the caller, and 1 is returned if at least one came out.
    while (avcodec_receive_frame(pDec->pContext, pDec->pReceived) == 0) {
        av_frame_unref(pDec->pFrame);
        av_frame_move_ref(pDec->pFrame, pDec->pReceived);
        got = 1;
    }
    return got;
}

}  // namespace

// The width and height are only set on the context; the pictures' real sizes come from the stream.
H264Dec* H264Dec_Create(int nWidth, int nHeight)
{
    auto* pDec = new H264Dec;
    const AVCodec* pCodec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!pCodec) {
        std::printf("avcodec_find_decoder codec error\r\n");
        // Each release inside H264Dec_Free accepts a null member, so a partly built decoder is
        // freed the same way.
        H264Dec_Free(pDec);
        return nullptr;
    }
    pDec->pContext = avcodec_alloc_context3(pCodec);
    if (!pDec->pContext) {
        H264Dec_Free(pDec);
        return nullptr;
    }
    pDec->pContext->width = nWidth;
    pDec->pContext->height = nHeight;
    pDec->pContext->pix_fmt = AV_PIX_FMT_YUV420P;
    // Live pictures go out as soon as they are decoded: no frame threads
    // (each would hold a frame back) and no reordering delay.
    pDec->pContext->thread_count = 1;
    pDec->pContext->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(pDec->pContext, pCodec, nullptr) < 0) {
        std::printf("open codec error\r\n");
        H264Dec_Free(pDec);
        return nullptr;
    }
    pDec->pFrame = av_frame_alloc();
    pDec->pReceived = av_frame_alloc();
    pDec->pPacket = av_packet_alloc();
    if (!pDec->pFrame || !pDec->pReceived || !pDec->pPacket) {
        H264Dec_Free(pDec);
        return nullptr;
    }
    // Zero-filled once to full size and the prefix copied in. Each decode then rewrites only the
    // start code, frame and padding after the prefix.
    pDec->input.assign(KWY_DECODER_INPUT_SIZE, 0);
    std::memcpy(pDec->input.data(), KWY_PARAMETER_SET_PREFIX(), KWY_PARAMETER_SET_PREFIX_LEN);
    return pDec;
}

int H264Dec_Decode(H264Dec* pDec, TDecodeInput* pInput, int nOutWidth, int nOutHeight)
{
    if (!pDec || !pDec->pContext || !pDec->pFrame || !pDec->pPacket || !pInput) {
        return 0;
    }
    // A frame larger than the packet size would overrun input. Length 0 with no data passes and
    // just skips sending.
    if (pInput->nDataLen < 0 || pInput->nDataLen > KWY_VIDEO_PACKET_SIZE ||
        (pInput->nDataLen > 0 && !pInput->pData)) {
        return 0;
    }
    AVPacket* pkt = pDec->pPacket;
    // Decodes the frame behind the built-in parameter sets and a start code. For example, a
    // 1000-byte frame gives a packet of 459 + 3 + 1000 = 1462 bytes, followed by 64 zero bytes.
    if (pInput->nPrefix) {
        uint8_t* at = pDec->input.data() + pDec->nPrefixLen;
        at[0] = 0;
        at[1] = 0;
        at[2] = 1;
        std::memcpy(at + 3, pInput->pData, static_cast<std::size_t>(pInput->nDataLen));
        std::memset(at + 3 + pInput->nDataLen, 0, KWY_DECODER_PADDING);
        pkt->data = pDec->input.data();
        pkt->size = pDec->nPrefixLen + 3 + pInput->nDataLen;
    } else {
        // Without the prefix the caller's buffer is sent as it is, so it must already carry
        // KWY_DECODER_PADDING zero bytes behind it.
        pkt->data = const_cast<uint8_t*>(pInput->pData);
        pkt->size = pInput->nDataLen;
    }
    int got = 0;
    if (pkt->size > 0) {
        int r = avcodec_send_packet(pDec->pContext, pkt);
        // EAGAIN means the decoder's output must be drained before it takes more input.
        if (r == AVERROR(EAGAIN)) {
            // Pictures are waiting: take them, then hand the data over again.
            got |= takePictures(pDec);
            r = avcodec_send_packet(pDec->pContext, pkt);
        }
        if (r >= 0) {
            got |= takePictures(pDec);
        }
        // Drops the borrowed pointer, so the packet refers to neither the caller's buffer nor
        // input between calls.
        pkt->data = nullptr;
        pkt->size = 0;
        // A failure with no picture gives -1, or 0 when the decoder still answered EAGAIN. If
        // pictures were taken, the newest is still converted despite the error.
        if (r < 0 && !got) {
            return r == AVERROR(EAGAIN) ? 0 : -1;
        }
    }
    // With nothing sent, got stays 0 and no picture is returned.
    if (!got || !pDec->pFrame->data[0] || pDec->pFrame->width <= 0 || pDec->pFrame->height <= 0) {
        return 0;
    }
    if (nOutWidth <= 0 || nOutHeight <= 0) {
        return 0;
    }
    if (!makeScaler(pDec, pDec->pFrame, nOutWidth, nOutHeight)) {
        return 0;
    }
    // Converts the whole picture, rows 0 through height.
    sws_scale(pDec->pScaler, pDec->pFrame->data, pDec->pFrame->linesize, 0, pDec->pFrame->height, pDec->rgbData,
              pDec->rgbLineSize);
    // Points into the decoder's own picture, which the next decode overwrites and a remade scaler
    // or H264Dec_Free releases.
    pInput->pRGBData = pDec->rgbData[0];
    pInput->nRGBLineSize = pDec->rgbLineSize[0];
    return 1;
}

void H264Dec_Free(H264Dec* pDec)
{
    if (!pDec) {
        return;
    }
    freeScaler(pDec);
    av_frame_free(&pDec->pFrame);
    av_frame_free(&pDec->pReceived);
    av_packet_free(&pDec->pPacket);
    avcodec_free_context(&pDec->pContext);
    delete pDec;
}

}  // namespace omtx2_sdk
