#include "encoder/detail/WavLayout.h"

#include <array>
#include <cstring>
#include <string_view>

#include "common/ByteIO.h"
#include "encoder/LameCoder.h"

namespace encoder::detail {

namespace {

// RIFF/WAVE as described in Microsoft's "Multimedia Programming Interface and
// Data Specifications 1.0" (chunk = id, 32-bit little-endian size, body, one
// pad byte when the size is odd) and its WAVE_FORMAT_EXTENSIBLE addendum.
constexpr std::uint16_t kFormatPcm = 0x0001;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
constexpr std::size_t kFmtBaseSize = 16;
constexpr std::size_t kFmtExtensibleSize = 40;
// KSDATAFORMAT_SUBTYPE_PCM, {00000001-0000-0010-8000-00aa00389b71}, as stored.
constexpr std::array<std::uint8_t, 16> kSubtypePcm = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                      0x10, 0x00, 0x80, 0x00, 0x00, 0xAA,
                                                      0x00, 0x38, 0x9B, 0x71};
// Writers that stream a WAV before knowing its length leave one of these.
constexpr std::uint32_t kUnknownSizeZero = 0;
constexpr std::uint32_t kUnknownSizeAllOnes = 0xFFFFFFFF;

constexpr const char* kSupported =
    "supported are 16-bit PCM WAV files, mono or stereo, at 8000, 11025, 12000, 16000, "
    "22050, 24000, 32000, 44100 or 48000 Hz";

[[noreturn]] void Refuse(const std::string& fileName, const std::string& found) {
  throw TLameException("cannot encode '" + fileName + "': found " + found + "; " + kSupported);
}

std::string FormatTagName(std::uint16_t tag) {
  switch (tag) {
    case 0x0002: return " (Microsoft ADPCM)";
    case 0x0003: return " (IEEE float)";
    case 0x0006: return " (A-law)";
    case 0x0007: return " (mu-law)";
    case 0x0011: return " (IMA ADPCM)";
    case 0x0050: return " (MPEG)";
    case 0x0055: return " (MPEG Layer III)";
    default: return "";
  }
}

std::string Hex4(std::uint16_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) s += digits[(v >> shift) & 0xF];
  return s;
}

// Chunk ids are four bytes of any value; show them quoted when printable.
std::string ChunkIdText(const std::uint8_t* id) {
  std::string s = "'";
  for (int i = 0; i < 4; ++i) s += (id[i] >= 32 && id[i] < 127) ? char(id[i]) : '?';
  return s + "'";
}

struct FmtChunk {
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint16_t blockAlign = 0;
};

FmtChunk ParseFmt(std::span<const std::uint8_t> body, const std::string& fileName) {
  if (body.size() < kFmtBaseSize)
    Refuse(fileName, "a 'fmt ' chunk of " + std::to_string(body.size()) + " bytes");
  common::ByteReader r(body);
  const std::uint16_t formatTag = r.U16LE();
  FmtChunk fmt;
  fmt.channels = r.U16LE();
  fmt.sampleRate = r.U32LE();
  r.Skip(4);  // byte rate: derived, and wrong in some writers' files
  fmt.blockAlign = r.U16LE();
  const std::uint16_t bitsPerSample = r.U16LE();

  if (formatTag == kFormatExtensible) {
    if (body.size() < kFmtExtensibleSize)
      Refuse(fileName, "an extensible 'fmt ' chunk of only " + std::to_string(body.size()) + " bytes");
    r.Skip(2);  // cbSize
    const std::uint16_t validBits = r.U16LE();
    r.Skip(4);  // speaker positions: any layout of one or two channels will do
    auto subtype = r.Span(16);
    if (!std::equal(subtype.begin(), subtype.end(), kSubtypePcm.begin())) {
      const bool isFloat = subtype[0] == 0x03 && std::equal(subtype.begin() + 1, subtype.end(),
                                                            kSubtypePcm.begin() + 1);
      Refuse(fileName, isFloat ? std::string("an extensible format with IEEE float samples")
                               : std::string("an extensible format with a sub-format other than PCM"));
    }
    // Fewer valid bits in a 16-bit container are still 16-bit samples.
    if (validBits > 16) Refuse(fileName, std::to_string(validBits) + "-bit samples");
  } else if (formatTag != kFormatPcm) {
    Refuse(fileName, "format tag " + Hex4(formatTag) + FormatTagName(formatTag));
  }
  if (bitsPerSample != 16) Refuse(fileName, std::to_string(bitsPerSample) + "-bit samples");
  if (fmt.channels != 1 && fmt.channels != 2)
    Refuse(fileName, std::to_string(fmt.channels) + " channels");
  if (!IsSupportedWavRate(fmt.sampleRate))
    Refuse(fileName, "a sample rate of " + std::to_string(fmt.sampleRate) + " Hz");
  if (fmt.blockAlign != fmt.channels * 2)
    Refuse(fileName, "a block align of " + std::to_string(fmt.blockAlign) + " bytes for " +
                         std::to_string(fmt.channels) + " channel(s) of 16 bits");
  return fmt;
}

}  // namespace

