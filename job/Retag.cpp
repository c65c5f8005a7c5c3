#include "job/Retag.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "common/Ascii.h"
#include "common/FileIO.h"
#include "id3/ID3Engine.h"
#include "imaging/Picture.h"
#include "input/AudioProbe.h"
#include "job/EncodeJob.h"
#include "job/TagPolicy.h"

namespace job {

namespace fs = std::filesystem;
using common::TagField;

namespace {

struct RetagOption {
  const char* name;
  TagField field;
  const char* frame;  // the text frame the field is; nullptr for the comment
  const char* help;
};
constexpr RetagOption kOptions[] = {
    {"--title", TagField::Title, "TIT2", "the title"},
    {"--artist", TagField::Artist, "TPE1", "the artist"},
    {"--album", TagField::Album, "TALB", "the album"},
    {"--album-artist", TagField::AlbumArtist, "TPE2", "the album artist"},
    {"--track", TagField::Track, "TRCK", "the track, n or n/total"},
    {"--disc", TagField::Disc, "TPOS", "the disc, n or n/total"},
    {"--year", TagField::Date, "TDRC", "the year or date (yyyy, yyyy-MM or yyyy-MM-dd)"},
    {"--genre", TagField::Genre, "TCON", "the genre"},
    {"--composer", TagField::Composer, "TCOM", "the composer"},
    {"--comment", TagField::Comment, nullptr, "the comment"},
};

const RetagOption* OptionFor(TagField field) {
  for (const RetagOption& o : kOptions)
    if (o.field == field) return &o;
  return nullptr;
}

std::string Quoted(const std::string& file) { return "'" + file + "'"; }

void DeleteFrames(id3::TID3Engine& tag, const std::function<bool(const id3::TID3Frames_Item&)>& which) {
  for (int i = tag.Frames.Count() - 1; i >= 0; --i)
    if (which(tag.Frames.Items(i))) tag.Frames.Delete(i);
}

void DeleteFrames(id3::TID3Engine& tag, std::string_view id) {
  DeleteFrames(tag, [id](const id3::TID3Frames_Item& f) { return f.Name() == id; });
}

// The comment is the COMM without description: the first one takes the new
// text in its own language, the others go.
void SetComment(id3::TID3Engine& tag, const std::string& text) {
  std::string language = kCommentLanguage;
  int first = -1;
  for (int i = 0; i < tag.Frames.Count() && first < 0; ++i) {
    const id3::TID3Frames_Item& f = tag.Frames.Items(i);
    if (f.Name() != "COMM") continue;
    if (const auto c = id3::ReadCommentFrame(f); c && c->Description.empty()) {
      first = i;
      language = c->Language;
    }
  }
  if (first >= 0 && !text.empty()) {
    id3::CommentFields fields;
    fields.Encoding = id3::TextEncodingFor(text);
    fields.Language = language;
    fields.Text = text;
    tag.Frames.Items(first).Data.Assign(id3::RenderCommentFrame(fields));
  }
  id3::TID3Frames_Item* kept = first >= 0 && !text.empty() ? &tag.Frames.Items(first) : nullptr;
  DeleteFrames(tag, [kept](const id3::TID3Frames_Item& f) {
    if (&f == kept || f.Name() != "COMM") return false;
    const auto c = id3::ReadCommentFrame(f);
    return c && c->Description.empty();
  });
  if (!kept && !text.empty()) tag.AddComment("", text, language);
}

// The date in TDRC whole; TYER beside it only for a year alone, as a new
// tag has it. In an ID3v2.3 tag the engine writes TDRC as TYER and TDAT.
void SetDate(id3::TID3Engine& tag, const std::string& date, int version) {
  for (const char* id : {"TYER", "TDAT", "TIME", "TRDA"}) DeleteFrames(tag, id);
  if (date.empty()) {
    DeleteFrames(tag, "TDRC");
    return;
  }
  tag.SetTextFrame("TDRC", date);
  if (version == 4 && date.size() == 4) tag.SetTextFrame("TYER", date);
}

// The front cover: the pictures of type 3 give way, and so does a cover of
// type 0 without description where the tag has no front cover (the cover
// this program's ID3v2.4 tags carry).
void SetCover(id3::TID3Engine& tag, const std::vector<std::uint8_t>& jpeg) {
  bool front = false;
  for (int i = 0; i < tag.Frames.Count(); ++i)
    if (tag.Frames.Items(i).Name() == "APIC")
      if (const auto p = id3::ReadPictureFrame(tag.Frames.Items(i)); p && p->PictureType == common::kPictureFrontCover)
        front = true;
  DeleteFrames(tag, [front](const id3::TID3Frames_Item& f) {
    if (f.Name() != "APIC") return false;
    const auto p = id3::ReadPictureFrame(f);
    if (!p) return false;
    return front ? p->PictureType == common::kPictureFrontCover
                 : p->PictureType == common::kPictureOther && p->Description.empty();
  });
  tag.AddPicture("image/jpeg", "", common::kPictureFrontCover, jpeg);
}

// What tells an MP3 from another file that a tag must not be put in front
// of: the probe's signature of MPEG audio frames, two in a row.
bool IsMp3(const std::string& file) {
  const input::AudioInfo info = input::ProbeAudio(file);
  return info.verdict == input::AudioVerdict::Lossy &&
         (info.found.starts_with("an MP3 file") || info.found.starts_with("an ID3-tagged file"));
}

}  // namespace

std::string ParseRetagArguments(const std::vector<std::string>& args, RetagOrder& order) {
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!options || a.empty() || a[0] != '-' || a == "-") {
      if (a == "-") return "--retag changes files in place; standard input cannot be retagged";
      order.Files.push_back(a);
      continue;
    }
    if (a == "--") {
      options = false;
      continue;
    }
    if (a == "--retag") continue;
    if (a == "--preserve-time") {
      order.PreserveTime = true;
      continue;
    }
    const RetagOption* option = nullptr;
    for (const RetagOption& o : kOptions)
      if (a == o.name) option = &o;
    if (!option && a != "--cover") return a + ": --retag takes the tag options, --cover and --preserve-time";
    if (i + 1 >= args.size()) return a + ": give a value (an empty one clears the field)";
    const std::string& value = args[++i];
    if (!option) {
      if (value.empty()) return "--cover: give a picture file";
      order.Cover = value;
      continue;
    }
    if (option->field == TagField::Date)
      if (const std::string rule = DateRule(value); !rule.empty()) return "--year " + value + ": " + rule;
    order.Fields.emplace_back(option->field, value);
  }
  if (order.Files.empty()) return "--retag: give the MP3s to retag";
  if (order.Fields.empty() && !order.Cover) return "--retag: give a tag option or --cover to change";
  return "";
}

