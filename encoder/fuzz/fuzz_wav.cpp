// Feeds arbitrary bytes to the WAV chunk reader: it must either describe audio
// that lies inside the file or refuse with TLameException.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "encoder/LameCoder.h"
#include "encoder/detail/WavLayout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace encoder;
  try {
    const detail::WavLayout layout = detail::ReadWavLayout(
        [data, size](std::uint64_t offset, std::span<std::uint8_t> dest) -> std::size_t {
          if (offset >= size) return 0;
          const std::size_t n = std::min<std::size_t>(dest.size(), size - offset);
          if (n != 0) std::memcpy(dest.data(), data + offset, n);  // dest may be empty and null
          return n;
        },
        size, "fuzz.wav");
    if (layout.isWave) {
      if (layout.dataOffset > size || layout.dataSize > size - layout.dataOffset) std::abort();
      if (layout.blockAlign == 0 || layout.dataSize % layout.blockAlign != 0) std::abort();
      if (layout.channels != 1 && layout.channels != 2) std::abort();
    }
  } catch (const TLameException&) {
  }
  return 0;
}
