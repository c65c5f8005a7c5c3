#include "imaging/Png.h"

#include <png.h>

#include <cstring>
#include <string>

namespace imaging {
namespace {

// png_image_free on every way out, as the simplified interface asks.
struct Image {
  png_image image;
  Image() {
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
  }
  ~Image() { png_image_free(&image); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
};

// libpng takes the buffer's lowest address and a signed stride, a negative
// one for rows stored bottom-up.
template <class B>
auto LowestRow(B& bitmap) {
  return bitmap.RowStep() < 0 ? bitmap.ScanLine(bitmap.Height() - 1) : bitmap.ScanLine(0);
}

}  // namespace

Bitmap DecodePng(std::span<const std::uint8_t> data, std::int64_t maxPixels) {
  Image png;
  if (!png_image_begin_read_from_memory(&png.image, data.data(), data.size()))
    throw Error(std::string("cannot decode PNG: ") + png.image.message);
  const auto width = static_cast<std::int64_t>(png.image.width);
  const auto height = static_cast<std::int64_t>(png.image.height);
  if (width * height > maxPixels)
    throw Error("cannot decode PNG: a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels is too large");
  png.image.format = PNG_FORMAT_BGR;
  Bitmap out(static_cast<int>(width), static_cast<int>(height));
  const png_color white{255, 255, 255};
  // The stride is counted in components, one byte each here.
  if (!png_image_finish_read(&png.image, &white, LowestRow(out), static_cast<png_int_32>(out.RowStep()), nullptr))
    throw Error(std::string("cannot decode PNG: ") + png.image.message);
  // libpng reports some damage as a warning and goes on with what it has.
  if (png.image.warning_or_error & PNG_IMAGE_ERROR)
    throw Error(std::string("cannot decode PNG: ") + png.image.message);
  return out;
}

std::vector<std::uint8_t> EncodePng(const Bitmap& bitmap) {
  if (bitmap.Empty()) throw Error("cannot encode PNG: the bitmap is empty");
  Image png;
  png.image.width = static_cast<png_uint_32>(bitmap.Width());
  png.image.height = static_cast<png_uint_32>(bitmap.Height());
  Bitmap rgb = bitmap;
  rgb.SetPixelFormat(PixelFormat::Bits24);
  png.image.format = PNG_FORMAT_BGR;
  png_alloc_size_t size = 0;
  const auto stride = static_cast<png_int_32>(rgb.RowStep());
  if (!png_image_write_to_memory(&png.image, nullptr, &size, 0, LowestRow(rgb), stride, nullptr))
    throw Error(std::string("cannot encode PNG: ") + png.image.message);
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&png.image, out.data(), &size, 0, LowestRow(rgb), stride, nullptr))
    throw Error(std::string("cannot encode PNG: ") + png.image.message);
  out.resize(size);
  return out;
}

}  // namespace imaging
