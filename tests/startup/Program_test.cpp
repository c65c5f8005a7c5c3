// The real program's start-up, seen from outside: its windows on a private X
// display, its exit code, the files it holds and the ones it leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/startup/Desktop.h"
#include "tests/support/Peers.h"

namespace startuptest {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Both titles are regular expressions for xdotool's --name search, and the anchors keep a longer
// title that merely contains the text from matching. The apostrophe survives the shell because
// Display::Windows passes the pattern through Quote.
constexpr char kMainWindow[] = "^Morvell's MP3 Encoder$";
constexpr char kErrorBox[] = "^Error$";

// A file that cannot be opened gives an empty string instead of an error, so this can be used in
// failure messages before the program has written anything.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Compares whole strings, so a path must be spelled exactly as the /proc link target that
// OpenFiles returns.
bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

class ProgramTest : public ::testing::Test {
 protected:
  // GoogleTest skips the test body after a skip or fatal failure here but still calls TearDown,
  // which then meets a null display_ and perhaps an empty root_.
  void SetUp() override {
    if (auto missing = MissingDesktopTool()) {
      if (support::PeersRequired()) FAIL() << missing.value() << " is missing";
      GTEST_SKIP() << missing.value() << " is missing";
    }
    const char* bin = std::getenv("MP3ENC_BIN_DIR");
    ASSERT_NE(bin, nullptr) << "run through ctest";
    bin_ = bin;
    // The process id and test name keep tests that run at the same time in separate folders; the
    // removal clears what an earlier process with the same id may have left.
    root_ = fs::temp_directory_path() /
            ("program_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);  // as the XDG rules want it
    // Has to come before env_ is filled: the display number is known once Xvfb has accepted it.
    // The constructor throws when no server starts.
    display_ = std::make_unique<Display>();
    // Program lays these over the inherited environment and replaces equal names, so settings and
    // data land under root_ and not in the home of whoever runs the tests.
    env_ = {{"DISPLAY", display_->Name()},
            {"QT_QPA_PLATFORM", "xcb"},
            {"HOME", (root_ / "home").string()},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_RUNTIME_DIR", (root_ / "run").string()}};
    // Under the sanitizers the program's exit code must stay its own: leaks
    // of system libraries would turn it into LeakSanitizer's.
    env_["LSAN_OPTIONS"] = "suppressions=" MP3ENC_LSAN_SUPPRESSIONS ":print_suppressions=0";
  }
  // A Program is local to its test body, so its destructor has already ended the process before
  // the display and the folder go.
  void TearDown() override {
    display_.reset();
    fs::remove_all(root_);
  }

  // A program folder of its own, as an installation has: the program, the
  // two encoder libraries and the given alias configuration.
  fs::path ProgramFolder(const std::string& aliases) {
    // Call this once per test: copy_file throws when the target already exists.
    const fs::path folder = root_ / "program";
    fs::create_directories(folder);
    for (const char* file : {"mp3encoder", "liblame_enc.so", "libmp2enc.so"}) {
      fs::copy_file(bin_ / file, folder / file);
    }
    std::ofstream(folder / "aliases.ini") << aliases;
    return folder;
  }

  // These two paths follow from XDG_DATA_HOME and XDG_CONFIG_HOME in env_ and must change together
  // with them.
  fs::path Database() const { return root_ / "data/morvell/Halvane.db"; }
  fs::path Regional() const { return root_ / "config/morvell/regional.ini"; }

  fs::path bin_, root_;
  std::unique_ptr<Display> display_;
  std::map<std::string, std::string> env_;
};

// The configuration names dbOther alone, so the lookup of dbHalvane fails although the file itself
// can be read.
TEST_F(ProgramTest, MissingAliasEndsWithRuntimeError217) {
  const fs::path folder = ProgramFolder("[dbOther]\nDriver=SQLITE\nPath=Other.db\n");
  Program program(folder / "mp3encoder", env_, root_ / "output.txt");

  const auto box = display_->WaitForWindow(kErrorBox, seconds(30));
  ASSERT_TRUE(box) << ReadText(root_ / "output.txt");
  EXPECT_TRUE(display_->Windows(kMainWindow).empty()) << "no window may open";
  // Taken while the box still waits for a key, because /proc shows the mappings of a living
  // process.
  const std::string mapped = program.MappedFiles();
  EXPECT_EQ(mapped.find("liblame_enc.so"), std::string::npos) << "unloaded before the report";
  EXPECT_EQ(mapped.find("libmp2enc.so"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "config/morvell")) << "the regional settings stay untouched";

  display_->PressKey(*box, "Return");
  const auto exitCode = program.WaitForExit(seconds(20));
  const std::string output = ReadText(root_ / "output.txt");
  // An empty optional is unequal to 217, so a timeout or death by a signal fails here as well.
  EXPECT_EQ(exitCode, 217) << output;
  EXPECT_NE(output.find("Runtime error 217 at StartupDatabase.Open"), std::string::npos) << output;
  EXPECT_NE(output.find("dbHalvane"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(root_ / "config/morvell"));
  EXPECT_FALSE(fs::exists(folder / "mp3encoder.ini")) << "the settings file is not touched";
  EXPECT_FALSE(fs::exists(root_ / "data/morvell/Other.db")) << "only dbHalvane is opened";
}

// What scripts/run starts: the program in the build's bin folder with the
// alias configuration the build put beside it.
TEST_F(ProgramTest, StartsOutOfTheBoxWithTheDatabaseOpen) {
  ASSERT_TRUE(fs::exists(bin_ / "aliases.ini"));
  Program program(bin_ / "mp3encoder", env_, root_ / "output.txt");
  ASSERT_TRUE(display_->WaitForWindow(kMainWindow, seconds(30))) << ReadText(root_ / "output.txt");
  EXPECT_TRUE(display_->Windows(kErrorBox).empty());
  EXPECT_TRUE(Contains(program.OpenFiles(), Database().string())) << "held open while running";
  // root_ started without a config folder, so this exact text was written by the program during
  // this start.
  EXPECT_EQ(ReadText(Regional()), "[C]\nTimeFormat=HH:mm:ss\nShortDate=dd-MM-yyyy\n");
  EXPECT_TRUE(program.Running());
}

TEST_F(ProgramTest, RefusedNotationIsShownAndTheWindowStillOpens) {
  // A configuration folder that is a file: neither notation can be stored.
  std::ofstream(root_ / "config") << "not a folder";
  // Uses the build's own aliases so that the database opens and the notations are the one thing
  // refused.
  const fs::path folder = ProgramFolder(ReadText(bin_ / "aliases.ini"));
  Program program(folder / "mp3encoder", env_, root_ / "output.txt");

  int boxes = 0;
  const auto end = std::chrono::steady_clock::now() + seconds(60);
  // Ends at the main window, at the shared 60 second deadline or when the program exits, so a
  // crash does not use up the full wait.
  while (display_->Windows(kMainWindow).empty() && std::chrono::steady_clock::now() < end &&
         program.Running()) {
    const auto box = display_->Windows(kErrorBox);
    if (box.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    ++boxes;
    // The inner wait follows this box's id, not an empty list, since the second box may already be
    // open under another id. Without it one box could be counted twice: the expected course is box
    // 1, Return, gone, box 2, Return, gone, main window, giving 2.
    display_->PressKey(box.front(), "Return");
    // Wait for that box to go before looking for the next one.
    while (Contains(display_->Windows(kErrorBox), box.front()) &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_EQ(boxes, 2) << "one box for the time notation, one for the date";
  ASSERT_FALSE(display_->Windows(kMainWindow).empty()) << ReadText(root_ / "output.txt");
  EXPECT_TRUE(Contains(program.OpenFiles(), Database().string()));
}

TEST_F(ProgramTest, InstalledProgramStarts) {
  const fs::path prefix = root_ / "prefix";
  // cmake --install takes the build folder, which is the parent of bin_: /build/bin gives /build.
  // A trailing slash in MP3ENC_BIN_DIR would give /build/bin instead.
  const std::string install = std::string(MP3ENC_CMAKE_COMMAND) + " --install '" +
                              bin_.parent_path().string() + "' --prefix '" + prefix.string() +
                              "' >'" + (root_ / "install.txt").string() + "' 2>&1";
  ASSERT_EQ(std::system(install.c_str()), 0) << ReadText(root_ / "install.txt");

  const fs::path folder = prefix / "lib/mp3encoder";
  for (const char* file : {"mp3encoder", "liblame_enc.so", "libmp2enc.so", "aliases.ini"}) {
    EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
  }
  EXPECT_TRUE(fs::exists(prefix / "share/icons/hicolor/scalable/apps/mp3encoder.svg"));
  EXPECT_TRUE(fs::exists(prefix / "share/icons/hicolor/48x48/apps/mp3encoder.png"));
  const fs::path entry = prefix / "share/applications/mp3encoder.desktop";
  const std::string entryText = ReadText(entry);
  // The newlines on both sides demand the complete line, with the absolute program path in double
  // quotes and no arguments after it.
  EXPECT_NE(entryText.find("\nExec=\"" + (folder / "mp3encoder").string() + "\"\n"),
            std::string::npos)
      << entryText;
  EXPECT_NE(entryText.find("\nIcon=mp3encoder\n"), std::string::npos);
  // The validator is an optional extra: where it is not installed the check is left out and the
  // test goes on, even under REQUIRE_PEERS=1.
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0);
  }

  // Started through the launcher link, as a shell finds it on PATH.
  Program program(prefix / "bin/mp3encoder", env_, root_ / "output.txt");
  // The aliases were installed in lib/mp3encoder, not beside the link in bin, so this start also
  // covers finding them from the link.
  ASSERT_TRUE(display_->WaitForWindow(kMainWindow, seconds(30))) << ReadText(root_ / "output.txt");
  EXPECT_TRUE(Contains(program.OpenFiles(), Database().string()));
  // The installed folder is writable for the settings file beside the program.
  EXPECT_EQ(::access(folder.c_str(), W_OK), 0);
}

}  // namespace
}  // namespace startuptest
