// One Encode command as a value: what to encode, how, and which tag goes in,
// taken from the window when the command starts and never read from it again.
//
//   job::JobOrder order;
//   order.Files.push_back({"/music/a.wav", "a.mp3", {.Title = "A"}});
//   job::EncodeJob run(std::move(order));
//   run.OnProgress = [](std::uint16_t percent) { ... };
//   job::Summary done = run.Run();      // done.Files[i].Error names what failed
//
// Files run on up to Workers threads at once; a single file runs on the
// caller's thread. The events come from the threads that run the files, one
// at a time (never two handlers at once), in the order they happened.
//
// Every MP3 is written once, to the side: a new hidden file in the MP3's
// folder gets the tag (rendered before the audio, with room for the
// ReplayGain values), then the audio and the Info frame after the tag; the
// MP3 is decoded once (the verify pass, and the loudness as it will be
// played), its gain values go into the tag's room, and only then is it
// flushed and renamed over the MP3 name. The files of an album with album
// gain wait until the album's last file has ended, and take their names with
// its values (job/ReplayGain.h). A cancelled or failed run removes its own
// file and nothing else, so an earlier MP3 of that name stays exactly as it
// was. Where the folder refuses new files but the MP3 itself is writable,
// the MP3 is built whole where it has no name (in memory, or on the same
// device) and then copied over the earlier one, to its end even when a
// cancel comes meanwhile. Each folder is swept once per run for the side
// files of runs that died.
//
// A full disk (or quota, or file size limit) stops the queue: the file being
// written fails naming the MP3 and the system's reason, and files not yet
// started are not started. Whatever a file or an event handler throws is
// that file's failure; nothing a run meets ends the process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoder/LameCoder.h"
#include "imaging/Picture.h"
#include "input/AudioProbe.h"
#include "job/SourceTags.h"
#include "job/TagFormat.h"
#include "job/ReplayGain.h"
#include "job/TagPolicy.h"

namespace job {

// A run that could not finish; the message names the file and the cause.
class JobError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct EncoderSettings {
  encoder::MPEG_VERSION Version = encoder::MPEG_VERSION::MPEG_I;
  encoder::TLameMode Mode = encoder::TLameMode::STEREO;
  encoder::MPEG_QUALITY Quality = encoder::MPEG_QUALITY::HIGH_QUALITY;
  std::uint32_t Bitrate = 192;  // kbit/s, from the version's list
  // Frame-header switches, as the encoder takes them: 0 false, else true.
  std::uint32_t Private = 0;
  std::uint32_t CRC = 0;
  std::uint32_t Copyright = 0;
  std::uint32_t Original = 0;
  // Variable bit rate at VBRQuality (0 best to 9), the lame command line's
  // -V; Bitrate is then unused. The rate stays between VBRMinBitrate (0:
  // the version's lowest, as lame without -b) and the version's highest.
  bool VBR = false;
  std::int32_t VBRQuality = 4;
  std::uint32_t VBRMinBitrate = 0;
  // The engine's quality 0 (best) to 9 (lame's -q) in place of Quality's;
  // -1 keeps Quality's.
  std::int32_t QualityLevel = -1;
  // ReplayGain tags: none (the MP3 exactly as without), track values, or
  // track and album values by FileTask::AlbumGroup.
  GainMode ReplayGain = GainMode::Off;
  // Decode every MP3 and check its length before it takes its name.
  bool Verify = false;
  // Loudness applied to the audio (job/Loudness.h): the integrated
  // loudness LoudnessTarget in LUFS (0: the podcast targets, -16 for stereo
  // and -19 for mono), true peaks at most TruePeakCeiling dBTP.
  bool Loudness = false;
  double LoudnessTarget = 0;
  double TruePeakCeiling = -1.0;
  // The MP3's sample rate: 0 (encoder::kRateByLibrary) lets the encoder pick
  // it, and with it the version, as the lame command line does without -2
  // (a Bitrate or VBRMinBitrate of 0 is then the encoder's default), unless
  // Version is MPEG_II, which keeps the source's rate family at MPEG-2 as
  // -2 does; encoder::kRateOfVersion keeps the family at Version whatever it
  // is, as the window's version choice does; else the rate in Hz, of Version.
  std::uint32_t OutSampleRate = 0;
};

// Sets a coder's encoding settings from these (the VBR range from the
// version's table).
void ConfigureCoder(encoder::TLameCoder& coder, const EncoderSettings& settings);

// What a headerless file is taken to hold under these settings: the
// encoder's SampleRate (halved by MPEG-2), mono in the Mono mode.
input::RawPcmShape RawShapeFor(const EncoderSettings& settings);

struct FileTask {
  std::string Wav;
  // A relative name is taken against the WAV's folder (see Mp3PathFor);
  // a planned task's is absolute and taken as it stands (TargetOf).
  std::string Mp3;
  TagFields Tags;
  // What a field gets when neither the source nor Tags gives it: the track
  // number by the file's place in the queue, the title from its name.
  TagFields Fallback;
  // The file's share of the whole job's progress (its audio length, say);
  // 0 takes the WAV's size.
  double Weight = 0;
  // Make the MP3's folder when it is missing (an output tree being mirrored);
  // otherwise a missing folder is an error.
  bool CreateFolder = false;
  // The album the file belongs to (its folder), as the plan numbered it.
  std::string Group;
  // Files with the same group are one album to ReplayGain (PlanAlbum gives
  // each album its own: a folder, or the disc folders under one folder).
  std::size_t AlbumGroup = 0;

