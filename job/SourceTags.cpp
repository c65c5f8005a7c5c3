/*
 * Decides which tags, chapters and cover an encoded file gets, and can describe that decision as
 * text. PlanFileTags takes the source's tags, lays the task's layers over them through PlanTags,
 * then settles chapters and cover; DescribeTags prints the same plan. A CoverChoice may hold an
 * index into the model's pictures, so CoverCache must make the cover before KeepOtherPictures
 * rearranges them. BesideCovers and CoverCache keep their results behind a mutex, so files that
 * share a folder or a picture share the work.
 */
#include "job/SourceTags.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "common/Ascii.h"
#include "common/FileIO.h"
#include "id3/CommentFrame.h"
#include "id3/UserTextFrame.h"
#include "imaging/Picture.h"
#include "input/AudioSource.h"
#include "input/Markers.h"
#include "input/SourceTags.h"
#include "job/EncodeJob.h"

namespace job {

namespace fs = std::filesystem;
using common::TagField;

namespace {

// The fields a box or an option can give, and the tag field each fills.
struct BoxField {
  TagField field;
  std::string TagFields::*box;
};
// Each row ties a tag field to its TagFields member, so PlanTags and BoxFieldsOf can loop over
// them. A field without a row comes from the source alone, whatever the layers hold.
constexpr BoxField kBoxFields[] = {
    {TagField::Title, &TagFields::Title},       {TagField::Artist, &TagFields::Artist},
    {TagField::Album, &TagFields::Album},       {TagField::Date, &TagFields::Year},
    {TagField::Genre, &TagFields::Genre},       {TagField::Composer, &TagFields::Composer},
    {TagField::Comment, &TagFields::Comment},   {TagField::Track, &TagFields::Track},
    {TagField::AlbumArtist, &TagFields::AlbumArtist}, {TagField::Disc, &TagFields::Disc},
    {TagField::Isrc, &TagFields::Isrc},
};

// The order is the preference: BesideCovers::In ranks by name first and by extension second.
constexpr std::string_view kCoverNames[] = {"cover", "folder", "front", "albumart"};
constexpr std::string_view kCoverExtensions[] = {".jpg", ".jpeg", ".png"};

}  // namespace

std::string_view OriginName(TagOrigin origin) {
  switch (origin) {
    case TagOrigin::Source: return "source";
    case TagOrigin::Box: return "box";
    case TagOrigin::Queue: return "queue";
    case TagOrigin::Option: return "option";
    case TagOrigin::Remembered: return "remembered";
    case TagOrigin::Default: return "default";
    // None has no word and falls through to the empty string, as does a value outside the enum.
    case TagOrigin::None: break;
  }
  return "";
}

// Typed values win over the sheet, the sheet over the source's own tags, and the fills only step
// in where all of these are empty. Origin records which layer gave the value that stayed.
PlannedTags PlanTags(const common::TagModel& source, const TagLayers& layers) {
  PlannedTags planned;
  planned.Tags = source;
  for (std::size_t f = 0; f < common::kTagFieldCount; ++f)
    if (!source.Fields[f].empty()) planned.Origin[f] = TagOrigin::Source;
  // The order of the rows is their priority. With no year from source, sheet or box, a remembered
  // 1999 beats a default of 2000.
  const struct {
    const TagFields& fields;
    TagOrigin origin;
  } fills[] = {{layers.Queue, TagOrigin::Queue},
               {layers.Remembered, TagOrigin::Remembered},
               {layers.Defaults, TagOrigin::Default}};
  for (const BoxField& b : kBoxFields) {
    const auto f = static_cast<std::size_t>(b.field);
    std::string& value = planned.Tags.Fields[f];
    if (!(layers.Sheet.*b.box).empty()) {
      value = layers.Sheet.*b.box;
      // The sheet counts as part of the source, so its values carry the same origin.
      planned.Origin[f] = TagOrigin::Source;
    }
    if (!(layers.Typed.*b.box).empty()) {
      value = layers.Typed.*b.box;
      planned.Origin[f] = layers.TypedAs;
      continue;
    }
    for (const auto& fill : fills) {
      // Ends the search once there is a value, be it from the source, the sheet or an earlier
      // fill.
      if (!value.empty()) break;
      if ((fill.fields.*b.box).empty()) continue;
      value = fill.fields.*b.box;
      planned.Origin[f] = fill.origin;
    }
  }
  return planned;
}

// The short form for two layers: the fallback takes the Queue place, so it fills only fields that
// source and boxes leave empty.
PlannedTags PlanTags(const common::TagModel& source, const TagFields& boxes, const TagFields& fallback) {
  return PlanTags(source, TagLayers{.Typed = boxes, .Queue = fallback});
}

// The reverse of the planning step: copies the model's fields into the box form, for the fields in
// kBoxFields only.
TagFields BoxFieldsOf(const common::TagModel& tags) {
  TagFields fields;
  for (const BoxField& b : kBoxFields) fields.*b.box = tags.Fields[static_cast<std::size_t>(b.field)];
  return fields;
}

common::TagModel SourceTagsOf(const std::string& file) {
  try {
    return input::ReadSourceTags(file);
  } catch (const std::exception&) {
    // Tags that can't be read count as no tags, so the caller goes on with an empty model instead
    // of failing.
    return {};
  }
}

std::string CoverChoice::Where() const {
  if (Embedded) return "the picture embedded in the source";
  if (!Beside.empty())
    return Beside.filename().string() + (InAlbumFolder ? " in the album's folder" : " beside the source");
  return "";
}

fs::path BesideCovers::In(const fs::path& folder) {
  {
    // The lock covers the lookup but not the directory scan below, so a slow folder doesn't hold
    // up other threads. Two threads may then scan the same folder at once; emplace keeps the first
    // result and both return it.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (const auto it = found_.find(folder); it != found_.end()) return it->second;
  }
  // One look at the folder; the best name wins, then the first extension.
  fs::path found;
  std::error_code ec;
  // Starts one past the worst rank: 4 names by 3 extensions give ranks 0 to 11, so 12 means
  // nothing found yet.
  std::size_t best = std::size(kCoverNames) * std::size(kCoverExtensions);
  // A folder that can't be opened sets ec and skips the loop, which leaves the result empty.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    for (std::size_t n = 0; n < std::size(kCoverNames); ++n) {
      if (!common::EqualNoCase(name.stem().string(), kCoverNames[n])) continue;
      for (std::size_t e = 0; e < std::size(kCoverExtensions); ++e) {
        // cover.png ranks 0 * 3 + 2 = 2 and folder.jpg 1 * 3 + 0 = 3, so cover.png wins whichever
        // the directory lists first.
        const std::size_t rank = n * std::size(kCoverExtensions) + e;
        // The rank is tested first, so the file type is asked only of a better candidate. A
        // directory named cover.jpg is passed over.
        if (rank < best && common::HasExtension(name, kCoverExtensions[e]) &&
            it->is_regular_file(ec)) {
          best = rank;
          found = it->path();
        }
      }
    }
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  // An empty path is stored too, so a folder without a cover is not scanned again.
  return found_.emplace(folder, std::move(found)).first->second;
}

