// Builds WAV files for tests: canonical or with the chunk arrangements real
// writers produce (LIST before or after the audio, 18-byte and extensible
// 'fmt ', odd-sized chunks with or without their pad byte, unknown data
// sizes, 'data' before 'fmt ', a title in LIST/INFO or in an 'id3 ' chunk).
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/ByteIO.h"

namespace support {

enum class FmtKind { k16, k18, kExtensible };

struct WavShape {
  std::uint16_t channels = 2;
  std::uint32_t sampleRate = 44100;
  std::uint16_t bitsPerSample = 16;
  std::uint16_t formatTag = 1;       // written as is for k16/k18
  std::optional<std::uint16_t> blockAlign;  // default channels * bits / 8
  FmtKind fmt = FmtKind::k16;
  bool extensibleFloat = false;      // sub-format IEEE float instead of PCM
  std::optional<std::uint32_t> channelMask;  // extensible; default front left/right or centre
  std::optional<std::uint16_t> validBits;    // extensible; default bitsPerSample
  bool listBeforeFmt = false;
  bool listBeforeData = false;       // odd-sized, so a pad byte follows
  bool oddChunkWithoutPad = false;   // an odd 'JUNK' chunk before 'data', its pad byte missing
  bool factChunk = false;
  bool listAfterData = false;
  bool dataBeforeFmt = false;        // 'data' (of known size) first, 'fmt ' after it
  std::string title;                 // non-empty: a LIST/INFO chunk with INAM before 'data'
  std::string id3Title;              // non-empty: an 'id3 ' chunk with TIT2 after 'data'
  std::optional<std::uint32_t> dataSizeField;  // what the header claims
  std::optional<std::uint32_t> riffSizeField;  // what the header claims; default the true size
  const char* riffId = "RIFF";
  const char* waveId = "WAVE";
};

// Four-character code, byte by byte (common::AppendText over a temporary
// string trips GCC 12's -Wstringop-overflow false positive at -O3).
inline void AppendId(common::Bytes& out, const char* id) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(id[i]));
}

inline void AppendChunk(common::Bytes& out, const char* id, const common::Bytes& body) {
  AppendId(out, id);
  common::AppendU32LE(out, static_cast<std::uint32_t>(body.size()));
  common::AppendBytes(out, body);
  if (body.size() % 2) out.push_back(0);
}

// LIST/INFO with an INAM of the given bytes, zero-terminated.
inline common::Bytes InfoListBody(const std::string& title) {
  common::Bytes body;
  AppendId(body, "INFO");
  AppendId(body, "INAM");
  common::AppendU32LE(body, static_cast<std::uint32_t>(title.size() + 1));
  common::AppendText(body, title);
  body.push_back(0);
  if (body.size() % 2) body.push_back(0);
  return body;
}

// An ID3v2.4 tag holding one TIT2 frame in UTF-8 (ID3v2.4 structure 3.1, 4).
inline common::Bytes Id3TagWithTitle(const std::string& title) {
  common::Bytes frame;
  AppendId(frame, "TIT2");
  common::AppendSyncSafe32(frame, static_cast<std::uint32_t>(title.size() + 1));
  common::AppendU16BE(frame, 0);  // flags
  frame.push_back(3);             // UTF-8
  common::AppendText(frame, title);
  common::Bytes tag = {'I', 'D', '3', 4, 0, 0};
  common::AppendSyncSafe32(tag, static_cast<std::uint32_t>(frame.size()));
  common::AppendBytes(tag, frame);
  return tag;
}

inline common::Bytes ListChunkBody(std::size_t textLength) {
  common::Bytes body;
  AppendId(body, "INFO");
  AppendId(body, "INAM");
  common::AppendU32LE(body, static_cast<std::uint32_t>(textLength));
  for (std::size_t i = 0; i < textLength; ++i) body.push_back(static_cast<std::uint8_t>('a' + i % 26));
  return body;
}

