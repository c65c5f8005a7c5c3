// The command-line front end as a user runs it: its forms and options, exit
// statuses and summary, the tags of a batch, and Ctrl-C in the middle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <vector>
#include <map>
#include <random>
#include <sstream>
#include <set>
#include <thread>

#include "common/FileIO.h"
#include "id3/ID3Engine.h"
#include "tests/support/Peers.h"
#include "tests/support/WavBuilder.h"

namespace {

namespace fs = std::filesystem;
using support::Quote;

// Runs the built wav2mp3 as a separate process inside a temporary folder and judges it by exit
// status, printed text and the files it leaves. The helpers write inputs, read back tags and list
// folders.
class Wav2mp3Test : public support::TempFolder {
 protected:
  // The arguments reach the shell as they are, so a test can use quotes, redirections and pipes,
  // and has to escape a space in a name. Relative names resolve in dir_. When `args` ends in a
  // pipe, the status is that of the last command in it, not of wav2mp3.
  support::CommandResult Run(const std::string& args) {
    return support::RunCommand("cd " + Quote(dir_) + " && " + Quote(support::BinDir() / "wav2mp3") + " " + args);
  }
  // Writes a tone as a WAV and creates the folders in its name, so "Live/CD2/02 Song.wav" works in
  // an empty folder. The samples are made as two channels at 44100 Hz, which the default WavShape
  // has to describe as well. An empty title leaves the shape's title empty.
  fs::path Wav(const std::string& name, double seconds = 0.3, const std::string& title = "") {
    support::WavShape shape;
    shape.title = title;
    const auto frames = static_cast<std::size_t>(seconds * shape.sampleRate);
    const fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    support::WriteFile(path, support::MakeWav(shape, support::SamplesToBytes(support::Tone(frames, 2, 44100))));
    return path;
  }
  // Opens the MP3 afresh on each call, so it reports what is on disk now. The tests take an empty
  // string to mean that the frame is not there.
  static std::string Frame(const fs::path& mp3, const char* id) {
    id3::TID3Engine tag;
    tag.SetFileName(mp3);
    tag.SetActive(true);
    return tag.GetTextFrame(id);
  }
  // image/Album.cue: two tracks of image/Album.wav (two seconds).
  void AlbumSheet() {
    // Cue times are minutes, seconds and frames, so 00:01:00 is one second and the two tracks
    // split the two-second image in half. The sheet names the WAV without a folder, so both have
    // to lie in image/.
    Wav("image/Album.wav", 2.0);
    const std::string sheet = "PERFORMER \"Band\"\nTITLE \"Album\"\nFILE \"Album.wav\" WAVE\n"
                              "TRACK 01 AUDIO\nTITLE \"First\"\nINDEX 01 00:00:00\n"
                              "TRACK 02 AUDIO\nTITLE \"Second\"\nINDEX 01 00:01:00\n";
    support::WriteFile(dir_ / "image/Album.cue", common::Bytes(sheet.begin(), sheet.end()));
  }
  // Lists regular files below `root` by relative path. Empty folders do not show, but a leftover
  // side file does, and the sorted set makes a comparison independent of the order in which the
  // folder is read.
  std::set<std::string> Tree(const fs::path& root) const {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) names.insert(fs::relative(e.path(), root).string());
    return names;
  }
};

TEST_F(Wav2mp3Test, UsageErrorsExitWithTwoAndSayWhy) {
  // Both inputs exist, so a row that names them fails for its options and not for want of a file.
  Wav("a.wav");
  Wav("b.wav");
  struct Row {
    const char* args;
    const char* message;
  };
  // Rows without an input, with an unknown option, with a bad or absent value, and with options
  // that cannot work together. The standard-stream rows are refused because measuring and
  // verifying need an input that can be read again or an MP3 that is a file.
  const Row rows[] = {
      {"", "no input"},
      {"--frobnicate a.wav", "unknown option --frobnicate"},
      {"-j 0 a.wav", "-j 0: give a number of jobs, 1 or more"},
      {"-b fast a.wav x.mp3", "-b fast: give the bit rate in kbit/s"},
      {"-q best a.wav x.mp3", "-q best: quality is 0 to 9, or normal, high, low or voice"},
      {"--replaygain loud a.wav x.mp3", "--replaygain loud: give track, album or off"},
      {"a.wav x.mp3 --replaygain", "--replaygain needs a value"},
      {"--title T a.wav b.wav", "--title names one file's title"},
      {"a.wav --artist", "--artist needs a value"},
      {"-b 100 a.wav x.mp3", "-b 100: MPEG-1 bit rates are 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224"},
      {"-2 -b 192 a.wav x.mp3", "-b 192: MPEG-2 bit rates are 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144"},
      {"-V 12 a.wav x.mp3", "-V 12: VBR quality is 0 (best) to 9"},
      {"- a.wav b.wav", "- (standard input or output) belongs to the form IN OUT"},
      {"--replaygain track - x.mp3", "--replaygain measures the input before the MP3 is written"},
      {"--verify - x.mp3", "--verify compares the MP3 with its input"},
      {"--verify a.wav -", "--verify checks the MP3 before it takes its name"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    const auto r = Run(row.args);
    EXPECT_EQ(r.status, 2) << r.out;
    // Looked for as a substring, so a row may give just the start of a long message, as the
    // bit-rate lists do.
    EXPECT_NE(r.out.find(row.message), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("usage: wav2mp3"), std::string::npos);
  }
  // One check after the loop is enough, since x.mp3 is the output name in the rows that give one
  // and nothing removes it in between.
  EXPECT_FALSE(fs::exists(dir_ / "x.mp3"));
}

TEST_F(Wav2mp3Test, OneFileAndAnMp3NameWritesTheEncodersMp3Untagged) {
  Wav("a.wav");
  auto r = Run("-b 128 a.wav out.mp3");
  ASSERT_EQ(r.status, 0) << r.out;
  // The captured output includes error text, as the usage test above relies on, so an empty string
  // also means no warnings.
  EXPECT_EQ(r.out, "") << "one file says nothing on success";
  const auto bytes = support::ReadFileBytes(dir_ / "out.mp3");
  ASSERT_GT(bytes.size(), 4u);
  EXPECT_EQ(bytes[0], 0xFF) << "no tag before the first frame";

  // A tag option tags it.
  r = Run("--artist Band a.wav tagged.mp3");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Frame(dir_ / "tagged.mp3", "TPE1"), "Band");
  // One tag option does not bring in the others: the title stays out instead of falling back to
  // the file name, as it does in a batch.
  EXPECT_EQ(Frame(dir_ / "tagged.mp3", "TIT2"), "");

  // A file the probe refuses is named, and nothing is written.
  std::ofstream(dir_ / "page.wav") << "<html><body>not audio</body></html>\n";
  // Refused input ends with status 1, which keeps it apart from the 2 of a usage error.
  r = Run("page.wav page.mp3");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("cannot encode 'page.wav'"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "page.mp3"));
}