std::string RetagHelp() {
  std::string text = "wav2mp3 --retag [tag options] [--cover PICTURE] [--preserve-time] MP3...\n"
                     "  change the tags of MP3s in place, the audio untouched; an empty value\n"
                     "  clears a field, --cover replaces the front cover, the tag keeps its version\n";
  for (const RetagOption& o : kOptions) {
    std::string line = "  " + std::string(o.name) + " TEXT";
    line.resize(std::max<std::size_t>(line.size() + 1, 24), ' ');
    text += line + o.help + "\n";
  }
  return text;
}

void RetagFile(const RetagOrder& order, const std::string& file) {
  struct stat before {};
  if (::stat(file.c_str(), &before) != 0)
    throw JobError("Cannot retag " + Quoted(file) + ": " + common::ErrnoText());
  if (!S_ISREG(before.st_mode)) throw JobError("Cannot retag " + Quoted(file) + ": not a file");
  // The window's cells come here unchecked, unlike --year.
  for (const auto& [field, value] : order.Fields)
    if (field == TagField::Date)
      if (const std::string rule = DateRule(value); !value.empty() && !rule.empty())
        throw JobError("Cannot retag " + Quoted(file) + ": the year " + value + ": " + rule);
  std::vector<std::uint8_t> cover;
  try {
    id3::TID3Engine tag;
    tag.SetFileName(file);
    tag.SetActive(true);
    if (!tag.Active()) throw JobError("Cannot retag " + Quoted(file) + ": no such file");
    if (!IsMp3(file)) throw JobError("Cannot retag " + Quoted(file) + ": it holds no MP3 audio");
    // The version the file has; the engine holds every tag as 2.4.
    std::uint8_t head[4] = {};
    {
      const common::UniqueFd fd = common::OpenFile(file, O_RDONLY);
      if (fd.IsOpen()) (void)common::PreadFull(fd.Get(), tag.TagOffset(), head);
    }
    const int version = tag.TagLength() > 0 && std::memcmp(head, "ID3", 3) == 0 && head[3] == 3 ? 3 : 4;
    // A file with an ID3v1 trailer only: its fields were taken into the new
    // tag; no extended header marks it as an update.
    if (tag.TagLength() == 0) tag.Header.ExtendedHeaderPresent = false;
    tag.Header.VersionNumber = static_cast<std::uint8_t>(version);
    {
      const common::UniqueFd fd = common::OpenFile(file, O_RDONLY);
      std::uint8_t trailer[3] = {};
      tag.WriteID3V1 = fd.IsOpen() && before.st_size >= 128 &&
                       common::PreadFull(fd.Get(), static_cast<std::uint64_t>(before.st_size) - 128, trailer)
                               .value_or(0) == sizeof trailer &&
                       std::memcmp(trailer, "TAG", 3) == 0;
    }

    for (const auto& [field, value] : order.Fields) {
      const RetagOption* option = OptionFor(field);
      if (field == TagField::Comment) SetComment(tag, value);
      else if (field == TagField::Date) SetDate(tag, value, version);
      else if (value.empty()) DeleteFrames(tag, option->frame);
      else tag.SetTextFrame(option->frame, value);
    }
    // Older players read only baseline JPEGs, and those are who an ID3v2.3
    // tag is kept for.
    if (const auto* made = version == 3 ? order.CoverBaseline : order.CoverProgressive) {
      SetCover(tag, *made);
    } else if (order.Cover) {
      const imaging::JpegScan scan = version == 3 ? imaging::JpegScan::Baseline : imaging::JpegScan::Progressive;
      SetCover(tag, imaging::EncodeCoverPicture(imaging::LoadPicture(*order.Cover).ToBitmap(), scan));
    }
    tag.Commit();
  } catch (const JobError&) {
    throw;
  } catch (const std::exception& error) {
    throw JobError("Cannot retag " + Quoted(file) + ": " + error.what());
  }
  if (order.PreserveTime) {
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0)
      throw JobError("Retagged " + Quoted(file) + ", but its time cannot be kept: " + common::ErrnoText());
  }
}

