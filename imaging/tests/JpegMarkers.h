// A JPEG marker walk for tests: frame type, size, quantisation tables (in
// natural order) and the number of scans, read straight from the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace imaging::testing {

struct JpegLayout {
  std::vector<std::uint8_t> frameMarkers;  // 0xC0 baseline, 0xC2 progressive, ...
  int width = 0;
  int height = 0;
  int components = 0;
  int scans = 0;
  std::map<int, std::array<int, 64>> tables;  // by table id, natural order
};

// Position k of a table in the file holds the coefficient at natural index
// kZigzag[k] (ITU-T T.81, figure A.6).
inline constexpr std::array<int, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

inline JpegLayout ReadJpegLayout(const std::vector<std::uint8_t>& j) {
  JpegLayout out;
  std::size_t i = 2;  // after SOI
  while (i + 4 <= j.size()) {
    if (j[i] != 0xFF) {  // entropy-coded data: skip to the next real marker
      ++i;
      continue;
    }
    const std::uint8_t marker = j[i + 1];
    if (marker == 0x00 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD7)) {
      ++i;
      continue;
    }
    if (marker == 0xD9) break;  // EOI
    const std::size_t length = std::size_t(j[i + 2]) << 8 | j[i + 3];
    const std::uint8_t* body = j.data() + i + 4;
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      out.frameMarkers.push_back(marker);
      out.height = body[1] << 8 | body[2];
      out.width = body[3] << 8 | body[4];
      out.components = body[5];
    } else if (marker == 0xDB) {  // DQT: precision and id, 64 entries; repeated
      for (std::size_t p = 0; p + 65 <= length - 2; p += 65) {
        std::array<int, 64> table{};
        for (int k = 0; k < 64; ++k) table[std::size_t(kZigzag[std::size_t(k)])] = body[p + 1 + std::size_t(k)];
        out.tables[body[p] & 0x0F] = table;
      }
    } else if (marker == 0xDA) {
      ++out.scans;
    }
    i += 2 + length;
  }
  return out;
}

}  // namespace imaging::testing
