/*
 * Turns bitmaps into JPEG bytes and back by driving the imaging_jpeg_* C functions, whose nonzero
 * status becomes an Error. Decoding uses one decoder handle in a fixed order: read the header,
 * check the size, start, read the rows. Three-component output lands directly in the bitmap, while
 * other output passes through a four-byte-per-pixel buffer and is converted row by row. Encoding
 * is a single call whose malloc'd result is copied into a vector.
 */
#include "imaging/Jpeg.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "imaging/detail/jpeg_glue.h"

namespace imaging {
namespace {

struct DecoderFree {
  void operator()(imaging_jpeg_decoder* dec) const { imaging_jpeg_decoder_free(dec); }
};
using Decoder = std::unique_ptr<imaging_jpeg_decoder, DecoderFree>;

struct MallocFree {
  void operator()(unsigned char* p) const { std::free(p); }
};

Decoder NewDecoder() {
  Decoder dec(imaging_jpeg_decoder_new());
  if (!dec) throw Error("cannot decode JPEG: out of memory");
  return dec;
}

// The message is copied into the exception before unwinding frees the decoder that holds it.
[[noreturn]] void DecodeFailed(const Decoder& dec) {
  throw Error(std::string("cannot decode JPEG: ") + imaging_jpeg_decoder_message(dec.get()));
}

// Adobe's CMYK JPEGs (Photoshop) store the inks inverted; others store them
// plainly. Either way the colour is ink-free paper scaled by each ink.
void CmykToBgr(const std::uint8_t* cmyk, int width, bool inverted, std::uint8_t* bgr) {
  for (int x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    // Here k and ink measure the light let through, not the ink laid down: 255 is bare paper, 0 is
    // full ink.
    const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned ink = inverted ? cmyk[c] : 255u - cmyk[c];
      // Cyan dims red, which is byte 2 of a BGR pixel, hence 2 - c. Adding 127 rounds to nearest:
      // ink 200 and k 130 give 26000 / 255 = 101.96, stored as 102.
      bgr[2 - c] = std::uint8_t((ink * k + 127) / 255);
    }
  }
}

// A file that lacks only its end marker holds the whole picture; libjpeg
// would take the missing marker for missing data, which is refused. The
// marker is put back (in a copy), so what still ends early is damage.
std::span<const std::uint8_t> WithEndMarker(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& copy) {
  // The returned span views either the caller's bytes or `copy`, so both must outlive it.
  if (data.size() >= 2 && data[data.size() - 2] == 0xFF && data[data.size() - 1] == 0xD9) return data;
  copy.assign(data.begin(), data.end());
  copy.push_back(0xFF);
  copy.push_back(0xD9);
  return copy;
}

}  // namespace

std::vector<std::uint8_t> EncodeJpeg(const Bitmap& bitmap, const JpegOptions& options) {
  if (bitmap.Empty())
    throw Error("cannot encode JPEG: the bitmap is empty (" + std::to_string(bitmap.Width()) + " x " +
                std::to_string(bitmap.Height()) + ")");
  if (bitmap.Width() > 65500 || bitmap.Height() > 65500)
    throw Error("cannot encode JPEG: " + std::to_string(bitmap.Width()) + " x " + std::to_string(bitmap.Height()) +
                " exceeds the format's 65500 pixels");
  unsigned char* raw = nullptr;
  unsigned long size = 0;
  char message[200];
  const int status = imaging_jpeg_encode(bitmap.ScanLine(0), bitmap.RowStep(), bitmap.Width(), bitmap.Height(),
                                         bitmap.BytesPerPixel(), options.Quality, options.Progressive ? 1 : 0,
                                         &raw, &size, message, sizeof message);
  // Ownership is taken before the status is checked, so a buffer left by a failed call is freed
  // too, as it is when building the vector throws.
  std::unique_ptr<unsigned char, MallocFree> owned(raw);
  if (status != 0) throw Error(std::string("cannot encode JPEG: ") + message);
  return std::vector<std::uint8_t>(raw, raw + size);
}

// Stops after the header and reads no rows, so the end marker is not put back and no pixel limit
// is applied.
JpegHeader ReadJpegHeader(std::span<const std::uint8_t> data) {
  Decoder dec = NewDecoder();
  JpegHeader h;
  int progressive = 0;
  if (imaging_jpeg_read_header(dec.get(), data.data(), data.size(), &h.Width, &h.Height, &h.Components,
                               &progressive) != 0)
    DecodeFailed(dec);
  h.Progressive = progressive != 0;
  return h;
}

Bitmap DecodeJpeg(std::span<const std::uint8_t> whole, std::int64_t maxPixels) {
  std::vector<std::uint8_t> copy;
  const std::span<const std::uint8_t> data = WithEndMarker(whole, copy);
  Decoder dec = NewDecoder();
  int width = 0, height = 0, components = 0, progressive = 0;
  if (imaging_jpeg_read_header(dec.get(), data.data(), data.size(), &width, &height, &components, &progressive) != 0)
    DecodeFailed(dec);
  // Multiplied in 64 bits, since 65500 x 65500 is 4290250000 and would overflow an int. The check
  // comes before the bitmap is allocated.
  if (std::int64_t(width) * height > maxPixels)
    throw Error("cannot decode JPEG: a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels is too large");
  int outComponents = 0, inverted = 0;
  if (imaging_jpeg_start(dec.get(), &outComponents, &inverted) != 0) DecodeFailed(dec);
  Bitmap out(width, height);
  if (outComponents == 3) {
    if (imaging_jpeg_read_rows(dec.get(), out.ScanLine(0), out.RowStep()) != 0) DecodeFailed(dec);
    return out;
  }
  // Any count other than 3 is handled as four bytes per pixel, and the whole picture is buffered
  // before conversion.
  const std::size_t cmykStride = std::size_t(width) * 4;
  std::vector<std::uint8_t> cmyk(cmykStride * std::size_t(height));
  if (imaging_jpeg_read_rows(dec.get(), cmyk.data(), std::ptrdiff_t(cmykStride)) != 0) DecodeFailed(dec);
  for (int y = 0; y < height; ++y) CmykToBgr(cmyk.data() + std::size_t(y) * cmykStride, width, inverted != 0, out.ScanLine(y));
  return out;
}

}  // namespace imaging
