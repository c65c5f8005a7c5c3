#include "input/detail/WavLayout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

#include "common/ByteIO.h"
#include "input/detail/TagChunks.h"

namespace input::detail {

namespace {

// RIFF/WAVE as described in Microsoft's "Multimedia Programming Interface and
// Data Specifications 1.0" (chunk = id, 32-bit little-endian size, body, one
// pad byte when the size is odd) and its WAVE_FORMAT_EXTENSIBLE addendum.
constexpr std::size_t kFmtBaseSize = 16;
constexpr std::size_t kFmtExtensibleSize = 40;
// Longer 'fmt ' bodies (ADPCM coefficient tables) are kept whole up to this.
constexpr std::uint32_t kFmtMaxKept = 1024;
// KSDATAFORMAT_SUBTYPE_*: the format tag in the first two bytes, then this.
constexpr std::array<std::uint8_t, 14> kSubtypeSuffix = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Writers that stream a WAV before knowing its length leave one of these.
constexpr std::uint32_t kUnknownSizeZero = 0;
constexpr std::uint32_t kUnknownSizeAllOnes = 0xFFFFFFFF;
// Metadata chunks larger than this are not read for the probe's title.
constexpr std::uint32_t kMaxTagChunk = 1 << 20;
// A damaged file can chain a chunk every 8 bytes; the walk stops somewhere.
constexpr int kMaxChunks = 100000;

std::string Hex4(std::uint16_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) s += digits[(v >> shift) & 0xF];
  return s;
}

WavFormat ParseFmt(std::span<const std::uint8_t> body) {
  common::ByteReader r(body);
  WavFormat f;
  f.formatTag = r.U16LE();
  f.channels = r.U16LE();
  f.sampleRate = r.U32LE();
  r.Skip(4);  // byte rate: derived, and wrong in some writers' files
  f.blockAlign = r.U16LE();
  f.bitsPerSample = r.U16LE();
  f.validBits = f.bitsPerSample;
  if (f.formatTag == kWaveFormatExtensible && body.size() >= kFmtExtensibleSize) {
    r.Skip(2);  // cbSize
    f.validBits = r.U16LE();
    f.channelMask = r.U32LE();
    auto guid = r.Span(16);
    f.extensible = true;
    f.formatTag = common::ReadU16LE(guid.data());
    f.knownSubformat = std::equal(guid.begin() + 2, guid.end(), kSubtypeSuffix.begin());
    // Fewer valid bits in a container are still the container's samples.
    if (f.validBits == 0 || f.validBits > f.bitsPerSample) f.validBits = f.bitsPerSample;
  }
  return f;
}

// Whether a chunk stands at pos: a plausible id whose size fits in the file
// ('data' may run past the end: a cut download, or a size left unknown),
// followed by the end of the file or, `depth` deep, another such chunk (at
// either parity: its own pad byte may be missing as well).
bool ChunkStandsAt(const ReadAtFn& readAt, std::uint64_t fileSize, std::uint64_t pos, int depth) {
  std::uint8_t header[8];
  if (pos + sizeof header > fileSize || readAt(pos, header) != sizeof header || !IsPlausibleChunkId(header))
    return false;
  if (std::memcmp(header, "data", 4) == 0) return true;
  const std::uint64_t end = pos + sizeof header + common::ReadU32LE(header + 4);
  if (end > fileSize) return false;
  if (end + 1 >= fileSize || depth == 0) return true;
  return ChunkStandsAt(readAt, fileSize, end, depth - 1) || ChunkStandsAt(readAt, fileSize, end + 1, depth - 1);
}

// Linear formats whose data size is trimmed to whole sample frames: a partial
// frame at the end would shift the channels of everything after it.
bool TrimsToFrames(const WavFormat& f) { return IsLinearWavFormat(f) && f.blockAlign > 0; }

}  // namespace

bool IsPlausibleChunkId(const std::uint8_t* id) {
  if (id[0] == ' ') return false;
  for (int i = 0; i < 4; ++i)
    if (id[i] < 0x20 || id[i] > 0x7E) return false;
  return true;
}

