// Which tags and which cover one file's MP3 gets, and where each came from:
// the one precedence the window and wav2mp3 share.
//
//   const job::PlannedTags planned = job::PlanTags(input::ReadSourceTags(wav), task.Tags, task.Fallback);
//   planned.Tags[common::TagField::Title];   // what TIT2 says
//   planned.Origin[...];                     // Source, Box or Queue, for the dry run
//
// The source's own tags are the base. A tag box (or a command-line option)
// with text overrides that field; an empty box leaves the source's value.
// Where neither gives a field, the queue's value stands: the track number by
// the file's place in the queue, the title from the file's name. So a track
// number the source carries wins over the queue's, and one typed into the
// box wins over both.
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

enum class TagOrigin { None, Source, Box, Queue };

// "source", "box", "queue" (and "" for None): the words of the dry run.
std::string_view OriginName(TagOrigin origin);

struct PlannedTags {
  common::TagModel Tags;  // Extra and Pictures are the source's
  std::array<TagOrigin, common::kTagFieldCount> Origin{};
};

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
  std::filesystem::path Beside;         // a file beside the source
  bool Empty() const { return !Embedded && Beside.empty(); }
  // "the picture embedded in the source", "folder.jpg beside the source".
  std::string Where() const;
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

CoverChoice ChooseCover(const std::filesystem::path& source, const common::TagModel& sourceTags,
                        BesideCovers& beside);
// For one file on its own.
CoverChoice ChooseCover(const std::filesystem::path& source, const common::TagModel& sourceTags);

// The source's pictures that go into the tag as they are: not the one made
// the cover, and no other front cover beside a cover written.
void KeepOtherPictures(common::TagModel& tags, const CoverChoice& choice, bool coverWritten);

struct JobOrder;
struct FileTask;

// Where one file of a run starts its tag: the tags planned over its source's
// (read when the order says so), and the source's picture for its cover,
// looked for only when the order reads the sources and gives no cover. The
// run and the dry run both start here, so the dry run says what the run does.
struct FileTagPlan {
  PlannedTags Planned;
  CoverChoice Cover;
};
FileTagPlan PlanFileTags(const JobOrder& order, const FileTask& task, BesideCovers& beside);

// What one file of a run would get, as lines for a dry run: its target,
// each tag with its origin, the values kept as user texts, the pictures and
// the cover. Reads the source's tags when the order says so; writes nothing.
// boxWord: the origin of a value typed for the queue ("option" on a command line).
std::string DescribeTags(const JobOrder& order, const FileTask& task, BesideCovers& beside,
                         std::string_view boxWord = "box");

// Covers found at the source made into the tag's JPEG (imaging's resampler
// and JPEG writer), once per distinct picture: an album's files share one.
// Safe from several threads.
class CoverCache {
 public:
  // Throws what the picture's decoding throws, every time it is asked.
  std::vector<std::uint8_t> JpegFor(const CoverChoice& choice, const common::TagModel& sourceTags);

 private:
  struct Made {
    std::vector<std::uint8_t> Jpeg;
    std::string Error;
  };
  std::mutex mutex_;
  std::map<std::string, Made> made_;  // by the picture's bytes, or "file:" and its path
};

}  // namespace job
