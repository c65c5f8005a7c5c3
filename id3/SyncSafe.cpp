/*
 * Converts integers to and from seven-bit groups, and stuffs or strips zero bytes after 0xFF, each
 * call building a new buffer and keeping no state.
 */
#include "id3/SyncSafe.h"

#include <string>

namespace id3 {

Bytes EncodeSyncSafe(std::uint64_t value, int n) {
  if (n != 4 && n != 5) throw Error("sync-safe integers have 4 or 5 bytes, not " + std::to_string(n));
  Bytes out;
  // With n = 4, 300 gives 00 00 02 2C: 300 >> 7 is 2, the low seven bits are 0x2C.
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>((value >> (7 * i)) & 0x7F));
  return out;
}

std::uint64_t DecodeSyncSafe(std::span<const std::uint8_t> bytes, int n) {
  if ((n != 4 && n != 5) || bytes.size() < static_cast<std::size_t>(n))
    throw Error("sync-safe integers have 4 or 5 bytes, not " + std::to_string(n));
  std::uint64_t value = 0;
  for (int i = 0; i < n; ++i) value = (value << 7) | (bytes[i] & 0x7F);
  return value;
}

Bytes Unsynchronise(std::span<const std::uint8_t> data) {
  Bytes out;
  out.reserve(data.size() + data.size() / 64 + 1);
  for (std::size_t i = 0; i < data.size(); ++i) {
    out.push_back(data[i]);
    // A 0x00 already in the data needs the extra zero too, or Resynchronise would drop it: FF 00
    // becomes FF 00 00.
    if (data[i] == 0xFF && (i + 1 == data.size() || data[i + 1] == 0x00 || data[i + 1] >= 0xE0)) out.push_back(0x00);
  }
  return out;
}

Bytes Resynchronise(std::span<const std::uint8_t> data) {
  Bytes out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    out.push_back(data[i]);
    // Skips a single zero, so FF 00 00 returns to FF 00.
    if (data[i] == 0xFF && i + 1 < data.size() && data[i + 1] == 0x00) ++i;
  }
  return out;
}

}  // namespace id3
