#include "input/Markers.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "common/ByteIO.h"
#include "common/FileIO.h"
#include "common/Utf8.h"

namespace input {

namespace {

// Marker lists are small; a chunk claiming more is damaged.
constexpr std::uint64_t kMaxChunk = std::uint64_t{16} << 20;
constexpr int kMaxChunks = 4096;
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;  // RF64: the size is in 'ds64'

bool IdIs(const std::uint8_t* p, const char* id) { return std::equal(p, p + 4, id); }

// Editors write labels in UTF-8 or in the system's 8-bit set; the latter is
// taken as ISO-8859-1.
std::string TextOf(const std::uint8_t* p, std::size_t size) {
  std::string raw(reinterpret_cast<const char*>(p), size);
  raw.resize(std::min(raw.size(), raw.find('\0')));
  if (common::IsValidUtf8(raw)) return raw;
  std::string out;
  for (unsigned char c : raw) common::AppendUtf8(out, c);
  return out;
}

std::vector<std::uint8_t> ReadBody(const ReadAtFn& readAt, std::uint64_t offset, std::uint64_t size) {
  std::vector<std::uint8_t> body(static_cast<std::size_t>(size));
  body.resize(readAt(offset, body));
  return body;
}

struct Names {
  std::string label, note, text;
  std::uint64_t length = 0;
};

// LIST 'adtl' (RIFF MCI, "Associated Data List"): labl and note hold a cue
// point's ID and a text; ltxt an ID, a sample length, a purpose, four 16-bit
// country/language/dialect/code page fields, then a text.
void ReadAdtl(const std::vector<std::uint8_t>& body, std::map<std::uint32_t, Names>& names) {
  std::size_t at = 4;
  while (at + 8 <= body.size()) {
    const std::uint8_t* id = &body[at];
    const std::uint64_t size = common::ReadU32LE(&body[at + 4]);
    const std::size_t start = at + 8;
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(body.size(), start + size));
    const std::size_t n = end - start;
    const std::uint8_t* p = body.data() + start;
    if (n >= 4) {
      Names& entry = names[common::ReadU32LE(p)];
      if (IdIs(id, "labl")) entry.label = TextOf(p + 4, n - 4);
      else if (IdIs(id, "note")) entry.note = TextOf(p + 4, n - 4);
      else if (IdIs(id, "ltxt") && n >= 20) {
        entry.length = common::ReadU32LE(p + 4);
        entry.text = TextOf(p + 20, n - 20);
      }
    }
    at = start + static_cast<std::size_t>(std::min<std::uint64_t>(size + (size & 1), body.size()));
  }
}

std::uint64_t ReadU64LE(const std::uint8_t* p) {
  return common::ReadU32LE(p) | (std::uint64_t{common::ReadU32LE(p + 4)} << 32);
}

}  // namespace

