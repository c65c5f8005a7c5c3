/*
 * Opens startup::Database on real files in a temporary folder and checks which file it picked or
 * which Error it threw. Most of the work runs through the alias file: a test writes it, names an
 * alias on the Database and calls Open, which looks up that section and resolves its Path against
 * the data folder. Some tests rewrite the alias file after the Database was made, so they count on
 * Open reading it afresh.
 */
#include "startup/Database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>

namespace startup {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own with an alias file and a data folder, both handed to the
// Database under test.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time apart. The folder is
    // emptied first in case an earlier process with the same id left it behind.
    root_ = fs::temp_directory_path() /
            ("database_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "program");
    aliasFile_ = root_ / "program/aliases.ini";
    // Only named, not created: Open has to make this folder itself when a relative path needs it.
    data_ = root_ / "data";
  }
  void TearDown() override { fs::remove_all(root_); }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next Open. An earlier alias file is replaced whole.
  void Aliases(const std::string& text) { std::ofstream(aliasFile_) << text; }
  void NameHalvane(Database& db) {
    db.SetAliasName("dbHalvane");
    db.SetDatabaseName("Halvane");
  }

  fs::path root_, aliasFile_, data_;
};

TEST_F(DatabaseTest, OpensTheConfiguredFile) {
  Aliases("[Other]\nPath=other.db\n[dbHalvane]\nDriver=sqlite\nPath=sub/Halvane.db\n");
  Database db(aliasFile_, data_);
  db.SetAliasName("DBHALVANE");  // alias names match without regard to case
  db.SetDatabaseName("Halvane");
  db.Open();
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(db.FileName(), data_ / "sub/Halvane.db");
  EXPECT_TRUE(fs::exists(data_ / "sub/Halvane.db")) << "a missing database is created";
  EXPECT_THROW(db.SetAliasName("Other"), Error) << "not while open";
  db.Open();  // again: nothing happens
  db.Close();
  EXPECT_FALSE(db.Connected());
  EXPECT_TRUE(db.FileName().empty());

  // An absolute path is used as it stands, and an existing database is kept.
  Aliases("[dbHalvane]\nPath=" + (root_ / "abs.db").string() + "\n");
  {
    // The table is made through SQLite directly and the connection closed before Open. If Open
    // replaced the file instead of keeping it, the SELECT below would fail for want of the table.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((root_ / "abs.db").c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE kept(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  // The alias and database names survived Close, while the path comes from the rewritten alias
  // file.
  db.Open();
  EXPECT_EQ(db.FileName(), root_ / "abs.db");
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((root_ / "abs.db").c_str(), &raw), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(raw, "SELECT x FROM kept", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
}

TEST_F(DatabaseTest, FailuresAreErrors) {
  fs::create_directories(root_ / "folder.db");
  // sqlite3_open alone does not read a file's header, so the row using this file passes only if
  // Open makes SQLite read it.
  std::ofstream(root_ / "text.db") << "this is no database, but it is long enough to have a header"
                                      " of one hundred bytes, which SQLite reads first........\n";
  // A plain file standing where a folder is needed makes folder creation fail whatever the user's
  // rights.
  std::ofstream(root_ / "file") << "x";
  struct Case {
    const char* name;
    const char* aliases;  // nullptr: no alias file at all
    const char* expected;
  };
  // These strings are named variables because the rows below keep only their c_str() pointers.
  const std::string root = root_.string();
  const std::string folderDb = "[dbHalvane]\nPath=" + root + "/folder.db\n";
  const std::string textDb = "[dbHalvane]\nPath=" + root + "/text.db\n";
  const std::string underFile = "[dbHalvane]\nPath=" + root + "/file/Halvane.db\n";
  const Case cases[] = {
      {"no alias file", nullptr, "not configured"},
      {"alias missing", "[dbOther]\nPath=x.db\n", "not configured"},
      {"other engine", "[dbHalvane]\nDriver=PARADOX\nPath=x.db\n", "driver 'PARADOX'"},
      {"no file named", "[dbHalvane]\nDriver=SQLITE\n", "names no database file"},
      {"a folder", folderDb.c_str(), "folder.db"},
      {"not a database", textDb.c_str(), "not a database"},
      {"folder cannot be made", underFile.c_str(), "cannot create the folder"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove(aliasFile_);
    if (row.aliases != nullptr) Aliases(row.aliases);
    Database db(aliasFile_, data_);
    NameHalvane(db);
    // Caught by hand because the message matters too: it must name the database and the alias as
    // well as the cause. An exception of another type leaves the loop and fails the test.
    try {
      db.Open();
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("cannot open database 'Halvane' by alias 'dbHalvane'"), std::string::npos)
          << what;
      EXPECT_NE(what.find(row.expected), std::string::npos) << what;
    }
    EXPECT_FALSE(db.Connected());
  }
}

// Names given by the program pick a section and label messages; the file
// opened is only ever the configured one.
TEST_F(DatabaseTest, NamesNeverBecomePaths) {
  Aliases("[dbHalvane]\nPath=Halvane.db\n");
  Database db(aliasFile_, data_);
  db.SetAliasName("../program/aliases.ini");
  db.SetDatabaseName("../../evil.db");
  EXPECT_THROW(db.Open(), Error);
  // The odd database name is still set here, and Open succeeds with the configured file all the
  // same.
  db.SetAliasName("dbHalvane");
  db.Open();
  EXPECT_EQ(db.FileName(), data_ / "Halvane.db");
  EXPECT_FALSE(fs::exists(root_ / "evil.db"));
  EXPECT_EQ(std::distance(fs::directory_iterator(data_), fs::directory_iterator()), 1);

  // A configured name that looks like an SQLite URI is still a file name.
  Database uri(aliasFile_, data_);
  uri.SetAliasName("dbUri");
  Aliases("[dbUri]\nPath=file:named.db?mode=memory\n");
  // Read as a URI, mode=memory would leave no file on disk, so the existence check below tells the
  // two readings apart.
  uri.Open();
  EXPECT_EQ(uri.FileName(), data_ / "file:named.db?mode=memory");
  EXPECT_TRUE(fs::exists(uri.FileName()));
}

TEST_F(DatabaseTest, NoDataFolderForARelativePath) {
  Aliases("[dbHalvane]\nPath=Halvane.db\n");
  Database db(aliasFile_, fs::path());
  db.SetAliasName("dbHalvane");
  // With no data folder, a relative path must be refused rather than resolved against the current
  // folder.
  EXPECT_THROW(db.Open(), Error);
}

}  // namespace
}  // namespace startup
