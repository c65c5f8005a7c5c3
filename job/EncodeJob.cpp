#include "job/EncodeJob.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <thread>

#include "common/FileIO.h"
#include "id3/ID3Engine.h"
#include "job/Loudness.h"
#include "job/Retag.h"
#include "job/Verify.h"

namespace job {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Errors that mean no byte more fits: the disk, the quota, the size limit.
bool IsDiskFull(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

// About how many bytes of audio a file's MP3 will hold: its length at the
// chosen rate (the top of the range for VBR), or its WAV's size over ten
// when its length is not known.
std::uint64_t ExpectedAudioBytes(const FileTask& task, const EncoderSettings& e) {
  if (task.Weight > 0) return static_cast<std::uint64_t>(task.Weight * (e.Bitrate != 0 ? e.Bitrate : 128) * 125.0);
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(task.Wav, ec);
  return ec ? 0 : size / 10;
}

// An album's files hold their side files open until its last one ends (the
// lock on each tells another run's sweep that its writer lives): a large
// album needs more descriptors than the usual soft limit of 1024.
void AllowOpenFiles(std::size_t count) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= count + 64) return;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, count + 64);
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

bool SameFile(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// A long file is cut into regions unless one stream was asked for (the
// output is then `lame`'s); the regions' bytes are the same for any thread
// count, so the count only follows what keeps the workers busy: every
// worker's thread once the files left no longer do, else one.
unsigned RegionThreadsFor(bool oneStream, unsigned workers, std::size_t filesLeft) {
  if (oneStream) return 0;
  return filesLeft + 1 < workers ? workers : 1;
}

}  // namespace

// Where an MP3 is written until it takes its name: a side file in its
// folder, renamed over it; or, where the folder takes no new file but the
// MP3 itself may be written (the in-place fallback), a file with no name
// (common::AnonymousFileNear) whose complete bytes are then copied over the
// MP3, so a cancel, a failure or a crash before that copy leaves the earlier
// MP3 as it was. Dropped unless committed.
class EncodeJob::Output {
 public:
  Output(const fs::path& mp3, std::uint64_t expectedSize)
      : mp3_(mp3),
        side_(common::SideFile::Create(mp3, common::SideFile::Mode::NewFile, common::SideFile::Sweep::None)) {
    if (side_) return;
    const int err = errno;
    const bool refused = err == EACCES || err == EPERM || err == EROFS;
    if (!refused || ::access(mp3.c_str(), W_OK) != 0)
      throw JobError("Cannot create " + Quoted(mp3) + ": " + common::ErrnoText(err));
    scratch_ = common::AnonymousFileNear(mp3, expectedSize);
    if (!scratch_.IsOpen())
      throw JobError("Cannot write " + Quoted(mp3) + ": no room to build it before it replaces the earlier one: " +
                     common::ErrnoText());
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // The name the encoder opens.
  fs::path Path() const {
    return side_ ? side_->Path() : fs::path("/proc/self/fd/" + std::to_string(scratch_.Get()));
  }
  int Fd() const { return side_ ? side_->Fd() : scratch_.Get(); }
  // The errno of the last failure.
  int Error() const { return error_; }

  // Bytes after what the encoder wrote (the ID3v1 trailer).
  void Append(std::span<const std::uint8_t> bytes) {
    struct stat st {};
    if (::fstat(Fd(), &st) != 0 || !common::PwriteFull(Fd(), static_cast<std::uint64_t>(st.st_size), bytes))
      Fail("Cannot write ");
  }
  // Bytes over the written file at `offset` (values in the tag's padding).
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (!common::PwriteFull(Fd(), offset, bytes)) Fail("Cannot write ");
  }

  // Flushed and renamed over the MP3; or, in place, copied over it whole,
  // to its end even when a stop comes meanwhile.
  void Commit(common::SideFile::FolderSync folder = common::SideFile::FolderSync::Now,
              common::SideFile::DataSync data = common::SideFile::DataSync::Now) {
    if (side_ ? !side_->Commit(folder, data) : !common::CopyOver(scratch_.Get(), mp3_)) Fail("Cannot write ");
    scratch_.Reset();
  }
  // Removes what was written; the reason when it could not be removed.
  std::string Discard() {
    if (side_ && !side_->Discard())
      return "the unfinished " + Quoted(side_->Path()) + " cannot be removed: " + common::ErrnoText();
    scratch_.Reset();
    return {};
  }

