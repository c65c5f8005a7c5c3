#include "job/TagPolicy.h"

#include "id3/ID3Engine.h"

namespace job {

std::vector<PlannedFrame> TextFramesFor(const TagFields& fields, const std::string& encodedBy) {
  struct Field {
    const char* id;
    const std::string& text;
  };
  const Field table[] = {
      {"TIT2", fields.Title},    {"TPE1", fields.Artist}, {"TALB", fields.Album},
      {"TYER", fields.Year},     {"TDRC", fields.Year},   {"TCON", fields.Genre},
      {"TCOM", fields.Composer}, {"TRCK", fields.Track},  {"TENC", encodedBy},
  };
  std::vector<PlannedFrame> frames;
  for (const Field& f : table)
    if (!f.text.empty()) frames.push_back({f.id, f.text});
  return frames;
}

void ApplyTags(id3::TID3Engine& tag, const TagFields& fields, const std::string& encodedBy,
               std::span<const std::uint8_t> coverJpeg, std::uint8_t coverType) {
  // The comment goes in just before the encoded-by field, where the tag has
  // always carried it.
  bool commented = fields.Comment.empty();
  for (const PlannedFrame& frame : TextFramesFor(fields, encodedBy)) {
    if (!commented && frame.Id == "TENC") {
      tag.AddComment("", fields.Comment, kCommentLanguage);
      commented = true;
    }
    tag.SetTextFrame(frame.Id, frame.Text);
  }
  if (!commented) tag.AddComment("", fields.Comment, kCommentLanguage);
  if (!coverJpeg.empty()) tag.AddPicture("image/jpeg", "", coverType, coverJpeg);
}

}  // namespace job
