/*
 * Turns PNG or JPEG bytes into 8-bit RGBA pictures, and RGBA pictures into PNG bytes. Any picture
 * with a zero side or more than kMaxImagePixels pixels is refused, except that a JPEG over the cap
 * is decoded at a reduced scale. A test observer, held under its own mutex, is told of each decode
 * attempt and each encode before the work.
 */
#include "Classes/model/Image.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <png.h>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace kv::model {
namespace {

std::mutex g_codecObserverMutex;  // guards g_codecObserver
std::function<void(PictureCodecWork)> g_codecObserver;

// The product is taken in 64 bits, so two 32-bit sides cannot overflow it.
bool sizeAccepted(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width * height <= kMaxImagePixels;
}

std::optional<Image> decodePng(std::string_view bytes) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
  if (!sizeAccepted(png.width, png.height)) {
    png_image_free(&png);
    return std::nullopt;
  }
  // Set after the header is read, so libpng converts any stored format (gray, palette, 16-bit) to
  // 8-bit RGBA, and PNG_IMAGE_SIZE then gives width × height × 4 bytes.
  png.format = PNG_FORMAT_RGBA;
  Image out;
  out.width = png.width;
  out.height = png.height;
  out.rgba.resize(size_t(PNG_IMAGE_SIZE(png)));
  if (!png_image_finish_read(&png, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return out;
}

constexpr long kMaxJpegWorkBytes = 256L * 1024 * 1024;

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg requires error_exit never to return, so this jumps back to the setjmp in decodeJpegInto.
// The cast holds because mgr is JpegError's first member.
[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

void jpegQuiet(j_common_ptr, int) {}

// Kept free of C++ objects with destructors between setjmp and longjmp.
bool decodeJpegInto(std::string_view bytes, Image* out) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.emit_message = jpegQuiet;
  // Reached again with a nonzero value when jpegErrorExit jumps; `out` may then be partly filled.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = JCS_EXT_RGBA;
  // Phone photos are mostly above the cap: the DCT scaling decodes at N/8 of the size,
  // the largest N from 8 (whole) down to 1 whose picture fits, and never holds the
  // whole-size picture.
  cinfo.scale_denom = 8;
  // Tries 7/8 down to 2/8 after the whole size, stopping at the first that fits. A side at N/8
  // keeps about N²/64 of the pixels, so a picture just under four times the cap stops at 4/8.
  for (cinfo.scale_num = 8; cinfo.scale_num > 1; --cinfo.scale_num) {
    jpeg_calc_output_dimensions(&cinfo);
    if (sizeAccepted(cinfo.output_width, cinfo.output_height)) break;
  }
  // Recomputed for the scale the loop left: when it ran down to 1/8, the last sizes computed were
  // those of 2/8.
  jpeg_calc_output_dimensions(&cinfo);
  if (!sizeAccepted(cinfo.output_width, cinfo.output_height)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // A progressive picture is buffered whole as coefficients, two bytes a sample at the
  // source size; past this bound the decoder stops with an error instead.
  cinfo.mem->max_memory_to_use = kMaxJpegWorkBytes;
  jpeg_start_decompress(&cinfo);
  out->width = cinfo.output_width;
  out->height = cinfo.output_height;
  out->rgba.resize(size_t(out->width) * out->height * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Each row is read straight into its place, width × 4 bytes after the one before.
    JSAMPROW row = out->rgba.data() + size_t(cinfo.output_scanline) * out->width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

void setPictureCodecObserverForTesting(std::function<void(PictureCodecWork)> observer) {
  std::lock_guard lock(g_codecObserverMutex);
  g_codecObserver = std::move(observer);
}

void notePictureCodecWork(PictureCodecWork work) {
  // Copied out under the lock and called outside it, so an observer may replace itself without
  // deadlock.
  std::function<void(PictureCodecWork)> observer;
  {
    std::lock_guard lock(g_codecObserverMutex);
    observer = g_codecObserver;
  }
  if (observer) observer(work);
}

// Counted before the format is known, so bytes of neither kind still count as a decode.
std::optional<Image> decodeImage(std::string_view bytes) {
  notePictureCodecWork(PictureCodecWork::Decode);
  static const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0) return decodePng(bytes);
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF) {
    Image out;
    if (decodeJpegInto(bytes, &out)) return out;
  }
  return std::nullopt;
}

bool encodableAsPng(const Image& image) {
  // The buffer must hold exactly width × height × 4 bytes, the packed rows the writer reads.
  return sizeAccepted(image.width, image.height) && image.rgba.size() == size_t(image.width) * image.height * 4;
}

std::optional<std::string> encodePng(const Image& image) {
  if (!encodableAsPng(image)) return std::nullopt;
  notePictureCodecWork(PictureCodecWork::Encode);
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first pass only measures the PNG; the second writes into a string of that size, which is
  // then cut to the bytes written.
  if (!png_image_write_get_memory_size(png, size, 0, image.rgba.data(), 0, nullptr)) {
    return std::nullopt;
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr)) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

}  // namespace kv::model