 private:
  [[noreturn]] void Fail(const char* what) {
    error_ = errno;
    throw JobError(what + Quoted(mp3_) + ": " + common::ErrnoText(error_));
  }

  fs::path mp3_;
  std::optional<common::SideFile> side_;
  common::UniqueFd scratch_;
  int error_ = 0;
};

void ConfigureCoder(encoder::TLameCoder& coder, const EncoderSettings& e) {
  coder.SetMPEGVersion(e.Version);
  coder.Mode = e.Mode;
  coder.Quality = e.Quality;
  coder.Bitrate = e.Bitrate;
  coder.Private = e.Private;
  coder.CRC = e.CRC;
  coder.Copyright = e.Copyright;
  coder.Original = e.Original;
  coder.QualityLevel = e.QualityLevel;
  coder.SetEnableVBR(e.VBR ? 0xFFFFFFFFu : 0u);
  const bool byLibrary = e.OutSampleRate == encoder::kRateByLibrary && e.Version == encoder::MPEG_VERSION::MPEG_I;
  coder.OutSampleRate = e.OutSampleRate == encoder::kRateByLibrary && !byLibrary ? encoder::kRateOfVersion
                                                                                : e.OutSampleRate;
  if (e.VBR && byLibrary) {
    // The range is the version's, which the encoder knows once it has picked the rate.
    coder.Bitrate = e.VBRMinBitrate;
    coder.MaxBitrate = 0;
    coder.VBRQuality = e.VBRQuality;
  } else if (e.VBR) {
    const auto& table = e.Version == encoder::MPEG_VERSION::MPEG_II ? encoder::MPEG2_BITRATES
                                                                     : encoder::MPEG1_BITRATES;
    coder.Bitrate = e.VBRMinBitrate != 0 ? e.VBRMinBitrate : table.front();
    coder.MaxBitrate = table.back();
    coder.VBRQuality = e.VBRQuality;
  }
}

input::RawPcmShape RawShapeFor(const EncoderSettings& e) {
  const std::uint32_t rate = e.Version == encoder::MPEG_VERSION::MPEG_II ? 22050 : 44100;
  return {rate, static_cast<std::uint16_t>(e.Mode == encoder::TLameMode::MONO ? 1 : 2)};
}

fs::path Mp3PathFor(const fs::path& wav, const fs::path& mp3) {
  fs::path path = mp3;
  if (!mp3.is_absolute()) {
    std::error_code ec;
    fs::path folder = fs::absolute(wav, ec).parent_path();
    if (ec) folder = wav.parent_path();
    path = (folder / mp3).lexically_normal();
  }
  std::error_code ec;
  if (!mp3.empty() && (!mp3.has_filename() || fs::is_directory(path, ec))) {
    if (!path.has_filename()) path = path.parent_path();
    path /= wav.filename().replace_extension(".mp3");
  }
  return path;
}

fs::path TargetOf(const FileTask& task) { return task.Planned ? fs::path(task.Mp3) : Mp3PathFor(task.Wav, task.Mp3); }

int Summary::Count(Outcome state) const {
  int n = 0;
  for (const FileResult& f : Files) n += f.State == state;
  return n;
}

int Summary::NotStarted() const {
  int n = 0;
  for (const FileResult& f : Files) n += !f.Started;
  return n;
}

// One thread's encoder; Cancel reaches it while it runs.
class EncodeJob::Worker {
 public:
  explicit Worker(const EncoderSettings& e) { ConfigureCoder(coder, e); }
  encoder::TLameCoder coder;
  std::size_t index = 0;  // the file it runs
};

