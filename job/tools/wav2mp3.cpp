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
#include "job/EncodeJob.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: wav2mp3 [options] INPUT.wav OUTPUT.mp3\n"
    "       wav2mp3 [options] [-r] [-o DIR] [-j N] [--skip-existing] [tag options] FILE|FOLDER...\n"
    "options:     -b KBPS  -q normal|high|low|voice  -m stereo|joint|dual|mono  -2 (MPEG-2)  --vbr\n"
    "             --replaygain track|album|off (default off; an album is a folder)  --verify\n"
    "tag options: --title T (one file only) --artist A --album A --year Y --genre G\n"
    "             --composer C --comment C --cover PICTURE\n";

constexpr const char* kEncodedBy = "Morvell's MP3 Encoder";

std::atomic<bool> interrupted = false;

extern "C" void OnInterrupt(int) {
  interrupted = true;
  // A second Ctrl-C ends the program at once; the side file it leaves is
  // swept by the next run to the same name.
  ::signal(SIGINT, SIG_DFL);
}

struct Options {
  job::JobOrder order;
  bool recurse = false;
  bool skipExisting = false;
  bool anyTag = false;
  std::string outputFolder;
  std::string cover;
  std::string title;
  bool titleGiven = false;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::string> inputs;
};

int Usage(const std::string& problem = "") {
  if (!problem.empty()) std::fprintf(stderr, "wav2mp3: %s\n", problem.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

// Sets `into` to the value a table gives a word; false for a missing or
// unknown word.
template <class T>
bool Pick(const std::map<std::string, T>& table, const char* word, T& into) {
  const auto found = word ? table.find(word) : table.end();
  if (found == table.end()) return false;
  into = found->second;
  return true;
}

// Parses the command line; an error message when it is wrong.
std::string Parse(int argc, char** argv, Options& o) {
  job::EncoderSettings& e = o.order.Encoder;
  e.Bitrate = 128;
  e.Quality = encoder::MPEG_QUALITY::NORMAL_QUALITY;
  job::TagFields& t = o.order.Files.emplace_back().Tags;
  const std::map<std::string, std::string*> tagOptions = {
      {"--artist", &t.Artist}, {"--album", &t.Album},       {"--year", &t.Year},
      {"--genre", &t.Genre},   {"--composer", &t.Composer}, {"--comment", &t.Comment},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (auto tag = tagOptions.find(arg); tag != tagOptions.end()) {
      const char* v = value();
      if (!v) return arg + " needs a value";
      *tag->second = v;
      o.anyTag = true;
    } else if (arg == "--title") {
      const char* v = value();
      if (!v) return "--title needs a value";
      o.title = v;
      o.titleGiven = o.anyTag = true;
    } else if (arg == "--cover") {
      const char* v = value();
      if (!v) return "--cover needs a picture file";
      o.cover = v;
      o.anyTag = true;
    } else if (arg == "-b") {
      const char* v = value();
      if (!v || !*v || std::strspn(v, "0123456789") != std::strlen(v)) return "-b needs a bit rate in kbit/s";
      e.Bitrate = static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10));
    } else if (arg == "-q") {
      static const std::map<std::string, encoder::MPEG_QUALITY> kQualities = {
          {"normal", encoder::MPEG_QUALITY::NORMAL_QUALITY}, {"high", encoder::MPEG_QUALITY::HIGH_QUALITY},
          {"low", encoder::MPEG_QUALITY::LOW_QUALITY}, {"voice", encoder::MPEG_QUALITY::VOICE_QUALITY}};
      if (!Pick(kQualities, value(), e.Quality)) return "-q takes normal, high, low or voice";
    } else if (arg == "-m") {
      static const std::map<std::string, encoder::TLameMode> kModes = {
          {"stereo", encoder::TLameMode::STEREO}, {"joint", encoder::TLameMode::JSTEREO},
          {"dual", encoder::TLameMode::DUALCHANNEL}, {"mono", encoder::TLameMode::MONO}};
      if (!Pick(kModes, value(), e.Mode)) return "-m takes stereo, joint, dual or mono";
    } else if (arg == "-2") {
      e.Version = encoder::MPEG_VERSION::MPEG_II;
    } else if (arg == "--vbr") {
      e.VBR = true;
    } else if (arg == "--replaygain") {
      static const std::map<std::string, job::GainMode> kGains = {
          {"off", job::GainMode::Off}, {"track", job::GainMode::Track}, {"album", job::GainMode::Album}};
      if (!Pick(kGains, value(), e.ReplayGain)) return "--replaygain takes track, album or off";
    } else if (arg == "--verify") {
      e.Verify = true;
    } else if (arg == "-r") {
      o.recurse = true;
    } else if (arg == "--skip-existing") {
      o.skipExisting = true;
    } else if (arg == "-o") {
      const char* v = value();
      if (!v) return "-o needs a folder";
      o.outputFolder = v;
    } else if (arg == "-j") {
      const char* v = value();
      if (!v || !*v || std::strspn(v, "0123456789") != std::strlen(v) || std::strtoul(v, nullptr, 10) == 0)
        return "-j needs a number of jobs, 1 or more";
      o.jobs = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    } else if (arg == "--") {
      for (++i; i < argc; ++i) o.inputs.push_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return "unknown option " + arg;
    } else {
      o.inputs.push_back(arg);
    }
  }
  if (o.inputs.empty()) return "no input";
  return "";
}

