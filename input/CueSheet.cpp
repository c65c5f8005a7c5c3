#include "input/CueSheet.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "common/Ascii.h"
#include "common/Utf8.h"

namespace input {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Converts through the C library's iconv; nullopt when the set is unknown.
// Bytes the set cannot read become U+FFFD, one per byte, and are counted.
// Opening a converter loads the set's tables, which costs more than reading
// a sheet: each thread keeps the ones it opened.
class Converters {
 public:
  ~Converters() {
    for (auto& [name, cd] : open_) ::iconv_close(cd);
  }
  iconv_t Get(const char* charset) {
    for (auto& [name, cd] : open_)
      if (name == charset) {
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        return cd;
      }
    iconv_t cd = ::iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
    // Names the user typed are kept too, but never many.
    if (open_.size() >= 16) {
      ::iconv_close(open_.front().second);
      open_.erase(open_.begin());
    }
    open_.emplace_back(charset, cd);
    return cd;
  }

 private:
  std::vector<std::pair<std::string, iconv_t>> open_;
};

std::optional<std::string> Convert(std::string_view bytes, const char* charset, std::size_t& invalid) {
  thread_local Converters converters;
  iconv_t cd = converters.Get(charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  char buffer[1024];
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  invalid = 0;
  while (inLeft > 0) {
    char* to = buffer;
    std::size_t toLeft = sizeof buffer;
    const std::size_t r = ::iconv(cd, &in, &inLeft, &to, &toLeft);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ, or EINVAL for a sequence cut short at the end.
      common::AppendUtf8(out, U'\uFFFD');
      ++invalid;
      ++in;
      --inLeft;
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

bool IsCyrillicLetter(char32_t c) { return c >= 0x400 && c <= 0x45F; }
bool IsCyrillicUpper(char32_t c) { return (c >= 0x400 && c <= 0x42F); }
bool IsLatinLetter(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7);
}
bool IsAsciiLetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// How plausible the text is as words of the set's script, counted per
// non-ASCII byte of the source. Each reading of bytes that are not its own
// gives characters out of place: Cyrillic read as Windows-1252 is runs of
// accented letters with no plain letter beside them; Chinese read as cp1251
// mixes capitals into words; Cyrillic read as GBK lands among the rare
// characters; anything read as Shift-JIS lacks kana.
double Plausibility(const std::string& text, std::string_view set, std::size_t invalid) {
  std::vector<char32_t> cps;
  for (std::size_t i = 0; i < text.size();) cps.push_back(common::NextUtf8(text, i));
  double score = -4.0 * static_cast<double>(invalid);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (c < 0x80) continue;
    const char32_t prev = i > 0 ? cps[i - 1] : U' ';
    const char32_t next = i + 1 < cps.size() ? cps[i + 1] : U' ';
    if (set == "WINDOWS-1252") {
      // An accented letter inside a word of plain letters.
      if (IsLatinLetter(c) && (IsAsciiLetter(prev) || IsAsciiLetter(next))) score += 1;
      else if (c >= 0x80 && c < 0xA0) score -= 1;
    } else if (set == "CP1251") {
      if (!IsCyrillicLetter(c)) {
        score -= 1;
      } else if (IsCyrillicLetter(prev)) {
        // Words are lower case, capitalised or all capitals.
        score += (!IsCyrillicUpper(prev) && IsCyrillicUpper(c)) ? -1 : 1;
      }
    } else if (set == "SHIFT_JIS") {
      // Two bytes each: kana count fully, the common kanji a little less.
      if (c >= 0x3041 && c <= 0x30FF) score += 2;
      else if (c >= 0x4E00 && c <= 0x9FFF) score += 1;
      else if (c >= 0xFF61 && c <= 0xFF9F) score -= 1;  // half-width katakana: single bytes
    }
  }
  return score;
}

// The common characters (GB2312 level 1) have lead bytes B0-D7.
double GbkScore(std::string_view bytes) {
  double score = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x81) continue;
    if (i + 1 >= bytes.size()) return score - 4;
    const auto t = static_cast<unsigned char>(bytes[i + 1]);
    if (b >= 0xB0 && b <= 0xD7 && t >= 0xA1 && t <= 0xFE) score += 2;
    else if (b >= 0xA1 && b <= 0xA3 && t >= 0xA1 && t <= 0xFE) score += 1;  // full-width punctuation
    else if (t < 0x40 || t == 0x7F || t == 0xFF) score -= 4;
    ++i;
  }
  return score;
}

