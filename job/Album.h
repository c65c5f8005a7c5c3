// Many files at once: which of the files a drop, a multiple choice or a
// command line brought are queued, under which MP3 names, in which order and
// with which tags; decided whole, before anything is encoded.
//
//   job::AlbumPlan plan = job::PlanAlbum(files, {.OutputFolder = "/out", .Roots = {"/music/Live"}},
//                                        sharedTags, probe);
//   order.Files = plan.Files;               // absolute names, in natural order
//   for (auto& s : plan.Skipped) ...       // refused, unreadable or already done: the file and why
//   plan.PassedOver.size();                // other files a walk met (pictures, cue sheets...)
//
// Every name is made absolute against the current folder, as cp does. Each
// MP3 goes beside its WAV (same name, ".mp3"), or, with an output folder,
// into that folder at the WAV's place below its root, so the output mirrors
// the dropped folder's tree. The queue is in natural name order ("2" before
// "10", case aside), a folder's own files before its sub-folders, whatever
// order the files came in. Each folder is an album: its files are numbered
// "k/n" among that folder's files (when more than one file is queued), unless
// a file carries its own track number. Sibling disc folders ("CD1", "Disc 2")
// are the discs of one album: numbered each on its own, with the disc "k/n"
// from their names, they are one ReplayGain group, and a picture in the
// folder above them is the cover of a disc that has none. Every file gets the
// shared tag fields but the title; as its fallback (FileTask::Fallback),
// where its source gives none, it takes its name without extension as its
// title and that track number.
//
// The plan is always made over the whole album: a file whose MP3 is already
// there (SkipExisting) is not encoded again, but keeps its place, so the run
// that finishes a stopped album numbers its files as a whole run would.
//
// Each queued file's plan is settled here once (FileTask::Planned): its
// absolute target, which the run writes as it stands; its source's tags when
// the probe read them (ProbeAudioFile with tags: one opening of the source);
// and the cover chosen from them. A target that is a folder is refused,
// naming it, and nothing is written inside it.
//
// A file met by walking a folder (one below a folder in Roots) is queued only
// when its content is a recognised audio container; anything else there is
// passed over quietly. A file named on its own is refused when it is not
// audio, and headerless PCM is taken only when it is the one file named. Two
// files that would write one MP3 are never both queued: the later in the
// queue's order is refused, naming the first.
#pragma once

#include <concepts>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "job/CueSplit.h"
#include "job/EncodeJob.h"

