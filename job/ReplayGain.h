// ReplayGain 2.0 values for the MP3s of a run, measured on the samples the
// encoder is fed (after any mix down), so the source is read only once.
//
//   job::ReplayGain gains(job::GainMode::Album, {0, 0, 1});   // each file's album group
//   coder.OnSamples = [&](auto&, const encoder::TSampleChunk& c) { gains.Add(index, c); };
//   ...                                  // after the file's audio:
//   gains.ApplyTrack(tag, index);        // into the tag about to be committed
//   for (auto& f : gains.FileEnded(index, finished, mp3)) ...   // album values; failures
//
// The loudness is EBU R 128 / ITU-R BS.1770 integrated loudness (libebur128);
// the gain is the reference -18 LUFS minus it, written as "-6.52 dB". The
// peak is the linear sample peak, 1.0 for full scale ("0.988312"): the true
// (inter-sample) peak would need four times oversampling of every chunk, a
// cost the encoding run cannot hide, and the source's sample peak is what
// the values' readers expect. Both go into TXXX frames named
// REPLAYGAIN_TRACK_GAIN/_PEAK and REPLAYGAIN_ALBUM_GAIN/_PEAK, which players
// and taggers read.
//
// Album values need every file of the group, so they are written in place
// (into the tag's padding when it has room) once the group's last file has
// ended; they cover the files that finished, and a group left unfinished by
// a cancel gets none. A file whose loudness cannot be measured (silence, or
// less than the 400 ms one measuring block needs) gets its peak but no gain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "encoder/LameCoder.h"

namespace id3 {
class TID3Engine;
}

namespace job {

enum class GainMode { Off, Track, Album };

inline constexpr double kReplayGainReference = -18.0;  // LUFS

// The text players read: "-6.52 dB" (no "+" for a positive gain, never
// "-0.00"), and the peak with six decimals, "0.988312".
std::string FormatGain(double decibels);
std::string FormatPeak(double peak);

// The integrated loudness and sample peak of one file's samples.
class LoudnessMeter {
 public:
  LoudnessMeter();
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  // The first chunk fixes the rate and channel count. The chunk is copied
  // and measured on a thread of the meter's own: filtering costs about a
  // tenth of the encoding, which a free core then hides.
  void Add(const encoder::TSampleChunk& chunk);

  // Wait for the chunks added so far (and throw what measuring them threw).
  // Nothing when no block of the audio was loud enough to count.
  std::optional<double> Gain() const;
  double Peak() const;

  // Gain and peak over several files together, as one album: the blocks of
  // all of them gated as one programme.
  static std::optional<double> AlbumGain(const std::vector<const LoudnessMeter*>& meters);
  static double AlbumPeak(const std::vector<const LoudnessMeter*>& meters);

 private:
  struct State;  // libebur128's and the measuring thread, made on the first chunk
  std::unique_ptr<State> state_;
};

struct GainFailure {
  std::size_t Index;    // the file whose album values could not be written
  std::string Message;  // names the file and the cause
};

class ReplayGain {
 public:
  // groups[i] is file i's album group (any key; equal keys, one album).
  ReplayGain(GainMode mode, std::vector<std::size_t> groups);
  ~ReplayGain();

  GainMode Mode() const { return mode_; }
  // The ID3v2 version the run's tags are written in, which the values
  // written later keep (3 or 4).
  int TagVersion = 4;

  // Measures a chunk of file `index`; from the thread encoding that file.
  void Add(std::size_t index, const encoder::TSampleChunk& chunk);
  // Forgets what file `index` was given: it is being encoded again.
  void Restart(std::size_t index);

  // Sets the file's track values on an open tag (and its album values when
  // it is the only file of its group); the caller commits.
  void ApplyTrack(id3::TID3Engine& tag, std::size_t index) const;
  // The same into the tag of an MP3 on disk, in place where it has room.
  void WriteTrack(const std::filesystem::path& mp3, std::size_t index) const;

  // File `index` has ended, finished (its MP3 at `mp3`) or not. When it was
  // the last of its group, the album values go into every finished MP3 of
  // the group; what could not be written is returned. Never throws.
  std::vector<GainFailure> FileEnded(std::size_t index, bool finished, const std::filesystem::path& mp3);

 private:
  bool Alone(std::size_t index) const;

  GainMode mode_;
  std::vector<std::size_t> groups_;
  std::vector<std::unique_ptr<LoudnessMeter>> meters_;  // one per file, each touched by its file's thread
  std::mutex mutex_;                                    // guards what follows
  std::vector<bool> ended_;
  std::vector<std::optional<std::filesystem::path>> finished_;
};

// Sets a TXXX frame of that description (compared without case) to value,
// replacing every other of that description.
void SetUserText(id3::TID3Engine& tag, const std::string& description, const std::string& value);

}  // namespace job
