// The real encoder libraries, checked by third-party tools: ffprobe reads the
// stream's rate, channels and duration, mp3val checks every frame, and ffmpeg
// decodes the MP3 for a delay-compensated comparison with the WAV.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cctype>
#include <cstring>
#include <cmath>
#include <numbers>
#include <random>
#include <set>
#include <sstream>

#include "encoder/detail/EncoderAbi.h"
#include "input/AudioProbe.h"
#include "encoder/shim/InfoFrame.h"
#include "tests/support/WavBuilder.h"
#include "tests/encoder/FakeLibrary.h"
#include "tests/support/Peers.h"

namespace encoder::testing {
namespace {

using namespace ::support;
using namespace ::input;

// Each channel: inharmonic tones between 150 and 1800 Hz (inside every
// bandwidth the library keeps, even at 8 kHz and low bit rates) under a slow
// envelope, so the cross-correlation has one clear peak; the channels differ.
std::vector<std::int16_t> TestSignal(std::uint32_t rate, std::uint16_t channels, double seconds) {
  const std::size_t frames = static_cast<std::size_t>(rate * seconds);
  std::vector<std::int16_t> out(frames * channels);
  for (std::uint16_t ch = 0; ch < channels; ++ch) {
    std::mt19937 random(1234 + ch);
    std::uniform_real_distribution<double> freq(150.0, 1800.0), phase(0.0, 2 * std::numbers::pi);
    std::vector<std::pair<double, double>> tones(10);
    for (auto& t : tones) t = {freq(random), phase(random)};
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = double(i) / rate;
      double v = 0;
      for (const auto& [f, p] : tones) v += std::sin(2 * std::numbers::pi * f * t + p);
      const double envelope = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * (1.7 + ch) * t);
      out[i * channels + ch] = static_cast<std::int16_t>(std::lround(v / tones.size() * 2.2 * 8000 * envelope));
    }
  }
  return out;
}

// Channel c of interleaved samples, as doubles.
std::vector<double> Channel(const std::vector<std::int16_t>& s, int channels, int c) {
  std::vector<double> out(s.size() / channels);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = s[i * channels + c];
  return out;
}