  // What the planner (job/Album.h) settled, so that the run resolves nothing
  // again. Planned: Mp3 is the absolute target, written exactly there.
  bool Planned = false;
  // The album's folder: the file's own, or the one above its disc folder.
  std::string AlbumFolder;
  // Fill only what Tags, the source and Fallback leave empty: the settings
  // file's boxes, then the defaults (the current year, the comment).
  TagFields Remembered;
  TagFields Defaults;
  // How Tags was typed: into the window (Box) or as options (Option).
  TagOrigin TypedAs = TagOrigin::Box;
  // The source's tags as the plan read them with its probe, pictures apart
  // (an album's files share one copy of equal pictures); null when the plan
  // did not read them, and the run reads them if the order takes them.
  std::shared_ptr<const common::TagModel> Source;
  std::shared_ptr<const std::vector<common::TagPicture>> SourcePictures;
  // The source's picture the plan chose as the cover, used when the order
  // reads the sources and gives no cover of its own.
  CoverChoice Cover;
  // A part of the source, in sample frames: one track of a disc image.
  // SampleCount 0 runs to the source's end.
  std::uint64_t FirstSample = 0;
  std::uint64_t SampleCount = 0;
  // The row's name ("Album.cue #03"); empty: the source's name.
  std::string Label;
  // The track's values from its sheet (title, performer, ISRC...): the
  // source's, under what was typed (Tags).
  TagFields Sheet;
  // Chapters given for the file (a sheet's tracks over a whole mix); empty:
  // the source's own markers.
  std::vector<common::Chapter> Chapters;
  // An MP3 to retag in place (Wav names it, and so does Mp3): these fields
  // are set, an empty value clearing one; nothing is encoded, and the audio
  // stays byte for byte (job/Retag.h).
  bool Retag = false;
  std::vector<std::pair<common::TagField, std::string>> RetagFields;
};

struct JobOrder {
  EncoderSettings Encoder;
  std::vector<FileTask> Files;
  // The cover: shrunk, made a JPEG and added to every tag when set.
  std::optional<imaging::Bitmap> Cover;
  // Where the cover's JPEG bytes are also written (relative to the current
  // folder); empty for nowhere.
  std::string CoverCopyFile;
  std::string EncodedBy;
  // Files encoded at once; a single file always uses one. Also the threads
  // one long file gets when the files left are fewer than the workers: a
  // speed choice only, since a file in regions has the same bytes on any
  // number of threads (encoder/Regions.h).
  unsigned Workers = 1;
  // True: every file is one encoder stream, the bytes `lame` writes (the
  // user asked for one job). False: a long file is encoded in regions even
  // on one thread, so the output does not depend on the machine's cores.
  bool OneStream = false;
  // False: the MP3s are the encoder's output as it stands, with no tag.
  bool WriteTag = true;
  // The sources' own tags and pictures are the tags' base (job/SourceTags.h);
  // false gives each MP3 only what Tags and Fallback say, and no cover but
  // Cover.
  bool SourceTags = true;
  TagFormat Format = TagFormat::ID3v24;
  // MP3s already in place that belong to the albums of Files (a rerun that
  // skips them): with album ReplayGain they are measured with their album
  // and given its values.
  std::vector<ExistingMp3> Existing;
  // ID3 chapters from the files' markers or FileTask::Chapters.
  bool Chapters = true;
};

enum class Outcome { Finished, Cancelled, Failed };

// Where one file of the job stands. Tagging starts once its audio is
// complete; from there a cancel no longer drops the file, unless it was
// given while the job was paused (nothing has been replaced then).
enum class FilePhase { Waiting, Encoding, Tagging, Done };

struct FileResult {
  Outcome State = Outcome::Cancelled;  // a file never started counts as cancelled
  std::string Error;                   // for Failed: the file and the cause
  bool Started = false;                // false: the queue ended (cancel, full disk) before it
  std::string Note;                    // what the file's MP3 went without, and why ("no cover: ...")
};

struct Summary {
  // Cancelled when a cancel left a file unfinished or unstarted, else Failed
  // when any file failed (or a full disk stopped the queue), else Finished.
  Outcome State = Outcome::Finished;
  std::vector<FileResult> Files;      // in the order of JobOrder::Files
  // Why the queue stopped before its end other than by Cancel (the disk is
  // full), naming the MP3 and the cause; empty otherwise.
  std::string Stopped;
  // Something the user should know that failed no file, for a status line:
  // the cover's side copy could not be written, and why.
  std::string Note;
  int Count(Outcome state) const;
  // Files the queue never started.
  int NotStarted() const;
};

// The MP3 path a run writes: the name as given when absolute, else the name
// inside the WAV's folder (made absolute against the current folder). A name
// that is an existing folder (or ends in '/') means the WAV's name with
// ".mp3" in that folder.
std::filesystem::path Mp3PathFor(const std::filesystem::path& wav, const std::filesystem::path& mp3);
// The MP3 a task writes: a planned task's Mp3 as it stands, else Mp3PathFor.
std::filesystem::path TargetOf(const FileTask& task);

class EncodeJob {
 public:
  explicit EncodeJob(JobOrder order);
  ~EncodeJob();
  EncodeJob(const EncodeJob&) = delete;
  EncodeJob& operator=(const EncodeJob&) = delete;