namespace job {

// What the queue needs to know of one file.
struct ProbeResult {
  // What the content is, whether or not it can be encoded.
  enum class Content {
    Container,  // a recognised audio container (WAV, AIFF, FLAC...)
    Raw,        // bytes taken as headerless PCM
    Other,      // not audio, or audio already compressed with loss
  };
  bool Encodable = false;
  Content Kind = Content::Other;
  std::string Track;   // the file's own track number ("3" or "3/12"); empty when it has none
  double Seconds = 0;  // its length, the file's share of the progress
  std::string Reason;  // why it cannot be encoded
  // The source's own tags, pictures included, when the probe read them; null
  // when it did not (the run then reads them itself).
  std::shared_ptr<const common::TagModel> Tags = {};
};
using Prober = std::function<ProbeResult(const std::string& file)>;

// The input library's probe (input/AudioProbe.h) as the queue needs it; a
// headerless file is taken at the encoder's raw-PCM settings. With withTags,
// the source's tags are read too, from the same opening of the file, and its
// track number is the probe's Track. Throws what the probe throws for a file
// that cannot be read.
ProbeResult ProbeAudioFile(const std::string& file, const EncoderSettings& settings, bool withTags = false);

struct AlbumOptions {
  // Empty: each MP3 beside its WAV.
  std::string OutputFolder;
  // The folders (or files) the user named: a file below one of them keeps
  // its place below it in the output folder; any other file lands at the
  // output folder's top. A file below a folder named here came from a walk.
  std::vector<std::string> Roots;
  // Leave out files whose MP3 already exists.
  bool SkipExisting = false;
  // How the disc images among the files are split by their cue sheets.
  CueOptions Cue;
  // Each MP3's name, below OutputFolder or beside its source, from its
  // planned tags (job/OutputNames.h); empty: the source's name. Two names
  // that meet, case aside, are refused as one.
  std::string NamePattern;
  // The pattern reads the sources' own tags (as the run writes them).
  bool SourceTags = true;
  // The tags a file's name is made from, when the caller knows them better
  // than the plan (the window's queue, whose rows carry typed cells); empty:
  // the tags the plan gives the file.
  std::function<common::TagModel(const FileTask& task)> NameTags = {};
};

struct SkippedFile {
  enum class Why {
    Refused,      // not encodable, or its MP3 would be another file's
    Unreadable,   // the file or folder could not be read
    AlreadyDone,  // its MP3 is already there (SkipExisting)
  };
  std::string File;
  std::string Reason;
  Why Kind = Why::Refused;
  // For AlreadyDone: the MP3 that is there and the album it belongs to (as
  // FileTask::AlbumGroup numbers them), so the album's values can cover it.
  std::string Mp3 = {};
  std::size_t AlbumGroup = 0;
};

struct AlbumPlan {
  std::vector<FileTask> Files;  // absolute names, in the queue's order
  std::vector<SkippedFile> Skipped;
  // Files a walk met that hold no audio to convert, in natural order.
  std::vector<std::string> PassedOver;
  int Count(SkippedFile::Why why) const;
};

// files: the files to consider, as named or as a walk found them.
// unreadable: folders (or items) the walk could not read, listed as such.
// tags: what every file's tags are planned with; its Queue layer is the
// plan's own (each file's title and place), so any given there is ignored,
// as are a typed title, track and disc, which name one file's.
AlbumPlan PlanAlbum(const std::vector<std::string>& files, const AlbumOptions& options,
                    const TagLayers& tags, const Prober& probe,
                    const std::vector<SkippedFile>& unreadable = {});
// The typed fields alone (shared: the boxes, or the options). A template so
// that a bare {} means the layers above, not an ambiguity.
template <class Shared = TagFields>
  requires std::same_as<Shared, TagFields>
AlbumPlan PlanAlbum(const std::vector<std::string>& files, const AlbumOptions& options, const Shared& shared,
                    const Prober& probe, const std::vector<SkippedFile>& unreadable = {}) {
  return PlanAlbum(files, options, TagLayers{.Typed = shared}, probe, unreadable);
}

// The plan of one file named with its MP3 (wav2mp3 IN OUT, the window's
// boxes): the target as SingleTarget makes it against `base`, or kStandardStream
// ("-") for standard output; the tags as typed (a title, track and disc
// included) over the source's. One file in Files, or the one refusal in
// Skipped: a file that cannot be encoded, a target that is a folder, or
// (SkipExisting) a target already there.
AlbumPlan PlanSingle(const std::string& wav, const std::string& mp3, const std::filesystem::path& base,
                     bool skipExisting, const TagLayers& tags, const Prober& probe);

// The MP3 path for one WAV under the options (no check that it exists);
// absolute when the output folder is given or the WAV's name is.
std::string Mp3NameFor(const std::string& wav, const AlbumOptions& options);

// The MP3 path the options' NamePattern gives one source from the tags its
// MP3 gets: below the output folder, or beside the source; absolute and
// lexically normal. The pattern must pass CheckNamePattern.
std::string PatternTarget(const std::string& wav, const common::TagModel& tags, const AlbumOptions& options);

// Each file's track number by its place in its album, "k/n": `albums` names
// each file's album, in the queue's order. All empty when there is one file:
// a file on its own is no album.
std::vector<std::string> AlbumPlaces(const std::vector<std::string>& albums);

// The disc a folder's name says: "CD1", "cd 2", "Disc_3", "disk-4" (case
// aside, a space, underscore or dash allowed before the number); 0 when the
// name says none.
int DiscNumberOf(std::string_view folderName);

// The disc of a file in `folder`, as "k/n", when that folder's name says disc
// k and it has at least one sibling disc folder among `folders` (the folders
// of the files queued with it; repeats count once); n is the number of such
// siblings, or the highest disc number when that is larger, so a missing disc
// leaves no "3/2". Empty otherwise: a lone "CD1" may be a whole album.
std::string DiscOf(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& folders);

// Natural order of names: runs of digits compare by value ("2" < "10"), the
// rest case aside, then the exact bytes break ties.
bool NaturalLess(const std::string& a, const std::string& b);
// Natural order of paths: folder by folder; a folder's own files come before
// its sub-folders.
bool NaturalPathLess(const std::filesystem::path& a, const std::filesystem::path& b);

// A name made absolute against the current folder, as cp takes it, and
// lexically normal ("a/./b/../c" is "a/c"); as it is when that fails.
std::filesystem::path AbsoluteName(const std::filesystem::path& path);

// Where one WAV named on its own is written, as an absolute path: the MP3
// name as given, a relative one taken against `base` (the current folder for
// a command line, the WAV's folder for the window's box); when the name is
// an existing folder or ends in '/', the WAV's name with ".mp3" in it.
std::filesystem::path SingleTarget(const std::filesystem::path& wav, const std::string& mp3,
                                   const std::filesystem::path& base);

}  // namespace job
