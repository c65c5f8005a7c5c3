// A database connection opened by alias: the program's small database layer,
// over embedded SQLite.
//
//   startup::Database db("/opt/mp3encoder/aliases.ini", "/home/u/.local/share/morvell");
//   db.SetAliasName("dbHalvane");
//   db.SetDatabaseName("Halvane");
//   db.Open();                     // throws startup::Error
//   ...                            // Close(), or the destructor, releases it
//
// Aliases live in an INI file, one section per alias:
//
//   [dbHalvane]
//   Driver=SQLITE                  ; the engine; SQLite is the only one here
//   Path=Halvane.db                ; the database file
//
// A relative Path is taken from the data folder given to the constructor; the
// file is created when missing. The alias only picks a section of that file,
// and the database name only names the connection in messages: neither ever
// becomes part of a path or a statement, so what is opened is exactly what the
// configuration says.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "startup/Error.h"

namespace startup {

class Database {
 public:
  Database(std::filesystem::path aliasFile, std::filesystem::path dataFolder);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& AliasName() const { return aliasName_; }
  const std::string& DatabaseName() const { return databaseName_; }
  // Both throw Error while the connection is open.
  void SetAliasName(std::string name);
  void SetDatabaseName(std::string name);

  // Resolves the alias and opens its database. Throws Error when the alias is
  // not configured, names another engine or no file, or when the file cannot
  // be opened as a database. Opening an open connection does nothing.
  void Open();
  void Close();
  bool Connected() const { return connection_ != nullptr; }

  // The database file of the open connection; empty while closed.
  const std::filesystem::path& FileName() const { return fileName_; }

 private:
  struct Connection;
  std::string Describe() const;

  std::filesystem::path aliasFile_;
  std::filesystem::path dataFolder_;
  std::string aliasName_;
  std::string databaseName_;
  std::filesystem::path fileName_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace startup
