/*
 * Stores pixels in rows padded to four bytes, resizes and converts them, and exchanges them with
 * red-green-blue buffers. Row access goes through ScanLine, which checks the index and hides
 * whether rows lie top-down or bottom-up in memory. Changes of size or format build a second
 * bitmap and move it into place, so row pointers taken earlier must not be used afterwards.
 */
#include "imaging/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace imaging {
namespace {

std::size_t StrideFor(int width, PixelFormat format) {
  const std::size_t bytes = std::size_t(width) * (format == PixelFormat::Bits24 ? 3 : 4);
  // Adding 3 and clearing the low two bits rounds up to a multiple of 4: three 24-bit pixels take
  // 9 bytes and get a row of 12.
  return (bytes + 3) & ~std::size_t(3);
}

void CheckSize(int width, int height) {
  // Negative sizes go first, because two of them would multiply to a positive count and pass the
  // limit below.
  if (width < 0 || height < 0)
    throw Error("invalid bitmap size " + std::to_string(width) + " x " + std::to_string(height));
  // Multiplying in 64 bits keeps large sizes from overflowing int. 16384 x 16384 is exactly the
  // limit and still allowed.
  if (std::int64_t(width) * height > kMaxPixels)
    throw Error("bitmap of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels is too large");
}

}  // namespace

Bitmap::Bitmap(int width, int height, PixelFormat format, RowOrder order) : format_(format), order_(order) {
  // Has to come before the stride and the allocation, where a negative width would turn into a
  // huge unsigned number.
  CheckSize(width, height);
  width_ = width;
  height_ = height;
  stride_ = StrideFor(width, format);
  bits_ = detail::PixelStore(stride_ * std::size_t(height));
}

void Bitmap::SetWidth(int width) { SetSize(width, height_); }
void Bitmap::SetHeight(int height) { SetSize(width_, height); }

void Bitmap::SetSize(int width, int height) {
  if (width == width_ && height == height_) return;
  CheckSize(width, height);
  Reshape(width, height, format_);
}

void Bitmap::SetPixelFormat(PixelFormat format) {
  if (format != format_) Reshape(width_, height_, format);
}

// Builds the new pixel store and copies over what still fits, converting the
// pixel format on the way: one routine for resizing and for format switches.
void Bitmap::Reshape(int width, int height, PixelFormat format) {
  // If this throws, the current bitmap is still untouched, since it is replaced only by the last
  // statement.
  Bitmap next(width, height, format, order_);
  const int rows = std::min(height, height_);
  const int cols = std::min(width, width_);
  const int inBpp = BytesPerPixel();
  const int outBpp = next.BytesPerPixel();
  for (int y = 0; y < rows && cols > 0; ++y) {
    const std::uint8_t* in = ScanLine(y);
    std::uint8_t* out = next.ScanLine(y);
    if (inBpp == outBpp) {
      std::memcpy(out, in, std::size_t(cols) * inBpp);
    } else {
      // Only blue, green and red are copied; the steps of 3 and 4 bytes skip or leave out the
      // unused byte.
      for (int x = 0; x < cols; ++x) std::memcpy(out + x * outBpp, in + x * inBpp, 3);
    }
  }
  *this = std::move(next);
}

std::ptrdiff_t Bitmap::RowStep() const {
  // The cast comes before the minus sign because negating the unsigned stride would wrap to a
  // large positive number.
  return order_ == RowOrder::TopDown ? std::ptrdiff_t(stride_) : -std::ptrdiff_t(stride_);
}

std::uint8_t* Bitmap::ScanLine(int row) {
  return const_cast<std::uint8_t*>(static_cast<const Bitmap&>(*this).ScanLine(row));
}

const std::uint8_t* Bitmap::ScanLine(int row) const {
  if (row < 0 || row >= height_) throw Error("Scan line index out of range");
  // With 10 rows stored bottom-up, row 0 is the stored row 9 and row 9 the stored row 0.
  const int stored = order_ == RowOrder::TopDown ? row : height_ - 1 - row;
  return bits_.data() + std::size_t(stored) * stride_;
}

bool operator==(const Bitmap& a, const Bitmap& b) {
  // Row order is not compared, so a top-down and a bottom-up bitmap with the same picture are
  // equal.
  if (a.width_ != b.width_ || a.height_ != b.height_ || a.format_ != b.format_) return false;
  // Leaves the padding out of the comparison, but at 32 bits the fourth byte of each pixel does
  // count.
  const std::size_t used = std::size_t(a.width_) * a.BytesPerPixel();
  if (used == 0) return true;
  for (int y = 0; y < a.height_; ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), used) != 0) return false;
  return true;
}

PackedRgb PackRgb888(const Bitmap& bitmap) {
  PackedRgb packed;
  packed.Width = bitmap.Width();
  packed.Height = bitmap.Height();
  packed.Stride = (std::size_t(packed.Width) * 3 + 3) & ~std::size_t(3);
  packed.Data.assign(packed.Stride * std::size_t(packed.Height), 0);
  const int bpp = bitmap.BytesPerPixel();
  for (int y = 0; y < packed.Height; ++y) {
    // Fetching rows by index turns a bottom-up source into top-down output.
    const std::uint8_t* in = bitmap.ScanLine(y);
    std::uint8_t* out = packed.Data.data() + std::size_t(y) * packed.Stride;
    for (int x = 0; x < packed.Width; ++x, in += bpp, out += 3) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  }
  return packed;
}

Bitmap BitmapFromRgb888(const std::uint8_t* data, int width, int height, std::size_t stride) {
  Bitmap bitmap(width, height);
  for (int y = 0; y < height; ++y) {
    // The buffer must hold height - 1 full strides plus 3 * width bytes; the stride may include
    // padding, which is skipped.
    const std::uint8_t* in = data + std::size_t(y) * stride;
    std::uint8_t* out = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x, in += 3, out += 3) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  }
  return bitmap;
}

}  // namespace imaging
