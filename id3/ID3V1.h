// The 128-byte ID3v1 trailer at the very end of an MP3 file ("TAG", title,
// artist, album, year, comment, track, genre; ISO-8859-1 texts in fields of
// fixed width), parse and render side by side, and the genre list it
// indexes.
//
//   if (auto v1 = id3::ReadID3V1Trailer(file)) use(v1->Title);
//   auto trailer = id3::RenderID3V1Trailer(fields);   // 128 bytes
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "id3/Streams.h"

namespace id3 {

// The 80 genre texts, "(n) Name", indexed by genre number.
extern const std::array<std::string_view, 80> ID3V1Genres;

// A trailer's fields, texts in UTF-8 and trimmed.
struct ID3V1Fields {
  std::string Title, Artist, Album, Year, Comment;
  // ID3v1.1 keeps a track number behind a zero byte at the end of the
  // comment; ID3v1.0 has none and a comment of 30 bytes.
  std::optional<std::uint8_t> Track;
  std::uint8_t Genre = 0;  // index into ID3V1Genres when below 80
};

inline constexpr std::size_t kID3V1Size = 128;

// A genre's number: "(17)" or a name of the list, compared by its letters
// and digits whatever the case ("hip hop" is Hip-Hop); 255 (none) otherwise.
std::uint8_t ID3V1GenreNumber(std::string_view genre);

// The trailer in the stream's last 128 bytes, or nothing when they do not
// begin with "TAG".
std::optional<ID3V1Fields> ReadID3V1Trailer(Stream& stream);
// Each text cut to its field (no terminator when it fills it) and filled up
// with zero bytes; a track makes it ID3v1.1, its comment 28 characters.
std::array<std::uint8_t, kID3V1Size> RenderID3V1Trailer(const ID3V1Fields& fields);

}  // namespace id3
