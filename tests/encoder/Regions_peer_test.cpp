// One long file in regions against the same file as one stream, decoded by
// ffmpeg and mpg123: the exact length (gapless), the same bytes for any
// thread count, the SNR, and every 50-ms window, the joins' above all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <random>

#include "encoder/LameCoder.h"
#include "encoder/Regions.h"
#include "encoder/shim/InfoFrame.h"
#include "tests/support/Peers.h"
#include "tests/support/WavBuilder.h"

namespace encoder::testing {
namespace {

using namespace ::support;

// Music-like stereo: plucked notes with harmonics every 0.3 s, noise hits
// (transients at random places, joins included), a slow pad.
std::vector<std::int16_t> Music(std::uint32_t rate, double seconds) {
  const std::size_t frames = static_cast<std::size_t>(rate * seconds);
  std::vector<double> l(frames), r(frames);
  std::mt19937 random(26);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double notes[] = {110, 130.8, 146.8, 164.8, 196, 220, 246.9, 293.7};
  for (double start = 0; start < seconds; start += 0.3) {
    const double f = notes[static_cast<int>(unit(random) * 8)];
    const double pan = unit(random);
    const std::size_t s0 = static_cast<std::size_t>(start * rate);
    for (std::size_t i = 0; i < rate * 1.2 && s0 + i < frames; ++i) {
      const double t = double(i) / rate, env = std::exp(-4 * t);
      double v = 0;
      for (int h = 1; h <= 6; ++h) v += std::sin(2 * std::numbers::pi * f * h * t) / h;
      l[s0 + i] += 0.25 * env * v * (1 - pan);
      r[s0 + i] += 0.25 * env * v * pan;
    }
    if (unit(random) < 0.4) {
      // A drum: noise through a one-pole low-pass, as full-band white noise
      // at this level is beyond what 128 kbit/s holds in any encoder state.
      double low = 0;
      for (std::size_t i = 0; i < rate / 10 && s0 + i < frames; ++i) {
        low += 0.2 * ((unit(random) * 2 - 1) - low);
        const double hit = low * 0.5 * std::exp(-30.0 * i / rate);
        l[s0 + i] += hit;
        r[s0 + i] += hit;
      }
    }
  }
  std::vector<std::int16_t> out(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    const double pad = 0.08 * std::sin(2 * std::numbers::pi * (220 + 20 * std::sin(t / 3)) * t);
    out[2 * i] = static_cast<std::int16_t>(std::clamp((l[i] + pad) * 20000, -32767.0, 32767.0));
    out[2 * i + 1] = static_cast<std::int16_t>(std::clamp((r[i] + pad) * 20000, -32767.0, 32767.0));
  }
  return out;
}

// Drums alone: full-band noise hits every quarter second, alternating
// between the channels, over a decaying low thump; the frames at a hit
// draw hardest on the bit reservoir, wherever a join falls.
std::vector<std::int16_t> Drums(std::uint32_t rate, double seconds) {
  const std::size_t frames = static_cast<std::size_t>(rate * seconds);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  std::vector<std::int16_t> out(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    const double thump = 0.3 * std::sin(2 * std::numbers::pi * 55 * t) * std::exp(-8 * std::fmod(t, 0.5));
    const double l = 0.9 * noise(random) * std::exp(-25 * std::fmod(t, 0.25)) + thump;
    const double r = 0.9 * noise(random) * std::exp(-25 * std::fmod(t + 0.125, 0.25)) + thump;
    out[2 * i] = static_cast<std::int16_t>(std::clamp(l * 32767, -32767.0, 32767.0));
    out[2 * i + 1] = static_cast<std::int16_t>(std::clamp(r * 32767, -32767.0, 32767.0));
  }
  return out;
}

std::vector<std::int16_t> Pcm(const std::string& bytes) {
  std::vector<std::int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// Signal to error of each window of `window` frames (both channels), in dB.
std::vector<double> WindowSnr(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& dec,
                              std::size_t window) {
  std::vector<double> out;
  for (std::size_t at = 0; at + window * 2 <= ref.size(); at += window * 2) {
    double s = 0, e = 0;
    for (std::size_t i = at; i < at + window * 2; ++i) {
      s += double(ref[i]) * ref[i];
      e += (double(dec[i]) - ref[i]) * (double(dec[i]) - ref[i]);
    }
    out.push_back(10 * std::log10((s + 1) / (e + 1)));
  }
  return out;
}

double Snr(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& dec) {
  double s = 0, e = 0;
  for (std::size_t i = 0; i < ref.size(); ++i) {
    s += double(ref[i]) * ref[i];
    e += (double(dec[i]) - ref[i]) * (double(dec[i]) - ref[i]);
  }
  return 10 * std::log10(s / e);
}

class Regions : public TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL("mpg123");
    REQUIRE_TOOL("mp3val");
    LoadEncoderLibraries(BinDir());
    ASSERT_TRUE(LameDLLLoaded) << "no " << kLameLibraryFileName << " in " << BinDir();
  }
  void TearDown() override {
    FreeEncoderLibraries();
    TempFolder::TearDown();
  }
  void Encode(const fs::path& wav, const fs::path& mp3, bool vbr, unsigned threads,
              const std::function<void(TLameCoder&)>& also = {}) {
    TLameCoder coder;
    coder.Bitrate = 128;
    coder.Mode = TLameMode::JSTEREO;
    if (vbr) {
      coder.SetEnableVBR(0xFFFFFFFFu);
      coder.Bitrate = 32;
      coder.VBRQuality = 2;
    }
    coder.RegionThreads = threads;
    if (also) also(coder);
    coder.InputFiles() = {wav.string()};
    coder.OutputFiles = {mp3.string()};
    coder.Encode();
  }
};

TEST_F(Regions, ALongFileInRegionsIsGaplessTheSameForAnyThreadCountAndSoundsLikeOneStream) {
  const std::uint32_t rate = 44100;
  const double seconds = 90;
  const auto music = Music(rate, seconds), drums = Drums(rate, seconds);
  const std::size_t window = rate / 20;  // 50 ms
  const std::size_t regionSamples = std::size_t(regions::kRegionFrames) * 1152;
  const struct {
    const char* name;
    const std::vector<std::int16_t>& source;
    bool vbr;
    unsigned setting;  // the bit rate, or the VBR quality
  } cases[] = {
      {"music, CBR 128", music, false, 128},
      {"music, VBR -V 2", music, true, 2},
      {"drums, VBR -V 0", drums, true, 0},
      {"drums, CBR 320", drums, false, 320},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool vbr = c.vbr;
    const auto& source = c.source;
    const fs::path wav = dir_ / "long.wav";
    WriteFile(wav, MakeWav(Shape(2, rate), SamplesToBytes(source)));
    const auto setting = [&](TLameCoder& coder) {
      if (vbr) coder.VBRQuality = c.setting;
      else coder.Bitrate = c.setting;
    };
    const fs::path one = dir_ / "one.mp3", two = dir_ / "two.mp3", eight = dir_ / "eight.mp3";
    Encode(wav, one, vbr, 0, setting);
    Encode(wav, two, vbr, 2, setting);
    Encode(wav, eight, vbr, 8, setting);
    const auto bytes = ReadFileBytes(two);
    EXPECT_EQ(bytes, ReadFileBytes(eight)) << "the thread count changed the bytes";
    EXPECT_NE(bytes, ReadFileBytes(one)) << "the file was not cut into regions";
    EXPECT_EQ(Mp3valProblems(two), "");
    // Within the size goals: +1 % at a constant rate (the Info frame's is
    // the same), +3 % VBR.
    const double growth = double(bytes.size()) / double(fs::file_size(one)) - 1;
    EXPECT_LT(growth, vbr ? 0.03 : 0.01);

    // The Info frame counts what is there.
    const auto info = shim::ParseInfoFrame(bytes);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->bytes, bytes.size());
    const auto frames = regions::ScanFrames(bytes);
    ASSERT_TRUE(frames);
    EXPECT_EQ(info->frames + 1, frames->size());
    EXPECT_EQ(std::uint64_t(info->frames) * 1152, source.size() / 2 + info->delay + info->padding);

    const auto single = Pcm(CommandOutput("ffmpeg -v error -i " + Quote(one) + " -f s16le -"));
    const auto joined = Pcm(CommandOutput("ffmpeg -v error -i " + Quote(two) + " -f s16le -"));
    ASSERT_EQ(joined.size(), source.size()) << "ffmpeg's length";
    ASSERT_EQ(single.size(), source.size());
    EXPECT_EQ(CommandOutput("mpg123 -q --gapless -s " + Quote(two)).size(), source.size() * 2) << "mpg123's length";

    // VBR regions decode to what one stream decodes to (the encoder's state
    // is rebuilt within the pre-roll). A constant rate's reservoir comes
    // within a few bytes of one stream's, so its windows differ at most as
    // two sound single encodes do (up to 3.5 dB). A region that lost its
    // reservoir (encoded again without it) shows 8-11 dB in some window and
    // a quarter dB of SNR; a fault at a join, 9-21 dB at the join.
    const double snrSingle = Snr(source, single), snrJoined = Snr(source, joined);
    EXPECT_GT(snrJoined, snrSingle - 0.2) << "one stream " << snrSingle << " dB";

    // Every 50-ms window against the same window of one stream; the joins'
    // (the window holding a region's first sample) reported.
    const auto a = WindowSnr(source, single, window), b = WindowSnr(source, joined, window);
    double worst = 0, worstJoin = 0, joinSum = 0;
    int joins = 0;
    for (std::size_t w = 0; w < a.size(); ++w) {
      const double loss = a[w] - b[w];
      worst = std::max(worst, loss);
      const std::size_t first = w * window, last = first + window;
      const std::size_t delay = info->delay;
      const bool atJoin = (first + delay) / regionSamples != (last + delay) / regionSamples ||
                          (first + delay) % regionSamples == 0;
      if (atJoin && first > 0) {
        ++joins;
        joinSum += loss;
        worstJoin = std::max(worstJoin, loss);
      }
    }
    EXPECT_LT(worstJoin, 6.0) << "a join lost " << worstJoin << " dB against one stream";
    EXPECT_LT(worst, 6.0) << "a window lost " << worst << " dB against one stream";
    std::printf("%s: SNR %.2f dB (one stream %.2f); %d joins: mean %.2f dB, worst %.2f dB worse; worst window %.2f dB\n",
                c.name, snrJoined, snrSingle, joins, joins ? joinSum / joins : 0.0, worstJoin,
                worst);
  }
}

