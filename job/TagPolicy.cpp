/*
 * Turns a planned TagModel into the frames of an ID3 tag. RenderTag starts an empty engine, sets
 * its format, has ApplyTags fill it and renders the bytes that go before and after the audio.
 * ApplyTags takes the text fields from TextFramesFor, then adds the comment, the user texts, the
 * source's remaining frames, the pictures and the chapters. The overloads taking TagFields first
 * go through FromBoxes, so both kinds of input follow one path. DateRule checks a date's text on
 * its own, and NotCarriedNote words what a tag leaves out.
 */
#include "job/TagPolicy.h"

#include <algorithm>
#include <optional>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "common/Ascii.h"
#include "common/FileIO.h"
#include "id3/Chapters.h"
#include "id3/Downgrade.h"
#include "id3/ID3Engine.h"
#include "id3/UserTextFrame.h"
#include "job/SourceTags.h"

namespace job {

using common::TagField;

namespace {

// TYER holds a year alone; a fuller date goes into TDRC only.
std::string YearOf(const std::string& date) {
  return date.size() == 4 && common::IsDigits(date) ? date : std::string();
}

common::TagModel FromBoxes(const TagFields& fields) { return PlanTags({}, fields, {}).Tags; }

// Gives the comment's fields for a COMM frame and nothing for other ids. The raw body is put into
// a temporary item because ReadCommentFrame takes an engine item.
std::optional<id3::CommentFields> CommentOf(const common::RawFrame& frame) {
  if (frame.Id != "COMM") return std::nullopt;
  id3::TID3Frames_Item item;
  item.SetName("COMM");
  item.Data.Assign(frame.Body);
  return id3::ReadCommentFrame(item);
}

}  // namespace

// Returns an empty string for an acceptable date and the rule's text otherwise; empty input is
// acceptable. The lengths 4, 7 and 10 are settled first, so the fixed positions read below exist,
// and each part is known to be digits before stoi sees it.
std::string DateRule(std::string_view text) {
  const std::string rule = std::string("a date is a year or an ISO 8601 date: ") + kDateForms;
  if (text.empty()) return {};
  if (text.size() != 4 && text.size() != 7 && text.size() != 10) return rule;
  if (!common::IsDigits(text.substr(0, 4))) return rule;
  if (text.size() == 4) return {};
  if (text[4] != '-' || !common::IsDigits(text.substr(5, 2))) return rule;
  const int month = std::stoi(std::string(text.substr(5, 2)));
  if (month < 1 || month > 12) return rule;
  if (text.size() == 7) return {};
  if (text[7] != '-' || !common::IsDigits(text.substr(8, 2))) return rule;
  const int year = std::stoi(std::string(text.substr(0, 4)));
  const int day = std::stoi(std::string(text.substr(8, 2)));
  // Century years are leap only when divisible by 400: 2000-02-29 passes, while 1900-02-29 has 28
  // days to fit in and is refused. The month was checked above, so it can index kDays.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day >= 1 && day <= days ? std::string() : rule;
}

std::vector<PlannedFrame> TextFramesFor(const common::TagModel& tags, const std::string& encodedBy) {
  // Must be a named local: the table below holds references, and this string has to outlive it.
  // For 1999 both TYER and TDRC are written, for 1999-05-01 TDRC alone.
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
  // The table's order is the order of the frames, and empty fields give none. ApplyTags relies on
  // TENC's place here to position the comment.
  for (const Field& f : table)
    if (!f.text.empty()) frames.push_back({f.id, f.text});
  return frames;
}

std::vector<PlannedFrame> TextFramesFor(const TagFields& fields, const std::string& encodedBy) {
  return TextFramesFor(FromBoxes(fields), encodedBy);
}

void ApplyTags(id3::TID3Engine& tag, const common::TagModel& tags, const std::string& encodedBy,
               const TagCover& cover) {
  // The comment stands for the source's own comment without description,
  // when there is one, and keeps its language; that frame is not carried
  // beside it.
  const std::string& comment = tags[TagField::Comment];
  std::string language = kCommentLanguage;
  std::optional<std::size_t> replaced;
  if (!comment.empty()) {
    // The first comment frame with an empty description wins; later ones are carried along as
    // ordinary frames.
    for (std::size_t i = 0; i < tags.Frames.size() && !replaced; ++i)
      if (const auto c = CommentOf(tags.Frames[i]); c && c->Description.empty()) {
        replaced = i;
        language = c->Language;
      }
  }
  // The comment goes in just before the encoded-by field, where the tag has
  // always carried it.
  bool commented = comment.empty();
  // An empty comment counts as already done, so neither place below adds one.
  for (const PlannedFrame& frame : TextFramesFor(tags, encodedBy)) {
    if (!commented && frame.Id == "TENC") {
      tag.AddComment("", comment, language);
      commented = true;
    }
    tag.SetTextFrame(frame.Id, frame.Text);
  }
  // Without an encoded-by text there is no TENC frame to stand before, so the comment follows the
  // last text frame.
  if (!commented) tag.AddComment("", comment, language);
  if (tag.Active()) {
    for (const common::UserText& extra : tags.Extra) {
      id3::TID3Frames_Item& frame = tag.Frames.Add();
      frame.SetName("TXXX");
      // One encoding byte covers both name and value, so it is chosen from the two joined; a
      // character in either one can decide it.
      const std::uint8_t encoding = id3::TextEncodingFor(extra.Name + extra.Value);
      frame.Data.Assign(id3::RenderUserTextFrame("TXXX", {encoding, extra.Name, extra.Value}));
    }
    for (std::size_t i = 0; i < tags.Frames.size(); ++i) {
      const common::RawFrame& raw = tags.Frames[i];
      // When no comment was replaced the optional is empty and equals no index, so only frames
      // with an empty body are dropped here.
      if (replaced == i || raw.Body.empty()) continue;
      // Chapters made for this MP3 (markers, a sheet) replace the source's own.
      if (!tags.Chapters.empty() && (raw.Id == "CHAP" || raw.Id == "CTOC")) continue;
      // A text frame the fields wrote already stays theirs.
      if (raw.Id.starts_with('T') && raw.Id != "TXXX" && tag.Frames.FindFrame(raw.Id)) continue;
      id3::TID3Frames_Item& frame = tag.Frames.Add();
      frame.SetName(raw.Id);
      frame.Data.Assign(raw.Body);
    }
  }
  // The cover is added ahead of the source's other pictures, so it comes first among those added
  // here.
  if (!cover.Jpeg.empty()) tag.AddPicture("image/jpeg", cover.Description, cover.Type, cover.Jpeg);
  for (const common::TagPicture& p : tags.Pictures) tag.AddPicture(p.Mime, p.Description, p.Type, p.Data);
  id3::AddChapters(tag, tags.Chapters);
}

void ApplyTags(id3::TID3Engine& tag, const TagFields& fields, const std::string& encodedBy, const TagCover& cover) {
  ApplyTags(tag, FromBoxes(fields), encodedBy, cover);
}

// Lists each frame id once, in order of first appearance. Only ID3v2.3 can give a non-empty list.
std::vector<std::string> FramesNotCarried(const common::TagModel& tags, TagFormat format) {
  std::vector<std::string> ids;
  if (format != TagFormat::ID3v23) return ids;
  for (const common::RawFrame& frame : tags.Frames)
    if (!id3::HasFormIn23(frame.Id) && std::find(ids.begin(), ids.end(), frame.Id) == ids.end())
      ids.push_back(frame.Id);
  return ids;
}

// Unreadable items come first, then the ids the format has no form for, each group with its own
// opening: "not carried: a, b; not carried: X (ID3v2.3 has no form for it)". Empty when both
// groups are.
std::string NotCarriedNote(const common::TagModel& tags, TagFormat format) {
  std::string text;
  for (const std::string& what : tags.Unreadable) text += (text.empty() ? "not carried: " : ", ") + what;
  const std::vector<std::string> ids = FramesNotCarried(tags, format);
  if (ids.empty()) return text;
  text += text.empty() ? "not carried: " : "; not carried: ";
  for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? ", " : "") + ids[i];
  return text + (ids.size() == 1 ? " (ID3v2.3 has no form for it)" : " (ID3v2.3 has no form for them)");
}