std::vector<double> MixDown(const std::vector<std::int16_t>& stereo) {
  std::vector<double> out(stereo.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = (double(stereo[2 * i]) + stereo[2 * i + 1]) / 2;
  return out;
}

struct Match {
  int lag = 0;
  double correlation = 0;
  double gain = 0;
  double snrDb = 0;
};

// Finds the decoder's delay by cross-correlating a window of the reference,
// then measures the fit over everything but the edges.
Match Compare(const std::vector<double>& ref, const std::vector<double>& dec, int lag = -1) {
  Match m;
  const std::size_t edge = ref.size() / 10;
  if (lag < 0) {
    const std::size_t window = std::min<std::size_t>(8192, ref.size() / 2);
    const std::size_t start = ref.size() / 2 - window / 2;
    double best = -2;
    for (int l = 0; l < 5000; ++l) {
      if (start + l + window > dec.size()) break;
      double rd = 0, dd = 0;
      for (std::size_t i = start; i < start + window; ++i) {
        rd += ref[i] * dec[i + l];
        dd += dec[i + l] * dec[i + l];
      }
      const double score = dd > 0 ? rd / std::sqrt(dd) : 0;
      if (score > best) best = score, lag = l;
    }
  }
  m.lag = lag;
  double rr = 0, dd = 0, rd = 0;
  std::size_t n = 0;
  for (std::size_t i = edge; i + edge < ref.size() && i + lag < dec.size(); ++i, ++n) {
    rr += ref[i] * ref[i];
    dd += dec[i + lag] * dec[i + lag];
    rd += ref[i] * dec[i + lag];
  }
  if (n == 0 || rr == 0 || dd == 0) return m;
  m.correlation = rd / std::sqrt(rr * dd);
  m.gain = rd / rr;
  double noise = 0;
  for (std::size_t i = edge; i + edge < ref.size() && i + lag < dec.size(); ++i) {
    const double e = dec[i + lag] - m.gain * ref[i];
    noise += e * e;
  }
  m.snrDb = 10 * std::log10(m.gain * m.gain * rr / std::max(noise, 1e-9));
  return m;
}

std::uint32_t FamilyRate(std::uint32_t wavRate, bool mpeg1) {
  switch (wavRate) {
    case 8000: case 16000: case 32000: return mpeg1 ? 32000 : 16000;
    case 11025: case 22050: case 44100: return mpeg1 ? 44100 : 22050;
    default: return mpeg1 ? 48000 : 24000;
  }
}

// The first MPEG audio frame header of a file without an ID3v2 tag.
struct FrameHeader {
  int version = -1;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int layer = -1;    // 1 Layer III, 2 Layer II
  bool crc = false;
  std::uint32_t rate = 0;
  int mode = -1;
  bool privateBit = false, copyright = false, original = false;
};

FrameHeader ReadFrameHeader(const common::Bytes& file) {
  FrameHeader h;
  if (file.size() < 4 || file[0] != 0xFF || (file[1] & 0xE0) != 0xE0) return h;
  h.version = (file[1] >> 3) & 3;
  h.layer = (file[1] >> 1) & 3;
  h.crc = (file[1] & 1) == 0;
  static const std::uint32_t mpeg1Rates[] = {44100, 48000, 32000, 0};
  const std::uint32_t base = mpeg1Rates[(file[2] >> 2) & 3];
  h.rate = h.version == 3 ? base : h.version == 2 ? base / 2 : base / 4;
  h.privateBit = file[2] & 1;
  h.mode = file[3] >> 6;
  h.copyright = (file[3] >> 3) & 1;
  h.original = (file[3] >> 2) & 1;
  return h;
}

// mp3val's complaints, without the note that a fresh MP3 has no tags yet.
std::vector<std::int16_t> Decode(const fs::path& mp3, std::uint32_t rate, int channels) {
  const std::string pcm = CommandOutput("ffmpeg -v error -i " + Quote(mp3.string()) +
                                        " -f s16le -acodec pcm_s16le -ar " + std::to_string(rate) +
                                        " -ac " + std::to_string(channels) + " -");
  std::vector<std::int16_t> samples(pcm.size() / 2);
  std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
  return samples;
}

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOL("ffprobe");
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL("mp3val");
    std::string pattern = (fs::temp_directory_path() / "encpeer_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    LoadEncoderLibraries(BinDir());
    ASSERT_TRUE(LameDLLLoaded) << "no " << kLameLibraryFileName << " in " << BinDir();
  }
  void TearDown() override {
    FreeEncoderLibraries();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// --- the matrix: rates, channels, fmt layouts, versions, modes -------------

struct EncodeCase {
  std::uint32_t rate;
  std::uint16_t channels;
  MPEG_VERSION version;
  TLameMode mode;
  int layout;  // 0 canonical, 1 LIST chunks, 2 18-byte fmt, 3 extensible fmt
  std::uint32_t bitrate;
  MPEG_QUALITY quality;
};

std::string CaseName(const ::testing::TestParamInfo<EncodeCase>& info) {
  static const char* modes[] = {"STEREO", "JSTEREO", "DUALCHANNEL", "MONO"};
  static const char* layouts[] = {"canonical", "list", "fmt18", "extensible"};
  const auto& c = info.param;
  return std::to_string(c.rate) + "Hz_" + (c.channels == 1 ? "mono" : "stereo") + "_" +
         (c.version == MPEG_VERSION::MPEG_I ? "MPEG1" : "MPEG2") + "_" +
         modes[static_cast<int>(c.mode)] + "_" + layouts[c.layout] + "_" + std::to_string(c.bitrate);
}

std::vector<EncodeCase> AllCases() {
  std::vector<EncodeCase> cases;
  const std::uint32_t mpeg1Bitrates[] = {96, 128, 192, 320};
  const std::uint32_t mpeg2Bitrates[] = {48, 64, 96, 160};
  int row = 0;
  for (std::uint32_t rate : {8000u, 22050u, 32000u, 44100u, 48000u})
    for (std::uint16_t channels : {1, 2})
      for (auto version : {MPEG_VERSION::MPEG_I, MPEG_VERSION::MPEG_II})
        for (auto mode : {TLameMode::STEREO, TLameMode::JSTEREO, TLameMode::DUALCHANNEL, TLameMode::MONO}) {
          const bool mpeg1 = version == MPEG_VERSION::MPEG_I;
          // Layouts, bit rates and presets rotate at different paces, so
          // each meets every mode, version, rate and channel count.
          cases.push_back({rate, channels, version, mode, (row + row / 4) % 4,
                           mpeg1 ? mpeg1Bitrates[(row / 4) % 4] : mpeg2Bitrates[(row / 4) % 4],
                           static_cast<MPEG_QUALITY>((row / 3) % 4)});
          ++row;
        }
  return cases;
}

class EncodeMatrix : public PeerTest, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(EncodeMatrix, SameAudioAtTheExpectedRateChannelsAndVersion) {
  const EncodeCase& c = GetParam();
  const double seconds = 1.5;
  const auto signal = TestSignal(c.rate, c.channels, seconds);
  WavShape shape;
  shape.channels = c.channels;
  shape.sampleRate = c.rate;
  shape.listBeforeFmt = shape.listBeforeData = shape.listAfterData = c.layout == 1;
  shape.fmt = c.layout == 2 ? FmtKind::k18 : c.layout == 3 ? FmtKind::kExtensible : FmtKind::k16;
  const fs::path wav = dir_ / "in.wav", mp3 = dir_ / "out.mp3";
  WriteFile(wav, MakeWav(shape, SamplesToBytes(signal)));

  TLameCoder coder;
  coder.SetMPEGVersion(c.version);
  coder.Mode = c.mode;
  coder.Bitrate = c.bitrate;
  coder.Quality = c.quality;
  coder.InputFiles() = {wav.string()};
  coder.OutputFiles = {mp3.string()};
  coder.Encode();

  const bool mpeg1 = c.version == MPEG_VERSION::MPEG_I;
  const std::uint32_t outRate = FamilyRate(c.rate, mpeg1);
  const int outChannels = (c.channels == 1 || c.mode == TLameMode::MONO) ? 1 : 2;

  const FrameHeader h = ReadFrameHeader(ReadFileBytes(mp3));
  EXPECT_EQ(h.version, mpeg1 ? 3 : 2);
  EXPECT_EQ(h.layer, 1);
  EXPECT_EQ(h.rate, outRate);
  EXPECT_EQ(h.mode, outChannels == 1 ? 3 : static_cast<int>(c.mode));
  EXPECT_TRUE(h.crc);  // CRC is on by default

  const auto probe = ParseKeyValues(
      RunCommand("ffprobe -v error -select_streams a:0 -show_entries "
                 "stream=codec_name,sample_rate,channels,duration -of default=nw=1 " +
                 Quote(mp3.string()))
          .out);
  EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", "mp3");
  EXPECT_EQ(probe.count("sample_rate") ? probe.at("sample_rate") : "", std::to_string(outRate));
  EXPECT_EQ(probe.count("channels") ? probe.at("channels") : "", std::to_string(outChannels));
  // Longer than the WAV by the encoder's delay and the padding of the last
  // frame, never by more than that; never shorter.
  const double frameSeconds = (mpeg1 ? 1152.0 : 576.0) / outRate;
  const double delaySeconds = (576.0 + 529.0) / outRate + frameSeconds;
  const double duration = std::stod(probe.count("duration") ? probe.at("duration") : "0");
  EXPECT_GE(duration, seconds - 1e-3);
  EXPECT_LE(duration, seconds + frameSeconds + delaySeconds) << "duration " << duration;

  EXPECT_EQ(Mp3valProblems(mp3), "");

  // Compared at the higher of the two rates: the library's resampler may
  // delay by a fraction of a WAV sample, which only a finer grid can align.
  // The reference is the same tones computed at that rate.
  const std::uint32_t compareRate = std::max(c.rate, outRate);
  const auto reference = TestSignal(compareRate, c.channels, seconds);
  const auto decoded = Decode(mp3, compareRate, outChannels);
  for (int ch = 0; ch < outChannels; ++ch) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    const auto ref = (c.channels == 2 && outChannels == 1) ? MixDown(reference)
                                                           : Channel(reference, c.channels, ch);
    const Match m = Compare(ref, Channel(decoded, outChannels, ch));
    // Measured here: 42 to 75 dB. A wrong speed, a lost chunk or swapped
    // channels fall far below.
    EXPECT_GT(m.correlation, 0.99) << "lag " << m.lag << " snr " << m.snrDb;
    EXPECT_NEAR(m.gain, 1.0, 0.1) << "lag " << m.lag;
    EXPECT_GT(m.snrDb, 30.0) << "lag " << m.lag << " correlation " << m.correlation;
  }
}

INSTANTIATE_TEST_SUITE_P(Peer, EncodeMatrix, ::testing::ValuesIn(AllCases()), CaseName);

// --- single behaviours -----------------------------------------------------

class Peer : public PeerTest {
 protected:
  fs::path WriteWav(std::uint32_t rate, std::uint16_t channels, double seconds) {
    const fs::path wav = dir_ / "in.wav";
    WavShape shape;
    shape.channels = channels;
    shape.sampleRate = rate;
    WriteFile(wav, MakeWav(shape, SamplesToBytes(TestSignal(rate, channels, seconds))));
    return wav;
  }
  void Encode(TLameCoder& coder, const fs::path& in, const fs::path& out) {
    coder.InputFiles() = {in.string()};
    coder.OutputFiles = {out.string()};
    coder.Encode();
  }
  std::map<std::string, std::string> Probe(const fs::path& file, const std::string& entries) {
    return ParseKeyValues(RunCommand("ffprobe -v error -select_streams a:0 -show_entries " +
                                     entries + " -of default=nw=1 " + Quote(file.string()))
                              .out);
  }
};

TEST_F(Peer, VbrStreamsGetTheirHeaderFilledSoDecodersTrimExactly) {
  for (auto version : {MPEG_VERSION::MPEG_I, MPEG_VERSION::MPEG_II}) {
    SCOPED_TRACE(version == MPEG_VERSION::MPEG_I ? "MPEG-1" : "MPEG-2");
    const double seconds = 2.0;
    const fs::path wav = WriteWav(44100, 2, seconds), mp3 = dir_ / "vbr.mp3";
    TLameCoder coder;
    coder.SetMPEGVersion(version);
    coder.Bitrate = version == MPEG_VERSION::MPEG_I ? 32 : 8;
    coder.MaxBitrate = version == MPEG_VERSION::MPEG_I ? 320 : 160;
    coder.SetEnableVBR(1);
    Encode(coder, wav, mp3);

    const common::Bytes bytes = ReadFileBytes(mp3);
    const std::string head(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 200));
    EXPECT_NE(head.find("Xing"), std::string::npos);
    EXPECT_EQ(Mp3valProblems(mp3), "");
    // The LAME tag in that frame gives the delay and padding: the decoder
    // then yields exactly the WAV's samples, at the output rate.
    const std::uint32_t outRate = version == MPEG_VERSION::MPEG_I ? 44100 : 22050;
    const auto decoded = Decode(mp3, outRate, 2);
    EXPECT_NEAR(double(decoded.size() / 2), seconds * outRate, 1.0);
    // ffprobe counts the frames the header lists (delay and padding
    // included); without the header it would guess from the first frame's
    // bit rate, far off for VBR.
    const double frame = (version == MPEG_VERSION::MPEG_I ? 1152.0 : 576.0) / outRate;
    const auto probe = Probe(mp3, "stream=duration");
    const double duration = std::stod(probe.count("duration") ? probe.at("duration") : "0");
    EXPECT_GE(duration, seconds);
    EXPECT_LE(duration, seconds + 2 * frame + 1105.0 / outRate);
  }
}