TEST_F(Regions, ShortFilesAndResampledOnesStayOneStream) {
  // Under the threshold, and wherever the library resamples (a source at a
  // rate no MP3 has, a rate asked for, or one the library picks for a low
  // bit rate), the output is one stream's whatever the threads.
  struct Case {
    const char* name;
    std::uint32_t rate;
    double seconds;
    std::uint32_t outRate;
    std::uint32_t bitrate;
  } cases[] = {{"short", 44100, 20, kRateOfVersion, 128},
               {"a rate no MP3 has", 96000, 30, kRateOfVersion, 128},
               {"32 kHz asked for", 44100, 60, 32000, 128},
               {"24 kHz picked by the library for 64 kbit/s", 44100, 60, kRateByLibrary, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path wav = dir_ / "in.wav", one = dir_ / "one.mp3", more = dir_ / "more.mp3";
    WriteFile(wav, MakeWav(Shape(2, c.rate), SamplesToBytes(Music(c.rate, c.seconds))));
    const auto settings = [&](TLameCoder& coder) {
      coder.OutSampleRate = c.outRate;
      coder.Bitrate = c.bitrate;
    };
    Encode(wav, one, false, 0, settings);
    Encode(wav, more, false, 2, settings);
    EXPECT_EQ(ReadFileBytes(one), ReadFileBytes(more));
  }
}

}  // namespace
}  // namespace encoder::testing