// Tries in turn the first embedded front cover, the first embedded picture of another type, a
// cover file beside the source, and one in the album's folder. The choice stays empty when none of
// them has a picture.
CoverChoice ChooseCover(const fs::path& source, const common::TagModel& sourceTags, BesideCovers& beside,
                        const fs::path& albumFolder) {
  CoverChoice choice;
  const auto& pictures = sourceTags.Pictures;
  const auto front = std::find_if(pictures.begin(), pictures.end(), [](const common::TagPicture& p) {
    return p.Type == common::kPictureFrontCover;
  });
  if (front != pictures.end()) choice.Embedded = static_cast<std::size_t>(front - pictures.begin());
  else if (!pictures.empty()) choice.Embedded = 0;
  // Embedded is an optional index, so picture 0 counts as found here.
  if (choice.Embedded) return choice;
  // A bare file name has an empty parent path, which can't be opened as a directory; "." stands
  // for the current one.
  const fs::path folder = source.parent_path().empty() ? fs::path(".") : source.parent_path();
  choice.Beside = beside.In(folder);
  if (choice.Beside.empty() && !albumFolder.empty() && albumFolder != folder) {
    choice.Beside = beside.In(albumFolder);
    choice.InAlbumFolder = !choice.Beside.empty();
  }
  return choice;
}

