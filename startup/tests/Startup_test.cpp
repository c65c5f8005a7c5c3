/*
 * Runs the whole start-up sequence on temporary files and checks its results: the open database,
 * the regional store, the style switches and the messages shown. The fixture supplies a working
 * alias file, so Start gets past the database step unless a test replaces that file. Make hands an
 * Environment the current places and collects what it would show in messages_. The tests after the
 * fixture check the default places, the error report and the locale name without starting an
 * Environment.
 */
#include "startup/Startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace startup {
namespace {

namespace fs = std::filesystem;

// A missing file and an empty one both give an empty string. Binary mode keeps line ends as they
// are, so stores compare byte for byte.
std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Tells whether a file was replaced by a new one even when the text is the same. A file that is
// not there gives 0.
ino_t Inode(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The regional store keeps a section per locale. Fixing LC_TIME makes it [C], the section the
    // expected texts below use, whatever the machine's own locale is.
    std::setlocale(LC_TIME, "C");
    root_ = fs::temp_directory_path() /
            ("startup_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "program");
    places_.AliasFile = root_ / "program/aliases.ini";
    places_.DataFolder = root_ / "data";
    // Neither this file nor its folders exist yet, so a test can see whether start-up created
    // them.
    places_.RegionalFile = root_ / "config/morvell/regional.ini";
    places_.SettingsFile = root_ / "program/mp3encoder.ini";
    Write(places_.AliasFile, "[dbHalvane]\nDriver=SQLITE\nPath=Halvane.db\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  static void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // Environment cannot be copied or moved; returning it straight from the constructor call builds
  // it in the caller's variable. It takes places_ as they are at this moment, so a test must
  // change them before calling Make. The callback holds this fixture, which must outlive the
  // Environment.
  Environment Make() {
    return Environment(places_, [this](const std::string& m) { messages_.push_back(m); });
  }

  fs::path root_;
  Places places_;
  std::vector<std::string> messages_;
};

TEST_F(StartupTest, MissingAliasEndsStartUpBeforeTheNotation) {
  Write(places_.AliasFile, "[dbOther]\nPath=Other.db\n");
  // XPStyle is off by default, so switching it on here is what gives the check below its meaning:
  // false then proves that the settings were not read.
  Write(places_.SettingsFile, "[Windows]\nXPStyle=1\n");
  Environment environment = Make();
  EXPECT_THROW(environment.Start(), Error);
  EXPECT_EQ(environment.StartupDatabase(), nullptr);
  EXPECT_FALSE(fs::exists(places_.RegionalFile)) << "the regional settings must stay untouched";
  EXPECT_FALSE(fs::exists(places_.RegionalFile.parent_path()));
  EXPECT_TRUE(environment.TimeFormat.empty());
  EXPECT_FALSE(environment.XPStyle) << "the style step must not have run";
  EXPECT_TRUE(messages_.empty());
}

TEST_F(StartupTest, StartOpensTheDatabaseAndStopReleasesIt) {
  Environment environment = Make();
  environment.Start();
  ASSERT_NE(environment.StartupDatabase(), nullptr);
  EXPECT_EQ(environment.StartupDatabase()->AliasName(), "dbHalvane");
  EXPECT_EQ(environment.StartupDatabase()->DatabaseName(), "Halvane");
  EXPECT_EQ(environment.StartupDatabase()->FileName(), places_.DataFolder / "Halvane.db");
  EXPECT_EQ(environment.TimeFormat, "HH:mm:ss");
  EXPECT_EQ(environment.ShortDateFormat, "dd-MM-yyyy");
  environment.Stop();
  EXPECT_EQ(environment.StartupDatabase(), nullptr);
  // A second Stop, and then the destructor, must cope with a database that is already released.
  environment.Stop();
}

TEST_F(StartupTest, NotationIsWrittenOnlyWhenItDiffers) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no store yet
    const char* after;   // nullptr: the store must not be written at all
  };
  // The first row also fixes the order of writing: time before date. In the slashes row only
  // ShortDate under [C] changes; the comment, the same key under [en_US] and the unknown key Long
  // stay where they were.
  const Case cases[] = {
      {"no store yet", nullptr, "[C]\nTimeFormat=HH:mm:ss\nShortDate=dd-MM-yyyy\n"},
      {"both already equal", "[C]\nShortDate=dd-MM-yyyy\nTimeFormat=HH:mm:ss\n", nullptr},
      {"12-hour time and a date in capitals count as equal",
       "[C]\nTimeFormat=hh:mm:ss\nShortDate=DD-MM-YYYY\n", nullptr},
      {"slashes are replaced, everything else kept",
       "; mine\n[en_US]\nShortDate=M/d/yyyy\n[C]\nShortDate=dd/MM/yyyy\nTimeFormat=HH:mm:ss\nLong=x\n",
       "; mine\n[en_US]\nShortDate=M/d/yyyy\n[C]\nShortDate=dd-MM-yyyy\nTimeFormat=HH:mm:ss\nLong=x\n"},
      {"24-hour time without seconds is replaced", "[C]\nTimeFormat=HH:mm\nShortDate=dd-MM-yyyy\n",
       "[C]\nTimeFormat=HH:mm:ss\nShortDate=dd-MM-yyyy\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // Each row starts without a store. The database made by the first row stays, so later rows
    // open an existing one.
    fs::remove_all(places_.RegionalFile.parent_path());
    if (row.before != nullptr) Write(places_.RegionalFile, row.before);
    // Taken before Start, since only a comparison across it can show a rewrite.
    const ino_t inodeBefore = Inode(places_.RegionalFile);
    messages_.clear();

    Environment environment = Make();
    environment.Start();

    EXPECT_TRUE(messages_.empty());
    // A row without an expected text must have a text before, because Contents is compared with
    // that pointer.
    if (row.after == nullptr) {
      EXPECT_EQ(Contents(places_.RegionalFile), row.before);
      EXPECT_EQ(Inode(places_.RegionalFile), inodeBefore) << "the store was rewritten";
    } else {
      EXPECT_EQ(Contents(places_.RegionalFile), row.after);
    }
  }
}

TEST_F(StartupTest, ARefusedNotationIsShownAndStartUpGoesOn) {
  Write(places_.SettingsFile, "[Windows]\nXPStyle=1\n");
  // A store whose folder is a file cannot be written, even by root.
  Write(root_ / "config/morvell", "not a folder");
  Environment environment = Make();
  environment.Start();
  // Both messages are expected, time first: a refused time notation must not keep the date from
  // being tried.
  EXPECT_EQ(messages_, (std::vector<std::string>{"Failed to set time notation to HH:mm:ss",
                                                 "Failed to set date notation to dd-MM-yyyy"}));
  EXPECT_NE(environment.StartupDatabase(), nullptr);
  EXPECT_TRUE(environment.XPStyle) << "the style switches are read after the refusal";
  EXPECT_EQ(environment.TimeFormat, "HH:mm:ss") << "the program's own notation is set regardless";

  // A store that exists but cannot be read is not overwritten.
  fs::remove(root_ / "config/morvell");
  // A folder at the store's own path exists but cannot be read as a file. The folder inside it
  // would vanish if the store were replaced.
  fs::create_directories(places_.RegionalFile / "inside");
  messages_.clear();
  // The first Environment is still running, so the same database file is now open twice in this
  // process.
  Environment again = Make();
  again.Start();
  EXPECT_EQ(messages_.size(), 2u);
  EXPECT_TRUE(fs::is_directory(places_.RegionalFile / "inside"));

  // Without any home folder there is no store to write.
  places_.RegionalFile.clear();
  messages_.clear();
  // The cleared path takes effect only here, in a new Environment. Each of the two notations is
  // refused with a message of its own.
  Environment homeless = Make();
  homeless.Start();
  EXPECT_EQ(messages_.size(), 2u);
}

TEST_F(StartupTest, StyleSwitches) {
  struct Case {
    const char* name;
    const char* settings;  // nullptr: no settings file
    bool xpStyle, notXP3DMenu, fancyBorders;
  };
  // Switches that are missing count as off, and NotXP3DMenu is then true because it is the
  // inverse. For XPStyle, 2 is on just as 1 is, while "yes" is off.
  const Case cases[] = {
      {"no settings file", nullptr, false, true, false},
      {"no Windows section, only the window's own", "[Window]\nLeft=1\n", false, true, false},
      {"all three set", "[Windows]\nXPStyle=1\nXP3DMenu=1\nFancyBorders=1\n", true, false, true},
      {"names without regard to case", "[windows]\nxpstyle=2\nfancyborders=0\n", true, true, false},
      {"a value that is no number is off", "[Windows]\nXPStyle=yes\n", false, true, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove(places_.SettingsFile);
    if (row.settings != nullptr) Write(places_.SettingsFile, row.settings);
    Environment environment = Make();
    std::vector<std::pair<bool, bool>> handed;
    // Added before Start, because Start is what hands the switches to the forms.
    environment.MenuStyledForms.push_back(
        [&handed](bool xp, bool not3D) { handed.emplace_back(xp, not3D); });
    environment.Start();
    EXPECT_EQ(environment.XPStyle, row.xpStyle);
    EXPECT_EQ(environment.NotXP3DMenu, row.notXP3DMenu);
    EXPECT_EQ(environment.FancyBorders, row.fancyBorders);
    // Exactly one call is expected, carrying both switches; a second call would add a pair and
    // fail here.
    EXPECT_EQ(handed, (std::vector<std::pair<bool, bool>>{{row.xpStyle, row.notXP3DMenu}}));
    if (row.settings != nullptr) {
      EXPECT_EQ(Contents(places_.SettingsFile), row.settings) << "the settings file is only read";
    }
  }
}

// The environment belongs to the whole process, so the three variables are put back at the end for
// the tests that follow.
TEST(StartupPlaces, DefaultPlaces) {
  const char* oldData = std::getenv("XDG_DATA_HOME");
  const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
  const char* oldHome = std::getenv("HOME");
  // The texts are copied because setenv may invalidate what getenv returned. From here on the old
  // pointers serve only to tell an unset variable from an empty one.
  const std::string saved[3] = {oldData ? oldData : "", oldConfig ? oldConfig : "",
                                oldHome ? oldHome : ""};

  ::setenv("XDG_DATA_HOME", "/x/data", 1);
  ::setenv("XDG_CONFIG_HOME", "/x/config", 1);
  Places places = DefaultPlaces("/opt/mp3encoder/mp3encoder");
  EXPECT_EQ(places.AliasFile, "/opt/mp3encoder/aliases.ini");
  EXPECT_EQ(places.SettingsFile, "/opt/mp3encoder/mp3encoder.ini");
  EXPECT_EQ(places.DataFolder, "/x/data/morvell");
  EXPECT_EQ(places.RegionalFile, "/x/config/morvell/regional.ini");

  // Relative XDG folders are ignored, as the XDG rules say.
  ::setenv("XDG_DATA_HOME", "rel", 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/u", 1);
  // One folder variable is relative and the other unset; both cases must fall back to HOME.
  places = DefaultPlaces("/opt/mp3encoder/mp3encoder");
  EXPECT_EQ(places.DataFolder, "/home/u/.local/share/morvell");
  EXPECT_EQ(places.RegionalFile, "/home/u/.config/morvell/regional.ini");

  auto restore = [](const char* name, const char* old, const std::string& value) {
    if (old != nullptr) ::setenv(name, value.c_str(), 1);
    else ::unsetenv(name);
  };
  restore("XDG_DATA_HOME", oldData, saved[0]);
  restore("XDG_CONFIG_HOME", oldConfig, saved[1]);
  restore("HOME", oldHome, saved[2]);
}

TEST(StartupReport, NamesTheErrorNumberAndThePlace) {
  const std::string report = RuntimeErrorReport(Environment::kDatabaseStep, "alias missing");
  // rfind with position 0 can match only at the start, so the report must begin with this text.
  EXPECT_EQ(report.rfind("Runtime error 217 at StartupDatabase.Open", 0), 0u) << report;
  EXPECT_NE(report.find("alias missing"), std::string::npos);
}

TEST(StartupLocale, CodeSetIsLeftOut) {
  if (std::setlocale(LC_TIME, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  // The part from the dot on is dropped, so "C.UTF-8" and "C" share one section of the regional
  // store.
  EXPECT_EQ(CurrentLocaleName(), "C");
  // Also puts the locale back for later tests, since setlocale acts on the whole process.
  std::setlocale(LC_TIME, "C");
  EXPECT_EQ(CurrentLocaleName(), "C");
}

}  // namespace
}  // namespace startup
