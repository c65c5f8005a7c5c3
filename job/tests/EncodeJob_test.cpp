// The job without a window: a snapshot in, a tagged MP3 out, and the ways a
// run can end without one, over the real encoder library from the build.
#include "job/EncodeJob.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <chrono>
#include <set>
#include <thread>

#include "common/FileIO.h"
#include "encoder/Lame_dll.h"
#include "id3/ID3Engine.h"
#include "imaging/Bitmap.h"
#include "tests/support/FileSizeLimit.h"
#include "imaging/Jpeg.h"
#include "job/Verify.h"
#include "job/tests/EncoderFolder.h"
#include "tests/support/Peers.h"
#include "tests/support/WavBuilder.h"

namespace job {
namespace {

namespace fs = std::filesystem;

class EncodeJobTest : public EncoderFolder {
 protected:
  // Writes a test tone into the test's folder and returns its path. A second call with the same
  // name replaces the first file.
  fs::path Wav(double seconds = 1.0, const std::string& name = "in.wav") {
    support::WriteFile(dir_ / name, support::ToneWav(seconds));
    return dir_ / name;
  }
  // Builds the smallest useful order. The braces fill WAV, MP3 and tags in that order, and the MP3
  // name may be relative, in which case it is taken against the WAV's folder.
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
  // Runs of progress events are folded into one entry, because their number depends on the length
  // of the audio. back() needs a non-empty list, which holds as long as the begin event comes
  // first.
  run.OnProgress = [&](std::uint16_t) {
    if (events.back() != "progress") events.push_back("progress");
  };
  run.OnEndProcess = [&] { events.push_back("end"); };
  EXPECT_EQ(run.RunOne(), Outcome::Finished);
  EXPECT_EQ(events, (std::vector<std::string>{"begin", "progress", "end"}));
  // The exact content of the folder, so a side file left behind would fail the test as well.
  EXPECT_EQ(Names(), (std::set<std::string>{"in.wav", "out.mp3"}));