// A worker is known to Cancel exactly as long as it exists.
class EncodeJob::Registration {
 public:
  Registration(EncodeJob& job, Worker& worker) : job_(job), worker_(worker) {
    std::lock_guard lock(job_.workersMutex_);
    job_.workers_.push_back(&worker_);
  }
  ~Registration() {
    std::lock_guard lock(job_.workersMutex_);
    job_.workers_.erase(std::find(job_.workers_.begin(), job_.workers_.end(), &worker_));
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  EncodeJob& job_;
  Worker& worker_;
};

EncodeJob::EncodeJob(JobOrder order)
    : order_(std::move(order)), phases_(std::make_unique<std::atomic<FilePhase>[]>(order_.Files.size())) {
  for (std::size_t i = 0; i < order_.Files.size(); ++i) phases_[i] = FilePhase::Waiting;
}

EncodeJob::~EncodeJob() = default;

void EncodeJob::Cancel() {
  {
    // Under the pause lock, so a worker about to wait sees the cancel.
    std::lock_guard pause(pauseMutex_);
    cancel_ = true;
  }
  resumed_.notify_all();
  std::lock_guard lock(workersMutex_);
  for (Worker* w : workers_) w->coder.Cancel();
}

void EncodeJob::Pause() {
  std::lock_guard lock(pauseMutex_);
  paused_ = true;
}

void EncodeJob::Resume() {
  {
    std::lock_guard lock(pauseMutex_);
    paused_ = false;
  }
  resumed_.notify_all();
}

bool EncodeJob::Paused() const {
  std::lock_guard lock(pauseMutex_);
  return paused_;
}

bool EncodeJob::HoldWhilePaused() {
  std::unique_lock lock(pauseMutex_);
  if (!paused_ || cancel_) return false;
  resumed_.wait(lock, [this] { return !paused_ || cancel_; });
  return true;
}

FilePhase EncodeJob::Phase(std::size_t index) const {
  return index < order_.Files.size() ? phases_[index].load() : FilePhase::Waiting;
}

void EncodeJob::SetPhase(std::size_t index, FilePhase phase) { phases_[index] = phase; }

template <class... Args, class... Values>
void EncodeJob::Emit(const std::function<void(Args...)>& handler, Values&&... values) {
  if (!handler) return;
  std::lock_guard lock(eventMutex_);
  handler(std::forward<Values>(values)...);
}

void EncodeJob::Report(std::size_t index, double fraction) {
  std::lock_guard lock(eventMutex_);
  if (OnFileProgress) OnFileProgress(index, static_cast<std::uint16_t>(fraction * 100.0 + 1e-9));
  if (!OnProgress) return;
  if (order_.Files.size() == 1) {
    // One file reports the encoder's own percentage after every chunk.
    OnProgress(static_cast<std::uint16_t>(fraction * 100.0 + 1e-9));
    return;
  }
  done_[index] = fraction;
  double sum = 0;
  for (std::size_t i = 0; i < done_.size(); ++i) sum += weights_[i] * done_[i];
  const int percent = totalWeight_ > 0 ? static_cast<int>(sum / totalWeight_ * 100.0) : 0;
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  OnProgress(static_cast<std::uint16_t>(percent));
}

Summary EncodeJob::Run() {
  Summary summary;
  summary.Files.resize(order_.Files.size());
  weights_.clear();
  for (const FileTask& task : order_.Files) {
    double w = task.Weight;
    if (w <= 0) {
      std::error_code ec;
      const auto size = fs::file_size(task.Wav, ec);
      w = ec ? 1.0 : std::max(1.0, static_cast<double>(size));
    }
    weights_.push_back(w);
  }
  gains_.reset();
  if (order_.Encoder.ReplayGain != GainMode::Off) {
    std::vector<std::size_t> groups;
    for (const FileTask& task : order_.Files) groups.push_back(task.AlbumGroup);
    gains_ = std::make_unique<ReplayGain>(order_.Encoder.ReplayGain, std::move(groups), order_.Existing);
    gains_->TagVersion = order_.Format == TagFormat::ID3v23 ? 3 : 4;
    if (order_.Encoder.ReplayGain == GainMode::Album) AllowOpenFiles(order_.Files.size());
  }
  parked_.clear();
  parked_.resize(order_.Files.size());
  runNotes_.clear();
  swept_.clear();
  done_.assign(order_.Files.size(), 0.0);
  totalWeight_ = 0;
  for (double w : weights_) totalWeight_ += w;

  PrepareCover(summary);
  const unsigned threads =
      static_cast<unsigned>(std::min<std::size_t>(std::max(1u, order_.Workers), order_.Files.size()));
  // Made here, on the caller's thread: a coder reads the encoder libraries'
  // versions as it is made, which the worker threads then need not do.
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<std::unique_ptr<Registration>> registered;
  for (unsigned i = 0; i < threads; ++i) {
    workers.push_back(std::make_unique<Worker>(order_.Encoder));
    registered.push_back(std::make_unique<Registration>(*this, *workers.back()));
  }
  if (threads == 1) {
    RunQueue(summary, *workers.front());
  } else if (threads > 1) {
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i)
      pool.emplace_back([this, &summary, worker = workers[i].get()] { RunQueue(summary, *worker); });
    for (auto& t : pool) t.join();
  }
  // Albums a cancel or a full disk left unfinished: their finished files
  // take their names with their track values alone.
  if (gains_) CommitSettled(gains_->Abandon(), summary);
  for (const std::string& n : runNotes_) summary.Note += (summary.Note.empty() ? "" : "\n") + n;
  summary.Stopped = stopped_;

