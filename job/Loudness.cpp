/*
 * Measures a file, raises or lowers it to a loudness target and corrects the result after
 * encoding. Reading the source gives its integrated loudness and one peak per short block;
 * LoudnessGain turns these into a fixed gain and a per-block envelope, which the coder's filter
 * multiplies into the samples. The encoded MP3 is then decoded and measured, and the error feeds
 * the gain for one more encode. LoudnessPass carries the state between these steps, so Arm comes
 * before each encode and Check after it.
 */
#include "job/Loudness.h"

#include <ebur128.h>
#include <fcntl.h>
#include <mpg123.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "common/FileIO.h"
#include "input/AudioProbe.h"
#include "input/AudioSource.h"
#include "input/Downmix.h"

namespace job {
namespace {

namespace fs = std::filesystem;

// Encoding moves peaks (a low-pass rings, quantisation adds): the first
// encode limits this far under the ceiling, and the check corrects the rest.
constexpr double kEncodingMarginDb = 0.5;
// Both times are time constants of an exponential in dB: after that long the reduction is down to
// about 37 %, not gone.
constexpr double kAttackSeconds = 0.005;
constexpr double kReleaseSeconds = 0.05;

// Owns the libebur128 state. Copying is deleted because two copies would destroy the same state.
struct Meter {
  ebur128_state* st = nullptr;
  Meter(unsigned channels, std::uint32_t rate)
      : st(ebur128_init(channels, rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK)) {
    if (!st) throw JobError("cannot start measuring the loudness");
  }
  ~Meter() { ebur128_destroy(&st); }
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;

  LoudnessReading Reading() const {
    LoudnessReading r;
    double lufs = 0;
    // With nothing above the gate the library gives minus infinity. The reading then keeps its -70
    // default, the value LoudnessPass takes for silence.
    if (ebur128_loudness_global(st, &lufs) == EBUR128_SUCCESS && std::isfinite(lufs)) r.Lufs = std::max(lufs, -70.0);
    double peak = 0;
    for (unsigned c = 0; c < st->channels; ++c) {
      double p = 0;
      if (ebur128_true_peak(st, c, &p) == EBUR128_SUCCESS) peak = std::max(peak, p);
    }
    // A peak of 0 has no logarithm, so it leaves the default of -70.
    if (peak > 0) r.TruePeakDb = std::max(20 * std::log10(peak), -70.0);
    return r;
  }
};

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

}  // namespace

double LoudnessTargetFor(const EncoderSettings& e, unsigned channels) {
  if (e.LoudnessTarget != 0) return e.LoudnessTarget;
  return channels == 1 ? kPodcastMonoLufs : kPodcastStereoLufs;
}

SourceLoudness MeasureSource(const fs::path& file, const EncoderSettings& e) {
  // The source reads through the bare descriptor number, so fd is declared first and closes only
  // after the source is gone.
  const common::UniqueFd fd = common::OpenFile(file, O_RDONLY | O_CLOEXEC);
  if (!fd.IsOpen()) throw JobError("Cannot read " + Quoted(file) + ": " + common::ErrnoText());
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) throw JobError("Cannot read " + Quoted(file) + ": " + common::ErrnoText());
  input::AudioSource source(input::ReadAtFd(fd.Get()), static_cast<std::uint64_t>(st.st_size), RawShapeFor(e));
  const input::AudioInfo& info = source.Info();
  if (!info.CanEncode()) throw JobError(input::RefusalMessage(file.string(), info));
  if (source.Kind() == input::AudioSource::Samples::RawBytes)
    throw JobError("Cannot apply loudness to " + Quoted(file) + ": headerless PCM");

  SourceLoudness out;
  // A mono source stays mono whatever the mode, and more than two channels become two. This count
  // also picks the podcast target.
  out.Channels = info.channels == 1 || e.Mode == encoder::TLameMode::MONO ? 1 : 2;
  out.SampleRate = info.sampleRate;
  const input::Downmix mix(info.channels, source.Positions(), static_cast<int>(out.Channels));
  Meter meter(out.Channels, out.SampleRate);
  // A whole number of blocks (8192 frames), so no block straddles two reads and BlockPeaks[b]
  // starts at frame b * 32. Only the last block may be shorter.
  const std::size_t chunk = kLimiterBlock * 256;
  std::vector<float> read(chunk * info.channels), left(chunk), right(chunk), block(kLimiterBlock * 2);
  for (;;) {
    const std::size_t got = source.ReadFloat(read.data(), chunk);
    if (got == 0) break;
    mix.Apply(read.data(), got, left.data(), right.data());
    for (std::size_t at = 0; at < got; at += kLimiterBlock) {
      const std::size_t n = std::min(kLimiterBlock, got - at);
      for (std::size_t i = 0; i < n; ++i) {
        if (out.Channels == 1) {
          // The samples come in the 16-bit range while the meter takes 1.0 as full scale: 16384
          // becomes 0.5.
          block[i] = left[at + i] / 32768.0f;
        } else {
          block[2 * i] = left[at + i] / 32768.0f;
          block[2 * i + 1] = right[at + i] / 32768.0f;
        }
      }
      // Fed one block at a time because ebur128_prev_true_peak reports on the latest call only; a
      // larger call would give one peak for many blocks.
      if (ebur128_add_frames_float(meter.st, block.data(), n) != EBUR128_SUCCESS)
        throw JobError("Cannot measure the loudness of " + Quoted(file));
      double peak = 0;
      for (unsigned c = 0; c < out.Channels; ++c) {
        double p = 0;
        if (ebur128_prev_true_peak(meter.st, c, &p) == EBUR128_SUCCESS) peak = std::max(peak, p);
      }
      out.BlockPeaks.push_back(static_cast<float>(peak));
    }
    if (got < chunk) break;
  }
  out.Reading = meter.Reading();
  return out;
}

