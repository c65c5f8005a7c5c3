// Text frame payloads (ID3v2.4 frames 4.2): an encoding byte, then one or
// more strings; the encodings of structure 4; and the table that names frame
// IDs for display.
//
//   id3::MemoryStream data;
//   id3::WriteFrameText(id3::TextEncodingFor("Café"), "Café", data);
//   id3::ReadFrameText(data).Text;           // "Café", whatever the encoding
//
// Texts in and out are UTF-8. Nothing here knows which frame a payload
// belongs to.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "id3/Streams.h"

namespace id3 {

// The byte in front of a text.
inline constexpr std::uint8_t kEncodingLatin1 = 0;
inline constexpr std::uint8_t kEncodingUtf16 = 1;    // with byte order mark
inline constexpr std::uint8_t kEncodingUtf16BE = 2;  // without
inline constexpr std::uint8_t kEncodingUtf8 = 3;

// The encoding the engine writes a UTF-8 text in: ISO-8859-1 when every
// character fits, else UTF-8.
std::uint8_t TextEncodingFor(std::string_view text);

struct FrameText {
  std::string Text;  // UTF-8, characters 0 to 32 removed from both ends
  std::uint8_t Encoding = kEncodingLatin1;
};
// A text frame's payload: encoding byte, then the text. Values of a
// multi-value frame stay separated by a zero byte. Leaves the stream at 0.
FrameText ReadFrameText(MemoryStream& stream);
// Replaces the stream's content by the encoding byte and the UTF-8 text
// converted to that encoding (a character that ISO-8859-1 cannot hold
// becomes "?"), without terminator. Leaves the stream at 0.
void WriteFrameText(std::uint8_t encoding, std::string_view text, MemoryStream& stream);

// The 75 "ID=Description" lines that name frames, in their fixed order.
extern const std::array<std::string_view, 75> FrameNames;

}  // namespace id3
