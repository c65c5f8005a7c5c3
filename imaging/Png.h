// PNG decoding (and encoding, for tests and tools) through libpng's
// simplified interface.
//
//   imaging::Bitmap b = imaging::DecodePng(bytes);     // 24 bits, top-down
//   std::vector<std::uint8_t> png = imaging::EncodePng(b);
//
// Every colour type and depth libpng reads (palette, grey, 16 bits,
// interlaced) comes out as 8-bit blue, green, red; transparency is laid on
// white, the paper a cover is usually seen on. A damaged file (a CRC that
// does not match, image data cut short or corrupt) is an Error with
// libpng's reason, never a half-grey picture.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/Bitmap.h"

namespace imaging {

Bitmap DecodePng(std::span<const std::uint8_t> data, std::int64_t maxPixels = kMaxPixels);

// An 8-bit RGB PNG of the bitmap (24 or 32 bits per pixel, either row order).
std::vector<std::uint8_t> EncodePng(const Bitmap& bitmap);

}  // namespace imaging