// For a single lookup: the folder cache lives only for this call, and no album folder is searched.
CoverChoice ChooseCover(const fs::path& source, const common::TagModel& sourceTags) {
  BesideCovers beside;
  return ChooseCover(source, sourceTags, beside);
}

// Leaves the pictures that go into the tag next to the cover. The chosen one goes because it is
// written as the cover, and other front covers go when a cover is written, so that the tag has
// just one. From types 4, 3, 3 with index 1 chosen, only the type 4 picture stays. The survivors
// move to new positions, so choice.Embedded no longer fits the model afterwards.
void KeepOtherPictures(common::TagModel& tags, const CoverChoice& choice, bool coverWritten) {
  std::vector<common::TagPicture> kept;
  for (std::size_t i = 0; i < tags.Pictures.size(); ++i) {
    // An unset Embedded compares unequal to each index, so nothing is dropped here for a cover
    // from a file.
    if (choice.Embedded == i) continue;
    if (coverWritten && tags.Pictures[i].Type == common::kPictureFrontCover) continue;
    kept.push_back(std::move(tags.Pictures[i]));
  }
  tags.Pictures = std::move(kept);
}

namespace {

// A field's values as one line: a NUL between values reads "; ".
std::string Shown(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    if (c == '\0') shown += "; ";
    else shown += c;
  }
  return shown;
}

// A carried frame in a line: a text frame's text, a comment's or lyrics'
// language, description and text, else its size.
std::string FrameSummary(const common::RawFrame& frame) {
  // The raw frame is wrapped in an engine item because the id3 readers take one. A comment or user
  // text frame they can't parse falls through to the byte count at the end. TXXX has to be tested
  // before the general 'T' case, which would match it as well.
  id3::TID3Frames_Item item;
  item.SetName(frame.Id);
  item.Data.Assign(frame.Body);
  if (frame.Id == "COMM" || frame.Id == "USLT") {
    if (const auto c = id3::ReadCommentFrame(item))
      return c->Language + (c->Description.empty() ? "" : " \"" + Shown(c->Description) + "\"") + ": " +
             Shown(c->Text);
  } else if (frame.Id == "TXXX" || frame.Id == "WXXX") {
    if (const auto u = id3::ReadUserTextFrame(item))
      return (u->Description.empty() ? "" : "\"" + Shown(u->Description) + "\": ") + Shown(u->Value);
  } else if (frame.Id.starts_with('T')) {
    return Shown(item.AsText());
  }
  return std::to_string(frame.Body.size()) + " bytes";
}

}  // namespace

// Maps the task's fields to the layers PlanTags ranks; the task's Fallback serves as the Queue
// layer.
TagLayers LayersOf(const FileTask& task) {
  return {.Typed = task.Tags,
          .Sheet = task.Sheet,
          .Queue = task.Fallback,
          .Remembered = task.Remembered,
          .Defaults = task.Defaults,
          .TypedAs = task.TypedAs};
}

// One non-empty field, user text or picture is enough. SourcePictures is asked before Source, so
// its pictures count even where Source is null.
bool CarriesTags(const FileTask& task) {
  if (task.SourcePictures && !task.SourcePictures->empty()) return true;
  if (!task.Source) return false;
  const common::TagModel& tags = *task.Source;
  return !tags.Extra.empty() || !tags.Pictures.empty() ||
         std::any_of(tags.Fields.begin(), tags.Fields.end(), [](const std::string& f) { return !f.empty(); });
}

