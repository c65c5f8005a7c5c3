// UTF-8 one code point at a time, for the readers of texts that other
// programs wrote (tag frames, RIFF INFO, Vorbis comments).
//
//   std::size_t i = 0;
//   const char32_t c = common::NextUtf8(text, i);   // kInvalidUtf8 for a bad byte
//   common::AppendUtf8(out, 0x20AC);                // "€"
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace common {

inline constexpr char32_t kInvalidUtf8 = 0xFFFFFFFF;

// Decodes the UTF-8 sequence at text[i] and moves i past it. A byte that
// does not start a valid, shortest-form sequence of a scalar value gives
// kInvalidUtf8 and moves one byte.
inline char32_t NextUtf8(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kInvalidUtf8;
  }
  if (i + len > text.size()) {
    ++i;
    return kInvalidUtf8;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kInvalidUtf8;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kInvalidUtf8;
  }
  i += len;
  return cp;
}

inline void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

inline bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (NextUtf8(text, i) == kInvalidUtf8) return false;
  return true;
}

// Windows-1252 at 0x80..0x9F, where it differs from ISO-8859-1; the five
// unassigned bytes keep their C1 code points.
inline constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Text that should be UTF-8 and may not be (a file name written on another
// system, a tag frame marked UTF-8 by a careless writer): each byte that
// starts no valid sequence is read as Windows-1252, which ISO-8859-1 text
// is too, so the result is always UTF-8 and "caf\xE9" reads "café". Valid
// text, zero bytes between values included, comes back as it was.
inline std::string RepairUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string utf8;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = NextUtf8(text, i);
    const auto byte = static_cast<unsigned char>(text[at]);
    if (c != kInvalidUtf8) AppendUtf8(utf8, c);
    else AppendUtf8(utf8, byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : byte);
  }
  return utf8;
}

}  // namespace common
