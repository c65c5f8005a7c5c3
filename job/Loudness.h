// Loudness applied to the audio (for podcasts, whose players ignore
// ReplayGain): the source is measured (EBU R 128 integrated loudness, true
// peaks with libebur128's oversampling), one linear gain brings it to the
// target, and where that gain would lift a true peak over the ceiling, a
// look-ahead limiter lowers that peak alone (a few milliseconds in, fifty
// out), never the rest. The MP3 is then decoded and measured; outside
// +-0.5 LU of the target or over the ceiling, the gain (or the limiter's
// ceiling) is corrected once and the file encoded again.
//
//   job::LoudnessPass loudness(settings, "/in/episode.wav");  // measures
//   for (;;) {
//     loudness.Arm(coder);           // the coder applies the gain as it reads
//     coder.Encode();
//     if (!loudness.Check(mp3)) break;  // true: encode once more
//   }
//   note = loudness.Report();        // "-14.2 dB gain, limiter on 3 peaks, -16.1 LUFS, -1.2 dBTP"
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "encoder/LameCoder.h"
#include "job/EncodeJob.h"

namespace job {

// Apple's and AES TD1004's podcast loudness: -16 LUFS for stereo, -19 for
// mono (one channel plays on both speakers).
inline constexpr double kPodcastStereoLufs = -16.0;
inline constexpr double kPodcastMonoLufs = -19.0;
// The window's choices: off first, then targets (0: the podcast ones).
struct LoudnessChoice {
  const char* Label;
  double Target;
};
inline constexpr std::array<LoudnessChoice, 5> kLoudnessChoices = {{{"Off", 0},
                                                                    {"Podcast (-16 LUFS, mono -19)", 0},
                                                                    {"Streaming (-14 LUFS)", -14},
                                                                    {"Speech (-18 LUFS)", -18},
                                                                    {"Broadcast (-23 LUFS)", -23}}};

// How far from the target the decoded MP3 may be.
inline constexpr double kLoudnessTolerance = 0.5;

struct LoudnessReading {
  double Lufs = -70.0;        // integrated loudness; -70 when nothing counted
  double TruePeakDb = -70.0;  // dBTP
};

// The target of these settings for a stream of that many channels:
// LoudnessTarget, or 0 for the podcast targets.
double LoudnessTargetFor(const EncoderSettings& settings, unsigned channels);

// The source as the encoder takes it (mixed down to the stream's channels):
// its loudness and the true peak of every block of kLimiterBlock frames.
struct SourceLoudness {
  LoudnessReading Reading;
  unsigned Channels = 0;
  std::uint32_t SampleRate = 0;
  std::vector<float> BlockPeaks;  // linear, 1.0 = full scale
};
inline constexpr std::size_t kLimiterBlock = 32;
SourceLoudness MeasureSource(const std::filesystem::path& file, const EncoderSettings& settings);

// The decoded MP3's loudness (libmpg123, gapless).
LoudnessReading MeasureMp3(const std::filesystem::path& mp3);

// One gain for every sample, less around the peaks it would push over the
// ceiling.
class LoudnessGain {
 public:
  LoudnessGain(const SourceLoudness& source, double gainDb, double ceilingDb);
  // Frames [first, first + frames) of the stream, in the 16-bit range.
  void Apply(std::uint64_t first, float* left, float* right, std::size_t frames) const;
  // Separate stretches the limiter acts on.
  unsigned Peaks() const { return peaks_; }

 private:
  double gain_;
  std::vector<float> envelope_;  // per block, linear, at most 1
  unsigned peaks_ = 0;
};

// "-14.2 dB gain, limiter on 3 peaks, -16.1 LUFS, -1.2 dBTP"
std::string DescribeLoudness(double gainDb, unsigned peaks, const LoudnessReading& result);

// One file's loudness through its encodes; does nothing when the settings
// ask for none.
class LoudnessPass {
 public:
  LoudnessPass(const EncoderSettings& settings, const std::filesystem::path& source);
  bool Active() const { return active_; }
  // Sets the coder's sample filter for the next encode (or clears it).
  void Arm(encoder::TLameCoder& coder);
  // Measures the encoded MP3; true when it should be encoded once more.
  bool Check(const std::filesystem::path& mp3);
  std::string Report() const;

 private:
  bool active_ = false;
  SourceLoudness source_;
  double target_ = 0, ceiling_ = 0;
  double gainDb_ = 0, limiterDb_ = 0;
  int passes_ = 0;
  std::unique_ptr<LoudnessGain> gain_;
  LoudnessReading result_;
};

}  // namespace job