TEST_F(Peer, FrameHeaderFlagsFollowTheSwitches) {
  struct Case {
    std::uint32_t crc, privateBit, copyright, original;
  };
  const fs::path wav = WriteWav(44100, 2, 0.5);
  for (const Case c : {Case{0, 0, 0, 0}, Case{0xFFFFFFFF, 0, 0, 0}, Case{0, 1, 0, 0},
                       Case{0, 0, 0xFFFFFFFF, 0}, Case{0, 0, 0, 2}, Case{1, 1, 1, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.crc << c.privateBit << c.copyright << c.original);
    const fs::path mp3 = dir_ / "flags.mp3";
    TLameCoder coder;
    coder.CRC = c.crc;
    coder.Private = c.privateBit;
    coder.Copyright = c.copyright;
    coder.Original = c.original;
    Encode(coder, wav, mp3);
    const FrameHeader h = ReadFrameHeader(ReadFileBytes(mp3));
    EXPECT_EQ(h.crc, c.crc != 0);
    EXPECT_EQ(h.privateBit, c.privateBit != 0);
    EXPECT_EQ(h.copyright, c.copyright != 0);
    EXPECT_EQ(h.original, c.original != 0);
    EXPECT_EQ(Mp3valProblems(mp3), "");
  }
}

TEST_F(Peer, RawPcmIsEncodedAtSampleRate) {
  // Raw input keeps SampleRate and its halving: 44100 Hz under MPEG_I,
  // 22050 Hz under MPEG_II.
  for (auto version : {MPEG_VERSION::MPEG_I, MPEG_VERSION::MPEG_II}) {
    const std::uint32_t rate = version == MPEG_VERSION::MPEG_I ? 44100 : 22050;
    SCOPED_TRACE(rate);
    const double seconds = 1.0;
    const fs::path raw = dir_ / "in.pcm", mp3 = dir_ / "raw.mp3";
    WriteFile(raw, SamplesToBytes(TestSignal(rate, 2, seconds)));
    TLameCoder coder;
    coder.SetMPEGVersion(version);
    Encode(coder, raw, mp3);
    const auto probe = Probe(mp3, "stream=sample_rate,channels");
    EXPECT_EQ(probe.count("sample_rate") ? probe.at("sample_rate") : "", std::to_string(rate));
    const auto reference = TestSignal(rate, 2, seconds);
    const auto decoded = Decode(mp3, rate, 2);
    for (int ch = 0; ch < 2; ++ch) {
      const Match m = Compare(Channel(reference, 2, ch), Channel(decoded, 2, ch));
      EXPECT_GT(m.snrDb, 30.0) << "channel " << ch << " lag " << m.lag;
    }
  }
}

TEST_F(Peer, TheVoicePresetKeepsTheVoiceBandOnly) {
  // 440 Hz and 12 kHz at equal level: every preset keeps the first, and only
  // the voice preset drops the second.
  const std::uint32_t rate = 44100;
  const double seconds = 1.0;
  std::vector<std::int16_t> samples(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = double(i) / rate;
    samples[i] = static_cast<std::int16_t>(6000 * (std::sin(2 * std::numbers::pi * 440 * t) +
                                                    std::sin(2 * std::numbers::pi * 12000 * t)));
  }
  WavShape shape;
  shape.channels = 1;
  const fs::path wav = dir_ / "tones.wav";
  WriteFile(wav, MakeWav(shape, SamplesToBytes(samples)));

  auto level = [&](const std::vector<std::int16_t>& pcm, double freq) {
    double re = 0, im = 0;
    for (std::size_t i = pcm.size() / 4; i < pcm.size() * 3 / 4; ++i) {
      re += pcm[i] * std::cos(2 * std::numbers::pi * freq * i / rate);
      im += pcm[i] * std::sin(2 * std::numbers::pi * freq * i / rate);
    }
    return std::hypot(re, im) / (pcm.size() / 2) * 2;
  };
  for (auto quality : {MPEG_QUALITY::NORMAL_QUALITY, MPEG_QUALITY::LOW_QUALITY,
                       MPEG_QUALITY::HIGH_QUALITY, MPEG_QUALITY::VOICE_QUALITY}) {
    SCOPED_TRACE(static_cast<int>(quality));
    const fs::path mp3 = dir_ / "q.mp3";
    TLameCoder coder;
    coder.Bitrate = 192;
    coder.Quality = quality;
    Encode(coder, wav, mp3);
    const auto decoded = Decode(mp3, rate, 1);
    EXPECT_NEAR(level(decoded, 440), 6000, 600);
    if (quality == MPEG_QUALITY::VOICE_QUALITY) {
      EXPECT_LT(level(decoded, 12000), 300);
    } else {
      EXPECT_NEAR(level(decoded, 12000), 6000, 1200);
    }
  }
}

TEST_F(Peer, SettingsTheLibraryRefusesStopTheFileBeforeItsOutputExists) {
  struct Case {
    const char* name;
    std::function<void(TLameCoder&)> set;
  };
  const fs::path wav = WriteWav(44100, 2, 0.2);
  const Case cases[] = {
      {"bit rate in no table", [](TLameCoder& c) { c.Bitrate = 100; }},
      {"MPEG-1 with an MPEG-2 bit rate", [](TLameCoder& c) { c.Bitrate = 8; }},
      {"MPEG-2 with an MPEG-1 bit rate",
       [](TLameCoder& c) { c.SetMPEGVersion(MPEG_VERSION::MPEG_II); c.Bitrate = 320; }},
      {"VBR quality out of range", [](TLameCoder& c) { c.SetEnableVBR(1); c.VBRQuality = 12; }},
      {"VBR maximum below minimum",
       [](TLameCoder& c) { c.SetEnableVBR(1); c.Bitrate = 256; c.MaxBitrate = 128; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path mp3 = dir_ / "refused.mp3";
    TLameCoder coder;
    c.set(coder);
    try {
      Encode(coder, wav, mp3);
      ADD_FAILURE() << "encoded";
    } catch (const TLameException& e) {
      EXPECT_NE(std::string(e.what()).find("beInitStream failed 2"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(mp3));
  }
}

TEST_F(Peer, VersionTextNamesTheEngineTheLameCommandReports) {
  REQUIRE_TOOL("lame");
  TLameCoder coder;
  const std::string version = RunCommand("lame --version").out;
  // "LAME 64bits version 3.100 (http://lame.sf.net)"
  const auto at = version.find("version ");
  ASSERT_NE(at, std::string::npos) << version;
  const std::string engine = version.substr(at + 8, version.find(' ', at + 8) - at - 8);
  EXPECT_EQ(coder.LameVerStr(), "1.0 - engine " + engine);
  EXPECT_TRUE(coder.IsMP2DLLLoaded());
  EXPECT_EQ(coder.MP2Version().DLLMajorVersion(), 1);
}

// The Layer II library is loaded by the program but no run encodes through
// it; its interface is exercised here directly.
TEST_F(Peer, LayerTwoLibraryEncodesAtTheWavsOwnRate) {
  void* lib = dlopen((BinDir() / kMP2LibraryFileName).c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto* init = reinterpret_cast<abi::beInitStream_t*>(dlsym(lib, "beInitStream"));
  auto* encode = reinterpret_cast<abi::beEncodeChunk_t*>(dlsym(lib, "beEncodeChunk"));
  auto* deinit = reinterpret_cast<abi::beDeinitStream_t*>(dlsym(lib, "beDeinitStream"));
  auto* close = reinterpret_cast<abi::beCloseStream_t*>(dlsym(lib, "beCloseStream"));
  ASSERT_TRUE(init && encode && deinit && close);

  struct Case {
    std::uint32_t rate;
    std::uint8_t mode;
    std::uint16_t bitrate;
    int channels;
    int headerVersion;  // 3 MPEG-1, 2 MPEG-2
  };
  for (const Case c : {Case{44100, 0, 192, 2, 3}, Case{22050, 3, 64, 1, 2}, Case{48000, 1, 256, 2, 3}}) {
    SCOPED_TRACE(c.rate);
    abi::BE_CONFIG config{};
    config.format = abi::kFormatMp2;
    config.config.mp3 = {c.rate, c.mode, c.bitrate, 0, 1, 0, 1};
    std::uint32_t samplesPerChunk = 0, bufferSize = 0;
    abi::StreamHandle stream = 0;
    ASSERT_EQ(init(&config, &samplesPerChunk, &bufferSize, &stream), 0u);
    ASSERT_EQ(samplesPerChunk, 1152u * c.channels);

    const double seconds = 1.0;
    const auto signal = TestSignal(c.rate, static_cast<std::uint16_t>(c.channels), seconds);
    common::Bytes mp2;
    std::vector<std::uint8_t> out(bufferSize);
    for (std::size_t pos = 0; pos < signal.size(); pos += 2 * samplesPerChunk) {
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(2 * samplesPerChunk, signal.size() - pos));
      std::uint32_t produced = 0;
      ASSERT_EQ(encode(stream, n, signal.data() + pos, out.data(), &produced), 0u);
      mp2.insert(mp2.end(), out.begin(), out.begin() + produced);
    }
    std::uint32_t produced = 0;
    ASSERT_EQ(deinit(stream, out.data(), &produced), 0u);
    mp2.insert(mp2.end(), out.begin(), out.begin() + produced);
    EXPECT_EQ(close(stream), 0u);
    EXPECT_NE(close(stream), 0u);  // the handle is gone

    const fs::path file = dir_ / "out.mp2";
    WriteFile(file, mp2);
    const FrameHeader h = ReadFrameHeader(mp2);
    EXPECT_EQ(h.version, c.headerVersion);
    EXPECT_EQ(h.layer, 2);
    const auto probe = Probe(file, "stream=codec_name,sample_rate,channels");
    EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", "mp2");
    EXPECT_EQ(probe.count("sample_rate") ? probe.at("sample_rate") : "", std::to_string(c.rate));
    EXPECT_EQ(probe.count("channels") ? probe.at("channels") : "", std::to_string(c.channels));
    const auto decoded = Decode(file, c.rate, c.channels);
    const Match m = Compare(Channel(signal, c.channels, 0), Channel(decoded, c.channels, 0));
    EXPECT_GT(m.snrDb, 30.0) << "lag " << m.lag;
  }
  // Rates twolame cannot encode without resampling are refused, not mislabelled.
  abi::BE_CONFIG config{};
  config.format = abi::kFormatMp2;
  config.config.mp3 = {8000, 0, 64, 0, 0, 0, 0};
  std::uint32_t a = 0, b = 0;
  abi::StreamHandle stream = 0;
  EXPECT_NE(init(&config, &a, &b, &stream), 0u);
  dlclose(lib);
}


// --- inputs written by other tools ------------------------------------------

namespace inputs {

std::vector<double> DecodeF32(const std::string& ffmpegInput, std::uint32_t rate, int channels) {
  const std::string pcm = CommandOutput("ffmpeg -v error -i " + ffmpegInput + " -f f32le -acodec pcm_f32le -ar " +
                                        std::to_string(rate) + " -ac " + std::to_string(channels) + " -");
  std::vector<double> out(pcm.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    float f;
    std::memcpy(&f, pcm.data() + 4 * i, 4);
    out[i] = f;
  }
  return out;
}

// The source's channels as ffmpeg decodes them, without any mixing of its
// own ("-af channelmap" would guess; pan with one output per input does not).
std::vector<double> DecodeSourceF32(const fs::path& file, int channels) {
  const std::string pcm = CommandOutput("ffmpeg -v error -i " + Quote(file.string()) +
                                        " -f f32le -acodec pcm_f32le -");
  std::vector<double> out(pcm.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    float f;
    std::memcpy(&f, pcm.data() + 4 * i, 4);
    out[i] = f;
  }
  out.resize(out.size() / channels * channels);
  return out;
}

std::vector<double> ChannelOf(const std::vector<double>& s, int channels, int c) {
  std::vector<double> out(s.size() / channels);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = s[i * channels + c];
  return out;
}

enum class Mix { None, Equal, Bs775, Quad };

// What the MP3's channel o should hold: the source mixed as the run mixes it.
std::vector<double> Expected(const std::vector<double>& src, int channels, int outputs, int o, Mix mix) {
  const std::size_t frames = src.size() / channels;
  std::vector<double> out(frames);
  std::vector<double> w(channels, 0.0);
  if (mix == Mix::None) {
    if (outputs == 1 && channels == 2) w = {0.5, 0.5};
    else w[o] = 1;
  } else if (mix == Mix::Equal) {
    w.assign(channels, 1.0 / channels);
  } else if (mix == Mix::Quad) {  // FL FR BL BR
    const double k = std::sqrt(0.5), sum = 1 + k;
    w = o == 0 ? std::vector<double>{1 / sum, 0, k / sum, 0} : std::vector<double>{0, 1 / sum, 0, k / sum};
  } else {  // FL FR FC LFE and a surround pair, ffmpeg's 5.1 orders
    const double k = std::sqrt(0.5), sum = 1 + 2 * k;
    w = o == 0 ? std::vector<double>{1, 0, k, 0, k, 0} : std::vector<double>{0, 1, k, 0, 0, k};
    for (double& v : w) v /= sum;
  }
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) out[i] += w[c] * src[i * channels + c];
  return out;
}

struct InputCase {
  const char* name;
  std::string make;      // shell command writing $IN (the input file)
  const char* file;      // the input's name
  AudioVerdict verdict;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  Mix mix = Mix::None;
  const char* message = "";  // refusals: part of the message
};

std::string InputCaseName(const ::testing::TestParamInfo<InputCase>& info) {
  std::string s;
  for (char c : std::string(info.param.name)) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return s;
}

// Sweeps, a different one in every channel, so a lost, swapped or misplaced
// channel shows, and cross-correlation finds one clear alignment.
std::string Sweeps(int channels) {
  std::string s;
  for (int c = 0; c < channels; ++c)
    s += " sine " + std::to_string(150 + 90 * c) + "-" + std::to_string(1800 + 300 * c);
  return s;
}
std::string Sox(const std::string& format, int channels, double seconds = 1.5) {
  return "sox -n " + format + " -c " + std::to_string(channels) + " \"$IN\" synth " + std::to_string(seconds) +
         Sweeps(channels) + " vol 0.4";
}
std::string Ffmpeg(int channels, const std::string& output, int rate = 48000) {
  std::string expr;
  for (int c = 0; c < channels; ++c) {
    if (c) expr += '|';
    expr += "0.4*sin(2*PI*(";
    expr += std::to_string(150 + 90 * c);
    expr += '+';
    expr += std::to_string(600 + 100 * c);
    expr += "*t)*t)";
  }
  return "ffmpeg -v error -y -f lavfi -i 'aevalsrc=" + expr + ":s=" + std::to_string(rate) + ":d=1.5' " + output;
}

using V = AudioVerdict;
const InputCase kInputCases[] = {
    {"sox 16-bit stereo", Sox("-r 44100 -b 16", 2), "in.wav", V::Encodable, 2, 44100},
    {"sox 24-bit stereo 48 kHz", Sox("-r 48000 -b 24", 2), "in.wav", V::Encodable, 2, 48000},
    {"sox 24-bit 96 kHz", Sox("-r 96000 -b 24", 2), "in.wav", V::Encodable, 2, 96000},
    {"sox 24-bit 88.2 kHz", Sox("-r 88200 -b 24", 2), "in.wav", V::Encodable, 2, 88200},
    {"sox 24-bit 192 kHz", Sox("-r 192000 -b 24", 1), "in.wav", V::Encodable, 1, 192000},
    {"sox 32-bit integer", Sox("-r 44100 -b 32 -e signed-integer", 2), "in.wav", V::Encodable, 2, 44100},
    {"sox 32-bit float", Sox("-r 44100 -b 32 -e floating-point", 2), "in.wav", V::Encodable, 2, 44100},
    {"sox 64-bit float", Sox("-r 48000 -b 64 -e floating-point", 1), "in.wav", V::Encodable, 1, 48000},
    {"sox 8-bit", Sox("-r 22050 -b 8", 1), "in.wav", V::Encodable, 1, 22050},
    {"sox mu-law", Sox("-r 8000 -e u-law", 1), "in.wav", V::Encodable, 1, 8000},
    {"sox A-law", Sox("-r 8000 -e a-law", 1), "in.wav", V::Encodable, 1, 8000},
    {"sox IMA ADPCM", Sox("-r 11025 -e ima-adpcm", 1), "in.wav", V::Encodable, 1, 11025},
    {"sox MS ADPCM", Sox("-r 16000 -e ms-adpcm", 1), "in.wav", V::Encodable, 1, 16000},
    {"sox GSM 6.10", Sox("-r 8000 -e gsm-full-rate", 1), "in.wav", V::Encodable, 1, 8000},
    {"sox 37.8 kHz", Sox("-r 37800 -b 16", 2), "in.wav", V::Encodable, 2, 37800},
    {"sox quad", Sox("-r 44100 -b 16", 4), "in.wav", V::Encodable, 4, 44100, Mix::Quad},
    {"sox 4 channels without a mask: quad", Sox("-r 44100 -b 16 -t wavpcm", 4), "in.wav", V::Encodable, 4, 44100,
     Mix::Quad},
    {"sox 9 channels without a mask: no standard layout", Sox("-r 44100 -b 16 -t wavpcm", 9), "in.wav",
     V::Encodable, 9, 44100, Mix::Equal},
    {"sox Wave64", Sox("-r 44100 -b 24", 2), "in.w64", V::Encodable, 2, 44100},
    {"sox AIFF", Sox("-r 44100 -b 16", 2), "in.aiff", V::Encodable, 2, 44100},
    {"sox AIFF-C float", Sox("-r 48000 -e floating-point -b 32 -t aifc", 2), "in.aifc", V::Encodable, 2, 48000},
    {"flac 24-bit", Sox("-r 96000 -b 24", 2) + " && mv \"$IN\" in2.wav && flac -s -f -o \"$IN\" in2.wav",
     "in.flac", V::Encodable, 2, 96000},
    {"flac named .wav", Sox("-r 44100 -b 16", 2) + " && mv \"$IN\" in2.wav && flac -s -f -o \"$IN\" in2.wav",
     "in.wav", V::Encodable, 2, 44100},
    {"ffmpeg 5.1", Ffmpeg(6, "-af aformat=channel_layouts=5.1 -c:a pcm_s24le \"$IN\""), "in.wav", V::Encodable, 6,
     48000, Mix::Bs775},
    {"ffmpeg 5.1(side)", Ffmpeg(6, "-af 'aformat=channel_layouts=5.1(side)' -c:a pcm_s16le \"$IN\""), "in.wav",
     V::Encodable, 6, 48000, Mix::Bs775},
    {"ffmpeg streamed to a pipe", Ffmpeg(2, "-c:a pcm_s16le -f wav - | cat > \"$IN\"", 44100), "in.wav",
     V::Encodable, 2, 44100},
    {"ffmpeg RF64", Ffmpeg(2, "-c:a pcm_s24le -rf64 always \"$IN\""), "in.wav", V::Encodable, 2, 48000},
    {"ffmpeg float, extensible", Ffmpeg(2, "-c:a pcm_f32le \"$IN\""), "in.wav", V::Encodable, 2, 48000},
    // Refused, with no MP3 written.
    {"ffmpeg MP3 named .wav", Ffmpeg(2, "-c:a libmp3lame -f mp3 \"$IN\""), "in.wav", V::Lossy, 0, 0, Mix::None,
     "If you want to re-compress it's a loss of quality."},
    {"ffmpeg MP3 inside a WAV", Ffmpeg(2, "-c:a libmp3lame -f wav \"$IN\""), "in.wav", V::Lossy, 0, 0, Mix::None,
     "If you want to re-compress it's a loss of quality."},
    {"ffmpeg Ogg Vorbis", Ffmpeg(2, "-c:a libvorbis \"$IN\""), "in.ogg", V::Lossy, 0, 0, Mix::None,
     "If you want to re-compress it's a loss of quality."},
    {"ffmpeg AAC in M4A", Ffmpeg(2, "-c:a aac \"$IN\""), "in.m4a", V::Lossy, 0, 0, Mix::None,
     "If you want to re-compress it's a loss of quality."},
    {"sox WAV without audio", "sox -n -r 44100 -b 16 -c 2 \"$IN\" trim 0 0", "in.wav", V::NoAudio, 0, 0,
     Mix::None, "It contains no audio."},
    {"sox 4 kHz", Sox("-r 4000 -b 16", 1), "in.wav", V::Unsupported, 0, 0, Mix::None,
     "Sample rates from 8000 to 192000 Hz are supported, and 352800 and 384000 Hz."},
    {"an HTML page named .wav", "printf '<!DOCTYPE html>\\n<html><body>404</body></html>\\n' > \"$IN\"", "in.wav",
     V::NotAudio, 0, 0, Mix::None, "found an HTML page (ASCII). It is not audio."},
    {"an empty file", ": > \"$IN\"", "in.wav", V::NoAudio, 0, 0, Mix::None, "found an empty file. It contains no audio."},
};

class Inputs : public PeerTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(Inputs, AcceptedOnesSoundLikeTheSourceRefusedOnesWriteNothing) {
  const InputCase& c = GetParam();
  REQUIRE_TOOL("sox");
  if (c.make.find("flac ") != std::string::npos) REQUIRE_TOOL("flac");
  const fs::path in = dir_ / c.file, mp3 = dir_ / "out.mp3";
  const auto made = RunCommand("cd " + Quote(dir_.string()) + " && IN=" + Quote(in.string()) + " && " + c.make);
  ASSERT_EQ(made.status, 0) << made.out;

  const AudioInfo info = ProbeAudio(in.string());
  EXPECT_EQ(info.verdict, c.verdict) << info.found << " / " << info.reason;
  TLameCoder coder;
  coder.Bitrate = 192;
  coder.InputFiles() = {in.string()};
  coder.OutputFiles = {mp3.string()};
  if (c.verdict != V::Encodable) {
    try {
      coder.Encode();
      ADD_FAILURE() << "encoded";
    } catch (const TLameException& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()), RefusalMessage(in.string(), info));
    }
    EXPECT_FALSE(fs::exists(mp3));
    return;
  }
  EXPECT_EQ(info.channels, c.channels);
  EXPECT_EQ(info.sampleRate, c.rate);
  coder.Encode();

  const int outChannels = std::min<int>(c.channels, 2);
  const std::uint32_t outRate = FamilyRate(c.rate == 37800 || c.rate == 88200 || c.rate == 176400 ? 44100
                                           : c.rate == 64000 ? 32000 : c.rate > 48000 ? 48000 : c.rate,
                                           true);
  const auto probe = ParseKeyValues(RunCommand("ffprobe -v error -select_streams a:0 -show_entries "
                                               "stream=sample_rate,channels -of default=nw=1 " + Quote(mp3)).out);
  EXPECT_EQ(probe.count("sample_rate") ? probe.at("sample_rate") : "", std::to_string(outRate));
  EXPECT_EQ(probe.count("channels") ? probe.at("channels") : "", std::to_string(outChannels));
  EXPECT_EQ(Mp3valProblems(mp3), "");

  // Compared at the source's rate, with the source as ffmpeg decodes it.
  const auto source = DecodeSourceF32(in, c.channels);
  const auto decoded = DecodeF32(Quote(mp3.string()), c.rate, outChannels);
  const std::size_t sourceFrames = source.size() / c.channels;
  const std::size_t decodedFrames = decoded.size() / outChannels;
  // ffmpeg decodes a compressed format's padded last block; the 'fact'
  // chunk's length, which the encoding keeps, ends within it.
  const bool blocks = std::string(c.name).find("ADPCM") != std::string::npos ||
                      std::string(c.name).find("GSM") != std::string::npos;
  if (blocks) {
    EXPECT_LE(info.frames, sourceFrames);
    EXPECT_GT(info.frames + 2048, sourceFrames);
  } else {
    EXPECT_EQ(sourceFrames, info.frames);
  }
  // The Info frame's trim leaves the length exact up to the resampler's
  // rounding; within one MP3 frame in every case.
  const double frame = 1152.0 * c.rate / outRate;
  EXPECT_NEAR(double(decodedFrames), double(sourceFrames), frame);
  for (int o = 0; o < outChannels; ++o) {
    SCOPED_TRACE("channel " + std::to_string(o));
    const Match m = Compare(Expected(source, c.channels, outChannels, o, c.mix), ChannelOf(decoded, outChannels, o));
    EXPECT_GT(m.correlation, 0.99) << "lag " << m.lag << " snr " << m.snrDb;
    EXPECT_NEAR(m.gain, 1.0, 0.1) << "lag " << m.lag;
    EXPECT_GT(m.snrDb, 20.0) << "lag " << m.lag;
  }
}

INSTANTIATE_TEST_SUITE_P(Peer, Inputs, ::testing::ValuesIn(kInputCases), InputCaseName);

// --- gapless, float precision, identity with the lame command line -----------

// A WAV of 24-bit (or 16-bit) samples from a function of the time in seconds,
// in the +-1.0 range.
template <typename Fn>
common::Bytes Wav(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, std::size_t frames, Fn signal) {
  common::Bytes data;
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::uint16_t c = 0; c < channels; ++c) {
      const double v = signal(double(i) / rate, c);
      if (bits == 24) {
        const auto q = static_cast<std::int32_t>(std::lround(std::clamp(v, -1.0, 1.0 - 1.0 / 8388608) * 8388608));
        for (int b = 0; b < 3; ++b) data.push_back(static_cast<std::uint8_t>(q >> (8 * b)));
      } else {
        common::AppendU16LE(data, static_cast<std::uint16_t>(std::lround(std::clamp(v, -1.0, 32767.0 / 32768) * 32768)));
      }
    }
  }
  WavShape shape;
  shape.channels = channels;
  shape.sampleRate = rate;
  shape.bitsPerSample = bits;
  return MakeWav(shape, data);
}

std::size_t Mpg123Frames(const fs::path& mp3, int channels) {
  return CommandOutput("mpg123 -q -s " + Quote(mp3.string())).size() / 2 / channels;
}

TEST_F(Peer, GaplessDecodersGiveExactlyTheWavsSamples) {
  REQUIRE_TOOL("mpg123");
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint16_t bits;
    std::size_t frames;
  };
  for (const Case c : {Case{44100, 2, 16, 103411}, Case{44100, 1, 16, 44100}, Case{48000, 2, 24, 96001},
                       Case{48000, 1, 16, 48001}, Case{44100, 2, 24, 1152 * 20}}) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.frames << " frames");
    const fs::path wav = dir_ / "in.wav", mp3 = dir_ / "out.mp3";
    WriteFile(wav, inputs::Wav(c.rate, c.channels, c.bits, c.frames, [](double t, int ch) {
                return 0.3 * std::sin(2 * std::numbers::pi * (440 + 110 * ch) * t);
              }));
    TLameCoder coder;
    Encode(coder, wav, mp3);
    // ffmpeg and mpg123 trim the delay and padding the Info frame records.
    EXPECT_EQ(Decode(mp3, c.rate, c.channels).size() / c.channels, c.frames);
    EXPECT_EQ(Mpg123Frames(mp3, c.channels), c.frames);
    // ffprobe's decoded frames add up to the exact length.
    const std::string counts = RunCommand("ffprobe -v error -select_streams a:0 -show_entries frame=nb_samples "
                                          "-of csv=p=0 " + Quote(mp3)).out;
    std::size_t total = 0;
    std::istringstream lines(counts);
    for (std::string line; std::getline(lines, line);) total += std::stoul(line);
    EXPECT_EQ(total, c.frames);
    EXPECT_EQ(Mp3valProblems(mp3), "");
  }
}

