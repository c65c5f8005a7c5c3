// FilteredResize on small pictures of any size (0 to 40 pixels a side), every
// filter and any support, including NaN and infinities: it must either
// succeed or throw imaging::Error, and the fast path must give exactly the
// bytes of the extended-precision model.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "imaging/detail/resample_reference.h"
#include "imaging/resample.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return 0;
  const int sw = data[0] % 41, sh = data[1] % 41, dw = data[2] % 41, dh = data[3] % 41;
  const auto& entry = imaging::ResampleFilterList[data[4] % imaging::ResampleFilterList.size()];
  float support;
  std::memcpy(&support, data + 5, sizeof support);
  // The filter's own support most of the time; otherwise the bytes, kept
  // small enough that a list stays short (a support of 1e9 is merely slow).
  if (data[9] & 1) support = entry.Support;
  else if (std::isfinite(support) && std::fabs(support) > 64) support = std::fmod(support, 64.0f);
  data += 10;
  size -= 10;

  imaging::Bitmap source(sw, sh, imaging::PixelFormat::Bits24,
                         size % 2 ? imaging::RowOrder::BottomUp : imaging::RowOrder::TopDown);
  std::size_t k = 0;
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw * 3; ++x) source.ScanLine(y)[x] = size ? data[k++ % size] : 0;
  imaging::Bitmap copy = source;
  imaging::Bitmap fast(dw, dh), model(dw, dh);
  const char* fastError = nullptr;
  const char* modelError = nullptr;
  std::string a, b;
  try {
    imaging::FilteredResize(source, fast, entry.Filter, support);
  } catch (const imaging::Error& e) {
    a = e.what();
    fastError = a.c_str();
  }
  try {
    imaging::detail::FilteredResizeReference(copy, model, entry.Filter, support);
  } catch (const imaging::Error& e) {
    b = e.what();
    modelError = b.c_str();
  }
  if ((fastError == nullptr) != (modelError == nullptr)) __builtin_trap();
  if (fastError && a != b) __builtin_trap();
  if (!fastError && !(fast == model)) __builtin_trap();
  return 0;
}
