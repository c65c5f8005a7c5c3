/*
 * Reads and writes whole files, hashes byte runs, makes repeatable fake audio and assembles tag
 * bytes for the tests. The builders nest: a tag is a header plus a body, a frame is an ID, a size,
 * flags and data, and all are joined by Cat. They work sizes out with their own arithmetic, not
 * the engine's encoder, so expected bytes do not depend on the code under test. File failures
 * throw, which ends the running test.
 */
#include "TestFiles.h"

#include <fstream>
#include <stdexcept>

namespace id3::test {

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // Stream buffer iterators take every byte as it is; formatted reading would skip whitespace.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A stream that failed to open stays in the failed state, so this one check covers the open as
  // well as the write.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::uint64_t Hash(const Bytes& bytes, std::size_t from, std::size_t count) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // Clamping from first keeps the subtraction below from wrapping, and taking the smaller count
  // keeps SIZE_MAX from overflowing the sum. For 10 bytes from 7 the end is 7 + 3 = 10.
  from = std::min(from, bytes.size());
  const std::size_t end = from + std::min(count, bytes.size() - from);
  for (std::size_t i = from; i < end; ++i) {
    h ^= bytes[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

Bytes FakeAudio(std::size_t size) {
  Bytes out(size);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    // Unsigned arithmetic wraps at 32 bits by definition, and the start value is fixed, so a given
    // size yields the same bytes on each run.
    x = x * 1103515245u + 12345u;
    // Capital letters are left out so no signature can form.
    std::uint8_t b = static_cast<std::uint8_t>(x >> 16);
    // Adding 64 moves 'A' to 'Z' (65 to 90) up to 129 to 154, outside ASCII.
    if (b >= 'A' && b <= 'Z') b = static_cast<std::uint8_t>(b + 64);
    if (b == '3') b = '4';
    out[i] = b;
  }
  // Runs after the filler so the markers stay intact. The bound keeps all four bytes inside: size
  // 1 gets no marker, size 421 gets two, at 0 and 417.
  for (std::size_t i = 0; i + 4 <= size; i += 417) {
    out[i] = 0xFF;
    out[i + 1] = 0xFB;
    out[i + 2] = 0x90;
    out[i + 3] = 0x64;
  }
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes SyncSafe(std::uint32_t value) {
  return B({int((value >> 21) & 0x7F), int((value >> 14) & 0x7F), int((value >> 7) & 0x7F), int(value & 0x7F)});
}

Bytes U32BE(std::uint32_t value) {
  return B({int(value >> 24), int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF)});
}

Bytes Frame24(std::string_view id, const Bytes& data, std::uint8_t status, std::uint8_t format,
              const Bytes& optional) {
  // The size counts the optional bytes and the data but not the frame's own ten header bytes.
  return Cat({Text(id), SyncSafe(static_cast<std::uint32_t>(optional.size() + data.size())), B({status, format}),
              optional, data});
}

Bytes Frame23(std::string_view id, const Bytes& data, std::uint8_t format, const Bytes& optional) {
  return Cat({Text(id), U32BE(static_cast<std::uint32_t>(optional.size() + data.size())), B({0, format}), optional,
              data});
}

Bytes Frame22(std::string_view id, const Bytes& data) {
  const auto n = static_cast<std::uint32_t>(data.size());
  return Cat({Text(id), B({int(n >> 16), int((n >> 8) & 0xFF), int(n & 0xFF)}), data});
}

Bytes Header(std::uint8_t version, std::uint8_t flags, std::uint32_t size) {
  // The size is taken as given, not measured, so a test can state one that does not match the
  // bytes after it.
  return Cat({Text("ID3"), B({version, 0, flags}), SyncSafe(size)});
}

Bytes Tag24(const Bytes& body, std::uint8_t flags) {
  return Cat({Header(4, flags, static_cast<std::uint32_t>(body.size())), body});
}

std::vector<std::string> FrameIds(const TID3Engine& engine) {
  std::vector<std::string> out;
  for (int i = 0; i < engine.Frames.Count(); ++i)
    out.push_back(engine.Frames.Items(i).Name() + ":" + std::to_string(engine.Frames.Items(i).DataSize()));
  return out;
}

}  // namespace id3::test