// Level in dB of full scale of a sine, measured over the middle half.
double SineLevelDb(const std::vector<double>& x) {
  double sum = 0;
  const std::size_t a = x.size() / 4, b = x.size() * 3 / 4;
  for (std::size_t i = a; i < b; ++i) sum += x[i] * x[i];
  return 10 * std::log10(2 * sum / double(b - a));
}

TEST_F(Peer, A24BitSineBelowThe16BitFloorSurvives) {
  const double level = -100;
  const std::uint32_t rate = 48000;
  const fs::path wav = dir_ / "quiet.wav", mp3 = dir_ / "quiet.mp3";
  WriteFile(wav, inputs::Wav(rate, 1, 24, rate * 2, [&](double t, int) {
              return std::pow(10, level / 20) * std::sin(2 * std::numbers::pi * 1000 * t);
            }));
  TLameCoder coder;
  Encode(coder, wav, mp3);
  // Rounded to 16 bits the tone (0.3 of a step) would be digital silence.
  EXPECT_NEAR(SineLevelDb(inputs::DecodeF32(Quote(mp3.string()), rate, 1)), level, 1.0);
}

TEST_F(Peer, AQuiet24BitFadeKeepsItsQualityToTheEnd) {
  // 1 kHz fading from -60 to -100 dBFS. Through floats the codec's error
  // stays a fixed fraction of the signal all the way down; rounded to 16 bits
  // it would swamp the last second (measured: 26 dB throughout, against
  // 26 dB falling to 3.5 dB).
  const std::uint32_t rate = 48000;
  const std::size_t frames = rate * 4;
  auto fade = [&](double t, int) {
    return std::pow(10, (-60 - 10 * t) / 20) * std::sin(2 * std::numbers::pi * 1000 * t);
  };
  auto snrBySecond = [&](std::uint16_t bits) {
    const fs::path wav = dir_ / "fade.wav", mp3 = dir_ / "fade.mp3";
    WriteFile(wav, inputs::Wav(rate, 1, bits, frames, fade));
    TLameCoder coder;
    Encode(coder, wav, mp3);
    const auto decoded = inputs::DecodeF32(Quote(mp3.string()), rate, 1);
    EXPECT_EQ(decoded.size(), frames);
    std::vector<double> snr;
    for (std::size_t second = 0; second < 4 && decoded.size() == frames; ++second) {
      double s = 0, e = 0;
      for (std::size_t i = second * rate + 2000; i < (second + 1) * rate - 2000; ++i) {
        const double ref = fade(double(i) / rate, 0);
        s += ref * ref;
        e += (decoded[i] - ref) * (decoded[i] - ref);
      }
      snr.push_back(10 * std::log10(s / std::max(e, 1e-30)));
    }
    return snr;
  };
  const auto floats = snrBySecond(24);
  ASSERT_EQ(floats.size(), 4u);
  EXPECT_GT(floats[3], 20.0);
  EXPECT_NEAR(floats[3], floats[0], 3.0);
  // The same fade stored in 16 bits shows what rounding does, so the
  // measure above can tell the two apart.
  const auto rounded = snrBySecond(16);
  ASSERT_EQ(rounded.size(), 4u);
  EXPECT_LT(rounded[3], 10.0);
}

