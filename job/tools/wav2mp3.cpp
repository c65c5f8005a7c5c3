// wav2mp3: WAV files to MP3s from the command line, the way the program's
// window does it, one file or whole albums on every core.
//
//   wav2mp3 [encoder options] IN OUT
//   wav2mp3 [encoder options] [-r] [-o DIR] [-j N] [--skip-existing] [-v] [tag options] FILE|FOLDER...
//
// Which form is meant follows from the arguments: two names with no -r or -o,
// the first a file and the second not another audio file, are IN OUT, which
// writes exactly OUT whatever its extension (or OUT/<IN's name>.mp3 when OUT
// is a folder or ends in '/'), with the source's own tags and pictures and the
// options' fields over them (a source without tags and no tag option: no tag;
// --no-source-tags: the options' fields alone). Any
// other call is a batch: each MP3 beside its WAV, or below DIR mirroring the
// folders named, tagged with the options' fields over the sources' own tags and
// pictures, and where neither gives them, each file's name as its title and
// its track number in its folder (--no-source-tags leaves the sources' tags
// out; -n prints the plan and writes nothing); folders are walked with -r,
// taking only audio files and passing the rest over. Relative names are
// taken against the current folder. Every MP3 is written beside its final
// name and renamed into place when complete, so a failure or a stop leaves no
// partial file. Exit status: 0 when every audio file was converted or skipped
// by --skip-existing, 1 when any failed or was refused, 2 for a usage error,
// 128 + the signal after SIGINT (130), SIGTERM (143) or SIGHUP (129).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Ascii.h"
#include "encoder/Lame_dll.h"
#include "filedrop/DropList.h"
#include "imaging/Picture.h"
#include "input/AudioProbe.h"
#include "job/Album.h"
#include "job/CommandLine.h"
#include "job/Retag.h"
#include "job/EncodeJob.h"
#include "job/Program.h"
#include "job/Report.h"
#include "job/Shards.h"
#include "job/StandardStreams.h"

