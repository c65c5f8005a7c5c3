#include "startup/Startup.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "common/IniFile.h"
#include "common/Paths.h"

namespace startup {
namespace {

namespace fs = std::filesystem;

constexpr char kMakerFolder[] = "morvell";
constexpr char kRegionalFileName[] = "regional.ini";
constexpr char kWindowsSection[] = "Windows";

// The XDG base folder named by variable when it is absolute (the XDG rule:
// relative values are ignored), else home followed by fallback.
fs::path XdgFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && fs::path(value).is_absolute()) return value;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    const passwd* user = ::getpwuid(::getuid());
    home = user != nullptr ? user->pw_dir : nullptr;
  }
  if (home == nullptr || *home == '\0') return {};
  return fs::path(home) / fallback;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// Fills the first %s of format with value.
std::string Format(std::string format, std::string_view value) {
  const auto at = format.find("%s");
  if (at != std::string::npos) format.replace(at, 2, value);
  return format;
}

}  // namespace

Places DefaultPlaces(const fs::path& programPath) {
  Places places;
  places.AliasFile = programPath.parent_path() / kAliasFileName;
  places.SettingsFile = common::ChangeExt(programPath.string(), ".ini");
  if (fs::path data = XdgFolder("XDG_DATA_HOME", ".local/share"); !data.empty()) {
    places.DataFolder = data / kMakerFolder;
  }
  if (fs::path config = XdgFolder("XDG_CONFIG_HOME", ".config"); !config.empty()) {
    places.RegionalFile = config / kMakerFolder / kRegionalFileName;
  }
  return places;
}

std::string TranslateText(std::string_view text) {
  // The switch of the shared translation step; nothing in this program turns
  // it on, and with it off there is nothing to look up.
  constexpr bool kTranslate = false;
  static_assert(!kTranslate, "no translations are shipped with this program");
  return std::string(text);
}

std::string RuntimeErrorReport(std::string_view where, std::string_view message) {
  std::string report = "Runtime error " + std::to_string(kRuntimeErrorCode) + " at ";
  report += where;
  report += ".\n\n";
  report += message;
  return report;
}

Environment::Environment(Places places, ShowError showError)
    : places_(std::move(places)), showError_(std::move(showError)) {}

Environment::~Environment() { Stop(); }

void Environment::Start() {
  // The database step.
  database_.emplace(places_.AliasFile, places_.DataFolder);
  database_->SetAliasName(kAliasName);
  database_->SetDatabaseName(kDatabaseName);
  database_->Open();

  // The notation and style step.
  SetTimeNotation(kTimeNotation);
  SetDateNotation(kDateNotation);
  bool xpStyle = false, xp3DMenu = false, fancyBorders = false;
  try {
    const common::IniFile settings(places_.SettingsFile);
    xpStyle = settings.ReadBool(kWindowsSection, "XPStyle", false);
    xp3DMenu = settings.ReadBool(kWindowsSection, "XP3DMenu", false);
    fancyBorders = settings.ReadBool(kWindowsSection, "FancyBorders", false);
  } catch (const common::IniError&) {
    // An unreadable settings file is read as a missing one: all switches off,
    // no message, as for a file without the section.
  }
  FancyBorders = fancyBorders;
  ApplyMenuStyle(xpStyle, !xp3DMenu);
}

void Environment::Stop() { database_.reset(); }

const Database* Environment::StartupDatabase() const {
  return database_ && database_->Connected() ? &*database_ : nullptr;
}

void Environment::SetTimeNotation(std::string_view pattern) {
  TimeFormat = pattern;
  SetNotation(Notation::Time, pattern, "Failed to set time notation to %s");
}

void Environment::SetDateNotation(std::string_view pattern) {
  ShortDateFormat = pattern;
  SetNotation(Notation::ShortDate, pattern, "Failed to set date notation to %s");
}

void Environment::SetNotation(Notation kind, std::string_view pattern,
                              std::string_view failureMessage) {
  const RegionalSettings store(places_.RegionalFile);
  const std::string locale = CurrentLocaleName();
  try {
    if (places_.RegionalFile.empty()) throw Error("no per-user settings folder");
    // A store that cannot be read is not written either: writing over it
    // would lose whatever the user keeps there.
    if (EqualIgnoringCase(store.Read(locale, kind), pattern)) return;
    store.Write(locale, kind, pattern);
  } catch (const Error&) {
    if (showError_) showError_(Format(TranslateText(failureMessage), pattern));
  }
}

void Environment::ApplyMenuStyle(bool xpStyle, bool notXP3DMenu) {
  XPStyle = xpStyle;
  NotXP3DMenu = notXP3DMenu;
  for (const auto& form : MenuStyledForms) form(xpStyle, notXP3DMenu);
}

}  // namespace startup