  const JobOrder& Order() const { return order_; }

  // The encoder's events: OnBeginProcess once; OnProgress after each chunk,
  // with the whole job's percentage (a single file's own); OnEndProcess when
  // a file's audio is complete and the tagged file is about to take its
  // name (OnFileEnd follows, so "tags" always comes before "finished"). A
  // cancelled file raises no further event. Around each file, OnFileBegin and
  // OnFileEnd give its index in JobOrder::Files. A finished file of an album
  // with album gain takes its name when its album has ended; one that cannot
  // then (its values or its rename refused) gets a second OnFileEnd, Failed,
  // with the cause, and leaves nothing under its name.
  std::function<void()> OnBeginProcess;
  std::function<void(std::uint16_t percent)> OnProgress;
  std::function<void()> OnEndProcess;
  std::function<void(std::size_t index)> OnFileBegin;
  std::function<void(std::size_t index, const FileResult& result)> OnFileEnd;
  // One file's own percentage, after each of its chunks.
  std::function<void(std::size_t index, std::uint16_t percent)> OnFileProgress;
  // A file's audio is complete and its tag is being written (right after
  // OnEndProcess); its phase is Tagging until OnFileEnd.
  std::function<void(std::size_t index)> OnFileTagging;

  // Encodes and tags every file. A file that fails leaves nothing of its own
  // and the others go on; after Cancel, the MP3s already in place stay and
  // nothing is left of the ones under way.
  Summary Run();
  // A single file's run: its outcome, or JobError when it failed.
  Outcome RunOne();

  // Asks the run to stop after the current chunk; safe from any thread and
  // from the event handlers.
  void Cancel();
  bool CancelRequested() const { return cancel_; }

  // Holds every running file at its next chunk, and any file about to start,
  // to be tagged or to take its MP3 name, until Resume: while paused nothing
  // finishes and no MP3 is replaced. Cancel while paused ends the run. Safe
  // from any thread and from the event handlers (a handler that pauses is
  // itself held at the next step, not inside the handler).
  void Pause();
  void Resume();
  bool Paused() const;

  // Where a file stands now; safe from any thread.
  FilePhase Phase(std::size_t index) const;

 private:
  class Worker;
  class Registration;
  class Output;
  // A file whose audio is done, waiting for its album's values.
  struct Parked {
    std::unique_ptr<Output> out;
    TagRoom room;
  };
  Outcome RunFile(std::size_t index, Worker& worker, std::string& note);
  void SweepOnce(const std::filesystem::path& folder);
  void WriteGain(Output& out, const TagRoom& room, const GainValues& values, const std::filesystem::path& mp3);
  void CommitSettled(const ReplayGain::Settled& settled, Summary& summary);
  void RunQueue(Summary& summary, Worker& worker);
  void PrepareCover(Summary& summary);
  void Report(std::size_t index, double fraction);
  // True when it had to wait.
  bool HoldWhilePaused();
  void SetPhase(std::size_t index, FilePhase phase);
  template <class... Args, class... Values>
  void Emit(const std::function<void(Args...)>& handler, Values&&... values);

  JobOrder order_;
  std::atomic<bool> cancel_ = false;
  mutable std::mutex pauseMutex_;
  std::condition_variable resumed_;
  bool paused_ = false;
  std::unique_ptr<std::atomic<FilePhase>[]> phases_;
  // The cover as every tag takes it, made once before any file starts; or
  // why it could not be made.
  std::vector<std::uint8_t> coverJpeg_;
  std::vector<std::uint8_t> retagCovers_[2];  // baseline, progressive: for MP3s retagged
  CoverCache sourceCovers_;
  BesideCovers besideCovers_;
  std::string coverError_;
  // Set when a full disk stopped the queue (under eventMutex_).
  std::string stopped_;
  // Serialises the events and guards what they report.
  std::mutex eventMutex_;
  bool begun_ = false;
  std::vector<double> weights_;
  std::vector<double> done_;  // each file's finished fraction, 0 to 1
  double totalWeight_ = 0;
  int lastPercent_ = -1;
  std::size_t next_ = 0;  // the next file to start, under eventMutex_
  std::mutex workersMutex_;
  std::vector<Worker*> workers_;
  std::unique_ptr<ReplayGain> gains_;  // none when off
  std::mutex parkedMutex_;
  std::vector<Parked> parked_;  // by file
  std::vector<std::string> runNotes_;  // under eventMutex_
  std::mutex sweptMutex_;
  std::set<std::filesystem::path> swept_;
};

}  // namespace job
