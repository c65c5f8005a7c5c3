// A cue sheet: the track list of a disc image, as rippers write it beside
// `Album.wav` or inside a FLAC image.
//
//   input::CueSheet sheet = input::ParseCueSheet(bytes);        // throws CueError
//   sheet.Tracks[2].Title;                                        // UTF-8
//   sheet.Tracks[2].Start();                                      // INDEX 01, in CD frames
//
// The parser is forgiving, as real sheets need: a missing final newline,
// CRLF or CR line ends, a byte-order mark, minutes past 99, FILE between a
// track's INDEX 00 and INDEX 01 (the "noncompliant" layout of some rippers),
// several FILEs, INDEX 02 and up, REM lines inside tracks, and commands it
// does not know (passed over). Text is UTF-8 when the bytes are valid UTF-8,
// else whichever of Windows-1252, cp1251, Shift-JIS and GBK reads most
// plausibly, unless a character set is named.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace input {

class CueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One CD frame is 1/75 s: 588 samples at 44.1 kHz.
inline constexpr std::uint32_t kCdFramesPerSecond = 75;

struct CueIndex {
  unsigned Number = 0;     // 0 (pregap start), 1 (track start), 2..99
  std::uint64_t Frame = 0;  // from the start of its file, in CD frames
  std::size_t File = 0;     // into CueSheet::Files

  bool operator==(const CueIndex&) const = default;
};

struct CueTrack {
  unsigned Number = 0;
  std::string Type;  // "AUDIO", "MODE1/2352"...
  std::string Title;
  std::string Performer;
  std::string Songwriter;
  std::string Composer;  // REM COMPOSER inside the track
  std::string Isrc;
  std::string Flags;  // "DCP PRE"...
  std::uint64_t Pregap = 0;   // PREGAP: silence not in the file, in CD frames
  std::uint64_t Postgap = 0;  // POSTGAP, likewise
  std::vector<CueIndex> Indexes;  // in the sheet's order

  // The INDEX of that number, or null.
  const CueIndex* Index(unsigned number) const;
  bool operator==(const CueTrack&) const = default;
};

struct CueFile {
  std::string Name;  // as the sheet names it, UTF-8
  std::string Type;  // "WAVE", "BINARY", "MP3"...

  bool operator==(const CueFile&) const = default;
};

struct CueSheet {
  std::string Title;
  std::string Performer;
  std::string Songwriter;
  std::string Catalog;
  std::string Date;        // REM DATE
  std::string Genre;       // REM GENRE
  std::string Comment;     // REM COMMENT
  std::string Composer;    // REM COMPOSER before the first track
  std::string DiscNumber;  // REM DISCNUMBER
  std::string TotalDiscs;  // REM TOTALDISCS
  std::vector<CueFile> Files;
  std::vector<CueTrack> Tracks;  // each with an INDEX 01, in the sheet's order
  // The character set the text was read in: "UTF-8", "WINDOWS-1252",
  // "CP1251", "SHIFT_JIS", "GBK", or the one named.
  std::string Charset;

  bool operator==(const CueSheet&) const = default;
};

// Reads a sheet. `charset` empty: detected. Throws CueError when the bytes
// hold no track with an INDEX 01, or the named character set is unknown.
CueSheet ParseCueSheet(std::string_view bytes, std::string_view charset = {});

// The sheet's text as UTF-8 (a byte-order mark dropped), and the character
// set it was read in. Bytes the set cannot read become U+FFFD.
struct DecodedText {
  std::string Text;
  std::string Charset;
};
DecodedText DecodeSheetText(std::string_view bytes, std::string_view charset = {});

// A FLAC CUESHEET metadata block (RFC 9639, "Cuesheet") as a sheet of one
// file named `fileName`: its tracks, index points, ISRCs and catalogue
// number (no titles: the block has none), sample offsets made CD frames at
// `sampleRate`. The lead-out track is left out. Throws CueError when the
// block is cut short or holds no track.
CueSheet ParseFlacCueSheetBlock(std::span<const std::uint8_t> body, std::uint32_t sampleRate,
                                const std::string& fileName);

// A FLAC file's CUESHEET block, or nothing when it has none.
std::optional<std::vector<std::uint8_t>> ReadFlacCueSheetBlock(const std::string& path);

// "mm:ss:ff" in CD frames; false when it is not a time (seconds past 59 or
// frames past 74 included). Minutes may have any number of digits.
bool ParseCueTime(std::string_view text, std::uint64_t& frames);

}  // namespace input
