// Text conversions between the engine's UTF-8 strings and the four ID3v2
// encodings (ID3v2.4 structure 4) and ISO-8859-1 for the ID3v1 trailer.
// Only the id3 library includes this header.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace id3::detail {

using ByteSpan = std::span<const std::uint8_t>;

// Every ISO-8859-1 byte maps to one character, so this never fails.
std::string Latin1ToUtf8(ByteSpan bytes);
// A character that ISO-8859-1 cannot hold becomes '?'; text that is not
// valid UTF-8 is repaired first (common::RepairUtf8).
std::vector<std::uint8_t> Utf8ToLatin1(std::string_view text);
// True when every character is below U+0100, the text repaired as
// EncodeString repairs it.
bool FitsLatin1(std::string_view text);

// UTF-16 in either byte order to UTF-8; an unpaired surrogate becomes U+FFFD,
// an odd last byte is dropped.
std::string Utf16LEToUtf8(ByteSpan bytes);
std::string Utf16BEToUtf8(ByteSpan bytes);
std::vector<std::uint8_t> Utf8ToUtf16LE(std::string_view text);
std::vector<std::uint8_t> Utf8ToUtf16BE(std::string_view text);

// Width of the terminator in an encoding: two zero bytes for UTF-16, else one.
std::size_t TerminatorWidth(std::uint8_t encoding);
// Offset of the first terminator at or after from (on a unit boundary
// relative to from), or bytes.size() when there is none.
std::size_t FindTerminator(ByteSpan bytes, std::uint8_t encoding, std::size_t from);

// Decodes one string in an encoding. UTF-16 with a byte order mark honours
// it (little-endian when there is none); an unknown encoding byte reads as
// ISO-8859-1. UTF-8 bytes are taken over unchecked so they write back as
// they were.
std::string DecodeString(std::uint8_t encoding, ByteSpan bytes);
// Decodes a run of strings, each ended by a terminator of the encoding's
// width (the last may be unterminated), and joins them with a zero byte.
std::string DecodeStrings(std::uint8_t encoding, ByteSpan bytes);
// Encodes a UTF-8 string (no terminator), repaired first when it is not
// valid UTF-8 (common::RepairUtf8); UTF-16 gets a little-endian byte
// order mark in encoding 1 and none in encoding 2. Zero bytes that separate
// values are kept as terminators of the right width.
std::vector<std::uint8_t> EncodeString(std::uint8_t encoding, std::string_view text);

// A terminated string field of a frame body at pos, decoded; pos moves past
// its terminator (to the end when it has none).
std::string TerminatedText(ByteSpan bytes, std::uint8_t encoding, std::size_t& pos);
// The text encoded, then its terminator.
void AppendTerminated(std::vector<std::uint8_t>& out, std::uint8_t encoding, std::string_view text);

// Replaces bytes that are not valid UTF-8 by U+FFFD, for output that must
// be valid UTF-8 (JSON).
std::string SanitizeUtf8(std::string_view text);

}  // namespace id3::detail