TEST_F(Peer, SixteenBitOutputIsTheLameCommandLinesByteForByte) {
  REQUIRE_TOOL("lame");
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    MPEG_VERSION version;
    std::uint32_t bitrate;
    TLameMode mode;
    const char* lameMode;
    MPEG_QUALITY quality;
    const char* lameQuality;
  };
  using enum MPEG_VERSION;
  for (const Case c : {Case{44100, 2, MPEG_I, 128, TLameMode::STEREO, "s", MPEG_QUALITY::NORMAL_QUALITY, "3"},
                       Case{48000, 2, MPEG_I, 192, TLameMode::JSTEREO, "j", MPEG_QUALITY::HIGH_QUALITY, "2"},
                       Case{44100, 1, MPEG_I, 96, TLameMode::MONO, "m", MPEG_QUALITY::LOW_QUALITY, "7"},
                       Case{22050, 2, MPEG_II, 64, TLameMode::STEREO, "s", MPEG_QUALITY::NORMAL_QUALITY, "3"}}) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz " << c.channels << " ch " << c.bitrate << " kbit/s");
    const fs::path wav = dir_ / "in.wav", ours = dir_ / "ours.mp3", peer = dir_ / "peer.mp3";
    WriteFile(wav, inputs::Wav(c.rate, c.channels, 16, c.rate * 3 + 77, [](double t, int ch) {
                return 0.3 * std::sin(2 * std::numbers::pi * (300 + 200 * ch) * t * (1 + t));
              }));
    TLameCoder coder;
    coder.SetMPEGVersion(c.version);
    coder.Bitrate = c.bitrate;
    coder.Mode = c.mode;
    coder.Quality = c.quality;
    Encode(coder, wav, ours);
    // CRC on (-p), not original (-o): the component's defaults. lame's own
    // ReplayGain analysis is the one thing it records that we do not.
    const std::string lame = "lame --silent -b " + std::to_string(c.bitrate) + " -q " + c.lameQuality + " -m " +
                             c.lameMode + " -p -o ";
    ASSERT_EQ(RunCommand(lame + "--noreplaygain " + Quote(wav) + " " + Quote(peer)).status, 0);
    EXPECT_TRUE(ReadFileBytes(ours) == ReadFileBytes(peer)) << "differs from lame --noreplaygain";

    // With lame's defaults only the ReplayGain fields of the LAME tag and
    // the tag's CRC differ (LAME tag: 36 bytes after "Info", flags, frame
    // and byte counts, TOC and quality; radio gain at +15, CRC at +34).
    ASSERT_EQ(RunCommand(lame + Quote(wav) + " " + Quote(peer)).status, 0);
    const common::Bytes a = ReadFileBytes(ours), b = ReadFileBytes(peer);
    ASSERT_EQ(a.size(), b.size());
    const std::string head(a.begin(), a.begin() + 64);
    const std::size_t info = head.find("Info");
    ASSERT_NE(info, std::string::npos);
    const std::size_t lameTag = info + 4 + 4 + 4 + 4 + 100 + 4;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] == b[i]) continue;
      const bool replayGain = i >= lameTag + 11 && i < lameTag + 19;
      const bool tagCrc = i == lameTag + 34 || i == lameTag + 35;
      EXPECT_TRUE(replayGain || tagCrc) << "byte " << i << " differs";
    }
  }
}