// The old form: exactly an input file and an MP3 name, nothing of a batch.
bool IsSingleForm(const Options& o) {
  if (o.inputs.size() != 2 || o.recurse || !o.outputFolder.empty() || o.skipExisting) return false;
  std::error_code ec;
  return !fs::is_directory(o.inputs[0], ec) && !fs::is_directory(o.inputs[1], ec) &&
         common::EqualNoCase(fs::path(o.inputs[1]).extension().string(), ".mp3");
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
  job::JobOrder order = o.order;
  const job::TagFields shared = order.Files.front().Tags;
  order.Files.clear();
  order.EncodedBy = kEncodedBy;
  std::vector<job::SkippedFile> skipped;

  const bool single = IsSingleForm(o);
  if (single) {
    job::FileTask task;
    task.Wav = o.inputs[0];
    task.Mp3 = o.inputs[1];
    task.Tags = shared;
    if (o.titleGiven) task.Tags.Title = o.title;
    order.WriteTag = o.anyTag;
    const encoder::AudioInfo info = encoder::ProbeAudio(task.Wav, job::RawShapeFor(order.Encoder));
    if (!info.CanEncode()) {
      std::fprintf(stderr, "wav2mp3: %s\n", encoder::RefusalMessage(task.Wav, info).c_str());
      return 1;
    }
    order.Files.push_back(task);
  } else {
    std::vector<std::string> files;
    for (const std::string& input : o.inputs) {
      std::error_code ec;
      if (fs::is_directory(input, ec)) {
        if (o.recurse) filedrop::ExpandFolder(input, files);
        else skipped.push_back({input, "is a folder (add -r to convert what it holds)"});
      } else {
        files.push_back(input);
      }
    }
    if (o.titleGiven && files.size() != 1) return Usage("--title names one file's title; give one file");
    job::AlbumOptions album{o.outputFolder, o.inputs, o.skipExisting};
    job::AlbumPlan plan =
        job::PlanAlbum(files, album, shared, [&](const std::string& f) { return job::ProbeAudioFile(f, order.Encoder); });
    skipped.insert(skipped.end(), plan.Skipped.begin(), plan.Skipped.end());
    order.Files = std::move(plan.Files);
    if (o.titleGiven && !order.Files.empty()) order.Files.front().Tags.Title = o.title;
  }
  if (!o.cover.empty() && order.WriteTag) {
    try {
      order.Cover = imaging::LoadPicture(fs::path(o.cover)).ToBitmap();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "wav2mp3: cannot read the cover '%s': %s\n", o.cover.c_str(), error.what());
      return 1;
    }
  }
  order.Workers = o.jobs;
  for (const job::SkippedFile& s : skipped) std::fprintf(stderr, "skipped: %s: %s\n", s.File.c_str(), s.Reason.c_str());
  const auto refused = std::count_if(skipped.begin(), skipped.end(), [](const job::SkippedFile& s) { return !s.AlreadyDone; });

  job::Summary summary;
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
  const std::string problem = Parse(argc, argv, options);
  if (!problem.empty()) return Usage(problem);
  try {
    return Run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "wav2mp3: %s\n", error.what());
    return 1;
  }
}
