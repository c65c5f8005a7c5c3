// The album queue as the user sees and edits it before and during a run: one
// row per file a plan brought, with the tags that file will get and how its
// run went. The window's table presents this state and nothing more; the
// same rows give the job its files, so what the table shows is what is
// written.
//
//   job::QueueState queue;
//   queue.SetShared(boxes);                   // the tag boxes, for every row
//   queue.Add(job::PlanAlbum(files, options, {}, probe));
//   queue.SetText({0, 2}, job::QueueColumn::Artist, "Guest");   // typed: kept
//   queue.Move({3}, -1);                      // tracks follow, typed ones stay
//   order.Files = queue.Tasks();
//   queue.RunBegun(); ... queue.FileEnded(i, result); ... queue.RunEnded(summary);
//
// A row's tag follows the run's precedence (PlanTags): the source's own tags
// are the base; what the user typed into a cell, else the shared boxes,
// override a field when they have text; where neither gives a field, the
// queue's value stands: the title from the file's name, and the track number
// by the row's place among the queued files of its album (the plan's group,
// its folder), "k/n"; and the disc, when the row's folder is one of several
// sibling disc folders among the rows (job::DiscOf). Last, remembered and
// default values (SetRemembered, SetDefaults) fill what is still empty. So
// the table shows what wav2mp3 -n prints and what the run writes; PlanOf
// gives each field's origin in the dry run's words.
// A file the plan refused stays in the queue as a skipped row that is never
// encoded.
// A disc image split by its cue sheet is a row per track ("Album.cue #03"),
// each the planner's task as wav2mp3 runs it, with what was typed over the
// sheet's values as wav2mp3's options would be. An MP3 named on its own is a
// row to retag: its cells show its tag, and a run sets the fields typed
// into them (or into the boxes) without encoding anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <functional>
#include <map>
#include <memory>

#include "common/TagModel.h"
#include "job/Album.h"
#include "job/EncodeJob.h"
#include "job/SourceTags.h"
#include "job/StatusText.h"

namespace job {

// Every field a row's MP3 gets has its column, so the table shows all that
// will be written.
enum class QueueColumn {
  Number, File, Title, Artist, Album, AlbumArtist, Track, Disc, Year, Genre, Composer, Comment, Status
};
inline constexpr std::size_t kQueueColumnCount = 13;

// The column's heading.
const char* QueueColumnName(QueueColumn column);
// The tag columns take typing; the number, the file and the status are the
// queue's own.
bool QueueColumnEditable(QueueColumn column);
// Why a value typed into the column is refused, or "" when it is taken: the
// Year column takes what the Year box and --year take (DateRule).
std::string CellRefusal(QueueColumn column, std::string_view value);

// What a queue needs to take files in, read from disk: the plan, the files
// that carry their own track number, and each planned file's own tags. It is
// made away from the window's thread (PlanAddition reads every file), then
// added to the queue in one step.
struct QueueAddition {
  AlbumPlan Plan;
  std::vector<std::string> OwnTracks;
  std::map<std::string, common::TagModel> Sources;  // by file, without pictures
  // MP3s named on their own, to retag, with the fields their tags hold.
  std::vector<std::pair<std::string, common::TagModel>> Retag;
  // The chapters a planned file's markers (or a sheet given for it) make,
  // by file; files without any are not listed.
  std::map<std::string, std::vector<common::Chapter>> Markers;
};

enum class RowState { Queued, Running, Done, Failed, Cancelled, NotStarted, Skipped };

struct QueueRow {
  std::string Wav;
  std::string Mp3;
  double Weight = 0;
  bool CreateFolder = false;
  std::string Group;       // the album it belongs to
  TagFields Own;           // the plan's values for the file, and what was typed
  TagFields Fallback;      // the plan's values where nothing else gives one (the title from the name)
  TagFields Sheet;         // a disc image's track: its cue sheet's values, the source's own
  // The source's own tags, read once when the file was added; without its
  // pictures, which the table does not show and the run reads again.
  common::TagModel Source;
  // Set when the plan read Source with its probe: the run takes it, with
  // Pictures and the cover chosen then, and reads the source's tags no more.
  bool SourceRead = false;
  std::shared_ptr<const std::vector<common::TagPicture>> Pictures;
  CoverChoice Cover;
  bool Planned = false;     // Mp3 is the plan's absolute target
  std::uint32_t Typed = 0;  // bit per QueueColumn whose value the row keeps (typed, or the file's own track)
  std::uint32_t Edits = 0;  // bit per QueueColumn the user typed into
  RowState State = RowState::Queued;
  int Percent = 0;     // of a running file
  std::string Reason;  // why it failed or was skipped
  // A track of a disc image: the plan's task for it, as wav2mp3 has it.
  std::shared_ptr<const FileTask> Cue;
  // An MP3 to retag; Source holds its tag's fields.
  bool Retag = false;
  // The chapters the file's markers make (shown as a count).
  std::vector<common::Chapter> Markers;