  if (summary.Count(Outcome::Failed) > 0 || !summary.Stopped.empty()) summary.State = Outcome::Failed;
  // A cancel that came when every file had got past the point of no return
  // cancelled nothing: the run says what happened, not what was asked.
  if (cancel_ && summary.Count(Outcome::Cancelled) > 0) summary.State = Outcome::Cancelled;
  return summary;
}

Outcome EncodeJob::RunOne() {
  const Summary summary = Run();
  if (summary.State == Outcome::Failed) {
    for (const FileResult& f : summary.Files)
      if (f.State == Outcome::Failed) throw JobError(f.Error);
  }
  return summary.State;
}

// Takes the next file not yet started, until none is left, the job is
// cancelled or a full disk stopped it.
void EncodeJob::RunQueue(Summary& summary, Worker& worker) {
  worker.coder.OnProgress = [this, &worker](encoder::TLameCoder&, std::uint16_t percent) {
    Report(worker.index, percent / 100.0);
    HoldWhilePaused();
    // A cancel that came before the coder cleared its request at its start
    // would be lost; it is asked again after every chunk.
    if (cancel_) worker.coder.Cancel();
  };
  for (;;) {
    HoldWhilePaused();
    std::size_t index = 0;
    FileResult result;
    result.Started = true;
    try {
      {
        std::lock_guard lock(eventMutex_);
        if (cancel_ || !stopped_.empty() || next_ >= order_.Files.size()) break;
        index = next_++;
        summary.Files[index].Started = true;
        worker.index = index;
        worker.coder.RegionThreads = RegionThreadsFor(order_.OneStream, order_.Workers, order_.Files.size() - next_);
        SetPhase(index, FilePhase::Encoding);
        if (!begun_) {
          begun_ = true;
          if (OnBeginProcess) OnBeginProcess();
        }
      }
    } catch (const std::exception& error) {
      // OnBeginProcess threw: the file it came before fails.
      result.State = Outcome::Failed;
      result.Error = error.what();
    } catch (...) {
      result.State = Outcome::Failed;
      result.Error = "an event handler failed";
    }
    if (result.State != Outcome::Failed) {
      try {
        Emit(OnFileBegin, index);
        result.State = RunFile(index, worker, result.Note);
      } catch (const encoder::TLameException& error) {
        result.State = Outcome::Failed;
        result.Error = error.what();
      } catch (const std::exception& error) {
        result.State = Outcome::Failed;
        result.Error = error.what();
      } catch (...) {
        result.State = Outcome::Failed;
        result.Error = "Cannot encode " + Quoted(order_.Files[index].Wav) + ": an unknown error";
      }
    }
    try {
      // A file done with, either way, is its whole share of the queue. (The
      // encoder's last chunk said 100 for a single file already.)
      if (result.State != Outcome::Cancelled && order_.Files.size() > 1) Report(index, 1.0);
    } catch (...) {
    }
    summary.Files[index] = result;
    SetPhase(index, FilePhase::Done);
    try {
      Emit(OnFileEnd, index, result);
    } catch (const std::exception& error) {
      summary.Files[index].State = Outcome::Failed;
      summary.Files[index].Error = error.what();
    } catch (...) {
      summary.Files[index].State = Outcome::Failed;
      summary.Files[index].Error = "an event handler failed";
    }
    if (gains_) {
      const FileTask& task = order_.Files[index];
      // A retagged MP3 is no file of the run's albums: nothing to measure.
      CommitSettled(gains_->FileEnded(index, summary.Files[index].State == Outcome::Finished && !task.Retag,
                                      TargetOf(task)),
                    summary);
    }
  }
}

