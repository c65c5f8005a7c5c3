// wav2mp3: WAV files to MP3s from the command line, the way the program's
// window does it, one file or whole albums on every core.
//
//   wav2mp3 [encoder options] INPUT.wav OUTPUT.mp3
//   wav2mp3 [encoder options] [-r] [-o DIR] [-j N] [--skip-existing] [tag options] FILE|FOLDER...
//
// The first form writes the encoder's MP3 as it stands, untagged. The second
// writes each MP3 beside its WAV, or below DIR mirroring the folders named,
// tagged with the options' fields, each file's own title (or its name) and
// its track number in the queue. Every MP3 is written beside its final name
// and renamed into place when complete, so a failure or Ctrl-C leaves no
// partial file. Exit status: 0 when every file was converted, 1 when any
// failed or was refused, 2 for a usage error, 130 after Ctrl-C.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Ascii.h"
#include "encoder/AudioProbe.h"
#include "encoder/Lame_dll.h"
#include "filedrop/DropList.h"
#include "imaging/Picture.h"
#include "job/Album.h"
#include "job/CommandLine.h"
#include "job/EncodeJob.h"
#include "job/StandardStreams.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kEncodedBy = "Morvell's MP3 Encoder";

std::atomic<bool> interrupted = false;

extern "C" void OnInterrupt(int) {
  interrupted = true;
  // A second Ctrl-C ends the program at once; the side file it leaves is
  // swept by the next run to the same name.
  ::signal(SIGINT, SIG_DFL);
}

using Options = job::CommandLine;

int Usage(const std::string& problem = "") {
  if (!problem.empty()) std::fprintf(stderr, "wav2mp3: %s\n", problem.c_str());
  std::fputs(job::UsageText().c_str(), stderr);
  return 2;
}

// The old form: exactly an input file and an MP3 name, nothing of a batch.
// Standard output ("-") as the MP3 makes that form too.
bool IsSingleForm(const Options& o) {
  if (o.Inputs.size() != 2 || o.Recurse || !o.OutputFolder.empty() || o.SkipExisting) return false;
  if (o.Inputs[1] == job::kStandardStream) return true;
  std::error_code ec;
  return !fs::is_directory(o.Inputs[0], ec) && !fs::is_directory(o.Inputs[1], ec) &&
         common::EqualNoCase(fs::path(o.Inputs[1]).extension().string(), ".mp3");
}

int PrintVersion() {
  encoder::LoadEncoderLibraries();
  std::printf("wav2mp3 %s\n", MP3ENC_VERSION);
  if (!encoder::LameDLLLoaded) {
    std::printf("encoder library: %s not found beside the program\n", encoder::kLameLibraryFileName);
    return 0;
  }
  const encoder::TLameCoder coder;
  const encoder::TLameVersion& v = coder.LameVersion();
  std::printf("encoder library %u.%u, libmp3lame %u.%u\n", unsigned(v.DLLMajorVersion()),
              unsigned(v.DLLMinorVersion()), unsigned(v.MajorVersion()), unsigned(v.MinorVersion()));
  return 0;
}

// Progress: on a terminal one line, rewritten, with every running file's
// percentage; otherwise a plain line per file when it ends.
class Reporter {
 public:
  Reporter(const job::JobOrder& order) : order_(order), terminal_(::isatty(STDERR_FILENO) == 1) {}

  void Begin(std::size_t index) {
    std::lock_guard lock(mutex_);
    running_[index] = 0;
    ++begun_;
    Draw();
  }
  void Progress(std::size_t index, std::uint16_t percent) {
    std::lock_guard lock(mutex_);
    if (!running_.count(index) || running_[index] == percent) return;
    running_[index] = percent;
    Draw();
  }
  void End(std::size_t index, const job::FileResult& result) {
    std::lock_guard lock(mutex_);
    running_.erase(index);
    const job::FileTask& task = order_.Files[index];
    Clear();
    if (result.State == job::Outcome::Finished)
      std::fprintf(stderr, "converted: %s -> %s\n", task.Wav.c_str(),
                   job::Mp3PathFor(task.Wav, task.Mp3).string().c_str());
    else if (result.State == job::Outcome::Failed)
      std::fprintf(stderr, "failed: %s\n", result.Error.c_str());
    Draw();
  }
  void Done() {
    std::lock_guard lock(mutex_);
    Clear();
  }

 private:
  void Draw() {
    if (!terminal_ || running_.empty()) return;
    std::string line = "[" + std::to_string(begun_) + "/" + std::to_string(order_.Files.size()) + "]";
    for (const auto& [index, percent] : running_)
      line += " " + fs::path(order_.Files[index].Wav).filename().string() + " " + std::to_string(percent) + "%";
    if (line.size() > 160) line.resize(160);
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    drawn_ = true;
  }
  void Clear() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }

  const job::JobOrder& order_;
  const bool terminal_;
  std::mutex mutex_;
  std::map<std::size_t, std::uint16_t> running_;
  std::size_t begun_ = 0;
  bool drawn_ = false;
};

