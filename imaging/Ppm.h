// Binary portable pixmaps (PPM, "P6", 8 bits per sample): the plainest
// lossless exchange format, for the imgresize tool and the benchmarks.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/Bitmap.h"

namespace imaging {

// A 24-bit top-down bitmap. Throws Error for anything but a P6 file with a
// maximum sample value of 255, or a picture of more than `maxPixels` pixels.
Bitmap DecodePpm(std::span<const std::uint8_t> data, std::int64_t maxPixels = kMaxPixels);

std::vector<std::uint8_t> EncodePpm(const Bitmap& bitmap);

}  // namespace imaging