bool IsLinearWavFormat(const WavFormat& f) {
  if (f.extensible && !f.knownSubformat) return false;
  if (f.channels == 0 || f.blockAlign % f.channels != 0) return false;
  const unsigned bytes = f.blockAlign / f.channels;
  switch (f.formatTag) {
    case kWaveFormatPcm: return bytes >= 1 && bytes <= 4 && f.bitsPerSample <= 8 * bytes;
    case kWaveFormatFloat: return (bytes == 4 || bytes == 8) && f.bitsPerSample == 8 * bytes;
    case 0x0006: case 0x0007: return bytes == 1;  // A-law, mu-law
    default: return false;
  }
}

std::string WavFormatName(const WavFormat& f) {
  if (f.extensible && !f.knownSubformat) return "an extensible format with an unknown sub-format";
  switch (f.formatTag) {
    case kWaveFormatPcm: return std::to_string(f.validBits) + "-bit PCM";
    case kWaveFormatFloat: return std::to_string(f.bitsPerSample) + "-bit float";
    case 0x0002: return "Microsoft ADPCM";
    case 0x0006: return "A-law";
    case 0x0007: return "mu-law";
    case 0x0011: return "IMA ADPCM";
    case 0x0031: return "GSM 6.10";
    case 0x0050: return "MPEG Layer I/II";
    case 0x0055: return "MPEG Layer III";
    case 0x00FF: case 0x1600: case 0x1601: case 0x1602: case 0x1610: case 0x4143: return "AAC";
    case 0x0160: case 0x0161: case 0x0162: case 0x0163: return "Windows Media Audio";
    case 0x2000: return "AC-3";
    case 0x2001: return "DTS";
    case 0x674F: case 0x6750: case 0x6751: case 0x676F: case 0x6770: case 0x6771: return "Ogg Vorbis";
    default: return "format tag " + Hex4(f.formatTag);
  }
}

bool IsLossyWavFormat(std::uint16_t tag) {
  switch (tag) {
    case 0x0050: case 0x0055:                                     // MPEG audio
    case 0x00FF: case 0x1600: case 0x1601: case 0x1602: case 0x1610: case 0x4143:  // AAC
    case 0x0160: case 0x0161: case 0x0162: case 0x0163:           // WMA
    case 0x2000: case 0x2001:                                     // AC-3, DTS
    case 0x674F: case 0x6750: case 0x6751: case 0x676F: case 0x6770: case 0x6771:  // Vorbis
    case 0x704F: case 0x7050:                                     // Opus
      return true;
    default:
      return false;
  }
}

