// Many files at once: which of the files a drop, a multiple choice or a
// command line brought are queued, under which MP3 names and with which tags.
//
//   job::AlbumPlan plan = job::PlanAlbum(files, {.OutputFolder = "/out", .Roots = {"/music/Live"}},
//                                        sharedTags, probe);
//   order.Files = plan.Files;               // in the files' order
//   for (auto& s : plan.Skipped) ...       // not audio: the file and why
//
// Each MP3 goes beside its WAV (same name, ".mp3"), or, with an output
// folder, into that folder at the WAV's place below its root, so the output
// mirrors the dropped folder's tree. Every file gets the shared tag fields
// but the title, and, as its fallback (FileTask::Fallback) where its source
// gives none, its name without extension as its title and a track number
// "k/n" by its place in the queue (when more than one file is queued).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "job/EncodeJob.h"

namespace job {

// What the queue needs to know of one file.
struct ProbeResult {
  bool Encodable = false;
  std::string Title;   // the file's own title; empty when it has none
  double Seconds = 0;  // its length, the file's share of the progress
  std::string Reason;  // why it cannot be encoded
};
using Prober = std::function<ProbeResult(const std::string& file)>;

// The encoder's own probe (encoder/AudioProbe.h) as the queue needs it; a
// headerless file is taken at the encoder's raw-PCM settings. Throws what
// the probe throws for a file that cannot be read.
ProbeResult ProbeAudioFile(const std::string& file, const EncoderSettings& settings);

struct AlbumOptions {
  // Empty: each MP3 beside its WAV.
  std::string OutputFolder;
  // The folders (or files) the user named: a file below one of them keeps
  // its place below it in the output folder; any other file lands at the
  // output folder's top.
  std::vector<std::string> Roots;
  // Leave out files whose MP3 already exists.
  bool SkipExisting = false;
};

struct SkippedFile {
  std::string File;
  std::string Reason;
  // Left out because its MP3 is already there (SkipExisting), not refused.
  bool AlreadyDone = false;
};

struct AlbumPlan {
  std::vector<FileTask> Files;
  std::vector<SkippedFile> Skipped;
};

AlbumPlan PlanAlbum(const std::vector<std::string>& files, const AlbumOptions& options,
                    const TagFields& shared, const Prober& probe);

// The MP3 path for one WAV under the options (no check that it exists).
std::string Mp3NameFor(const std::string& wav, const AlbumOptions& options);

}  // namespace job
