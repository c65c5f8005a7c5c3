// ReplayGain values: the text players read, the meter against the EBU
// reference point and across the encoder's two sample shapes, and the album
// written in place once a group's last file has ended.
#include "job/ReplayGain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "id3/ID3Engine.h"
#include "job/EncodeJob.h"
#include "tests/support/Peers.h"
#include "tests/support/WavBuilder.h"

namespace job {
namespace {

namespace fs = std::filesystem;

// A sine of `amplitude` (1.0 full scale) at `hz` in the left channel and
// `right` times it in the right, as 16-bit samples.
std::vector<std::int16_t> Sine(double seconds, double amplitude, double right = 1.0, double hz = 997,
                               std::uint32_t rate = 48000) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<std::int16_t> v(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double s = amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate);
    v[2 * i] = static_cast<std::int16_t>(std::lround(s * 32767));
    v[2 * i + 1] = static_cast<std::int16_t>(std::lround(s * right * 32767));
  }
  return v;
}

// Feeds the samples as the encoder would: 16-bit chunks, or planar floats
// in the 16-bit range, in chunks of `chunk` frames.
void Feed(LoudnessMeter& m, const std::vector<std::int16_t>& s, bool floats, std::size_t chunk = 1152,
          std::uint32_t rate = 48000) {
  const std::size_t frames = s.size() / 2;
  std::vector<float> left, right;
  for (std::size_t at = 0; at < frames; at += chunk) {
    const std::size_t n = std::min(chunk, frames - at);
    encoder::TSampleChunk c{rate, 2, n};
    if (floats) {
      left.resize(n);
      right.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        left[i] = s[2 * (at + i)];
        right[i] = s[2 * (at + i) + 1];
      }
      c.Left = left.data();
      c.Right = right.data();
    } else {
      c.Pcm16 = s.data() + 2 * at;
    }
    m.Add(c);
  }
}

