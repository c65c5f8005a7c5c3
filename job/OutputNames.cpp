/*
 * Builds an MP3's relative path from a pattern and the file's tags. CheckNamePattern vets the
 * pattern first, and Expand relies on that when it replaces fields and drops sections. Values are
 * cleaned before they are joined, so a '/' in a tag cannot make a folder and the separators left
 * are the pattern's own. NameFromPattern then splits at those and cleans each part by itself.
 */
#include "job/OutputNames.h"

#include <algorithm>
#include <array>

#include "common/Ascii.h"

namespace job {
namespace {

using common::TagField;

constexpr std::size_t kMaxComponentBytes = 255;  // ext4, and NTFS's 255 UTF-16 units for most names

// A name added here also needs a branch in FieldValue, which gives an empty string for names it
// does not know, and a place in CheckNamePattern's message.
constexpr std::array<std::string_view, 9> kFields = {"artist", "albumartist", "album", "title", "track",
                                                     "disc",   "year",        "genre", "filename"};

bool IsField(std::string_view name) { return std::find(kFields.begin(), kFields.end(), name) != kFields.end(); }

// The number a "k" or "k/n" value starts with, or "" when it starts with none.
std::string LeadingNumber(std::string_view value) {
  std::size_t end = 0;
  while (end < value.size() && value[end] >= '0' && value[end] <= '9') ++end;
  // Skips leading zeros but keeps the last digit: "007/12" gives "7" and "00" gives "0".
  std::size_t first = 0;
  while (first + 1 < end && value[first] == '0') ++first;
  return std::string(value.substr(first, end - first));
}

// The values come back raw; Expand passes them through SafeValue.
std::string FieldValue(std::string_view name, const common::TagModel& tags, const std::filesystem::path& source) {
  if (name == "artist") return tags[TagField::Artist];
  if (name == "albumartist") return tags[TagField::AlbumArtist].empty() ? tags[TagField::Artist] : tags[TagField::AlbumArtist];
  if (name == "album") return tags[TagField::Album];
  if (name == "title") return tags[TagField::Title];
  if (name == "genre") return tags[TagField::Genre];
  if (name == "filename") return source.stem().string();
  if (name == "track") {
    const std::string& track = tags[TagField::Track];
    const std::string n = LeadingNumber(track);
    if (n.empty()) return track;
    // Padded so that names sort in track order up to 99. Text with no leading number, such as
    // "A1", is kept whole above.
    return n.size() < 2 ? "0" + n : n;
  }
  if (name == "disc") {
    const std::string& disc = tags[TagField::Disc];
    const std::string n = LeadingNumber(disc);
    return n.empty() ? disc : n;
  }
  if (name == "year") {
    const std::string& date = tags[TagField::Date];
    // "2004-05-01" gives "2004", while "May 2004" does not start with a number and stays whole.
    return date.size() >= 4 && LeadingNumber(date.substr(0, 4)).size() == 4 ? date.substr(0, 4) : date;
  }
  return {};
}

// Expands pattern[i...] up to the ']' that closes the section (or the end);
// `empty` is set when a field inside came out empty.
std::string Expand(std::string_view pattern, std::size_t& i, bool nested, const common::TagModel& tags,
                   const std::filesystem::path& source, bool& empty) {
  // The recursion shares i: a nested call moves it past its own ']' and the caller goes on from
  // there.
  std::string out;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == ']' && nested) {
      ++i;
      return out;
    }
    if (c == '[') {
      ++i;
      bool inner = false;
      std::string section = Expand(pattern, i, true, tags, source, inner);
      // An empty field drops its own section only, as inner is not passed up. With no disc,
      // "[%disc%-]%track%" gives "03", not "-03".
      if (!inner) out += section;
      continue;
    }
    if (c == '%') {
      // The closing '%' must exist, which CheckNamePattern ensures. Otherwise end + 1 would wrap
      // to 0 and the loop would start the pattern again.
      const std::size_t end = pattern.find('%', i + 1);
      const std::string value = SafeValue(FieldValue(pattern.substr(i + 1, end - i - 1), tags, source));
      if (value.empty()) empty = true;
      out += value;
      i = end + 1;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// Only the part before the first dot counts, in any case: "Aux.tar.gz" is reserved, "com10" and
// "com0" are not.
bool IsReserved(std::string_view name) {
  const std::string base = common::AsciiLower(name.substr(0, name.find('.')));
  for (std::string_view r : {"con", "prn", "aux", "nul"})
    if (base == r) return true;
  return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '1' && base[3] <= '9';
}

// The longest prefix of at most `bytes` bytes that ends at a UTF-8 character boundary.
std::string CutUtf8(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[end] is the first byte dropped. If it continues a character, the cut would split that
  // character, so end steps back to its first byte: "aé" (three bytes) cut to two gives "a".
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string CheckNamePattern(std::string_view pattern) {
  if (pattern.empty()) return "the pattern is empty";
  if (pattern.front() == '/') return "the names go below the output folder: begin with a field or a name, not '/'";
  int depth = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '[') ++depth;
    else if (c == ']' && --depth < 0) return "a ']' closes no '['";
    else if (c == '%') {
      const std::size_t end = pattern.find('%', i + 1);
      if (end == std::string_view::npos) return "a '%' opens a field that no '%' closes";
      const std::string_view name = pattern.substr(i + 1, end - i - 1);
      if (!IsField(name))
        return "unknown field %" + std::string(name) +
               "%; the fields are %artist% %albumartist% %album% %title% %track% %disc% %year% %genre% %filename%";
      // Jumps over the field's name; the loop's own step then passes the closing '%'.
      i = end;
    }
  }
  if (depth != 0) return "a '[' is not closed";
  // Literal "." or ".." folders would climb out of, or stay in, the folder.
  std::size_t start = 0;
  // The <= lets the text after a final '/' be looked at as well. That part is empty but passes
  // here, and the check below the loop reports it.
  while (start <= pattern.size()) {
    const std::size_t end = std::min(pattern.find('/', start), pattern.size());
    const std::string_view part = pattern.substr(start, end - start);
    // Only literal text can be tested here. A ".." that comes out of a tag is trimmed by
    // SafeComponent and becomes "_".
    if (part == "." || part == "..") return "'" + std::string(part) + "' is no folder name here";
    if (part.empty() && end < pattern.size()) return "an empty folder name ('//')";
    start = end + 1;
  }
  if (pattern.back() == '/') return "the pattern ends with '/': end it with the file's name";
  return "";
}

// Replaces byte for byte and removes nothing, so a value is empty afterwards only if it was
// before. "1/2" becomes "1-2".
std::string SafeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    // Where char is signed, the bytes of UTF-8 characters are negative and would count as control
    // characters.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\') out += '-';
    else if (u < 0x20 || u == 0x7F || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) out += '_';
    else out += c;
  }
  return out;
}