TEST_F(Wav2mp3Test, BatchesExitStatusAndSummary) {
  // One file directly in Live and two in Live/CD2, so the track numbers checked at the end have to
  // be counted per folder. Only the first has a title of its own.
  Wav("Live/01 Intro.wav", 0.3, "Opening");
  Wav("Live/CD2/02 Song.wav");
  Wav("Live/CD2/10 Song.wav");
  // These two are the "2 other files" the summary counts and the names --verbose lists. They are
  // passed over without spoiling the exit status.
  std::ofstream(dir_ / "Live/notes.txt") << "set list\n";
  std::ofstream(dir_ / "Live/folder.jpg") << "\xFF\xD8\xFF\xE0 not really a picture";
  struct Row {
    const char* name;
    const char* args;
    int status;
    std::vector<const char*> says;
    std::set<std::string> out;  // files below out/
  };
  // The rows build on each other: they share the folder out/, and each expected set holds what
  // earlier rows wrote as well. Moving a row means recomputing the sets after it. The backslashes
  // in the arguments escape spaces for the shell.
  const Row rows[] = {
      {"folder without -r", "-o out Live", 1, {"0 converted, 0 skipped, 1 refused, 0 failed"}, {}},
      {"folder walked, other files passed over", "-r -o out Live", 0,
       {"3 converted, 0 skipped, 0 refused, 0 failed", "passed over: 2 other files"},
       {"Live/01 Intro.mp3", "Live/CD2/02 Song.mp3", "Live/CD2/10 Song.mp3"}},
      {"again, skipping what exists", "-r -o out --skip-existing Live", 0,
       {"0 converted, 3 skipped, 0 refused, 0 failed"},
       {"Live/01 Intro.mp3", "Live/CD2/02 Song.mp3", "Live/CD2/10 Song.mp3"}},
      {"--verbose lists what was passed over", "-r --verbose -o out --skip-existing Live", 0,
       {"passed over: Live/folder.jpg", "passed over: Live/notes.txt"},
       {"Live/01 Intro.mp3", "Live/CD2/02 Song.mp3", "Live/CD2/10 Song.mp3"}},
      {"a file named on its own lands at the top", "-o out Live/CD2/02\\ Song.wav", 0,
       {"1 converted, 0 skipped, 0 refused, 0 failed"},
       {"Live/01 Intro.mp3", "Live/CD2/02 Song.mp3", "Live/CD2/10 Song.mp3", "02 Song.mp3"}},
      {"a missing file fails, the rest converts", "-o out Live/01\\ Intro.wav missing.wav", 1,
       {"1 converted, 0 skipped, 0 refused, 1 failed", "failed: missing.wav"},
       {"Live/01 Intro.mp3", "Live/CD2/02 Song.mp3", "Live/CD2/10 Song.mp3", "02 Song.mp3", "01 Intro.mp3"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = Run(row.args);
    EXPECT_EQ(r.status, row.status) << r.out;
    for (const char* said : row.says) EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
    // The first row writes nothing, so out/ need not exist after it, and listing a folder that is
    // not there would throw.
    if (fs::exists(dir_ / "out")) EXPECT_EQ(Tree(dir_ / "out"), row.out);
  }
  // Each file's own title, or its name; the track within its folder, in
  // natural order.
  EXPECT_EQ(Frame(dir_ / "out/Live/01 Intro.mp3", "TIT2"), "Opening");
  // This WAV was written without a title, so the batch uses the file name less its extension.
  EXPECT_EQ(Frame(dir_ / "out/Live/CD2/02 Song.mp3", "TIT2"), "02 Song");
  EXPECT_EQ(Frame(dir_ / "out/Live/01 Intro.mp3", "TRCK"), "1/1");
  EXPECT_EQ(Frame(dir_ / "out/Live/CD2/02 Song.mp3", "TRCK"), "1/2");
  // The number is the file's place in its folder, not the digits in its name: "10 Song" is the
  // second of two and gets 2/2.
  EXPECT_EQ(Frame(dir_ / "out/Live/CD2/10 Song.mp3", "TRCK"), "2/2");
}

// A second run over a folder finds its own MP3s there and passes them over.
TEST_F(Wav2mp3Test, ExitStatusOfARunARerunAndSkipExisting) {
  Wav("album/01.wav");
  Wav("album/02.wav");
  struct Row {
    const char* name;
    const char* args;
    int status;
    const char* says;
  };
  // The order matters. The first run leaves the MP3s that the second counts as other files, while
  // it still converts both WAVs again and replaces their MP3s. With --skip-existing the same files
  // stop the conversion instead.
  const Row rows[] = {
      {"first run", "-r album", 0, "2 converted, 0 skipped, 0 refused, 0 failed"},
      {"second run", "-r album", 0, "2 converted, 0 skipped, 0 refused, 0 failed\npassed over: 2 other files"},
      {"with --skip-existing", "-r --skip-existing album", 0, "0 converted, 2 skipped, 0 refused, 0 failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = Run(row.args);
    EXPECT_EQ(r.status, row.status) << r.out;
    EXPECT_NE(r.out.find(row.says), std::string::npos) << r.out;
    // The same four names are right after each row, since a rerun replaces or skips MP3s and must
    // add no renamed copies or side files.
    EXPECT_EQ(Tree(dir_ / "album"), (std::set<std::string>{"01.wav", "02.wav", "01.mp3", "02.mp3"}));
  }
}

// A stopped run finished with --skip-existing writes the MP3s a whole run
// writes: each file keeps its place on its disc, whichever files were done.
TEST_F(Wav2mp3Test, ARerunThatFinishesAStoppedAlbumNumbersItAsAWholeRun) {
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen");
  // The order is fixed, because the expected tags and the lists of removed files below refer to
  // entries by index.
  const std::vector<std::string> files = {"Live/CD1/01.wav", "Live/CD1/02.wav", "Live/CD1/03.wav",
                                          "Live/CD2/01.wav", "Live/CD2/02.wav"};
  for (const std::string& f : files) Wav(f);
  // Each MP3's TRCK, TPOS and TIT2 as mutagen reads them.
  const auto tags = [&] {
    // Reads the MP3s again on each call, so its results before and after a rerun can be compared.
    // A frame the tag lacks comes out as the text None, and therefore still shows up as a
    // difference.
    std::vector<std::string> all;
    for (std::string f : files) {
      // The loop variable is a copy, so `files` keeps its WAV names. Both extensions are four
      // characters long.
      f.replace(f.size() - 4, 4, ".mp3");
      const auto r = support::RunCommand(support::kPython + " -c " + Quote(
          "import sys, mutagen.id3\n"
          "t = mutagen.id3.ID3(sys.argv[1])\n"
          "print(' '.join(str(t.get(k)) for k in ('TRCK', 'TPOS', 'TIT2')))\n") + " " + Quote(dir_ / f));
      // Python's print ends the line, which is why the expected strings below end in a newline.
      all.push_back(f + ": " + r.out);
    }
    return all;
  };
  ASSERT_EQ(Run("-j 2 -r Live").status, 0);
  const std::vector<std::string> whole = tags();
  // Track 3 of 3 on disc 1 of 2. The next entry starts again at 1, of 2, on disc 2, so tracks are
  // counted within a disc and the disc number follows from the folders CD1 and CD2.
  EXPECT_EQ(whole[2], "Live/CD1/03.mp3: 3/3 1/2 03\n");
  EXPECT_EQ(whole[3], "Live/CD2/01.mp3: 1/2 2/2 01\n");

  // Stopped after some files, in either disc; or with one file missing.
  const std::vector<std::vector<int>> missing = {{2, 3, 4}, {0, 4}, {3}};
  for (const auto& gone : missing) {
    for (int i : gone) fs::remove((dir_ / files[i]).replace_extension(".mp3"));
    const auto r = Run("-j 2 -r --skip-existing Live");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(std::to_string(gone.size()) + " converted, " + std::to_string(5 - gone.size()) + " skipped"),
              std::string::npos) << r.out;
    // Compares the skipped MP3s along with the new ones. If the rerun numbered just the files it
    // converts, CD2/01 would come out as 1/1 in the pass that removes it alone.
    EXPECT_EQ(tags(), whole);
  }
  // The dry run of a rerun says the same numbers.
  fs::remove(dir_ / "Live/CD2/02.mp3");
  const auto dry = Run("-n -r --skip-existing Live");
  EXPECT_NE(dry.out.find("  track: 2/2 (queue)\n  disc: 2/2 (queue)\n"), std::string::npos) << dry.out;
}

// A folder with the MP3's name is never written into: the file is refused,
// naming it, and the run fails.
TEST_F(Wav2mp3Test, AFolderNamedLikeTheTargetIsRefusedAndNothingIsWrittenInIt) {
  Wav("album/03 Track.wav");
  Wav("album/04 Other.wav");
  // Two traps: a folder where the batch would put "03 Track.mp3", and a folder out.mp3 that itself
  // holds a folder in.mp3, for the form with one input and one output.
  fs::create_directories(dir_ / "album/03 Track.mp3");
  fs::create_directories(dir_ / "out.mp3/in.mp3");
  Wav("in.wav");
  struct Row {
    const char* args;
    const char* says;
  };
  const Row rows[] = {
      {"-r album", "03 Track.mp3 is a folder"},
      {"-r --skip-existing album", "03 Track.mp3 is a folder"},
      // A folder OUT means OUT/<IN's name>.mp3, here a folder too.
      {"in.wav out.mp3", "out.mp3/in.mp3 is a folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    const auto r = Run(row.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(row.says), std::string::npos) << r.out;
    // Checked after each row, since a program that took the folder for a destination would leave
    // its MP3 in there.
    EXPECT_TRUE(fs::is_empty(dir_ / "album/03 Track.mp3"));
    EXPECT_TRUE(fs::is_empty(dir_ / "out.mp3/in.mp3"));
  }
  // The refusal is confined to its own file: the other track of the album is converted although
  // the run ends with status 1.
  EXPECT_TRUE(fs::is_regular_file(dir_ / "album/04 Other.mp3"));
}

// Which file each form writes, and that it writes nothing else.
TEST_F(Wav2mp3Test, TheTwoFormsWriteTheNamesGiven) {
  struct Row {
    const char* name;
    const char* cwd;  // below the temporary folder
    const char* args;
    std::vector<const char*> written;  // new files, relative to the temporary folder
  };
  // An empty list of written files means no new name appears, which is right when an existing MP3
  // is replaced. Where a folder is given as OUT, the MP3 takes the input's name inside it, with or
  // without the trailing slash.
  const Row rows[] = {
      {"IN OUT", "", "in.wav out.mp3", {"out.mp3"}},
      {"IN OUT without an extension writes exactly OUT", "", "in.wav out", {"out"}},
      {"IN existing-folder/", "", "in.wav dest/", {"dest/in.mp3"}},
      {"IN existing-folder", "", "in.wav dest", {"dest/in.mp3"}},
      {"sub/IN out.mp3 writes into the current folder", "", "sub/in.wav out.mp3", {"out.mp3"}},
      {"from another folder", "dest", "../sub/in.wav out.mp3", {"dest/out.mp3"}},
      {"IN OUT replaces an MP3 of that name", "", "in.wav sub/old.mp3", {}},
      {"two inputs are a batch, each MP3 beside its WAV", "", "in.wav sub/in.wav", {"in.mp3", "sub/in.mp3"}},
      {"a relative folder with -r", "", "-r sub", {"sub/in.mp3"}},
      {"two same names from two folders with -o: the second refused", "", "-o dest in.wav sub/in.wav",
       {"dest/in.mp3"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts each row from the same files, so one row's output cannot satisfy the next. Removing
    // dir_ itself is possible because only the shell started for the command changes into it.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "dest");
    Wav("in.wav");
    Wav("sub/in.wav");
    std::ofstream(dir_ / "sub/old.mp3") << "an earlier MP3";
    // Taken after the inputs are made and before the run. The expected tree is this plus the row's
    // new files, so an extra file anywhere below the temporary folder fails the row.
    const std::set<std::string> before = Tree(dir_);
    // Builds its own command instead of using Run, because the starting folder differs from row to
    // row.
    const auto r = support::RunCommand("cd " + Quote(dir_ / row.cwd) + " && " + Quote(support::BinDir() / "wav2mp3") +
                                       " " + row.args);
    std::set<std::string> expected = before;
    for (const char* w : row.written) expected.insert(w);
    EXPECT_EQ(Tree(dir_), expected) << r.out;
    for (const char* w : row.written) EXPECT_GT(fs::file_size(dir_ / w), 1000u) << w;
    // The name was there before, so the tree cannot show that it was replaced. The size can: the
    // old text is 14 bytes long.
    if (std::string(row.args) == "in.wav sub/old.mp3") EXPECT_GT(fs::file_size(dir_ / "sub/old.mp3"), 1000u);
    // Both inputs would write dest/in.mp3. The first one named gets it, the second is refused, and
    // the run ends with status 1 while its one MP3 stays.
    if (std::string(row.args).starts_with("-o dest in.wav sub")) {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find("refused: sub/in.wav"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.status, 0) << r.out;
    }
  }
}

TEST_F(Wav2mp3Test, ReplayGainAndVerifyOptions) {
  Wav("a.wav", 1.0);
  struct Row {
    const char* args;
    const char* mp3;
    int frames;  // TXXX frames in its tag; -1 for no tag at all
  };
  // Track mode writes a gain and a peak, two frames; album mode adds the album's pair and makes
  // four. With ReplayGain off and no tag options the file gets no tag, with --verify or without.
  const Row rows[] = {
      {"a.wav off.mp3", "off.mp3", -1},
      {"--replaygain off --verify a.wav off2.mp3", "off2.mp3", -1},
      {"--replaygain track --verify a.wav track.mp3", "track.mp3", 2},
      {"--replaygain album a.wav album.mp3", "album.mp3", 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    const auto r = Run(row.args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    id3::TID3Engine tag;
    tag.SetFileName(dir_ / row.mp3);
    tag.SetActive(true);
    // An empty tag and no tag would both count zero TXXX frames, so the tag's length is asked
    // first and -1 stands for no tag.
    EXPECT_EQ(tag.TagLength() > 0 ? tag.FrameCount("TXXX") : -1, row.frames);
  }
  EXPECT_EQ(support::ReadFileBytes(dir_ / "off.mp3"), support::ReadFileBytes(dir_ / "off2.mp3"))
      << "off and the verify pass leave the MP3 as it was";
}

TEST_F(Wav2mp3Test, TagOptionsGoIntoEveryFile) {
  Wav("a.wav");
  Wav("b.wav");
  // The single quotes keep "The Band" one argument on its way through the shell. Two inputs make
  // this a batch, and -j 2 lets both files be converted at once with the same option values.
  const auto r = Run("--artist 'The Band' --album Live --year 2024 --genre Rock --composer C --comment Hi -j 2 a.wav b.wav");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* mp3 : {"a.mp3", "b.mp3"}) {
    SCOPED_TRACE(mp3);
    EXPECT_EQ(Frame(dir_ / mp3, "TPE1"), "The Band");
    EXPECT_EQ(Frame(dir_ / mp3, "TALB"), "Live");
    // The year goes into TDRC, the recording-time frame of ID3v2.4.
    EXPECT_EQ(Frame(dir_ / mp3, "TDRC"), "2024");
    EXPECT_EQ(Frame(dir_ / mp3, "TCON"), "Rock");
    EXPECT_EQ(Frame(dir_ / mp3, "TCOM"), "C");
  }
  EXPECT_NE(r.out.find("converted: a.wav -> a.mp3"), std::string::npos) << "plain lines when not a terminal";
}

// A full disk (here a file size limit, which fails writes as one would)
// names the MP3 and the cause, and the files after it are not started.
TEST_F(Wav2mp3Test, FullDiskStopsTheQueue) {
  // Three seconds at 128 kbit/s come to about 48000 bytes. The limit below is 40 blocks, which is
  // 20480 or 40960 bytes depending on the shell's block size, so the first MP3 cannot fit either
  // way.
  for (int i = 1; i <= 3; ++i) Wav("d/0" + std::to_string(i) + ".wav", 3.0);
  // Going past the limit would normally kill the process with SIGXFSZ. An ignored signal stays
  // ignored in the program the shell starts, so the write fails with an error the program can
  // report. One job at a time makes sure the first file fails before the second begins.
  const auto r = support::RunCommand("cd " + Quote(dir_) + " && trap '' XFSZ && ulimit -f 40 && " +
                                     Quote(support::BinDir() / "wav2mp3") + " -j 1 -r d");
  EXPECT_EQ(r.status, 1) << r.out;
  // The message gives the full path of the intended MP3, together with the system's text for the
  // error.
  EXPECT_NE(r.out.find("stopped: Cannot write \"" + (dir_ / "d/01.mp3").string() + "\": File too large"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("not started: d/02.wav\nnot started: d/03.wav"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0 converted, 0 skipped, 0 refused, 1 failed, 2 not started"), std::string::npos) << r.out;
  // The three inputs alone are left: neither an incomplete 01.mp3 nor a side file remains.
  EXPECT_EQ(Tree(dir_ / "d"), (std::set<std::string>{"01.wav", "02.wav", "03.wav"}));
}

TEST_F(Wav2mp3Test, StopSignalsLeaveNoSideFile) {
  // Thirty seconds of audio each, so that the signal arrives while files are still being encoded.
  // With two jobs, two files are in work and two are waiting.
  for (int i = 0; i < 4; ++i) Wav("t" + std::to_string(i) + ".wav", 30.0);
  const std::set<std::string> inputs = Tree(dir_);
  struct Row {
    int signal;
    int status;
  };
  // The statuses follow the shell's habit of 128 plus the signal's number: 2, 15 and 1 give 130,
  // 143 and 129. Each row leaves the folder as it found it, so the next can start from the same
  // inputs.
  for (const Row row : {Row{SIGINT, 130}, Row{SIGTERM, 143}, Row{SIGHUP, 129}}) {
    SCOPED_TRACE(::strsignal(row.signal));
    // Started without a shell in between, so `child` is the program's own process and the signal
    // goes straight to it.
    const pid_t child = ::fork();
    if (child == 0) {
      // The child is a copy of the test process until exec succeeds. _exit leaves without running
      // the copy's exit handlers or flushing its buffers, and 126 and 127 differ from the statuses
      // the rows expect.
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      const std::string program = (support::BinDir() / "wav2mp3").string();
      ::execl(program.c_str(), "wav2mp3", "-j", "2", "t0.wav", "t1.wav", "t2.wav", "t3.wav", nullptr);
      ::_exit(127);
    }
    // Once the first side files are being written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Signalling too early would test a program that has written nothing. The loop polls until a
    // .part file has grown past 20000 bytes and gives up after 30 seconds, so a program that
    // writes nothing cannot hang the test here.
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir_))
        if (e.path().extension() == ".part" && e.file_size(ec) > 20000) writing = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, row.signal);
    // The child is signalled and collected before the first assertion, because a failed ASSERT
    // returns at once and would leave it behind.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(writing) << "no file was being written";
    // The program has to handle the signal and exit by itself. A process the signal killed
    // outright would have no exit status to compare.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), row.status);
    EXPECT_EQ(Tree(dir_), inputs) << "a cancelled file, or a side file, was left";
  }
}

TEST_F(Wav2mp3Test, HelpAndVersionGoToStandardOutputWithStatusZero) {
  for (const char* help : {"--help"}) {
    SCOPED_TRACE(help);
    // Standard error is dropped here, so text found in the output must have gone to standard
    // output.
    const auto r = support::RunCommand(Quote(support::BinDir() / "wav2mp3") + " " + help, support::Stderr::Dropped);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: wav2mp3 [options] IN OUT"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("No Info frame can be patched into a pipe"), std::string::npos);
  }
  const auto v = support::RunCommand(Quote(support::BinDir() / "wav2mp3") + " --version", support::Stderr::Dropped);
  EXPECT_EQ(v.status, 0);
  // Just the major versions are compared, so a minor release of the tool or of the library does
  // not break the test.
  EXPECT_NE(v.out.find("wav2mp3 1."), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("libmp3lame 3."), std::string::npos) << v.out;
}

TEST_F(Wav2mp3Test, StandardInputAndOutputRoundTrip) {
  Wav("a.wav", 0.5);
  // The MP3 made from file to file is the yardstick: the other routes below must give these bytes,
  // or these bytes less the Info frame.
  ASSERT_EQ(Run("a.wav file.mp3").status, 0);
  const common::Bytes reference = support::ReadFileBytes(dir_ / "file.mp3");
  // Makes sure there is something after the first 417 bytes, since the audio is cut out from that
  // offset further down.
  ASSERT_GT(reference.size(), 417u);

  // Standard input, redirected or piped, gives the file's MP3 byte for byte.
  for (const char* line : {"- in.mp3 < a.wav", "-- - in.mp3 < a.wav"}) {
    SCOPED_TRACE(line);
    fs::remove(dir_ / "in.mp3");
    const auto r = Run(line);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(support::ReadFileBytes(dir_ / "in.mp3") == reference);
  }
  // Unlike a redirected file, a pipe cannot be rewound, so this takes a different way in. The
  // status is that of wav2mp3, the last command of the pipe.
  const auto piped = support::RunCommand("cd " + Quote(dir_) + " && cat a.wav | " + Quote(support::BinDir() / "wav2mp3") +
                                         " - piped.mp3");
  ASSERT_EQ(piped.status, 0) << piped.out;
  EXPECT_TRUE(support::ReadFileBytes(dir_ / "piped.mp3") == reference);
  // The copy of standard input needs no temporary folder.
  const auto noTemp = support::RunCommand("cd " + Quote(dir_) + " && cat a.wav | TMPDIR=/nonexistent " +
                                          Quote(support::BinDir() / "wav2mp3") + " - notemp.mp3");
  ASSERT_EQ(noTemp.status, 0) << noTemp.out;
  EXPECT_TRUE(support::ReadFileBytes(dir_ / "notemp.mp3") == reference);
  // A WAV as streaming writers send it, sizes unknown, is read to its end.
  if (support::HaveTool("ffmpeg")) {
    // ffmpeg cannot go back to fill in the sizes when it writes to a pipe. The source tags are
    // turned off because the reference has no tag, and one taken over from ffmpeg's WAV would make
    // the bytes differ.
    const auto streamed = support::RunCommand("cd " + Quote(dir_) + " && ffmpeg -v error -i a.wav -f wav - | " +
                                              Quote(support::BinDir() / "wav2mp3") + " --no-source-tags - streamed.mp3");
    ASSERT_EQ(streamed.status, 0) << streamed.out;
    EXPECT_TRUE(support::ReadFileBytes(dir_ / "streamed.mp3") == reference);
  }

  // Standard output redirected to a file: the file's MP3. Into a pipe: the
  // same audio frames without the Info frame (417 bytes at 128 kbit/s and
  // 44.1 kHz), which a pipe cannot take.
  ASSERT_EQ(Run("a.wav - > out.mp3").status, 0);
  EXPECT_TRUE(support::ReadFileBytes(dir_ / "out.mp3") == reference);
  // 144 * 128000 / 44100 is 417.96, so a frame without padding is 417 bytes. Cutting that many off
  // the front removes the Info frame and leaves the audio frames.
  const common::Bytes audio(reference.begin() + 417, reference.end());
  // The cat puts a real pipe on standard output. The status checked is cat's, so the proof that
  // the encoding worked is the comparison of the bytes below.
  ASSERT_EQ(Run("- - < a.wav | cat > both.mp3").status, 0);
  EXPECT_TRUE(support::ReadFileBytes(dir_ / "both.mp3") == audio);

  // The tag first, then the audio.
  ASSERT_EQ(Run("--artist 'Someone' --title T a.wav - | cat > tagged.mp3").status, 0);
  const fs::path tagged = dir_ / "tagged.mp3";
  EXPECT_EQ(Frame(tagged, "TPE1"), "Someone");
  EXPECT_EQ(Frame(tagged, "TIT2"), "T");
  const common::Bytes bytes = support::ReadFileBytes(tagged);
  // The comparison below counts back from the end by the audio's size, which needs a file at least
  // that long. It must be longer, as the tag comes on top.
  ASSERT_GT(bytes.size(), audio.size());
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "ID3");
  // Aligned at the end because the length of the tag in front is not known here.
  EXPECT_TRUE(common::Bytes(bytes.end() - static_cast<std::ptrdiff_t>(audio.size()), bytes.end()) == audio);
  if (support::HaveTool("ffprobe")) {
    const auto probe = support::RunCommand("ffprobe -v error -show_entries format_tags=artist -of default=nw=1 " +
                                           Quote(tagged));
    EXPECT_NE(probe.out.find("TAG:artist=Someone"), std::string::npos) << probe.out;
  }
}

TEST_F(Wav2mp3Test, NamesAfterTwoDashesMayBeginWithADash) {
  Wav("-a.wav");
  // After the two dashes both the input and the output may begin with a dash, while the option in
  // front of them is still read.
  const auto r = Run("-b 64 -- -a.wav -a.mp3");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::exists(dir_ / "-a.mp3"));
  // Without the two dashes the same kind of name is read as an option, which is a usage error.
  EXPECT_EQ(Run("-a.wav -b.mp3").status, 2);
}

TEST_F(Wav2mp3Test, ADashedWordIsAnOptionNeverOneWithItsValueAttached) {
  Wav("-dash.wav");
  // The ./ in front makes the input's name usable without two dashes. The output is left bare to
  // see how it is read.
  const auto r = Run("./-dash.wav -out.mp3");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("unknown option -out.mp3"), std::string::npos) << r.out;
  // Reading the word as -o with the value "ut.mp3" attached would put something under this name.
  EXPECT_FALSE(fs::exists(dir_ / "ut.mp3"));
  // lame's -h is high quality, and alone it is a usage error, as in lame.
  const auto h = Run("-h");
  EXPECT_EQ(h.status, 2);
  EXPECT_NE(h.out.find("usage: wav2mp3"), std::string::npos) << h.out;
  // Beside files, -h sets the quality and takes no value, so the -b after it is read as an option
  // of its own.
  ASSERT_EQ(Run("-h -b 192 ./-dash.wav hq.mp3").status, 0);
  EXPECT_TRUE(fs::exists(dir_ / "hq.mp3"));
}

TEST_F(Wav2mp3Test, ABatchThatFindsNoAudioSaysSoAndFails) {
  // Two ways to have nothing to convert: a folder with no files and one whose only file is not
  // audio. Both end with status 1, so a script does not mistake them for success.
  fs::create_directories(dir_ / "empty");
  fs::create_directories(dir_ / "junk");
  std::ofstream(dir_ / "junk/notes.txt") << "no audio here\n";
  for (const char* args : {"-r empty", "-r junk"}) {
    SCOPED_TRACE(args);
    const auto r = Run(args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("no audio files found"), std::string::npos) << r.out;
  }
}

TEST_F(Wav2mp3Test, NamesFromAPatternBelowTheOutputFolder) {
  // The titles are chosen for the names they make: one has a character that is replaced, and two
  // differ only in case.
  Wav("in/1.wav", 0.3, "Intro?");
  Wav("in/2.wav", 0.3, "Same");
  Wav("in/3.wav", 0.3, "SAME");
  // Slashes in the pattern separate folders, while one inside a value becomes a dash, so AC/DC
  // gives the single folder AC-DC, here from the artist since no album artist is set. "Live."
  // loses its dot and "Intro?" becomes "Intro_". No disc is known, so the bracketed part
  // disappears along with its dash.
  const std::string pattern = "--name '%albumartist%/%album%/[%disc%-]%title%' --artist AC/DC --album 'Live.'";
  const auto dry = Run("-n -r -o out " + pattern + " in");
  EXPECT_NE(dry.out.find("/out/AC-DC/Live/Intro_.mp3"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("AC/DC (option)"), std::string::npos) << dry.out;
  // The dry run prints the paths and the origin of each value without even creating the output
  // folder.
  EXPECT_FALSE(fs::exists(dir_ / "out"));

  const auto r = Run("-r -o out " + pattern + " in");
  EXPECT_EQ(r.status, 1) << r.out;  // names that meet case aside: the second is refused, naming the first
  EXPECT_NE(r.out.find("refused: in/3.wav"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("in/2.wav writes"), std::string::npos) << r.out;
  // Two MP3s from three inputs: "SAME" is refused even where the file system itself would keep
  // both spellings.
  EXPECT_EQ(Tree(dir_ / "out"), (std::set<std::string>{"AC-DC/Live/Intro_.mp3", "AC-DC/Live/Same.mp3"}));
  EXPECT_EQ(Frame(dir_ / "out/AC-DC/Live/Same.mp3", "TPE1"), "AC/DC");  // the tag keeps the value as it is

  // Without -o, beside the source; a rerun skips what the pattern names.
  ASSERT_EQ(Run("--name '%title% (%track%)' in/1.wav in/2.wav").status, 0);
  EXPECT_TRUE(fs::exists(dir_ / "in/Intro_ (01).mp3"));
  EXPECT_TRUE(fs::exists(dir_ / "in/Same (02).mp3"));
  // The skip has to look for the name the pattern makes. A check for in/1.mp3 would find nothing
  // and convert both files again.
  const auto again = Run("--skip-existing --name '%title% (%track%)' in/1.wav in/2.wav");
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("0 converted, 2 skipped"), std::string::npos) << again.out;
}

// The lines of a --report file, by status, and their sources.
std::multimap<std::string, std::string> ReportLines(const fs::path& file) {
  const auto r = support::RunCommand("/usr/bin/python3 -c 'import json,sys\nfor l in open(sys.argv[1]):\n"
                                     " o = json.loads(l); print(o[\"status\"], o[\"source\"], o[\"seconds\"] >= 0)' " +
                                     Quote(file));
  std::multimap<std::string, std::string> lines;
  std::istringstream in(r.out);
  // Reads three words at a time, so it works for sources without spaces, which the names in this
  // test respect.
  for (std::string status, source, ok; in >> status >> source >> ok;) lines.emplace(status, source + " " + ok);
  return lines;
}

TEST_F(Wav2mp3Test, ShardsOfAShuffledListConvertEveryFileExactlyOnce) {
  std::vector<std::string> names;
  // Files 1 to 6 go into A and 7 to 12 into B, so the shares have to cut across folders and the
  // track numbers still have to be right within each.
  for (int i = 1; i <= 12; ++i) {
    const std::string name = "music/" + std::string(i <= 6 ? "A" : "B") + "/" + std::to_string(i) + ".wav";
    Wav(name, 0.2);
    names.push_back(name);
  }
  std::ofstream(dir_ / "music/A/cover.txt") << "not audio\n";
  names.push_back("music/A/cover.txt");  // named, so refused: in exactly one share too
  // The seed is fixed, so the sequence of random numbers is the same on each run and a failure can
  // be repeated.
  std::mt19937 random(7);
  std::map<std::string, int> converted;
  std::size_t refused = 0;
  for (int k = 1; k <= 3; ++k) {
    // The list is shuffled anew for each share. If a share were chosen by position in the list, a
    // file could fall into two shares or into none.
    std::shuffle(names.begin(), names.end(), random);
    std::ofstream list(dir_ / "list.txt");
    for (const std::string& n : names) list << n << "\n";
    // Closed before the run so that the names have left the stream's buffer and the program reads
    // the whole list.
    list.close();
    const auto r = Run("--files-from list.txt -o out --shard " + std::to_string(k) + "/3 --report r.jsonl");
    const auto lines = ReportLines(dir_ / "r.jsonl");
    const std::size_t mine = lines.count("converted");
    for (auto [it, end] = lines.equal_range("converted"); it != end; ++it) {
      ++converted[it->second];
      EXPECT_TRUE(it->second.ends_with(" True")) << it->second;
    }
    refused += lines.count("refused");
    // The summary has to agree with the report. The exit status is left out, because the share
    // that receives cover.txt differs from the other two.
    EXPECT_NE(r.out.find(std::to_string(mine) + " converted, 0 skipped, " + std::to_string(lines.count("refused")) +
                         " refused, 0 failed"),
              std::string::npos)
        << r.out;
  }
  // Twelve different sources and, in the next line, one conversion each: together they show that
  // no file was left out and none was done twice. The refused file is counted over the three
  // shares in the same way.
  EXPECT_EQ(converted.size(), 12u);
  for (const auto& [file, times] : converted) EXPECT_EQ(times, 1) << file;
  EXPECT_EQ(refused, 1u);

  // The same MP3s, tags and all, as one run over the whole list.
  const auto whole = Run("--files-from list.txt -o whole");
  // Status 1 comes from cover.txt, which is still on the list. The MP3s themselves must equal
  // those of the shares byte for byte, so each share must have numbered its tracks as if it held
  // the whole list.
  EXPECT_EQ(whole.status, 1) << whole.out;
  EXPECT_EQ(Tree(dir_ / "whole"), Tree(dir_ / "out"));
  for (const std::string& mp3 : Tree(dir_ / "whole"))
    EXPECT_TRUE(support::ReadFileBytes(dir_ / "whole" / mp3) == support::ReadFileBytes(dir_ / "out" / mp3)) << mp3;

  // NUL-separated names from standard input; a rerun converts nothing again.
  std::string nul;
  // The text file is left out this time, so the rerun can end with status 0.
  for (const std::string& n : names)
    if (n.ends_with(".wav")) nul += n + '\0';
  support::WriteFile(dir_ / "list0", common::Bytes(nul.begin(), nul.end()));
  // The dash after --files-from takes the list from standard input, and -0 says that its names end
  // in NUL. The twelve MP3s come from three separate runs, and all of them have to be recognised.
  const auto rerun = Run("--files-from - -0 -o out --skip-existing < list0");
  EXPECT_EQ(rerun.status, 0) << rerun.out;
  EXPECT_NE(rerun.out.find("0 converted, 12 skipped"), std::string::npos) << rerun.out;
}

TEST_F(Wav2mp3Test, GnuParallelRunningFourShardsGivesTheMp3sOfOneRun) {
  REQUIRE_TOOL("parallel");
  for (int i = 1; i <= 10; ++i) Wav("music/" + std::to_string(i) + ".wav", 0.2);
  // One run without shards gives the MP3s that the four parallel shares are measured against.
  ASSERT_EQ(Run("-r -o one music").status, 0);
  const std::string bin = Quote(support::BinDir() / "wav2mp3");
  // parallel replaces each {} with one of 1 to 4, both in the shard and in the report's name, so
  // the four processes share an output folder but not a report. Its own status is zero only if
  // each job succeeded.
  const auto r = support::RunCommand("cd " + Quote(dir_) + " && parallel --joblog jobs.log -j 4 " + bin +
                                     " -r -o four --shard {}/4 --report r{}.jsonl music ::: 1 2 3 4");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Tree(dir_ / "four"), Tree(dir_ / "one"));
  for (const std::string& mp3 : Tree(dir_ / "one"))
    EXPECT_TRUE(support::ReadFileBytes(dir_ / "one" / mp3) == support::ReadFileBytes(dir_ / "four" / mp3)) << mp3;
  // --resume-failed reruns nothing that succeeded.
  const auto resumed = support::RunCommand("cd " + Quote(dir_) + " && parallel --joblog jobs.log --resume-failed -j 4 " +
                                           bin + " -r -o four --skip-existing --shard {}/4 music ::: 1 2 3 4");
  EXPECT_EQ(resumed.status, 0) << resumed.out;
  // The job log lists the four shares as done, so none is started again and not even a summary
  // line is printed.
  EXPECT_EQ(resumed.out.find("converted"), std::string::npos) << resumed.out;
}

// The options as --help lists them: "-v, --vbr" gives -v and --vbr.
std::vector<std::string> HelpOptions() {
  const auto help = support::RunCommand(Quote(support::BinDir() / "wav2mp3") + " --help", support::Stderr::Dropped);
  std::vector<std::string> options;
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    // Lines that describe an option begin with two spaces and a dash; headings and continuation
    // lines do not.
    if (!line.starts_with("  -")) continue;
    std::istringstream words(line);
    for (std::string w; words >> w;) {
      if (!w.starts_with("-")) break;
      if (w.ends_with(",")) w.pop_back();
      options.push_back(w);
      // A comma after the word means another spelling follows. In "-v, --vbr" the loop stores -v,
      // sees its comma and goes on, then stores --vbr and stops, so words of the description are
      // not taken for options.
      if (line.find(w + ",") == std::string::npos) break;
    }
  }
  return options;
}

TEST_F(Wav2mp3Test, ManualPagesRenderAndTheCompletionOffersEveryOption) {
  REQUIRE_TOOL("man");
  REQUIRE_TOOL("bash");
  const std::vector<std::string> options = HelpOptions();
  // With an empty or shortened list the loops below would pass without checking anything, so the
  // test stops here.
  ASSERT_GT(options.size(), 35u);  // the help was read
  const fs::path packaging = MP3ENC_PACKAGING_DIR;
  for (const char* page : {"wav2mp3", "mp3encoder"}) {
    SCOPED_TRACE(page);
    const fs::path file = packaging / "man" / (std::string(page) + ".1");
    // The rendered page goes to /dev/null, which leaves the warnings on standard error as the only
    // output to compare.
    const auto warnings = support::RunCommand("LC_ALL=C man --warnings -l " + Quote(file) + " >/dev/null");
    EXPECT_EQ(warnings.status, 0);
    EXPECT_EQ(warnings.out, "") << "groff's warnings";
    // The fixed locale and width keep the layout from depending on the machine, and 100 columns
    // leave room for the option names.
    const auto text = support::RunCommand("LC_ALL=C MANWIDTH=100 man -l " + Quote(file), support::Stderr::Dropped).out;
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "SEE ALSO"})
      EXPECT_NE(text.find(section), std::string::npos) << section;
    if (std::string(page) == "wav2mp3")
      for (const std::string& option : options) EXPECT_NE(text.find(option), std::string::npos) << option << " not in the page";
  }

  // Each option as the completion offers it for its first letters, and the
  // values of the options that take a word from a list.
  std::string script = "source " + Quote(packaging / "completion" / "wav2mp3") +
                       "; offer() { COMP_WORDS=(wav2mp3 \"$@\"); COMP_CWORD=$#; COMPREPLY=(); _wav2mp3; "
                       "echo \"$*: ${COMPREPLY[*]}\"; }; ";
  // Each call acts out a user who has typed up to four characters: "--vbr" is asked for as "--vb",
  // while "-v" stays whole. offer sets the word list and the cursor as bash does before it calls a
  // completion function, then prints the typed words and the replies on one line.
  for (const std::string& option : options) script += "offer " + Quote(option.substr(0, std::min<std::size_t>(option.size(), 4))) + "; ";
  // An empty last word asks for the full list of values, and a partial one narrows it, as 4 does
  // for the sample rates.
  script += "offer --preset ''; offer -m ''; offer --replaygain=a; offer --resample 4; offer --shard a";
  const auto offered = support::RunCommand("bash -c " + Quote(script));
  ASSERT_EQ(offered.status, 0) << offered.out;
  std::map<std::string, std::string> replies;
  std::istringstream lines(offered.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t colon = line.find(": ");
    // Splits at the first colon and space, so the typed words become the key. The spaces added
    // around the replies let the search below match whole words, and an option is not found inside
    // a longer one.
    if (colon != std::string::npos) replies[line.substr(0, colon)] = " " + line.substr(colon + 2) + " ";
  }
  for (const std::string& option : options) {
    const std::string reply = replies[option.substr(0, std::min<std::size_t>(option.size(), 4))];
    EXPECT_NE(reply.find(" " + option + " "), std::string::npos) << option << " not offered: " << reply;
  }
  // The key ends in a space because the shell joins "--preset" and the empty word after it with
  // one.
  EXPECT_EQ(replies["--preset "], " medium standard extreme insane ");
  EXPECT_EQ(replies["-m "], " j s d m joint stereo dual mono ");
  // With an equals sign the reply has to repeat the option, since here the word being completed
  // includes it.
  EXPECT_EQ(replies["--replaygain=a"], " --replaygain=album ");
  EXPECT_EQ(replies["--resample 4"], " 44.1 48 ");
  EXPECT_EQ(replies["--shard a"], " auto ");
}

