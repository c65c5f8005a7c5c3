/*
 * Converts text between the UTF-8 strings used in memory and the byte encodings stored in a tag.
 * When reading, FindTerminator marks where a string ends and DecodeString picks the converter from
 * the encoding byte; DecodeStrings and TerminatedText build on these two for runs of strings and
 * single fields. When writing, EncodeString repairs the text, splits it at zero bytes and encodes
 * each value by itself. The functions share no state, so they can be called in any order; only
 * TerminatedText changes an argument to carry a position forward.
 */
#include "id3/detail/Text.h"

#include <algorithm>

#include "common/Utf8.h"

namespace id3::detail {

namespace {

using common::AppendUtf8;
using common::NextUtf8;

// NextUtf8 returns this for bytes that do not decode, so callers test for it before using the
// result as a character.
constexpr char32_t kInvalid = common::kInvalidUtf8;
constexpr char32_t kReplacement = 0xFFFD;

enum class Order { LittleEndian, BigEndian };

// Reads bytes[i] and bytes[i + 1] without a check, so the caller keeps both in range. The bytes 41
// 00 give 0x0041 little-endian and 0x4100 big-endian.
std::uint16_t Unit(ByteSpan bytes, std::size_t i, Order order) {
  return order == Order::LittleEndian ? static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8))
                                      : static_cast<std::uint16_t>((bytes[i] << 8) | bytes[i + 1]);
}

std::string Utf16ToUtf8(ByteSpan bytes, Order order) {
  std::string out;
  // Clears the lowest bit, so 5 bytes count as 4 and Unit never reads past the end.
  const std::size_t n = bytes.size() & ~std::size_t{1};
  for (std::size_t i = 0; i < n; i += 2) {
    const char32_t u = Unit(bytes, i, order);
    // i + 3 < n asks for a whole second unit; a high surrogate in the last unit falls through to
    // the replacement below.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
      const char32_t low = Unit(bytes, i + 2, order);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        // Skips the low half on top of the loop's own step. When no low half follows, only the
        // first unit is consumed and the next is judged by itself.
        i += 2;
        continue;
      }
    }
    AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
  }
  return out;
}

std::vector<std::uint8_t> Utf8ToUtf16(std::string_view text, Order order) {
  std::vector<std::uint8_t> out;
  // Takes one 16-bit unit; anything above 0xFFFF must be split into a pair first, or its upper
  // bits are lost.
  auto put = [&](char32_t u) {
    const auto hi = static_cast<std::uint8_t>(u >> 8);
    const auto lo = static_cast<std::uint8_t>(u);
    if (order == Order::LittleEndian) {
      out.push_back(lo);
      out.push_back(hi);
    } else {
      out.push_back(hi);
      out.push_back(lo);
    }
  };
  for (std::size_t i = 0; i < text.size();) {
    // NextUtf8 moves i forward, which is why the loop header has no step.
    char32_t cp = NextUtf8(text, i);
    if (cp == kInvalid) cp = kReplacement;
    if (cp >= 0x10000) {
      // The reverse of the pairing in Utf16ToUtf8: U+1F600 leaves 0xF600, whose upper bits give
      // D83D and lower ten bits DE00.
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

}  // namespace

std::string Latin1ToUtf8(ByteSpan bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Bytes from 0x80 up become two bytes each, so the string may grow past the reserved size.
  for (std::uint8_t b : bytes) AppendUtf8(out, b);
  return out;
}

std::vector<std::uint8_t> Utf8ToLatin1(std::string_view text) {
  // The call recurses once with repaired text; it ends only because RepairUtf8 returns valid
  // UTF-8.
  if (!common::IsValidUtf8(text)) return Utf8ToLatin1(common::RepairUtf8(text));
  std::vector<std::uint8_t> out;
  // Enough room, since each character takes at least one byte of UTF-8 and gives exactly one byte
  // here.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = NextUtf8(text, i);
    out.push_back(cp <= 0xFF ? static_cast<std::uint8_t>(cp) : static_cast<std::uint8_t>('?'));
  }
  return out;
}

bool FitsLatin1(std::string_view text) {
  if (!common::IsValidUtf8(text)) return FitsLatin1(common::RepairUtf8(text));
  for (std::size_t i = 0; i < text.size();) {
    if (NextUtf8(text, i) > 0xFF) return false;  // kInvalid is larger too
  }
  return true;
}

std::string Utf16LEToUtf8(ByteSpan bytes) { return Utf16ToUtf8(bytes, Order::LittleEndian); }
std::string Utf16BEToUtf8(ByteSpan bytes) { return Utf16ToUtf8(bytes, Order::BigEndian); }
std::vector<std::uint8_t> Utf8ToUtf16LE(std::string_view text) { return Utf8ToUtf16(text, Order::LittleEndian); }
std::vector<std::uint8_t> Utf8ToUtf16BE(std::string_view text) { return Utf8ToUtf16(text, Order::BigEndian); }

std::size_t TerminatorWidth(std::uint8_t encoding) { return (encoding == 1 || encoding == 2) ? 2 : 1; }

std::size_t FindTerminator(ByteSpan bytes, std::uint8_t encoding, std::size_t from) {
  const std::size_t width = TerminatorWidth(encoding);
  // Steps by whole units, so 41 00 00 01 holds no UTF-16 terminator although two zero bytes touch
  // in the middle.
  for (std::size_t i = from; i + width <= bytes.size(); i += width) {
    if (bytes[i] == 0 && (width == 1 || bytes[i + 1] == 0)) return i;
  }
  return bytes.size();
}

std::string DecodeString(std::uint8_t encoding, ByteSpan bytes) {
  switch (encoding) {
    case 1:
      if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return Utf16BEToUtf8(bytes.subspan(2));
      if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return Utf16LEToUtf8(bytes.subspan(2));
      // Also reached with fewer than two bytes, which decode to an empty string.
      return Utf16LEToUtf8(bytes);
    case 2:
      return Utf16BEToUtf8(bytes);
    case 3:
      return std::string(bytes.begin(), bytes.end());
    default:
      return Latin1ToUtf8(bytes);
  }
}

std::string DecodeStrings(std::uint8_t encoding, ByteSpan bytes) {
  if (TerminatorWidth(encoding) == 1) return DecodeString(encoding, bytes);  // zero bytes map to themselves
  std::string out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t end = FindTerminator(bytes, encoding, pos);
    // Each string is decoded separately because under encoding 1 each may start with its own byte
    // order mark.
    out += DecodeString(encoding, bytes.subspan(pos, end - pos));
    // Reaching the end without a terminator adds no separator. A terminator that closes the data
    // does, so 41 00 00 00 gives "A" and a zero byte.
    if (end >= bytes.size()) break;
    out += '\0';
    pos = end + 2;
  }
  return out;
}

