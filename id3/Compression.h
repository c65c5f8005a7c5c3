// The zlib seam: frame data stored with the compression flag of ID3v2.4
// structure 4.1.2 is zlib format (header, deflate data, Adler-32), and the
// extended header's CRC (structure 3.2) is zlib's CRC-32.
//
//   id3::MemoryStream data(payload);
//   id3::CompressStream(data, id3::CompressionLevel::Maximum);
//   id3::DecompressStream(data);   // throws id3::CompressionError on damage
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>

#include "id3/Streams.h"

namespace id3 {

// The compression layer's error: data that does not inflate, or zlib refusing
// to deflate.
class CompressionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class CompressionLevel { None, Fastest, Default, Maximum };

// Replace a memory stream's content by its zlib form or by what its zlib form
// inflates to; both rewind the stream. Throw CompressionError; the stream is
// unchanged then.
void CompressStream(MemoryStream& stream, CompressionLevel level);
void DecompressStream(MemoryStream& stream);

// CRC-32 of ISO 3309, as the extended header stores it.
std::uint32_t Crc32(std::span<const std::uint8_t> data);

}  // namespace id3
