// The queue the window's table presents: which tag each row gets, how typing
// and reordering change it, and the statuses and summary of a run.
#include "job/Queue.h"

#include <gtest/gtest.h>

#include "job/SourceTags.h"
#include "tests/support/Peers.h"
#include "tests/support/WavBuilder.h"

namespace job {
namespace {

AlbumPlan Plan(const std::vector<std::string>& wavs, const std::vector<SkippedFile>& skipped = {}) {
  AlbumPlan plan;
  for (const std::string& w : wavs) {
    FileTask t;
    t.Wav = w;
    t.Mp3 = w + ".mp3";
    t.Tags.Title = "T " + w.substr(w.rfind('/') + 1);
    t.Tags.Track = "9/9";  // the plan's own numbering, which the table replaces
    plan.Files.push_back(t);
  }
  plan.Skipped = skipped;
  return plan;
}

std::vector<std::string> Column(const QueueState& q, QueueColumn c) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < q.Size(); ++i) texts.push_back(q.Text(i, c));
  return texts;
}

using V = std::vector<std::string>;
namespace fs = std::filesystem;

TEST(QueueState, TagsComeFromTypingThenTheFileThenTheBoxes) {
  QueueState q;
  TagFields boxes;
  boxes.Title = "one file's title";
  boxes.Artist = "Band";
  boxes.Album = "Live";
  boxes.Year = "1999";
  q.SetShared(boxes);
  q.Add(Plan({"/a/1.wav", "/a/2.wav", "/a/3.wav"}, {{"/a/x.txt", "a text file"}}));
  ASSERT_EQ(q.Size(), 4u);
  EXPECT_EQ(Column(q, QueueColumn::Title), V({"T 1.wav", "T 2.wav", "T 3.wav", ""}));
  EXPECT_EQ(Column(q, QueueColumn::Artist), V({"Band", "Band", "Band", ""}));
  EXPECT_EQ(Column(q, QueueColumn::Track), V({"1/3", "2/3", "3/3", ""}));
  EXPECT_EQ(q.Text(3, QueueColumn::Status), "skipped: a text file");

  q.SetText({0, 2, 3}, QueueColumn::Artist, "Guest");
  q.SetText({1}, QueueColumn::Album, "");  // typed empty: the frame goes
  EXPECT_EQ(Column(q, QueueColumn::Artist), V({"Guest", "Band", "Guest", ""}));
  EXPECT_EQ(Column(q, QueueColumn::Album), V({"Live", "", "Live", ""}));
  EXPECT_EQ(q.Text(3, QueueColumn::Artist), "") << "a skipped row takes no typing";

  // The boxes change later: untyped cells follow them.
  boxes.Artist = "Other Band";
  q.SetShared(boxes);
  EXPECT_EQ(Column(q, QueueColumn::Artist), V({"Guest", "Other Band", "Guest", ""}));

  const auto tasks = q.Tasks();
  ASSERT_EQ(tasks.size(), 3u) << "the skipped file is not encoded";
  EXPECT_EQ(tasks[0].Tags.Artist, "Guest");
  EXPECT_EQ(tasks[0].Tags.Year, "1999");
  EXPECT_EQ(tasks[1].Tags.Title, "T 2.wav");
  EXPECT_EQ(tasks[1].Tags.Album, "");
  EXPECT_EQ(tasks[2].Fallback.Track, "3/3");
}

// The table shows what the run writes: the source's tags are the base, a box
// or a typed cell with text overrides, and the queue's title and track fill
// what neither gives. Each row's shown tag is PlanTags over what the run is
// handed for that file.
TEST(QueueState, TagsFollowTheRunsPrecedenceOverTheSourcesOwnTags) {
  AlbumPlan plan;
  for (const char* w : {"/a/1.wav", "/a/2.wav", "/a/3.wav"}) {
    FileTask t;
    t.Wav = w;
    t.Fallback.Title = std::string(w).substr(3, 1);  // the name, as the plan gives it
    plan.Files.push_back(t);
  }
  std::vector<std::string> read;
  const auto source = [&](const std::string& file) {
    read.push_back(file);
    common::TagModel tags;
    if (file == "/a/1.wav") {
      tags[common::TagField::Title] = "Own title";
      tags[common::TagField::Artist] = "Own artist";
      tags[common::TagField::Track] = "5/9";
      tags.Pictures.push_back({});
    }
    if (file == "/a/2.wav") tags[common::TagField::Album] = "Own album";
    return tags;
  };
  QueueState q;
  TagFields boxes;
  boxes.Title = "the one file's title";
  boxes.Album = "Box album";
  q.SetShared(boxes);
  q.Add(plan, {}, source);
  EXPECT_EQ(read, V({"/a/1.wav", "/a/2.wav", "/a/3.wav"})) << "each file read once, when added";
  EXPECT_TRUE(q.Rows()[0].Source.Pictures.empty()) << "the table keeps no pictures";
  EXPECT_EQ(Column(q, QueueColumn::Title), V({"Own title", "2", "3"}));
  EXPECT_EQ(Column(q, QueueColumn::Artist), V({"Own artist", "", ""}));
  EXPECT_EQ(Column(q, QueueColumn::Album), V({"Box album", "Box album", "Box album"}));
  EXPECT_EQ(Column(q, QueueColumn::Track), V({"5/9", "2/3", "3/3"})) << "the source's number wins";

  q.SetText({0}, QueueColumn::Title, "Typed");
  q.SetText({1}, QueueColumn::Track, "8");
  boxes.Album.clear();
  q.SetShared(boxes);
  EXPECT_EQ(Column(q, QueueColumn::Title), V({"Typed", "2", "3"}));
  EXPECT_EQ(Column(q, QueueColumn::Album), V({"", "Own album", ""})) << "an empty box keeps the source's";
  EXPECT_EQ(Column(q, QueueColumn::Track), V({"5/9", "8", "3/3"}));

  const auto tasks = q.Tasks();
  ASSERT_EQ(tasks.size(), 3u);
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(BoxFieldsOf(PlanTags(source(tasks[i].Wav), tasks[i].Tags, tasks[i].Fallback).Tags), q.TagsOf(i));
  }
}