inline common::Bytes FmtBody(const WavShape& s) {
  const std::uint16_t blockAlign =
      s.blockAlign.value_or(static_cast<std::uint16_t>(s.channels * s.bitsPerSample / 8));
  common::Bytes b;
  common::AppendU16LE(b, s.fmt == FmtKind::kExtensible ? 0xFFFE : s.formatTag);
  common::AppendU16LE(b, s.channels);
  common::AppendU32LE(b, s.sampleRate);
  common::AppendU32LE(b, s.sampleRate * blockAlign);
  common::AppendU16LE(b, blockAlign);
  common::AppendU16LE(b, s.bitsPerSample);
  if (s.fmt == FmtKind::k18) common::AppendU16LE(b, 0);
  if (s.fmt == FmtKind::kExtensible) {
    common::AppendU16LE(b, 22);                // cbSize
    common::AppendU16LE(b, s.validBits.value_or(s.bitsPerSample));
    common::AppendU32LE(b, s.channelMask.value_or(s.channels == 1 ? 0x4u : 0x3u));  // speakers
    // KSDATAFORMAT_SUBTYPE_*: the format tag, then a fixed suffix.
    const std::uint16_t subtype = s.extensibleFloat ? 3 : s.formatTag;
    const std::uint8_t guid[16] = {static_cast<std::uint8_t>(subtype), static_cast<std::uint8_t>(subtype >> 8),
                                   0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), guid, guid + 16);
  }
  return b;
}

// A shape of the given channels and rate, with any tweaks applied in turn:
// Shape(2, 48000, [](WavShape& s) { s.fmt = FmtKind::k18; }).
inline WavShape Shape(std::uint16_t channels, std::uint32_t rate, auto&&... tweak) {
  WavShape s;
  s.channels = channels;
  s.sampleRate = rate;
  (tweak(s), ...);
  return s;
}

// The whole file; `audio` is the data chunk's body as stored.
inline common::Bytes MakeWav(const WavShape& s, const common::Bytes& audio) {
  common::Bytes out;
  AppendId(out, s.riffId);
  common::AppendU32LE(out, 0);  // RIFF size, patched below
  AppendId(out, s.waveId);
  if (s.listBeforeFmt) AppendChunk(out, "LIST", ListChunkBody(20));
  if (s.dataBeforeFmt) AppendChunk(out, "data", audio);
  AppendChunk(out, "fmt ", FmtBody(s));
  if (s.factChunk) {
    common::Bytes fact;
    common::AppendU32LE(fact, static_cast<std::uint32_t>(audio.size() / 4));
    AppendChunk(out, "fact", fact);
  }
  if (s.listBeforeData) AppendChunk(out, "LIST", ListChunkBody(13));
  if (!s.title.empty()) AppendChunk(out, "LIST", InfoListBody(s.title));
  if (s.oddChunkWithoutPad) {
    AppendChunk(out, "JUNK", common::Bytes(7, 0));
    out.pop_back();  // the pad byte the writer forgot
  }
  if (!s.dataBeforeFmt) {
    AppendId(out, "data");
    common::AppendU32LE(out, s.dataSizeField.value_or(static_cast<std::uint32_t>(audio.size())));
    common::AppendBytes(out, audio);
  }
  if (s.listAfterData) {
    if (audio.size() % 2) out.push_back(0);
    AppendChunk(out, "LIST", ListChunkBody(31));
  }
  if (!s.id3Title.empty()) {
    if (audio.size() % 2 && !s.listAfterData) out.push_back(0);
    AppendChunk(out, "id3 ", Id3TagWithTitle(s.id3Title));
  }
  const auto riffSize = s.riffSizeField.value_or(static_cast<std::uint32_t>(out.size() - 8));
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(riffSize >> (8 * i));
  return out;
}

inline common::Bytes SamplesToBytes(const std::vector<std::int16_t>& samples) {
  common::Bytes b;
  b.reserve(samples.size() * 2);
  for (std::int16_t v : samples) common::AppendU16LE(b, static_cast<std::uint16_t>(v));
  return b;
}

// A ramp of distinct values, so any dropped, repeated or shifted sample shows.
inline std::vector<std::int16_t> Ramp(std::size_t count, int start = 1) {
  std::vector<std::int16_t> v(count);
  for (std::size_t i = 0; i < count; ++i)
    v[i] = static_cast<std::int16_t>((start + static_cast<int>(i) * 7) % 30000);
  return v;
}

// Interleaved 16-bit samples of a tone per channel (440 Hz, 550 Hz, ...)
// with a little noise, so the encoder has real work to do.
inline std::vector<std::int16_t> Tone(std::size_t frames, unsigned channels, std::uint32_t sampleRate) {
  std::vector<std::int16_t> v;
  v.reserve(frames * channels);
  std::uint32_t noise = 7;
  for (std::size_t i = 0; i < frames; ++i) {
    for (unsigned c = 0; c < channels; ++c) {
      noise = noise * 48271u % 2147483647u;
      const double t = double(i) / sampleRate;
      const double value = 0.4 * std::sin(2 * 3.14159265358979 * (440.0 + 110.0 * c) * t) +
                           0.02 * (double(noise % 2001) / 1000.0 - 1.0);
      v.push_back(static_cast<std::int16_t>(value * 32767));
    }
  }
  return v;
}

