// Sync-safe integers and the unsynchronisation scheme (ID3v2.4 structure
// 6): the two ways ID3v2 keeps a false MPEG sync (0xFF followed by three
// set bits) out of the tag.
//
//   id3::EncodeSyncSafe(257, 4)            // 00 00 02 01
//   id3::Unsynchronise({0xFF, 0xE0})       // FF 00 E0
//
// Nothing here knows about frames or files.
#pragma once

#include <cstdint>
#include <span>

#include "id3/Streams.h"

namespace id3 {

// n bytes (4 or 5) of seven bits each, most significant first, bit 7 written
// 0 and ignored when read. A larger value is written as its low 7n bits.
Bytes EncodeSyncSafe(std::uint64_t value, int n);
std::uint64_t DecodeSyncSafe(std::span<const std::uint8_t> bytes, int n);

// Every 0xFF followed by 0x00 or by a byte of 0xE0 or more gets a 0x00 put
// after it, and so does a 0xFF at the very end (a reader could otherwise
// join it with what follows the frame).
Bytes Unsynchronise(std::span<const std::uint8_t> data);
// Every 0xFF 0x00 becomes 0xFF.
Bytes Resynchronise(std::span<const std::uint8_t> data);

}  // namespace id3