// Sibling disc folders are one album too, even when queued one by one.
TEST(QueueState, EachFolderIsOneReplayGainAlbumAndSoAreItsDiscs) {
  QueueState q;
  q.Add(Plan({"/a/1", "/b/1", "/a/2"}));
  q.Add(Plan({"/Live/CD1/1"}));
  q.Add(Plan({"/Live/CD2/1"}));
  const auto tasks = q.Tasks();
  ASSERT_EQ(tasks.size(), 5u);
  EXPECT_EQ(tasks[0].AlbumGroup, tasks[2].AlbumGroup);
  EXPECT_NE(tasks[0].AlbumGroup, tasks[1].AlbumGroup);
  EXPECT_EQ(tasks[3].AlbumGroup, tasks[4].AlbumGroup);
  EXPECT_NE(tasks[3].AlbumGroup, tasks[0].AlbumGroup);
  EXPECT_EQ(tasks[4].AlbumFolder, "/Live");
  EXPECT_EQ(tasks[4].Fallback.Disc, "2/2");
}

TEST(QueueState, ReorderRenumbersPerFolderButKeepsTypedTracks) {
  struct Case {
    const char* name;
    std::function<void(QueueState&)> act;
    V files;
    V tracks;
  };
  const Case cases[] = {
      {"up", [](QueueState& q) { q.Move({2}, -1); }, {"1", "3", "2", "4"}, {"1/3", "2/3", "3/3", "1/1"}},
      {"block down", [](QueueState& q) { q.Move({0, 1}, +1); }, {"3", "1", "2", "4"}, {"1/3", "2/3", "3/3", "1/1"}},
      {"up at the top stays", [](QueueState& q) { q.Move({0, 2}, -1); }, {"1", "2", "3", "4"},
       {"1/3", "2/3", "3/3", "1/1"}},
      {"drag to the end", [](QueueState& q) { q.MoveTo({0}, 4); }, {"2", "3", "4", "1"},
       {"1/3", "2/3", "1/1", "3/3"}},
      {"drag two to the top", [](QueueState& q) { q.MoveTo({3, 1}, 0); }, {"2", "4", "1", "3"},
       {"1/3", "1/1", "2/3", "3/3"}},
      {"typed track stays", [](QueueState& q) {
         q.SetText({0}, QueueColumn::Track, "7");
         q.Move({0}, +1);
       },
       {"2", "1", "3", "4"}, {"1/3", "7", "3/3", "1/1"}},
      {"remove renumbers", [](QueueState& q) { q.Remove({1, 1, 9}); }, {"1", "3", "4"}, {"1/2", "2/2", "1/1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueueState q;
    q.Add(Plan({"/cd1/1", "/cd1/2", "/cd1/3", "/cd2/4"}));
    c.act(q);
    V files;
    for (const auto& f : Column(q, QueueColumn::File)) files.push_back(f.substr(f.rfind('/') + 1));
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(Column(q, QueueColumn::Track), c.tracks);
    EXPECT_EQ(Column(q, QueueColumn::Number).front(), "1");
  }
}

TEST(QueueState, TheFileColumnNamesEachFileBelowTheFolderAllShare) {
  QueueState q;
  q.Add(Plan({"/m/Live/CD1/01.wav", "/m/Live/CD1/02.wav"}));
  EXPECT_EQ(Column(q, QueueColumn::File), V({"01.wav", "02.wav"}));
  // A second disc: the same names are told apart by their folders.
  q.Add(Plan({"/m/Live/CD2/01.wav"}));
  EXPECT_EQ(Column(q, QueueColumn::File), V({"CD1/01.wav", "CD1/02.wav", "CD2/01.wav"}));
  q.Remove({2});
  EXPECT_EQ(Column(q, QueueColumn::File), V({"01.wav", "02.wav"}));
  q.Clear();
  q.Add(Plan({"/x.wav", "/y/z.wav"}));
  EXPECT_EQ(Column(q, QueueColumn::File), V({"x.wav", "y/z.wav"}));
}

TEST(QueueState, OneFileGetsNoTrackAndAFileIsQueuedOnce) {
  QueueState q;
  q.Add(Plan({"/a/1.wav"}));
  q.Add(Plan({"/a/1.wav"}));
  ASSERT_EQ(q.Size(), 1u);
  EXPECT_EQ(q.Text(0, QueueColumn::Track), "");
}

TEST(QueueState, AFilesOwnTrackStaysWhereverItGoes) {
  QueueState q;
  AlbumPlan plan = Plan({"/a/1.wav", "/a/2.wav", "/a/3.wav"});
  plan.Files[2].Tags.Track = "12/12";
  q.Add(plan, {"/a/3.wav"});
  q.Move({2}, -1);
  EXPECT_EQ(Column(q, QueueColumn::Track), V({"1/3", "12/12", "3/3"}));
}

TEST(QueueState, TracksCountWithinThePlansAlbums) {
  QueueState q;
  AlbumPlan plan = Plan({"/a/CD1/1.wav", "/a/CD1/2.wav", "/a/CD2/1.wav"});
  // One group for the two discs, as the plan may decide.
  for (FileTask& t : plan.Files) t.Group = "/a";
  q.Add(plan);
  EXPECT_EQ(Column(q, QueueColumn::Track), V({"1/3", "2/3", "3/3"}));
  EXPECT_EQ(q.Tasks()[2].Group, "/a");
}

// A disc comes from the rows' folders, so discs queued one at a time still
// count each other; the source's own disc wins, and the Disc box (one file's)
// is no queue's.
TEST(QueueState, SiblingDiscFoldersGiveEachRowItsDisc) {
  QueueState q;
  TagFields boxes;
  boxes.AlbumArtist = "Band";
  boxes.Disc = "7";
  q.SetShared(boxes);
  q.Add(Plan({"/a/CD1/1.wav", "/a/CD1/2.wav"}));
  EXPECT_EQ(q.TagsOf(0).Disc, "") << "one disc folder alone names no disc";
  q.Add(Plan({"/a/CD2/1.wav", "/a/CD2/own.wav", "/a/Bonus/1.wav"}), {},
        [](const std::string& file) {
          common::TagModel tags;
          if (file == "/a/CD2/own.wav") tags[common::TagField::Disc] = "4/4";
          return tags;
        });
  V discs, artists;
  for (std::size_t i = 0; i < q.Size(); ++i) {
    discs.push_back(q.TagsOf(i).Disc);
    artists.push_back(q.TagsOf(i).AlbumArtist);
  }
  EXPECT_EQ(discs, V({"1/2", "1/2", "2/2", "4/4", ""}));
  EXPECT_EQ(artists, V(5, "Band"));
  const auto tasks = q.Tasks();
  EXPECT_EQ(tasks[2].Fallback.Disc, "2/2");
  EXPECT_EQ(tasks[2].Tags.Disc, "");
  EXPECT_EQ(tasks[2].Tags.AlbumArtist, "Band");

  q.Remove({2, 3});
  EXPECT_EQ(q.TagsOf(0).Disc, "") << "the other disc is gone";
}

TEST(QueueState, RunStatusesAndTheSummary) {
  QueueState q;
  q.Add(Plan({"/a/1", "/a/2", "/a/3", "/a/4"}, {{"/a/n.txt", "a text file"}}));
  q.MoveTo({4}, 0);  // the skipped row first: job indices skip it
  q.RunBegun();
  q.FileBegun(0);
  q.FileProgress(0, 42);
  EXPECT_EQ(q.Text(1, QueueColumn::Status), "42%");
  q.FileEnded(0, {Outcome::Finished, ""});
  q.FileBegun(1);
  q.FileEnded(1, {Outcome::Failed, "Cannot write \"/a/2.mp3\": No space left on device"});
  Summary s;
  s.State = Outcome::Failed;
  s.Files = {{Outcome::Finished, "", true},
             {Outcome::Failed, "Cannot write \"/a/2.mp3\": No space left on device", true},
             {Outcome::Cancelled, "", false},
             {Outcome::Cancelled, "", false}};
  s.Stopped = "Cannot write \"/a/2.mp3\": No space left on device";
  q.RunEnded(s);
  EXPECT_EQ(Column(q, QueueColumn::Status),
            V({"skipped: a text file", "done", "failed: Cannot write \"/a/2.mp3\": No space left on device",
               "not started", "not started"}));
  EXPECT_EQ(q.ToolTip(2, QueueColumn::Status), "Cannot write \"/a/2.mp3\": No space left on device");
  EXPECT_EQ(OutcomeText(s), "1 converted, 1 failed, 2 not started");
  EXPECT_EQ(FailureText(s), "The queue stopped: Cannot write \"/a/2.mp3\": No space left on device")
      << "the cause once, not again as a failure";

  s.State = Outcome::Cancelled;
  EXPECT_EQ(OutcomeText(s), "Cancelled: 1 of 4 written");
  s.State = Outcome::Finished;
  s.Files = {{Outcome::Finished, "", true}};
  s.Stopped.clear();
  s.Note = "The cover's copy \"APIC.jpg\" was not written: Read-only file system";
  EXPECT_EQ(OutcomeText(s), "Finished! (" + s.Note + ")");
}

TEST(QueueState, SettleTakesTheTargetsOfTheOptionsAndSkipsWhatCannotRun) {
  QueueState q;
  q.Add(Plan({"/a/1.wav", "/a/2.wav", "/a/3.wav"}));
  q.SetText({2}, QueueColumn::Title, "typed");
  AlbumOptions options;
  options.OutputFolder = "/out";
  const auto tasks = q.Settle(options, [](const std::string& f) {
    ProbeResult r;
    r.Encodable = f != "/a/2.wav";
    r.Kind = r.Encodable ? ProbeResult::Content::Container : ProbeResult::Content::Other;
    r.Reason = "a text file";
    return r;
  });
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].Mp3, "/out/1.mp3");
  EXPECT_EQ(tasks[1].Mp3, "/out/3.mp3");
  EXPECT_EQ(tasks[1].Tags.Title, "typed") << "typing survives the new plan";
  EXPECT_EQ(tasks[1].Fallback.Track, "2/2");
  EXPECT_EQ(q.Rows()[1].State, RowState::Skipped);
  EXPECT_NE(q.Text(1, QueueColumn::Status).find("a text file"), std::string::npos) << q.Text(1, QueueColumn::Status);
}

