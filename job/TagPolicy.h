// Which ID3v2.4 frames an encoded file gets from its tags: the boxes'
// fields, or the tag model the job planned from the source and the boxes
// (job/SourceTags.h).
//
// A field left empty leaves its frame out. The year goes in twice: as TYER, and
// as TDRC, the 2.4 recording time that TagLib-based players read (they show
// no year for TYER alone). The comment has no description and the language
// "NLD"; the encoded-by field names the program. After those come TPE2 album
// artist and TPOS disc (frames ID3v2.3 has too), the fields the boxes do not
// have (TCOP, TSRC, TBPM), a TXXX frame for each value kept under its source's name, the
// cover, and the source's other pictures as they are.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/TagModel.h"
#include "job/TagFormat.h"

namespace id3 {
class TID3Engine;
}

namespace job {

struct TagFields {
  std::string Title;
  std::string Artist;
  std::string Album;
  std::string Year;
  std::string Genre;
  std::string Composer;
  std::string Comment;
  std::string Track;  // "n/total"; empty for none
  std::string AlbumArtist;
  std::string Disc;  // "n" or "n/total"; empty for none
  std::string Isrc;  // a track's recording code (a cue sheet's ISRC)

  bool operator==(const TagFields&) const = default;
};

// One text frame the policy writes, by its frame ID.
struct PlannedFrame {
  std::string Id;
  std::string Text;

  bool operator==(const PlannedFrame&) const = default;
};

inline constexpr char kCommentLanguage[] = "NLD";

// The text frames, in the order they are set; the comment is not among them.
std::vector<PlannedFrame> TextFramesFor(const common::TagModel& tags, const std::string& encodedBy);
std::vector<PlannedFrame> TextFramesFor(const TagFields& fields, const std::string& encodedBy);

// Sets the frames, the comment and, when given, the JPEG cover (of that
// picture type) on an active tag; the caller commits.
void ApplyTags(id3::TID3Engine& tag, const common::TagModel& tags, const std::string& encodedBy,
               std::span<const std::uint8_t> coverJpeg, std::uint8_t coverType = 0);
void ApplyTags(id3::TID3Engine& tag, const TagFields& fields, const std::string& encodedBy,
               std::span<const std::uint8_t> coverJpeg, std::uint8_t coverType = 0);

// The tag as the engine writes it at the start of an MP3, padding sized by
// the audio to come included, and for ID3v2.3 the ID3v1 trailer that goes
// after the audio: the bytes a file written in one pass begins and ends with.
struct RenderedTag {
  std::vector<std::uint8_t> Leading;
  std::vector<std::uint8_t> Trailing;
};
RenderedTag RenderTag(const common::TagModel& fields, const std::string& encodedBy,
                      std::span<const std::uint8_t> coverJpeg, TagFormat format, std::uint64_t audioBytes);

}  // namespace job
