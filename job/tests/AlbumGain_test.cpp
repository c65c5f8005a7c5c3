// Album ReplayGain through real runs: an album's MP3s take their names only
// with its values, a failed or cancelled file leaves the album without any,
// and a rerun that skips the MP3s already there gives the whole run's value.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>

#include "id3/ID3Engine.h"
#include "job/EncodeJob.h"
#include "job/tests/EncoderFolder.h"
#include "tests/support/Peers.h"
#include "tests/support/WavBuilder.h"

namespace job {
namespace {

namespace fs = std::filesystem;

class AlbumGainTest : public EncoderFolder {
 protected:
  // Noise (the loudness the encoder changes most) at `level` of full scale.
  fs::path NoiseWav(const std::string& name, double seconds, double level) {
    std::mt19937 random(static_cast<unsigned>(name.size() * 7919 + seconds * 100));
    std::uniform_real_distribution<double> sample(-level, level);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * 44100) * 2);
    for (std::int16_t& s : samples) s = static_cast<std::int16_t>(std::lround(sample(random) * 32767));
    const fs::path path = dir_ / name;
    support::WriteFile(path, support::MakeWav(support::Shape(2, 44100), support::SamplesToBytes(samples)));
    return path;
  }
  JobOrder Album(const std::vector<std::pair<std::string, double>>& files) {
    JobOrder order;
    order.Encoder.Bitrate = 128;
    order.Encoder.ReplayGain = GainMode::Album;
    order.EncodedBy = "P";
    double level = 0.9;
    for (const auto& [name, seconds] : files) {
      const fs::path wav = dir_ / (name + ".wav");
      if (seconds > 0) NoiseWav(name + ".wav", seconds, level);
      level /= 2.5;
      order.Files.push_back({wav.string(), (dir_ / (name + ".mp3")).string(), {.Title = name}});
    }
    return order;
  }
  // Description -> value of the MP3's ReplayGain frames.
  static std::map<std::string, std::string> Gains(const fs::path& mp3) {
    id3::TID3Engine tag;
    tag.SetFileName(mp3);
    tag.SetActive(true);
    std::map<std::string, std::string> values;
    for (int i = 0; i < tag.Frames.Count(); ++i) {
      if (tag.Frames.Items(i).Name() != "TXXX") continue;
      if (const auto f = id3::ReadUserTextFrame(tag.Frames.Items(i)); f && f->Description.starts_with("REPLAYGAIN"))
        values[f->Description] = f->Value;
    }
    return values;
  }
  void ExpectNoSideFiles() {
    for (const std::string& name : Names()) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }
};

// Each MP3 of an album takes its name once the album's values are in its
// tag: never an MP3 with its track's values waiting for its album's.
TEST_F(AlbumGainTest, AnAlbumsMp3sTakeTheirNamesWithItsValues) {
  EncodeJob run(Album({{"01", 1.0}, {"02", 1.5}, {"03", 0.8}}));
  std::vector<bool> inPlaceAtItsEnd;
  run.OnFileEnd = [&](std::size_t i, const FileResult&) {
    inPlaceAtItsEnd.push_back(fs::exists(dir_ / ("0" + std::to_string(i + 1) + ".mp3")));
  };
  const Summary summary = run.Run();
  ASSERT_EQ(summary.State, Outcome::Finished) << summary.Files[0].Error;
  EXPECT_EQ(inPlaceAtItsEnd, (std::vector<bool>{false, false, false}));
  std::set<std::string> album;
  for (const char* mp3 : {"01.mp3", "02.mp3", "03.mp3"}) {
    const auto gains = Gains(dir_ / mp3);
    EXPECT_EQ(gains.size(), 4u) << mp3;
    album.insert(gains.at("REPLAYGAIN_ALBUM_GAIN") + " " + gains.at("REPLAYGAIN_ALBUM_PEAK"));
  }
  EXPECT_EQ(album.size(), 1u) << "one album, one value";
  ExpectNoSideFiles();
}

