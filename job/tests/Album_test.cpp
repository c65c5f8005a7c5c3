// Which files a drop or a command line queues, under which names and tags;
// the probe is a table here, so only the rules are under test.
#include "job/Album.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "tests/support/Peers.h"

namespace job {
namespace {

namespace fs = std::filesystem;

TEST(Album, Mp3NamesBesideEachWavOrMirroredBelowTheOutputFolder) {
  struct Row {
    const char* name;
    std::string wav;
    AlbumOptions options;
    std::string mp3;
  };
  const Row rows[] = {
      {"beside the WAV", "/music/Live/CD1/01.wav", {}, "/music/Live/CD1/01.mp3"},
      {"dropped folder mirrored with its own name", "/music/Live/CD1/01.wav",
       {.OutputFolder = "/out", .Roots = {"/music/Live"}}, "/out/Live/CD1/01.mp3"},
      {"a trailing slash changes nothing", "/music/Live/01.wav",
       {.OutputFolder = "/out", .Roots = {"/music/Live/"}}, "/out/Live/01.mp3"},
      {"a file named on its own goes to the top", "/music/Live/01.wav",
       {.OutputFolder = "/out", .Roots = {"/music/Live/01.wav"}}, "/out/01.mp3"},
      {"a file below no root goes to the top", "/elsewhere/x.WAV",
       {.OutputFolder = "/out", .Roots = {"/music/Live"}}, "/out/x.mp3"},
      {"the first root that holds the file counts", "/music/Live/CD2/02.wav",
       {.OutputFolder = "/out", .Roots = {"/music/Studio", "/music/Live"}}, "/out/Live/CD2/02.mp3"},
      {"a name that only starts like the root is not below it", "/music/LiveAid/01.wav",
       {.OutputFolder = "/out", .Roots = {"/music/Live"}}, "/out/01.mp3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Mp3NameFor(row.wav, row.options), row.mp3);
  }
}

TEST(Album, EachSourceFolderIsOneAlbumGroup) {
  const Prober probe = [](const std::string&) { return ProbeResult{true, "", 1, ""}; };
  const AlbumPlan plan = PlanAlbum({"/m/A/1.wav", "/m/B/1.wav", "/m/A/2.wav", "/m/A/CD2/1.wav", "/m/B/2.wav"},
                                   {.OutputFolder = "/out", .Roots = {"/m"}}, {}, probe);
  std::vector<std::size_t> groups;
  for (const FileTask& t : plan.Files) groups.push_back(t.AlbumGroup);
  EXPECT_EQ(groups, (std::vector<std::size_t>{0, 1, 0, 2, 1})) << "by folder, not by place in the queue";
}

TEST(Album, TitlesTracksAndSkippedFiles) {
  const std::map<std::string, ProbeResult> probes = {
      {"/m/01 Intro.wav", {true, "", 10, ""}},
      {"/m/cover.jpg", {false, "", 0, "not audio: a JPEG picture"}},
      {"/m/02.wav", {true, "Own Title", 20, ""}},
      {"/m/notes.mp3", {false, "", 0, "If you want to re-compress it's a loss of quality."}},
      {"/m/03.flac", {true, "", 30, ""}},
  };
  const Prober probe = [&](const std::string& f) {
    if (f == "/m/broken.wav") throw std::runtime_error("cannot read '/m/broken.wav'");
    return probes.at(f);
  };
  const TagFields shared{.Title = "ignored for albums", .Artist = "Band", .Album = "Live", .Year = "1999"};
  const AlbumPlan plan = PlanAlbum(
      {"/m/01 Intro.wav", "/m/cover.jpg", "/m/02.wav", "/m/broken.wav", "/m/notes.mp3", "/m/03.flac"}, {},
      shared, probe);

  ASSERT_EQ(plan.Files.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> titles = {
      {"01 Intro", "1/3"}, {"Own Title", "2/3"}, {"03", "3/3"}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(plan.Files[i].Wav);
    EXPECT_EQ(plan.Files[i].Tags.Title, titles[i].first);
    EXPECT_EQ(plan.Files[i].Tags.Track, titles[i].second);
    EXPECT_EQ(plan.Files[i].Tags.Artist, "Band");
    EXPECT_EQ(plan.Files[i].Tags.Year, "1999");
    EXPECT_EQ(plan.Files[i].Weight, 10.0 * (i + 1));
  }
  EXPECT_EQ(plan.Files[2].Mp3, "/m/03.mp3");
  ASSERT_EQ(plan.Skipped.size(), 3u);
  EXPECT_EQ(plan.Skipped[0].File, "/m/cover.jpg");
  EXPECT_EQ(plan.Skipped[0].Reason, "not audio: a JPEG picture");
  EXPECT_EQ(plan.Skipped[1].File, "/m/broken.wav");
  EXPECT_NE(plan.Skipped[1].Reason.find("cannot read"), std::string::npos);
  EXPECT_EQ(plan.Skipped[2].File, "/m/notes.mp3");
}

TEST(Album, SkipExistingLeavesOutFilesAlreadyConverted) {
  support::TempDir dir("album");
  std::ofstream(dir / "a.mp3") << "done before";
  const Prober probe = [](const std::string&) { return ProbeResult{true, "", 1, ""}; };
  const auto files = std::vector<std::string>{(dir / "a.wav").string(), (dir / "b.wav").string()};
  const AlbumPlan plan = PlanAlbum(files, {.SkipExisting = true}, {}, probe);
  ASSERT_EQ(plan.Files.size(), 1u);
  EXPECT_EQ(plan.Files[0].Wav, files[1]);
  EXPECT_EQ(plan.Files[0].Tags.Track, "") << "a file on its own gets no track number";
  ASSERT_EQ(plan.Skipped.size(), 1u);
  EXPECT_EQ(plan.Skipped[0].Reason, "its MP3 already exists");
  EXPECT_EQ(PlanAlbum(files, {}, {}, probe).Files.size(), 2u);
}

}  // namespace
}  // namespace job