// Output names come from the tag each row shows, typed cells and the boxes
// included, not from the sources' tags alone; the preview's TargetOf names
// what Settle names, and two rows the pattern gives one name are one name.
TEST(QueueState, SettleNamesByPatternFromTheTagsTheRowsShow) {
  AlbumPlan plan;
  for (const char* w : {"/a/1.wav", "/a/2.wav", "/a/3.wav"}) {
    FileTask t;
    t.Wav = w;
    t.Fallback.Title = std::string(w).substr(3, 1);
    plan.Files.push_back(t);
  }
  QueueState q;
  q.Add(plan);
  q.SetShared({.Artist = "Band"});
  q.SetText({1}, QueueColumn::Title, "Typed");
  q.SetText({2}, QueueColumn::Title, "typed");  // the same name, case aside
  AlbumOptions options;
  options.OutputFolder = "/out";
  options.NamePattern = "%artist%/%track% %title%";
  const std::vector<std::string> previewed = {q.TargetOf(0, options), q.TargetOf(1, options)};
  EXPECT_EQ(previewed, V({"/out/Band/01 1.mp3", "/out/Band/02 Typed.mp3"}));
  options.NamePattern = "%artist%/%title%";
  const auto tasks = q.Settle(options, [](const std::string&) {
    ProbeResult r;
    r.Encodable = true;
    r.Kind = ProbeResult::Content::Container;
    return r;
  });
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].Mp3, "/out/Band/1.mp3");
  EXPECT_EQ(tasks[1].Mp3, "/out/Band/Typed.mp3");
  EXPECT_TRUE(tasks[1].CreateFolder);
  EXPECT_EQ(q.Rows()[2].State, RowState::Skipped);
  EXPECT_NE(q.Rows()[2].Reason.find("/a/2.wav"), std::string::npos) << q.Rows()[2].Reason;
}

