// Fixtures for the engine's tests: files in a temporary folder
// (tests/support's TempDir), and builders for tag bytes written one field per
// call, so an expected layout reads off the test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "id3/ID3Engine.h"
#include "tests/support/Peers.h"

namespace id3::test {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
// FNV-1a, 64 bits: compact to print when two byte runs differ.
std::uint64_t Hash(const Bytes& bytes, std::size_t from = 0, std::size_t count = SIZE_MAX);

// Bytes that look like MPEG audio (a frame header every 417 bytes, varied
// bytes between) and never contain "ID3", "3DI" or "TAG".
Bytes FakeAudio(std::size_t size);

Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Text(std::string_view text);
Bytes SyncSafe(std::uint32_t value);
Bytes U32BE(std::uint32_t value);
// An ID3v2.4 frame: ID, sync-safe size of optional bytes plus data, status
// and format flags, the optional bytes, the data.
Bytes Frame24(std::string_view id, const Bytes& data, std::uint8_t status = 0, std::uint8_t format = 0,
              const Bytes& optional = {});
// An ID3v2.3 frame: plain 32-bit size.
Bytes Frame23(std::string_view id, const Bytes& data, std::uint8_t format = 0, const Bytes& optional = {});
// An ID3v2.2 frame: three-character ID, 24-bit size.
Bytes Frame22(std::string_view id, const Bytes& data);
// A tag header: "ID3", version, revision 0, flags, sync-safe size.
Bytes Header(std::uint8_t version, std::uint8_t flags, std::uint32_t size);
// A whole 2.4 tag around body (extended header, frames, padding).
Bytes Tag24(const Bytes& body, std::uint8_t flags = 0);

// One field per line in an expected-bytes literal.
inline Bytes B(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// Frames of an engine as "ID:payload-size" for compact comparisons.
std::vector<std::string> FrameIds(const TID3Engine& engine);

}  // namespace id3::test
