// Fixed-width integer codecs and a bounds-checked reader for binary layouts
// (RIFF/WAVE, ID3v2, the encoder records).
//
// Every function names its width and byte order; there is no "big endian?"
// flag. ByteReader throws ShortRead instead of reading past its span, so
// parsers never check lengths by hand.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace common {

using Bytes = std::vector<std::uint8_t>;

class ShortRead : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline std::uint16_t ReadU16LE(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint16_t ReadU16BE(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t ReadU32LE(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}
inline std::uint32_t ReadU32BE(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}
// ID3v2 sync-safe integer: four bytes of seven bits each, most significant
// first (ID3v2.4 structure 6.2). The top bit of every byte is ignored.
inline std::uint32_t ReadSyncSafe32(const std::uint8_t* p) {
  return (std::uint32_t(p[0] & 0x7F) << 21) | (std::uint32_t(p[1] & 0x7F) << 14) |
         (std::uint32_t(p[2] & 0x7F) << 7) | std::uint32_t(p[3] & 0x7F);
}

inline void AppendU8(Bytes& out, std::uint8_t v) { out.push_back(v); }
inline void AppendU16LE(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void AppendU16BE(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
inline void AppendU32LE(Bytes& out, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void AppendU32BE(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
// Only the low 28 bits can be represented; callers check the range first.
inline void AppendSyncSafe32(Bytes& out, std::uint32_t v) {
  for (int s = 21; s >= 0; s -= 7) out.push_back(static_cast<std::uint8_t>((v >> s) & 0x7F));
}
inline void AppendBytes(Bytes& out, std::span<const std::uint8_t> data) {
  out.insert(out.end(), data.begin(), data.end());
}
inline void AppendText(Bytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

// Sequential reader over a byte span. Every read that would pass the end
// throws ShortRead and leaves the position unchanged.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::size_t Position() const { return pos_; }
  std::size_t Size() const { return data_.size(); }
  std::size_t Remaining() const { return data_.size() - pos_; }
  bool AtEnd() const { return pos_ >= data_.size(); }

  void Seek(std::size_t pos) {
    if (pos > data_.size()) throw ShortRead("seek past the end of the data");
    pos_ = pos;
  }
  void Skip(std::size_t n) { Take(n); }

  std::uint8_t U8() { return *Take(1); }
  std::uint16_t U16LE() { return ReadU16LE(Take(2)); }
  std::uint16_t U16BE() { return ReadU16BE(Take(2)); }
  std::uint32_t U32LE() { return ReadU32LE(Take(4)); }
  std::uint32_t U32BE() { return ReadU32BE(Take(4)); }
  std::uint32_t SyncSafe32() { return ReadSyncSafe32(Take(4)); }

  std::span<const std::uint8_t> Span(std::size_t n) { return {Take(n), n}; }
  Bytes Read(std::size_t n) {
    auto s = Span(n);
    return Bytes(s.begin(), s.end());
  }
  std::span<const std::uint8_t> Rest() {
    auto s = data_.subspan(pos_);
    pos_ = data_.size();
    return s;
  }

 private:
  const std::uint8_t* Take(std::size_t n) {
    if (n > Remaining()) throw ShortRead("unexpected end of data");
    const std::uint8_t* p = data_.data() + pos_;
    pos_ += n;
    return p;
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

}  // namespace common