namespace {

namespace fs = std::filesystem;

// The signal that asked the run to stop (SIGINT, SIGTERM, SIGHUP), or 0.
std::atomic<int> stopSignal = 0;

extern "C" void OnStopSignal(int signal) {
  stopSignal = signal;
  // A second one ends the program at once; the side file it leaves is swept
  // by the next run to the same name.
  ::signal(signal, SIG_DFL);
}

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

using Options = job::CommandLine;

int Usage(const std::string& problem = "") {
  if (!problem.empty()) std::fprintf(stderr, "wav2mp3: %s\n", problem.c_str());
  std::fputs(job::UsageText().c_str(), stderr);
  return 2;
}

// The IN OUT form: two names, no batch option, the first no folder and the
// second not an audio file that could be a second input (anything else it
// names, an MP3 included, is the file to write).
bool IsSingleForm(const Options& o, const job::EncoderSettings& settings) {
  if (o.Inputs.size() != 2 || o.Recurse || !o.OutputFolder.empty() || !o.FilesFrom.empty() || o.Shard.Given ||
      !o.NamePattern.empty() || !o.Report.empty())
    return false;
  std::error_code ec;
  if (fs::is_directory(o.Inputs[0], ec)) return false;
  const std::string& out = o.Inputs[1];
  if (fs::is_directory(out, ec) || !fs::exists(out, ec)) return true;
  try {
    return job::ProbeAudioFile(out, settings).Kind != job::ProbeResult::Content::Container;
  } catch (const std::exception&) {
    return true;  // unreadable: named as the file to replace
  }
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

// A name as the user sees it: relative to the current folder when below it.
std::string Shown(const std::string& path) {
  std::error_code ec;
  const fs::path rel = fs::path(path).lexically_relative(fs::current_path(ec));
  if (ec || rel.empty() || *rel.begin() == "..") return path;
  return rel.string();
}

// What a file of the run is called: its source, or for a track of a disc
// image its label beside the sheet ("Album.cue #03"): the image alone would
// name every track alike.
std::string Shown(const job::FileTask& task) {
  if (task.Label.empty()) return Shown(task.Wav);
  return Shown((fs::path(task.Wav).parent_path() / task.Label).string());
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
      std::fprintf(stderr, "converted: %s -> %s%s\n", Shown(task).c_str(),
                   Shown(job::TargetOf(task).string()).c_str(),
                   result.Note.empty() ? "" : (" (" + result.Note + ")").c_str());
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
      line += " " + fs::path(Shown(order_.Files[index])).filename().string() + " " + std::to_string(percent) + "%";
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

// The names --files-from gives: one a line (a final line without its
// newline counts; a carriage return before the newline is dropped; empty
// lines are none), or NUL-separated with -0. The message when the list
// cannot be read, else "".
std::string ReadFileList(const std::string& from, bool nul, std::vector<std::string>& names) {
  std::string text;
  if (from == job::kStandardStream) {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(from, std::ios::binary);
    if (!in) return "cannot read the list '" + from + "': " + std::strerror(errno);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return "cannot read the list '" + from + "': " + std::strerror(errno);
  }
  const char end = nul ? '\0' : '\n';
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t stop = text.find(end, start);
    if (stop == std::string::npos) stop = text.size();
    std::string name = text.substr(start, stop - start);
    if (!nul && !name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) names.push_back(std::move(name));
    start = stop + 1;
  }
  return "";
}

job::ReportStatus StatusOf(job::SkippedFile::Why why) {
  using Why = job::SkippedFile::Why;
  return why == Why::AlreadyDone ? job::ReportStatus::Skipped
         : why == Why::Refused   ? job::ReportStatus::Refused
                                 : job::ReportStatus::Failed;
}

// The exit status a signal gives, as the shell reports a process it ended.
int SignalStatus(int signal) { return 128 + signal; }

// What a pipe cannot carry, said before anything is read; empty when none.
std::string PipeProblem(const Options& o) {
  const bool single = o.Inputs.size() == 2 && !o.Recurse && o.OutputFolder.empty();
  if (!single) return {};
  if (o.Inputs[0] == job::kStandardStream) {
    if (o.Encoder.ReplayGain != job::GainMode::Off)
      return "--replaygain measures the input before the MP3 is written, which standard input cannot be read "
             "twice for; name the input file";
    if (o.Encoder.Verify)
      return "--verify compares the MP3 with its input, which standard input cannot be read again for; "
             "name the input file";
  }
  if (o.Inputs[1] == job::kStandardStream && o.Encoder.Verify)
    return "--verify checks the MP3 before it takes its name, which standard output cannot hold back; "
           "name the MP3 file";
  return {};
}

int Run(Options& o) {
  if (const std::string problem = PipeProblem(o); !problem.empty()) return Usage(problem);
  encoder::LoadEncoderLibraries();
  if (!encoder::LameDLLLoaded) {
    std::fprintf(stderr, "wav2mp3: %s not found beside the program\n", encoder::kLameLibraryFileName);
    return 1;
  }
  job::JobOrder order;
  order.Encoder = o.Encoder;
  order.SourceTags = o.SourceTags;
  order.Format = o.Format;
  order.Chapters = o.Chapters;
  std::optional<job::SheetChapters> sheetChapters;
  if (!o.ChaptersFrom.empty()) {
    try {
      sheetChapters = job::ReadSheetChapters(o.ChaptersFrom, o.Cue.Charset);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "wav2mp3: --chapters-from %s: %s\n", Shown(o.ChaptersFrom).c_str(), error.what());
      return 1;
    }
    if (o.Inputs.empty()) o.Inputs.push_back(sheetChapters->Image.string());
  }
  job::TagLayers tags{.Typed = o.Tags, .TypedAs = job::TagOrigin::Option};
  order.EncodedBy = job::kProgramCaption;
  std::vector<job::SkippedFile> skipped;
  std::vector<std::string> passedOver;
  std::optional<job::SpooledInput> spooled;  // standard input's copy, for the form IN OUT
  // The source's tags are read with the probe, from one opening of it.
  const job::Prober probe = [&](const std::string& f) { return job::ProbeAudioFile(f, order.Encoder, o.SourceTags); };

  const bool single = IsSingleForm(o, order.Encoder);
  if (single) {
    std::string wav = o.Inputs[0];
    const bool fromPipe = wav == job::kStandardStream;
    if (fromPipe) {
      // Kept on the MP3's disk (the current folder's for standard output).
      spooled.emplace(job::SpooledInput::FromDescriptor(STDIN_FILENO, o.Inputs[1]));
      wav = spooled->Path().string();
    }
    if (o.TitleGiven) tags.Typed.Title = o.Title;
    const job::AlbumPlan plan = job::PlanSingle(wav, o.Inputs[1], fs::current_path(), o.SkipExisting, tags, probe);
    if (!plan.Skipped.empty()) {
      const job::SkippedFile& s = plan.Skipped.front();
      if (s.Kind == job::SkippedFile::Why::AlreadyDone) return 0;
      if (s.Kind == job::SkippedFile::Why::Unreadable) std::fprintf(stderr, "wav2mp3: %s\n", s.Reason.c_str());
      else std::fprintf(stderr, "wav2mp3: cannot encode '%s': %s\n", o.Inputs[0].c_str(), s.Reason.c_str());
      return 1;
    }
    job::FileTask task = plan.Files.front();
    // A copy of standard input has no folder of its own to find a cover in.
    if (fromPipe && !task.Cover.Embedded) task.Cover = {};
    // One file as the encoder writes it, untagged, unless an option or the
    // source's own tags give it a tag.
    order.WriteTag = o.AnyTag || (o.SourceTags && job::CarriesTags(task));
    order.Files.push_back(std::move(task));
  } else {
    std::vector<std::string> files;
    std::vector<job::SkippedFile> unreadable;
    std::vector<std::string> named = o.Inputs;
    if (!o.FilesFrom.empty()) {
      if (std::string problem = ReadFileList(o.FilesFrom, o.NulSeparated, named); !problem.empty()) {
        std::fprintf(stderr, "wav2mp3: %s\n", problem.c_str());
        return 1;
      }
    }
    job::Share shard;
    if (o.Shard.Given && o.Shard.Auto) {
      const std::string problem = job::ShardFromEnvironment([](const char* name) { return std::getenv(name); },
                                                            o.ShardCount, shard);
      if (!problem.empty()) return Usage("--shard auto: " + problem);
    } else if (o.Shard.Given) {
      shard = {o.Shard.K, o.Shard.N};
    }
    for (const std::string& input : named) {
      if (input == job::kStandardStream) return Usage("- (standard input or output) belongs to the form IN OUT");
      std::error_code ec;
      if (fs::is_directory(input, ec)) {
        if (!o.Recurse) {
          skipped.push_back({input, "is a folder (add -r to convert what it holds)"});
          continue;
        }
        std::vector<filedrop::Unreadable> cannot;
        filedrop::ExpandFolder(input, files, {}, &cannot);
        for (const filedrop::Unreadable& u : cannot)
          unreadable.push_back({u.Path, "cannot read the folder: " + u.Reason, job::SkippedFile::Why::Unreadable});
      } else {
        files.push_back(input);
      }
    }
    if (o.TitleGiven && files.size() != 1) return Usage("--title names one file's title; give one file");
    job::AlbumOptions album{o.OutputFolder, named, o.SkipExisting};
    album.Cue = o.Cue;
    album.NamePattern = o.NamePattern;
    album.SourceTags = o.SourceTags;
    job::AlbumPlan plan = job::PlanAlbum(files, album, tags, probe, unreadable);
    if (plan.Files.empty() && plan.Skipped.empty() && skipped.empty()) {
      std::fprintf(stderr, "wav2mp3: no audio files found%s\n",
                   plan.PassedOver.empty() ? "" : (" (passed over " + std::to_string(plan.PassedOver.size()) +
                                                   " other file" + (plan.PassedOver.size() == 1 ? "" : "s") + ")").c_str());
      return 1;
    }
    // The whole batch is planned on every worker, so a share's files are
    // numbered and named as in one run; then each keeps its own share.
    if (shard.N > 1) {
      const job::ShardKeys keys(named);
      const auto mine = [&](const std::string& file) { return job::InShard(keys.KeyOf(file), shard); };
      std::erase_if(plan.Files, [&](const job::FileTask& t) { return !mine(t.Wav); });
      std::erase_if(plan.Skipped, [&](const job::SkippedFile& f) { return !mine(f.File); });
      std::erase_if(plan.PassedOver, [&](const std::string& f) { return !mine(f); });
    }
    skipped.insert(skipped.end(), plan.Skipped.begin(), plan.Skipped.end());
    passedOver = std::move(plan.PassedOver);
    order.Files = std::move(plan.Files);
    // The MP3s a rerun leaves in place are measured with their albums.
    for (const job::SkippedFile& s : plan.Skipped)
      if (s.Kind == job::SkippedFile::Why::AlreadyDone && !s.Mp3.empty()) order.Existing.push_back({s.Mp3, s.AlbumGroup});
    if (o.TitleGiven && !order.Files.empty()) order.Files.front().Tags.Title = o.Title;
  }
  if (sheetChapters)
    for (job::FileTask& task : order.Files)
      if (fs::path(task.Wav) == sheetChapters->Image) task.Chapters = sheetChapters->Chapters;
  if (o.DryRun) {
    if (!o.Cover.empty() && order.WriteTag) order.Cover = imaging::Bitmap();
    job::BesideCovers beside;
    for (const job::FileTask& task : order.Files)
      std::fputs(job::DescribeTags(order, task, beside).c_str(), stdout);
    for (const job::SkippedFile& s : skipped) std::printf("skipped: %s: %s\n", s.File.c_str(), s.Reason.c_str());
    return std::any_of(skipped.begin(), skipped.end(), [](const job::SkippedFile& s) { return s.Kind != job::SkippedFile::Why::AlreadyDone; });
  }
  if (!o.Cover.empty() && order.WriteTag) {
    try {
      order.Cover = imaging::LoadPicture(fs::path(o.Cover)).ToBitmap();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "wav2mp3: cannot read the cover '%s': %s\n", o.Cover.c_str(), error.what());
      return 1;
    }
  }
  order.Workers = o.Jobs != 0 ? o.Jobs : job::JobsPerCore();
  // Only an explicit -j 1 gives one stream: the default on a one-core
  // machine writes the same bytes as on any other.
  order.OneStream = o.Jobs == 1;
  job::ReportFile report;
  if (!o.Report.empty()) {
    if (std::string problem = report.Open(o.Report); !problem.empty()) {
      std::fprintf(stderr, "wav2mp3: cannot write the report '%s': %s\n", o.Report.c_str(), problem.c_str());
      return 1;
    }
  }
  using Why = job::SkippedFile::Why;
  for (const job::SkippedFile& s : skipped) {
    if (report.IsOpen()) report.Write({s.File, "", StatusOf(s.Kind), s.Reason, 0});
    const char* what = s.Kind == Why::Unreadable ? "failed" : s.Kind == Why::AlreadyDone ? "skipped" : "refused";
    std::fprintf(stderr, "%s: %s: %s\n", what, Shown(s.File).c_str(), s.Reason.c_str());
  }
  if (o.Verbose)
    for (const std::string& f : passedOver) std::fprintf(stderr, "passed over: %s\n", Shown(f).c_str());
  const auto count = [&](Why why) {
    return static_cast<int>(std::count_if(skipped.begin(), skipped.end(), [why](const job::SkippedFile& s) { return s.Kind == why; }));
  };