  // The tag is read back from the finished file, so these checks cover what was written and not
  // just what was planned.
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
  // ID3v2.4 goes with picture type 0, a progressive JPEG and no trailer; ID3v2.3 with type 3
  // (front cover), a JPEG that is not progressive, and a trailer.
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
    // An ID3v2 tag starts with "ID3", and the byte after it is the major version.
    EXPECT_EQ(file[3], row.version);
    // An ID3v1 trailer is the last 128 bytes of a file and starts with "TAG". The comparison gives
    // a bool, which must equal the row's flag, so an unwanted trailer fails too.
    EXPECT_EQ(std::string(file.end() - 128, file.end() - 125) == "TAG", row.trailer);
    id3::TID3Engine tag;
    tag.SetFileName(dir_ / "out.mp3");
    tag.SetActive(true);
    // Spare room inside the tag lets a later edit grow it without moving the audio behind it.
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
  // The last row fills TagFields by position, so it depends on the order of that struct's fields.
  // The year is planned twice because TextFramesFor is not told the format. "comment" is set and
  // yet gives no entry here, since this list holds text frames and a comment is another kind of
  // frame.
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
    // Compared as a list, so the order of the frames counts as well as their content.
    EXPECT_EQ(TextFramesFor(row.fields, "P"), row.frames);
  }
}

TEST_F(EncodeJobTest, RelativeMp3NamesAreTakenAgainstTheWavsFolder) {
  EXPECT_EQ(Mp3PathFor("/music/a/x.wav", "x.mp3"), fs::path("/music/a/x.mp3"));
  // The ".." is resolved in the result: /music/a and ../b/x.mp3 give /music/b/x.mp3.
  EXPECT_EQ(Mp3PathFor("/music/a/x.wav", "../b/x.mp3"), fs::path("/music/b/x.mp3"));
  EXPECT_EQ(Mp3PathFor("/music/a/x.wav", "/elsewhere/x.mp3"), fs::path("/elsewhere/x.mp3"));
  // A WAV name without a folder is taken against the current folder, and the result is absolute.
  EXPECT_EQ(Mp3PathFor("x.wav", "x.mp3"), fs::current_path() / "x.mp3");
}

TEST_F(EncodeJobTest, CancelFromAnEventKeepsTheEarlierMp3) {
  // Four seconds, so that much is left to encode when the cancel comes at 20 percent.
  const fs::path wav = Wav(4.0);
  // The unnamed stream closes at the end of the statement, so the text is on disk before the run
  // starts.
  std::ofstream(dir_ / "out.mp3") << "earlier";
  EncodeJob run(OneFile(wav, "out.mp3"));
  run.OnProgress = [&](std::uint16_t percent) {
    // Cancel is called from inside a handler, so it must not wait for that handler to return.
    if (percent >= 20) run.Cancel();
  };
  bool tagged = false;
  run.OnEndProcess = [&] { tagged = true; };
  EXPECT_EQ(run.RunOne(), Outcome::Cancelled);
  EXPECT_FALSE(tagged) << "a cancel raises no further event";
  // The new MP3 may take this name only once it is complete, so a cancel finds the old content
  // untouched.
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
  // Three failures at different points: the input cannot be read, the output would overwrite the
  // input, and the output's folder does not exist. None of them may leave a file behind.
  const Row rows[] = {
      {"missing WAV", dir_ / "none.wav", "x.mp3", "none.wav"},
      {"same file in and out", wav, wav.string(), "same file"},
      {"missing folder", wav, (dir_ / "gone" / "x.mp3").string(), "Cannot create \"" + (dir_ / "gone").string()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Taken before each run, so the check at the end holds for whatever the folder contains by
    // then.
    const auto before = Names();
    EncodeJob run(OneFile(row.wav, row.mp3));
    try {
      // RunOne reports a failure by throwing JobError, where Run puts it into the Summary. The
      // next line is reached if nothing was thrown.
      run.RunOne();
      ADD_FAILURE() << "no error";
    } catch (const JobError& error) {
      EXPECT_NE(std::string(error.what()).find(row.message), std::string::npos) << error.what();
    }
    EXPECT_EQ(Names(), before);
  }
}

// Where the folder takes no new file but the MP3 itself may be written, the
// MP3 is rewritten in place, as a user without rights on the folder expects:
// built whole first, so a cancel or a failure at any point leaves the
// earlier MP3 exactly as it was, and the same file (its inode) takes the
// new bytes. Root may write anywhere, so the run happens in a child that is
// not root.
TEST_F(EncodeJobTest, FolderThatRefusesNewFilesFallsBackToTheMp3Itself) {
  // Giving the MP3 to another user and running as that user both need root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
  const fs::path wav = Wav(3.0);
  const fs::path mp3 = dir_ / "out.mp3";
  // With 0755 the other user can enter the folder and read the WAV but cannot create a file there.
  // The MP3 is handed over below, so it is the one thing that user may write.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(wav.c_str(), 0644), 0);
  struct Row {
    const char* name;
    int cancelAt;  // percent; -1 for never
    // Runs inside the child process, so a hook set here is gone when the next row starts.
    std::function<void()> arm = [] {};
    Outcome outcome;
  };
  // The middle row cuts the built file to 100 bytes just before it is verified, so verification
  // has to fail while the earlier MP3 is still whole.
  const Row rows[] = {
      {"cancelled while encoding", 30, [] {}, Outcome::Cancelled},
      {"failed verify", -1, [] { testing::SetBeforeVerify([](const fs::path& f) { fs::resize_file(f, 100); }); },
       Outcome::Failed},
      {"finished", -1, [] {}, Outcome::Finished},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row starts from the same short text, since the row before may have changed it. The
    // first pass creates the file, and later ones truncate it.
    std::ofstream(mp3) << "earlier";
    ASSERT_EQ(::chown(mp3.c_str(), support::kNobody, support::kNobody), 0);
    // Taken after the file was prepared, so its inode is the one the job finds.
    struct stat before {};
    ASSERT_EQ(::stat(mp3.c_str(), &before), 0);
    const int result = support::RunAsNobody([&] {
      row.arm();
      JobOrder order = OneFile(wav, mp3.string(), {.Title = "In place"});
      // Needed for the row that fails verification: without it the damaged file would not be
      // looked at.
      order.Encoder.Verify = true;
      EncodeJob run(std::move(order));
      run.OnProgress = [&](std::uint16_t percent) {
        if (row.cancelAt >= 0 && percent >= row.cancelAt) run.Cancel();
      };
      // Run rather than RunOne, so a failure comes back as a state. The outcome crosses from the
      // child to the parent as a plain int.
      return static_cast<int>(run.Run().State);
    });
    EXPECT_EQ(result, static_cast<int>(row.outcome));
    EXPECT_EQ(Names(), (std::set<std::string>{"in.wav", "out.mp3"}));
    struct stat after {};
    ASSERT_EQ(::stat(mp3.c_str(), &after), 0);
    // Putting a new file in place by renaming would change the inode. The same number shows that
    // the existing file itself was rewritten.
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (row.outcome != Outcome::Finished) {
      EXPECT_EQ(common::ReadWholeFile(mp3), "earlier");
      continue;
    }
    id3::TID3Engine tag;
    tag.SetFileName(mp3);
    tag.SetActive(true);
    EXPECT_EQ(tag.GetTextFrame("TIT2"), "In place");
  }
}

TEST_F(EncodeJobTest, QueueOnSeveralThreadsTagsEveryFileAndReportsInOrder) {
  JobOrder order;
  order.Encoder.Bitrate = 128;
  // Fewer workers than files, so that files have to wait and the queue is really used.
  order.Workers = 3;
  order.EncodedBy = "P";
  // Lengths from 0.3 s to 1.5 s make the files end at different times, which gives overlapping
  // events a chance to show.
  for (int i = 1; i <= 5; ++i) {
    const std::string name = "t" + std::to_string(i);
    order.Files.push_back({Wav(0.3 * i, name + ".wav").string(), name + ".mp3",
                          {.Title = name, .Track = std::to_string(i) + "/5"}});
  }
  // A file that cannot be read fails on its own; the others go on.
  order.Files.push_back({(dir_ / "bad.wav").string(), "bad.mp3", {}});
  EncodeJob run(std::move(order));
  // Counts the handlers running at this moment. It is atomic because it must stay right even if
  // two of them do overlap.
  std::atomic<int> inHandler = 0;
  // This and the containers below are not locked: they rely on the handlers running one at a time,
  // which is the rule under test.
  bool overlapped = false;
  std::vector<int> percents;
  int begins = 0;
  std::set<std::size_t> started, ended;
  // fetch_add returns the count before the call, so anything but 0 means another handler is still
  // inside.
  const auto enter = [&] { overlapped |= inHandler.fetch_add(1) != 0; };
  const auto leave = [&] { inHandler.fetch_sub(1); };
  run.OnBeginProcess = [&] { enter(); ++begins; leave(); };
  run.OnProgress = [&](std::uint16_t p) { enter(); percents.push_back(p); leave(); };
  run.OnFileBegin = [&](std::size_t i) { enter(); started.insert(i); leave(); };
  run.OnFileEnd = [&](std::size_t i, const FileResult&) { enter(); ended.insert(i); leave(); };
  // Run returns when the whole queue has ended, so the results can be read here without locking.
  const Summary summary = run.Run();

  EXPECT_FALSE(overlapped) << "two handlers ran at once";
  EXPECT_EQ(begins, 1);
  // The unreadable file is among the six: it begins and ends like the others and fails in between.
  EXPECT_EQ(started.size(), 6u);
  EXPECT_EQ(ended.size(), 6u);
  // Equal neighbours are fine; a step back is not.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << "the whole job's progress went back";
  ASSERT_FALSE(percents.empty());
  // The job's progress reaches 100 even though one file failed.
  EXPECT_EQ(percents.back(), 100);
  // One failed file is enough to make the whole job Failed, although the other five are finished.
  EXPECT_EQ(summary.State, Outcome::Failed);
  EXPECT_EQ(summary.Count(Outcome::Finished), 5);
  // Results stand in the order of the order's files, whichever worker took them, so index 5 is the
  // file that cannot be read.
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
  // Two files of 0.2 s and four of 5 s: with two workers the short ones end first, and the cancel
  // meets the long ones while they are being encoded.
  for (int i = 0; i < 6; ++i) order.Files.push_back({Wav(i < 2 ? 0.2 : 5.0, "q" + std::to_string(i) + ".wav").string(), "q" + std::to_string(i) + ".mp3", {}});
  EncodeJob run(std::move(order));
  int finished = 0;
  run.OnFileEnd = [&](std::size_t, const FileResult& r) {
    // Testing for exactly 2 makes the call once, even if another file finishes after the cancel.
    if (r.State == Outcome::Finished && ++finished == 2) run.Cancel();
  };
  const Summary summary = run.Run();
  EXPECT_EQ(summary.State, Outcome::Cancelled);
  std::set<std::string> expected;
  // How many files finish beyond the second depends on timing, so the expected names are built
  // from the summary rather than fixed.
  for (int i = 0; i < 6; ++i) {
    expected.insert("q" + std::to_string(i) + ".wav");
    if (summary.Files[i].State == Outcome::Finished) expected.insert("q" + std::to_string(i) + ".mp3");
  }
  // Together these bounds say that the cancel kept what was done and did stop something.
  EXPECT_GE(summary.Count(Outcome::Finished), 2);
  EXPECT_LT(summary.Count(Outcome::Finished), 6);
  EXPECT_EQ(Names(), expected) << "a cancelled file left something, or a finished one went";
}

// A pause holds every file between chunks: while it lasts no file finishes
// and no MP3 takes its name; Resume lets the run end, Cancel ends it there.
TEST_F(EncodeJobTest, PauseHoldsEveryFileUntilResumedOrCancelled) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled while paused" : "resumed");
    // The second pass starts with an empty folder; otherwise the MP3s of the resumed run would be
    // taken for its own.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    JobOrder order;
    order.Encoder.Bitrate = 128;
    order.Workers = 2;
    for (int i = 0; i < 3; ++i)
      order.Files.push_back({Wav(2.0, "p" + std::to_string(i) + ".wav").string(), "p" + std::to_string(i) + ".mp3", {}});
    EncodeJob run(std::move(order));
    // Atomic because this thread reads it while the job's threads are still running.
    std::atomic<int> ended = 0;
    std::atomic<bool> paused = false;
    run.OnFileProgress = [&](std::size_t, std::uint16_t percent) {
      // Several files pass 10 percent, and more than one report may come. exchange returns the old
      // value, so just the first one calls Pause.
      if (percent >= 10 && !paused.exchange(true)) run.Pause();
    };
    run.OnFileEnd = [&](std::size_t, const FileResult&) { ++ended; };
    // Run does not return while the job is paused, so it gets a thread of its own and this one is
    // free to look and then to resume.
    std::thread runner([&] {
      const Summary summary = run.Run();
      EXPECT_EQ(summary.State, cancel ? Outcome::Cancelled : Outcome::Finished);
      if (cancel) {
      EXPECT_EQ(summary.Count(Outcome::Finished), 0);
    }
    });
    while (!paused) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The flag is set just before Pause is called. The wait covers that gap, and gives a file that
    // is not held time to end and be caught by the checks below.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_TRUE(run.Paused());
    EXPECT_EQ(ended, 0) << "a file ended while the job was paused";
    for (const auto& e : fs::directory_iterator(dir_)) EXPECT_NE(e.path().extension(), ".mp3");
    // Phase is asked from outside the job while it runs, as a window would do.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NE(run.Phase(i), FilePhase::Done);
    // Cancel must also wake the workers held by the pause, or the join below would wait forever.
    if (cancel) run.Cancel();
    else run.Resume();
    runner.join();
    std::set<std::string> expected;
    for (int i = 0; i < 3; ++i) {
      expected.insert("p" + std::to_string(i) + ".wav");
      if (!cancel) expected.insert("p" + std::to_string(i) + ".mp3");
    }
    EXPECT_EQ(Names(), expected);
    // The two workers had taken files 0 and 1, which end as Done even when cancelled. File 2 was
    // not begun, so after a cancel it stays Waiting.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(run.Phase(i), cancel && i == 2 ? FilePhase::Waiting : FilePhase::Done);
  }
}

