// Netpbm's PPM: "P6", width, height and maximum value as decimal text separated
// by whitespace (with '#' comments up to the end of a line), exactly one
// whitespace byte, then rows of red, green, blue bytes, top row first.
#include "imaging/Ppm.h"

#include <cctype>
#include <string>

namespace imaging {
namespace {

// A cursor over the header. DecodePpm places pos_ after the signature and reads it back to find
// where the pixels start.
class HeaderReader {
 public:
  explicit HeaderReader(std::span<const std::uint8_t> data) : data_(data) {}

  void SkipSpaceAndComments() {
    while (pos_ < data_.size()) {
      // The line end that closes a comment is left for the next round, which skips it as
      // whitespace.
      if (data_[pos_] == '#') {
        while (pos_ < data_.size() && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
      } else if (std::isspace(data_[pos_])) {
        ++pos_;
      } else {
        break;
      }
    }
  }

  // Leaves pos_ on the first byte after the digits, so the caller can check the separator there. A
  // sign is not a digit: "-5" fails as a missing number.
  int Number(const char* what) {
    SkipSpaceAndComments();
    std::int64_t value = 0;
    const std::size_t start = pos_;
    while (pos_ < data_.size() && std::isdigit(data_[pos_])) {
      value = value * 10 + (data_[pos_] - '0');
      // Testing after each digit keeps value far from 64-bit overflow and makes the narrowing to
      // int exact.
      if (value > 0x7FFFFFFF) throw Error(std::string("PPM ") + what + " is too large");
      ++pos_;
    }
    if (pos_ == start) throw Error(std::string("PPM header has no ") + what);
    return int(value);
  }

  std::size_t pos_ = 0;
  std::span<const std::uint8_t> data_;
};

}  // namespace

Bitmap DecodePpm(std::span<const std::uint8_t> data, std::int64_t maxPixels) {
  if (data.size() < 2 || data[0] != 'P' || data[1] != '6') throw Error("not a binary PPM file (no P6 signature)");
  HeaderReader r(data);
  r.pos_ = 2;
  const int width = r.Number("width");
  const int height = r.Number("height");
  const int maxValue = r.Number("maximum value");
  if (maxValue != 255) throw Error("unsupported PPM maximum value " + std::to_string(maxValue) + " (only 255)");
  if (r.pos_ >= data.size() || !std::isspace(data[r.pos_])) throw Error("PPM header is not followed by pixel data");
  // Exactly one byte is skipped, because the first sample may itself look like whitespace: a red
  // of 10 is a newline byte.
  ++r.pos_;
  if (std::int64_t(width) * height > maxPixels)
    throw Error("PPM picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is too large");
  const std::size_t rowBytes = std::size_t(width) * 3;
  // The subtraction cannot wrap, since pos_ was below the size before its last step. A 2 x 2
  // picture needs 12 bytes; extra bytes after the pixels are ignored.
  if (data.size() - r.pos_ < rowBytes * std::size_t(height))
    throw Error("PPM pixel data is truncated");
  Bitmap bitmap(width, height);
  const std::uint8_t* in = data.data() + r.pos_;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x, in += 3, out += 3) {
      // PPM stores red first, the bitmap blue first.
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  }
  return bitmap;
}

std::vector<std::uint8_t> EncodePpm(const Bitmap& bitmap) {
  const std::string header =
      "P6\n" + std::to_string(bitmap.Width()) + " " + std::to_string(bitmap.Height()) + "\n255\n";
  std::vector<std::uint8_t> out(header.begin(), header.end());
  out.reserve(out.size() + std::size_t(bitmap.Width()) * bitmap.Height() * 3);
  // Stepping by the bitmap's own pixel size passes over the fourth byte of a 32-bit pixel.
  const int bpp = bitmap.BytesPerPixel();
  for (int y = 0; y < bitmap.Height(); ++y) {
    const std::uint8_t* in = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x, in += bpp) {
      out.push_back(in[2]);
      out.push_back(in[1]);
      out.push_back(in[0]);
    }
  }
  return out;
}

}  // namespace imaging
