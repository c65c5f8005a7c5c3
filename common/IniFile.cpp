/*
 * Answers each read and write of an INI file by scanning its lines again; no index is kept, so an
 * insertion leaves nothing stale. A lookup runs FindSection, then FindKey, which stops at
 * SectionEnd. The typed readers convert what ReadRaw returns, and the typed writers format a text
 * and hand it to WriteString. Edits gather in lines_ until UpdateFile joins them into one buffer
 * and puts that on disk.
 */
#include "common/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/Ascii.h"
#include "common/FileIO.h"
#include "common/Paths.h"

namespace common {
namespace {

// "[Name]" gives "Name"; any other line gives nothing.
std::optional<std::string> SectionName(const std::string& line) {
  const std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return std::nullopt;
  // Whatever follows the bracket is ignored, so "[Window] ; main" gives "Window". "[]" gives an
  // empty name, which is still a section and ends the one before it.
  const auto close = t.find(']');
  if (close == std::string::npos) return std::nullopt;
  return Trim(std::string_view(t).substr(1, close - 1));
}

bool IsComment(const std::string& line) {
  const std::string t = TrimLeft(line);
  return !t.empty() && (t[0] == ';' || t[0] == '#');
}

}  // namespace

std::optional<std::int32_t> ParseIniInteger(std::string_view text) {
  std::string t = Trim(text);
  std::string_view v(t);
  bool negative = false;
  // The sign comes before the base prefix, so "-$10" is -16. It is taken off here because
  // from_chars accepts no '+', and no '-' for an unsigned type; a second sign therefore fails the
  // parse.
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  int base = 10;
  if (v.starts_with("0x") || v.starts_with("0X")) {
    base = 16;
    v.remove_prefix(2);
  } else if (v.starts_with("$")) {
    base = 16;
    v.remove_prefix(1);
  }
  if (v.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), magnitude, base);
  // from_chars stops at the first character that is no digit, so the end check is what rejects
  // "12px"; ec covers no digits at all and values beyond 64 bits.
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  // Hexadecimal values cover the full 32-bit pattern ("$FFFFFFFF" is -1), as
  // hand-edited files written for a 32-bit integer expect.
  if (base == 16) {
    if (magnitude > 0xFFFFFFFFull) return std::nullopt;
    auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
    // Negated as unsigned, where wrapping is defined: "-$80000000" stays -2147483648 and
    // "-$FFFFFFFF" gives 1.
    return negative ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(value)) : value;
  }
  if (negative) {
    // The negative range reaches one further than the positive one. Widening to 64 bits before
    // negating lets 2147483648 become -2147483648 without overflow.
    if (magnitude > 0x80000000ull) return std::nullopt;
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  }
  if (magnitude > 0x7FFFFFFFull) return std::nullopt;
  return static_cast<std::int32_t>(magnitude);
}

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) return;
    throw IniError("cannot open '" + path_.string() + "' for reading: " + ErrnoText());
  }
  std::string line;
  while (std::getline(in, line)) {
    // Binary mode keeps the '\r' of a CRLF ending, which ReadRaw would otherwise return as part of
    // the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(std::move(line));
  }
  if (in.bad()) throw IniError("cannot read '" + path_.string() + "': " + ErrnoText());
}

std::optional<std::size_t> IniFile::FindSection(std::string_view section) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    auto name = SectionName(lines_[i]);
    // The first match wins, so keys under a later section of the same name are not found.
    if (name && EqualNoCase(*name, section)) return i;
  }
  return std::nullopt;
}

std::size_t IniFile::SectionEnd(std::size_t sectionLine) const {
  // Starts below the header, which would otherwise end its own section. For the last section the
  // result is lines_.size(), a valid place to insert.
  std::size_t i = sectionLine + 1;
  while (i < lines_.size() && !SectionName(lines_[i])) ++i;
  return i;
}

