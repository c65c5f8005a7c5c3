// The tags of one piece of music, whatever carried them: a WAV's INFO list, a
// Broadcast WAV's bext chunk, an id3 chunk, AIFF text chunks, FLAC's Vorbis
// comments and pictures, the window's tag boxes or wav2mp3's options.
//
//   common::TagModel tags;
//   tags[common::TagField::Title] = "Opening";
//   tags[common::TagField::Track] = "1/8";
//   tags.Extra.push_back({"ORIGINATOR", "Zoom H4n"});   // becomes TXXX:ORIGINATOR
//
// The source readers fill it, the job merges it with what the user typed, and
// the tag policy turns it into ID3 frames; none of them needs the others'
// formats. A field is text in UTF-8; several values of one field (two artists
// in a FLAC) are kept apart by a NUL, as ID3v2.4 separates them, and an empty
// field means "not given".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common {

enum class TagField {
  Title,
  Artist,
  Album,
  AlbumArtist,
  Track,  // "k" or "k/n"
  Disc,   // "k" or "k/n"
  Date,   // ISO 8601 as far as known: "2024", "2024-05-01", "2024-05-01T10:00"
  Genre,
  Composer,
  Comment,
  Copyright,
  Isrc,
  Bpm,
};
inline constexpr std::size_t kTagFieldCount = static_cast<std::size_t>(TagField::Bpm) + 1;

// The field's name in messages, the dry run and the window's table.
constexpr std::string_view TagFieldName(TagField field) {
  constexpr std::array<std::string_view, kTagFieldCount> kNames = {
      "title", "artist",  "album",   "album artist", "track", "disc", "date",
      "genre", "composer", "comment", "copyright",    "ISRC",  "BPM"};
  return kNames[static_cast<std::size_t>(field)];
}

// Picture types as ID3v2 APIC and FLAC PICTURE number them.
inline constexpr std::uint8_t kPictureOther = 0;
inline constexpr std::uint8_t kPictureFrontCover = 3;

struct TagPicture {
  std::uint8_t Type = kPictureFrontCover;
  std::string Mime;  // "image/jpeg", "image/png"...; empty when the source named none
  std::string Description;
  std::vector<std::uint8_t> Data;

  bool operator==(const TagPicture&) const = default;
};

// A value with no field of its own, kept under the name its source gave it
// (written as a TXXX frame of that description).
struct UserText {
  std::string Name;
  std::string Value;

  bool operator==(const UserText&) const = default;
};

// An ID3v2 frame carried as it is, from a source's own ID3 tag (a WAV's id3
// chunk): a frame no field or user text stands for (TPUB, USLT, a comment
// with a description, WXXX, POPM, PRIV, CHAP...). The body is the frame's
// payload in its ID3v2.4 form.
struct RawFrame {
  std::string Id;
  std::vector<std::uint8_t> Body;

  bool operator==(const RawFrame&) const = default;
};

// A chapter of a long recording (a podcast's segment, a mix's track),
// written as an ID3 CHAP frame.
struct Chapter {
  std::uint32_t StartMs = 0, EndMs = 0;
  std::string Title;

  bool operator==(const Chapter&) const = default;
};

struct TagModel {
  std::array<std::string, kTagFieldCount> Fields;
  std::vector<UserText> Extra;
  std::vector<TagPicture> Pictures;
  std::vector<RawFrame> Frames;
  std::vector<Chapter> Chapters;  // in time order
  // What the source holds that could not be read and is left out, each as
  // the notice names it ("a damaged FLAC picture block"); none of it makes
  // the source's tags any less empty.
  std::vector<std::string> Unreadable;

  std::string& operator[](TagField field) { return Fields[static_cast<std::size_t>(field)]; }
  const std::string& operator[](TagField field) const {
    return Fields[static_cast<std::size_t>(field)];
  }
  bool Empty() const {
    for (const std::string& f : Fields)
      if (!f.empty()) return false;
    return Extra.empty() && Pictures.empty() && Frames.empty() && Chapters.empty();
  }

  bool operator==(const TagModel&) const = default;
};

}  // namespace common