// The numbering is counted once and kept until the rows change: every kind
// of change must count again.
TEST(QueueState, TrackNumbersFollowEveryChangeOfTheRows) {
  QueueState q;
  q.Add(Plan({"/a/1", "/a/2", "/a/3", "/b/4"}));
  EXPECT_EQ(Column(q, QueueColumn::Track), V({"1/3", "2/3", "3/3", "1/1"}));
  q.Skip(1, "gone");
  EXPECT_EQ(Column(q, QueueColumn::Track), V({"1/2", "", "2/2", "1/1"}));
  q.Move({3}, -1);
  EXPECT_EQ(Column(q, QueueColumn::Track), V({"1/2", "", "1/1", "2/2"}));
  q.MoveTo({3}, 0);
  EXPECT_EQ(Column(q, QueueColumn::Track), V({"1/2", "2/2", "", "1/1"}));
  q.Remove({0});
  EXPECT_EQ(Column(q, QueueColumn::Track), V({"1/1", "", "1/1"}));
  q.Add(Plan({"/a/5"}));
  EXPECT_EQ(Column(q, QueueColumn::Track), V({"1/2", "", "1/1", "2/2"}));
  q.Clear();
  q.Add(Plan({"/a/1", "/a/2"}));
  EXPECT_EQ(Column(q, QueueColumn::Track), V({"1/2", "2/2"}));
}

