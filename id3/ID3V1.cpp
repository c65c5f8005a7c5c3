// The ID3v1 trailer's layout, and the engine's named fields read from it and
// written to it.
#include "id3/ID3V1.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/Ascii.h"
#include "common/Paths.h"
#include "id3/ID3Engine.h"
#include "id3/detail/Text.h"

namespace id3 {

const std::array<std::string_view, 80> ID3V1Genres = {
    "(0) Blues",          "(1) Classic Rock",       "(2) Country",           "(3) Dance",
    "(4) Disco",          "(5) Funk",               "(6) Grunge",            "(7) Hip-Hop",
    "(8) Jazz",           "(9) Metal",              "(10) New Age",          "(11) Oldies",
    "(12) Other",         "(13) Pop",               "(14) R&B",              "(15) Rap",
    "(16) Reggae",        "(17) Rock",              "(18) Techno",           "(19) Industrial",
    "(20) Alternative",   "(21) Ska",               "(22) Death Metal",      "(23) Pranks",
    "(24) Soundtrack",    "(25) Euro-Techno",     "(26) Ambient",          "(27) Trip-Hop",
    "(28) Vocal",         "(29) Jazz+Funk",       "(30) Fusion",           "(31) Trance",
    "(32) Classical",     "(33) Instrumental",      "(34) Acid",             "(35) House",
    "(36) Game",          "(37) Sound Clip",        "(38) Gospel",           "(39) Noise",
    "(40) AlternRock",    "(41) Bass",              "(42) Soul",             "(43) Punk",
    "(44) Space",         "(45) Meditative",        "(46) Instrumental Pop", "(47) Instrumental Rock",
    "(48) Ethnic",        "(49) Gothic",            "(50) Darkwave",         "(51) Techno-Industrial",
    "(52) Electronic",    "(53) Pop-Folk",        "(54) Eurodance",        "(55) Dream",
    "(56) Southern Rock", "(57) Comedy",            "(58) Cult",             "(59) Gangsta",
    "(60) Top 40",        "(61) Christian Rap",     "(62) Pop/Funk",       "(63) Jungle",
    "(64) Native American", "(65) Cabaret",         "(66) New Wave",         "(67) Psychadelic",
    "(68) Rave",          "(69) Showtunes",         "(70) Trailer",          "(71) Lo-Fi",
    "(72) Tribal",        "(73) Acid Punk",         "(74) Acid Jazz",        "(75) Polka",
    "(76) Retro",         "(77) Musical",           "(78) Rock & Roll",      "(79) Hard Rock",
};

namespace {

constexpr std::size_t kTrailerSize = kID3V1Size;

// Trailer fields: offset and width.
struct Field {
  std::size_t offset;
  std::size_t width;
};
constexpr Field kTitle{3, 30};
constexpr Field kArtist{33, 30};
constexpr Field kAlbum{63, 30};
constexpr Field kYear{93, 4};
constexpr Field kComment{97, 29};
constexpr Field kComment11{97, 28};  // ID3v1.1: byte 125 is the zero in front of the track
constexpr Field kComment10{97, 30};  // ID3v1.0: no track byte
constexpr std::size_t kTrack = 126;
constexpr std::size_t kGenre = 127;
constexpr std::uint8_t kNoGenre = 255;

std::string ReadField(const std::uint8_t* trailer, Field field) {
  const auto* begin = trailer + field.offset;
  const std::size_t len = ::strnlen(reinterpret_cast<const char*>(begin), field.width);
  return common::Trim(detail::Latin1ToUtf8({begin, len}));
}

// Pad-or-truncate: a text that fills the field has no terminator.
void WriteField(std::uint8_t* trailer, Field field, std::string_view text) {
  const Bytes latin1 = detail::Utf8ToLatin1(text);
  std::copy_n(latin1.begin(), std::min(latin1.size(), field.width), trailer + field.offset);
}

// The usual text-to-integer conversion of the program's settings and fields:
// leading blanks, an optional sign, then decimal digits, or hexadecimal
// digits after "$", "x", "X" or "0x". Anything else, or no digits, is not a
// number; so is a value outside 32 bits.
std::optional<std::int64_t> TextToInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    if (value > 0xFFFFFFFFll) return std::nullopt;
  }
  // Hexadecimal covers all 32 bits and wraps like the conversion it
  // follows ("$FFFFFFFF" is -1); decimal must fit a signed 32-bit number.
  if (base == 16) value = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  else if (value > (negative ? 2147483648ll : 2147483647ll)) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

std::optional<ID3V1Fields> ReadID3V1Trailer(Stream& stream) {
  const std::uint64_t size = stream.Size();
  if (size < kTrailerSize) return std::nullopt;
  std::uint8_t trailer[kTrailerSize];
  stream.SetPosition(size - kTrailerSize);
  stream.ReadBuffer(trailer, kTrailerSize);
  if (std::memcmp(trailer, "TAG", 3) != 0) return std::nullopt;

  // ID3v1.1 keeps the track in byte 126 behind a zero byte 125; a non-zero
  // byte 125 is an ID3v1.0 trailer whose comment runs to byte 126.
  const bool hasTrack = trailer[kComment.offset + kComment.width - 1] == 0;
  ID3V1Fields fields;
  fields.Title = ReadField(trailer, kTitle);
  fields.Artist = ReadField(trailer, kArtist);
  fields.Album = ReadField(trailer, kAlbum);
  fields.Year = ReadField(trailer, kYear);
  fields.Comment = ReadField(trailer, hasTrack ? kComment : kComment10);
  if (hasTrack) fields.Track = trailer[kTrack];
  fields.Genre = trailer[kGenre];
  return fields;
}

void TID3Engine::ReadID3V1Tag() {
  if (!FActive || !FFile) return;
  const std::optional<ID3V1Fields> fields = ReadID3V1Trailer(*FFile);
  if (!fields) return;
  SetAlbum(fields->Album);
  SetArtist(fields->Artist);
  SetTitle(fields->Title);
  SetYear(fields->Year);
  AddComment("MAIN", fields->Comment, "ENG");
  SetTrack(std::to_string(fields->Track.value_or(0)));
  if (fields->Genre < ID3V1Genres.size()) SetGenre(ID3V1Genres[fields->Genre]);

  // The next write carries an extended header that marks the tag as an
  // update, and room to grow.
  Header.ExtendedHeaderPresent = true;
  Header.ExtendedHeader.TagIsAnUpdate = true;
  SetPadding(250);
}

std::array<std::uint8_t, kID3V1Size> RenderID3V1Trailer(const ID3V1Fields& fields) {
  std::array<std::uint8_t, kID3V1Size> trailer{};
  std::memcpy(trailer.data(), "TAG", 3);
  WriteField(trailer.data(), kTitle, fields.Title);
  WriteField(trailer.data(), kArtist, fields.Artist);
  WriteField(trailer.data(), kAlbum, fields.Album);
  WriteField(trailer.data(), kYear, fields.Year);
  WriteField(trailer.data(), fields.Track ? kComment11 : kComment10, fields.Comment);
  if (fields.Track) trailer[kTrack] = *fields.Track;
  trailer[kGenre] = fields.Genre;
  return trailer;
}

namespace {

// A genre name as a key: letters and digits only, case folded, so "Hip-Hop",
// "hip hop" and "Hip - Hop" are one genre.
std::string GenreKey(std::string_view name) {
  std::string key;
  for (char c : name)
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) key += common::AsciiLower(c);
  return key;
}

}  // namespace

