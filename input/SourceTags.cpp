#include "input/SourceTags.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/Ascii.h"
#include "common/ByteIO.h"
#include "common/FileIO.h"
#include "common/Utf8.h"
#include "id3/CommentFrame.h"
#include "id3/ID3Engine.h"
#include "id3/PictureFrame.h"
#include "id3/UserTextFrame.h"
#include "input/detail/TagChunks.h"
#include "input/detail/WavLayout.h"

namespace input {

using common::IsDigits;
using common::TagField;
using common::TagModel;

namespace detail {
namespace {

// No single block of metadata is read past this; a cover of a few MB fits.
constexpr std::uint32_t kMaxBlock = 32u << 20;
// A damaged file can chain a chunk every 8 bytes; the walks stop somewhere.
constexpr int kMaxChunks = 10000;

std::string Trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string Repaired(std::string text) { return common::RepairUtf8(text); }

std::string Text(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A field keeps the first value given for it.
void Give(TagModel& tags, TagField field, std::string value) {
  if (!value.empty() && tags[field].empty()) tags[field] = Repaired(std::move(value));
}

// Several values under one name are kept apart by a NUL, as in a field.
void AddExtra(TagModel& tags, std::string name, std::string value) {
  if (name.empty() || value.empty()) return;
  name = Repaired(std::move(name));
  value = Repaired(std::move(value));
  for (common::UserText& e : tags.Extra) {
    if (e.Name != name) continue;
    std::string_view rest = e.Value;
    for (;;) {
      const auto cut = rest.find('\0');
      if (rest.substr(0, cut) == value) return;
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
    e.Value += '\0';
    e.Value += value;
    return;
  }
  tags.Extra.push_back({std::move(name), value});
}

// "k" and "n" as a track or disc field: "k/n", or "k" alone.
std::string Numbered(const std::string& number, const std::string& total) {
  if (number.empty() || total.empty() || number.find('/') != std::string::npos) return number;
  return number + "/" + total;
}

// bext keeps "yyyy:mm:dd" (some writers use '-') and "hh:mm:ss".
std::string BextDate(const std::string& date, const std::string& time) {
  if (date.size() != 10 || !IsDigits(date.substr(0, 4)) || !IsDigits(date.substr(5, 2)) || !IsDigits(date.substr(8, 2)))
    return {};
  std::string iso = date.substr(0, 4) + "-" + date.substr(5, 2) + "-" + date.substr(8, 2);
  if (time.size() == 8 && IsDigits(time.substr(0, 2)) && IsDigits(time.substr(3, 2)) && IsDigits(time.substr(6, 2)))
    iso += "T" + time.substr(0, 2) + ":" + time.substr(3, 2) + ":" + time.substr(6, 2);
  return iso;
}

// RIFF INFO ids (as Microsoft's RIFF format defines the INFO list) with a
// field of their own. ISRC there is the "source", not a recording code, so
// it stays a user text like every id not listed.
struct NamedField {
  const char* name;
  TagField field;
};
constexpr NamedField kInfoIds[] = {
    {"INAM", TagField::Title}, {"IART", TagField::Artist},    {"IPRD", TagField::Album},
    {"ICRD", TagField::Date},  {"IGNR", TagField::Genre},     {"ICMT", TagField::Comment},
    {"ITRK", TagField::Track}, {"IPRT", TagField::Track},     {"ICOP", TagField::Copyright},
};

// ID3v2.4 text frames with a field of their own.
constexpr NamedField kId3Ids[] = {
    {"TIT2", TagField::Title},     {"TPE1", TagField::Artist}, {"TALB", TagField::Album},
    {"TPE2", TagField::AlbumArtist}, {"TRCK", TagField::Track}, {"TPOS", TagField::Disc},
    {"TDRC", TagField::Date},      {"TCON", TagField::Genre},  {"TCOM", TagField::Composer},
    {"TCOP", TagField::Copyright}, {"TSRC", TagField::Isrc},   {"TBPM", TagField::Bpm},
};

// Vorbis comment names (case-insensitive) with a field of their own; the
// totals are joined to their numbers.
constexpr NamedField kVorbisNames[] = {
    {"TITLE", TagField::Title},       {"ARTIST", TagField::Artist},      {"ALBUM", TagField::Album},
    {"ALBUMARTIST", TagField::AlbumArtist}, {"ALBUM ARTIST", TagField::AlbumArtist},
    {"TRACKNUMBER", TagField::Track}, {"DISCNUMBER", TagField::Disc},    {"DATE", TagField::Date},
    {"GENRE", TagField::Genre},       {"COMPOSER", TagField::Composer},  {"COMMENT", TagField::Comment},
    {"COPYRIGHT", TagField::Copyright}, {"ISRC", TagField::Isrc},        {"BPM", TagField::Bpm},
};

// The field a table gives a name, if any.
template <std::size_t N>
std::optional<TagField> FieldNamed(const NamedField (&table)[N], std::string_view name) {
  for (const NamedField& row : table)
    if (name == row.name) return row.field;
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> ReadBlock(const ReadAtFn& readAt, std::uint64_t offset,
                                                   std::uint64_t size, std::uint64_t fileSize) {
  if (size > kMaxBlock || offset > fileSize || size > fileSize - offset) return std::nullopt;
  std::vector<std::uint8_t> body(size);
  if (readAt(offset, body) != body.size()) return std::nullopt;
  return body;
}

// Whether a picture's bytes are an image cut short: a JPEG (ITU T.81 B.1)
// whose segments or scan run out before its end marker, or a PNG (ISO 15948
// 5.3) whose chunks run out before IEND. Other bytes are taken as they are.
bool IsCutPicture(std::span<const std::uint8_t> data) {
  constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (data.size() >= 8 && std::equal(std::begin(kPng), std::end(kPng), data.begin())) {
    std::size_t pos = 8;
    while (pos + 12 <= data.size()) {
      const std::uint64_t length = common::ReadU32BE(data.data() + pos);
      if (std::memcmp(data.data() + pos + 4, "IEND", 4) == 0) return false;
      pos += 12 + length;
    }
    return true;
  }
  if (data.size() < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF) return false;
  std::size_t pos = 2;
  for (;;) {
    while (pos < data.size() && data[pos] == 0xFF && pos + 1 < data.size() && data[pos + 1] == 0xFF) ++pos;
    if (pos + 2 > data.size() || data[pos] != 0xFF) return true;
    const std::uint8_t marker = data[pos + 1];
    if (marker == 0xD9) return false;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (pos + 4 > data.size()) return true;
    pos += 2 + common::ReadU16BE(data.data() + pos + 2);
    if (marker != 0xDA) continue;
    // The scan's coded bytes run to the next marker: 0xFF not followed by
    // a stuffed zero or a restart marker.
    for (; pos + 1 < data.size(); ++pos)
      if (data[pos] == 0xFF && data[pos + 1] != 0x00 && !(data[pos + 1] >= 0xD0 && data[pos + 1] <= 0xD7)) break;
    if (pos + 1 >= data.size()) return true;
  }
}

// A picture goes into the model whole, or only its notice does.
void AddPicture(TagModel& tags, common::TagPicture picture, const char* where) {
  if (IsCutPicture(picture.Data)) {
    tags.Unreadable.push_back(std::string("a picture cut short (") + where + ")");
    return;
  }
  tags.Pictures.push_back(std::move(picture));
}

}  // namespace

std::string LegacyText(std::span<const std::uint8_t> bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), 0);
  return Trimmed(Repaired(std::string(bytes.begin(), end)));
}

namespace {

// A RIFF chunk or INFO id: four printable ASCII characters, the first no
// space.
bool IsFourCC(std::span<const std::uint8_t> id) {
  return id.size() == 4 && id[0] != ' ' &&
         std::all_of(id.begin(), id.end(), [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

// Software that wrote the source: it describes the source's encoding, not
// the MP3's (whose encoded-by field names this program).
bool IsSoftwareField(std::string_view name) {
  return name == "ISFT" || name == "ENCODER" || name == "ENCODED_BY" || name == "ENCODEDBY" ||
         name == "ENCODER_OPTIONS" || name == "ENCODING";
}

// Values joined under their names as AddExtra joins them, in one pass: an
// INFO list of a hundred thousand entries (a damaged or hostile file) costs
// no more than it holds.
class ExtraJoiner {
 public:
  explicit ExtraJoiner(TagModel& tags) : tags_(tags) {
    for (std::size_t i = 0; i < tags.Extra.size(); ++i) {
      index_.emplace(tags.Extra[i].Name, i);
      std::string_view rest = tags.Extra[i].Value;
      for (;;) {
        const auto cut = rest.find('\0');
        seen_[i].emplace(rest.substr(0, cut));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
      }
    }
  }
  void Add(const std::string& name, const std::string& value) {
    if (name.empty() || value.empty()) return;
    const auto [it, added] = index_.emplace(name, tags_.Extra.size());
    if (added) {
      tags_.Extra.push_back({name, value});
      seen_[it->second].emplace(value);
      return;
    }
    if (!seen_[it->second].emplace(value).second) return;
    std::string& joined = tags_.Extra[it->second].Value;
    joined += '\0';
    joined += value;
  }

 private:
  TagModel& tags_;
  std::unordered_map<std::string, std::size_t> index_;
  std::unordered_map<std::size_t, std::unordered_set<std::string>> seen_;
};

}  // namespace

void ReadInfoList(std::span<const std::uint8_t> body, TagModel& tags) {
  if (body.size() < 4 || std::memcmp(body.data(), "INFO", 4) != 0) return;
  ExtraJoiner extra(tags);
  std::size_t pos = 4;
  while (pos + 8 <= body.size() && IsFourCC(body.subspan(pos, 4))) {
    const std::uint32_t size = common::ReadU32LE(body.data() + pos + 4);
    const std::size_t start = pos + 8;
    const std::size_t length = std::min<std::size_t>(size, body.size() - start);
    const std::string id = Text(body.subspan(pos, 4));
    // A string without its NUL runs to its end, or to the chunk's.
    std::string text = LegacyText(body.subspan(start, length));
    if (const auto field = FieldNamed(kInfoIds, id)) Give(tags, *field, std::move(text));
    else if (!IsSoftwareField(id)) extra.Add(id, text);
    if (length < size) break;
    std::size_t next = start + size + (size & 1u);
    // Writers that leave out the pad byte after an odd size put the next id
    // right after the string.
    if ((size & 1u) && next + 4 <= body.size() && !IsFourCC(body.subspan(next, 4)) &&
        IsFourCC(body.subspan(next - 1, 4)))
      --next;
    pos = next;
  }
}

void ReadBext(std::span<const std::uint8_t> body, TagModel& tags) {
  // EBU Tech 3285: fixed fields, then the coding history to the end.
  constexpr std::size_t kHistory = 602;
  if (body.size() < 338) return;
  const auto field = [&](std::size_t at, std::size_t n) { return LegacyText(body.subspan(at, n)); };
  const std::string description = field(0, 256);
  if (tags[TagField::Comment].empty()) Give(tags, TagField::Comment, description);
  else if (description != tags[TagField::Comment]) AddExtra(tags, "DESCRIPTION", description);
  AddExtra(tags, "ORIGINATOR", field(256, 32));
  AddExtra(tags, "ORIGINATOR_REFERENCE", field(288, 32));
  Give(tags, TagField::Date, BextDate(field(320, 10), field(330, 8)));
  if (body.size() > kHistory) AddExtra(tags, "CODING_HISTORY", field(kHistory, body.size() - kHistory));
}

namespace {

// Frames of a source's tag that are not carried: the software that wrote
// the source (the MP3's encoded-by field names this program), the older
// date frames the date field already holds, and frames that describe the
// source's own MPEG stream (its seek points, its frame table), wrong for
// any other.
constexpr std::string_view kNotCarried[] = {"TSSE", "TENC", "TDAT", "TIME", "TRDA", "MLLT", "SEEK", "ASPI"};

bool IsNotCarried(std::string_view id) {
  return std::find(std::begin(kNotCarried), std::end(kNotCarried), id) != std::end(kNotCarried);
}

// A frame ID as the standard spells them: four capital letters or digits.
bool IsFrameId(std::string_view id) {
  return id.size() == 4 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

}  // namespace

void ReadId3Tag(std::span<const std::uint8_t> tag, TagModel& tags) {
  id3::TID3Engine engine;
  try {
    // The engine's own parse: resynchronisation, the 2.3 and 2.2 layouts
    // upgraded, compressed frames inflated.
    engine.LoadFromBytes(tag);
    if (engine.TagLength() == 0) tags.Unreadable.push_back("an ID3v2 tag block that holds no tag");
  } catch (const std::exception&) {
    // A tag that does not parse gives what was read before the damage.
    tags.Unreadable.push_back("the rest of a damaged ID3v2 tag");
  }
  std::string year;
  for (int i = 0; i < engine.Frames.Count(); ++i) {
    const id3::TID3Frames_Item& frame = engine.Frames.Items(i);
    const std::string id = frame.Name();
    if (frame.Opaque() || !IsFrameId(id) || frame.DataSize() == 0 || IsNotCarried(id)) continue;
    if (const auto field = FieldNamed(kId3Ids, id)) {
      Give(tags, *field, frame.AsText());
      continue;
    }
    if (id == "TYER") {
      year = frame.AsText();
      continue;
    }
    if (id == "TXXX") {
      // A value under a name is a user text like any source's; one without
      // a name is carried as the frame it is.
      const auto f = id3::ReadUserTextFrame(frame);
      if (!f) continue;
      if (!f->Description.empty()) {
        AddExtra(tags, f->Description, f->Value);
        continue;
      }
    } else if (id == "COMM") {
      // The first comment without a description is the comment field (the
      // frame is kept beside it for its language); the others stay frames.
      const auto f = id3::ReadCommentFrame(frame);
      if (f && f->Description.empty() && tags[TagField::Comment].empty()) Give(tags, TagField::Comment, f->Text);
    } else if (id == "APIC") {
      if (auto f = id3::ReadPictureFrame(frame); f && !f->Picture.empty())
        AddPicture(tags, {f->PictureType, Repaired(f->MimeType), Repaired(f->Description), std::move(f->Picture)},
                   "an APIC frame");
      else
        tags.Unreadable.push_back("a damaged APIC frame");
      continue;
    }
    tags.Frames.push_back({id, frame.Data.Content()});
  }
  Give(tags, TagField::Date, year);
}

void ReadVorbisComment(std::span<const std::uint8_t> body, TagModel& tags) {
  std::array<std::vector<std::string>, common::kTagFieldCount> values;
  std::string trackTotal, discTotal, description, year;
  try {
    common::ByteReader r(body);
    r.Skip(r.U32LE());  // the vendor string
    for (std::uint32_t n = r.U32LE(); n > 0 && !r.AtEnd(); --n) {
      const std::string entry = Text(r.Span(r.U32LE()));
      const auto eq = entry.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      std::string name = entry.substr(0, eq);
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      std::string value = Repaired(Trimmed(entry.substr(eq + 1)));
      if (value.empty()) continue;
      if (const auto field = FieldNamed(kVorbisNames, name)) values[static_cast<std::size_t>(*field)].push_back(value);
      else if (name == "TRACKTOTAL" || name == "TOTALTRACKS") trackTotal = value;
      else if (name == "DISCTOTAL" || name == "TOTALDISCS") discTotal = value;
      else if (name == "DESCRIPTION") description = value;
      else if (name == "YEAR") year = value;
      else if (!IsSoftwareField(name)) AddExtra(tags, name, value);
    }
  } catch (const common::ShortRead&) {
    // A block cut short gives the comments before the cut.
  }
  for (std::size_t f = 0; f < values.size(); ++f) {
    std::string joined;
    for (const std::string& v : values[f]) {
      if (!joined.empty()) joined += '\0';
      joined += v;
    }
    Give(tags, static_cast<TagField>(f), std::move(joined));
  }
  tags[TagField::Track] = Numbered(tags[TagField::Track], trackTotal);
  tags[TagField::Disc] = Numbered(tags[TagField::Disc], discTotal);
  if (tags[TagField::Comment].empty()) Give(tags, TagField::Comment, description);
  else AddExtra(tags, "DESCRIPTION", description);
  Give(tags, TagField::Date, year);
}

void ReadFlacPicture(std::span<const std::uint8_t> body, TagModel& tags) {
  try {
    common::ByteReader r(body);
    common::TagPicture picture;
    const std::uint32_t type = r.U32BE();
    picture.Type = static_cast<std::uint8_t>(type <= 20 ? type : common::kPictureOther);
    picture.Mime = Repaired(Text(r.Span(r.U32BE())));
    picture.Description = Repaired(Text(r.Span(r.U32BE())));
    r.Skip(16);  // width, height, depth, colours
    const auto data = r.Span(r.U32BE());
    if (data.empty()) return;
    picture.Data.assign(data.begin(), data.end());
    AddPicture(tags, std::move(picture), "a FLAC picture block");
  } catch (const common::ShortRead&) {
    // A length that runs past the block (a MIME length of 0xFFFFFFFF).
    tags.Unreadable.push_back("a damaged FLAC picture block");
  }
}

namespace {

// 'id3 ' or 'ID3 ': a whole ID3v2 tag in a chunk of a WAV or an AIFF.
bool IsId3Chunk(std::string_view id) { return id == "id3 " || id == "ID3 "; }

void ReadWavTags(const ReadAtFn& readAt, std::uint64_t fileSize, TagModel& tags) {
  const WavLayout layout = ReadWavLayout(readAt, fileSize);
  // One order whatever the chunks' order in the file: the id3 chunk, the
  // richest, first; bext's date only when nothing else gives one.
  for (const char* wanted : {"id3", "LIST", "bext"}) {
    for (const TagChunk& chunk : layout.tagChunks) {
      if (IsId3Chunk(chunk.id) ? std::string_view(wanted) != "id3" : chunk.id != wanted) continue;
      const auto body = ReadBlock(readAt, chunk.offset, chunk.size, fileSize);
      if (!body) {
        tags.Unreadable.push_back("an unreadable '" + chunk.id + "' chunk");
        continue;
      }
      if (chunk.id == "LIST") ReadInfoList(*body, tags);
      else if (chunk.id == "bext") ReadBext(*body, tags);
      else ReadId3Tag(*body, tags);
    }
  }
}

// AIFF and AIFF-C (Apple's "Audio Interchange File Format" 1.3): big-endian
// chunks padded to even sizes.
void ReadAiffTags(const ReadAtFn& readAt, std::uint64_t fileSize, TagModel& tags) {
  struct Found {
    std::string id;
    std::vector<std::uint8_t> body;
  };
  std::vector<Found> found;
  std::uint64_t pos = 12;
  std::uint8_t header[8];
  for (int n = 0; n < kMaxChunks && pos + 8 <= fileSize && readAt(pos, header) == 8; ++n) {
    const std::string id = Text(std::span(header, 4));
    const std::uint32_t size = common::ReadU32BE(header + 4);
    if (id == "NAME" || id == "AUTH" || id == "(c) " || id == "ANNO" || IsId3Chunk(id)) {
      if (auto body = ReadBlock(readAt, pos + 8, std::min<std::uint64_t>(size, fileSize - pos - 8), fileSize))
        found.push_back({id, std::move(*body)});
    }
    pos += 8 + std::uint64_t(size) + (size & 1u);
  }
  for (const Found& f : found)
    if (IsId3Chunk(f.id)) ReadId3Tag(f.body, tags);
  std::string notes;
  for (const Found& f : found) {
    const std::string text = LegacyText(f.body);
    if (f.id == "NAME") Give(tags, TagField::Title, text);
    else if (f.id == "AUTH") Give(tags, TagField::Artist, text);
    else if (f.id == "(c) ") Give(tags, TagField::Copyright, text);
    else if (f.id == "ANNO" && !text.empty()) notes += (notes.empty() ? "" : std::string(1, '\0')) + text;
  }
  Give(tags, TagField::Comment, std::move(notes));
}

// An ID3v2 tag at offset; returns where it ends (the header, the frames and
// a footer), or offset when there is none.
std::uint64_t ReadLeadingId3(const ReadAtFn& readAt, std::uint64_t offset, std::uint64_t fileSize,
                             TagModel& tags) {
  std::uint8_t header[10];
  if (readAt(offset, header) != sizeof header || std::memcmp(header, "ID3", 3) != 0) return offset;
  const std::uint64_t size = 10 + common::ReadSyncSafe32(header + 6) + ((header[5] & 0x10) ? 10 : 0);
  if (auto tag = ReadBlock(readAt, offset, size, fileSize)) ReadId3Tag(*tag, tags);
  return offset + size;
}

// FLAC (RFC 9639, "File-level metadata"): "fLaC", then metadata blocks, each
// with a last-block flag, a type and a 24-bit big-endian length.
void ReadFlacTags(const ReadAtFn& readAt, std::uint64_t offset, std::uint64_t fileSize, TagModel& tags) {
  constexpr int kVorbisComment = 4;
  constexpr int kPicture = 6;
  std::uint64_t pos = offset + 4;
  std::uint8_t header[4];
  for (int n = 0; n < kMaxChunks && readAt(pos, header) == sizeof header; ++n) {
    const int type = header[0] & 0x7F;
    const std::uint32_t size = (std::uint32_t(header[1]) << 16) | (header[2] << 8) | header[3];
    if (type == kVorbisComment || type == kPicture) {
      if (auto body = ReadBlock(readAt, pos + 4, size, fileSize)) {
        if (type == kVorbisComment) ReadVorbisComment(*body, tags);
        else ReadFlacPicture(*body, tags);
      } else {
        tags.Unreadable.push_back(type == kPicture ? "an unreadable FLAC picture block"
                                                   : "an unreadable FLAC comment block");
      }
    }
    if ((header[0] & 0x80) != 0 || type == 127) break;
    pos += 4 + std::uint64_t(size);
  }
}

}  // namespace
}  // namespace detail

TagModel ReadSourceTags(const ReadAtFn& readAt, std::uint64_t fileSize) {
  TagModel tags;
  std::uint8_t head[12] = {};
  const std::size_t got = readAt(0, head);
  const auto at = [&](std::size_t offset, const char* text) {
    return got >= offset + 4 && std::memcmp(head + offset, text, 4) == 0;
  };
  if (at(0, "RIFF") && at(8, "WAVE")) {
    detail::ReadWavTags(readAt, fileSize, tags);
  } else if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) {
    detail::ReadAiffTags(readAt, fileSize, tags);
  } else {
    // Some taggers put an ID3v2 tag in front of a FLAC stream.
    const std::uint64_t flac = detail::ReadLeadingId3(readAt, 0, fileSize, tags);
    std::uint8_t marker[4];
    if (readAt(flac, marker) == sizeof marker && std::memcmp(marker, "fLaC", 4) == 0)
      detail::ReadFlacTags(readAt, flac, fileSize, tags);
  }
  return tags;
}

TagModel ReadSourceTags(const std::string& fileName) {
  const common::UniqueFd fd = common::OpenFile(fileName, O_RDONLY);
  if (!fd.IsOpen())
    throw InputError("cannot open '" + fileName + "' for reading: " + common::ErrnoText());
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || S_ISDIR(st.st_mode))
    throw InputError("cannot read '" + fileName + "': " + common::ErrnoText());
  return ReadSourceTags(ReadAtFd(fd.Get()), static_cast<std::uint64_t>(st.st_size));
}

}  // namespace input
