// The user's regional short date and time notation.
//
// This platform has no user-wide short date and time format that a program
// could set, so the maker's programs keep their own per-user store: an INI
// file with one section per locale, as each locale has formats of its own.
//
//   [en_US]
//   ShortDate=dd-MM-yyyy
//   TimeFormat=HH:mm:ss
//
// Patterns use the letters of the date and time formats: d, M, y, H (24-hour),
// h (12-hour), m, s. Whatever is written stays for every program that reads the
// store, after this one has ended.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "startup/Error.h"

namespace startup {

enum class Notation { ShortDate, Time };

class RegionalSettings {
 public:
  explicit RegionalSettings(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& File() const { return file_; }

  // The locale's current pattern; empty when the user has none in the store.
  // Throws Error when the store exists but cannot be read.
  std::string Read(std::string_view locale, Notation kind) const;

  // Sets the locale's pattern, keeping everything else in the store as it
  // was. Throws Error when the store refuses the change.
  void Write(std::string_view locale, Notation kind, std::string_view pattern) const;

 private:
  std::filesystem::path file_;
};

// The locale the running program formats times with, without its code set:
// "en_US" for "en_US.UTF-8", "C" when none is set.
std::string CurrentLocaleName();

}  // namespace startup