int Run(Options& o) {
  encoder::LoadEncoderLibraries();
  if (!encoder::LameDLLLoaded) {
    std::fprintf(stderr, "wav2mp3: %s not found beside the program\n", encoder::kLameLibraryFileName);
    return 1;
  }
  job::JobOrder order;
  order.Encoder = o.Encoder;
  const job::TagFields shared = o.Tags;
  order.EncodedBy = kEncodedBy;
  std::vector<job::SkippedFile> skipped;
  std::optional<job::SpooledInput> spooled;  // standard input's copy, for the form IN OUT

  const bool single = IsSingleForm(o);
  if (single) {
    job::FileTask task;
    task.Wav = o.Inputs[0];
    task.Mp3 = o.Inputs[1];
    task.Tags = shared;
    if (o.TitleGiven) task.Tags.Title = o.Title;
    order.WriteTag = o.AnyTag;
    if (task.Wav == job::kStandardStream) {
      spooled.emplace(job::SpooledInput::FromDescriptor(STDIN_FILENO));
      task.Wav = spooled->Path().string();
      // A relative MP3 name goes beside the WAV, and this one has no folder
      // of its own: the name is taken in the current folder.
      if (task.Mp3 != job::kStandardStream) task.Mp3 = fs::absolute(task.Mp3).string();
    }
    const encoder::AudioInfo info = encoder::ProbeAudio(task.Wav, job::RawShapeFor(order.Encoder));
    if (!info.CanEncode()) {
      std::fprintf(stderr, "wav2mp3: %s\n", encoder::RefusalMessage(task.Wav, info).c_str());
      return 1;
    }
    order.Files.push_back(task);
  } else {
    std::vector<std::string> files;
    for (const std::string& input : o.Inputs) {
      if (input == job::kStandardStream) return Usage("- (standard input or output) belongs to the form IN OUT");
      std::error_code ec;
      if (fs::is_directory(input, ec)) {
        if (o.Recurse) filedrop::ExpandFolder(input, files);
        else skipped.push_back({input, "is a folder (add -r to convert what it holds)"});
      } else {
        files.push_back(input);
      }
    }
    if (o.TitleGiven && files.size() != 1) return Usage("--title names one file's title; give one file");
    job::AlbumOptions album{o.OutputFolder, o.Inputs, o.SkipExisting};
    job::AlbumPlan plan =
        job::PlanAlbum(files, album, shared, [&](const std::string& f) { return job::ProbeAudioFile(f, order.Encoder); });
    skipped.insert(skipped.end(), plan.Skipped.begin(), plan.Skipped.end());
    order.Files = std::move(plan.Files);
    if (o.TitleGiven && !order.Files.empty()) order.Files.front().Tags.Title = o.Title;
  }
  if (!o.Cover.empty() && order.WriteTag) {
    try {
      order.Cover = imaging::LoadPicture(fs::path(o.Cover)).ToBitmap();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "wav2mp3: cannot read the cover '%s': %s\n", o.Cover.c_str(), error.what());
      return 1;
    }
  }
  order.Workers = o.Jobs != 0 ? o.Jobs : std::max(1u, std::thread::hardware_concurrency());
  for (const job::SkippedFile& s : skipped) std::fprintf(stderr, "skipped: %s: %s\n", s.File.c_str(), s.Reason.c_str());
  const auto refused = std::count_if(skipped.begin(), skipped.end(), [](const job::SkippedFile& s) { return !s.AlreadyDone; });

  job::Summary summary;
  if (single && o.Inputs[1] == job::kStandardStream) {
    job::EncodeToDescriptor(order, STDOUT_FILENO);
    return 0;
  }
  if (!order.Files.empty()) {
    job::EncodeJob run(order);
    Reporter report(run.Order());
    // One file in the old form says nothing but its failure.
    if (!single) {
      run.OnFileBegin = [&](std::size_t i) { report.Begin(i); };
      run.OnFileProgress = [&](std::size_t i, std::uint16_t p) { report.Progress(i, p); };
      run.OnFileEnd = [&](std::size_t i, const job::FileResult& r) { report.End(i, r); };
    } else {
      run.OnFileEnd = [&](std::size_t, const job::FileResult& r) {
        if (r.State == job::Outcome::Failed) std::fprintf(stderr, "wav2mp3: %s\n", r.Error.c_str());
      };
    }

    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    ::sigaction(SIGINT, &action, nullptr);
    std::atomic<bool> finished = false;
    std::thread watcher([&] {
      while (!finished) {
        if (interrupted) run.Cancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    summary = run.Run();
    finished = true;
    watcher.join();
    report.Done();
  }

  const int converted = summary.Count(job::Outcome::Finished);
  const int failed = summary.Count(job::Outcome::Failed);
  if (!single || interrupted) {
    std::fprintf(stderr, "%d converted, %zu skipped, %d failed%s\n", converted, skipped.size(), failed,
                 interrupted ? ", stopped by Ctrl-C" : "");
  }
  if (interrupted) return 130;
  return failed == 0 && refused == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const std::string problem = job::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), options);
  if (!problem.empty()) return Usage(problem);
  if (options.Do == Options::Action::Help) {
    std::fputs(job::HelpText().c_str(), stdout);
    return 0;
  }
  if (options.Do == Options::Action::Version) return PrintVersion();
  try {
    return Run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "wav2mp3: %s\n", error.what());
    return 1;
  }
}