// The cover is shrunk and made a JPEG once, before any file starts; its side
// copy is a convenience, whose failure is a note and never a failed run.
void EncodeJob::PrepareCover(Summary& summary) {
  if (!order_.Cover || !order_.WriteTag) return;
  try {
    coverJpeg_ = imaging::EncodeCoverPicture(*order_.Cover, CoverScan(order_.Format));
    // An MP3 retagged keeps its tag's version, whatever the order's format:
    // the cover is made once in each scan, not once per file.
    if (std::any_of(order_.Files.begin(), order_.Files.end(), [](const FileTask& f) { return f.Retag; }))
      for (const imaging::JpegScan scan : {imaging::JpegScan::Baseline, imaging::JpegScan::Progressive})
        retagCovers_[scan == imaging::JpegScan::Progressive] =
            scan == CoverScan(order_.Format) ? coverJpeg_ : imaging::EncodeCoverPicture(*order_.Cover, scan);
  } catch (const std::exception& error) {
    coverError_ = std::string("the cover cannot be made a JPEG: ") + error.what();
    return;
  }
  if (order_.CoverCopyFile.empty()) return;
  try {
    imaging::WriteFileBytes(order_.CoverCopyFile, coverJpeg_);
  } catch (const std::exception& error) {
    summary.Note = "The cover's copy " + Quoted(order_.CoverCopyFile) + " was not written: " + error.what();
  }
}

// Before the first side file of a folder, the side files that dead runs
// left there are removed: once per folder and run, not once per MP3, which
// would read a large folder as often as it has files.
void EncodeJob::SweepOnce(const fs::path& folder) {
  {
    std::lock_guard lock(sweptMutex_);
    if (!swept_.insert(folder).second) return;
  }
  common::RemoveStaleSideFilesIn(folder);
}

