// ASCII case folding (names in settings files, extensions, frame IDs) and
// digit runs (dates and numbers in tags). Bytes
// outside ASCII (UTF-8 sequences) are compared and kept as they are, so the
// result never depends on the locale.
#pragma once

#include <string>
#include <string_view>

namespace common {

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// One or more of the digits 0 to 9, and nothing else (no sign, no blank).
inline bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

}  // namespace common