FileTagPlan PlanFileTags(const JobOrder& order, const FileTask& task, BesideCovers& beside) {
  FileTagPlan plan;
  common::TagModel source;
  // True when the task brings its tags along, which saves reading the file again. With
  // order.SourceTags off, the source model stays empty and only the layers fill the tag.
  const bool read = order.SourceTags && task.Source;
  if (read) {
    source = *task.Source;
    // The task's separate picture list replaces the one in its Source model; an Embedded index in
    // task.Cover has to fit the list set here.
    if (task.SourcePictures) source.Pictures = *task.SourcePictures;
  } else if (order.SourceTags) {
    source = SourceTagsOf(task.Wav);
  }
  plan.Planned = PlanTags(source, LayersOf(task));
  // Only a whole file gets its chapters here: the task's own if it has some, else those made from
  // the WAV's markers. Either replaces what the source tags held, even with an empty list.
  if (order.Chapters && task.Label.empty())
    plan.Planned.Tags.Chapters = !task.Chapters.empty() ? task.Chapters
                                                        : input::ChaptersFromMarkers(input::ReadWavMarkers(task.Wav));
  // A track of an image leaves the image's whole sheet behind.
  if (!task.Label.empty())
    std::erase_if(plan.Planned.Tags.Extra, [](const common::UserText& e) { return common::EqualNoCase(e.Name, "CUESHEET"); });
  // A cover given in the order needs no search, and with source tags off, embedded pictures and
  // cover files are both left out. plan.Cover stays empty either way.
  if (order.Cover || !order.SourceTags) return plan;
  plan.Cover = read ? task.Cover : ChooseCover(task.Wav, plan.Planned.Tags, beside, task.AlbumFolder);
  return plan;
}

std::string DescribeTags(const JobOrder& order, const FileTask& task, BesideCovers& beside) {
  std::string text = task.Wav + " -> " + TargetOf(task).string() + "\n";
  // A SampleCount of 0 runs to the end of the source. Otherwise the second number is the sample
  // after the last: from 1000 with a count of 500 reads "1000 to 1500".
  if (!task.Label.empty())
    text += "  part: " + task.Label + ", samples " + std::to_string(task.FirstSample) + " to " +
            (task.SampleCount ? std::to_string(task.FirstSample + task.SampleCount) : std::string("the end")) + "\n";
  // Returns before the plan is made, so the source's tags are not read when no tag is written.
  if (!order.WriteTag) return text + "  no tag\n";
  FileTagPlan plan = PlanFileTags(order, task, beside);
  PlannedTags& planned = plan.Planned;
  const CoverChoice& choice = plan.Cover;
  for (std::size_t f = 0; f < common::kTagFieldCount; ++f) {
    if (planned.Tags.Fields[f].empty()) continue;
    text += "  " + std::string(common::TagFieldName(static_cast<TagField>(f))) + ": " +
            Shown(planned.Tags.Fields[f]) + " (" + std::string(OriginName(planned.Origin[f])) + ")\n";
  }
  for (const common::UserText& e : planned.Tags.Extra)
    text += "  TXXX " + Shown(e.Name) + ": " + Shown(e.Value) + " (source)\n";
  for (const common::RawFrame& f : planned.Tags.Frames)
    text += "  frame " + f.Id + ": " + FrameSummary(f) + " (source)\n";
  if (const std::string left = NotCarriedNote(planned.Tags, order.Format); !left.empty()) text += "  " + left + "\n";
  for (std::size_t i = 0; i < planned.Tags.Chapters.size(); ++i) {
    const common::Chapter& c = planned.Tags.Chapters[i];
    text += "  chapter " + std::to_string(i + 1) + ": " + input::DurationText(c.StartMs, 1000) + " to " +
            input::DurationText(c.EndMs, 1000) + " " + Shown(c.Title) + "\n";
  }
  if (order.Cover) text += "  cover: the cover given\n";
  else if (!choice.Empty()) text += "  cover: " + choice.Where() + "\n";
  // Removes what the cover replaces, so the lines below list only the pictures kept beside it.
  // With a cover given in the order, choice is empty and just the source's front covers go.
  KeepOtherPictures(planned.Tags, choice, order.Cover || !choice.Empty());
  for (const common::TagPicture& p : planned.Tags.Pictures)
    text += "  picture: type " + std::to_string(p.Type) + ", " + (p.Mime.empty() ? "no type" : p.Mime) + ", " +
            std::to_string(p.Data.size()) + " bytes (source)\n";
  return text;
}

