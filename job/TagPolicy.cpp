#include "job/TagPolicy.h"

#include "id3/ID3Engine.h"
#include "id3/UserTextFrame.h"
#include "job/SourceTags.h"

namespace job {

using common::TagField;

namespace {

// TYER holds a year alone; a fuller date goes into TDRC whole.
std::string YearOf(const std::string& date) {
  const bool digits = date.size() >= 4 && std::all_of(date.begin(), date.begin() + 4, [](char c) {
                        return c >= '0' && c <= '9';
                      });
  return digits ? date.substr(0, 4) : date;
}

common::TagModel FromBoxes(const TagFields& fields) { return PlanTags({}, fields, {}).Tags; }

}  // namespace

std::vector<PlannedFrame> TextFramesFor(const common::TagModel& tags, const std::string& encodedBy) {
  const std::string year = YearOf(tags[TagField::Date]);
  struct Field {
    const char* id;
    const std::string& text;
  };
  const Field table[] = {
      {"TIT2", tags[TagField::Title]},       {"TPE1", tags[TagField::Artist]},
      {"TALB", tags[TagField::Album]},       {"TYER", year},
      {"TDRC", tags[TagField::Date]},        {"TCON", tags[TagField::Genre]},
      {"TCOM", tags[TagField::Composer]},    {"TRCK", tags[TagField::Track]},
      {"TENC", encodedBy},                   {"TPE2", tags[TagField::AlbumArtist]},
      {"TPOS", tags[TagField::Disc]},        {"TCOP", tags[TagField::Copyright]},
      {"TSRC", tags[TagField::Isrc]},        {"TBPM", tags[TagField::Bpm]},
  };
  std::vector<PlannedFrame> frames;
  for (const Field& f : table)
    if (!f.text.empty()) frames.push_back({f.id, f.text});
  return frames;
}

std::vector<PlannedFrame> TextFramesFor(const TagFields& fields, const std::string& encodedBy) {
  return TextFramesFor(FromBoxes(fields), encodedBy);
}

void ApplyTags(id3::TID3Engine& tag, const common::TagModel& tags, const std::string& encodedBy,
               std::span<const std::uint8_t> coverJpeg, std::uint8_t coverType) {
  // The comment goes in just before the encoded-by field, where the tag has
  // always carried it.
  const std::string& comment = tags[TagField::Comment];
  bool commented = comment.empty();
  for (const PlannedFrame& frame : TextFramesFor(tags, encodedBy)) {
    if (!commented && frame.Id == "TENC") {
      tag.AddComment("", comment, kCommentLanguage);
      commented = true;
    }
    tag.SetTextFrame(frame.Id, frame.Text);
  }
  if (!commented) tag.AddComment("", comment, kCommentLanguage);
  if (tag.Active()) {
    for (const common::UserText& extra : tags.Extra) {
      id3::TID3Frames_Item& frame = tag.Frames.Add();
      frame.SetName("TXXX");
      const std::uint8_t encoding = id3::TextEncodingFor(extra.Name + extra.Value);
      frame.Data.Assign(id3::RenderUserTextFrame("TXXX", {encoding, extra.Name, extra.Value}));
    }
  }
  if (!coverJpeg.empty()) tag.AddPicture("image/jpeg", "", coverType, coverJpeg);
  for (const common::TagPicture& p : tags.Pictures) tag.AddPicture(p.Mime, p.Description, p.Type, p.Data);
}

void ApplyTags(id3::TID3Engine& tag, const TagFields& fields, const std::string& encodedBy,
               std::span<const std::uint8_t> coverJpeg, std::uint8_t coverType) {
  ApplyTags(tag, FromBoxes(fields), encodedBy, coverJpeg, coverType);
}

}  // namespace job