Outcome EncodeJob::RunFile(std::size_t index, Worker& worker, std::string& note) {
  const FileTask& task = order_.Files[index];
  if (task.Retag) {
    RetagOrder retag;
    retag.Fields = task.RetagFields;
    // The order's own cover (the window's box) replaces the front cover, as
    // it is the cover of every MP3 the order encodes.
    if (order_.Cover && order_.WriteTag) {
      if (!coverError_.empty()) throw JobError("Cannot retag " + Quoted(task.Wav) + ": " + coverError_);
      retag.CoverBaseline = &retagCovers_[0];
      retag.CoverProgressive = &retagCovers_[1];
    }
    // Nothing to change leaves the file as it is, its time too.
    if (!retag.Fields.empty() || retag.CoverBaseline) RetagFile(retag, task.Wav);
    return Outcome::Finished;
  }
  const fs::path wav = task.Wav;
  const fs::path mp3 = TargetOf(task);
  // The encoder writes a file of another name, so it cannot see that the
  // MP3 name is the WAV itself, which the rename would then replace.
  if (SameFile(wav, mp3))
    throw JobError("Cannot encode " + Quoted(wav) + " into " + Quoted(mp3) +
                   ": they are the same file, which would be overwritten");

  if (task.CreateFolder) {
    std::error_code ec;
    fs::create_directories(mp3.parent_path(), ec);
    if (ec) throw JobError("Cannot create the folder " + Quoted(mp3.parent_path()) + ": " + ec.message());
  }
  // The tag goes in front of the audio as it is written, so the file is
  // never rewritten to take it; the gain values, known once the MP3 is
  // decoded, go into its padding.
  encoder::TLameCoder& c = worker.coder;
  c.LeadingBytes.clear();
  std::vector<std::uint8_t> trailing;
  std::optional<TagRoom> room;
  if (order_.WriteTag || gains_) {
    if (order_.WriteTag && !coverError_.empty()) throw JobError("Cannot tag " + Quoted(mp3) + ": " + coverError_);
    try {
      common::TagModel tags;
      TagCover cover{coverJpeg_, CoverPictureType(order_.Format), {}};
      if (order_.WriteTag) {
        FileTagPlan plan = PlanFileTags(order_, task, besideCovers_);
        try {
          if (!plan.Cover.Empty()) cover = sourceCovers_.CoverFor(plan.Cover, plan.Planned.Tags, order_.Format);
        } catch (const std::exception& error) {
          note = "no cover: " + plan.Cover.Where() + " cannot be used: " + error.what();
        }
        KeepOtherPictures(plan.Planned.Tags, plan.Cover, !cover.Jpeg.empty());
        tags = std::move(plan.Planned.Tags);
        if (const std::string left = NotCarriedNote(tags, order_.Format); !left.empty())
          note += (note.empty() ? "" : "; ") + left;
      }
      // The source's own values describe the source, not this MP3.
      if (gains_)
        std::erase_if(tags.Extra, [](const common::UserText& t) { return IsReplayGainName(t.Name); });
      RenderedTag rendered = RenderTag(tags, order_.WriteTag ? order_.EncodedBy : std::string(), cover,
                                       order_.Format, ExpectedAudioBytes(task, order_.Encoder));
      if (gains_) {
        room = FindTagRoom(rendered.Leading);
        if (!room) throw std::runtime_error("the tag has no room for the ReplayGain values");
      }
      c.LeadingBytes = std::move(rendered.Leading);
      trailing = std::move(rendered.Trailing);
    } catch (const std::exception& error) {
      throw JobError("Cannot tag " + Quoted(mp3) + ": " + error.what());
    }
  }
  SweepOnce(mp3.parent_path());
  LoudnessPass loudness(order_.Encoder, wav);
  auto out = std::make_unique<Output>(mp3, ExpectedAudioBytes(task, order_.Encoder) + c.LeadingBytes.size());
  // A failure names the side file that could not be removed, too.
  struct DropUnlessKept {
    std::unique_ptr<Output>& out;
    std::string& note;
    ~DropUnlessKept() {
      if (!out) return;
      const std::string left = out->Discard();
      if (!left.empty()) note += (note.empty() ? "" : "; ") + left;
    }
  } drop{out, note};
  c.InputFiles() = {task.Wav};
  c.OutputFiles = {out->Path().string()};
  c.FirstSample = task.FirstSample;
  c.SampleCount = task.SampleCount;
  SourceLength length;
  c.OnSamples = [&](encoder::TLameCoder&, const encoder::TSampleChunk& chunk) { length.Add(chunk); };
  const auto stopOnFullDisk = [this](int err, const std::string& message) {
    if (!IsDiskFull(err)) return;
    std::lock_guard lock(eventMutex_);
    if (stopped_.empty()) stopped_ = message;
  };
  // Loudness measures the MP3 and may ask for a second encode.
  for (bool again = true; again;) {
    loudness.Arm(c);
    try {
      c.Encode();
    } catch (const encoder::TLameException& error) {
      if (error.SystemError != 0) {
        const std::string message = "Cannot write " + Quoted(mp3) + ": " + common::ErrnoText(error.SystemError);
        stopOnFullDisk(error.SystemError, message);
        throw JobError(message);
      }
      throw JobError("Cannot encode " + Quoted(wav) + ": " + error.what());
    } catch (const std::exception& error) {
      throw JobError("Cannot encode " + Quoted(wav) + ": " + error.what());
    }
    again = !cancel_ && loudness.Check(out->Path());
    if (again) length = {};
  }
  if (loudness.Active()) note = note.empty() ? loudness.Report() : note + "; " + loudness.Report();
  try {
    if (!trailing.empty()) out->Append(trailing);
  } catch (const JobError& error) {
    stopOnFullDisk(out->Error(), error.what());
    throw;
  }
  HoldWhilePaused();
  if (cancel_) return Outcome::Cancelled;

  SetPhase(index, FilePhase::Tagging);
  Emit(OnEndProcess);
  Emit(OnFileTagging, index);
  // One decode: the verify pass, and the loudness as it will be played.
  if (order_.Encoder.Verify || gains_)
    CheckMp3(out->Fd(), out->Path(), mp3, order_.Encoder.Verify ? &length : nullptr,
             gains_ ? gains_->Meter(index).Sink() : DecodedSamples());
  if (gains_) {
    // Measured to its end now: a meter waiting for its album holds no
    // thread, and a measuring error is this file's.
    try {
      gains_->Meter(index).Peak();
    } catch (const std::exception& error) {
      throw JobError("Cannot measure the loudness of " + Quoted(mp3) + ": " + error.what());
    }
    if (gains_->WaitsForAlbum(index)) {
      // Its album's values first: it takes its name when its album ends.
      std::lock_guard lock(parkedMutex_);
      parked_[index] = {std::move(out), *room};
      return Outcome::Finished;
    }
    WriteGain(*out, *room, gains_->TrackValues(index), mp3);
  }
  // A file whose audio is complete is finished even when the job is
  // cancelled meanwhile (a window closed at that moment keeps it); only a
  // cancel answered while it was held here, before it replaced anything,
  // drops it.
  if (HoldWhilePaused() && cancel_) return Outcome::Cancelled;
  try {
    out->Commit();
  } catch (const JobError& error) {
    stopOnFullDisk(out->Error(), error.what());
    throw;
  }
  out.reset();
  return Outcome::Finished;
}