// --- VBR as the lame command line gives it; gapless at every bit rate -------

// The first frame of an MP3 without an ID3v2 tag (the Info or Xing frame)
// and the audio frames after it.
struct Mp3Parts {
  common::Bytes info, audio;
};

Mp3Parts SplitInfoFrame(const common::Bytes& file) {
  static const std::uint32_t kbps1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const std::uint32_t kbps2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  const FrameHeader h = ReadFrameHeader(file);
  if (h.version < 0 || file.size() < 4) return {};
  const bool mpeg1 = h.version == 3;
  // Through a pointer: g++ 12 under -fsanitize=address reads 0 from the
  // second array when it is indexed as a conditional of two arrays.
  const std::uint32_t* table = mpeg1 ? kbps1 : kbps2;
  const std::uint32_t kbps = table[(file[2] >> 4) & 15];
  const std::size_t size = shim::FrameBytes(mpeg1, kbps, h.rate) + ((file[2] >> 1) & 1);
  if (size > file.size()) return {};
  return {common::Bytes(file.begin(), file.begin() + size), common::Bytes(file.begin() + size, file.end())};
}

// Something like music for the VBR model to work on: a few tones and a
// quieter noise floor that reaches the top of the band, different per channel.
common::Bytes MusicLikeWav(std::uint32_t rate, std::uint16_t channels, std::size_t frames) {
  std::uint32_t seed = 12345;
  return Wav(rate, channels, 16, frames, [&](double t, int ch) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = (double(seed >> 8) / double(1u << 24) - 0.5) * 0.05 * (1 + std::sin(3 * t));
    return 0.2 * std::sin(2 * std::numbers::pi * (220 + 55 * ch) * t) +
           0.1 * std::sin(2 * std::numbers::pi * 1760 * t * (1 + 0.1 * t)) + noise;
  });
}

// The exact length in both decoders that honour the Info frame.
void ExpectExactLength(const fs::path& mp3, std::uint32_t rate, int channels, std::size_t frames) {
  EXPECT_EQ(Decode(mp3, rate, channels).size() / channels, frames) << "ffmpeg";
  EXPECT_EQ(Mpg123Frames(mp3, channels), frames) << "mpg123";
}