// cmake --install puts the tool beside its encoder libraries, a link to it in
// bin/, both manual pages where man finds them and the completion where
// bash-completion loads it.
TEST_F(Wav2mp3Test, InstallGivesTheToolItsPagesAndItsCompletion) {
  REQUIRE_TOOL("cmake");
  REQUIRE_TOOL("man");
  const fs::path prefix = dir_ / "prefix";
  // Installs the command-line component alone, from the finished build and into the temporary
  // folder, so nothing on the machine is touched.
  const auto install = support::RunCommand("cmake --install " + Quote(MP3ENC_BUILD_DIR) + " --component cli --prefix " +
                                           Quote(prefix));
  ASSERT_EQ(install.status, 0) << install.out;
  // Started through the link in bin/. Printing the library's version proves that the encoder was
  // loaded from its place beside the real program.
  const auto version = support::RunCommand(Quote(prefix / "bin/wav2mp3") + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("libmp3lame"), std::string::npos) << "the link finds the libraries: " << version.out;
  for (const char* page : {"wav2mp3", "mp3encoder"}) {
    // MANPATH limits the search to the new prefix, so a page already installed on the machine
    // cannot pass for this one. man -w prints the path it found and a newline.
    const auto where = support::RunCommand("MANPATH=" + Quote(prefix / "share/man") + " man -w " + page);
    EXPECT_EQ(where.out, (prefix / "share/man/man1" / (std::string(page) + ".1")).string() + "\n");
  }
  EXPECT_TRUE(fs::exists(prefix / "share/bash-completion/completions/wav2mp3"));
}

