// wav2mp3's "-": a WAV read from standard input and an MP3 written to
// standard output.
//
// Standard input is copied to a private file with no name first, read to
// its end: the WAV reader needs to seek, and a WAV written to a pipe by a
// streaming writer declares no sizes (0 or 0xFFFFFFFF), so its end is where
// the stream ends. Standard output gets the tag first, then the audio as it
// is encoded; a pipe cannot be rewritten, so the MP3 has no Info frame.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/FileIO.h"
#include "job/EncodeJob.h"

namespace job {

// The copy of standard input, gone with the object: a file with no name on
// the device of `near` (the MP3 to write, or the current folder), or in
// memory where no folder there takes a new file; Path() names it through
// /proc/self/fd. Never in the temporary folder, which may be small or
// missing.
class SpooledInput {
 public:
  // Throws JobError when the copy cannot be made.
  static SpooledInput FromDescriptor(int fd, const std::filesystem::path& near);
  SpooledInput(SpooledInput&& other) noexcept = default;
  SpooledInput& operator=(SpooledInput&&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  SpooledInput(std::filesystem::path path, common::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  common::UniqueFd fd_;
};

// Encodes the order's one file to `fd`, which may be a pipe: its tag first,
// then the audio. The tag is the one the file route writes for the same plan
// (the source's tags and pictures under the typed fields, the cover, the
// ReplayGain values); since the values must precede the audio, the source is
// read twice with ReplayGain on, once to measure and once to encode. Returns
// what the MP3 went without, and why ("no cover: ..."), or nothing. Throws
// JobError naming the cause; what reached the descriptor stays there.
std::string EncodeToDescriptor(const JobOrder& order, int fd);

// The ReplayGain values of one file, as its tag carries them
// (REPLAYGAIN_TRACK_GAIN and _PEAK, and in album mode the album's, an album
// of one), measured by a whole encoding pass over the source before anything
// is written.
std::vector<common::UserText> MeasureGainTexts(const JobOrder& order, const FileTask& task);

}  // namespace job
