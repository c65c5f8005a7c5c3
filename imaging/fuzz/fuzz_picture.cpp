// Feeds arbitrary bytes to the picture decoders. The first byte picks the
// decoder (BMP, GIF, JPEG, PPM, PNG), the rest is the file. Decoded pictures are
// capped at 4 megapixels so the fuzzer's memory limit is about the decoders,
// not the size a header may claim. Every failure must be an imaging::Error.
#include <cstdint>
#include <span>

#include "imaging/Bmp.h"
#include "imaging/Gif.h"
#include "imaging/Jpeg.h"
#include "imaging/Png.h"
#include "imaging/Ppm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> file(data + 1, size - 1);
  constexpr std::int64_t kLimit = std::int64_t(1) << 22;
  try {
    imaging::Bitmap b;
    switch (data[0] % 5) {
      case 0:
        b = imaging::DecodeBmp(file, kLimit);
        break;
      case 1:
        b = imaging::DecodeGif(file, kLimit);
        break;
      case 2:
        b = imaging::DecodeJpeg(file, kLimit);
        break;
      case 3:
        b = imaging::DecodePpm(file, kLimit);
        break;
      default:
        b = imaging::DecodePng(file, kLimit);
        break;
    }
    // Every row must be there and readable.
    unsigned sum = 0;
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width() * 3; ++x) sum += b.ScanLine(y)[x];
    (void)sum;
  } catch (const imaging::Error&) {
  }
  return 0;
}