TEST_F(Peer, VbrLevelsAndPresetsGiveTheLameCommandLinesFrames) {
  REQUIRE_TOOL("lame");
  REQUIRE_TOOL("mpg123");
  const fs::path wav2mp3 = BinDir() / "wav2mp3";
  ASSERT_TRUE(fs::exists(wav2mp3)) << wav2mp3;
  struct Input {
    const char* name;
    std::uint32_t rate;
    std::uint16_t channels;
    const char* version;  // wav2mp3's option for the MPEG version the rate is native to
  };
  std::vector<std::string> rows;
  for (int v = 0; v <= 9; ++v) rows.push_back("-V " + std::to_string(v));
  for (const char* preset : {"medium", "standard", "extreme", "insane"}) rows.push_back(std::string("--preset ") + preset);
  for (const Input in : {Input{"44.1 kHz stereo", 44100, 2, ""}, Input{"48 kHz mono", 48000, 1, ""},
                         Input{"22.05 kHz stereo", 22050, 2, "-2 "}}) {
    const std::size_t frames = in.rate * 3 + 1001;
    const fs::path wav = dir_ / "in.wav";
    WriteFile(wav, MusicLikeWav(in.rate, in.channels, frames));
    for (const std::string& row : rows) {
      SCOPED_TRACE(std::string(in.name) + ", " + row);
      const fs::path ours = dir_ / "ours.mp3", peer = dir_ / "peer.mp3";
      fs::remove(ours);
      // lame lowers the rate by itself at -V 7 to 9, and so does the program
      // (see CommandLineGivesLamesFile); here both are held to the source's
      // rate, for the exact length.
      std::string keep;
      const std::string lame = "lame --silent --noreplaygain " + row + " ";
      ASSERT_EQ(RunCommand(lame + Quote(wav) + " " + Quote(peer)).status, 0);
      if (ReadFrameHeader(ReadFileBytes(peer)).rate != in.rate && *in.version == '\0') {
        std::ostringstream khz;
        khz << in.rate / 1000.0;
        keep = "--resample " + khz.str() + " ";
      }
      const auto r = RunCommand(Quote(wav2mp3) + " " + in.version + keep + row + " " + Quote(wav) + " " + Quote(ours));
      if (row == "--preset insane" && std::string(in.version) == "-2 ") {
        // 320 kbit/s is no MPEG-2 rate: refused at parsing, with the legal ones.
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find("8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(ours));
        continue;
      }
      ASSERT_EQ(r.status, 0) << r.out;
      if (ReadFrameHeader(ReadFileBytes(peer)).rate != in.rate)
        ASSERT_EQ(RunCommand(lame + "--resample " + std::to_string(in.rate / 1000.0) + " " + Quote(wav) + " " +
                             Quote(peer)).status, 0);
      const Mp3Parts a = SplitInfoFrame(ReadFileBytes(ours)), b = SplitInfoFrame(ReadFileBytes(peer));
      ASSERT_FALSE(a.audio.empty());
      EXPECT_TRUE(a.audio == b.audio) << "audio frames differ from lame's: " << a.audio.size() << " against "
                                      << b.audio.size() << " bytes";
      // The Xing/Info frame too: same delay, padding, counts, seek table.
      EXPECT_TRUE(a.info == b.info) << "the Info frame differs from lame's";
      const std::string head(a.info.begin(), a.info.end());
      EXPECT_NE(head.find(row == "--preset insane" ? "Info" : "Xing"), std::string::npos);
      ExpectExactLength(ours, in.rate, in.channels, frames);
    }
  }
}

// wav2mp3 and lame on one command line: the whole file the same, byte for
// byte, the output rate lame picks by itself (a lower one at -V 7 to 9, at
// 32 to 96 kbit/s and for mono sources) included. lame's ReplayGain
// analysis is off: it fills the LAME tag's radio-gain field, which the
// program leaves empty (it writes ReplayGain as tags, on request). Where
// lame's Info frame does not fit a frame of the rate (32 to 56 kbit/s at
// its lower rates) lame leaves it out and the program writes its own: the
// rest is lame's file.
TEST_F(Peer, CommandLineGivesLamesFileByteForByte) {
  REQUIRE_TOOL("lame");
  const fs::path wav2mp3 = BinDir() / "wav2mp3";
  ASSERT_TRUE(fs::exists(wav2mp3)) << wav2mp3;
  std::vector<std::string> rows = {"", "-h -b 192", "-m m", "-m m -b 96", "--resample 32", "--resample 22.05 -V 2",
                                   "-q 7 -b 48", "-v"};
  for (int v = 0; v <= 9; ++v) rows.push_back("-V " + std::to_string(v));
  for (std::uint32_t kbps : MPEG1_BITRATES) rows.push_back("-b " + std::to_string(kbps));
  for (const char* preset : {"medium", "standard", "extreme", "insane"}) rows.push_back(std::string("--preset ") + preset);
  struct Input {
    const char* name;
    std::uint32_t rate;
    std::uint16_t channels;
  };
  for (const Input in : {Input{"44.1 kHz stereo", 44100, 2}, Input{"48 kHz stereo", 48000, 2}, Input{"44.1 kHz mono", 44100, 1}}) {
    const fs::path wav = dir_ / "in.wav";
    WriteFile(wav, MusicLikeWav(in.rate, in.channels, in.rate * 2 + 333));
    std::set<std::uint32_t> rates;
    for (const std::string& row : rows) {
      SCOPED_TRACE(std::string(in.name) + ": " + (row.empty() ? "(no option)" : row));
      const fs::path ours = dir_ / "ours.mp3", peer = dir_ / "peer.mp3";
      fs::remove(ours);
      fs::remove(peer);
      const auto r = RunCommand(Quote(wav2mp3) + " " + row + " " + Quote(wav) + " " + Quote(ours));
      ASSERT_EQ(r.status, 0) << r.out;
      ASSERT_EQ(RunCommand("lame --silent --noreplaygain " + row + " " + Quote(wav) + " " + Quote(peer)).status, 0);
      common::Bytes a = ReadFileBytes(ours);
      const common::Bytes b = ReadFileBytes(peer);
      ASSERT_FALSE(b.empty());
      const auto infoFrame = [](const common::Bytes& file) {
        const std::string head(file.begin(), file.begin() + std::min<std::size_t>(file.size(), 64));
        return head.find("Info") != std::string::npos || head.find("Xing") != std::string::npos;
      };
      if (!infoFrame(b)) {
        ASSERT_TRUE(infoFrame(a)) << "no Info frame of its own";
        a = SplitInfoFrame(a).audio;
      }
      EXPECT_TRUE(a == b) << "differs from lame's: " << a.size() << " against " << b.size() << " bytes, "
                          << ReadFrameHeader(a).rate << " against " << ReadFrameHeader(b).rate << " Hz";
      rates.insert(ReadFrameHeader(a).rate);
    }
    // The table reaches lame's lower rates, not only the source's.
    EXPECT_GE(rates.size(), 3u);
  }
}

TEST_F(Peer, LowConstantRatesGetAnInfoFrameOfTheirOwnAndDecodeToTheExactLength) {
  REQUIRE_TOOL("mpg123");
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    MPEG_VERSION version;
    std::uint32_t crc;
    std::uint32_t infoKbps;  // the smallest rate whose frame holds the tag
  };
  using enum MPEG_VERSION;
  const std::uint32_t kbpsList1[] = {32, 40, 48, 56, 64}, kbpsList2[] = {8, 16, 24, 32, 40, 48, 56};
  for (const Case c : {Case{44100, 2, MPEG_I, 0, 64}, Case{48000, 2, MPEG_I, 0xFFFFFFFF, 80},
                       Case{32000, 2, MPEG_I, 0, 48}, Case{44100, 1, MPEG_I, 0, 56},
                       Case{22050, 2, MPEG_II, 0, 56}, Case{24000, 1, MPEG_II, 0, 64}}) {
    const bool mpeg1 = c.version == MPEG_I;
    for (std::uint32_t kbps : mpeg1 ? std::span<const std::uint32_t>(kbpsList1) : std::span<const std::uint32_t>(kbpsList2)) {
      const bool mono = c.channels == 1;
      if (shim::FrameBytes(mpeg1, kbps, c.rate) >= shim::InfoFrameNeeds(mpeg1, mono, c.crc != 0)) continue;
      SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << kbps << " kbit/s"
                                        << (c.crc ? ", CRC" : ""));
      const std::size_t frames = c.rate * 2 + 345;
      const fs::path wav = dir_ / "in.wav", mp3 = dir_ / "out.mp3";
      WriteFile(wav, MusicLikeWav(c.rate, c.channels, frames));
      TLameCoder coder;
      coder.SetMPEGVersion(c.version);
      coder.Bitrate = kbps;
      coder.CRC = c.crc;
      coder.Mode = mono ? TLameMode::MONO : TLameMode::JSTEREO;
      Encode(coder, wav, mp3);

      ExpectExactLength(mp3, c.rate, c.channels, frames);
      EXPECT_EQ(Mp3valProblems(mp3), "");
      const common::Bytes file = ReadFileBytes(mp3);
      const Mp3Parts parts = SplitInfoFrame(file);
      const auto info = shim::ParseInfoFrame(parts.info);
      ASSERT_TRUE(info.has_value());
      EXPECT_EQ(parts.info.size(), shim::FrameBytes(mpeg1, c.infoKbps, c.rate));
      EXPECT_EQ(info->bytes, file.size());
      EXPECT_EQ(info->musicLength, file.size());
      EXPECT_EQ(info->musicCrc, shim::LameCrc(0, parts.audio));
      EXPECT_EQ(info->delay, 576);
      // The audio frames keep the stream's own bit rate.
      const auto& table = mpeg1 ? MPEG1_BITRATES : MPEG2_BITRATES;
      const auto index = std::find(table.begin(), table.end(), kbps) - table.begin() + 1;
      ASSERT_GE(parts.audio.size(), 4u);
      EXPECT_EQ(parts.audio[2] >> 4, index);
      EXPECT_EQ(ReadFrameHeader(parts.audio).rate, c.rate);
    }
  }
}

