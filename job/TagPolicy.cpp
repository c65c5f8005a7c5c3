#include "job/TagPolicy.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "common/FileIO.h"
#include "id3/Chapters.h"
#include "id3/ID3Engine.h"
#include "id3/UserTextFrame.h"
#include "job/SourceTags.h"

namespace job {

namespace fs = std::filesystem;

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
  id3::AddChapters(tag, tags.Chapters);
}

void ApplyTags(id3::TID3Engine& tag, const TagFields& fields, const std::string& encodedBy,
               std::span<const std::uint8_t> coverJpeg, std::uint8_t coverType) {
  ApplyTags(tag, FromBoxes(fields), encodedBy, coverJpeg, coverType);
}

// The tag as the engine writes it at the start of a file, padding included,
// and for ID3v2.3 the ID3v1 trailer that goes after the audio. The engine
// only writes tags into files, so it writes this one into a file of its own,
// which is read back and removed: a few kilobytes, never the audio.
RenderedTag RenderTag(const common::TagModel& fields, const std::string& encodedBy,
                      std::span<const std::uint8_t> coverJpeg, TagFormat format, std::uint64_t audioBytes) {
  std::string name = (fs::temp_directory_path() / "mp3tag-XXXXXX").string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("cannot make a scratch file in '" + fs::temp_directory_path().string() + "': " + common::ErrnoText());
  ::close(fd);
  struct Scratch {
    std::string path;
    ~Scratch() { ::unlink(path.c_str()); }
  } scratch{name};
  id3::TID3Engine tag;
  tag.SetFileName(name);
  tag.SetActive(true);
  PrepareTag(tag, format);
  // The scratch file has no audio for the engine to size the padding by;
  // the room a later edit finds is sized by the audio to come.
  tag.SetPadding(static_cast<int>(id3::NewTagPadding(audioBytes)));
  ApplyTags(tag, fields, encodedBy, coverJpeg, CoverPictureType(format));
  tag.Commit();
  const std::uint64_t length = tag.TagLength();
  tag.SetActive(false);
  const std::optional<std::string> bytes = common::ReadWholeFile(name);
  if (!bytes || bytes->size() < length) throw std::runtime_error("cannot read the scratch file '" + name + "': " + common::ErrnoText());
  RenderedTag r;
  r.Leading.assign(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(length));
  r.Trailing.assign(bytes->begin() + static_cast<std::ptrdiff_t>(length), bytes->end());
  return r;
}

}  // namespace job