// The window plans on a thread of its own and adds the result in one step:
// what it reads must be what a direct Add would have read, and a stopped
// planning must read no further.
TEST(QueueState, PlanAdditionReadsThePlannedFilesOnlyAndStopsWhenAsked) {
  const auto probe = [](const std::string& f) {
    ProbeResult r;
    r.Encodable = f != "/a/x.txt";
    r.Kind = r.Encodable ? ProbeResult::Content::Container : ProbeResult::Content::Other;
    r.Reason = "a text file";
    if (f == "/a/2.wav") r.Track = "7";
    return r;
  };
  std::vector<std::string> read;
  const auto source = [&](const std::string& f) {
    read.push_back(f);
    common::TagModel m;
    m[common::TagField::Artist] = "own " + f;
    m.Pictures.push_back({});
    return m;
  };
  const V files = {"/a/1.wav", "/a/2.wav", "/a/x.txt", "/a/3.wav"};
  const QueueAddition addition = PlanAddition(files, {}, probe, source);
  EXPECT_EQ(read, V({"/a/1.wav", "/a/2.wav", "/a/3.wav"})) << "a refused file's tags are never read";
  EXPECT_EQ(addition.OwnTracks, V({"/a/2.wav"}));
  QueueState q;
  q.Add(addition);
  ASSERT_EQ(q.Size(), 4u);
  EXPECT_EQ(Column(q, QueueColumn::Artist), V({"own /a/1.wav", "own /a/2.wav", "own /a/3.wav", ""}));
  EXPECT_EQ(Column(q, QueueColumn::Track), V({"1/3", "7", "3/3", ""}));
  EXPECT_TRUE(q.Rows()[0].Source.Pictures.empty()) << "the table keeps no pictures";

  // Stopped after the second probe: no third probe, no tags read.
  int probes = 0;
  read.clear();
  PlanAddition(
      files, {}, [&](const std::string& f) { ++probes; return probe(f); }, source, [&] { return probes >= 2; });
  EXPECT_EQ(probes, 2);
  EXPECT_TRUE(read.empty());
}

// A value typed for this queue wins; then the source's own; remembered box
// values (the settings file's, or their defaults) only fill what the source
// and the queue leave empty. Each cell's tooltip names where its value comes
// from, in the dry run's words.
TEST(QueueState, RememberedBoxesFillOnlyWhatTheSourceLeavesEmpty) {
  AlbumPlan plan;
  for (const char* w : {"/a/1.flac", "/a/2.wav"}) {
    FileTask t;
    t.Wav = w;
    t.Fallback.Title = std::string(w).substr(3, 1);
    plan.Files.push_back(t);
  }
  const auto source = [](const std::string& file) {
    common::TagModel tags;
    if (file == "/a/1.flac") {
      tags[common::TagField::Artist] = "Own artist";
      tags[common::TagField::Date] = "1999";
      tags[common::TagField::Album] = "Own album";
    }
    return tags;
  };
  QueueState q;
  q.SetShared({.Album = "Typed album"});
  q.SetRemembered({.Title = "yesterday's title", .Artist = "Yesterday's band", .Year = "2026",
                   .Comment = "Morvell's MP3 Encoder", .Track = "7"});
  q.Add(plan, {}, source);
  const struct {
    QueueColumn column;
    V texts;
    V tips;
  } cases[] = {
      {QueueColumn::Artist,
       {"Own artist", "Yesterday's band"},
       {"Artist: Own artist (source)", "Artist: Yesterday's band (remembered)"}},
      {QueueColumn::Year, {"1999", "2026"}, {"Year: 1999 (source)", "Year: 2026 (remembered)"}},
      {QueueColumn::Comment,
       {"Morvell's MP3 Encoder", "Morvell's MP3 Encoder"},
       {"Comment: Morvell's MP3 Encoder (remembered)", "Comment: Morvell's MP3 Encoder (remembered)"}},
      {QueueColumn::Album, {"Typed album", "Typed album"}, {"Album: Typed album (box)", "Album: Typed album (box)"}},
      // The title and the track are each file's own, never a remembered box's.
      {QueueColumn::Title, {"1", "2"}, {"Title: 1 (queue)", "Title: 2 (queue)"}},
      {QueueColumn::Track, {"1/2", "2/2"}, {"Track: 1/2 (queue)", "Track: 2/2 (queue)"}},
      {QueueColumn::Genre, {"", ""}, {"", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QueueColumnName(c.column));
    EXPECT_EQ(Column(q, c.column), c.texts);
    EXPECT_EQ(V({q.ToolTip(0, c.column), q.ToolTip(1, c.column)}), c.tips);
  }
  // A cell typed into wins over the source and says so.
  EXPECT_FALSE(q.Edited());
  q.SetText({0}, QueueColumn::Year, "2001");
  EXPECT_TRUE(q.Edited());
  EXPECT_EQ(q.ToolTip(0, QueueColumn::Year), "Year: 2001 (typed)");
  // The run is handed the same layers: what it writes is what the table shows.
  const auto tasks = q.Tasks();
  ASSERT_EQ(tasks.size(), 2u);
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(BoxFieldsOf(PlanTags(source(tasks[i].Wav), LayersOf(tasks[i])).Tags), q.TagsOf(i));
  }
  EXPECT_TRUE(tasks[0].Tags.Artist.empty()) << "a remembered box is no override";
}

