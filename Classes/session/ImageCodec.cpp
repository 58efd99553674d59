/*
 * Checks data for the PNG signature and encodes an RGBA picture as JPEG, with libjpeg writing into
 * memory. The encoder first checks the picture's shape and clamps the quality. It then converts
 * and writes one row at a time as RGB and returns the compressed bytes as a string. libjpeg's
 * buffer is freed whether encoding succeeded or not.
 */
#include "Classes/session/ImageCodec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace kv {
namespace {

constexpr unsigned char kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  // libjpeg's fatal errors jump back to the setjmp in encodeJpegInto instead of ending the
  // process.
  std::longjmp(err->jump, 1);
}

// Warnings and trace messages are discarded.
void jpegSilence(j_common_ptr, int) {}

bool encodeJpegInto(const Image& image, int quality, unsigned char** mem, unsigned long* size,
                    std::vector<unsigned char>& row) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.emit_message = jpegSilence;
  // Reached again after a fatal error: the compressor is torn down here, and the caller frees
  // whatever output buffer libjpeg had allocated.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, mem, size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  row.resize(static_cast<size_t>(image.width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    // Each RGBA source row is width × 4 bytes; alpha is simply dropped, not blended.
    const uint8_t* src = image.rgba.data() + static_cast<size_t>(cinfo.next_scanline) * image.width * 4;
    for (uint32_t x = 0; x < image.width; ++x) {
      row[x * 3 + 0] = src[x * 4 + 0];
      row[x * 3 + 1] = src[x * 4 + 1];
      row[x * 3 + 2] = src[x * 4 + 2];
    }
    unsigned char* rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

bool validImage(const Image& image) {
  const uint64_t pixels = static_cast<uint64_t>(image.width) * image.height;
  // A 2×3 picture must carry exactly 24 bytes; empty pictures and pictures above the pixel limit
  // are refused.
  return pixels > 0 && pixels <= model::kMaxImagePixels && image.rgba.size() == pixels * 4;
}

}  // namespace

bool isPngData(std::string_view data) {
  return data.size() >= 8 && std::memcmp(data.data(), kPngSignature, 8) == 0;
}

uint64_t memoryCost(const Image& image) { return static_cast<uint64_t>(image.width) * image.height; }

std::optional<std::string> encodeJpeg(const Image& image, double quality) {
  if (!validImage(image)) return std::nullopt;
  model::notePictureCodecWork(model::PictureCodecWork::Encode);
  // Rounds to a percentage: 0.75 gives 75.5, truncated to 75. A quality of 1.2 clamps to 100, and
  // -0.3 (giving -29) clamps to 0.
  int q = static_cast<int>(quality * 100.0 + 0.5);
  q = q < 0 ? 0 : (q > 100 ? 100 : q);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  std::vector<unsigned char> row;
  const bool ok = encodeJpegInto(image, q, &mem, &size, row);
  std::optional<std::string> out;
  if (ok && mem) out = std::string(reinterpret_cast<const char*>(mem), size);
  std::free(mem);
  return out;
}

}  // namespace kv
