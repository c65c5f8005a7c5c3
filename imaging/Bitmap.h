// A device-independent bitmap: width, height, a pixel format and rows of bytes
// reachable by row index, as the resampler and the picture loaders need them.
//
//   imaging::Bitmap bmp(640, 480);              // 24 bits per pixel, black
//   std::uint8_t* row = bmp.ScanLine(10);       // row 10, byte 0 of pixel 0
//   row[3 * x + 2] = 255;                       // pixel x turns red
//
// Pixels are stored blue, green, red (24 bits) or blue, green, red, unused
// (32 bits), like a Windows DIB. Each row starts on a 4-byte boundary. Rows are
// stored top-down by default; a bitmap made with RowOrder::BottomUp keeps row 0
// last in memory, so RowStep() is negative. Code that walks rows by address
// must measure the step (ScanLine(1) - ScanLine(0)) rather than assume it.
//
// Not here: drawing, palettes, colour management. Loading files lives in
// imaging/Picture.h, JPEG in imaging/Jpeg.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/Error.h"
#include "imaging/detail/PixelStore.h"

namespace imaging {

enum class PixelFormat { Bits24, Bits32 };
enum class RowOrder { TopDown, BottomUp };

// Bitmaps larger than this many pixels are refused with an Error rather than
// allocated: a corrupt picture header must not exhaust memory.
inline constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;

class Bitmap {
 public:
  Bitmap() = default;
  Bitmap(int width, int height, PixelFormat format = PixelFormat::Bits24,
         RowOrder order = RowOrder::TopDown);

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }

  // Resizing keeps the pixels that still fit at their place; new pixels are
  // black. Negative sizes are refused.
  void SetWidth(int width);
  void SetHeight(int height);
  void SetSize(int width, int height);

  PixelFormat Format() const { return format_; }
  // Converts the pixels in place (32 to 24 bits drops the unused byte; 24 to
  // 32 bits sets it to 0).
  void SetPixelFormat(PixelFormat format);
  RowOrder Order() const { return order_; }
  int BytesPerPixel() const { return format_ == PixelFormat::Bits24 ? 3 : 4; }
  // Bytes from the start of one row to the start of the next in memory order,
  // padding included (a multiple of 4).
  std::size_t BytesPerLine() const { return stride_; }
  // Address difference from row r to row r + 1: BytesPerLine() when rows are
  // top-down, its negative when bottom-up.
  std::ptrdiff_t RowStep() const;

  // The bytes of row `row`. Throws Error("Scan line index out of range") for
  // a row index that is negative or not below Height().
  std::uint8_t* ScanLine(int row);
  const std::uint8_t* ScanLine(int row) const;

  friend bool operator==(const Bitmap& a, const Bitmap& b);  // same size, format and pixels

 private:
  void Reshape(int width, int height, PixelFormat format);

  int width_ = 0;
  int height_ = 0;
  PixelFormat format_ = PixelFormat::Bits24;
  RowOrder order_ = RowOrder::TopDown;
  std::size_t stride_ = 0;
  detail::PixelStore bits_;
};

// Top-down, tightly described pixel rows in red, green, blue order, each row
// starting on a 4-byte boundary: what a window toolkit can wrap directly
// (QImage(Data.data(), Width, Height, Stride, QImage::Format_RGB888)).
struct PackedRgb {
  int Width = 0;
  int Height = 0;
  std::size_t Stride = 0;
  std::vector<std::uint8_t> Data;
};
PackedRgb PackRgb888(const Bitmap& bitmap);

// A 24-bit top-down bitmap from rows of red, green, blue bytes `stride` bytes
// apart (the reverse of PackRgb888, for pictures a toolkit decoded).
Bitmap BitmapFromRgb888(const std::uint8_t* data, int width, int height, std::size_t stride);

}  // namespace imaging
