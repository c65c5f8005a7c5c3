// Which ID3v2.4 frames an encoded file gets from its tags: the boxes'
// fields, or the tag model the job planned from the source and the boxes
// (job/SourceTags.h).
//
// A field left empty leaves its frame out. The date goes into TDRC, the 2.4
// recording time, whole; a year alone also into TYER, which older readers
// show (a full date there would hide the day and month from readers that
// prefer TYER, so it gets none; ID3v2.3 output splits TDRC into TYER and
// TDAT). The comment has no description and the language "NLD", or the
// language of the source's own comment it stands for; the encoded-by field
// names the program. After those come TPE2 album artist and TPOS disc
// (frames ID3v2.3 has too), the fields the boxes do not have (TCOP, TSRC,
// TBPM), a TXXX frame for each value kept under its source's name, the
// frames carried from the source as they are, the cover, and the source's
// other pictures as they are.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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

// A date typed for the tag: a year or an ISO 8601 date, yyyy, yyyy-MM or
// yyyy-MM-dd, a real day of a real month. "" when the text is one (or is
// empty, which gives no date), else the rule to show beside the value.
std::string DateRule(std::string_view text);
// The forms the rule names, for a line too short for the whole rule.
inline constexpr char kDateForms[] = "yyyy, yyyy-MM or yyyy-MM-dd";

// The text frames, in the order they are set; the comment is not among them.
std::vector<PlannedFrame> TextFramesFor(const common::TagModel& tags, const std::string& encodedBy);
std::vector<PlannedFrame> TextFramesFor(const TagFields& fields, const std::string& encodedBy);

// The cover a tag gets, made a JPEG: the picture given to the run (type 0,
// Other, as the program has always written it), one found beside the
// sources (3, front cover) or the source's own (its type and description).
struct TagCover {
  std::vector<std::uint8_t> Jpeg;
  std::uint8_t Type = common::kPictureOther;
  std::string Description;
};

// Sets the frames, the comment and, when given, the cover on an active tag;
// the caller commits.
void ApplyTags(id3::TID3Engine& tag, const common::TagModel& tags, const std::string& encodedBy,
               const TagCover& cover = {});
void ApplyTags(id3::TID3Engine& tag, const TagFields& fields, const std::string& encodedBy,
               const TagCover& cover = {});

// The IDs of the carried frames the format has no form for ("RVA2" in
// ID3v2.3), each once, in their order: the tag goes without them, and the
// dry run and the run's note name them.
std::vector<std::string> FramesNotCarried(const common::TagModel& tags, TagFormat format);
// "not carried: RVA2, EQU2 (ID3v2.3 has no form for them)", with what the
// source holds but could not be read in front ("not carried: a damaged FLAC
// picture block; not carried: RVA2 ..."), or "" when everything goes in.
std::string NotCarriedNote(const common::TagModel& tags, TagFormat format);

// The tag as the engine writes it at the start of an MP3, padding sized by
// the audio to come included, and for ID3v2.3 the ID3v1 trailer that goes
// after the audio: the bytes a file written in one pass begins and ends with.
// Made in memory. In ID3v2.3 the cover is a front cover (type 3) whatever
// its origin: older players look for no other.
struct RenderedTag {
  std::vector<std::uint8_t> Leading;
  std::vector<std::uint8_t> Trailing;
};
RenderedTag RenderTag(const common::TagModel& fields, const std::string& encodedBy, const TagCover& cover,
                      TagFormat format, std::uint64_t audioBytes);

}  // namespace job