namespace {

// The kind of picture by its first bytes, as LoadPicture names kinds; the
// MIME type a tag gives is often wrong or missing.
std::string_view PictureKind(const std::vector<std::uint8_t>& data, const std::string& mime) {
  // Compares as unsigned bytes, since a plain char may be signed and 0xFF would then never match.
  const auto starts = [&](std::string_view magic) {
    return data.size() >= magic.size() && std::equal(magic.begin(), magic.end(), data.begin(),
                                                     [](char m, std::uint8_t b) { return std::uint8_t(m) == b; });
  };
  if (starts("\xFF\xD8")) return "jpg";
  if (starts("\x89PNG")) return "png";
  if (starts("GIF8")) return "gif";
  if (starts("BM")) return "bmp";
  // Without a known signature, the part after the slash decides: image/webp gives "webp", and a
  // type without a slash gives "jpg". The view can point into mime, which must outlive it.
  const auto slash = mime.find('/');
  return slash == std::string::npos ? std::string_view("jpg") : std::string_view(mime).substr(slash + 1);
}

}  // namespace

// Returns the chosen picture as a JPEG in the scan the format calls for, made once per picture and
// scan. The choice must not be empty: with Embedded unset, Beside is loaded as it stands. Throws
// when the picture can't be loaded or encoded.
std::vector<std::uint8_t> CoverCache::JpegFor(const CoverChoice& choice, const common::TagModel& sourceTags,
                                               TagFormat format) {
  const common::TagPicture* embedded = choice.Embedded ? &sourceTags.Pictures.at(*choice.Embedded) : nullptr;
  const imaging::JpegScan scan = CoverScan(format);
  // The key holds the picture's bytes themselves, so the same art embedded in each track of an
  // album is encoded once. The scan leads it because the two scans give different JPEGs.
  const std::string key = std::to_string(static_cast<int>(scan)) + ":" +
                          (embedded ? std::string(embedded->Data.begin(), embedded->Data.end())
                                    : "file:" + choice.Beside.string());
  // Held through the encoding as well, so a second thread that wants the same cover waits for it
  // instead of making it again.
  std::lock_guard lock(mutex_);
  auto found = made_.find(key);
  if (found == made_.end()) {
    Made made;
    try {
      const imaging::Picture picture =
          embedded ? imaging::LoadPicture(embedded->Data, PictureKind(embedded->Data, embedded->Mime))
                   : imaging::LoadPicture(choice.Beside);
      made.Jpeg = imaging::EncodeCoverPicture(picture.ToBitmap(), scan);
    } catch (const std::exception& error) {
      // A failure is kept like a result: later files with the same picture get the same error
      // without another attempt.
      made.Error = error.what();
    }
    found = made_.emplace(key, std::move(made)).first;
  }
  if (!found->second.Error.empty()) throw std::runtime_error(found->second.Error);
  return found->second.Jpeg;
}

// An embedded picture keeps its own type and description, so a lone type 0 picture stays type 0 as
// the cover. One from a file has neither and is marked as the front cover.
TagCover CoverCache::CoverFor(const CoverChoice& choice, const common::TagModel& sourceTags, TagFormat format) {
  TagCover cover;
  cover.Jpeg = JpegFor(choice, sourceTags, format);
  if (choice.Embedded) {
    const common::TagPicture& picture = sourceTags.Pictures.at(*choice.Embedded);
    cover.Type = picture.Type;
    cover.Description = picture.Description;
  } else {
    cover.Type = common::kPictureFrontCover;
  }
  return cover;
}

}  // namespace job
