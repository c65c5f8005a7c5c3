// Which files a drop or a command line queues, under which names and tags;
// the probe is a table here, so only the rules are under test.
#include "job/Album.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "tests/support/Peers.h"

namespace job {
namespace {

namespace fs = std::filesystem;

// The mirrored rows fit one rule: the WAV's path from the parent of its root, put below the output
// folder. With root /music/Live the file /music/Live/CD1/01.wav is Live/CD1/01.wav from /music,
// hence /out/Live/CD1/01.mp3. A root that is the file itself leaves just the file name. The paths
// are plain text here and need not exist.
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
  // Accepts every file as audio without a track number or tags of its own, so the grouping rests
  // on the folders alone.
  const Prober probe = [](const std::string&) {
    return ProbeResult{true, ProbeResult::Content::Container, "", 1, ""};
  };
  // The files are named with A and B mixed. The plan sorts them first and numbers the groups from
  // 0 in that order: A's own files, then its sub-folder CD2, then B. A lone CD2 below A is an
  // album of its own; CD1 and CD2 side by side share a group, as a later test shows.
  const AlbumPlan plan = PlanAlbum({"/m/A/1.wav", "/m/B/1.wav", "/m/A/2.wav", "/m/A/CD2/1.wav", "/m/B/2.wav"},
                                   {.OutputFolder = "/out", .Roots = {"/m"}}, {}, probe);
  std::vector<std::string> groups;
  // The folder's name beside the group's number makes a wrong order show as well as a wrong group.
  for (const FileTask& t : plan.Files) groups.push_back(fs::path(t.Wav).parent_path().filename().string() + "=" + std::to_string(t.AlbumGroup));
  EXPECT_EQ(groups, (std::vector<std::string>{"A=0", "A=0", "CD2=1", "B=2", "B=2"})) << "by folder, not by place in the queue";
}

TEST(Album, DiscNumberFromTheFolderName) {
  // 0 stands for "not a disc folder". The rows take cd, disc or disk in any case, then at most one
  // space, underscore or hyphen, then a number that ends the name. The hyphen in "cd-12" is
  // therefore a separator, not a minus sign, while "Disc -1" has two separators and fails. A disc
  // numbered 0 cannot be told from no disc, so "CD0" counts as none.
  const std::pair<const char*, int> rows[] = {
      {"CD1", 1},      {"cd2", 2},    {"CD 2", 2},       {"Disc 1", 1},   {"disk2", 2},   {"DISC_3", 3},
      {"cd-12", 12},   {"Disc 01", 1}, {"CD", 0},        {"CD0", 0},      {"CDs", 0},     {"Discography", 0},
      {"CD1 bonus", 0}, {"Live CD1", 0}, {"cd  1", 0},   {"cd1000", 0},   {"Disc -1", 0}, {"", 0},
  };
  for (const auto& [name, disc] : rows) EXPECT_EQ(DiscNumberOf(name), disc) << name;
}

TEST(Album, SiblingDiscFoldersNumberTheirFiles) {
  const Prober probe = [](const std::string&) {
    return ProbeResult{true, ProbeResult::Content::Container, "", 1, ""};
  };
  struct Row {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> discs;  // in the plan's order
  };
  // The expected values follow the plan's sorted order, not the order the files are named in: in
  // the first row cd2/1.wav is named first but comes last, as "2/2". The total is the highest
  // number among the disc folders of one parent, so CD1 and CD3 give "1/3" and "3/3".
  const Row rows[] = {
      {"two discs, any spelling", {"/m/A/cd2/1.wav", "/m/A/CD 1/1.wav", "/m/A/CD 1/2.wav"}, {"1/2", "1/2", "2/2"}},
      {"the album's own files get none", {"/m/A/intro.wav", "/m/A/Disc1/1.wav", "/m/A/Disk_2/1.wav"},
       {"", "1/2", "2/2"}},
      {"a lone disc folder may be the whole album", {"/m/A/CD1/1.wav", "/m/A/CD1/2.wav"}, {"", ""}},
      {"a missing disc: the highest number counts", {"/m/A/CD1/1.wav", "/m/A/CD3/1.wav"}, {"1/3", "3/3"}},
      {"disc folders of two albums count apart",
       {"/m/A/CD1/1.wav", "/m/A/CD2/1.wav", "/m/B/CD1/1.wav", "/m/B/CD2/1.wav", "/m/B/CD3/1.wav"},
       {"1/2", "2/2", "1/3", "2/3", "3/3"}},
      {"other folder names are no discs", {"/m/A/Bonus/1.wav", "/m/A/CD1/1.wav", "/m/A/CD2/1.wav"},
       {"", "1/2", "2/2"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The typed disc "9" is there to be dropped: put on every file of a batch it would override
    // the numbers taken from the folders.
    const AlbumPlan plan = PlanAlbum(row.files, {.Roots = {"/m"}}, {.Disc = "9"}, probe);
    std::vector<std::string> discs;
    for (const FileTask& t : plan.Files) {
      EXPECT_EQ(t.Tags.Disc, "") << "the Disc box is one file's own";
      discs.push_back(t.Fallback.Disc);
    }
    EXPECT_EQ(discs, row.discs);
  }
}

// Digits are compared as a number and letters without regard to case. By bytes "10.wav" would come
// before "2.wav", and "B.wav" before "a.wav"; here 2 < 10 and a < b decide. "007" sorts before "8"
// because 7 < 8.
TEST(Album, NaturalOrder) {
  struct Row {
    const char* a;
    const char* b;
  };
  // Each row: a sorts before b.
  const Row rows[] = {
      {"2.wav", "10.wav"},
      {"Track 9", "track 10"},
      {"01 Opening", "08 Finale"},
      {"a.wav", "B.wav"},
      {"cd1", "CD2"},
      {"x2y", "x2z"},
      {"x", "x1"},
      {"007", "8"},
      {"B.wav", "b.wav"},  // the same name case aside: the bytes decide, so the order is total
  };
  // Both directions are checked, since a comparison that holds both ways round would give
  // std::sort no valid order.
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " < " + row.b);
    EXPECT_TRUE(NaturalLess(row.a, row.b));
    EXPECT_FALSE(NaturalLess(row.b, row.a));
  }
  // std::sort also requires that nothing sorts before itself.
  EXPECT_FALSE(NaturalLess("a", "a"));
  // A folder's own files before its sub-folders, sub-folders in natural order.
  std::vector<fs::path> paths = {"/m/CD10/1.wav", "/m/CD2/1.wav", "/m/z.wav", "/m/CD2/10.wav", "/m/CD2/9.wav", "/m/a.wav"};
  // z.wav is the telling entry: by name alone it would come after both CD folders.
  std::sort(paths.begin(), paths.end(), NaturalPathLess);
  EXPECT_EQ(paths, (std::vector<fs::path>{"/m/a.wav", "/m/z.wav", "/m/CD2/1.wav", "/m/CD2/9.wav", "/m/CD2/10.wav",
                                          "/m/CD10/1.wav"}));
}

// The planner over a real folder tree (the folders named are looked at) with
// a probe that goes by the file's name, from the current folder.
class Planner : public support::TempFolder {
 protected:
  // The tests name files relative to the current folder, so the process moves into the temporary
  // one. Only the folders are made; most WAVs in the rows exist as names alone, which is enough
  // because Probe opens nothing.
  void SetUp() override {
    support::TempFolder::SetUp();
    previous_ = fs::current_path();
    for (const char* d : {"Album/CD1", "Album/CD2", "d1", "d2", "out"}) fs::create_directories(dir_ / d);
    fs::current_path(dir_);
  }
  void TearDown() override {
    // The current folder belongs to the whole process, so it is put back for later tests, and
    // before the base class finishes with the temporary folder.
    fs::current_path(previous_);
    support::TempFolder::TearDown();
  }
  // The stem is looked at before the extension, so unreadable.wav and silent.wav are not taken for
  // ordinary WAVs. The first value tells whether the file can be encoded, and the last gives the
  // reason when it cannot.
  static ProbeResult Probe(const std::string& file) {
    using C = ProbeResult::Content;
    const fs::path p(file);
    const std::string ext = p.extension().string(), stem = p.stem().string();
    // Stands for a file that cannot be opened. The planner has to catch this and list the file as
    // Unreadable while the rest of the batch goes on.
    if (stem == "unreadable") throw std::runtime_error("cannot open '" + file + "' for reading: Permission denied");
    // Still a Container, unlike the text and MP3 answers below: a walk through a folder reports
    // such a file as refused, where it passes over those of kind Other.
    if (stem == "silent") return {false, C::Container, "", 0, "It contains no audio."};
    // The stem "own" brings a track number from the file itself, to be set against the one the
    // planner counts.
    if (ext == ".wav" || ext == ".flac") return {true, C::Container, stem == "own" ? "7/9" : "", 1, ""};
    // Raw can be encoded, yet the planner takes it only when it is the one file named; in a batch
    // it is refused and in a walk passed over.
    if (ext == ".raw") return {true, C::Raw, "", 1, ""};
    if (ext == ".mp3") return {false, C::Other, "", 0, "an MP3 file. If you want to re-compress it's a loss of quality."};
    return {false, C::Other, "", 0, "a text file. It is not audio."};
  }
  fs::path previous_;
};

TEST_F(Planner, OnePlanAbsoluteOrderedNumberedAndChecked) {
  // The track is empty where the plan ends up with a single file. With more files each folder
  // counts for itself, so x.wav alone in d1 is "1/1" once d2/y.wav is queued too.
  struct Queued {
    std::string wav, mp3, track;  // relative to the temporary folder
  };
  struct Skip {
    std::string file;
    SkippedFile::Why why;
    std::string reason;  // a part of it
  };
  struct Row {
    const char* name;
    std::vector<std::string> files;
    AlbumOptions options;
    std::vector<Queued> queued;
    std::vector<Skip> skipped;
    std::vector<std::string> passedOver;
  };
  using W = SkippedFile::Why;
  // Roots tell a walk from files named one by one. Below the root Album a text file or an MP3 ends
  // in the passed-over list; with no roots the same kinds are refused with a reason. Where two
  // sources would write one MP3, the sorted order picks the winner: song.flac comes before
  // song.wav although it is named second, so the WAV is refused. The file own.wav keeps its "7/9"
  // but still counts towards the total, which makes 1.wav "1/2".
  const Row rows[] = {
      {"relative names with folder parts are taken against the current folder",
       {"d1/x.wav", "./d2/../d2/y.wav"}, {},
       {{"d1/x.wav", "d1/x.mp3", "1/1"}, {"d2/y.wav", "d2/y.mp3", "1/1"}}, {}, {}},
      {"absolute names stay", {(fs::current_path() / "d1/x.wav").string()}, {}, {{"d1/x.wav", "d1/x.mp3", ""}}, {}, {}},
      {"natural order whatever the order named, numbered per folder",
       {"d1/10.wav", "d1/B.wav", "d1/2.wav", "d1/a.wav"}, {},
       {{"d1/2.wav", "d1/2.mp3", "1/4"}, {"d1/10.wav", "d1/10.mp3", "2/4"}, {"d1/a.wav", "d1/a.mp3", "3/4"},
        {"d1/B.wav", "d1/B.mp3", "4/4"}}, {}, {}},
      {"two discs are two albums, the folder's own files first",
       {"Album/CD2/2.wav", "Album/CD1/10.wav", "Album/CD2/1.wav", "Album/bonus.wav", "Album/CD1/9.wav", "Album/CD1/1.wav"},
       {.Roots = {"Album"}},
       {{"Album/bonus.wav", "Album/bonus.mp3", "1/1"}, {"Album/CD1/1.wav", "Album/CD1/1.mp3", "1/3"},
        {"Album/CD1/9.wav", "Album/CD1/9.mp3", "2/3"}, {"Album/CD1/10.wav", "Album/CD1/10.mp3", "3/3"},
        {"Album/CD2/1.wav", "Album/CD2/1.mp3", "1/2"}, {"Album/CD2/2.wav", "Album/CD2/2.mp3", "2/2"}}, {}, {}},
      {"-o mirrors the folder named, relative output folder",
       {"Album/CD1/1.wav", "Album/CD2/1.wav"}, {.OutputFolder = "out", .Roots = {"Album"}},
       {{"Album/CD1/1.wav", "out/Album/CD1/1.mp3", "1/1"}, {"Album/CD2/1.wav", "out/Album/CD2/1.mp3", "1/1"}}, {}, {}},
      {"a walk passes other files over quietly; a file's own track wins",
       {"Album/CD1/1.wav", "Album/CD1/cover.jpg", "Album/CD1/log.txt", "Album/CD1/1.mp3", "Album/CD1/x.raw",
        "Album/CD1/own.wav", "Album/CD1/silent.wav"},
       {.Roots = {"Album"}},
       {{"Album/CD1/1.wav", "Album/CD1/1.mp3", "1/2"}, {"Album/CD1/own.wav", "Album/CD1/own.mp3", "7/9"}},
       {{"Album/CD1/silent.wav", W::Refused, "no audio"}},
       {"Album/CD1/1.mp3", "Album/CD1/cover.jpg", "Album/CD1/log.txt", "Album/CD1/x.raw"}},
      {"files named in a batch are refused, not passed over",
       {"d1/notes.txt", "d1/old.mp3", "d1/a.wav", "d1/pcm.raw"}, {},
       {{"d1/a.wav", "d1/a.mp3", ""}},
       {{"d1/notes.txt", W::Refused, "text"}, {"d1/old.mp3", W::Refused, "re-compress"},
        {"d1/pcm.raw", W::Refused, "the one file named"}}, {}},
      {"headerless PCM named on its own is taken", {"d1/pcm.raw"}, {}, {{"d1/pcm.raw", "d1/pcm.mp3", ""}}, {}, {}},
      {"an unreadable file is listed with its reason", {"d1/unreadable.wav", "d1/a.wav"}, {},
       {{"d1/a.wav", "d1/a.mp3", ""}}, {{"d1/unreadable.wav", W::Unreadable, "Permission denied"}}, {}},
      {"same stem in one folder: the second in order is refused, naming the first",
       {"d1/song.wav", "d1/song.flac"}, {},
       {{"d1/song.flac", "d1/song.mp3", ""}}, {{"d1/song.wav", W::Refused, "d1/song.flac writes"}}, {}},
      {"same name from two folders into one output folder",
       {"d2/x.wav", "d1/x.wav"}, {.OutputFolder = "out"},
       {{"d1/x.wav", "out/x.mp3", ""}}, {{"d2/x.wav", W::Refused, "d1/x.wav writes"}}, {}},
      {"a file named twice is one file", {"d1/a.wav", "d1/../d1/a.wav"}, {}, {{"d1/a.wav", "d1/a.mp3", ""}}, {}, {}},
  };
  // Taken from the current folder and not from dir_, which may be spelled through a symbolic link:
  // lexically_relative compares the text of paths and would not see that both are one folder.
  const fs::path here = fs::current_path();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The artist typed in the boxes holds for every file of a batch, unlike the title and the
    // disc.
    const AlbumPlan plan = PlanAlbum(row.files, row.options, {.Artist = "Band"}, Probe);
    std::vector<std::string> got, want;
    for (const FileTask& t : plan.Files) {
      EXPECT_TRUE(fs::path(t.Wav).is_absolute() && fs::path(t.Mp3).is_absolute()) << t.Wav << " " << t.Mp3;
      EXPECT_EQ(t.Tags.Artist, "Band");
      // Source, target and track go into one string for each file, so a single comparison covers
      // them and the order of the queue.
      got.push_back(fs::path(t.Wav).lexically_relative(here).string() + " > " +
                    fs::path(t.Mp3).lexically_relative(here).string() + " " + t.Fallback.Track);
    }
    for (const Queued& q : row.queued) want.push_back(q.wav + " > " + q.mp3 + " " + q.track);
    EXPECT_EQ(got, want);
    // Stops the test on a different count, because the loop below indexes the plan's list by the
    // row's length.
    ASSERT_EQ(plan.Skipped.size(), row.skipped.size());
    for (std::size_t i = 0; i < row.skipped.size(); ++i) {
      EXPECT_EQ(fs::path(plan.Skipped[i].File).lexically_relative(here), row.skipped[i].file);
      EXPECT_EQ(plan.Skipped[i].Kind, row.skipped[i].why);
      EXPECT_NE(plan.Skipped[i].Reason.find(row.skipped[i].reason), std::string::npos) << plan.Skipped[i].Reason;
    }
    // The list is expected in natural order as well: 1.mp3 comes first although cover.jpg and
    // log.txt are named before it.
    std::vector<std::string> passed;
    for (const std::string& f : plan.PassedOver) passed.push_back(fs::path(f).lexically_relative(here).string());
    EXPECT_EQ(passed, row.passedOver);
  }
}