// Files joining an album already queued stand in the folder's natural order
// among its rows and are numbered by it, not by when they came.
TEST(QueueState, FilesJoiningAnAlbumTakeTheirPlaceInTheFoldersOrder) {
  QueueState q;
  const auto plan = [](const std::vector<std::string>& wavs) {
    AlbumPlan p;
    for (const std::string& w : wavs) {
      FileTask t;
      t.Wav = w;
      t.Group = w.substr(0, w.rfind('/'));
      p.Files.push_back(t);
    }
    return p;
  };
  q.Add(plan({"/other/1.wav", "/a/3.wav", "/a/10.wav"}));
  q.Add(plan({"/a/1.wav", "/a/2.wav", "/a/3.wav", "/a/10.wav", "/b/1.wav"}));
  EXPECT_EQ(Column(q, QueueColumn::File), V({"other/1.wav", "a/1.wav", "a/2.wav", "a/3.wav", "a/10.wav", "b/1.wav"}));
  EXPECT_EQ(Column(q, QueueColumn::Track), V({"1/1", "1/4", "2/4", "3/4", "4/4", "1/1"}));
  EXPECT_EQ(SharedFolder({"/m/Album/CD1/1.mp3", "/m/Album/CD2/1.mp3"}), "/m/Album");
  EXPECT_EQ(SharedFolder({"/m/Album/CD1/1.mp3"}), "/m/Album/CD1");
}

TEST(QueueState, StatusTexts) {
  EXPECT_EQ(QueueSummaryText(1, 0, 0), "1 file queued");
  EXPECT_EQ(QueueSummaryText(4, 1, 2), "4 files queued, 1 skipped, passed over: 2 other files");
  EXPECT_EQ(QueueSummaryText(2, 0, 1), "2 files queued, passed over: 1 other file");
  EXPECT_EQ(QueueSummaryText(4, 0, 0, 1), "4 files queued, 1 to retag");
  EXPECT_EQ(ProgressText(3, 8, -1, 0), "Encoding file 3 of 8...");
  EXPECT_EQ(ProgressText(3, 8, 65000, 50), "Encoding file 3 of 8, 1:05 left...");
  EXPECT_EQ(ReadingText(1), "Reading 1 file...");
  EXPECT_EQ(ReadingText(12), "Reading 12 files...");
}

// A prober that reads the tags with the probe: nothing is read again, not
// while planning nor when the run starts, and the run gets what was read
// (the pictures included, which the table keeps out of its rows' tags).
// Remembered and default values fill only what a source leaves empty.
TEST(QueueState, TagsReadWithTheProbeGoToTheRunAndRememberedValuesOnlyFill) {
  common::TagModel own;
  own[common::TagField::Artist] = "Their own";
  own[common::TagField::Date] = "1999";
  own.Pictures.push_back({common::kPictureFrontCover, "image/png", "", {1, 2}});
  const auto probe = [&](const std::string& f) {
    ProbeResult r;
    r.Encodable = true;
    r.Kind = ProbeResult::Content::Container;
    r.Tags = std::make_shared<const common::TagModel>(f == "/a/1.wav" ? own : common::TagModel{});
    return r;
  };
  int read = 0;
  const QueueAddition addition = PlanAddition({"/a/1.wav", "/a/2.wav"}, {}, probe, [&](const std::string&) {
    ++read;
    return common::TagModel{};
  });
  EXPECT_EQ(read, 0);
  QueueState q;
  q.Add(addition);
  q.SetShared({.Genre = "Typed"});
  q.SetRemembered({.Artist = "Yesterday's", .Year = "2025"});
  q.SetDefaults({.Comment = "Made here"});
  EXPECT_EQ(Column(q, QueueColumn::Artist), V({"Their own", "Yesterday's"}));
  const PlannedTags first = q.PlanOf(0), second = q.PlanOf(1);
  EXPECT_EQ(first.Tags[common::TagField::Date], "1999");
  EXPECT_EQ(second.Tags[common::TagField::Date], "2025");
  EXPECT_EQ(second.Origin[static_cast<std::size_t>(common::TagField::Date)], TagOrigin::Remembered);
  EXPECT_EQ(second.Origin[static_cast<std::size_t>(common::TagField::Comment)], TagOrigin::Default);
  EXPECT_EQ(first.Origin[static_cast<std::size_t>(common::TagField::Genre)], TagOrigin::Box);

  const std::vector<FileTask> tasks = q.Tasks();
  ASSERT_EQ(tasks.size(), 2u);
  ASSERT_TRUE(tasks[0].Source && tasks[0].SourcePictures);
  EXPECT_EQ(*tasks[0].SourcePictures, own.Pictures);
  EXPECT_TRUE(tasks[0].Cover.Embedded.has_value());
  EXPECT_EQ(tasks[1].Remembered.Artist, "Yesterday's");
  JobOrder order;
  BesideCovers beside;
  const FileTagPlan run = PlanFileTags(order, tasks[0], beside);
  EXPECT_EQ(run.Planned.Tags[common::TagField::Artist], "Their own");
  EXPECT_EQ(run.Planned.Tags.Pictures, own.Pictures);
  EXPECT_EQ(PlanFileTags(order, tasks[1], beside).Planned.Tags, second.Tags);
}

