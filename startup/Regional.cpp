/*
 * Stores date and time patterns in an INI file under the locale's section, and derives the locale
 * name used to pick it. Read and Write each load the file anew, so no contents are cached between
 * calls.
 */
#include "startup/Regional.h"

#include <clocale>
#include <system_error>

#include "common/IniFile.h"

namespace startup {
namespace {

const char* Key(Notation kind) { return kind == Notation::ShortDate ? "ShortDate" : "TimeFormat"; }

}  // namespace

std::string RegionalSettings::Read(std::string_view locale, Notation kind) const {
  try {
    return common::IniFile(file_).ReadString(locale, Key(kind), "");
  } catch (const common::IniError& e) {
    throw Error("cannot read the regional settings: " + std::string(e.what()));
  }
}

void RegionalSettings::Write(std::string_view locale, Notation kind,
                             std::string_view pattern) const {
  try {
    // Read again right before writing, so an entry written meanwhile (by the
    // other notation, or another program) is kept.
    common::IniFile store(file_);
    store.WriteString(locale, Key(kind), pattern);
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    // This Error is not an IniError, so it passes the handler below with its own message.
    if (ec) {
      throw Error("cannot create the folder '" + file_.parent_path().string() +
                  "': " + ec.message());
    }
    store.UpdateFile();
  } catch (const common::IniError& e) {
    throw Error("cannot write the regional settings: " + std::string(e.what()));
  }
}

std::string CurrentLocaleName() {
  // A null locale only queries the current setting.
  const char* current = std::setlocale(LC_TIME, nullptr);
  std::string name = current != nullptr && *current != '\0' ? current : "C";
  const auto dot = name.find('.');
  // Cuts from the dot up to a modifier, so "de_DE.UTF-8@euro" gives "de_DE@euro". Without an '@'
  // the count exceeds what is left, and erase stops at the end.
  if (dot != std::string::npos) name.erase(dot, name.find('@', dot) - dot);
  return name;
}

}  // namespace startup
