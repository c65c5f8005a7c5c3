// Loudness applied to the audio: speech-like and music-like sources, quiet
// and loud, stereo and mono, reach the target and stay under the ceiling as
// ffmpeg's own meter reads the decoded MP3; the limiter touches the peaks
// alone; ReplayGain asked for too is measured on the result.
#include "job/Loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <regex>

#include "id3/ID3Engine.h"
#include "id3/UserTextFrame.h"
#include "job/tests/EncoderFolder.h"
#include "tests/support/WavBuilder.h"

namespace job {
namespace {

using namespace ::support;

// Speech-like: band-limited noise in syllables of a quarter second with
// pauses between phrases; music-like: chords of harmonics with drum hits.
std::vector<double> Source(bool speech, unsigned channels, double seconds, std::uint32_t rate) {
  const std::size_t frames = static_cast<std::size_t>(seconds * rate);
  std::vector<double> out(frames * channels);
  std::mt19937 random(speech ? 7 : 8);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  double low = 0, band = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    for (unsigned c = 0; c < channels; ++c) {
      double v;
      if (speech) {
        low += 0.3 * (unit(random) - low);
        band += 0.5 * (low - band);
        const double syllable = std::max(0.0, std::sin(2 * std::numbers::pi * 4 * t));
        const double phrase = std::fmod(t, 3.0) < 2.4 ? 1.0 : 0.02;
        v = (low - band) * 3 * syllable * syllable * phrase;
      } else {
        v = 0;
        for (double f : {196.0, 246.9, 293.7})
          for (int h = 1; h <= 4; ++h) v += 0.08 / h * std::sin(2 * std::numbers::pi * f * h * (1 + 0.002 * c) * t);
        const double beat = std::fmod(t, 0.5);
        if (beat < 0.08) v += 0.6 * unit(random) * std::exp(-40 * beat);
      }
      out[i * channels + c] = v;
    }
  }
  return out;
}

// Written at a loudness near `lufs` (16-bit, clipped as loud masters are).
fs::path WriteAt(const fs::path& wav, std::vector<double> samples, unsigned channels, std::uint32_t rate,
                 double lufs) {
  const auto write = [&](double gain) {
    std::vector<std::int16_t> pcm(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
      pcm[i] = static_cast<std::int16_t>(std::clamp(samples[i] * gain * 32768.0, -32768.0, 32767.0));
    WriteFile(wav, MakeWav(Shape(static_cast<std::uint16_t>(channels), rate), SamplesToBytes(pcm)));
  };
  write(1.0);
  const double measured = MeasureSource(wav, EncoderSettings{}).Reading.Lufs;
  write(std::pow(10.0, (lufs - measured) / 20));
  return wav;
}

struct FfmpegReading {
  double lufs = 0, peak = 0;
};

FfmpegReading Ffmpeg(const fs::path& mp3) {
  const std::string out =
      RunCommand("ffmpeg -hide_banner -nostats -i " + Quote(mp3) + " -af ebur128=peak=true -f null -").out;
  std::smatch m;
  FfmpegReading r;
  const std::string summary = out.substr(out.rfind("Summary:"));
  if (std::regex_search(summary, m, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)"))) r.lufs = std::stod(m[1]);
  if (std::regex_search(summary, m, std::regex(R"(Peak:\s+(-?[0-9.]+) dBFS)"))) r.peak = std::stod(m[1]);
  return r;
}

class LoudnessTest : public EncoderFolder {
 protected:
  void SetUp() override {
    EncoderFolder::SetUp();
    REQUIRE_TOOL("ffmpeg");
  }
  FileResult Encode(const fs::path& wav, const fs::path& mp3, EncoderSettings e) {
    JobOrder order;
    order.Encoder = e;
    order.WriteTag = false;
    order.Files.push_back({wav.string(), mp3.string()});
    EncodeJob job(std::move(order));
    FileResult result;
    job.OnFileEnd = [&](std::size_t, const FileResult& r) { result = r; };
    job.Run();
    return result;
  }
};

TEST_F(LoudnessTest, QuietAndLoudSpeechAndMusicReachThePodcastTargetUnderTheCeiling) {
  struct Case {
    const char* name;
    bool speech;
    unsigned channels;
    double lufs;
  };
  const Case cases[] = {
      {"quiet speech, stereo", true, 2, -30}, {"loud speech, stereo", true, 2, -8},
      {"quiet speech, mono", true, 1, -30},   {"loud speech, mono", true, 1, -8},
      {"quiet music, stereo", false, 2, -30}, {"loud music, stereo", false, 2, -8},
      {"quiet music, mono", false, 1, -30},   {"loud music, mono", false, 1, -8},
  };
  const std::uint32_t rate = 44100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path wav = WriteAt(dir_ / "in.wav", Source(c.speech, c.channels, 8, rate), c.channels, rate, c.lufs);
    const fs::path mp3 = dir_ / "out.mp3";
    EncoderSettings e;
    e.Bitrate = c.channels == 1 ? 64 : 128;
    e.Loudness = true;
    const FileResult r = Encode(wav, mp3, e);
    ASSERT_EQ(r.State, Outcome::Finished) << r.Error;
    const double target = c.channels == 1 ? -19.0 : -16.0;
    const FfmpegReading got = Ffmpeg(mp3);
    EXPECT_NEAR(got.lufs, target, 0.5) << r.Note;
    EXPECT_LE(got.peak, -1.0) << r.Note;
    // The run says what it did, in the numbers it measured.
    EXPECT_TRUE(std::regex_match(r.Note, std::regex(R"([-+][0-9]+\.[0-9] dB gain, (no limiting|limiter on [0-9]+ peaks?), -[0-9]+\.[0-9] LUFS, -[0-9]+\.[0-9] dBTP)")))
        << r.Note;
  }
}

TEST_F(LoudnessTest, AnyTargetAndCeilingAndReplayGainMeasuredOnTheResult) {
  const fs::path wav = WriteAt(dir_ / "in.wav", Source(false, 2, 6, 44100), 2, 44100, -20);
  const fs::path mp3 = dir_ / "out.mp3";
  EncoderSettings e;
  e.Loudness = true;
  e.LoudnessTarget = -23;
  e.TruePeakCeiling = -3;
  e.ReplayGain = GainMode::Track;
  JobOrder order;
  order.Encoder = e;
  order.Files.push_back({wav.string(), mp3.string()});
  EncodeJob job(std::move(order));
  ASSERT_EQ(job.Run().State, Outcome::Finished);
  const FfmpegReading got = Ffmpeg(mp3);
  EXPECT_NEAR(got.lufs, -23, 0.5);
  EXPECT_LE(got.peak, -3.0);
  // ReplayGain 2.0's reference is -18 LUFS: the result's gain is about +5 dB,
  // where the source's would say +2.
  id3::TID3Engine tag;
  tag.SetFileName(mp3);
  tag.SetActive(true);
  std::string gain;
  for (int i = 0; i < tag.Frames.Count(); ++i) {
    if (tag.Frames.Items(i).Name() != "TXXX") continue;
    const auto f = id3::ReadUserTextFrame(tag.Frames.Items(i));
    if (f && f->Description == "REPLAYGAIN_TRACK_GAIN") gain = f->Value;
  }
  ASSERT_FALSE(gain.empty());
  EXPECT_NEAR(std::stod(gain), 5.0, 0.6) << gain;
}

TEST(LoudnessGain, TheLimiterLowersThePeaksAloneAndTheRestTakesTheGainExactly) {
  // A quiet tone with one loud click at 1 s: +12 dB lifts the click over a
  // -1 dBTP ceiling, nothing else.
  SourceLoudness source;
  source.Channels = 1;
  source.SampleRate = 44100;
  const std::size_t blocks = 2 * 44100 / kLimiterBlock;
  source.BlockPeaks.assign(blocks, 0.05f);
  const std::size_t click = 44100 / kLimiterBlock;
  source.BlockPeaks[click] = 0.9f;
  const LoudnessGain gain(source, 12.0, -1.0);
  EXPECT_EQ(gain.Peaks(), 1u);
  std::vector<float> ones(blocks * kLimiterBlock, 1.0f);
  gain.Apply(0, ones.data(), nullptr, ones.size());
  const float g = static_cast<float>(std::pow(10.0, 12.0 / 20));
  const float ceiling = static_cast<float>(std::pow(10.0, -1.0 / 20));
  for (std::size_t i = click * kLimiterBlock; i < (click + 1) * kLimiterBlock; ++i)
    ASSERT_LE(0.9f * ones[i], ceiling * 1.0001f) << "sample " << i;
  // Look-ahead of a few milliseconds, release of some tens: half a second
  // away the gain is the whole gain.
  EXPECT_FLOAT_EQ(ones[click * kLimiterBlock - 22050], g);
  EXPECT_FLOAT_EQ(ones[click * kLimiterBlock + 22050], g);
  EXPECT_LT(ones[click * kLimiterBlock - 64], g) << "no look-ahead";
  // Applied in pieces, the same gains.
  std::vector<float> pieces(ones.size(), 1.0f);
  for (std::size_t at = 0; at < pieces.size(); at += 1000)
    gain.Apply(at, pieces.data() + at, nullptr, std::min<std::size_t>(1000, pieces.size() - at));
  EXPECT_EQ(pieces, ones);
}

}  // namespace
}  // namespace job
