// The start-up environment the maker's programs share. It runs once, before the
// main window exists, and stops after the window is gone.
//
//   startup::Environment environment(startup::DefaultPlaces(programPath), ShowErrorBox);
//   environment.Start();      // throws startup::Error: the program must not go on
//   ...                       // the window and its event loop
//   environment.Stop();       // or let it go out of scope
//
// Start opens StartupDatabase by the alias "dbHalvane" (database name
// "Halvane") and holds it open until Stop; nothing else uses it. When that
// fails, nothing else happens: the caller reports run-time error 217 and ends.
// Then it brings the user's regional time and short date notation to
// "HH:mm:ss" and "dd-MM-yyyy", writing each only when it differs without
// regard to case (so a 12-hour "hh:mm:ss" stays), and reads the three style
// switches of the section Windows from the program's settings file. A refused
// change of a notation is shown through showError, and start-up goes on.
//
// It never shows anything itself: the caller's showError does.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "startup/Database.h"
#include "startup/Error.h"
#include "startup/Regional.h"

namespace startup {

inline constexpr char kAliasName[] = "dbHalvane";
inline constexpr char kDatabaseName[] = "Halvane";
inline constexpr char kTimeNotation[] = "HH:mm:ss";
inline constexpr char kDateNotation[] = "dd-MM-yyyy";
// The alias configuration lies beside the program.
inline constexpr char kAliasFileName[] = "aliases.ini";
// The exit code, and the number in the report, when start-up cannot go on.
inline constexpr int kRuntimeErrorCode = 217;

// Where the start-up environment finds its files.
struct Places {
  std::filesystem::path AliasFile;     // the alias configuration
  std::filesystem::path DataFolder;    // where relative database paths point
  std::filesystem::path RegionalFile;  // the per-user regional settings store
  std::filesystem::path SettingsFile;  // the program's settings file
};

// The places for the program at programPath: the alias configuration beside
// it, its settings file by the program's name rule, and the per-user folders
// of the maker's programs: $XDG_DATA_HOME/morvell (~/.local/share/morvell) for
// databases and $XDG_CONFIG_HOME/morvell/regional.ini (~/.config/...) for the
// regional settings. A per-user folder is empty when no home can be found.
Places DefaultPlaces(const std::filesystem::path& programPath);

// The maker's shared translation step. Translation is switched off for this
// program, so a text comes back as it went in.
std::string TranslateText(std::string_view text);

// The report of an error that ended start-up, as the error box shows it:
// the run-time error number, where it happened and what went wrong.
std::string RuntimeErrorReport(std::string_view where, std::string_view message);

class Environment {
 public:
  using ShowError = std::function<void(const std::string& message)>;

  Environment(Places places, ShowError showError);
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  // The database step, then the notation and style step. Throws Error when
  // the database cannot be opened; the notation and style step has not run.
  void Start();
  // Releases StartupDatabase. Safe to call more than once.
  void Stop();

  // Where Start failed, for the run-time error report.
  static constexpr char kDatabaseStep[] = "StartupDatabase.Open (start-up database step)";

  void SetTimeNotation(std::string_view pattern);
  void SetDateNotation(std::string_view pattern);
  // Stores both switches and hands them to every form of the maker's shared
  // form class (MenuStyledForms). This program has no such form.
  void ApplyMenuStyle(bool xpStyle, bool notXP3DMenu);

  // Open from Start until Stop; nothing while closed.
  const Database* StartupDatabase() const;

  // The program's own notation; nothing in this program formats with it.
  std::string ShortDateFormat;
  std::string TimeFormat;
  // The style switches: FancyBorders and XPStyle as read, NotXP3DMenu the
  // inverse of XP3DMenu. Nothing in this program reads them.
  bool FancyBorders = false;
  bool XPStyle = false;
  bool NotXP3DMenu = false;
  std::vector<std::function<void(bool xpStyle, bool notXP3DMenu)>> MenuStyledForms;

 private:
  void SetNotation(Notation kind, std::string_view pattern, std::string_view failureMessage);

  Places places_;
  ShowError showError_;
  std::optional<Database> database_;
};

}  // namespace startup