struct Line {
  std::string_view text;
  std::size_t pos = 0;

  void SkipSpace() {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  }
  bool AtEnd() {
    SkipSpace();
    return pos >= text.size();
  }
  // One word, or a quoted string without its quotes (an unclosed quote runs
  // to the end of the line).
  std::string_view Word() {
    SkipSpace();
    if (pos < text.size() && text[pos] == '"') {
      const std::size_t start = ++pos;
      const std::size_t end = text.find('"', start);
      pos = end == std::string_view::npos ? text.size() : end + 1;
      return text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
    }
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t') ++pos;
    return text.substr(start, pos - start);
  }
  // A value: quoted, or the rest of the line as it stands (TITLE My Song).
  std::string Value() {
    SkipSpace();
    if (pos < text.size() && text[pos] == '"') return std::string(Word());
    std::string_view rest = text.substr(pos);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    pos = text.size();
    return std::string(rest);
  }
};

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool ParseNumber(std::string_view digits, std::uint64_t& value, std::uint64_t limit) {
  if (digits.empty() || digits.size() > 12 || !common::IsDigits(digits)) return false;
  value = 0;
  for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value <= limit;
}

}  // namespace

const CueIndex* CueTrack::Index(unsigned number) const {
  for (const CueIndex& i : Indexes)
    if (i.Number == number) return &i;
  return nullptr;
}

bool ParseCueTime(std::string_view text, std::uint64_t& frames) {
  const std::size_t a = text.find(':');
  if (a == std::string_view::npos) return false;
  const std::size_t b = text.find(':', a + 1);
  if (b == std::string_view::npos) return false;
  std::uint64_t m = 0, s = 0, f = 0;
  if (!ParseNumber(text.substr(0, a), m, 99999) || !ParseNumber(text.substr(a + 1, b - a - 1), s, 59) ||
      !ParseNumber(text.substr(b + 1), f, 74))
    return false;
  frames = (m * 60 + s) * kCdFramesPerSecond + f;
  return true;
}

DecodedText DecodeSheetText(std::string_view bytes, std::string_view charset) {
  if (bytes.substr(0, kBom.size()) == kBom) {
    bytes.remove_prefix(kBom.size());
    if (charset.empty()) charset = "UTF-8";
  }
  std::size_t invalid = 0;
  if (!charset.empty()) {
    const std::string name(charset);
    std::optional<std::string> text = Convert(bytes, name.c_str(), invalid);
    if (!text) throw CueError("unknown character set \"" + name + "\"");
    return {std::move(*text), Upper(name)};
  }
  if (common::IsValidUtf8(bytes)) return {std::string(bytes), "UTF-8"};
  // Windows-1252 first: it wins ties, being what most sheets in a single
  // byte set are.
  constexpr std::string_view kSets[] = {"WINDOWS-1252", "CP1251", "SHIFT_JIS", "GBK"};
  DecodedText best;
  double bestScore = -std::numeric_limits<double>::infinity();
  for (std::string_view set : kSets) {
    std::optional<std::string> text = Convert(bytes, std::string(set).c_str(), invalid);
    if (!text) continue;
    const double score = set == "GBK" ? GbkScore(bytes) - 4.0 * static_cast<double>(invalid)
                                      : Plausibility(*text, set, invalid);
    if (score > bestScore) {
      bestScore = score;
      best = {std::move(*text), std::string(set)};
    }
  }
  return best;
}