  bool IsTyped(QueueColumn column) const { return Typed & (1u << static_cast<unsigned>(column)); }
};

class QueueState {
 public:
  const std::vector<QueueRow>& Rows() const { return rows_; }
  std::size_t Size() const { return rows_.size(); }
  bool Empty() const { return rows_.empty(); }
  // Rows that will be encoded (not skipped).
  std::size_t QueuedCount() const;

  // The tag boxes every row falls back to: typed for this queue, they
  // override the sources' own values.
  void SetShared(const TagFields& shared) { shared_ = shared; }
  const TagFields& Shared() const { return shared_; }
  // The settings file's boxes and the defaults (the current year, the
  // comment): they fill only what a row's source and the queue leave empty.
  void SetRemembered(const TagFields& remembered) { remembered_ = remembered; }
  void SetDefaults(const TagFields& defaults) { defaults_ = defaults; }
  // Whether a cell was typed into (what clearing the queue would lose).
  bool Edited() const;

  // Appends a plan's files and its refusals; a file already queued is not
  // added twice. The plan is best made with no shared tags, so that what it
  // gives a file is that file's own. ownTracks: the files (by name) that
  // carry their own track number, which stays wherever the row goes.
  // sourceTags reads a file's own tags (job::SourceTagsOf); without it the
  // rows have none.
  using SourceReader = std::function<common::TagModel(const std::string& file)>;
  void Add(const AlbumPlan& plan, const std::vector<std::string>& ownTracks = {},
           const SourceReader& sourceTags = {});
  // The same with what PlanAddition read: nothing touches the disk here.
  void Add(const QueueAddition& addition);
  void Remove(std::vector<std::size_t> rows);
  // Turns a row into a skipped one (a file that cannot be encoded any more).
  void Skip(std::size_t row, std::string reason);
  void Clear() {
    rows_.clear();
    folder_.clear();
    placesKnown_ = false;
  }
  // Moves the rows (any order) one place up (step -1) or down (+1) as a
  // block; nothing moves when one of them is at that end. Returns where they
  // are now.
  std::vector<std::size_t> Move(std::vector<std::size_t> rows, int step);
  // Moves the rows before `destination` (a row index as it was, or Size()),
  // keeping their order: a drag. Returns where they are now.
  std::vector<std::size_t> MoveTo(std::vector<std::size_t> rows, std::size_t destination);

  // The cell's text as shown (and, for the tag columns, as written).
  std::string Text(std::size_t row, QueueColumn column) const;
  // The whole reason, for a tooltip; empty when the cell has none. A tag
  // cell says where its value comes from, in the dry run's words: "Artist:
  // Band (source)", or "(box)", "(queue)", "(remembered)", "(default)", and
  // "(typed)" for a cell typed into.
  std::string ToolTip(std::size_t row, QueueColumn column) const;
  // Types a value into one column of every given row.
  void SetText(const std::vector<std::size_t>& rows, QueueColumn column, const std::string& value);
  // The tag the row's file gets, as PlanTags decides it, and each field's
  // origin (OriginName gives the words -n prints, for a tooltip).
  TagFields TagsOf(std::size_t row) const;
  PlannedTags PlanOf(std::size_t row) const;
  // The row's album: its folder, or the folder above sibling disc folders.
  std::string AlbumFolderOf(std::size_t row) const;
  // What the run is given for the row: its boxes (typed cells over the
  // typed boxes) and its fallback (the queue's title, track and disc).
  TagFields BoxesOf(std::size_t row) const;
  TagFields FallbackOf(std::size_t row) const;

