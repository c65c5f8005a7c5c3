// INI settings file: sections of Key=Value lines, names matched without regard
// to case.
//
// The whole file is held in memory as its original lines, so an update changes
// only the lines of the keys written: comments, unknown keys and sections the
// program does not own stay byte for byte. Nothing touches the disk until
// UpdateFile(), which replaces the file as a whole and syncs it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace common {

class IniError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IniFile {
 public:
  // Longest text value returned by ReadString; longer values are cut.
  static constexpr std::size_t kMaxValueLength = 2047;

  // Reads the file when it exists; a missing file is an empty one.
  // Throws IniError when an existing file cannot be read.
  explicit IniFile(std::filesystem::path path);

  const std::filesystem::path& Path() const { return path_; }

  // The raw value text after '=' (untrimmed), or nothing when the key is absent.
  std::optional<std::string> ReadRaw(std::string_view section, std::string_view key) const;

  // Trimmed, one pair of enclosing ' or " removed, at most kMaxValueLength
  // characters. A present key with an empty value gives "", not the default.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
  // Decimal, or hexadecimal after "0x", "0X" or "$"; anything else gives the default.
  std::int32_t ReadInteger(std::string_view section, std::string_view key,
                           std::int32_t defaultValue) const;
  // Read as an integer; any non-zero value is true.
  bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  // Replace the key's value in place, or append the key at the end of its
  // section (and the section at the end of the file).
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);

  // Writes the lines to disk and syncs them. Throws IniError on any failure;
  // the previous file is left whole when the new one cannot be written.
  void UpdateFile() const;

 private:
  std::optional<std::size_t> FindSection(std::string_view section) const;
  std::optional<std::size_t> FindKey(std::size_t sectionLine, std::string_view key) const;
  std::size_t SectionEnd(std::size_t sectionLine) const;

  std::filesystem::path path_;
  std::vector<std::string> lines_;
};

// Parses an integer the way the settings file stores it; nothing on failure.
std::optional<std::int32_t> ParseIniInteger(std::string_view text);

}  // namespace common