std::vector<std::uint8_t> EncodeString(std::uint8_t encoding, std::string_view text) {
  // Bytes that are not UTF-8 (a file name from another system) would be
  // written as they are under encoding 3, a frame readers drop; they are
  // taken for the Windows-1252 they almost always are.
  if (!common::IsValidUtf8(text)) return EncodeString(encoding, common::RepairUtf8(text));
  std::vector<std::uint8_t> out;
  std::size_t pos = 0;
  // Runs at least once, so empty text under encoding 1 still yields the mark FF FE. Text ending in
  // a zero byte gets a last, empty value.
  for (;;) {
    // find gives npos when no separator is left; min turns that into the end of the text.
    const std::size_t end = std::min(text.find('\0', pos), text.size());
    const std::string_view value = text.substr(pos, end - pos);
    std::vector<std::uint8_t> bytes;
    switch (encoding) {
      case 1:
        out.push_back(0xFF);
        out.push_back(0xFE);
        bytes = Utf8ToUtf16LE(value);
        break;
      case 2:
        bytes = Utf8ToUtf16BE(value);
        break;
      case 3:
        bytes.assign(value.begin(), value.end());
        break;
      default:
        bytes = Utf8ToLatin1(value);
        break;
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    if (end >= text.size()) break;
    out.insert(out.end(), TerminatorWidth(encoding), 0);
    pos = end + 1;
  }
  return out;
}

std::string TerminatedText(ByteSpan bytes, std::uint8_t encoding, std::size_t& pos) {
  // pos must not lie past the end of bytes, or end - pos would wrap around.
  const std::size_t end = FindTerminator(bytes, encoding, pos);
  std::string text = DecodeString(encoding, bytes.subspan(pos, end - pos));
  // Without a terminator, end is already the size, and adding the width would overshoot; min holds
  // pos at the end.
  pos = std::min(bytes.size(), end + TerminatorWidth(encoding));
  return text;
}

// A zero byte inside text is also written as a terminator, so text must hold none if
// TerminatedText is to read it back whole.
void AppendTerminated(std::vector<std::uint8_t>& out, std::uint8_t encoding, std::string_view text) {
  const std::vector<std::uint8_t> bytes = EncodeString(encoding, text);
  out.insert(out.end(), bytes.begin(), bytes.end());
  out.insert(out.end(), TerminatorWidth(encoding), 0);
}

std::string SanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = NextUtf8(text, i);
    // U+FFFD takes three bytes, so the result can be longer than the input.
    AppendUtf8(out, cp == kInvalid ? kReplacement : cp);
  }
  return out;
}

}  // namespace id3::detail
