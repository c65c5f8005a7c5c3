// Which tags and which cover one file's MP3 gets, and where each came from:
// the one precedence the window and wav2mp3 share.
//
//   const job::PlannedTags planned = job::PlanTags(input::ReadSourceTags(wav), task.Tags, task.Fallback);
//   planned.Tags[common::TagField::Title];   // what TIT2 says
//   planned.Origin[...];                     // Source, Box, Queue..., for the dry run
//
// One order for every field: a value typed for this queue (a box, a cell, a
// command-line option) wins; then the source's own value; then the queue's
// (the track number by the file's place in its album, the title from the
// file's name, the disc by its folder); then a remembered box (the settings
// file's), then a default (the current year, the program's comment). The
// last three only fill what the ones before leave empty: a year remembered
// from yesterday never replaces the DATE=1999 of today's album.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/TagModel.h"
#include "job/TagPolicy.h"

namespace job {

// Box and Option are both typed for this queue: the window's boxes and cells
// say "box", wav2mp3's options "option".
enum class TagOrigin { None, Source, Box, Queue, Option, Remembered, Default };

// "source", "box", "queue", "option", "remembered", "default" (and "" for
// None): the words of the dry run and of the table's tooltips.
std::string_view OriginName(TagOrigin origin);

struct PlannedTags {
  common::TagModel Tags;  // Extra and Pictures are the source's
  std::array<TagOrigin, common::kTagFieldCount> Origin{};
};

// Everything but the source that may give a field, strongest first.
struct TagLayers {
  TagFields Typed = {};       // typed for this queue: overrides the source
  // A track of a disc image: its cue sheet's values, the source's own (the
  // sheet is part of the source), over what the image's tags say.
  TagFields Sheet = {};
  TagFields Queue = {};       // the plan's own values for the file
  TagFields Remembered = {};  // the settings file's boxes: fill only
  TagFields Defaults = {};    // the current year, the default comment: fill only
  TagOrigin TypedAs = TagOrigin::Box;  // Box or Option
};

PlannedTags PlanTags(const common::TagModel& source, const TagLayers& layers);
// Typed boxes and the queue's values alone.
PlannedTags PlanTags(const common::TagModel& source, const TagFields& boxes, const TagFields& fallback);

// The fields a box can give, as a tag holds them (the queue's table shows
// a plan's result in these).
TagFields BoxFieldsOf(const common::TagModel& tags);

// The source's tags of a file, or none when it has none or cannot be read
// (the encoding run reports the unreadable file).
common::TagModel SourceTagsOf(const std::string& file);

// The picture a file's tag carries when no cover was given: the source's
// embedded front cover (or, without one, its first picture), else a picture
// file beside the source named cover, folder, front or albumart (any case;
// .jpg, .jpeg or .png), in that order of names.
struct CoverChoice {
  std::optional<std::size_t> Embedded;  // index into the source's Pictures
  std::filesystem::path Beside;         // a file beside the source, or in its album's folder
  bool InAlbumFolder = false;           // Beside is in the folder above the disc's
  bool Empty() const { return !Embedded && Beside.empty(); }
  // "the picture embedded in the source", "folder.jpg beside the source",
  // "folder.jpg in the album's folder".
  std::string Where() const;
  bool operator==(const CoverChoice&) const = default;
};
// The cover file beside the sources of each folder, looked for once per
// folder: the thousand files of one album folder share one listing of it,
// where a listing per file took the square of the folder's size. Safe from
// several threads.
class BesideCovers {
 public:
  // The best-named picture file in the folder; empty when there is none.
  std::filesystem::path In(const std::filesystem::path& folder);

 private:
  std::mutex mutex_;
  std::map<std::filesystem::path, std::filesystem::path> found_;
};

// albumFolder: the folder above a disc folder (CD1, Disc 2) whose sibling
// discs are of the same album; a picture there is every disc's cover when
// the disc's own folder has none. Empty for a file whose folder is its album.
CoverChoice ChooseCover(const std::filesystem::path& source, const common::TagModel& sourceTags,
                        BesideCovers& beside, const std::filesystem::path& albumFolder = {});
// For one file on its own.
CoverChoice ChooseCover(const std::filesystem::path& source, const common::TagModel& sourceTags);

// The source's pictures that go into the tag as they are: not the one made
// the cover, and no other front cover beside a cover written.
void KeepOtherPictures(common::TagModel& tags, const CoverChoice& choice, bool coverWritten);

struct JobOrder;
struct FileTask;

// Where one file of a run starts its tag: the tags planned over its source's
// (as the plan read them with the probe; read here only for a task no plan
// made), and the source's picture for its cover, used only when the order
// reads the sources and gives no cover. The run, standard output and the dry
// run all start here, so the dry run says what the run does.
struct FileTagPlan {
  PlannedTags Planned;
  CoverChoice Cover;
};
FileTagPlan PlanFileTags(const JobOrder& order, const FileTask& task, BesideCovers& beside);
// A task's layers, as PlanTags takes them.
TagLayers LayersOf(const FileTask& task);
// Whether the plan found tags or pictures in the task's source.
bool CarriesTags(const FileTask& task);

// What one file of a run would get, as lines for a dry run: its target,
// each tag with its origin, the values kept as user texts, the pictures and
// the cover. Reads the source's tags when the order says so; writes nothing.
std::string DescribeTags(const JobOrder& order, const FileTask& task, BesideCovers& beside);

// Covers found at the source made into the tag's JPEG (imaging's resampler
// and JPEG writer, the format's scan), once per distinct picture and scan:
// an album's files share one. Safe from several threads.
class CoverCache {
 public:
  // Throws what the picture's decoding throws, every time it is asked.
  std::vector<std::uint8_t> JpegFor(const CoverChoice& choice, const common::TagModel& sourceTags,
                                    TagFormat format = TagFormat::ID3v24);
  // The JPEG with its picture type and description: the source's own, or a
  // front cover for a picture beside the source.
  TagCover CoverFor(const CoverChoice& choice, const common::TagModel& sourceTags, TagFormat format);

 private:
  struct Made {
    std::vector<std::uint8_t> Jpeg;
    std::string Error;
  };
  std::mutex mutex_;
  std::map<std::string, Made> made_;  // by the scan and the picture's bytes, or "file:" and its path
};

}  // namespace job