std::optional<std::size_t> IniFile::FindKey(std::size_t sectionLine, std::string_view key) const {
  const std::size_t end = SectionEnd(sectionLine);
  for (std::size_t i = sectionLine + 1; i < end; ++i) {
    const std::string& line = lines_[i];
    if (IsComment(line)) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (EqualNoCase(Trim(std::string_view(line).substr(0, eq)), key)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> IniFile::ReadRaw(std::string_view section, std::string_view key) const {
  auto s = FindSection(section);
  if (!s) return std::nullopt;
  auto k = FindKey(*s, key);
  if (!k) return std::nullopt;
  const std::string& line = lines_[*k];
  // FindKey returns only lines that hold '=', so find cannot fail here. The first '=' splits the
  // line: "a=b=c" has the value "b=c".
  return line.substr(line.find('=') + 1);
}

bool IniFile::SectionExists(std::string_view section) const { return FindSection(section).has_value(); }

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  return ReadRaw(section, key).has_value();
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
  auto raw = ReadRaw(section, key);
  if (!raw) return std::string(defaultValue);
  std::string v = Trim(*raw);
  // Trimming comes first, so blanks inside the quotes survive. The size check keeps a lone quote
  // character from counting as both ends of a pair.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  if (v.size() > kMaxValueLength) v.resize(kMaxValueLength);
  return v;
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                                  std::int32_t defaultValue) const {
  auto raw = ReadRaw(section, key);
  if (!raw) return defaultValue;
  // Quotes are not removed on this path, so a quoted number does not parse and gives the default.
  return ParseIniInteger(*raw).value_or(defaultValue);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
  // Words are not understood: "yes" does not parse, so it gives defaultValue.
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  std::string line(key);
  line += '=';
  line += value;
  auto s = FindSection(section);
  if (!s) {
    // Sets the new section off with one blank line, unless the file is empty or already ends in a
    // blank one.
    if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.emplace_back();
    lines_.push_back("[" + std::string(section) + "]");
    lines_.push_back(std::move(line));
    return;
  }
  if (auto k = FindKey(*s, key)) {
    // Keep the key's spelling as the file has it; only the value changes.
    const std::string& old = lines_[*k];
    // The right side is a finished temporary before the assignment, so old may refer to the very
    // line being replaced. Blanks before '=' stay and those after it go: writing 1 over "Left = 4"
    // gives "Left =1".
    lines_[*k] = old.substr(0, old.find('=') + 1) + std::string(value);
    return;
  }
  // Append after the section's last non-blank line, so the blank line that
  // separates it from the next section stays where it is.
  std::size_t at = SectionEnd(*s);
  while (at > *s + 1 && Trim(lines_[at - 1]).empty()) --at;
  // In a section with no lines but blank ones, this is the line right below the header.
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::UpdateFile() const {
  std::string content;
  for (const auto& l : lines_) {
    content += l;
    content += '\n';
  }
  // Always throws, so code after a call to it runs only on success. Callers pass ErrnoText() as
  // the argument, which reads errno before unwinding runs any destructor.
  auto fail = [&](const std::string& what) {
    throw IniError("cannot write '" + path_.string() + "': " + what);
  };
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());

  // Write a sibling and rename it over the file, so a full disk or a crash
  // never leaves a half-written settings file behind.
  const bool exists = ::access(path_.c_str(), F_OK) == 0;
  if (auto side = SideFile::Create(path_, exists ? SideFile::Mode::KeepTarget : SideFile::Mode::NewFile)) {
    if (!WriteFull(side->Fd(), bytes) || !side->Commit()) fail(ErrnoText());
    return;
  }
  // The folder refuses new files (read-only folder, writable file): rewrite
  // the file itself.
  UniqueFd fd = OpenFile(path_, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!fd.IsOpen()) fail(ErrnoText());
  // Each step runs only if the one before it succeeded. Close() is tested too, since the
  // destructor would drop its failure.
  if (!WriteFull(fd.Get(), bytes) || ::fsync(fd.Get()) != 0 || !fd.Close()) fail(ErrnoText());
}

}  // namespace common