// The window knows a file is being tagged from its phase and the event; a
// cancel from that moment keeps the file, since its audio is complete.
TEST_F(EncodeJobTest, TaggingIsAPhaseAndACancelThenKeepsTheFile) {
  std::ofstream(dir_ / "out.mp3") << "earlier";
  TagFields tags;
  tags.Title = "Kept";
  EncodeJob run(OneFile(Wav(0.5), "out.mp3", tags));
  std::vector<std::string> events;
  // Each handler notes the phase it sees; a "?" in the list marks a phase that was not set before
  // its event was raised.
  run.OnFileBegin = [&](std::size_t i) { events.push_back(run.Phase(i) == FilePhase::Encoding ? "encoding" : "?"); };
  run.OnEndProcess = [&] { events.push_back("end"); };
  run.OnFileTagging = [&](std::size_t i) {
    events.push_back(run.Phase(i) == FilePhase::Tagging ? "tagging" : "?");
    // Comes after the audio is complete but before the tag is done, the moment at which a cancel
    // has nothing left to stop.
    run.Cancel();
  };
  run.OnFileEnd = [&](std::size_t i, const FileResult&) { events.push_back(run.Phase(i) == FilePhase::Done ? "done" : "?"); };
  const Summary summary = run.Run();
  EXPECT_EQ(summary.Files[0].State, Outcome::Finished);
  EXPECT_EQ(summary.State, Outcome::Finished) << "the cancel cancelled nothing";
  // The end of encoding is announced before tagging begins, and the file's own end event comes
  // last.
  EXPECT_EQ(events, (std::vector<std::string>{"encoding", "end", "tagging", "done"}));
  id3::TID3Engine tag;
  tag.SetFileName(dir_ / "out.mp3");
  tag.SetActive(true);
  EXPECT_EQ(tag.GetTextFrame("TIT2"), "Kept");
}