TEST(ReplayGainText, GainAndPeakInThePlayersForm) {
  struct Row {
    double value;
    const char* gain;
    const char* peak;
  };
  const Row rows[] = {
      {-6.5249, "-6.52 dB", "-6.524900"},
      {-0.004, "0.00 dB", "-0.004000"},  // never "-0.00"
      {12.3456, "12.35 dB", "12.345600"},
      {0.9883121, "0.99 dB", "0.988312"},
      {1.0, "1.00 dB", "1.000000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(FormatGain(row.value), row.gain);
    EXPECT_EQ(FormatPeak(row.value), row.peak);
  }
}

TEST(LoudnessMeterTest, EbuReferenceToneInBothSampleShapes) {
  // EBU Tech 3341: a 997 Hz sine at 0 dBFS in one channel of a stereo pair
  // reads -3.01 LUFS, so its gain to -18 LUFS is -14.99 dB. The float path
  // must scale exactly as the 16-bit one, and chunking must not matter.
  const auto samples = Sine(5.0, 1.0, 0.0);
  struct Row {
    const char* name;
    bool floats;
    std::size_t chunk;
  };
  const Row rows[] = {{"16-bit", false, 1152}, {"floats", true, 1152}, {"floats, odd chunks", true, 333},
                      {"16-bit, one chunk", false, 1 << 20}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoudnessMeter m;
    Feed(m, samples, row.floats, row.chunk);
    ASSERT_TRUE(m.Gain());
    EXPECT_NEAR(*m.Gain(), -14.99, 0.02);
    EXPECT_NEAR(m.Peak(), 1.0, 1e-4);
  }
}

TEST(LoudnessMeterTest, HalfTheAmplitudeIsSixDecibelsMoreGain) {
  LoudnessMeter loud, quiet;
  Feed(loud, Sine(3.0, 0.8, 1.0, 440), false);
  Feed(quiet, Sine(3.0, 0.4, 1.0, 440), true);
  ASSERT_TRUE(loud.Gain() && quiet.Gain());
  EXPECT_NEAR(*quiet.Gain() - *loud.Gain(), 20 * std::log10(2.0), 0.01);
  EXPECT_NEAR(loud.Peak(), 0.8, 1e-3);
  EXPECT_NEAR(quiet.Peak(), 0.4, 1e-3);

  // As one album the quieter half pulls the gain below the loud file's,
  // not to the mean of the two gains' files alone.
  const auto album = LoudnessMeter::AlbumGain({&loud, &quiet});
  ASSERT_TRUE(album);
  EXPECT_GT(*album, *loud.Gain());
  EXPECT_LT(*album, *quiet.Gain());
  EXPECT_NEAR(LoudnessMeter::AlbumPeak({&loud, &quiet}), 0.8, 1e-3);
  // An album of one is its track.
  EXPECT_NEAR(*LoudnessMeter::AlbumGain({&loud}), *loud.Gain(), 1e-9);
}

TEST(LoudnessMeterTest, SilenceAndTooShortHaveAPeakButNoGain) {
  LoudnessMeter silent, shortOne, none;
  Feed(silent, std::vector<std::int16_t>(2 * 48000 * 2, 0), false);
  Feed(shortOne, Sine(0.2, 0.5), false);  // less than one 400 ms block
  EXPECT_FALSE(silent.Gain());
  EXPECT_EQ(silent.Peak(), 0.0);
  EXPECT_FALSE(shortOne.Gain());
  EXPECT_NEAR(shortOne.Peak(), 0.5, 1e-3);
  EXPECT_FALSE(none.Gain());
  EXPECT_FALSE(LoudnessMeter::AlbumGain({&silent, &none}));
}

class ReplayGainFiles : public support::TempFolder {
 protected:
  // A stand-in MP3: a tag with `padding` bytes of room, then "audio".
  fs::path Mp3(const std::string& name, int padding) {
    const fs::path path = dir_ / name;
    support::WriteFile(path, common::Bytes(5000, 0xAB));
    id3::TID3Engine tag;
    tag.SetFileName(path);
    tag.SetActive(true);
    tag.SetTitle(name);
    tag.SetPadding(padding);
    tag.Commit();
    return path;
  }
  static std::string UserText(const fs::path& mp3, const std::string& description) {
    id3::TID3Engine tag;
    tag.SetFileName(mp3);
    tag.SetActive(true);
    std::string found = "(none)";
    for (int i = 0; i < tag.Frames.Count(); ++i) {
      if (tag.Frames.Items(i).Name() != "TXXX") continue;
      const auto f = id3::ReadUserTextFrame(tag.Frames.Items(i));
      if (f && f->Description == description) found = f->Value;
    }
    return found;
  }
  static void Measure(ReplayGain& gains, std::size_t index, double amplitude) {
    const auto s = Sine(1.0, amplitude, 1.0, 440);
    gains.Add(index, {48000, 2, s.size() / 2, s.data()});
  }
};

TEST_F(ReplayGainFiles, AlbumValuesGoInPlaceWhenTheGroupsLastFileEnds) {
  // Files 0, 1 and 3 are one album, 2 another; they end out of order, and
  // file 1 fails: the album is that of 0 and 3.
  ReplayGain gains(GainMode::Album, {5, 5, 7, 5});
  const double amplitude[] = {0.8, 0.05, 0.3, 0.2};
  std::vector<fs::path> mp3;
  for (std::size_t i = 0; i < 4; ++i) {
    Measure(gains, i, amplitude[i]);
    mp3.push_back(Mp3("f" + std::to_string(i) + ".mp3", 1024));
  }
  const auto sizeBefore = fs::file_size(mp3[0]);
  for (std::size_t i : {0, 1, 2, 3}) {
    id3::TID3Engine tag;
    tag.SetFileName(mp3[i]);
    tag.SetActive(true);
    gains.ApplyTrack(tag, i);
    tag.SetPadding(0);
    tag.Commit();
  }
  EXPECT_NE(UserText(mp3[0], "REPLAYGAIN_TRACK_GAIN"), "(none)");
  EXPECT_EQ(UserText(mp3[0], "REPLAYGAIN_ALBUM_GAIN"), "(none)") << "not before the group has ended";
  EXPECT_EQ(UserText(mp3[2], "REPLAYGAIN_ALBUM_GAIN"), UserText(mp3[2], "REPLAYGAIN_TRACK_GAIN"))
      << "an album of one is written with its track values";

  EXPECT_TRUE(gains.FileEnded(0, true, mp3[0]).empty());
  EXPECT_TRUE(gains.FileEnded(2, true, mp3[2]).empty());
  EXPECT_TRUE(gains.FileEnded(1, false, mp3[1]).empty());
  EXPECT_EQ(UserText(mp3[0], "REPLAYGAIN_ALBUM_GAIN"), "(none)") << "file 3 is still running";
  EXPECT_TRUE(gains.FileEnded(3, true, mp3[3]).empty());

  LoudnessMeter a, b;
  Feed(a, Sine(1.0, amplitude[0], 1.0, 440), false);
  Feed(b, Sine(1.0, amplitude[3], 1.0, 440), false);
  const std::string album = FormatGain(*LoudnessMeter::AlbumGain({&a, &b}));
  for (std::size_t i : {0, 3}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(UserText(mp3[i], "REPLAYGAIN_ALBUM_GAIN"), album);
    EXPECT_EQ(UserText(mp3[i], "REPLAYGAIN_ALBUM_PEAK"), FormatPeak(a.Peak()));
    EXPECT_EQ(fs::file_size(mp3[i]), sizeBefore) << "written into the padding, the audio not moved";
    const auto bytes = support::ReadFileBytes(mp3[i]);
    EXPECT_EQ(common::Bytes(bytes.end() - 5000, bytes.end()), common::Bytes(5000, 0xAB));
  }
  EXPECT_EQ(UserText(mp3[1], "REPLAYGAIN_ALBUM_GAIN"), "(none)") << "the failed file";
  EXPECT_EQ(UserText(mp3[2], "REPLAYGAIN_ALBUM_GAIN"), UserText(mp3[2], "REPLAYGAIN_TRACK_GAIN"));
}

TEST_F(ReplayGainFiles, ValuesAreReplacedNotAddedAndAMissingFileIsReported) {
  ReplayGain gains(GainMode::Album, {0, 0});
  Measure(gains, 0, 0.5);
  Measure(gains, 1, 0.5);
  const fs::path a = Mp3("a.mp3", 0);  // no room: the engine rebuilds the file
  {
    id3::TID3Engine tag;
    tag.SetFileName(a);
    tag.SetActive(true);
    SetUserText(tag, "replaygain_album_gain", "+9.00 dB");  // another tagger's spelling
    SetUserText(tag, "REPLAYGAIN_ALBUM_GAIN", "+9.00 dB");
    tag.Commit();
    EXPECT_EQ(tag.FrameCount("TXXX"), 1);
  }
  EXPECT_TRUE(gains.FileEnded(0, true, a).empty());
  const auto failures = gains.FileEnded(1, true, dir_ / "gone.mp3");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].Index, 1u);
  EXPECT_NE(failures[0].Message.find("gone.mp3"), std::string::npos) << failures[0].Message;
  id3::TID3Engine tag;
  tag.SetFileName(a);
  tag.SetActive(true);
  EXPECT_EQ(tag.FrameCount("TXXX"), 2) << "album gain replaced, album peak added";
  EXPECT_NE(UserText(a, "REPLAYGAIN_ALBUM_GAIN"), "+9.00 dB");
}

TEST_F(ReplayGainFiles, TrackModeWritesNoAlbumValues) {
  ReplayGain gains(GainMode::Track, {0, 0});
  Measure(gains, 0, 0.5);
  Measure(gains, 1, 0.25);
  const fs::path a = Mp3("a.mp3", 1024), b = Mp3("b.mp3", 1024);
  gains.WriteTrack(a, 0);
  EXPECT_TRUE(gains.FileEnded(0, true, a).empty());
  EXPECT_TRUE(gains.FileEnded(1, true, b).empty());
  EXPECT_NE(UserText(a, "REPLAYGAIN_TRACK_GAIN"), "(none)");
  EXPECT_NEAR(std::stod(UserText(a, "REPLAYGAIN_TRACK_PEAK")), 0.5, 1e-3);
  EXPECT_EQ(UserText(a, "REPLAYGAIN_ALBUM_GAIN"), "(none)");
  EXPECT_EQ(UserText(b, "REPLAYGAIN_TRACK_GAIN"), "(none)") << "written only where asked";
}

}  // namespace
}  // namespace job
