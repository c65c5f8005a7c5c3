// One Encode command as a value: what to encode, how, and which tag goes in,
// taken from the window when the command starts and never read from it again.
//
//   job::JobSpec spec;
//   spec.Files.push_back({"/music/a.wav", "a.mp3", {.Title = "A"}});
//   job::EncodeJob run(std::move(spec));
//   run.OnProgress = [](std::uint16_t percent) { ... };
//   if (run.Run() == job::Outcome::Cancelled) ...   // throws job::JobError on failure
//
// Every MP3 is written to the side: the audio goes into a new hidden file in
// the MP3's folder, the tag is committed into that file, and only then is it
// flushed and renamed over the MP3 name. A cancelled or failed run removes its
// own file and nothing else, so an earlier MP3 of that name stays exactly as
// it was. Where the folder refuses new files but the MP3 itself is writable,
// the MP3 is written in place instead, and removed again on a cancel or a
// failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoder/LameCoder.h"
#include "imaging/Picture.h"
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
};

struct FileTask {
  std::string Wav;
  // A relative name is taken against the WAV's folder (see Mp3PathFor).
  std::string Mp3;
  TagFields Tags;
};

struct JobSpec {
  EncoderSettings Encoder;
  std::vector<FileTask> Files;
  // The cover: shrunk, made a JPEG and added to every tag when set.
  std::optional<imaging::Bitmap> Cover;
  // Where the cover's JPEG bytes are also written (relative to the current
  // folder); empty for nowhere.
  std::string CoverCopyFile;
  std::string EncodedBy;
};

enum class Outcome { Finished, Cancelled };

// The MP3 path a run writes: the name as given when absolute, else the name
// inside the WAV's folder (made absolute against the current folder).
std::filesystem::path Mp3PathFor(const std::filesystem::path& wav, const std::filesystem::path& mp3);

class EncodeJob {
 public:
  explicit EncodeJob(JobSpec spec);
  ~EncodeJob();
  EncodeJob(const EncodeJob&) = delete;
  EncodeJob& operator=(const EncodeJob&) = delete;

  const JobSpec& Spec() const { return spec_; }

  // The encoder's events, in its order, on the thread that calls Run:
  // OnBeginProcess, OnProgress after each chunk, then OnEndProcess when the
  // audio is complete and the tag is about to be written. A cancel raises no
  // further event.
  std::function<void()> OnBeginProcess;
  std::function<void(std::uint16_t percent)> OnProgress;
  std::function<void()> OnEndProcess;

  // Encodes and tags every file. Returns Cancelled when Cancel was called
  // before the last MP3 was in place; throws JobError on any failure. Either
  // way nothing is left of the file being written.
  Outcome Run();

  // Asks the run to stop after the current chunk; safe from any thread and
  // from the event handlers.
  void Cancel();
  bool CancelRequested() const { return cancel_; }

 private:
  Outcome RunFile(const FileTask& task);
  const std::vector<std::uint8_t>& CoverJpeg();

  JobSpec spec_;
  std::unique_ptr<encoder::TLameCoder> coder_;
  std::atomic<bool> cancel_ = false;
  std::vector<std::uint8_t> coverJpeg_;
  bool coverDone_ = false;
};

}  // namespace job
