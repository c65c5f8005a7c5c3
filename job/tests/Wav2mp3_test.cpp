// The command-line front end as a user runs it: its forms and options, exit
// statuses and summary, the tags of a batch, and Ctrl-C in the middle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "common/FileIO.h"
#include "id3/ID3Engine.h"
#include "tests/support/Peers.h"
#include "tests/support/WavBuilder.h"

namespace {

namespace fs = std::filesystem;
using support::Quote;

class Wav2mp3Test : public support::TempFolder {
 protected:
  support::CommandResult Run(const std::string& args) {
    return support::RunCommand("cd " + Quote(dir_) + " && " + Quote(support::BinDir() / "wav2mp3") + " " + args);
  }
  fs::path Wav(const std::string& name, double seconds = 0.3, const std::string& title = "") {
    support::WavShape shape;
    shape.title = title;
    const auto frames = static_cast<std::size_t>(seconds * shape.sampleRate);
    const fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    support::WriteFile(path, support::MakeWav(shape, support::SamplesToBytes(support::Tone(frames, 2, 44100))));
    return path;
  }
  static std::string Frame(const fs::path& mp3, const char* id) {
    id3::TID3Engine tag;
    tag.SetFileName(mp3);
    tag.SetActive(true);
    return tag.GetTextFrame(id);
  }
  std::set<std::string> Tree(const fs::path& root) const {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) names.insert(fs::relative(e.path(), root).string());
    return names;
  }
};

TEST_F(Wav2mp3Test, UsageErrorsExitWithTwoAndSayWhy) {
  Wav("a.wav");
  Wav("b.wav");
  struct Row {
    const char* args;
    const char* message;
  };
  const Row rows[] = {
      {"", "no input"},
      {"--frobnicate a.wav", "unknown option --frobnicate"},
      {"-j 0 a.wav", "-j needs a number"},
      {"-b fast a.wav x.mp3", "-b needs a bit rate"},
      {"-q best a.wav x.mp3", "-q takes normal, high, low or voice"},
      {"--replaygain loud a.wav x.mp3", "--replaygain takes track, album or off"},
      {"a.wav x.mp3 --replaygain", "--replaygain takes track, album or off"},
      {"--title T a.wav b.wav", "--title names one file's title"},
      {"a.wav --artist", "--artist needs a value"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    const auto r = Run(row.args);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find(row.message), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("usage: wav2mp3"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir_ / "x.mp3"));
}

TEST_F(Wav2mp3Test, OneFileAndAnMp3NameWritesTheEncodersMp3Untagged) {
  Wav("a.wav");
  auto r = Run("-b 128 a.wav out.mp3");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "") << "one file says nothing on success";
  const auto bytes = support::ReadFileBytes(dir_ / "out.mp3");
  ASSERT_GT(bytes.size(), 4u);
  EXPECT_EQ(bytes[0], 0xFF) << "no tag before the first frame";

  // A tag option tags it.
  r = Run("--artist Band a.wav tagged.mp3");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Frame(dir_ / "tagged.mp3", "TPE1"), "Band");
  EXPECT_EQ(Frame(dir_ / "tagged.mp3", "TIT2"), "");

  // A file the probe refuses is named, and nothing is written.
  std::ofstream(dir_ / "page.wav") << "<html><body>not audio</body></html>\n";
  r = Run("page.wav page.mp3");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("cannot encode 'page.wav'"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "page.mp3"));
}