LoudnessReading MeasureMp3(const fs::path& mp3) {
  static std::once_flag once;
  // Files may be encoded on several threads, and the library's set-up must run once before any
  // handle is made.
  std::call_once(once, [] { mpg123_init(); });
  const std::string failed = "Cannot measure the loudness of " + Quoted(mp3) + ": ";
  int error = MPG123_OK;
  std::unique_ptr<mpg123_handle, void (*)(mpg123_handle*)> h(mpg123_new(nullptr, &error), [](mpg123_handle* p) {
    mpg123_close(p);
    mpg123_delete(p);
  });
  if (!h) throw JobError(failed + mpg123_plain_strerror(error));
  // Gapless drops the encoder's delay and padding, which are not in the source. Floats come at the
  // scale the meter expects, so they go in unconverted.
  mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_SKIP_ID3V2 | MPG123_FORCE_FLOAT, 0);
  if (mpg123_open(h.get(), mp3.c_str()) != MPG123_OK) throw JobError(failed + mpg123_strerror(h.get()));
  std::unique_ptr<Meter> meter;
  for (;;) {
    off_t frame = 0;
    unsigned char* audio = nullptr;
    std::size_t bytes = 0;
    const int result = mpg123_decode_frame(h.get(), &frame, &audio, &bytes);
    // The channels and rate are known only from this result, so the meter is made here rather than
    // before the loop.
    if (result == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, encoding = 0;
      mpg123_getformat(h.get(), &rate, &channels, &encoding);
      if (encoding != MPG123_ENC_FLOAT_32) throw JobError(failed + "the decoder gives no floats");
      meter = std::make_unique<Meter>(static_cast<unsigned>(channels), static_cast<std::uint32_t>(rate));
    } else if (result == MPG123_DONE) {
      break;
    } else if (result != MPG123_OK) {
      throw JobError(failed + mpg123_strerror(h.get()));
    }
    // Bytes become frames: 9216 bytes of stereo are 2304 floats, or 1152 frames.
    if (meter && bytes > 0)
      ebur128_add_frames_float(meter->st, reinterpret_cast<const float*>(audio),
                               bytes / sizeof(float) / meter->st->channels);
  }
  if (!meter) throw JobError(failed + "no audio");
  return meter->Reading();
}

// Works out the reduction of each block alone, then spreads it backwards for the attack and
// forwards for the release.
LoudnessGain::LoudnessGain(const SourceLoudness& source, double gainDb, double ceilingDb)
    : gain_(std::pow(10.0, gainDb / 20)) {
  const std::size_t n = source.BlockPeaks.size();
  // How far each block must come down (dB, at most 0), then the envelope:
  // reached ahead of the peak (look-ahead) and let go after it.
  std::vector<double> db(n);
  for (std::size_t b = 0; b < n; ++b) {
    // The peak after the gain, in dB. A block peak of 0.5 (-6.02 dB) with 8 dB of gain reaches
    // 1.98 dB; under a ceiling of -1.5 it must come down 3.48 dB. The -200 stands in for the
    // logarithm of zero.
    const double peak = source.BlockPeaks[b] > 0 ? gainDb + 20 * std::log10(source.BlockPeaks[b]) : -200.0;
    db[b] = std::min(0.0, ceilingDb - peak);
    // Counts where a run begins, before the envelope widens the runs: 0, -2, -1, 0, -3 is two
    // peaks.
    if (db[b] < 0 && (b == 0 || db[b - 1] == 0)) ++peaks_;
  }
  const double blockSeconds = double(kLimiterBlock) / std::max<std::uint32_t>(source.SampleRate, 1);
  const double attack = std::exp(-blockSeconds / kAttackSeconds), release = std::exp(-blockSeconds / kReleaseSeconds);
  // At 44100 Hz a block lasts 0.73 ms and attack is about 0.865, so a block at -6 dB pulls the one
  // before it to -5.19. The minimum keeps a deeper reduction already there. With fewer than two
  // blocks the loop does not run.
  for (std::size_t b = n; b-- > 1;) db[b - 1] = std::min(db[b - 1], db[b] * attack);
  // The same forwards, with release about 0.986: the block after one at -6 dB is held at -5.91.
  for (std::size_t b = 1; b < n; ++b) db[b] = std::min(db[b], db[b - 1] * release);
  // The tails end: a thousandth of a dB away the gain is the whole gain.
  envelope_.resize(n);
  for (std::size_t b = 0; b < n; ++b) envelope_[b] = db[b] > -1e-3 ? 1.0f : static_cast<float>(std::pow(10.0, db[b] / 20));
}

