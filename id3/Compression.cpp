#include "id3/Compression.h"

#include <zlib.h>

#include <algorithm>
#include <string>

namespace id3 {

namespace {

// Largest payload a data length indicator can state (28 bits). A frame that
// inflates to more is not a frame any writer made; refusing it keeps a small
// damaged tag from filling the memory.
constexpr std::uint64_t kMaxInflated = 0x0FFFFFFF;

std::string ZlibMessage(int status, const z_stream* z) {
  std::string text = "zlib status " + std::to_string(status);
  if (z && z->msg) text += std::string(" (") + z->msg + ")";
  return text;
}

class Inflater {
 public:
  Inflater() {
    if (int rc = inflateInit(&z_); rc != Z_OK) throw CompressionError("cannot start zlib: " + ZlibMessage(rc, &z_));
  }
  ~Inflater() { inflateEnd(&z_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream* operator->() { return &z_; }
  z_stream* get() { return &z_; }

 private:
  z_stream z_{};
};

int ZlibLevel(CompressionLevel level) {
  switch (level) {
    case CompressionLevel::None: return Z_NO_COMPRESSION;
    case CompressionLevel::Fastest: return Z_BEST_SPEED;
    case CompressionLevel::Default: return Z_DEFAULT_COMPRESSION;
    case CompressionLevel::Maximum: return Z_BEST_COMPRESSION;
  }
  return Z_DEFAULT_COMPRESSION;
}

}  // namespace

void CompressStream(MemoryStream& stream, CompressionLevel level) {
  const Bytes& input = stream.Content();
  uLongf outSize = compressBound(static_cast<uLong>(input.size()));
  Bytes output(outSize);
  const int rc = compress2(output.data(), &outSize, input.data(), static_cast<uLong>(input.size()), ZlibLevel(level));
  if (rc != Z_OK) throw CompressionError("cannot compress frame data: " + ZlibMessage(rc, nullptr));
  output.resize(outSize);
  stream.Assign(std::move(output));
}

void DecompressStream(MemoryStream& stream) {
  const Bytes& input = stream.Content();
  Inflater z;
  z->next_in = const_cast<Bytef*>(input.data());
  z->avail_in = static_cast<uInt>(input.size());
  Bytes output;
  std::uint8_t block[16384];
  for (;;) {
    z->next_out = block;
    z->avail_out = sizeof block;
    const int rc = inflate(z.get(), Z_NO_FLUSH);
    const std::size_t produced = sizeof block - z->avail_out;
    if (output.size() + produced > kMaxInflated)
      throw CompressionError("cannot decompress frame data: it inflates to more than 268435455 bytes");
    output.insert(output.end(), block, block + produced);
    if (rc == Z_STREAM_END) break;  // bytes after the zlib stream are ignored
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && z->avail_in == 0)
      throw CompressionError("cannot decompress frame data: the zlib stream is cut short");
    throw CompressionError("cannot decompress frame data: " + ZlibMessage(rc == Z_NEED_DICT ? Z_DATA_ERROR : rc, z.get()));
  }
  stream.Assign(std::move(output));
}

std::uint32_t Crc32(std::span<const std::uint8_t> data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most 4 GB a call; a tag is far smaller, but say so.
  while (!data.empty()) {
    const std::size_t n = std::min<std::size_t>(data.size(), 1u << 30);
    crc = crc32(crc, data.data(), static_cast<uInt>(n));
    data = data.subspan(n);
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace id3