TEST(QueueState, TimeLeft) {
  struct Case {
    std::int64_t ms;
    int percent;
    const char* text;
  } const cases[] = {
      {1000, 0, ""}, {1000, 1, ""}, {10000, 50, "0:10"}, {65000, 50, "1:05"}, {20000, 2, "16:20"}, {5000, 100, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeLeft(c.ms, c.percent), c.text) << c.ms << " ms at " << c.percent;
}

// A disc image's tracks share one file: each is a row of its own, named by
// its label, numbered by its sheet wherever it is moved, and run as the
// planner's task with what was typed over the sheet's values.
TEST(QueueState, SheetTracksAreRowsOfTheirOwnWithTheSheetsNumbers) {
  AlbumPlan plan = Plan({"/a/loose.wav"});
  for (unsigned n = 1; n <= 2; ++n) {
    FileTask t;
    t.Wav = "/a/Album.wav";
    t.Mp3 = "/a/0" + std::to_string(n) + " - Song.mp3";
    t.Label = "Album.cue #0" + std::to_string(n);
    t.Group = "/a/Album.cue";
    t.FirstSample = (n - 1) * 44100;
    t.SampleCount = n == 1 ? 44100 : 0;
    t.Tags.Title = "Song " + std::to_string(n);
    t.Tags.Artist = "Sheet Band";
    t.Tags.Track = std::to_string(n) + "/2";
    plan.Files.push_back(t);
  }
  QueueState q;
  TagFields boxes;
  boxes.Album = "Typed Album";
  boxes.Title = "one file's title";
  q.SetShared(boxes);
  q.Add(plan);
  ASSERT_EQ(q.Size(), 3u);
  EXPECT_EQ(Column(q, QueueColumn::File), V({"loose.wav", "Album.cue #01", "Album.cue #02"}));
  EXPECT_EQ(Column(q, QueueColumn::Title), V({"T loose.wav", "Song 1", "Song 2"}));
  EXPECT_EQ(Column(q, QueueColumn::Album), V({"Typed Album", "Typed Album", "Typed Album"}));
  // The loose file is alone in its folder's numbering: the tracks are not its album.
  EXPECT_EQ(Column(q, QueueColumn::Track), V({"", "1/2", "2/2"}));
  q.Add(plan);
  EXPECT_EQ(q.Size(), 3u) << "a track is queued once, by its label";
  q.Move({2}, -1);
  EXPECT_EQ(Column(q, QueueColumn::Track), V({"", "2/2", "1/2"}));
  q.SetText({1}, QueueColumn::Artist, "Guest");

  const auto tasks = q.Tasks();
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(tasks[1].Label, "Album.cue #02");
  EXPECT_EQ(tasks[1].FirstSample, 44100u);
  EXPECT_EQ(tasks[1].SampleCount, 0u);
  EXPECT_EQ(tasks[1].Tags.Artist, "Guest");
  EXPECT_EQ(tasks[2].Tags.Artist, "Sheet Band");
  EXPECT_EQ(tasks[2].Tags.Album, "Typed Album");
  EXPECT_EQ(tasks[2].Tags.Title, "Song 1") << "the Title box names one file";
  EXPECT_EQ(tasks[1].AlbumGroup, tasks[2].AlbumGroup);
  EXPECT_NE(tasks[0].AlbumGroup, tasks[1].AlbumGroup);
}

// An MP3 to retag shows its tag; its run sets only what typing changed: a
// cell typed empty clears a field, a typed box fills every row but the
// title, and a value equal to the file's own is left alone.
TEST(QueueState, RetagRowsSetWhatWasTypedAndNothingElse) {
  QueueAddition addition;
  common::TagModel own;
  own[common::TagField::Title] = "Song";
  own[common::TagField::Artist] = "Old";
  own[common::TagField::Album] = "Kept";
  addition.Retag.emplace_back("/m/a.mp3", own);
  QueueState q;
  TagFields boxes;
  boxes.Title = "one file's title";
  boxes.Genre = "Jazz";
  boxes.Album = "Kept";
  q.SetShared(boxes);
  q.Add(addition);
  ASSERT_EQ(q.Size(), 1u);
  EXPECT_EQ(q.Text(0, QueueColumn::Status), "retag");
  EXPECT_EQ(q.Text(0, QueueColumn::Title), "Song");
  EXPECT_EQ(q.Text(0, QueueColumn::Genre), "Jazz");
  EXPECT_EQ(q.Text(0, QueueColumn::Track), "") << "a retagged file is numbered by nothing but its tag";
  q.SetText({0}, QueueColumn::Artist, "");
  EXPECT_EQ(q.Text(0, QueueColumn::Artist), "");

  const auto tasks = q.Tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_TRUE(tasks[0].Retag);
  EXPECT_EQ(tasks[0].Mp3, "/m/a.mp3");
  using F = std::pair<common::TagField, std::string>;
  EXPECT_EQ(tasks[0].RetagFields, (std::vector<F>{{common::TagField::Artist, ""}, {common::TagField::Genre, "Jazz"}}));
  EXPECT_EQ(q.Settle({.OutputFolder = "/out"}, [](const std::string&) -> ProbeResult {
              ADD_FAILURE() << "an MP3 to retag is not planned for encoding";
              return {};
            }).front().Mp3,
            "/m/a.mp3");

  // Its WAV queued beside it writes the same MP3: the run encodes, and the
  // retag row stands aside.
  q.Add(Plan({"/m/a.wav"}));
  const auto both = q.Settle({}, [](const std::string&) {
    ProbeResult r;
    r.Encodable = true;
    r.Kind = ProbeResult::Content::Container;
    return r;
  });
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both.front().Wav, "/m/a.wav");
  EXPECT_EQ(q.Text(0, QueueColumn::Status), "skipped: the run writes it anew from /m/a.wav");
}