TEST_F(Wav2mp3Test, BatchesExitStatusAndSummary) {
  Wav("Live/01 Intro.wav", 0.3, "Opening");
  Wav("Live/CD2/02 Song.wav");
  std::ofstream(dir_ / "Live/notes.txt") << "set list\n";
  struct Row {
    const char* name;
    const char* args;
    int status;
    const char* summary;
    std::set<std::string> out;  // files below out/
  };
  const Row rows[] = {
      {"folder without -r", "-o out Live", 1, "0 converted, 1 skipped, 0 failed", {}},
      {"folder walked, text file refused", "-r -o out Live", 1, "2 converted, 1 skipped, 0 failed",
       {"Live/01 Intro.mp3", "Live/CD2/02 Song.mp3"}},
      {"again, skipping what exists", "-r -o out --skip-existing Live", 1, "0 converted, 3 skipped, 0 failed",
       {"Live/01 Intro.mp3", "Live/CD2/02 Song.mp3"}},
      {"a file named on its own lands at the top", "-o out Live/CD2/02\\ Song.wav", 0,
       "1 converted, 0 skipped, 0 failed", {"Live/01 Intro.mp3", "Live/CD2/02 Song.mp3", "02 Song.mp3"}},
      {"a missing file is refused, the rest converts", "-o out Live/01\\ Intro.wav missing.wav", 1,
       "1 converted, 1 skipped, 0 failed", {"Live/01 Intro.mp3", "Live/CD2/02 Song.mp3", "02 Song.mp3", "01 Intro.mp3"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = Run(row.args);
    EXPECT_EQ(r.status, row.status) << r.out;
    EXPECT_NE(r.out.find(row.summary), std::string::npos) << r.out;
    if (fs::exists(dir_ / "out")) EXPECT_EQ(Tree(dir_ / "out"), row.out);
  }
  // Each file's own title, or its name; the track in the queue's order.
  EXPECT_EQ(Frame(dir_ / "out/Live/01 Intro.mp3", "TIT2"), "Opening");
  EXPECT_EQ(Frame(dir_ / "out/Live/CD2/02 Song.mp3", "TIT2"), "02 Song");
  const std::set<std::string> tracks = {Frame(dir_ / "out/Live/01 Intro.mp3", "TRCK"),
                                        Frame(dir_ / "out/Live/CD2/02 Song.mp3", "TRCK")};
  EXPECT_EQ(tracks, (std::set<std::string>{"1/2", "2/2"}));
}

TEST_F(Wav2mp3Test, ReplayGainAndVerifyOptions) {
  Wav("a.wav", 1.0);
  struct Row {
    const char* args;
    const char* mp3;
    int frames;  // TXXX frames in its tag; -1 for no tag at all
  };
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
    EXPECT_EQ(tag.TagLength() > 0 ? tag.FrameCount("TXXX") : -1, row.frames);
  }
  EXPECT_EQ(support::ReadFileBytes(dir_ / "off.mp3"), support::ReadFileBytes(dir_ / "off2.mp3"))
      << "off and the verify pass leave the MP3 as it was";
}

TEST_F(Wav2mp3Test, TagOptionsGoIntoEveryFile) {
  Wav("a.wav");
  Wav("b.wav");
  const auto r = Run("--artist 'The Band' --album Live --year 2024 --genre Rock --composer C --comment Hi -j 2 a.wav b.wav");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* mp3 : {"a.mp3", "b.mp3"}) {
    SCOPED_TRACE(mp3);
    EXPECT_EQ(Frame(dir_ / mp3, "TPE1"), "The Band");
    EXPECT_EQ(Frame(dir_ / mp3, "TALB"), "Live");
    EXPECT_EQ(Frame(dir_ / mp3, "TDRC"), "2024");
    EXPECT_EQ(Frame(dir_ / mp3, "TCON"), "Rock");
    EXPECT_EQ(Frame(dir_ / mp3, "TCOM"), "C");
  }
  EXPECT_NE(r.out.find("converted: a.wav -> "), std::string::npos) << "plain lines when not a terminal";
}

TEST_F(Wav2mp3Test, CtrlCLeavesNoPartialFile) {
  for (int i = 0; i < 4; ++i) Wav("t" + std::to_string(i) + ".wav", 30.0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::chdir(dir_.c_str());
    const std::string program = (support::BinDir() / "wav2mp3").string();
    ::execl(program.c_str(), "wav2mp3", "-j", "2", "t0.wav", "t1.wav", "t2.wav", "t3.wav", nullptr);
    ::_exit(127);
  }
  // Once the first side files are being written.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool writing = false;
  while (!writing && std::chrono::steady_clock::now() < deadline) {
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().extension() == ".part" && e.file_size() > 20000) writing = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(writing) << "no file was being written";
  ::kill(child, SIGINT);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"t0.wav", "t1.wav", "t2.wav", "t3.wav"}))
      << "a cancelled file, or a side file, was left";
}

}  // namespace