TEST_F(Planner, TitlesAndSkipExisting) {
  // The temporary stream is closed at the end of the statement, so the file is there when the plan
  // is made. Its content is no MP3: that a file has the name is enough to skip the source.
  std::ofstream(dir_ / "d1/a.mp3") << "done before";
  const std::vector<std::string> files = {"d1/a.wav", "d1/b.wav", "d1/titled.wav"};
  const AlbumPlan plan = PlanAlbum(files, {.SkipExisting = true}, {.Title = "ignored for albums"}, Probe);
  ASSERT_EQ(plan.Files.size(), 2u);
  // The boxes' title is not every file's; each file's name stands in where
  // its source, read when it is encoded, has no title of its own.
  EXPECT_EQ(plan.Files[0].Tags.Title, "");
  EXPECT_EQ(plan.Files[0].Fallback.Title, "b");
  EXPECT_EQ(plan.Files[1].Fallback.Title, "titled");
  // The file already done keeps its place in the album.
  EXPECT_EQ(plan.Files[0].Fallback.Track, "2/3");
  // The total counts the skipped a.wav too: a is 1, b is 2 and titled is 3 of 3, so a rerun gives
  // the numbers a whole run would.
  EXPECT_EQ(plan.Files[1].Fallback.Track, "3/3");
  ASSERT_EQ(plan.Skipped.size(), 1u);
  EXPECT_EQ(plan.Skipped[0].Kind, SkippedFile::Why::AlreadyDone);
  EXPECT_EQ(plan.Skipped[0].Reason, "its MP3 already exists");
  EXPECT_EQ(plan.Skipped[0].Mp3, (fs::current_path() / "d1/a.mp3").string());
  // The skipped file stays in the album group of the files still to be encoded, which ties its MP3
  // to the rest of the album.
  EXPECT_EQ(plan.Skipped[0].AlbumGroup, plan.Files[0].AlbumGroup);
  // The counter-check: a.mp3 is still there, but without SkipExisting a.wav is queued again.
  EXPECT_EQ(PlanAlbum(files, {}, {}, Probe).Files.size(), 3u);
}

