/*
 * Turns an alias into a live SQLite connection: Open looks the alias up in the INI file, checks
 * its driver, makes the path absolute, creates the folder, opens the file and runs one query on
 * it. The members that mark the object as open are assigned after the last check, so an Error
 * thrown by Open leaves it closed and ready for another try. SQLite handles go straight into
 * owning pointers, which release them on those throws.
 */
#include "startup/Database.h"

#include <sqlite3.h>

#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/IniFile.h"

namespace startup {
namespace {

namespace fs = std::filesystem;

constexpr char kDriverKey[] = "Driver";
constexpr char kPathKey[] = "Path";
constexpr char kSqliteDriver[] = "SQLITE";

// Folds ASCII letters only, so the result does not depend on the process locale: "sqlite" matches
// "SQLITE", and other bytes must be equal.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

struct SqliteCloser {
  // The v2 call defers the close while statements are still unfinalized, where sqlite3_close would
  // refuse with SQLITE_BUSY.
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

}  // namespace

struct Database::Connection {
  SqliteHandle db;
};

Database::Database(fs::path aliasFile, fs::path dataFolder)
    : aliasFile_(std::move(aliasFile)), dataFolder_(std::move(dataFolder)) {}

Database::~Database() { Close(); }

void Database::SetAliasName(std::string name) {
  if (Connected()) throw Error("cannot change the alias of " + Describe() + " while it is open");
  aliasName_ = std::move(name);
}

void Database::SetDatabaseName(std::string name) {
  if (Connected()) throw Error("cannot rename " + Describe() + " while it is open");
  databaseName_ = std::move(name);
}

std::string Database::Describe() const { return "database '" + databaseName_ + "'"; }

void Database::Open() {
  if (Connected()) return;
  const std::string failure = "cannot open " + Describe() + " by alias '" + aliasName_ + "': ";

  std::optional<common::IniFile> aliases;
  try {
    aliases.emplace(aliasFile_);
  } catch (const common::IniError& e) {
    throw Error(failure + e.what());
  }
  // The alias is looked up as a section name and used for nothing else.
  if (aliasName_.empty() || !aliases->SectionExists(aliasName_)) {
    throw Error(failure + "the alias is not configured in '" + aliasFile_.string() + "'");
  }
  const std::string driver = aliases->ReadString(aliasName_, kDriverKey, kSqliteDriver);
  if (!EqualNoCase(driver, kSqliteDriver)) {
    throw Error(failure + "its driver '" + driver + "' is not available (only " + kSqliteDriver +
                " is)");
  }
  const std::string configured = aliases->ReadString(aliasName_, kPathKey, "");
  if (configured.empty()) {
    throw Error(failure + "the alias names no database file (" + kPathKey + " in '" +
                aliasFile_.string() + "')");
  }
  fs::path file(configured);
  // With data folder /data, Path=Halvane.db becomes /data/Halvane.db. An absolute Path skips this
  // branch, so it works without a data folder.
  if (file.is_relative()) {
    if (dataFolder_.empty()) throw Error(failure + "there is no per-user data folder to keep it in");
    file = dataFolder_ / file;
  }
  // Always an absolute file name: SQLite then never reads it as a "file:"
  // URI, which could carry options the configuration did not give.
  file = fs::absolute(file).lexically_normal();

  std::error_code ec;
  // SQLITE_OPEN_CREATE makes the file but not its folders. A folder that already exists is no
  // error here.
  fs::create_directories(file.parent_path(), ec);
  if (ec) {
    throw Error(failure + "cannot create the folder '" + file.parent_path().string() +
                "': " + ec.message());
  }

  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                     nullptr);
  // Owned before the result is checked, because a failed open usually still returns a handle that
  // must be closed. The handle is null when SQLite could not allocate it, and then only the result
  // code can supply the message.
  SqliteHandle db(raw);
  if (opened != SQLITE_OK) {
    throw Error(failure + "'" + file.string() + "': " +
                (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(opened)));
  }
  // SQLite opens lazily; reading the schema proves the file is a database
  // this engine can use, and not some other file that happens to be there.
  sqlite3_stmt* rawStatement = nullptr;
  int step = sqlite3_prepare_v2(db.get(), "SELECT count(*) FROM sqlite_master", -1, &rawStatement,
                                nullptr);
  // Declared after db, so it is destroyed first and the statement is finalized before its
  // connection closes.
  std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement(rawStatement);
  if (step == SQLITE_OK) step = sqlite3_step(statement.get());
  // The count yields one row even for a new, empty database. A failed prepare skips the step and
  // arrives here with its own error code.
  if (step != SQLITE_ROW) {
    throw Error(failure + "'" + file.string() + "': " + sqlite3_errmsg(db.get()));
  }

  connection_ = std::make_unique<Connection>(Connection{std::move(db)});
  fileName_ = file;
}

// Harmless when already closed, so the destructor can call it after an explicit Close.
void Database::Close() {
  connection_.reset();
  fileName_.clear();
}

}  // namespace startup