common::TagModel RetagFieldsOf(const std::string& file) {
  common::TagModel fields;
  try {
    id3::TID3Engine tag;
    tag.SetFileName(file);
    tag.SetActive(true);
    if (!tag.Active()) throw JobError("Cannot read the tag of " + Quoted(file) + ": no such file");
    for (const RetagOption& o : kOptions)
      if (o.frame) fields[o.field] = tag.GetTextFrame(o.frame);
    // An ID3v2.3 tag's year, as the engine reads it.
    if (fields[TagField::Date].empty()) fields[TagField::Date] = tag.GetTextFrame("TYER");
    for (int i = 0; i < tag.Frames.Count(); ++i) {
      const id3::TID3Frames_Item& f = tag.Frames.Items(i);
      if (f.Name() != "COMM") continue;
      if (const auto c = id3::ReadCommentFrame(f); c && c->Description.empty()) {
        fields[TagField::Comment] = c->Text;
        break;
      }
    }
  } catch (const JobError&) {
    throw;
  } catch (const std::exception& error) {
    throw JobError("Cannot read the tag of " + Quoted(file) + ": " + error.what());
  }
  return fields;
}

bool IsMp3Name(const std::string& file) {
  return common::HasExtension(file, ".mp3");
}

int RunRetag(const RetagOrder& order, const std::function<void(const std::string&)>& report,
             const std::function<bool()>& stop) {
  // The cover is read and made a JPEG once for all the files, in each scan;
  // a picture that cannot be is left to each file, which then says why.
  RetagOrder once = order;
  std::vector<std::uint8_t> covers[2];
  if (order.Cover && !order.CoverBaseline && !order.CoverProgressive && order.Files.size() > 1) {
    try {
      const imaging::Bitmap bitmap = imaging::LoadPicture(*order.Cover).ToBitmap();
      covers[0] = imaging::EncodeCoverPicture(bitmap, imaging::JpegScan::Baseline);
      covers[1] = imaging::EncodeCoverPicture(bitmap, imaging::JpegScan::Progressive);
      once.CoverBaseline = &covers[0];
      once.CoverProgressive = &covers[1];
    } catch (const std::exception&) {
    }
  }
  int failed = 0;
  for (std::size_t i = 0; i < order.Files.size(); ++i) {
    if (stop && stop()) {
      report("stopped: " + std::to_string(order.Files.size() - i) + " not retagged");
      return 1;
    }
    const std::string& file = order.Files[i];
    try {
      RetagFile(once, file);
      report("retagged: " + file);
    } catch (const std::exception& error) {
      ++failed;
      report(error.what());
    }
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace job