TEST_F(Wav2mp3Test, TheSingleFormShowsProgressOnATerminalOnly) {
  REQUIRE_TOOL("script");
  Wav("a.wav", 3);
  // Quoted here for the shell, and quoted a second time below, because script hands its whole
  // command to another shell.
  const std::string bin = Quote(support::BinDir() / "wav2mp3");
  // script(1) gives the program a terminal; its output is what the terminal got.
  const auto tty = support::RunCommand("cd " + Quote(dir_) + " && script -qec " + Quote(bin + " a.wav t.mp3") + " /dev/null");
  EXPECT_EQ(tty.status, 0) << tty.out;
  EXPECT_NE(tty.out.find("[1/1] a.wav "), std::string::npos) << tty.out;
  EXPECT_NE(tty.out.find("%"), std::string::npos) << tty.out;
  const auto pipe = Run("a.wav p.mp3");
  EXPECT_EQ(pipe.status, 0);
  // The same form with its output captured through a pipe prints nothing, so progress lines do not
  // end up in a script's log.
  EXPECT_EQ(pipe.out, "");
}

}  // namespace

namespace {

// A long file in both forms: the same bytes for the default on one core
// (taskset gives the program a one-core machine), -j 2 and -j 8; an explicit
// -j 1 is one encoder stream, as lame writes it.
TEST_F(Wav2mp3Test, ALongFileGivesTheSameBytesOnAnyCoresUnlessOneJobIsAskedFor) {
  // A minute of audio is long enough to be cut into regions that several jobs encode. The shorter
  // files of the other tests would not have to show a difference.
  Wav("long.wav", 60);
  struct Case {
    const char* name;
    const char* prefix;
    const char* jobs;
  } cases[] = {{"1", "", "-j 1"}, {"one core", "taskset -c 0 ", ""}, {"2", "", "-j 2"}, {"8", "", "-j 8"}};
  std::map<std::string, common::Bytes> single, batch;
  // Each case runs both forms under its own output names, so the results lie side by side and are
  // compared once the loop is done.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const auto run = [&](const std::string& args) {
      // The prefix goes in front of the program, so taskset binds the encoder and not the shell.
      // An empty jobs string leaves the choice to the program, which then sees one core.
      return support::RunCommand("cd " + Quote(dir_) + " && " + c.prefix + Quote(support::BinDir() / "wav2mp3") +
                                 " " + c.jobs + " " + args);
    };
    ASSERT_EQ(run("long.wav " + Quote("j" + name + ".mp3")).status, 0);
    single[name] = support::ReadFileBytes(dir_ / ("j" + name + ".mp3"));
    ASSERT_EQ(run("-o " + Quote("batch" + name) + " long.wav").status, 0);
    batch[name] = support::ReadFileBytes(dir_ / ("batch" + name) / "long.mp3");
    EXPECT_NE(batch[name].size(), 0u);
  }
  // One core with no -j must match two jobs, so the way the file is cut does not follow from the
  // number of cores found.
  EXPECT_EQ(single["one core"], single["2"]) << "the default on one core";
  EXPECT_EQ(single["2"], single["8"]);
  // Guards the equalities around it: if the cutting had no effect on the bytes, they would hold
  // whatever the job count did. An explicit -j 1 has to differ.
  EXPECT_NE(single["1"], single["2"]) << "-j 1 was cut into regions, or -j 2 was not";
  EXPECT_EQ(batch["one core"], batch["2"]) << "the batch form, tags and all";
  EXPECT_EQ(batch["2"], batch["8"]);
}

}  // namespace

