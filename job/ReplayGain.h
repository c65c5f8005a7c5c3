// ReplayGain 2.0 values for the MP3s of a run, measured on each MP3 as it
// will be played: its bytes decoded (job/Verify.h's DecodeMp3), not the
// source, whose loudness the encoder changes (on noise-rich material at
// 128 kbit/s by almost half a decibel).
//
//   job::ReplayGain gains(job::GainMode::Album, {0, 0, 1});   // each file's album group
//   job::DecodeMp3(fd, gains.Meter(index).Sink());           // the file's MP3, decoded
//   if (!gains.WaitsForAlbum(index)) ... gains.TrackValues(index) ...   // written now
//   for (auto& [i, values] : gains.FileEnded(index, finished, mp3).Files) ...   // a group's end
//
// The loudness is EBU R 128 / ITU-R BS.1770 integrated loudness (libebur128);
// the gain is the reference -18 LUFS minus it, written as "-6.52 dB". The
// peak is the linear sample peak of the decoded MP3, 1.0 for full scale
// ("0.988312"; above 1.0 where the encoding overshoots). Both go into TXXX
// frames named REPLAYGAIN_TRACK_GAIN/_PEAK and REPLAYGAIN_ALBUM_GAIN/_PEAK,
// which players and taggers read.
//
// Album values need every file of the group, so a group's files wait for its
// last one; then either all of them get the album's values, or none does:
// when one of them failed or was cancelled, or an MP3 already there of the
// group (a rerun with --skip-existing, ExistingMp3) cannot be decoded. A
// group never gets a value measured on part of it. The MP3s already there
// are measured with the group and given its values. A file whose loudness
// cannot be measured (silence, or less than the 400 ms one measuring block
// needs) gets its peak but no gain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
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
  // and measured on a thread of the meter's own, which a free core hides.
  void Add(const encoder::TSampleChunk& chunk);
  // Interleaved floats, 1.0 full scale, as a decode gives them.
  void AddFloats(const float* samples, std::size_t frames, unsigned channels, std::uint32_t rate);
  // AddFloats in the form job::DecodeMp3 takes.
  std::function<void(const float*, std::size_t, long, int)> Sink();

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

// The values one MP3 gets.
struct GainValues {
  std::optional<double> TrackGain;
  double TrackPeak = 0;
  bool Album = false;  // the album's values are written
  std::optional<double> AlbumGain;
  double AlbumPeak = 0;
};

// The TXXX frames of these values as they stand in a tag of that ID3v2
// version (3 or 4), one after another.
std::vector<std::uint8_t> RenderGainFrames(const GainValues& values, std::uint8_t version);

// The padding of a tag at the front of an MP3 (`tag` holds at least the
// whole tag): where its frames end and how much room follows, where frames
// can be written later without moving a byte of the audio. Nothing for a tag
// whose padding cannot take frames written in place (a footer, an extended
// header, a 2.3 tag unsynchronised as a whole) or for bytes that are no tag.
struct TagRoom {
  std::uint64_t Offset = 0;
  std::uint64_t Size = 0;
  std::uint8_t Version = 4;
};
std::optional<TagRoom> FindTagRoom(std::span<const std::uint8_t> tag);

// An MP3 already in place that belongs to an album of the run (its encoding
// skipped by a rerun): measured for its album's values and given them.
struct ExistingMp3 {
  std::string Mp3;
  std::size_t AlbumGroup = 0;
};

class ReplayGain {
 public:
  // groups[i] is file i's album group (any key; equal keys, one album).
  ReplayGain(GainMode mode, std::vector<std::size_t> groups, std::vector<ExistingMp3> existing = {});
  ~ReplayGain();

  GainMode Mode() const { return mode_; }
  // The ID3v2 version the run's tags are written in (3 or 4), which the
  // values written into the MP3s already there keep.
  int TagVersion = 4;

  // File `index`'s meter, fed its decoded MP3 by the thread running it.
  LoudnessMeter& Meter(std::size_t index);

  // True when the file's values wait for the rest of its album: album mode,
  // and the group has another file of the run or an MP3 already there.
  bool WaitsForAlbum(std::size_t index) const;
  // The values of a file that does not wait: its track's and, for an album
  // of that one file, the same as the album's.
  GainValues TrackValues(std::size_t index) const;

  struct Settled {
    // The values of each file that waited and finished, once its group has
    // ended: the album's when the whole group could be measured, else the
    // track's alone.
    std::vector<std::pair<std::size_t, GainValues>> Files;
    // Why a group got no album values, or an MP3 already there did not take
    // them ("no album gain for ...: ..."), for the run's note.
    std::vector<std::string> Notes;
  };
  // File `index` has ended, finished (its MP3 at `mp3`) or not. When it was
  // the last of its group, the group is settled: its MP3s already there are
  // decoded and, when the album's values can be had, retagged with them.
  // Never throws.
  Settled FileEnded(std::size_t index, bool finished, const std::filesystem::path& mp3);
  // The groups that never ended (a cancel, a full disk): the track values of
  // their files that finished and wait. Never throws.
  Settled Abandon();

 private:
  Settled Settle(std::size_t group, bool whole);
  std::vector<std::size_t> Members(std::size_t group) const;

  GainMode mode_;
  std::vector<std::size_t> groups_;
  std::vector<ExistingMp3> existing_;
  std::vector<std::unique_ptr<LoudnessMeter>> meters_;  // one per file, each touched by its file's thread
  std::mutex mutex_;                                    // guards what follows
  std::vector<bool> ended_, settled_;
  std::vector<std::optional<std::filesystem::path>> finished_;
};

// Sets a TXXX frame of that description (compared without case) to value,
// replacing every other of that description.
void SetUserText(id3::TID3Engine& tag, const std::string& description, const std::string& value);

// Whether a TXXX description names one of the four ReplayGain values (case
// aside): a source's own, which the MP3's measured values replace.
bool IsReplayGainName(const std::string& description);

}  // namespace job