// On disk: an MP3 named on its own becomes a row to retag, one a walk met is
// passed over; a sheet's tracks follow the output folder chosen before Encode.
TEST(QueueState, PlanAdditionTakesMp3sToRetagAndSheetsFollowTheOutputFolder) {
  const support::TempDir temp("queue_plan_addition");
  const fs::path dir = temp.Path();
  support::WriteFile(dir / "Album.wav", support::ToneWav(2.0));
  const std::string sheet = "FILE \"Album.wav\" WAVE\nTRACK 01 AUDIO\nTITLE \"One\"\nINDEX 01 00:00:00\n"
                            "TRACK 02 AUDIO\nTITLE \"Two\"\nINDEX 01 00:01:00\n";
  support::WriteFile(dir / "Album.cue", common::Bytes(sheet.begin(), sheet.end()));
  fs::create_directories(dir / "walk");
  support::WriteFile(dir / "walk" / "b.wav", support::ToneWav(0.2));
  support::WriteFile(dir / "walk" / "c.mp3", {'x'});
  support::WriteFile(dir / "loose.mp3", {'x'});

  const auto probe = [](const std::string& f) { return ProbeAudioFile(f, EncoderSettings{}, true); };
  const V files = {(dir / "Album.cue").string(), (dir / "loose.mp3").string(), (dir / "walk" / "b.wav").string(),
                   (dir / "walk" / "c.mp3").string()};
  const AlbumOptions options{.Roots = {(dir / "Album.cue").string(), (dir / "loose.mp3").string(),
                                       (dir / "walk").string()}};
  const QueueAddition addition = PlanAddition(files, options, probe, SourceTagsOf);
  ASSERT_EQ(addition.Retag.size(), 1u);
  EXPECT_EQ(addition.Retag.front().first, (dir / "loose.mp3").string());
  EXPECT_EQ(addition.Plan.PassedOver, V({(dir / "walk" / "c.mp3").string()}));
  QueueState q;
  q.Add(addition);
  EXPECT_EQ(Column(q, QueueColumn::File), V({"Album.cue #01", "Album.cue #02", "walk/b.wav", "loose.mp3"}));

  const auto tasks = q.Settle({.OutputFolder = (dir / "out").string()}, probe);
  ASSERT_EQ(tasks.size(), 4u);
  EXPECT_EQ(tasks[0].Mp3, (dir / "out" / "01 - One.mp3").string());
  EXPECT_EQ(tasks[1].Mp3, (dir / "out" / "02 - Two.mp3").string());
  EXPECT_EQ(tasks[1].FirstSample, 44100u);
  EXPECT_TRUE(tasks[3].Retag);
  EXPECT_EQ(tasks[3].Mp3, (dir / "loose.mp3").string());
}

}  // namespace
}  // namespace job