// The tag as the engine writes it at the start of a file, padding included,
// and for ID3v2.3 the ID3v1 trailer that goes after the audio.
RenderedTag RenderTag(const common::TagModel& fields, const std::string& encodedBy, const TagCover& cover,
                      TagFormat format, std::uint64_t audioBytes) {
  id3::TID3Engine tag;
  tag.LoadFromBytes({});
  PrepareTag(tag, format);
  // The room a later edit finds is sized by the audio to come.
  tag.SetPadding(static_cast<int>(id3::NewTagPadding(audioBytes)));
  // A copy, since the caller's cover is const. ID3v2.3 makes any cover a front cover, whatever
  // type it came with; ID3v2.4 keeps the given type.
  TagCover chosen = cover;
  if (format == TagFormat::ID3v23) chosen.Type = common::kPictureFrontCover;
  ApplyTags(tag, fields, encodedBy, chosen);
  RenderedTag r;
  r.Leading = tag.RenderToBytes();
  // PrepareTag set this flag from the format, so Trailing stays empty for ID3v2.4 and a caller can
  // write it after the audio without asking which format it is.
  if (tag.WriteID3V1) {
    const auto trailer = tag.RenderID3V1();
    r.Trailing.assign(trailer.begin(), trailer.end());
  }
  return r;
}

}  // namespace job