std::uint8_t ID3V1GenreNumber(std::string_view genre) {
  // A number in parentheses: "(17) Rock" is 17. Otherwise the name from the
  // list ("Rock" is 17), and 255, which readers take for no genre, for
  // anything else: 0 would claim Blues.
  const std::size_t open = genre.find('(');
  const std::size_t close = genre.find(')');
  if (open != std::string_view::npos && close != std::string_view::npos) {
    const std::optional<std::int64_t> n =
        close > open ? TextToInteger(genre.substr(open + 1, close - open - 1)) : std::nullopt;
    return n && *n >= 0 && *n <= 255 ? static_cast<std::uint8_t>(*n) : kNoGenre;
  }
  const std::string key = GenreKey(genre);
  if (key.empty()) return kNoGenre;
  for (std::size_t i = 0; i < ID3V1Genres.size(); ++i) {
    const std::string_view listed = ID3V1Genres[i];
    if (GenreKey(listed.substr(listed.find(' ') + 1)) == key) return static_cast<std::uint8_t>(i);
  }
  return kNoGenre;
}

ID3V1Fields TID3Engine::ID3V1FieldsOf() const {
  ID3V1Fields fields;
  fields.Title = Title();
  fields.Artist = Artist();
  fields.Album = Album();
  fields.Year = Year();
  // The comment is never written.
  // A track "n/total", as albums are numbered, is track n; one the byte
  // cannot hold is no track (0), never the number's low byte.
  const std::string track = Track();
  const std::optional<std::int64_t> number = TextToInteger(std::string_view(track).substr(0, track.find('/')));
  fields.Track = number && *number >= 0 && *number <= 255 ? static_cast<std::uint8_t>(*number) : 0;
  fields.Genre = ID3V1GenreNumber(Genre());
  return fields;
}

std::array<std::uint8_t, kID3V1Size> TID3Engine::RenderID3V1() const {
  return RenderID3V1Trailer(ID3V1FieldsOf());
}

void TID3Engine::WriteID3V1Tag() {
  if (!FActive) return;
  CheckFile();
  CheckWritable();
  const std::uint64_t size = FFile->Size();
  std::uint64_t at = size;
  if (size >= kTrailerSize) {
    std::uint8_t old[kTrailerSize];
    FFile->SetPosition(size - kTrailerSize);
    FFile->ReadBuffer(old, kTrailerSize);
    // Replace the old trailer, unless those bytes are the end of the ID3v2
    // tag (a file with little or no audio): overwriting them would damage it.
    if (std::memcmp(old, "TAG", 3) == 0 && size - kTrailerSize >= FTagOffset + FTagLength) at = size - kTrailerSize;
  }
  const auto trailer = RenderID3V1();
  FFile->SetPosition(at);
  FFile->Write(trailer.data(), trailer.size());
}

}  // namespace id3
