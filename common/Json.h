// A text as a JSON string literal, for the lines tools print for machines.
//
//   out += "{\"source\":" + common::JsonString(path) + "}";
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "common/Utf8.h"

namespace common {

// Quotes and backslashes escaped, control characters as \n, \t or \u00XX;
// a byte that is not UTF-8 becomes U+FFFD, so the result is always valid.
inline std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = NextUtf8(text, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c == kInvalidUtf8) {
          AppendUtf8(out, 0xFFFD);
        } else if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          AppendUtf8(out, c);
        }
    }
  }
  return out + "\"";
}

}  // namespace common