// A full disk fails the file being written, naming its MP3 and the system's
// reason, and stops the queue: the files after it are not started, and no
// side file is left.
TEST_F(EncodeJobTest, FullDiskStopsTheQueueNamingTheMp3AndTheCause) {
  // No number of workers is set here. The checks below depend on f0 being the one file started
  // when the disk fills.
  JobOrder order;
  order.Encoder.Bitrate = 128;
  for (int i = 0; i < 4; ++i)
    order.Files.push_back({Wav(3.0, "f" + std::to_string(i) + ".wav").string(), "f" + std::to_string(i) + ".mp3", {}});
  EncodeJob run(std::move(order));
  Summary summary;
  {
    // The limit holds inside this block, so it covers the run and is lifted before the checks.
    support::FileSizeLimit limit(20000);  // a 3 s MP3 at 128 kbit/s is about 48 kB
    summary = run.Run();
  }
  EXPECT_EQ(summary.State, Outcome::Failed);
  ASSERT_EQ(summary.Files[0].State, Outcome::Failed);
  const std::string error = summary.Files[0].Error;
  EXPECT_NE(error.find((dir_ / "f0.mp3").string()), std::string::npos) << error;
  // The system's own text for a write beyond the size limit, passed on to the user unchanged.
  EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  // The job as a whole gives the same reason as the file that stopped it.
  EXPECT_EQ(summary.Stopped, error);
  EXPECT_EQ(summary.NotStarted(), 3);
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(summary.Files[i].Started);
  std::set<std::string> inputs;
  for (int i = 0; i < 4; ++i) inputs.insert("f" + std::to_string(i) + ".wav");
  // Neither the half-written MP3 nor a side file remains beside the inputs.
  EXPECT_EQ(Names(), inputs);
}

