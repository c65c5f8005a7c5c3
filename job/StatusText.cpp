/*
 * Builds the texts of the status line and the end-of-run box from counts, times and a run's
 * Summary, which it only reads. The functions share no state and return fresh strings, so they can
 * be called in any order. ProgressText takes its remaining time from TimeLeft and leaves that part
 * out when TimeLeft returns an empty string.
 */
#include "job/StatusText.h"

namespace job {

std::string FolderGoneText(const std::string& folder) {
  return "Encode is off: the queued folder " + folder + " is gone";
}

std::string NoAudioLeftText(const std::string& folder) { return "Encode is off: no audio files left in " + folder; }

std::string NoFileManagerText(const std::string& folder) { return "No file manager opened " + folder; }

std::string OutcomeText(const Summary& summary) {
  const int done = summary.Count(Outcome::Finished);
  const int failed = summary.Count(Outcome::Failed);
  const int total = static_cast<int>(summary.Files.size());
  std::string text;
  // Cancelled is tested before the failures, so a cancelled run shows no failed count here;
  // FailureText still lists those files.
  if (summary.State == Outcome::Cancelled) {
    text = std::string(kStatusCancelled) + ": " + std::to_string(done) + " of " + std::to_string(total) + " written";
  } else if (failed == 0) {
    text = kStatusFinished;
  } else {
    text = std::to_string(done) + " converted, " + std::to_string(failed) + " failed";
    // A run that stopped early (a full disk) leaves files it never began.
    if (const int notStarted = summary.NotStarted(); notStarted > 0)
      text += ", " + std::to_string(notStarted) + " not started";
  }
  if (!summary.Note.empty()) text += " (" + summary.Note + ")";
  return text;
}

std::string FailureText(const Summary& summary) {
  std::string text;
  // The file that stopped the queue is among the failures, naming the cause.
  if (!summary.Stopped.empty()) text = "The queue stopped: " + summary.Stopped;
  for (const FileResult& f : summary.Files) {
    // A failure whose text equals the stop reason is left out, since the first line has already
    // given it.
    if (f.State != Outcome::Failed || f.Error == summary.Stopped) continue;
    if (!text.empty()) text += '\n';
    text += f.Error;
  }
  return text;
}

namespace {
const char* FileWord(std::size_t n) { return n == 1 ? "file" : "files"; }
std::string Files(std::size_t n) { return std::to_string(n) + " " + FileWord(n); }
}  // namespace

std::string QueueSummaryText(std::size_t queued, std::size_t skipped, std::size_t passedOver,
                             std::size_t retag) {
  std::string text = Files(queued) + " queued";
  if (retag > 0) text += ", " + std::to_string(retag) + " to retag";
  if (skipped > 0) text += ", " + std::to_string(skipped) + " skipped";
  // Pictures, logs and the like a folder holds are no one's concern.
  if (passedOver > 0) text += ", passed over: " + std::to_string(passedOver) + " other " + FileWord(passedOver);
  return text;
}

std::string ProgressText(std::size_t begun, std::size_t total, std::int64_t elapsedMs, int percent) {
  std::string text = "Encoding file " + std::to_string(begun) + " of " + std::to_string(total);
  if (const std::string left = TimeLeft(elapsedMs, percent); !left.empty()) text += ", " + left + " left";
  return text + "...";
}

std::string ReadingText(std::size_t files) { return "Reading " + Files(files) + "..."; }

std::string TimeLeft(std::int64_t elapsedMs, int percent) {
  // Under 2% the rate is mostly start-up cost and the guess wild.
  if (percent < 2 || percent >= 100 || elapsedMs < 0) return {};
  // Multiplying before dividing keeps the precision: 35000 ms at 35% gives 35000 * 65 / 35 / 1000
  // = 65 seconds, shown as 1:05. The guard above keeps percent from being zero here.
  const std::int64_t left = elapsedMs * (100 - percent) / percent / 1000;
  const std::int64_t seconds = left % 60;
  // Minutes are not carried into hours: 3700 seconds reads 61:40.
  return std::to_string(left / 60) + ":" + (seconds < 10 ? "0" : "") + std::to_string(seconds);
}

}  // namespace job