// Keeps no state between calls: the gain follows from the absolute position alone, so the caller
// may cut the stream into pieces of any size. A null right means mono.
void LoudnessGain::Apply(std::uint64_t first, float* left, float* right, std::size_t frames) const {
  const std::size_t n = envelope_.size();
  // Blocks past the measured end get no reduction, which the last block needs when it looks one
  // ahead.
  const auto env = [&](std::uint64_t b) { return b < n ? envelope_[b] : 1.0f; };
  for (std::size_t i = 0; i < frames; ++i) {
    const std::uint64_t p = first + i, b = p / kLimiterBlock;
    // Within a block the gain goes from the lower of it and the one before
    // to the lower of it and the one after: never above the block's own.
    const float from = std::min(b > 0 ? env(b - 1) : env(b), env(b)), to = std::min(env(b), env(b + 1));
    const float t = float(p % kLimiterBlock) / kLimiterBlock;
    // One block's end value equals the next one's start value, so the gain has no steps. For
    // envelopes 1, 0.5, 1 the first block slides from 1 to 0.5, the second stays at 0.5 and the
    // third climbs back.
    const float g = static_cast<float>(gain_) * (from + (to - from) * t);
    left[i] *= g;
    if (right) right[i] *= g;
  }
}

std::string DescribeLoudness(double gainDb, unsigned peaks, const LoudnessReading& result) {
  char text[160];
  const std::string limiter = peaks == 0   ? "no limiting"
                              : peaks == 1 ? "limiter on 1 peak"
                                           : "limiter on " + std::to_string(peaks) + " peaks";
  std::snprintf(text, sizeof text, "%+.1f dB gain, %s, %.1f LUFS, %.1f dBTP", gainDb, limiter.c_str(), result.Lufs,
                result.TruePeakDb);
  return text;
}

// Reads the whole source when loudness is on; otherwise it returns before opening it.
LoudnessPass::LoudnessPass(const EncoderSettings& e, const fs::path& source) : active_(e.Loudness) {
  if (!active_) return;
  source_ = MeasureSource(source, e);
  target_ = LoudnessTargetFor(e, source_.Channels);
  ceiling_ = e.TruePeakCeiling;
  // Silence stays silence.
  gainDb_ = source_.Reading.Lufs > -70.0 ? target_ - source_.Reading.Lufs : 0.0;
  limiterDb_ = ceiling_ - kEncodingMarginDb;
}

// Builds the gain from the current figures, so a correction made by Check takes effect here. The
// filter keeps a plain pointer to gain_: this object must outlive the encode, and Arm must not run
// during one, since it frees the previous gain.
void LoudnessPass::Arm(encoder::TLameCoder& coder) {
  if (!active_) {
    coder.OnFilter = nullptr;
    return;
  }
  gain_ = std::make_unique<LoudnessGain>(source_, gainDb_, limiterDb_);
  coder.OnFilter = [gain = gain_.get()](std::uint64_t first, float* left, float* right, std::size_t frames) {
    gain->Apply(first, left, right, frames);
  };
}

bool LoudnessPass::Check(const fs::path& mp3) {
  if (!active_) return false;
  result_ = MeasureMp3(mp3);
  ++passes_;
  // Aimed at half the tolerance: another meter (a player's, ffmpeg's)
  // reads a tenth of a LU apart.
  const bool loudnessOk = std::fabs(result_.Lufs - target_) <= kLoudnessTolerance / 2;
  const bool peakOk = result_.TruePeakDb <= ceiling_;
  // False means stop, not success: the second encode is kept even when it misses. Silence is not
  // corrected, as no gain brings it to a target.
  if ((loudnessOk && peakOk) || passes_ >= 2 || source_.Reading.Lufs <= -70.0) return false;
  // A reading of -16.4 against a target of -16 adds 0.4 dB.
  gainDb_ += target_ - result_.Lufs;
  // Lowers the limiter by the overshoot and 0.1 dB more: -0.6 under a ceiling of -1 takes it from
  // -1.5 to -2.
  if (!peakOk) limiterDb_ -= result_.TruePeakDb - ceiling_ + 0.1;
  return true;
}

// Meant for after Check has returned false; after true, gainDb_ already holds the next encode's
// gain, not the one measured.
std::string LoudnessPass::Report() const {
  if (!active_ || !gain_) return "";
  std::string text = DescribeLoudness(gainDb_, gain_->Peaks(), result_);
  // Uses the full tolerance where Check aims at half: 0.4 LU off is worth a second encode but is
  // not reported as a miss.
  if (std::fabs(result_.Lufs - target_) > kLoudnessTolerance || result_.TruePeakDb > ceiling_) {
    char goal[80];
    std::snprintf(goal, sizeof goal, " (the goal: %.1f LUFS, %.1f dBTP)", target_, ceiling_);
    text += goal;
  }
  return text;
}

}  // namespace job