void EncodeJob::WriteGain(Output& out, const TagRoom& room, const GainValues& values, const fs::path& mp3) {
  const std::vector<std::uint8_t> frames = RenderGainFrames(values, room.Version);
  if (frames.size() > room.Size)
    throw JobError("Cannot tag " + Quoted(mp3) + ": the tag has no room for the ReplayGain values");
  out.WriteAt(room.Offset, frames);
}

// The files of a group that has ended get their values and their names;
// one that cannot is that file's failure, told by a second OnFileEnd. The
// files are flushed together (one sync of their file system, where an fsync
// each, one after another at the album's end, cost a disk commit per file)
// before any of them is renamed, and their folder once after the renames.
void EncodeJob::CommitSettled(const ReplayGain::Settled& settled, Summary& summary) {
  struct Ready {
    std::size_t index;
    Parked parked;
    fs::path mp3;
  };
  std::vector<Ready> ready;
  const auto fail = [&](std::size_t index, Output& out, const std::string& error) {
    FileResult result = summary.Files[index];
    result.State = Outcome::Failed;
    result.Error = error;
    const std::string left = out.Discard();
    if (!left.empty()) result.Note += (result.Note.empty() ? "" : "; ") + left;
    summary.Files[index] = result;
    try {
      Emit(OnFileEnd, index, result);
    } catch (...) {
    }
  };
  for (const auto& [index, values] : settled.Files) {
    Parked parked;
    {
      std::lock_guard lock(parkedMutex_);
      parked = std::move(parked_[index]);
    }
    if (!parked.out) continue;
    const fs::path mp3 = TargetOf(order_.Files[index]);
    try {
      WriteGain(*parked.out, parked.room, values, mp3);
      ready.push_back({index, std::move(parked), mp3});
    } catch (const std::exception& error) {
      fail(index, *parked.out, error.what());
    }
  }
  HoldWhilePaused();
  std::set<dev_t> synced;
  for (const Ready& r : ready) {
    struct stat st {};
    if (::fstat(r.parked.out->Fd(), &st) != 0 || synced.count(st.st_dev)) continue;
    if (::syncfs(r.parked.out->Fd()) == 0) synced.insert(st.st_dev);
  }
  std::set<fs::path> folders;
  for (Ready& r : ready) {
    struct stat st {};
    const bool flushed = ::fstat(r.parked.out->Fd(), &st) == 0 && synced.count(st.st_dev);
    try {
      r.parked.out->Commit(common::SideFile::FolderSync::ByCaller,
                           flushed ? common::SideFile::DataSync::Done : common::SideFile::DataSync::Now);
      folders.insert(r.mp3.parent_path());
    } catch (const std::exception& error) {
      fail(r.index, *r.parked.out, error.what());
    }
  }
  // The renames have happened; a folder that cannot be flushed changes
  // nothing a user could act on.
  for (const fs::path& folder : folders) common::SyncFolder(folder);
  if (settled.Notes.empty()) return;
  std::lock_guard lock(eventMutex_);
  for (const std::string& n : settled.Notes) runNotes_.push_back(n);
}

}  // namespace job
