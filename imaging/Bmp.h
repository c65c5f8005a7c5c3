// Windows and OS/2 bitmap files (BMP), read and written by our own code: the
// format is a small fixed header over raw rows.
//
// Reads BITMAPCOREHEADER (OS/2 1.x), BITMAPINFOHEADER and its V2 to V5
// extensions: 1, 4 and 8 bits per pixel with a palette, 16 and 32 bits with or
// without bit fields, 24 bits, RLE8 and RLE4, rows bottom-up or top-down.
// Alpha is ignored. Writes 24 bits per pixel, bottom-up, uncompressed.
//
// Not here: embedded JPEG/PNG (BI_JPEG, BI_PNG), colour profiles.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/Bitmap.h"

namespace imaging {

// A 24-bit top-down bitmap. Throws Error for anything malformed, unsupported
// or larger than `maxPixels`.
Bitmap DecodeBmp(std::span<const std::uint8_t> data, std::int64_t maxPixels = kMaxPixels);

// A 24-bit bottom-up BMP with a BITMAPINFOHEADER.
std::vector<std::uint8_t> EncodeBmp(const Bitmap& bitmap);

}  // namespace imaging
