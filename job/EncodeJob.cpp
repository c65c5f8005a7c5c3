#include "job/EncodeJob.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "common/FileIO.h"
#include "id3/ID3Engine.h"

namespace job {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Where the MP3 is being written until it takes its name: a side file, or,
// where the folder takes no new file, the MP3 itself. Removed unless
// committed.
class Destination {
 public:
  explicit Destination(const fs::path& mp3)
      : mp3_(mp3), side_(common::SideFile::Create(mp3, common::SideFile::Mode::NewFile)) {
    if (side_) return;
    const int err = errno;
    const bool refused = err == EACCES || err == EPERM || err == EROFS;
    if (refused && ::access(mp3.c_str(), W_OK) == 0) {
      inPlace_ = true;
      return;
    }
    throw JobError("Cannot create " + Quoted(mp3) + ": " + common::ErrnoText(err));
  }
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;
  ~Destination() {
    if (inPlace_ && !committed_) ::unlink(mp3_.c_str());
  }

  // The file the encoder and the tag write.
  fs::path Path() const { return side_ ? side_->Path() : mp3_; }

  // The tag may have rebuilt the file beside it and renamed it over this
  // one; the flush must reach that file.
  void Retake() {
    if (side_ && !side_->Reopen()) throw JobError("Cannot write " + Quoted(mp3_) + ": " + common::ErrnoText());
  }

  void Commit() {
    if (side_ && !side_->Commit()) throw JobError("Cannot write " + Quoted(mp3_) + ": " + common::ErrnoText());
    committed_ = true;
  }

 private:
  fs::path mp3_;
  std::optional<common::SideFile> side_;
  bool inPlace_ = false;
  bool committed_ = false;
};

bool SameFile(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

encoder::RawPcmShape RawShapeFor(const EncoderSettings& e) {
  const std::uint32_t rate = e.Version == encoder::MPEG_VERSION::MPEG_II ? 22050 : 44100;
  return {rate, static_cast<std::uint16_t>(e.Mode == encoder::TLameMode::MONO ? 1 : 2)};
}

fs::path Mp3PathFor(const fs::path& wav, const fs::path& mp3) {
  if (mp3.is_absolute()) return mp3;
  std::error_code ec;
  fs::path folder = fs::absolute(wav, ec).parent_path();
  if (ec) folder = wav.parent_path();
  return (folder / mp3).lexically_normal();
}

int Summary::Count(Outcome state) const {
  int n = 0;
  for (const FileResult& f : Files) n += f.State == state;
  return n;
}

// One thread's encoder; Cancel reaches it while it runs.
class EncodeJob::Worker {
 public:
  explicit Worker(const EncoderSettings& e) {
    coder.SetMPEGVersion(e.Version);
    coder.Mode = e.Mode;
    coder.Quality = e.Quality;
    coder.Bitrate = e.Bitrate;
    coder.Private = e.Private;
    coder.CRC = e.CRC;
    coder.Copyright = e.Copyright;
    coder.Original = e.Original;
    coder.SetEnableVBR(e.VBR ? 0xFFFFFFFFu : 0u);
  }
  encoder::TLameCoder coder;
  std::size_t index = 0;  // the file it runs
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
  done_.assign(order_.Files.size(), 0.0);
  totalWeight_ = 0;
  for (double w : weights_) totalWeight_ += w;

  const unsigned threads =
      static_cast<unsigned>(std::min<std::size_t>(std::max(1u, order_.Workers), order_.Files.size()));
  if (threads <= 1) {
    RunQueue(summary);
  } else {
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back([this, &summary] { RunQueue(summary); });
    for (auto& t : pool) t.join();
  }

  if (cancel_) summary.State = Outcome::Cancelled;
  else if (summary.Count(Outcome::Failed) > 0) summary.State = Outcome::Failed;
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

// Takes the next file not yet started, until none is left or the job is
// cancelled.
void EncodeJob::RunQueue(Summary& summary) {
  Worker worker(order_.Encoder);
  {
    std::lock_guard lock(workersMutex_);
    workers_.push_back(&worker);
  }
  worker.coder.OnProgress = [this, &worker](encoder::TLameCoder&, std::uint16_t percent) {
    // A cancel that came before the coder cleared its request at its start
    // would be lost; it is asked again after every chunk.
    Report(worker.index, percent / 100.0);
    HoldWhilePaused();
    if (cancel_) worker.coder.Cancel();
  };
  for (;;) {
    HoldWhilePaused();
    std::size_t index;
    {
      std::lock_guard lock(eventMutex_);
      if (cancel_ || next_ >= order_.Files.size()) break;
      index = next_++;
      if (!begun_) {
        begun_ = true;
        if (OnBeginProcess) OnBeginProcess();
      }
    }
    worker.index = index;
    SetPhase(index, FilePhase::Encoding);
    Emit(OnFileBegin, index);
    FileResult result;
    try {
      result.State = RunFile(index, worker);
    } catch (const std::exception& error) {
      result.State = Outcome::Failed;
      result.Error = error.what();
    }
    // A file done with, either way, is its whole share of the queue. (The
    // encoder's last chunk said 100 for a single file already.)
    if (result.State != Outcome::Cancelled && order_.Files.size() > 1) Report(index, 1.0);
    summary.Files[index] = result;
    SetPhase(index, FilePhase::Done);
    Emit(OnFileEnd, index, result);
  }
  std::lock_guard lock(workersMutex_);
  workers_.erase(std::find(workers_.begin(), workers_.end(), &worker));
}

// The cover is shrunk once, when the first tag needs it.
const std::vector<std::uint8_t>& EncodeJob::CoverJpeg() {
  std::lock_guard lock(coverMutex_);
  if (order_.Cover && !coverDone_) {
    coverJpeg_ = imaging::EncodeCoverPicture(*order_.Cover);
    coverDone_ = true;
    if (!order_.CoverCopyFile.empty()) imaging::WriteFileBytes(order_.CoverCopyFile, coverJpeg_);
  }
  return coverJpeg_;
}

Outcome EncodeJob::RunFile(std::size_t index, Worker& worker) {
  const FileTask& task = order_.Files[index];
  const fs::path wav = task.Wav;
  const fs::path mp3 = Mp3PathFor(wav, task.Mp3);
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
  Destination out(mp3);
  encoder::TLameCoder& c = worker.coder;
  c.InputFiles() = {task.Wav};
  c.OutputFiles = {out.Path().string()};
  try {
    c.Encode();
  } catch (const std::exception& error) {
    throw JobError("Cannot encode " + Quoted(wav) + ": " + error.what());
  }
  HoldWhilePaused();
  if (cancel_) return Outcome::Cancelled;

  SetPhase(index, FilePhase::Tagging);
  Emit(OnEndProcess);
  Emit(OnFileTagging, index);
  if (order_.WriteTag) {
    try {
      const std::vector<std::uint8_t>& cover = CoverJpeg();
      id3::TID3Engine tag;
      tag.SetFileName(out.Path());
      tag.SetActive(true);
      ApplyTags(tag, task.Tags, order_.EncodedBy, cover);
      tag.Commit();
      tag.SetActive(false);
    } catch (const std::exception& error) {
      throw JobError("Cannot tag " + Quoted(mp3) + ": " + error.what());
    }
  }
  // A file whose tag is being written is finished even when the job is
  // cancelled meanwhile (a window closed at that moment keeps it); only a
  // cancel answered while it was held here, before it replaced anything,
  // drops it.
  if (HoldWhilePaused() && cancel_) return Outcome::Cancelled;
  if (order_.WriteTag) out.Retake();
  out.Commit();
  return Outcome::Finished;
}

}  // namespace job
