// Disc images split by their cue sheets: one queue entry per track, each a
// sample-exact part of the image with the sheet's tags.
//
//   job::CueExpansion cues = job::ExpandCueSheets(sources, options, shared);
//   // cues.Tasks: "01 - Speak.mp3"... beside the sheet (or below the output folder)
//   // cues.Covered: the sheets and images the tasks stand for, not queued whole
//
// A track runs from its INDEX 01 to the next track's INDEX 01, so the gap
// before a track (its INDEX 00) closes the track before it, as rippers do by
// default; CueGaps::Prepend gives the gap to the track it precedes and
// CueGaps::Drop leaves it out. The last track runs to the image's end. Audio
// before track 1's INDEX 01 is a "Hidden track" numbered 0 when it lasts more
// than five seconds, and otherwise the start of track 1. The tracks played
// one after the other give the image again (Drop aside), since each MP3
// holds exactly its samples and its Info frame tells the player so.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "input/CueSheet.h"
#include "job/EncodeJob.h"

namespace job {

struct AlbumOptions;
struct SkippedFile;

enum class CueGaps { Append, Prepend, Drop };

struct CueOptions {
  CueGaps Gaps = CueGaps::Append;
  // The sheets' character set; empty: detected.
  std::string Charset;
};

// One track as a part of one image file, the sheet's times made samples.
struct CuePart {
  std::size_t File = 0;  // into the sheet's Files
  std::uint64_t FirstSample = 0;
  std::uint64_t SampleCount = 0;  // 0: to the file's end
  unsigned Number = 0;            // 0: the hidden track
  TagFields Tags;                 // the sheet's values for the track
};

// The parts of a sheet whose files hold `rates` samples a second each (one
// per CueSheet::Files entry). Throws input::CueError for a track that ends
// before it starts.
std::vector<CuePart> CueParts(const input::CueSheet& sheet, const std::vector<std::uint32_t>& rates, CueGaps gaps);

// The image file a sheet's FILE line means: the name as given beside the
// sheet, else a file of that name's stem (or the sheet's own stem) with an
// audio extension there, as rippers rename images after writing sheets.
// Empty when there is none.
std::filesystem::path CueImagePath(const std::filesystem::path& sheet, const std::string& fileName);

// "03 - Title.mp3": the track's MP3 name, with characters a file name cannot
// hold replaced.
std::string CueTrackFileName(const CuePart& part);

// What the user typed (in `typed`) over a track's values from its sheet: a
// field given wins, but for the track's own title and number.
void TypedOverSheet(TagFields& track, const TagFields& typed);

// The sheet's tracks as chapters of its whole first file (a mix kept in one
// piece), each from its INDEX 01 to the next one's, the last to `lengthMs`;
// titled "Performer - Title" where a track names its own performer.
std::vector<common::Chapter> CueChapters(const input::CueSheet& sheet, std::uint32_t lengthMs);

// A sheet read for --chapters-from: its image and the chapters. Throws
// input::CueError naming what is wrong.
struct SheetChapters {
  std::filesystem::path Image;
  std::vector<common::Chapter> Chapters;
};
SheetChapters ReadSheetChapters(const std::filesystem::path& sheet, const std::string& charset);

struct CueExpansion {
  std::vector<FileTask> Tasks;
  // Sheets and the images they split: not queued as files of their own.
  std::vector<std::filesystem::path> Covered;
  std::vector<SkippedFile> Skipped;
};

// The tracks of every sheet among `sources` (absolute paths). A value the
// user typed in `shared` (but the title and track number) wins over the
// sheet's. `cue` has the gap mode and character set.
CueExpansion ExpandCueSheets(const std::vector<std::filesystem::path>& sources, const AlbumOptions& options,
                             const TagFields& shared);

// A FLAC image that carries a sheet of its own (a CUESHEET comment or
// block) that can split it.
bool HasOwnSheet(const std::filesystem::path& flac);

}  // namespace job
