// GIF pictures through giflib.
//
// The first frame is drawn on the logical screen: pixels the frame does not
// cover, and transparent pixels, take the screen's background colour (black
// when the file has no global colour map). Interlaced frames are returned in
// display order.
//
// Not here: animation, writing GIF.
#pragma once

#include <cstdint>
#include <span>

#include "imaging/Bitmap.h"

namespace imaging {

// A 24-bit top-down bitmap of the logical screen's size. Throws Error with
// giflib's reason for data it cannot decode, or for a picture of more than
// `maxPixels` pixels.
Bitmap DecodeGif(std::span<const std::uint8_t> data, std::int64_t maxPixels = kMaxPixels);

}  // namespace imaging