namespace {

// No way through the program needs the temporary folder: the MP3s, the
// rebuilt tags and a copy of standard input are made on the music's own
// device or in memory, so a missing or full $TMPDIR changes nothing.
TEST_F(Wav2mp3Test, EveryRouteWorksWithoutATemporaryFolder) {
  Wav("a.wav", 0.5);
  Wav("album/one.wav", 0.3);
  Wav("album/two.wav", 0.3);
  AlbumSheet();
  // A folder that takes no new file: the MP3 there is written over in
  // place, and a tag that outgrows its room is rebuilt apart and copied
  // over. Root writes anywhere, so those rows run as "nobody".
  fs::create_directories(dir_ / "locked");
  // The MP3s have to be made while the folder still takes new files; the permissions are closed
  // further down. The short title gives each a small tag to start from.
  ASSERT_EQ(Run("--title Short a.wav locked/old.mp3").status, 0);
  ASSERT_EQ(Run("--title Short a.wav locked/retag.mp3").status, 0);
  fs::create_directories(dir_ / "traces");
  // The locked rows may run as another user, who has to be able to write the trace there and, by
  // the next line, to pass through dir_.
  fs::permissions(dir_ / "traces", fs::perms::all);
  fs::permissions(dir_, fs::perms(0755));
  // The files stay writable while their folder takes no new entries, which leaves overwriting in
  // place as the only way. Root ignores these bits, hence the switch of user below.
  for (const char* mp3 : {"locked/old.mp3", "locked/retag.mp3"}) fs::permissions(dir_ / mp3, fs::perms(0666));
  fs::permissions(dir_ / "locked", fs::perms(0555));
  // Three thousand characters are meant to outgrow the room in the short title's tag, so that the
  // audio has to move.
  const std::string longTitle(3000, 't');

  // Under strace where it is installed, so even a look at the folder shows,
  // when what was looked for is then found elsewhere.
  const bool traced = support::HaveTool("strace");
  struct Row {
    const char* name;
    std::string args;
    std::vector<const char*> written;
    bool locked = false;
  };
  const Row rows[] = {
      {"file", "a.wav", {"a.mp3"}},
      {"single form", "--artist A a.wav single.mp3", {"single.mp3"}},
      {"standard output", "--artist A a.wav - > stdout.mp3", {"stdout.mp3"}},
      {"standard input", "- stdin.mp3 < a.wav", {"stdin.mp3"}},
      {"cue split", "-o split image/Album.cue", {"split/01 - First.mp3", "split/02 - Second.mp3"}},
      {"loudness", "--loudness podcast -o loud a.wav", {"loud/a.mp3"}},
      {"album gain", "--replaygain album -r -o gain album", {"gain/album/one.mp3", "gain/album/two.mp3"}},
      {"in place", "--title New a.wav locked/old.mp3", {}, true},
      {"retag", "--retag --title " + longTitle + " locked/retag.mp3", {}, true},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Numbered rather than named after the row, since row names contain spaces. Each row gets its
    // own trace, so a hit can be tied to one route.
    const fs::path trace = dir_ / "traces" / (std::to_string(++n) + ".log");
    // TMPDIR points to a folder that does not exist, so using it would fail. strace follows child
    // processes and threads and records the calls that take a file name, which also reveals a
    // failed look that the program recovered from.
    const std::string line = "cd " + Quote(dir_) + " && TMPDIR=/nonexistent-tmp " +
                             // The leak checker of a sanitized build cannot work under ptrace.
                             (traced ? "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" strace -f -qq -e trace=%file -o " +
                                           Quote(trace) + " "
                                     : std::string()) +
                             Quote(support::BinDir() / "wav2mp3") + " " + row.args;
    if (row.locked && ::geteuid() == 0) {
      EXPECT_EQ(support::RunAsNobody([&] {
                  // std::system returns a wait status that has to be decoded. A shell that did not
                  // exit normally is reported as 99, which cannot pass for success.
                  const int s = std::system((line + " 2>/dev/null").c_str());
                  return WIFEXITED(s) ? WEXITSTATUS(s) : 99;
                }),
                0);
    } else {
      const auto r = support::RunCommand(line);
      EXPECT_EQ(r.status, 0) << r.out;
    }
    for (const char* name : row.written) EXPECT_TRUE(fs::is_regular_file(dir_ / name)) << name;
    if (traced) {
      // Without this check a trace that was not written would look like a pass, because grep would
      // print nothing in that case too.
      EXPECT_TRUE(fs::exists(trace));
      // A thread-sanitized build's runtime keeps a file of its own there.
      EXPECT_EQ(support::CommandOutput("grep /nonexistent-tmp " + Quote(trace) + " | grep -v '/tsan\\.'"), "")
          << "the temporary folder was looked at";
    }
  }
  // The folder is opened again so that it can be emptied when the test is cleaned up.
  fs::permissions(dir_ / "locked", fs::perms(0755));
  EXPECT_EQ(Frame(dir_ / "locked/old.mp3", "TIT2"), "New");
  // The whole title has to come back, which shows that the rebuilt file was copied over
  // completely.
  EXPECT_EQ(Frame(dir_ / "locked/retag.mp3", "TIT2"), longTitle);
  EXPECT_EQ(Tree(dir_ / "locked").size(), 2u) << "nothing left beside the MP3s";
}

}  // namespace