bool IsSupportedWavRate(std::uint32_t rate) {
  switch (rate) {
    case 8000: case 11025: case 12000:
    case 16000: case 22050: case 24000:
    case 32000: case 44100: case 48000:
      return true;
    default:
      return false;
  }
}

WavLayout ReadWavLayout(const ReadAtFn& readAt, std::uint64_t fileSize, const std::string& fileName) {
  WavLayout layout;
  std::uint8_t riff[12] = {};
  if (fileSize < sizeof riff || readAt(0, riff) < sizeof riff) return layout;
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) return layout;
  layout.isWave = true;
  if (std::memcmp(riff, "RIFF", 4) != 0)
    Refuse(fileName, "a " + ChunkIdText(riff) + " container instead of 'RIFF'");
  // The RIFF size is not trusted: streaming writers leave it 0 or all ones,
  // and the chunks are bounded by the file anyway.

  bool haveFmt = false;
  FmtChunk fmt;
  bool haveData = false;
  std::uint64_t dataOffset = 0;
  std::uint64_t dataSize = 0;

  std::uint64_t pos = sizeof riff;
  std::uint8_t header[8];
  while (!(haveFmt && haveData) && pos + sizeof header <= fileSize &&
         readAt(pos, header) == sizeof header) {
    const std::uint32_t declared = common::ReadU32LE(header + 4);
    const std::uint64_t bodyOffset = pos + sizeof header;
    const std::uint64_t available = fileSize - bodyOffset;

    if (std::memcmp(header, "fmt ", 4) == 0 && !haveFmt) {
      if (declared > available)
        Refuse(fileName, "a 'fmt ' chunk cut short by the end of the file");
      // Longer 'fmt ' bodies only add fields after the ones read here.
      std::vector<std::uint8_t> body(std::min<std::uint32_t>(declared, kFmtExtensibleSize));
      if (readAt(bodyOffset, body) != body.size())
        Refuse(fileName, "a 'fmt ' chunk that cannot be read");
      fmt = ParseFmt(body, fileName);
      haveFmt = true;
    } else if (std::memcmp(header, "data", 4) == 0 && !haveData) {
      haveData = true;
      dataOffset = bodyOffset;
      if (declared == kUnknownSizeZero || declared == kUnknownSizeAllOnes) {
        dataSize = available;
      } else {
        dataSize = std::min<std::uint64_t>(declared, available);
      }
      if (!haveFmt && (declared == kUnknownSizeZero || declared == kUnknownSizeAllOnes))
        break;  // audio up to the end of the file, and no format seen before it
    }
    // Every chunk, including 'fmt ' and 'data', is skipped by its declared
    // size plus the pad byte that keeps chunks on even offsets.
    pos = bodyOffset + std::uint64_t(declared) + (declared & 1u);
  }

  if (!haveFmt) Refuse(fileName, "no 'fmt ' chunk");
  if (!haveData) Refuse(fileName, "no 'data' chunk");
  layout.channels = fmt.channels;
  layout.sampleRate = fmt.sampleRate;
  layout.blockAlign = fmt.blockAlign;
  layout.dataOffset = dataOffset;
  // A partial sample frame at the end would shift the channels of everything
  // the library is given after it; it is dropped.
  layout.dataSize = dataSize - dataSize % fmt.blockAlign;
  return layout;
}

}  // namespace encoder::detail
