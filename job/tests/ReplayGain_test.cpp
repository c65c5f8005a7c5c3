// ReplayGain values: the text players read, the meter against the EBU
// reference point and across the encoder's two sample shapes, and the album
// written in place once a group's last file has ended.
#include "job/ReplayGain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>

#include "id3/ID3Engine.h"
#include "job/EncodeJob.h"
#include "job/TagPolicy.h"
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

// The gain frames go into the padding of the tag rendered in front of the
// audio, so the values known only after the audio need no second pass
// over it; every reader then finds them among the tag's frames.
TEST(GainFrames, GoIntoTheRenderedTagsPaddingInBothVersions) {
  support::TempDir folder("gain");
  common::TagModel model;
  model[common::TagField::Title] = "Song";
  model.Extra.push_back({"MOOD", "calm"});
  for (TagFormat format : {TagFormat::ID3v24, TagFormat::ID3v23}) {
    SCOPED_TRACE(format == TagFormat::ID3v24 ? "2.4" : "2.3");
    RenderedTag rendered = RenderTag(model, "P", {}, format, 100000);
    const std::optional<TagRoom> room = FindTagRoom(rendered.Leading);
    ASSERT_TRUE(room);
    EXPECT_EQ(room->Version, format == TagFormat::ID3v24 ? 4 : 3);
    EXPECT_EQ(room->Offset + room->Size, rendered.Leading.size());
    GainValues values{.TrackGain = -6.524, .TrackPeak = 1.0312, .Album = true, .AlbumGain = 2.5, .AlbumPeak = 1.2};
    const std::vector<std::uint8_t> frames = RenderGainFrames(values, room->Version);
    ASSERT_LE(frames.size(), room->Size);
    common::Bytes file = rendered.Leading;
    std::copy(frames.begin(), frames.end(), file.begin() + static_cast<std::ptrdiff_t>(room->Offset));
    file.insert(file.end(), 3000, 0xAB);
    file.insert(file.end(), rendered.Trailing.begin(), rendered.Trailing.end());
    const fs::path mp3 = folder.Path() / "a.mp3";
    support::WriteFile(mp3, file);
    id3::TID3Engine tag;
    tag.SetFileName(mp3);
    tag.SetActive(true);
    EXPECT_EQ(tag.TagLength(), rendered.Leading.size());
    EXPECT_EQ(tag.GetTextFrame("TIT2"), "Song");
    std::map<std::string, std::string> texts;
    for (int i = 0; i < tag.Frames.Count(); ++i)
      if (const auto f = id3::ReadUserTextFrame(tag.Frames.Items(i)); f && tag.Frames.Items(i).Name() == "TXXX")
        texts[f->Description] = f->Value;
    EXPECT_EQ(texts, (std::map<std::string, std::string>{{"MOOD", "calm"},
                                                         {"REPLAYGAIN_TRACK_GAIN", "-6.52 dB"},
                                                         {"REPLAYGAIN_TRACK_PEAK", "1.031200"},
                                                         {"REPLAYGAIN_ALBUM_GAIN", "2.50 dB"},
                                                         {"REPLAYGAIN_ALBUM_PEAK", "1.200000"}}));
  }
  // A silent track has a peak and no gain; a file of an unfinished album
  // no album values.
  const auto frames = RenderGainFrames({.TrackPeak = 0.0}, 4);
  EXPECT_EQ(std::string(frames.begin(), frames.end()).find("_GAIN"), std::string::npos);
}

TEST(GainFrames, NoRoomWhereFramesCannotBeWrittenInPlace) {
  const auto tag = [](std::uint8_t version, std::uint8_t flags, std::vector<std::uint8_t> body) {
    std::vector<std::uint8_t> t = {'I', 'D', '3', version, 0, flags, 0, 0, 0, static_cast<std::uint8_t>(body.size())};
    t.insert(t.end(), body.begin(), body.end());
    return t;
  };
  const std::vector<std::uint8_t> padding(20, 0);
  EXPECT_TRUE(FindTagRoom(tag(4, 0, padding)));
  EXPECT_FALSE(FindTagRoom(tag(3, 0x80, padding))) << "2.3 unsynchronised as a whole";
  EXPECT_FALSE(FindTagRoom(tag(4, 0x40, padding))) << "an extended header";
  EXPECT_FALSE(FindTagRoom(tag(4, 0x10, padding))) << "a footer";
  EXPECT_FALSE(FindTagRoom(tag(2, 0, padding))) << "2.2";
  EXPECT_FALSE(FindTagRoom(std::vector<std::uint8_t>{0xFF, 0xFB, 0x90, 0x00})) << "no tag";
  std::vector<std::uint8_t> torn = padding;
  torn[15] = 1;
  EXPECT_FALSE(FindTagRoom(tag(4, 0, torn))) << "bytes in what should be padding";
}