namespace {

// A track of a disc image is named by its label, not by the image every
// track shares, and its sheet's values are the source's own.
TEST_F(Wav2mp3Test, ACueTrackIsNamedByItsLabelAndItsSheetIsItsSource) {
  AlbumSheet();
  // The dry run prints each tag value with its origin in brackets. The genre is the one value
  // typed here, so it alone must be marked as an option while the sheet's values count as the
  // source's.
  const auto dry = Run("-n --genre Typed image/Album.cue");
  ASSERT_EQ(dry.status, 0) << dry.out;
  for (const char* line : {"  title: First (source)\n", "  title: Second (source)\n", "  artist: Band (source)\n",
                           "  album: Album (source)\n", "  track: 2/2 (source)\n", "  genre: Typed (option)\n"})
    EXPECT_NE(dry.out.find(line), std::string::npos) << line << "\n" << dry.out;
  // No value may claim to come from the box, although the sheet, and not the audio file, supplies
  // them.
  EXPECT_EQ(dry.out.find("(box)"), std::string::npos) << dry.out;

  const auto r = Run("image/Album.cue");
  ASSERT_EQ(r.status, 0) << r.out;
  // Both tracks come from one input, so the number after the sheet's name is what tells their
  // lines apart.
  for (const char* line : {"converted: image/Album.cue #01 -> ", "converted: image/Album.cue #02 -> "})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  EXPECT_EQ(r.out.find("converted: image/Album.wav"), std::string::npos) << r.out;
}

}  // namespace