// Album/folder.jpg above CD1 and CD2: one album, one gain group, and the
// cover of every disc without a picture of its own. The sources' tags come
// with the probe and are settled into each file's plan.
TEST_F(Planner, DiscFoldersAreOneAlbumAndShareTheCoverAboveThem) {
  // The files hold no real image, so the choice of a cover rests on their names and places.
  for (const char* f : {"Album/folder.jpg", "Album/CD2/cover.png", "d1/folder.jpg"})
    std::ofstream(dir_ / f) << "picture";
  common::TagModel own;
  own[common::TagField::Artist] = "Band";
  own.Pictures.push_back({common::kPictureFrontCover, "image/jpeg", "", {1, 2, 3}});
  // Adds tags to Probe's answer: "tagged" gets an artist and an embedded front cover, the others
  // an empty model and not a null pointer, since Source is expected to be set on every file.
  const Prober withTags = [&](const std::string& file) {
    ProbeResult r = Probe(file);
    if (fs::path(file).stem() == "tagged") r.Tags = std::make_shared<const common::TagModel>(own);
    else r.Tags = std::make_shared<const common::TagModel>();
    return r;
  };
  // Album is a folder to walk and d1/a.wav a file named on its own, so one plan holds a two-disc
  // album and a single file.
  const AlbumPlan plan = PlanAlbum({"Album/CD1/1.wav", "Album/CD1/tagged.flac", "Album/CD2/1.wav", "d1/a.wav"},
                                   {.Roots = {"Album", "d1/a.wav"}}, TagFields{}, withTags);
  ASSERT_EQ(plan.Files.size(), 4u);
  const fs::path here = fs::current_path();
  struct Want {
    std::size_t group;
    std::string albumFolder, disc, cover;
    bool embedded;
  };
  // In the plan's order: CD1/1.wav, CD1/tagged.flac, CD2/1.wav, d1/a.wav. The cover is sought from
  // near to far: the embedded picture wins over any file, then a picture in the file's own folder,
  // then the one above the disc folders. CD2 thus gets its cover.png, and only CD1/1.wav falls
  // back on Album/folder.jpg.
  const Want want[] = {{0, "Album", "1/2", "Album/folder.jpg", false},
                       {0, "Album", "1/2", "", true},
                       {0, "Album", "2/2", "Album/CD2/cover.png", false},
                       {1, "d1", "", "d1/folder.jpg", false}};
  for (std::size_t i = 0; i < 4; ++i) {
    const FileTask& t = plan.Files[i];
    SCOPED_TRACE(t.Wav);
    EXPECT_TRUE(t.Planned);
    EXPECT_EQ(t.AlbumGroup, want[i].group);
    EXPECT_EQ(fs::path(t.AlbumFolder).lexically_relative(here), want[i].albumFolder);
    EXPECT_EQ(t.Fallback.Disc, want[i].disc);
    EXPECT_EQ(t.Cover.Embedded.has_value(), want[i].embedded);
    EXPECT_EQ(t.Cover.Beside.empty() ? "" : t.Cover.Beside.lexically_relative(here).string(), want[i].cover);
    ASSERT_TRUE(t.Source);
  }
  EXPECT_EQ(plan.Files[0].Cover.Where(), "folder.jpg in the album's folder");
  EXPECT_EQ((*plan.Files[1].Source)[common::TagField::Artist], "Band");
  EXPECT_TRUE(plan.Files[1].Source->Pictures.empty()) << "the pictures are kept apart, shared";
  ASSERT_TRUE(plan.Files[1].SourcePictures);
  // Compared by value with what the probe gave, so taking the pictures out of the tags must not
  // lose or change one.
  EXPECT_EQ(*plan.Files[1].SourcePictures, own.Pictures);
}