// A file that fails or a cancel leaves its album without album values (a
// value measured on part of an album is a wrong one); the files that
// finished have their own track values and take their names.
TEST_F(AlbumGainTest, AnAlbumWithAFailedOrCancelledFileGetsNoAlbumValues) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, double>> files;  // 0 s: a WAV that is not there
    bool cancel;
    std::set<std::string> mp3s;
  };
  const Row rows[] = {
      {"a missing WAV", {{"01", 1.0}, {"02", 0}, {"03", 0.8}}, false, {"01.mp3", "03.mp3"}},
      // The short file is done when the long one is stopped.
      {"a cancel after the short file", {{"01", 2.0}, {"02", 30.0}}, true, {"01.mp3"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& name : Names()) fs::remove(dir_ / name);
    EncodeJob run(Album(row.files));
    run.OnFileProgress = [&](std::size_t i, std::uint16_t percent) {
      if (row.cancel && i == 1 && percent >= 10) run.Cancel();
    };
    const Summary summary = run.Run();
    EXPECT_EQ(summary.State, row.cancel ? Outcome::Cancelled : Outcome::Failed);
    std::set<std::string> mp3s;
    for (const std::string& name : Names())
      if (name.ends_with(".mp3")) mp3s.insert(name);
    EXPECT_EQ(mp3s, row.mp3s);
    for (const std::string& mp3 : mp3s) {
      SCOPED_TRACE(mp3);
      const auto gains = Gains(dir_ / mp3);
      EXPECT_TRUE(gains.count("REPLAYGAIN_TRACK_GAIN"));
      EXPECT_TRUE(gains.count("REPLAYGAIN_TRACK_PEAK"));
      EXPECT_FALSE(gains.count("REPLAYGAIN_ALBUM_GAIN"));
      EXPECT_FALSE(gains.count("REPLAYGAIN_ALBUM_PEAK"));
    }
    ExpectNoSideFiles();
  }
}

// A stopped album finished by a rerun that skips the MP3s already there:
// they are decoded and measured with the rest, so every MP3 gets the value
// a whole run gives, written into the ones already there as well.
TEST_F(AlbumGainTest, ARerunThatSkipsExistingMp3sGivesTheWholeRunsAlbumGain) {
  const std::vector<std::pair<std::string, double>> files = {{"01", 1.0}, {"02", 1.5}, {"03", 0.8}};
  ASSERT_EQ(EncodeJob(Album(files)).Run().State, Outcome::Finished);
  const double whole = std::stod(Gains(dir_ / "01.mp3").at("REPLAYGAIN_ALBUM_GAIN"));
  const std::string track03 = Gains(dir_ / "03.mp3").at("REPLAYGAIN_TRACK_GAIN");

  // The rerun after 02 was lost; 01 and 03 carry other values meanwhile.
  fs::remove(dir_ / "02.mp3");
  for (const char* mp3 : {"01.mp3", "03.mp3"}) {
    id3::TID3Engine tag;
    tag.SetFileName(dir_ / mp3);
    tag.SetActive(true);
    SetUserText(tag, "REPLAYGAIN_ALBUM_GAIN", "+9.99 dB");
    tag.SetPadding(0);
    tag.Commit();
  }
  const auto sizeBefore = fs::file_size(dir_ / "01.mp3");
  JobOrder rerun = Album(files);
  rerun.Files.erase(rerun.Files.begin() + 2);
  rerun.Files.erase(rerun.Files.begin());
  rerun.Existing = {{(dir_ / "01.mp3").string(), 0}, {(dir_ / "03.mp3").string(), 0}};
  const Summary summary = EncodeJob(std::move(rerun)).Run();
  ASSERT_EQ(summary.State, Outcome::Finished) << summary.Files[0].Error;
  EXPECT_EQ(summary.Note, "");
  for (const char* mp3 : {"01.mp3", "02.mp3", "03.mp3"}) {
    SCOPED_TRACE(mp3);
    const auto gains = Gains(dir_ / mp3);
    EXPECT_NEAR(std::stod(gains.at("REPLAYGAIN_ALBUM_GAIN")), whole, 0.01);
    EXPECT_EQ(gains.size(), 4u) << "each value once";
  }
  EXPECT_EQ(Gains(dir_ / "03.mp3").at("REPLAYGAIN_TRACK_GAIN"), track03);
  EXPECT_EQ(fs::file_size(dir_ / "01.mp3"), sizeBefore) << "written into the tag's room, the audio not moved";
  ExpectNoSideFiles();
}

// Where an MP3 already there cannot be decoded the album gets no album
// value, and the run says why.
TEST_F(AlbumGainTest, AnUndecodableExistingMp3LeavesTheAlbumWithoutValuesAndSaysWhy) {
  support::WriteFile(dir_ / "01.mp3", common::Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'M', 'P', '3'});
  JobOrder order = Album({{"02", 1.0}});
  order.Existing = {{(dir_ / "01.mp3").string(), 0}};
  const Summary summary = EncodeJob(std::move(order)).Run();
  EXPECT_EQ(summary.State, Outcome::Finished);
  EXPECT_NE(summary.Note.find("no album gain"), std::string::npos) << summary.Note;
  EXPECT_NE(summary.Note.find("01.mp3"), std::string::npos) << summary.Note;
  const auto gains = Gains(dir_ / "02.mp3");
  EXPECT_TRUE(gains.count("REPLAYGAIN_TRACK_GAIN"));
  EXPECT_FALSE(gains.count("REPLAYGAIN_ALBUM_GAIN"));
}

}  // namespace
}  // namespace job