std::string SafeComponent(std::string component, std::string_view keep) {
  // The ending is taken off first, so that trimming and the reserved test see the name itself:
  // "Title .mp3" becomes "Title.mp3".
  if (!keep.empty() && component.ends_with(keep)) component.resize(component.size() - keep.size());
  else keep = {};
  const auto trim = [&] {
    const std::size_t first = component.find_first_not_of(' ');
    // For a name of spaces alone first is npos, and the minimum erases everything.
    component.erase(0, std::min(first, component.size()));
    while (!component.empty() && (component.back() == ' ' || component.back() == '.'))
      component.pop_back();
  };
  trim();
  if (component.empty()) component = "_";
  if (IsReserved(component)) {
    const std::size_t dot = component.find('.');
    // Goes before the first dot, where the reserved test looks: "con.x" becomes "con_.x". It is
    // added ahead of the cut so that it counts towards the limit.
    component.insert(dot == std::string::npos ? component.size() : dot, "_");
  }
  // With ".mp3" kept, 251 bytes are left for the name. keep must be shorter than the limit, or the
  // subtraction wraps.
  component = CutUtf8(component, kMaxComponentBytes - keep.size());
  trim();  // the cut may end on a space
  // Leading dots are not trimmed, so a long name that starts with 251 of them can still be emptied
  // by the cut.
  if (component.empty()) component = "_";
  return component + std::string(keep);
}

std::string NameFromPattern(std::string_view pattern, const common::TagModel& tags,
                            const std::filesystem::path& source) {
  std::size_t i = 0;
  bool empty = false;
  // Added before the split, so the last part is never empty: a title that is missing gives
  // "_.mp3". The empty flag has no use at this level, as fields outside a section may be empty.
  const std::string expanded = Expand(pattern, i, false, tags, source, empty) + ".mp3";
  std::string out;
  std::size_t start = 0;
  while (start < expanded.size()) {
    const std::size_t end = std::min(expanded.find('/', start), expanded.size());
    const bool last = end == expanded.size();
    if (!out.empty()) out += '/';
    // An empty folder value keeps its level: "%artist%/%title%" with no artist gives
    // "_/Title.mp3".
    out += SafeComponent(expanded.substr(start, end - start), last ? ".mp3" : "");
    start = end + 1;
  }
  return out;
}

}  // namespace job