// Whatever a handler throws is the failure of the file it came during; the
// other files and the process go on.
TEST_F(EncodeJobTest, AThrowingHandlerFailsItsFileOnly) {
  struct Row {
    const char* name;
    // Sets one handler on the job, which throws for file 1 and leaves files 0 and 2 alone.
    std::function<void(EncodeJob&)> wire;
    const char* error;
  };
  // The last row throws an int, which has no what(), so a fixed message has to take its place.
  const Row rows[] = {
      {"OnFileBegin", [](EncodeJob& r) { r.OnFileBegin = [](std::size_t i) { if (i == 1) throw std::runtime_error("begin broke"); }; },
       "begin broke"},
      {"OnFileProgress", [](EncodeJob& r) { r.OnFileProgress = [](std::size_t i, std::uint16_t) { if (i == 1) throw std::runtime_error("progress broke"); }; },
       "progress broke"},
      {"OnFileEnd with no std::exception", [](EncodeJob& r) { r.OnFileEnd = [](std::size_t i, const FileResult&) { if (i == 1) throw 42; }; },
       "an event handler failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    JobOrder order;
    order.Encoder.Bitrate = 128;
    order.Workers = 2;
    for (int i = 0; i < 3; ++i)
      order.Files.push_back({Wav(0.3, "h" + std::to_string(i) + ".wav").string(), "h" + std::to_string(i) + ".mp3", {}});
    EncodeJob run(std::move(order));
    row.wire(run);
    // Must return normally. An exception that left a worker thread would end the whole process.
    const Summary summary = run.Run();
    EXPECT_EQ(summary.State, Outcome::Failed);
    EXPECT_EQ(summary.Files[0].State, Outcome::Finished);
    // File 2 comes after the failing one and still finishes, unlike the files behind a full disk.
    EXPECT_EQ(summary.Files[2].State, Outcome::Finished);
    // In the OnFileEnd row the work was already over, and the file is counted as failed all the
    // same.
    ASSERT_EQ(summary.Files[1].State, Outcome::Failed);
    EXPECT_NE(summary.Files[1].Error.find(row.error), std::string::npos) << summary.Files[1].Error;
    for (const auto& e : fs::directory_iterator(dir_)) EXPECT_NE(e.path().extension(), ".part");
  }
}

// The cover is made once before any file; a side copy that cannot be
// written is a note, and every MP3 still gets the picture.
TEST_F(EncodeJobTest, ACoverCopyThatCannotBeWrittenIsANote) {
  JobOrder order;
  order.Encoder.Bitrate = 128;
  order.Cover = imaging::Bitmap(40, 30);
  // The folder is not there, so writing the copy has to fail while the cover itself is good.
  order.CoverCopyFile = (dir_ / "missing folder" / "APIC.jpg").string();
  order.Files.push_back({Wav(0.3, "c0.wav").string(), "c0.mp3", {}});
  order.Files.push_back({Wav(0.3, "c1.wav").string(), "c1.mp3", {}});
  EncodeJob run(std::move(order));
  const Summary summary = run.Run();
  EXPECT_EQ(summary.State, Outcome::Finished);
  // The trouble is reported in Note, naming the file, and the job's state stays Finished.
  EXPECT_NE(summary.Note.find("APIC.jpg"), std::string::npos) << summary.Note;
  for (const char* mp3 : {"c0.mp3", "c1.mp3"}) {
    id3::TID3Engine tag;
    tag.SetFileName(dir_ / mp3);
    tag.SetActive(true);
    // One picture in each MP3: the second file gets it too, and neither gets it twice.
    EXPECT_EQ(tag.FrameCount("APIC"), 1) << mp3;
  }
}

// A folder named as the MP3 of one WAV means the WAV's name in that folder,
// known before anything is encoded.
TEST_F(EncodeJobTest, AFolderAsTheMp3NameTakesTheWavsName) {
  // Made first, because the name "out" by itself does not show whether a folder or a file is
  // meant.
  fs::create_directories(dir_ / "out");
  // An absolute path, the same with a slash at the end, and a name relative to the WAV's folder
  // must all lead to one result.
  for (const std::string& mp3 : {(dir_ / "out").string(), (dir_ / "out").string() + "/", std::string("out")}) {
    SCOPED_TRACE(mp3);
    EXPECT_EQ(Mp3PathFor(dir_ / "in.wav", mp3), dir_ / "out/in.mp3");
  }
  EncodeJob run(OneFile(Wav(0.3), "out"));
  EXPECT_EQ(run.RunOne(), Outcome::Finished);
  // The run must use the same rule as Mp3PathFor, so the file lands inside the folder.
  EXPECT_TRUE(fs::is_regular_file(dir_ / "out/in.mp3"));
}

// The tag is written before the audio and the audio once: behind the tag
// stand exactly the bytes of the untagged file, Info frame included.
TEST_F(EncodeJobTest, TheTagGoesInFrontOfTheAudioWrittenOnce) {
  // Both runs read this one WAV with the same settings, so their audio can be compared byte by
  // byte.
  const fs::path wav = Wav(1.0);
  TagFields tags;
  tags.Title = "Front";
  EncodeJob tagged(OneFile(wav, "tagged.mp3", tags));
  ASSERT_EQ(tagged.RunOne(), Outcome::Finished);
  JobOrder plainOrder = OneFile(wav, "plain.mp3");
  // The one difference between the two orders.
  plainOrder.WriteTag = false;
  EncodeJob plain(std::move(plainOrder));
  ASSERT_EQ(plain.RunOne(), Outcome::Finished);
  const auto a = support::ReadFileBytes(dir_ / "tagged.mp3");
  const auto b = support::ReadFileBytes(dir_ / "plain.mp3");
  // ASSERT also protects the next line, which steps back from the end of the tagged file by the
  // length of the plain one.
  ASSERT_GT(a.size(), b.size());
  EXPECT_TRUE(std::equal(b.begin(), b.end(), a.end() - static_cast<std::ptrdiff_t>(b.size())));
  EXPECT_EQ(std::string(a.begin(), a.begin() + 3), "ID3");
  // The Info frame sits at the start of the audio, so 4096 bytes are enough to find it; min keeps
  // the range inside a shorter file. The marker reads "Info" for a constant bit rate and "Xing"
  // for a variable one.
  const std::string bytes(b.begin(), b.begin() + std::min<std::size_t>(b.size(), 4096));
  EXPECT_TRUE(bytes.find("Info") != std::string::npos || bytes.find("Xing") != std::string::npos)
      << "the first frame carries the Info frame";
}

}  // namespace
}  // namespace job