WavLayout ReadWavLayout(const ReadAtFn& readAt, std::uint64_t fileSize) {
  WavLayout layout;
  std::uint8_t riff[12] = {};
  if (fileSize < sizeof riff || readAt(0, riff) < sizeof riff) return layout;
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return layout;
  layout.isWave = true;
  // The RIFF size is not trusted: streaming writers leave it 0 or all ones,
  // and the chunks are bounded by the file anyway.

  bool haveFmt = false;
  bool dataToTheEnd = false;
  bool padExpected = false;
  std::uint64_t pos = sizeof riff;
  std::uint8_t header[8];
  for (int chunks = 0; chunks < kMaxChunks && pos + sizeof header <= fileSize &&
                       readAt(pos, header) == sizeof header;
       ++chunks) {
    // Some writers leave out the pad byte after an odd-sized chunk; the next
    // chunk then starts one byte early. Which offset holds it is decided by
    // whether a whole chunk stands at the odd one, not by the bytes at the
    // even one: there they are the id's last three letters and the size's low
    // byte, which read as a plausible id whenever that byte is printable. A
    // real pad byte (zero, or the space some writers use) starts no
    // plausible id, so a file that has it is never read one byte early.
    if (padExpected) {
      std::uint8_t early[8];
      if (readAt(pos - 1, early) == sizeof early && ChunkStandsAt(readAt, fileSize, pos - 1, 2)) {
        pos -= 1;
        std::memcpy(header, early, sizeof header);
      }
    }
    const std::uint32_t declared = common::ReadU32LE(header + 4);
    const std::uint64_t bodyOffset = pos + sizeof header;
    const std::uint64_t available = fileSize - bodyOffset;

    if (std::memcmp(header, "fmt ", 4) == 0 && !haveFmt) {
      if (declared > available) {
        layout.defect = "a 'fmt ' chunk cut short by the end of the file";
        return layout;
      }
      if (declared < kFmtBaseSize) {
        layout.defect = "a 'fmt ' chunk of " + std::to_string(declared) + " bytes";
        return layout;
      }
      layout.fmtBody.resize(std::min(declared, kFmtMaxKept));
      if (readAt(bodyOffset, layout.fmtBody) != layout.fmtBody.size()) {
        layout.defect = "a 'fmt ' chunk that cannot be read";
        return layout;
      }
      if (common::ReadU16LE(layout.fmtBody.data()) == kWaveFormatExtensible &&
          layout.fmtBody.size() < kFmtExtensibleSize) {
        layout.defect = "an extensible 'fmt ' chunk of only " + std::to_string(declared) + " bytes";
        return layout;
      }
      layout.format = ParseFmt(layout.fmtBody);
      haveFmt = true;
    } else if (std::memcmp(header, "data", 4) == 0 && !layout.haveData) {
      layout.haveData = true;
      layout.dataOffset = bodyOffset;
      std::uint8_t next[8];
      if (declared == kUnknownSizeAllOnes) {
        layout.dataSize = available;
        dataToTheEnd = true;
      } else if (declared == kUnknownSizeZero) {
        // A header the writer never updated says 0 and the audio runs to the
        // end of the file; but a 0 followed by another chunk is an empty
        // 'data' chunk, and that chunk is not audio.
        const bool chunkFollows = available >= sizeof next && readAt(bodyOffset, next) == sizeof next &&
                                  IsPlausibleChunkId(next) &&
                                  common::ReadU32LE(next + 4) <= available - sizeof next;
        layout.dataSize = chunkFollows ? 0 : available;
        dataToTheEnd = !chunkFollows;
      } else {
        // A cut download: what is there.
        layout.dataSize = std::min<std::uint64_t>(declared, available);
      }
      if (dataToTheEnd) break;  // nothing to walk after audio that ends the file
    } else if (std::memcmp(header, "fact", 4) == 0 && !layout.haveFact && declared >= 4 && declared <= available) {
      std::uint8_t count[4];
      if (readAt(bodyOffset, count) == sizeof count) {
        layout.haveFact = true;
        layout.factFrames = common::ReadU32LE(count);
      }
    } else if (std::memcmp(header, "LIST", 4) == 0 || std::memcmp(header, "id3 ", 4) == 0 ||
               std::memcmp(header, "ID3 ", 4) == 0 || std::memcmp(header, "bext", 4) == 0) {
      layout.tagChunks.push_back({std::string(reinterpret_cast<const char*>(header), 4), bodyOffset,
                                  std::min<std::uint64_t>(declared, available)});
      if (header[0] != 'b' && layout.title.empty() && declared <= std::min<std::uint64_t>(available, kMaxTagChunk)) {
        std::vector<std::uint8_t> body(declared);
        common::TagModel found;
        if (readAt(bodyOffset, body) == body.size()) {
          if (header[0] == 'L') ReadInfoList(body, found);
          else ReadId3Tag(body, found);
        }
        layout.title = found[common::TagField::Title];
      }
    }
    // Every chunk, including 'fmt ' and 'data', is skipped by its declared
    // size plus the pad byte that keeps chunks on even offsets.
    pos = bodyOffset + std::uint64_t(declared) + (declared & 1u);
    padExpected = (declared & 1u) != 0;
  }

  if (!haveFmt) {
    layout.defect = "no 'fmt ' chunk";
  } else if (!layout.haveData) {
    layout.defect = "no 'data' chunk";
  } else if (TrimsToFrames(layout.format)) {
    layout.dataSize -= layout.dataSize % layout.format.blockAlign;
  }
  return layout;
}

}  // namespace input::detail
