// The status line's texts: where a run or the reading of files stands, and
// how a run ended. The window shows them; they live here so that what it
// says is decided, and tested, beside the run it describes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "job/EncodeJob.h"

namespace job {

inline constexpr char kStatusReady[] = "Drag / Drop enabled";
inline constexpr char kStatusEncoding[] = "Encoding...";
inline constexpr char kStatusTagging[] = "Submitting tags...";
inline constexpr char kStatusFinished[] = "Finished!";
// A confirmed Cancel, of a run or of the reading of files.
inline constexpr char kStatusCancelled[] = "Cancelled";
inline constexpr char kStatusFailed[] = "Encoding failed";
inline constexpr char kStatusNoAudio[] = "No audio files found";

// Why Encode is off after a start: "Encode is off: the queued folder F is
// gone", "Encode is off: no audio files left in F".
std::string FolderGoneText(const std::string& folder);
std::string NoAudioLeftText(const std::string& folder);
// The output folder's button found nothing to show it with.
std::string NoFileManagerText(const std::string& folder);

// The status line at the end of a run of several files: "Finished!", "7
// converted, 1 failed", "Cancelled: 3 of 8 written", with files not started
// counted when the run stopped early; the run's note (the cover's side copy)
// follows.
std::string OutcomeText(const Summary& summary);
// What the end-of-run box says beyond the outcome: why the queue stopped,
// then the failures, one per line; empty when nothing failed.
std::string FailureText(const Summary& summary);

// The queue's summary above its table: "4 files queued", with ", 1
// skipped" and ", passed over: 2 other files" when there are such.
// With MP3s to retag among the queued: "3 files queued, 1 to retag".
std::string QueueSummaryText(std::size_t queued, std::size_t skipped, std::size_t passedOver,
                             std::size_t retag = 0);
// The status line while a queue runs: "Encoding file 3 of 8, 1:05 left...",
// without the time until it can be told (elapsedMs < 0: not asked).
std::string ProgressText(std::size_t begun, std::size_t total, std::int64_t elapsedMs, int percent);
// While files are read for the queue: "Reading 12 files...".
std::string ReadingText(std::size_t files);

// The time a run still needs, judged from the time spent and the share done:
// "1:05" (minutes:seconds); empty until enough is done to tell.
std::string TimeLeft(std::int64_t elapsedMs, int percent);

}  // namespace job