TEST_F(Planner, SingleTargets) {
  const fs::path here = fs::current_path();
  struct Row {
    const char* name;
    std::string wav, mp3;
    // The folder a relative target is taken against; an absolute target ignores it.
    fs::path base;
    fs::path target;
  };
  // "out" and "result" look alike, but SetUp made a folder called out, so only that one gets
  // in.mp3 put below it. "new/" does not exist, and there the slash alone marks a folder.
  const Row rows[] = {
      {"a name against the current folder", "d1/in.wav", "out.mp3", here, here / "out.mp3"},
      {"a name without .mp3 is kept", "d1/in.wav", "result", here, here / "result"},
      {"an existing folder gets the WAV's name", "d1/in.wav", "out", here, here / "out/in.mp3"},
      {"against another base", "d1/in.wav", "result", here / "d2", here / "d2/result"},
      {"a trailing slash means a folder", "d1/in.wav", "new/", here, here / "new/in.mp3"},
      {"the window's base is the WAV's folder", "d1/in.wav", "x.mp3", here / "d1", here / "d1/x.mp3"},
      {"an absolute name stays", "d1/in.wav", (here / "d2/y.mp3").string(), here / "d1", here / "d2/y.mp3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SingleTarget(row.wav, row.mp3, row.base), row.target);
  }
}

}  // namespace
}  // namespace job
