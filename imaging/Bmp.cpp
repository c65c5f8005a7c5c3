// Windows bitmap files as Microsoft documents them: BITMAPFILEHEADER, then one
// of the DIB headers told apart by their size (BITMAPCOREHEADER 12,
// BITMAPINFOHEADER 40 and its V2/V3/V4/V5 extensions 52/56/108/124, OS/2's
// 16 and 64), optional bit masks, a palette, and rows padded to 4 bytes,
// bottom row first unless the height is negative.
#include "imaging/Bmp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string>

#include "common/ByteIO.h"

namespace imaging {
namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiJpeg = 4;
constexpr std::uint32_t kBiPng = 5;
constexpr std::uint32_t kBiAlphaBitfields = 6;

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;

struct Rgb {
  std::uint8_t b = 0, g = 0, r = 0;
};

struct InfoHeader {
  std::uint32_t size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: rows stored top-down
  std::uint16_t bitCount = 0;
  std::uint32_t compression = kBiRgb;
  std::uint32_t colorsUsed = 0;
  std::array<std::uint32_t, 3> masks{};  // red, green, blue
  bool hasMasks = false;
};

// One colour channel described by a bit mask, widened to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  explicit Channel(std::uint32_t m) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    bits = std::popcount(m >> shift);
    if (bits > 8) {  // keep the top eight bits of a wide channel
      shift += bits - 8;
      bits = 8;
    }
  }
  std::uint8_t Extract(std::uint32_t v) const {
    if (bits == 0) return 0;
    const std::uint32_t x = (v & mask) >> shift & ((1u << bits) - 1);
    // Replicate the top bits into the low ones so full scale stays 255.
    std::uint32_t out = 0;
    int filled = 0;
    for (; filled < 8; filled += bits) out = (out << bits) | x;
    return std::uint8_t(out >> (filled - 8));
  }
};

std::string SizeText(std::int64_t w, std::int64_t h) { return std::to_string(w) + " x " + std::to_string(h); }

InfoHeader ReadInfoHeader(common::ByteReader& r) {
  InfoHeader h;
  h.size = r.U32LE();
  if (h.size == kCoreHeaderSize) {
    h.width = r.U16LE();
    h.height = r.U16LE();
    r.Skip(2);  // planes
    h.bitCount = r.U16LE();
    return h;
  }
  if (h.size < 16) throw Error("unsupported BMP header size " + std::to_string(h.size));
  const std::size_t start = r.Position() - 4;
  h.width = std::int32_t(r.U32LE());
  h.height = std::int32_t(r.U32LE());
  r.Skip(2);  // planes
  h.bitCount = r.U16LE();
  // OS/2's 16-byte header stops here; the longer ones carry compression and
  // palette size (their later fields are resolution and colour data).
  if (h.size >= 20) h.compression = r.U32LE();
  if (h.size >= 36) {
    r.Seek(start + 32);
    h.colorsUsed = r.U32LE();
  }
  if (h.size >= 52) {  // V2 and later keep the masks inside the header
    r.Seek(start + 40);
    for (auto& m : h.masks) m = r.U32LE();
    h.hasMasks = true;
  }
  r.Seek(start + h.size);
  if ((h.compression == kBiBitfields || h.compression == kBiAlphaBitfields) && !h.hasMasks) {
    for (auto& m : h.masks) m = r.U32LE();
    if (h.compression == kBiAlphaBitfields) r.Skip(4);
    h.hasMasks = true;
  }
  return h;
}

// Run-length encoded rows (RLE8 and RLE4): pairs of count and value, escapes
// for end of line (0, 0), end of picture (0, 1), a jump (0, 2, dx, dy) and a
// literal run (0, n) padded to an even length. Pixels the runs leave out stay
// black.
void DecodeRle(common::ByteReader& r, bool four, const std::array<Rgb, 256>& palette, Bitmap& out,
               bool bottomUp) {
  const int width = out.Width(), height = out.Height();
  int x = 0, y = 0;
  auto put = [&](unsigned index) {
    if (x < width && y < height) {
      std::uint8_t* p = out.ScanLine(bottomUp ? height - 1 - y : y) + 3 * x;
      const Rgb& c = palette[index & 0xFF];
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    }
    ++x;
  };
  while (!r.AtEnd() && y < height) {
    const unsigned count = r.U8();
    const unsigned value = r.U8();
    if (count > 0) {
      for (unsigned k = 0; k < count && x < width; ++k)
        put(four ? ((k & 1) ? (value & 0x0F) : (value >> 4)) : value);
      continue;
    }
    if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      x += r.U8();
      y += r.U8();
    } else {
      const unsigned bytes = four ? (value + 1) / 2 : value;
      const auto run = r.Span(bytes);
      for (unsigned k = 0; k < value; ++k) {
        if (x >= width) continue;
        put(four ? ((k & 1) ? (run[k / 2] & 0x0F) : (run[k / 2] >> 4)) : run[k]);
      }
      if (bytes & 1) r.Skip(1);
    }
  }
}