CueSheet ParseFlacCueSheetBlock(std::span<const std::uint8_t> body, std::uint32_t sampleRate,
                                const std::string& fileName) {
  constexpr std::size_t kHeader = 128 + 8 + 259 + 1;
  constexpr std::size_t kTrack = 8 + 1 + 12 + 14 + 1;
  constexpr std::size_t kIndex = 8 + 1 + 3;
  constexpr unsigned kLeadOutCd = 170, kLeadOut = 255;
  if (body.size() < kHeader || sampleRate == 0) throw CueError("the FLAC CUESHEET block is cut short");
  const auto u64 = [&](std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | body[at + i];
    return v;
  };
  const auto text = [&](std::size_t at, std::size_t size) {
    std::string t(reinterpret_cast<const char*>(body.data() + at), size);
    t.resize(std::min(t.size(), t.find('\0')));
    for (char& c : t)
      if (static_cast<unsigned char>(c) >= 0x80 || static_cast<unsigned char>(c) < 0x20) c = '?';
    return t;
  };
  CueSheet sheet;
  sheet.Charset = "ASCII";
  sheet.Catalog = text(0, 128);
  sheet.Files.push_back({fileName, "WAVE"});
  const std::size_t tracks = body[kHeader - 1];
  std::size_t at = kHeader;
  for (std::size_t t = 0; t < tracks; ++t) {
    if (at + kTrack > body.size()) throw CueError("the FLAC CUESHEET block is cut short");
    const std::uint64_t offset = u64(at);
    CueTrack track;
    track.Number = body[at + 8];
    track.Isrc = text(at + 9, 12);
    track.Type = (body[at + 21] & 0x80) ? "DATA" : "AUDIO";
    if (body[at + 21] & 0x40) track.Flags = "PRE";
    const std::size_t indexes = body[at + 35];
    at += kTrack;
    if (at + indexes * kIndex > body.size()) throw CueError("the FLAC CUESHEET block is cut short");
    for (std::size_t i = 0; i < indexes; ++i, at += kIndex) {
      const std::uint64_t sample = offset + u64(at);
      // Offsets of CD audio are whole CD frames; others are rounded to one.
      const std::uint64_t frame = (sample * kCdFramesPerSecond + sampleRate / 2) / sampleRate;
      track.Indexes.push_back({body[at + 8], frame, 0});
    }
    if (track.Number == kLeadOutCd || track.Number == kLeadOut || track.Type != "AUDIO" || !track.Index(1)) continue;
    sheet.Tracks.push_back(std::move(track));
  }
  if (sheet.Tracks.empty()) throw CueError("the FLAC CUESHEET block has no audio track");
  return sheet;
}

std::optional<std::vector<std::uint8_t>> ReadFlacCueSheetBlock(const std::string& path) {
  constexpr int kCueSheet = 5;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> found;
  std::uint8_t magic[4];
  if (std::fread(magic, 1, 4, f) == 4 && std::memcmp(magic, "fLaC", 4) == 0) {
    // Metadata blocks (RFC 9639, "File-level metadata"): a last-block flag,
    // a type and a 24-bit length each.
    std::uint8_t header[4];
    for (int n = 0; n < 1024 && std::fread(header, 1, 4, f) == 4; ++n) {
      const int type = header[0] & 0x7F;
      const long size = (long(header[1]) << 16) | (long(header[2]) << 8) | header[3];
      if (type == kCueSheet) {
        std::vector<std::uint8_t> body(static_cast<std::size_t>(size));
        if (std::fread(body.data(), 1, body.size(), f) == body.size()) found = std::move(body);
        break;
      }
      if ((header[0] & 0x80) != 0 || std::fseek(f, size, SEEK_CUR) != 0) break;
    }
  }
  std::fclose(f);
  return found;
}

