// JPEG encoding and decoding through libjpeg (libjpeg-turbo).
//
//   std::vector<std::uint8_t> jpeg = imaging::EncodeJpeg(bitmap);   // q94, progressive
//   imaging::Bitmap back = imaging::DecodeJpeg(jpeg);
//
// Every libjpeg failure becomes an imaging::Error naming the action and
// libjpeg's own message; libjpeg never ends the process. Picture data that
// ends early (a truncated file, which libjpeg would fill in grey) is an
// error too; a file that lacks only its end marker, and other warnings
// (stray bytes between markers), are not.
//
// Not here: EXIF orientation, ICC profiles, lossless transforms.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/Bitmap.h"

namespace imaging {

struct JpegOptions {
  // libjpeg's quality scale with the baseline-compatible quantisation tables.
  int Quality = 94;
  // libjpeg's simple progression script (an SOF2 frame) rather than one
  // sequential scan (SOF0).
  bool Progressive = true;
};

// Encodes the bitmap in colour (YCbCr, 2x2 chroma subsampling: libjpeg's
// defaults). The bitmap may be 24 or 32 bits per pixel, either row order.
// Throws Error for an empty bitmap or a libjpeg failure.
std::vector<std::uint8_t> EncodeJpeg(const Bitmap& bitmap, const JpegOptions& options = {});

// Decodes a JPEG (greyscale, colour or CMYK) into a 24-bit top-down bitmap.
// Throws Error for data libjpeg cannot decode or a picture of more than
// `maxPixels` pixels.
Bitmap DecodeJpeg(std::span<const std::uint8_t> data, std::int64_t maxPixels = kMaxPixels);

// Width and height from the JPEG header alone. Throws Error like DecodeJpeg.
struct JpegHeader {
  int Width = 0;
  int Height = 0;
  int Components = 0;
  bool Progressive = false;
};
JpegHeader ReadJpegHeader(std::span<const std::uint8_t> data);

}  // namespace imaging