  job::Summary summary;
  if (single && o.Inputs[1] == job::kStandardStream) {
    const std::string note = job::EncodeToDescriptor(order, STDOUT_FILENO);
    if (!note.empty()) std::fprintf(stderr, "wav2mp3: %s\n", note.c_str());
    return stopSignal != 0 ? SignalStatus(stopSignal) : 0;
  }
  std::vector<bool> reported(order.Files.size(), false);
  if (!order.Files.empty() && stopSignal == 0) {
    job::EncodeJob run(order);
    Reporter progress(run.Order());
    std::vector<std::chrono::steady_clock::time_point> began(order.Files.size());
    run.OnFileBegin = [&](std::size_t i) {
      began[i] = std::chrono::steady_clock::now();
      progress.Begin(i);
    };
    run.OnFileProgress = [&](std::size_t i, std::uint16_t p) { progress.Progress(i, p); };
    // One file in the IN OUT form says nothing but its progress on a
    // terminal and its failure.
    if (!single) {
      run.OnFileEnd = [&](std::size_t i, const job::FileResult& r) {
        progress.End(i, r);
        if (!report.IsOpen() || r.State == job::Outcome::Cancelled) return;
        const job::FileTask& task = run.Order().Files[i];
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began[i]).count();
        const bool done = r.State == job::Outcome::Finished;
        report.Write({task.Wav, job::TargetOf(task).string(),
                      done ? job::ReportStatus::Converted : job::ReportStatus::Failed, done ? "" : r.Error, seconds});
        reported[i] = true;
      };
    } else {
      run.OnFileEnd = [&](std::size_t, const job::FileResult& r) {
        progress.Done();
        if (r.State == job::Outcome::Failed) std::fprintf(stderr, "wav2mp3: %s\n", r.Error.c_str());
        if (!r.Note.empty()) std::fprintf(stderr, "wav2mp3: %s\n", r.Note.c_str());
      };
    }

