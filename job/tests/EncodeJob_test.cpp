// The job without a window: a snapshot in, a tagged MP3 out, and the ways a
// run can end without one, over the real encoder library from the build.
#include "job/EncodeJob.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>

#include "common/FileIO.h"
#include "encoder/Lame_dll.h"
#include "id3/ID3Engine.h"
#include "imaging/Jpeg.h"
#include "tests/support/Peers.h"
#include "tests/support/WavBuilder.h"

namespace job {
namespace {

namespace fs = std::filesystem;

class EncodeJobTest : public support::TempFolder {
 protected:
  void SetUp() override {
    support::TempFolder::SetUp();
    encoder::LoadEncoderLibraries(support::BinDir());
    ASSERT_TRUE(encoder::LameDLLLoaded) << "encoder library not found in " << support::BinDir();
  }
  fs::path Wav(double seconds = 1.0, const std::string& name = "in.wav") {
    support::WriteFile(dir_ / name, support::ToneWav(seconds));
    return dir_ / name;
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }
  static JobOrder OneFile(const fs::path& wav, const std::string& mp3, TagFields tags = {}) {
    JobOrder order;
    order.Encoder.Bitrate = 128;
    order.EncodedBy = "Encoder Test";
    order.Files.push_back({wav.string(), mp3, std::move(tags)});
    return order;
  }
};

TEST_F(EncodeJobTest, SnapshotInTaggedMp3Out) {
  TagFields tags{.Title = "Song", .Artist = "Band", .Year = "2024", .Comment = "Note", .Track = "3/12"};
  EncodeJob run(OneFile(Wav(), (dir_ / "out.mp3").string(), tags));
  std::vector<std::string> events;
  run.OnBeginProcess = [&] { events.push_back("begin"); };
  run.OnProgress = [&](std::uint16_t) {
    if (events.back() != "progress") events.push_back("progress");
  };
  run.OnEndProcess = [&] { events.push_back("end"); };
  EXPECT_EQ(run.RunOne(), Outcome::Finished);
  EXPECT_EQ(events, (std::vector<std::string>{"begin", "progress", "end"}));
  EXPECT_EQ(Names(), (std::set<std::string>{"in.wav", "out.mp3"}));

  id3::TID3Engine tag;
  tag.SetFileName(dir_ / "out.mp3");
  tag.SetActive(true);
  EXPECT_EQ(tag.GetTextFrame("TIT2"), "Song");
  EXPECT_EQ(tag.GetTextFrame("TPE1"), "Band");
  EXPECT_EQ(tag.GetTextFrame("TDRC"), "2024");
  EXPECT_EQ(tag.GetTextFrame("TRCK"), "3/12");
  EXPECT_EQ(tag.GetTextFrame("TENC"), "Encoder Test");
  EXPECT_EQ(tag.GetTextFrame("TALB"), "") << "an empty field leaves its frame out";
}

// The two tag formats, as the settings page lists them (a position outside
// the list, as an old settings file gives, is ID3v2.4), each with its cover.
TEST_F(EncodeJobTest, TagFormatChoosesTheTagsVersionCoverAndTrailer) {
  EXPECT_EQ(TagFormatFromIndex(0), TagFormat::ID3v24);
  EXPECT_EQ(TagFormatFromIndex(1), TagFormat::ID3v23);
  EXPECT_EQ(TagFormatFromIndex(-1), TagFormat::ID3v24);
  EXPECT_EQ(TagFormatFromIndex(7), TagFormat::ID3v24);
  const struct {
    TagFormat format;
    std::uint8_t version, pictureType;
    bool progressive, trailer;
  } rows[] = {{TagFormat::ID3v24, 4, 0, true, false}, {TagFormat::ID3v23, 3, 3, false, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.version);
    JobOrder order = OneFile(Wav(0.3), (dir_ / "out.mp3").string(), {.Title = "T", .Year = "2024"});
    order.Format = row.format;
    order.Cover = imaging::Bitmap(640, 480);
    EncodeJob run(std::move(order));
    ASSERT_EQ(run.RunOne(), Outcome::Finished);
    const common::Bytes file = support::ReadFileBytes(dir_ / "out.mp3");
    EXPECT_EQ(file[3], row.version);
    EXPECT_EQ(std::string(file.end() - 128, file.end() - 125) == "TAG", row.trailer);
    id3::TID3Engine tag;
    tag.SetFileName(dir_ / "out.mp3");
    tag.SetActive(true);
    EXPECT_GE(tag.Padding(), 1024);
    EXPECT_EQ(tag.Year(), "2024");
    const auto picture = id3::ReadPictureFrame(*tag.Frames.FindFrame("APIC"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->PictureType, row.pictureType);
    EXPECT_EQ(imaging::ReadJpegHeader(picture->Picture).Progressive, row.progressive);
  }
}

TEST_F(EncodeJobTest, TagPolicyTable) {
  struct Row {
    const char* name;
    TagFields fields;
    std::vector<PlannedFrame> frames;
  };
  const Row rows[] = {
      {"nothing but the program", {}, {{"TENC", "P"}}},
      {"year twice, as TYER and TDRC",
       {.Year = "1999"},
       {{"TYER", "1999"}, {"TDRC", "1999"}, {"TENC", "P"}}},
      {"every box, in the tag's order",
       {"T", "A", "L", "2001", "Rock", "C", "comment", "1/9"},
       {{"TIT2", "T"},
        {"TPE1", "A"},
        {"TALB", "L"},
        {"TYER", "2001"},
        {"TDRC", "2001"},
        {"TCON", "Rock"},
        {"TCOM", "C"},
        {"TRCK", "1/9"},
        {"TENC", "P"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TextFramesFor(row.fields, "P"), row.frames);
  }
}

TEST_F(EncodeJobTest, RelativeMp3NamesAreTakenAgainstTheWavsFolder) {
  EXPECT_EQ(Mp3PathFor("/music/a/x.wav", "x.mp3"), fs::path("/music/a/x.mp3"));
  EXPECT_EQ(Mp3PathFor("/music/a/x.wav", "../b/x.mp3"), fs::path("/music/b/x.mp3"));
  EXPECT_EQ(Mp3PathFor("/music/a/x.wav", "/elsewhere/x.mp3"), fs::path("/elsewhere/x.mp3"));
  EXPECT_EQ(Mp3PathFor("x.wav", "x.mp3"), fs::current_path() / "x.mp3");
}

TEST_F(EncodeJobTest, CancelFromAnEventKeepsTheEarlierMp3) {
  const fs::path wav = Wav(4.0);
  std::ofstream(dir_ / "out.mp3") << "earlier";
  EncodeJob run(OneFile(wav, "out.mp3"));
  run.OnProgress = [&](std::uint16_t percent) {
    if (percent >= 20) run.Cancel();
  };
  bool tagged = false;
  run.OnEndProcess = [&] { tagged = true; };
  EXPECT_EQ(run.RunOne(), Outcome::Cancelled);
  EXPECT_FALSE(tagged) << "a cancel raises no further event";
  EXPECT_EQ(common::ReadWholeFile(dir_ / "out.mp3"), "earlier");
  EXPECT_EQ(Names(), (std::set<std::string>{"in.wav", "out.mp3"}));
}

TEST_F(EncodeJobTest, FailuresNameTheFileAndLeaveNothing) {
  const fs::path wav = Wav(0.5);
  std::ofstream(dir_ / "not.wav") << "<html>not audio</html>";
  struct Row {
    const char* name;
    fs::path wav;
    std::string mp3;
    std::string message;
  };
  const Row rows[] = {
      {"missing WAV", dir_ / "none.wav", "x.mp3", "none.wav"},
      {"same file in and out", wav, wav.string(), "same file"},
      {"missing folder", wav, (dir_ / "gone" / "x.mp3").string(), "Cannot create \"" + (dir_ / "gone").string()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto before = Names();
    EncodeJob run(OneFile(row.wav, row.mp3));
    try {
      run.RunOne();
      ADD_FAILURE() << "no error";
    } catch (const JobError& error) {
      EXPECT_NE(std::string(error.what()).find(row.message), std::string::npos) << error.what();
    }
    EXPECT_EQ(Names(), before);
  }
}

// Where the folder takes no new file but the MP3 itself may be written, the
// MP3 is rewritten in place, as a user without rights on the folder expects.
// Root may write anywhere, so the run happens in a child that is not root.
TEST_F(EncodeJobTest, FolderThatRefusesNewFilesFallsBackToTheMp3Itself) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
  const fs::path wav = Wav(0.5);
  const fs::path mp3 = dir_ / "out.mp3";
  std::ofstream(mp3) << "earlier";
  ASSERT_EQ(::chown(mp3.c_str(), support::kNobody, support::kNobody), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(wav.c_str(), 0644), 0);
  const int result = support::RunAsNobody([&] {
    EncodeJob run(OneFile(wav, mp3.string(), {.Title = "In place"}));
    return run.RunOne() == Outcome::Finished ? 0 : 1;
  });
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Names(), (std::set<std::string>{"in.wav", "out.mp3"}));
  id3::TID3Engine tag;
  tag.SetFileName(mp3);
  tag.SetActive(true);
  EXPECT_EQ(tag.GetTextFrame("TIT2"), "In place");
}

TEST_F(EncodeJobTest, QueueOnSeveralThreadsTagsEveryFileAndReportsInOrder) {
  JobOrder order;
  order.Encoder.Bitrate = 128;
  order.Workers = 3;
  order.EncodedBy = "P";
  for (int i = 1; i <= 5; ++i) {
    const std::string name = "t" + std::to_string(i);
    order.Files.push_back({Wav(0.3 * i, name + ".wav").string(), name + ".mp3",
                          {.Title = name, .Track = std::to_string(i) + "/5"}});
  }
  // A file that cannot be read fails on its own; the others go on.
  order.Files.push_back({(dir_ / "bad.wav").string(), "bad.mp3", {}});
  EncodeJob run(std::move(order));
  std::atomic<int> inHandler = 0;
  bool overlapped = false;
  std::vector<int> percents;
  int begins = 0;
  std::set<std::size_t> started, ended;
  const auto enter = [&] { overlapped |= inHandler.fetch_add(1) != 0; };
  const auto leave = [&] { inHandler.fetch_sub(1); };
  run.OnBeginProcess = [&] { enter(); ++begins; leave(); };
  run.OnProgress = [&](std::uint16_t p) { enter(); percents.push_back(p); leave(); };
  run.OnFileBegin = [&](std::size_t i) { enter(); started.insert(i); leave(); };
  run.OnFileEnd = [&](std::size_t i, const FileResult&) { enter(); ended.insert(i); leave(); };
  const Summary summary = run.Run();

  EXPECT_FALSE(overlapped) << "two handlers ran at once";
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(started.size(), 6u);
  EXPECT_EQ(ended.size(), 6u);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << "the whole job's progress went back";
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_EQ(summary.State, Outcome::Failed);
  EXPECT_EQ(summary.Count(Outcome::Finished), 5);
  ASSERT_EQ(summary.Files[5].State, Outcome::Failed);
  EXPECT_NE(summary.Files[5].Error.find("bad.wav"), std::string::npos) << summary.Files[5].Error;
  EXPECT_FALSE(fs::exists(dir_ / "bad.mp3"));
  for (int i = 1; i <= 5; ++i) {
    id3::TID3Engine tag;
    tag.SetFileName(dir_ / ("t" + std::to_string(i) + ".mp3"));
    tag.SetActive(true);
    EXPECT_EQ(tag.GetTextFrame("TIT2"), "t" + std::to_string(i));
    EXPECT_EQ(tag.GetTextFrame("TRCK"), std::to_string(i) + "/5");
  }
}

TEST_F(EncodeJobTest, CancelMidQueueKeepsFinishedFilesAndLeavesNoPartOfTheOthers) {
  JobOrder order;
  order.Encoder.Bitrate = 128;
  order.Workers = 2;
  for (int i = 0; i < 6; ++i) order.Files.push_back({Wav(i < 2 ? 0.2 : 5.0, "q" + std::to_string(i) + ".wav").string(), "q" + std::to_string(i) + ".mp3", {}});
  EncodeJob run(std::move(order));
  int finished = 0;
  run.OnFileEnd = [&](std::size_t, const FileResult& r) {
    if (r.State == Outcome::Finished && ++finished == 2) run.Cancel();
  };
  const Summary summary = run.Run();
  EXPECT_EQ(summary.State, Outcome::Cancelled);
  std::set<std::string> expected;
  for (int i = 0; i < 6; ++i) {
    expected.insert("q" + std::to_string(i) + ".wav");
    if (summary.Files[i].State == Outcome::Finished) expected.insert("q" + std::to_string(i) + ".mp3");
  }
  EXPECT_GE(summary.Count(Outcome::Finished), 2);
  EXPECT_LT(summary.Count(Outcome::Finished), 6);
  EXPECT_EQ(Names(), expected) << "a cancelled file left something, or a finished one went";
}

}  // namespace
}  // namespace job