// A canonical 16-bit PCM WAV of Tone() on disk.
inline common::Bytes ToneWav(double seconds, std::uint32_t sampleRate = 44100, std::uint16_t channels = 2) {
  WavShape shape;
  shape.sampleRate = sampleRate;
  shape.channels = channels;
  return MakeWav(shape, SamplesToBytes(Tone(static_cast<std::size_t>(seconds * sampleRate), channels, sampleRate)));
}

// A marker as editors save one: a 'cue ' point, its 'labl' (and 'note'),
// and for a region an 'ltxt' with its length.
struct WavMarker {
  std::uint32_t id = 0;
  std::uint32_t position = 0;  // sample frames
  std::string label;
  std::uint32_t regionLength = 0;  // non-zero: an 'ltxt' entry
  std::string note;
};

enum class MarkerLayout {
  CueThenList,        // 'cue ' then LIST 'adtl' (labl, note, ltxt), after 'data'
  ListBeforeCue,      // LIST 'adtl' before 'data', 'cue ' after it
  LtxtBeforeLabl,     // in the LIST, every 'ltxt' and 'note' before the labels
};

inline common::Bytes CueChunkBody(const std::vector<WavMarker>& markers) {
  common::Bytes body;
  common::AppendU32LE(body, static_cast<std::uint32_t>(markers.size()));
  for (const WavMarker& m : markers) {
    common::AppendU32LE(body, m.id);
    common::AppendU32LE(body, m.position);
    AppendId(body, "data");
    common::AppendU32LE(body, 0);
    common::AppendU32LE(body, 0);
    common::AppendU32LE(body, m.position);
  }
  return body;
}

inline common::Bytes AdtlListBody(const std::vector<WavMarker>& markers, bool ltxtFirst) {
  common::Bytes body;
  AppendId(body, "adtl");
  const auto text = [&](const char* id, std::uint32_t cue, const std::string& t) {
    common::Bytes b;
    common::AppendU32LE(b, cue);
    b.insert(b.end(), t.begin(), t.end());
    b.push_back(0);
    AppendChunk(body, id, b);
  };
  const auto others = [&] {
    for (const WavMarker& m : markers) {
      if (!m.note.empty()) text("note", m.id, m.note);
      if (m.regionLength == 0) continue;
      common::Bytes b;
      common::AppendU32LE(b, m.id);
      common::AppendU32LE(b, m.regionLength);
      AppendId(b, "rgn ");
      for (int i = 0; i < 4; ++i) common::AppendU16LE(b, 0);
      AppendChunk(body, "ltxt", b);
    }
  };
  if (ltxtFirst) others();
  for (const WavMarker& m : markers)
    if (!m.label.empty()) text("labl", m.id, m.label);
  if (!ltxtFirst) others();
  return body;
}

// A 16-bit stereo WAV of Tone() with markers in the given layout; RF64 puts
// the sizes of the file and of 'data' in a 'ds64' chunk.
inline common::Bytes WavWithMarkers(double seconds, const std::vector<WavMarker>& markers, MarkerLayout layout,
                                    bool rf64 = false) {
  const common::Bytes audio = SamplesToBytes(Tone(static_cast<std::size_t>(seconds * 44100), 2, 44100));
  const common::Bytes list = AdtlListBody(markers, layout == MarkerLayout::LtxtBeforeLabl);
  common::Bytes out;
  AppendId(out, rf64 ? "RF64" : "RIFF");
  common::AppendU32LE(out, rf64 ? 0xFFFFFFFFu : 0);
  AppendId(out, "WAVE");
  if (rf64) {
    common::Bytes ds64(28, 0);
    for (int i = 0; i < 8; ++i) ds64[8 + i] = static_cast<std::uint8_t>(std::uint64_t(audio.size()) >> (8 * i));
    AppendChunk(out, "ds64", ds64);
  }
  AppendChunk(out, "fmt ", FmtBody(WavShape{}));
  if (layout == MarkerLayout::ListBeforeCue) AppendChunk(out, "LIST", list);
  AppendId(out, "data");
  common::AppendU32LE(out, rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(audio.size()));
  common::AppendBytes(out, audio);
  AppendChunk(out, "cue ", CueChunkBody(markers));
  if (layout != MarkerLayout::ListBeforeCue) AppendChunk(out, "LIST", list);
  if (!rf64)
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>((out.size() - 8) >> (8 * i));
  return out;
}

inline void WriteFile(const std::filesystem::path& path, const common::Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline common::Bytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return common::Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace support