    std::atomic<bool> finished = false;
    std::thread watcher([&] {
      while (!finished) {
        if (stopSignal != 0) run.Cancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    summary = run.Run();
    finished = true;
    watcher.join();
    progress.Done();
  }
  if (report.IsOpen()) {
    const std::string why = stopSignal != 0 ? "the run was stopped before it" : "the run ended before it";
    for (std::size_t i = 0; i < order.Files.size(); ++i)
      if (!reported[i])
        report.Write({order.Files[i].Wav, job::TargetOf(order.Files[i]).string(),
                      job::ReportStatus::Failed, summary.Stopped.empty() ? why : summary.Stopped, 0});
    if (std::string problem = report.Close(); !problem.empty())
      std::fprintf(stderr, "wav2mp3: the report '%s' is incomplete: %s\n", o.Report.c_str(), problem.c_str());
  }

  if (!summary.Stopped.empty()) {
    std::fprintf(stderr, "stopped: %s\n", summary.Stopped.c_str());
    for (std::size_t i = 0; i < summary.Files.size(); ++i)
      if (!summary.Files[i].Started) std::fprintf(stderr, "not started: %s\n", Shown(order.Files[i]).c_str());
  }
  // One line for each thing the run notes (an album without its gain, and why).
  for (std::size_t at = 0; at < summary.Note.size();) {
    const std::size_t end = std::min(summary.Note.find('\n', at), summary.Note.size());
    std::fprintf(stderr, "wav2mp3: %s\n", summary.Note.substr(at, end - at).c_str());
    at = end + 1;
  }
  const int converted = summary.Count(job::Outcome::Finished);
  const int failed = summary.Count(job::Outcome::Failed) + count(Why::Unreadable);
  const int refused = count(Why::Refused);
  const int stop = stopSignal;
  if (!single || stop != 0) {
    std::string line = std::to_string(converted) + " converted, " + std::to_string(count(Why::AlreadyDone)) +
                       " skipped, " + std::to_string(refused) + " refused, " + std::to_string(failed) + " failed";
    if (!summary.Stopped.empty()) line += ", " + std::to_string(summary.NotStarted()) + " not started";
    if (stop == SIGINT) line += ", stopped by Ctrl-C";
    else if (stop != 0) line += std::string(", stopped by ") + (stop == SIGTERM ? "SIGTERM" : "SIGHUP");
    std::fprintf(stderr, "%s\n", line.c_str());
    if (!passedOver.empty())
      std::fprintf(stderr, "passed over: %zu other file%s\n", passedOver.size(), passedOver.size() == 1 ? "" : "s");
  }
  if (stop != 0) return SignalStatus(stop);
  return failed == 0 && refused == 0 && summary.Stopped.empty() ? 0 : 1;
}

// Tags of MP3s changed in place: a run of its own, with its own options.
int Retag(const std::vector<std::string>& args) {
  job::RetagOrder order;
  if (const std::string problem = job::ParseRetagArguments(args, order); !problem.empty()) {
    std::fprintf(stderr, "wav2mp3: %s\n", problem.c_str());
    std::fputs(job::RetagHelp().c_str(), stderr);
    return 2;
  }
  // A stop lets the file at work finish: a tag that outgrew its room may be
  // halfway through being copied over the MP3.
  CatchStopSignals();
  const int status = job::RunRetag(
      order, [](const std::string& line) { std::fprintf(stderr, "wav2mp3: %s\n", line.c_str()); },
      [] { return stopSignal != 0; });
  return stopSignal != 0 ? SignalStatus(stopSignal) : status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (std::find(args.begin(), args.end(), "--retag") != args.end()) return Retag(args);
  Options options;
  const std::string problem = job::ParseCommandLine(args, options);
  if (!problem.empty()) return Usage(problem);
  if (options.Do == Options::Action::Help) {
    std::fputs(job::HelpText().c_str(), stdout);
    return 0;
  }
  if (options.Do == Options::Action::Version) return PrintVersion();
  // From the start, so a signal during the planning stops the run as well.
  CatchStopSignals();
  try {
    return Run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "wav2mp3: %s\n", error.what());
    return 1;
  }
}
