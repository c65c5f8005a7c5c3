/*
 * Splits, joins and trims path texts, and asks the file system whether a path names a file or
 * folder. The text functions work on the characters alone and return new strings, so the path need
 * not exist. Only the two existence checks touch the disk.
 */
#include "common/Paths.h"

#include <filesystem>
#include <system_error>

namespace common {
namespace {

// Without the cast, UTF-8 bytes above 127 would be negative where char is signed, and would be
// trimmed as blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

std::string FolderPart(std::string_view path) {
  const auto last = path.find_last_of(kPathSeparator);
  if (last == std::string_view::npos) return {};
  // Keep the separator when it stands for the root or is one of a run ("//"),
  // so the folder part of "/a.wav" is "/" and not the empty text.
  if (last == 0 || path[last - 1] == kPathSeparator) return std::string(path.substr(0, last + 1));
  return std::string(path.substr(0, last));
}

std::string FileNamePart(std::string_view path) {
  const auto last = path.find_last_of(kPathSeparator);
  if (last == std::string_view::npos) return std::string(path);
  return std::string(path.substr(last + 1));
}

std::string ChangeExt(std::string_view path, std::string_view ext) {
  // find_last_of takes a set of characters, not the text "./". In "dir.x/a" it stops at the '/',
  // so the folder's dot is not mistaken for an extension.
  const auto last = path.find_last_of("./");
  if (last != std::string_view::npos && path[last] == '.') {
    std::string out(path.substr(0, last));
    out += ext;
    return out;
  }
  std::string out(path);
  out += ext;
  return out;
}

std::string WithTrailingBackslash(std::string_view path) {
  std::string out(path);
  if (out.empty() || out.back() != kPathSeparator) out += kPathSeparator;
  return out;
}

std::string TrimLeft(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size() && IsBlank(text[b])) ++b;
  return std::string(text.substr(b));
}

std::string TrimRight(std::string_view text) {
  std::size_t e = text.size();
  while (e > 0 && IsBlank(text[e - 1])) --e;
  return std::string(text.substr(0, e));
}

std::string Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

bool IsExistingFile(std::string_view path) {
  if (path.empty()) return false;
  // The overload taking an error_code reports failure as false instead of throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

bool IsExistingFolder(std::string_view path) {
  if (path.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::path(path), ec);
}

}  // namespace common