WavMarkers ReadWavMarkers(const ReadAtFn& readAt, std::uint64_t fileSize) {
  WavMarkers out;
  std::uint8_t header[12];
  if (readAt(0, header) != sizeof header || !IdIs(header + 8, "WAVE")) return out;
  const bool rf64 = IdIs(header, "RF64") || IdIs(header, "BW64");
  if (!rf64 && !IdIs(header, "RIFF")) return out;

  std::vector<std::pair<std::uint32_t, std::uint64_t>> points;  // cue ID, sample offset
  std::map<std::uint32_t, Names> names;
  std::uint64_t ds64Data = 0;
  std::uint64_t dataSize = 0;
  std::uint16_t blockAlign = 0;
  std::uint64_t at = 12;
  for (int count = 0; count < kMaxChunks && at + 8 <= fileSize; ++count) {
    std::uint8_t chunk[8];
    if (readAt(at, chunk) != sizeof chunk) break;
    std::uint64_t size = common::ReadU32LE(chunk + 4);
    const std::uint64_t body = at + 8;
    if (IdIs(chunk, "data")) {
      if (rf64 && size == kUnknownSize) size = ds64Data;
      // A file cut short, or a stream whose size was never written, holds
      // its audio to its end.
      if (size == 0 || size > fileSize - body) size = fileSize - body;
      dataSize = size;
    } else if (size <= kMaxChunk && size <= fileSize - body) {
      if (IdIs(chunk, "ds64") && size >= 16) {
        const auto b = ReadBody(readAt, body, 16);
        if (b.size() == 16) ds64Data = ReadU64LE(&b[8]);
      } else if (IdIs(chunk, "fmt ") && size >= 16) {
        const auto b = ReadBody(readAt, body, 16);
        if (b.size() == 16) {
          out.SampleRate = common::ReadU32LE(&b[4]);
          blockAlign = common::ReadU16LE(&b[12]);
        }
      } else if (IdIs(chunk, "cue ") && size >= 4) {
        // Each point (RIFF MCI 'cue '): ID, position, chunk ID, chunk start,
        // block start, sample offset.
        const auto b = ReadBody(readAt, body, size);
        const std::uint64_t n = std::min<std::uint64_t>(common::ReadU32LE(b.data()), (b.size() - 4) / 24);
        for (std::uint64_t i = 0; i < n; ++i) {
          const std::uint8_t* p = &b[4 + i * 24];
          points.emplace_back(common::ReadU32LE(p), common::ReadU32LE(p + 20));
        }
      } else if (IdIs(chunk, "LIST") && size >= 4) {
        const auto b = ReadBody(readAt, body, size);
        if (b.size() >= 4 && IdIs(b.data(), "adtl")) ReadAdtl(b, names);
      }
    } else {
      break;  // a size past the file's end: nothing after it can be found
    }
    at = body + size + (size & 1);
  }
  if (blockAlign != 0) out.Frames = dataSize / blockAlign;
  for (const auto& [id, position] : points) {
    if (out.Frames != 0 && position >= out.Frames) continue;
    Marker m;
    m.Id = id;
    m.Position = position;
    if (auto it = names.find(id); it != names.end()) {
      m.Label = it->second.label;
      m.Note = it->second.note;
      m.Text = it->second.text;
      m.Length = it->second.length;
    }
    out.Markers.push_back(std::move(m));
  }
  std::stable_sort(out.Markers.begin(), out.Markers.end(),
                   [](const Marker& a, const Marker& b) { return a.Position < b.Position; });
  return out;
}

WavMarkers ReadWavMarkers(const std::string& path) {
  common::UniqueFd fd = common::OpenFile(path, O_RDONLY);
  if (!fd.IsOpen()) return {};
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || st.st_size <= 0) return {};
  return ReadWavMarkers(ReadAtFd(fd.Get()), static_cast<std::uint64_t>(st.st_size));
}

std::vector<common::Chapter> ChaptersFromMarkers(const WavMarkers& m) {
  std::vector<common::Chapter> chapters;
  if (m.SampleRate == 0 || m.Markers.empty()) return chapters;
  const auto ms = [&](std::uint64_t frames) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(frames * 1000 / m.SampleRate, 0xFFFFFFFEu));
  };
  const std::uint64_t end = m.Frames != 0 ? m.Frames : m.Markers.back().Position;
  if (m.Markers.front().Position > 0) chapters.push_back({0, ms(m.Markers.front().Position), "Start"});
  for (std::size_t i = 0; i < m.Markers.size(); ++i) {
    const Marker& k = m.Markers[i];
    // Two markers at one place make one chapter.
    if (i + 1 < m.Markers.size() && m.Markers[i + 1].Position == k.Position) continue;
    std::uint64_t stop = i + 1 < m.Markers.size() ? m.Markers[i + 1].Position : end;
    if (k.Length != 0) stop = std::min(end, k.Position + k.Length);
    const std::string& title = !k.Label.empty() ? k.Label : !k.Text.empty() ? k.Text : k.Note;
    chapters.push_back({ms(k.Position), ms(std::max(stop, k.Position)), title});
  }
  return chapters;
}

}  // namespace input