Bitmap Decode(std::span<const std::uint8_t> data, std::int64_t maxPixels) {
  common::ByteReader r(data);
  if (data.size() < 2 || data[0] != 'B' || data[1] != 'M') throw Error("not a BMP file (no BM signature)");
  r.Skip(10);
  const std::uint32_t pixelOffset = r.U32LE();
  const InfoHeader h = ReadInfoHeader(r);

  if (h.compression == kBiJpeg || h.compression == kBiPng)
    throw Error("unsupported BMP compression (embedded JPEG or PNG)");
  if (h.compression > kBiAlphaBitfields) throw Error("unsupported BMP compression " + std::to_string(h.compression));
  const int bits = h.bitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    throw Error("unsupported BMP bit count " + std::to_string(bits));
  if ((h.compression == kBiRle8 && bits != 8) || (h.compression == kBiRle4 && bits != 4))
    throw Error("BMP run-length compression does not match its bit count " + std::to_string(bits));
  const bool bitfields = h.compression == kBiBitfields || h.compression == kBiAlphaBitfields;
  if (bitfields && bits != 16 && bits != 32) throw Error("BMP bit fields need 16 or 32 bits per pixel");

  const std::int64_t width = h.width;
  const std::int64_t height = h.height < 0 ? -h.height : h.height;
  const bool bottomUp = h.height > 0;
  if (width < 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
    throw Error("invalid BMP size " + SizeText(h.width, h.height));
  if (width * height > maxPixels) throw Error("BMP picture of " + SizeText(width, height) + " pixels is too large");

  std::array<Rgb, 256> palette{};
  if (bits <= 8) {
    const std::size_t entrySize = h.size == kCoreHeaderSize ? 3 : 4;
    std::size_t colors = h.colorsUsed == 0 ? (std::size_t(1) << bits) : h.colorsUsed;
    colors = std::min<std::size_t>(colors, std::size_t(1) << bits);
    // Some writers claim more colours than fit before the pixels; read what
    // is there.
    if (pixelOffset > r.Position())
      colors = std::min<std::size_t>(colors, (pixelOffset - r.Position()) / entrySize);
    for (std::size_t k = 0; k < colors; ++k) {
      const auto e = r.Span(entrySize);
      palette[k] = {e[0], e[1], e[2]};
    }
  }

  Bitmap out{int(width), int(height)};
  if (pixelOffset < kFileHeaderSize || pixelOffset > data.size()) throw Error("BMP pixel data offset is out of range");
  r.Seek(pixelOffset);
  if (h.compression == kBiRle8 || h.compression == kBiRle4) {
    DecodeRle(r, h.compression == kBiRle4, palette, out, bottomUp);
    return out;
  }

  std::array<std::uint32_t, 3> masks = h.masks;
  if (!bitfields) {
    if (bits == 16) masks = {0x7C00, 0x03E0, 0x001F};
    if (bits == 32) masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
  }
  const Channel red(masks[0]), green(masks[1]), blue(masks[2]);
  const std::size_t rowBytes = ((std::size_t(bits) * std::size_t(width) + 31) / 32) * 4;
  if ((data.size() - pixelOffset) / (rowBytes == 0 ? 1 : rowBytes) < std::size_t(height))
    throw Error("BMP pixel data is truncated");
  for (std::int64_t y = 0; y < height; ++y) {
    const std::uint8_t* in = data.data() + pixelOffset + std::size_t(y) * rowBytes;
    std::uint8_t* p = out.ScanLine(int(bottomUp ? height - 1 - y : y));
    for (std::int64_t x = 0; x < width; ++x, p += 3) {
      switch (bits) {
        case 1:
        case 4:
        case 8: {
          const std::size_t bit = std::size_t(x) * bits;
          const unsigned index = (in[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
          p[0] = palette[index].b;
          p[1] = palette[index].g;
          p[2] = palette[index].r;
          break;
        }
        case 24:
          p[0] = in[3 * x];
          p[1] = in[3 * x + 1];
          p[2] = in[3 * x + 2];
          break;
        default: {
          const std::uint32_t v = bits == 16 ? common::ReadU16LE(in + 2 * x) : common::ReadU32LE(in + 4 * x);
          p[0] = blue.Extract(v);
          p[1] = green.Extract(v);
          p[2] = red.Extract(v);
        }
      }
    }
  }
  return out;
}

}  // namespace

Bitmap DecodeBmp(std::span<const std::uint8_t> data, std::int64_t maxPixels) {
  try {
    return Decode(data, maxPixels);
  } catch (const common::ShortRead&) {
    throw Error("BMP file is truncated");
  }
}

std::vector<std::uint8_t> EncodeBmp(const Bitmap& bitmap) {
  const std::uint32_t rowBytes = (std::uint32_t(bitmap.Width()) * 3 + 3) & ~3u;
  const std::uint32_t imageBytes = rowBytes * std::uint32_t(bitmap.Height());
  const std::uint32_t offset = kFileHeaderSize + kInfoHeaderSize;
  common::Bytes out;
  out.reserve(offset + imageBytes);
  // BITMAPFILEHEADER
  common::AppendText(out, "BM");
  common::AppendU32LE(out, offset + imageBytes);
  common::AppendU16LE(out, 0);  // reserved
  common::AppendU16LE(out, 0);  // reserved
  common::AppendU32LE(out, offset);
  // BITMAPINFOHEADER
  common::AppendU32LE(out, kInfoHeaderSize);
  common::AppendU32LE(out, std::uint32_t(bitmap.Width()));
  common::AppendU32LE(out, std::uint32_t(bitmap.Height()));  // positive: bottom row first
  common::AppendU16LE(out, 1);                               // planes
  common::AppendU16LE(out, 24);                              // bits per pixel
  common::AppendU32LE(out, kBiRgb);
  common::AppendU32LE(out, imageBytes);
  common::AppendU32LE(out, 2835);  // 72 dots per inch, horizontally
  common::AppendU32LE(out, 2835);  // and vertically
  common::AppendU32LE(out, 0);     // colours used
  common::AppendU32LE(out, 0);     // important colours
  const int bpp = bitmap.BytesPerPixel();
  for (int y = bitmap.Height() - 1; y >= 0; --y) {
    const std::uint8_t* in = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x, in += bpp) out.insert(out.end(), in, in + 3);
    out.resize(out.size() + (rowBytes - std::uint32_t(bitmap.Width()) * 3), 0);
  }
  return out;
}

}  // namespace imaging
