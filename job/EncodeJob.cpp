#include "job/EncodeJob.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

fs::path Mp3PathFor(const fs::path& wav, const fs::path& mp3) {
  if (mp3.is_absolute()) return mp3;
  std::error_code ec;
  fs::path folder = fs::absolute(wav, ec).parent_path();
  if (ec) folder = wav.parent_path();
  return (folder / mp3).lexically_normal();
}

EncodeJob::EncodeJob(JobSpec spec) : spec_(std::move(spec)), coder_(std::make_unique<encoder::TLameCoder>()) {
  encoder::TLameCoder& c = *coder_;
  c.SetMPEGVersion(spec_.Encoder.Version);
  c.Mode = spec_.Encoder.Mode;
  c.Quality = spec_.Encoder.Quality;
  c.Bitrate = spec_.Encoder.Bitrate;
  c.Private = spec_.Encoder.Private;
  c.CRC = spec_.Encoder.CRC;
  c.Copyright = spec_.Encoder.Copyright;
  c.Original = spec_.Encoder.Original;
  c.OnBeginProcess = [this](encoder::TLameCoder&) {
    if (OnBeginProcess) OnBeginProcess();
  };
  c.OnProgress = [this](encoder::TLameCoder&, std::uint16_t percent) {
    if (OnProgress) OnProgress(percent);
  };
}

EncodeJob::~EncodeJob() = default;

void EncodeJob::Cancel() {
  cancel_ = true;
  coder_->Cancel();
}

Outcome EncodeJob::Run() {
  for (const FileTask& task : spec_.Files)
    if (cancel_ || RunFile(task) == Outcome::Cancelled) return Outcome::Cancelled;
  return Outcome::Finished;
}

// The cover is shrunk once, when the first tag needs it.
const std::vector<std::uint8_t>& EncodeJob::CoverJpeg() {
  if (spec_.Cover && !coverDone_) {
    coverJpeg_ = imaging::EncodeCoverPicture(*spec_.Cover);
    coverDone_ = true;
    if (!spec_.CoverCopyFile.empty()) imaging::WriteFileBytes(spec_.CoverCopyFile, coverJpeg_);
  }
  return coverJpeg_;
}

Outcome EncodeJob::RunFile(const FileTask& task) {
  const fs::path wav = task.Wav;
  const fs::path mp3 = Mp3PathFor(wav, task.Mp3);
  // The encoder writes a file of another name, so it cannot see that the
  // MP3 name is the WAV itself, which the rename would then replace.
  if (SameFile(wav, mp3))
    throw JobError("Cannot encode " + Quoted(wav) + " into " + Quoted(mp3) +
                   ": they are the same file, which would be overwritten");

  Destination out(mp3);
  encoder::TLameCoder& c = *coder_;
  c.InputFiles() = {task.Wav};
  c.OutputFiles = {out.Path().string()};
  try {
    c.Encode();
  } catch (const std::exception& error) {
    throw JobError("Cannot encode " + Quoted(wav) + ": " + error.what());
  }
  if (cancel_) return Outcome::Cancelled;

  if (OnEndProcess) OnEndProcess();
  try {
    id3::TID3Engine tag;
    tag.SetFileName(out.Path());
    tag.SetActive(true);
    ApplyTags(tag, task.Tags, spec_.EncodedBy, CoverJpeg());
    tag.Commit();
    tag.SetActive(false);
  } catch (const std::exception& error) {
    throw JobError("Cannot tag " + Quoted(mp3) + ": " + error.what());
  }
  out.Commit();
  return Outcome::Finished;
}

}  // namespace job