  // The files to encode, in the table's order; RowOfTask maps the job's
  // index back to the row.
  std::vector<FileTask> Tasks() const;
  // Plans the queued files again as the options are now (the output folder,
  // the roots), as a run starts: each row takes its target; a file that can
  // no longer be encoded, or whose MP3 another row writes, becomes a skipped
  // row with the plan's reason. Returns Tasks().
  // With a name pattern, each row's MP3 is named from the tag the row
  // shows (its typed cells and the boxes included), as the run writes it.
  std::vector<FileTask> Settle(const AlbumOptions& options, const Prober& probe);
  std::size_t RowOfTask(std::size_t task) const;
  // Where the row's MP3 would go under the options (the output folder, the
  // roots, the name pattern over the row's tag), as Settle names it but
  // without reading any file or checking for names that meet; empty for a
  // skipped row.
  std::string TargetOf(std::size_t row, const AlbumOptions& options) const;
  // The cover the row's MP3 gets when the run is given none: the picture
  // embedded in its source (an index into *Rows()[row].Pictures), or a
  // picture file beside it or in its album's folder.
  CoverChoice CoverOf(std::size_t row) const;

  // A run's progress, by the job's file index.
  void RunBegun();
  void FileBegun(std::size_t task);
  void FileProgress(std::size_t task, int percent);
  void FileEnded(std::size_t task, const FileResult& result);
  // Files the run never reached are marked not started.
  void RunEnded(const Summary& summary);

 private:
  CoverChoice CoverOf(std::size_t row, BesideCovers& covers) const;
  std::string TrackOf(std::size_t row) const;
  // A cue row's task: the plan's, with the typed boxes and cells over the
  // sheet's values.
  FileTask CueTaskOf(std::size_t row) const;
  // What a retag row's run sets: the typed cells and boxes that differ from
  // the file's tag.
  std::vector<std::pair<common::TagField, std::string>> RetagFieldsOf(std::size_t row) const;
  std::string DiscOf(std::size_t row) const;

  // The deepest folder that holds every queued file: the file column names
  // each file below it, so a two-disc album's "CD1/01.wav" and "CD2/01.wav"
  // are told apart.
  void FindFolder();

  std::vector<QueueRow> rows_;
  TagFields shared_;
  TagFields remembered_;
  TagFields defaults_;
  std::filesystem::path folder_;
  // Each row's place in its album, "k/n" (empty for a skipped row or a lone
  // file), counted once after the rows change: the table asks every row for
  // its track, and counting the album for each row would take the square of
  // the queue's length (a second for a thousand files). A queue belongs to
  // one thread, so a const reader may fill it.
  mutable std::vector<std::string> places_;
  mutable bool placesKnown_ = false;
};

// Probes and plans `files` for a queue (without shared tags, so that what the
// plan gives a file is its own) and reads the source tags of the files it
// plans, and the markers each planned file carries. An MP3 among `files`
// that no folder walk of options.Roots met is one to retag: its tag is read,
// not planned. Touches no queue, so it may run on any thread. `stopped` is asked
// before each file; once it says yes the rest is passed over and the result
// is incomplete (the caller drops it).
QueueAddition PlanAddition(const std::vector<std::string>& files, const AlbumOptions& options,
                           const Prober& probe, const QueueState::SourceReader& sourceTags,
                           const std::function<bool()>& stopped = {});

// Whether a file named alone makes a queue rather than filling the WAV box:
// a cue sheet or a FLAC image carrying its own (a row per track), or an MP3
// (a row to retag).
bool QueuedOnItsOwn(const std::string& file);

// The deepest folder that holds every one of the files (absolute names): the
// album's folder for its discs' MP3s.
std::string SharedFolder(const std::vector<std::string>& files);

}  // namespace job