class ReplayGainGroups : public ::testing::Test {
 protected:
  static void Measure(ReplayGain& gains, std::size_t index, double amplitude) {
    const auto s = Sine(1.0, amplitude, 1.0, 440);
    std::vector<float> f(s.begin(), s.end());
    for (float& v : f) v /= 32768.0f;
    gains.Meter(index).AddFloats(f.data(), f.size() / 2, 2, 48000);
  }
  static double AlbumOf(std::initializer_list<double> amplitudes) {
    std::vector<std::unique_ptr<LoudnessMeter>> meters;
    std::vector<const LoudnessMeter*> raw;
    for (double a : amplitudes) {
      meters.push_back(std::make_unique<LoudnessMeter>());
      Feed(*meters.back(), Sine(1.0, a, 1.0, 440), false);
      raw.push_back(meters.back().get());
    }
    return *LoudnessMeter::AlbumGain(raw);
  }
};

// A group's values are settled by its last file, in whatever order its
// files end: the album's when every file finished, else the tracks' alone.
TEST_F(ReplayGainGroups, AGroupGetsAlbumValuesOnlyWhenEveryFileFinished) {
  struct Row {
    const char* name;
    std::vector<bool> finished;  // files 0, 1 and 3 (group 5) in the order they end: 3, 0, 1
    bool album;
  };
  const Row rows[] = {{"whole", {true, true, true}, true}, {"one failed", {true, false, true}, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReplayGain gains(GainMode::Album, {5, 5, 7, 5});
    const double amplitude[] = {0.8, 0.05, 0.3, 0.2};
    for (std::size_t i = 0; i < 4; ++i) Measure(gains, i, amplitude[i]);
    EXPECT_TRUE(gains.WaitsForAlbum(0));
    EXPECT_FALSE(gains.WaitsForAlbum(2));
    const GainValues alone = gains.TrackValues(2);
    EXPECT_TRUE(alone.Album) << "an album of one has its track's values";
    EXPECT_EQ(alone.AlbumGain, alone.TrackGain);

    EXPECT_TRUE(gains.FileEnded(2, true, "/a/2.mp3").Files.empty());
    EXPECT_TRUE(gains.FileEnded(3, row.finished[2], "/a/3.mp3").Files.empty());
    EXPECT_TRUE(gains.FileEnded(0, row.finished[0], "/a/0.mp3").Files.empty()) << "file 1 is still running";
    const ReplayGain::Settled settled = gains.FileEnded(1, row.finished[1], "/a/1.mp3");
    std::vector<std::size_t> files;
    for (const auto& [i, v] : settled.Files) {
      files.push_back(i);
      EXPECT_EQ(v.Album, row.album) << i;
      ASSERT_TRUE(v.TrackGain);
      if (!row.album) continue;
      EXPECT_NEAR(*v.AlbumGain, AlbumOf({0.8, 0.05, 0.2}), 1e-9);
      EXPECT_NEAR(v.AlbumPeak, 0.8, 1e-3);
    }
    EXPECT_EQ(files, row.album ? (std::vector<std::size_t>{0, 1, 3}) : (std::vector<std::size_t>{0, 3}));
    EXPECT_TRUE(gains.Abandon().Files.empty()) << "nothing is settled twice";
  }
}

// A cancel: the files that finished get their track values and never an
// album value measured on part of the album.
TEST_F(ReplayGainGroups, AnAbandonedGroupGetsTrackValuesOnly) {
  ReplayGain gains(GainMode::Album, {0, 0, 0});
  Measure(gains, 0, 0.05);
  Measure(gains, 1, 0.8);
  EXPECT_TRUE(gains.FileEnded(0, true, "/a/0.mp3").Files.empty());
  EXPECT_TRUE(gains.FileEnded(1, false, "/a/1.mp3").Files.empty());
  const ReplayGain::Settled settled = gains.Abandon();
  ASSERT_EQ(settled.Files.size(), 1u);
  EXPECT_EQ(settled.Files[0].first, 0u);
  EXPECT_FALSE(settled.Files[0].second.Album);
  EXPECT_TRUE(settled.Files[0].second.TrackGain);
}

// An MP3 already there that cannot be decoded keeps the album from any
// value, and the run says which and why.
TEST_F(ReplayGainGroups, AnExistingMp3ThatCannotBeDecodedLeavesTheAlbumWithout) {
  support::TempDir folder("gain");
  const fs::path broken = folder.Path() / "02.mp3";
  support::WriteFile(broken, common::Bytes(3000, 0x00));
  ReplayGain gains(GainMode::Album, {0, 1}, {{broken.string(), 0}, {(folder.Path() / "gone.mp3").string(), 1}});
  Measure(gains, 0, 0.5);
  Measure(gains, 1, 0.5);
  EXPECT_TRUE(gains.WaitsForAlbum(0)) << "its album has an MP3 already there";
  for (std::size_t i : {0, 1}) {
    SCOPED_TRACE(i);
    const ReplayGain::Settled settled = gains.FileEnded(i, true, folder.Path() / "01.mp3");
    ASSERT_EQ(settled.Files.size(), 1u);
    EXPECT_FALSE(settled.Files[0].second.Album);
    ASSERT_EQ(settled.Notes.size(), 1u);
    EXPECT_NE(settled.Notes[0].find("no album gain"), std::string::npos) << settled.Notes[0];
    EXPECT_NE(settled.Notes[0].find(i == 0 ? "02.mp3" : "gone.mp3"), std::string::npos) << settled.Notes[0];
  }
  EXPECT_EQ(support::ReadFileBytes(broken), common::Bytes(3000, 0x00)) << "left as it was";
}

}  // namespace
}  // namespace job