TEST_F(Peer, TheOwnInfoFrameIsLaidOutAsLameLaysOutItsOwn) {
  // Where lame writes the frame itself, reading its fields and rendering them
  // again gives its bytes, and its seek table and music CRC are the ones this
  // library computes from the stream.
  REQUIRE_TOOL("lame");
  const fs::path wav = dir_ / "in.wav", mp3 = dir_ / "lame.mp3";
  WriteFile(wav, MusicLikeWav(44100, 2, 44100 * 4 + 7));
  for (const char* options : {"-b 64 -m j", "-b 64 -m s -p", "-b 128 -m m -c", "-b 320 -m d -o", "-b 80 -p -m j"}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(RunCommand(std::string("lame --silent --noreplaygain --resample 44.1 ") + options + " " + Quote(wav) +
                         " " + Quote(mp3)).status, 0);
    const Mp3Parts parts = SplitInfoFrame(ReadFileBytes(mp3));
    const auto info = shim::ParseInfoFrame(parts.info);
    ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(shim::RenderInfoFrame(*info, parts.info.size()) == parts.info);
    EXPECT_EQ(info->toc, shim::ConstantRateToc(info->frames));
    EXPECT_EQ(info->musicCrc, shim::LameCrc(0, parts.audio));
  }
}

// --- inputs: layouts without a mask, 'fact' lengths, DXD rates ---------------

TEST_F(Peer, ChannelsWithoutAMaskMixAsTheStandardLayoutForTheirCount) {
  // 5.1 and 7.1, each channel a tone of its own, 24-bit so the mix goes
  // through floats: plain PCM (no mask) and extensible with mask 0 (as sox
  // writes it) give the MP3 the file with the standard mask gives.
  struct Case {
    std::uint16_t channels;
    std::uint32_t mask;
  };
  for (const Case c : {Case{6, 0x3F}, Case{8, 0x63F}}) {
    SCOPED_TRACE(::testing::Message() << c.channels << " channels");
    const std::size_t frames = 48000;
    common::Bytes audio;
    for (std::size_t i = 0; i < frames; ++i)
      for (std::uint16_t ch = 0; ch < c.channels; ++ch) {
        const double v = 0.2 * std::sin(2 * std::numbers::pi * (200.0 + 150 * ch) * i / 48000.0);
        const auto q = static_cast<std::int32_t>(std::lround(v * 8388607));
        for (int b = 0; b < 3; ++b) audio.push_back(static_cast<std::uint8_t>(q >> (8 * b)));
      }
    auto encode = [&](const char* name, std::function<void(WavShape&)> shape) {
      WavShape s;
      s.channels = c.channels;
      s.sampleRate = 48000;
      s.bitsPerSample = 24;
      shape(s);
      const fs::path wav = dir_ / (std::string(name) + ".wav"), mp3 = dir_ / (std::string(name) + ".mp3");
      WriteFile(wav, MakeWav(s, audio));
      TLameCoder coder;
      coder.Mode = TLameMode::JSTEREO;
      Encode(coder, wav, mp3);
      return mp3;
    };
    const fs::path masked = encode("masked", [&](WavShape& s) { s.fmt = FmtKind::kExtensible, s.channelMask = c.mask; });
    const fs::path plain = encode("plain", [](WavShape&) {});
    const fs::path zero = encode("zero", [](WavShape& s) { s.fmt = FmtKind::kExtensible, s.channelMask = 0; });
    EXPECT_TRUE(ReadFileBytes(plain) == ReadFileBytes(masked)) << "plain PCM";
    EXPECT_TRUE(ReadFileBytes(zero) == ReadFileBytes(masked)) << "mask 0";
    // The stereo image is there: the left front tone is loud on the left only.
    const auto decoded = Decode(plain, 48000, 2);
    const auto left = Channel(decoded, 2, 0), right = Channel(decoded, 2, 1);
    std::vector<double> frontLeft(left.size());
    for (std::size_t i = 0; i < frontLeft.size(); ++i) frontLeft[i] = std::sin(2 * std::numbers::pi * 200.0 * i / 48000.0);
    EXPECT_GT(std::fabs(Compare(frontLeft, left).gain), 5 * std::fabs(Compare(frontLeft, right, Compare(frontLeft, left).lag).gain));
  }
}

TEST_F(Peer, CompressedFormatsEndWhereTheirFactChunkSays) {
  REQUIRE_TOOL("sox");
  REQUIRE_TOOL("mpg123");
  struct Case {
    const char* name;
    const char* encoding;
    std::uint32_t rate, outRate;
  };
  for (const Case c : {Case{"GSM 6.10", "gsm-full-rate", 8000, 32000}, Case{"IMA ADPCM", "ima-adpcm", 11025, 44100},
                       Case{"MS ADPCM", "ms-adpcm", 22050, 44100}}) {
    SCOPED_TRACE(c.name);
    const fs::path wav = dir_ / "in.wav", mp3 = dir_ / "out.mp3";
    // A length no codec block divides.
    ASSERT_EQ(RunCommand("sox -n -r " + std::to_string(c.rate) + " -c 1 -e " + c.encoding + " " + Quote(wav) +
                         " synth 1.0123 sine 440").status, 0);
    const common::Bytes bytes = ReadFileBytes(wav);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.find("fact");
    ASSERT_NE(at, std::string::npos);
    const std::uint32_t fact = common::ReadU32LE(bytes.data() + at + 8);
    EXPECT_EQ(fact, static_cast<std::uint32_t>(std::lround(1.0123 * c.rate)));
    TLameCoder coder;
    Encode(coder, wav, mp3);
    const std::size_t expected = std::size_t(fact) * (c.outRate / c.rate);
    EXPECT_EQ(Decode(mp3, c.outRate, 1).size(), expected) << "ffmpeg";
    EXPECT_EQ(Mpg123Frames(mp3, 1), expected) << "mpg123";
  }
}

TEST_F(Peer, DxdRatesAreHalvedWithoutFoldingTheirTopIntoTheAudibleBand) {
  for (std::uint32_t rate : {384000u, 352800u}) {
    SCOPED_TRACE(rate);
    // A sweep from 5 kHz to 0.495 of the rate over 4 s: past the halved
    // rate's Nyquist frequency, a decimation without a proper low-pass folds
    // it back down, into 0 to 20 kHz near its end.
    const double seconds = 4, top = 0.495 * rate;
    const fs::path wav = dir_ / "dxd.wav", mp3 = dir_ / "dxd.mp3";
    // Made here: sox's synth works at its own rate and resamples, which
    // would leave nothing above 24 kHz to fold.
    WriteFile(wav, Wav(rate, 2, 24, static_cast<std::size_t>(seconds * rate), [&](double t, int) {
                return 0.5 * std::sin(2 * std::numbers::pi * (5000 * t + (top - 5000) * t * t / (2 * seconds)));
              }));
    const AudioInfo info = ProbeAudio(wav.string(), {});
    EXPECT_TRUE(info.CanEncode()) << info.found << " " << info.reason;
    EXPECT_NE(info.found.find(std::to_string(rate) + " Hz"), std::string::npos) << info.found;
    TLameCoder coder;
    coder.Mode = TLameMode::JSTEREO;
    Encode(coder, wav, mp3);
    const std::uint32_t outRate = rate == 384000 ? 48000 : 44100;
    const auto decoded = Decode(mp3, outRate, 2);
    // Exactly the source's length at the MP3's rate.
    EXPECT_EQ(decoded.size() / 2, static_cast<std::size_t>(seconds * outRate));
    // Level of each tenth of a second: where the sweep is below 15 kHz it is
    // kept; where it is above the halved rate's Nyquist frequency nothing
    // comes through.
    auto levelDb = [&](double from) {
      double sum = 0;
      const auto a = static_cast<std::size_t>(from * outRate), b = a + outRate / 10;
      for (std::size_t i = a; i < b; ++i) sum += double(decoded[2 * i]) * decoded[2 * i];
      return 10 * std::log10(std::max(sum / double(b - a), 1e-3) / (32768.0 * 32768.0));
    };
    auto sweepAt = [&](double t) { return 5000 + (top - 5000) * t / seconds; };
    double loudest = -200, quietest = 0;
    for (double t = 0.1; t < seconds - 0.2; t += 0.1) {
      if (sweepAt(t) < 15000) quietest = std::min(quietest, levelDb(t));
      if (sweepAt(t) > rate / 4.0 + 20000) loudest = std::max(loudest, levelDb(t));
    }
    EXPECT_GT(quietest, -15.0) << "the audible band";
    EXPECT_LT(loudest, quietest - 60.0) << "folded down from above the halved rate";
  }
}

}  // namespace inputs

}  // namespace
}  // namespace encoder::testing