CueSheet ParseCueSheet(std::string_view bytes, std::string_view charset) {
  DecodedText decoded = DecodeSheetText(bytes, charset);
  CueSheet sheet;
  sheet.Charset = std::move(decoded.Charset);
  const std::string& text = decoded.Text;

  CueTrack* track = nullptr;
  std::vector<CueTrack> tracks;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    Line line{std::string_view(text).substr(start, end - start)};
    start = end + 1;
    const std::string command = Upper(line.Word());
    if (command.empty()) continue;
    if (command == "REM") {
      const std::string key = Upper(line.Word());
      std::string value = line.Value();
      if (track) {
        if (key == "COMPOSER") track->Composer = std::move(value);
        continue;
      }
      if (key == "DATE") sheet.Date = std::move(value);
      else if (key == "GENRE") sheet.Genre = std::move(value);
      else if (key == "COMMENT") sheet.Comment = std::move(value);
      else if (key == "COMPOSER") sheet.Composer = std::move(value);
      else if (key == "DISCNUMBER") sheet.DiscNumber = std::move(value);
      else if (key == "TOTALDISCS") sheet.TotalDiscs = std::move(value);
    } else if (command == "FILE") {
      // FILE name type: the type is the last word, a name without quotes
      // may hold spaces.
      line.SkipSpace();
      CueFile file;
      if (line.pos < line.text.size() && line.text[line.pos] == '"') {
        file.Name = std::string(line.Word());
        file.Type = std::string(line.Word());
      } else {
        std::string_view rest = line.text.substr(line.pos);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
        const std::size_t space = rest.find_last_of(" \t");
        if (space == std::string_view::npos) {
          file.Name = std::string(rest);
        } else {
          file.Type = std::string(rest.substr(space + 1));
          rest = rest.substr(0, space);
          while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
          file.Name = std::string(rest);
        }
      }
      if (file.Name.empty()) continue;
      file.Type = Upper(file.Type);
      sheet.Files.push_back(std::move(file));
    } else if (command == "TRACK") {
      std::uint64_t number = 0;
      if (!ParseNumber(line.Word(), number, 999)) {
        track = nullptr;  // its lines are passed over with it
        continue;
      }
      tracks.emplace_back();
      track = &tracks.back();
      track->Number = static_cast<unsigned>(number);
      track->Type = Upper(line.Word());
    } else if (command == "INDEX") {
      std::uint64_t number = 0, frame = 0;
      if (!track || sheet.Files.empty() || !ParseNumber(line.Word(), number, 99) ||
          !ParseCueTime(line.Word(), frame))
        continue;
      track->Indexes.push_back({static_cast<unsigned>(number), frame, sheet.Files.size() - 1});
    } else if (command == "PREGAP" || command == "POSTGAP") {
      std::uint64_t frame = 0;
      if (!track || !ParseCueTime(line.Word(), frame)) continue;
      (command == "PREGAP" ? track->Pregap : track->Postgap) = frame;
    } else if (command == "TITLE" || command == "PERFORMER" || command == "SONGWRITER") {
      std::string value = line.Value();
      std::string& slot = command == "TITLE"       ? (track ? track->Title : sheet.Title)
                          : command == "PERFORMER" ? (track ? track->Performer : sheet.Performer)
                                                   : (track ? track->Songwriter : sheet.Songwriter);
      slot = std::move(value);
    } else if (command == "ISRC") {
      if (track) track->Isrc = line.Value();
    } else if (command == "CATALOG") {
      sheet.Catalog = line.Value();
    } else if (command == "FLAGS") {
      if (!track) continue;
      line.SkipSpace();
      track->Flags = Upper(line.Value());
    }
    // Anything else (CDTEXTFILE, DISCID...) is passed over.
  }
  for (CueTrack& t : tracks)
    if (t.Index(1)) sheet.Tracks.push_back(std::move(t));
  if (sheet.Tracks.empty()) throw CueError("the cue sheet has no track with an INDEX 01");
  return sheet;
}

}  // namespace input
