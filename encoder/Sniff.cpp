#include "encoder/detail/Sniff.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/ByteIO.h"

namespace encoder::detail {

namespace {

using Verdict = AudioVerdict;

constexpr std::size_t kHeadSize = 64;
// Leading bytes compared with a signature; longer signatures are not needed.
struct Signature {
  std::size_t offset;
  std::string_view bytes;
  Verdict verdict;
  const char* found;
};

using namespace std::string_view_literals;

// Signatures of four bytes or more only: shorter ones match the first sample
// of headerless audio too often. Audio that libsndfile reads (AIFF, FLAC,
// Wave64, RF64, AU, CAF, Ogg Vorbis and Opus, MP3) reaches this table only
// when libsndfile gave up on the file.
constexpr Signature kSignatures[] = {
    {0, "OggS"sv, Verdict::Lossy, "an Ogg file"},
    {0, "fLaC"sv, Verdict::Unsupported, "a FLAC file that cannot be decoded"},
    {0, "FORM"sv, Verdict::NotAudio, ""},  // named by its form type below
    {0, "RIFF"sv, Verdict::NotAudio, ""},
    {0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv, Verdict::Lossy, "a Windows Media file"},
    {0, "#!AMR"sv, Verdict::Lossy, "an AMR speech file"},
    {0, ".RMF"sv, Verdict::Lossy, "a RealMedia file"},
    {0, "MAC "sv, Verdict::Unsupported, "a Monkey's Audio file"},
    {0, "wvpk"sv, Verdict::Unsupported, "a WavPack file"},
    {0, "TTA1"sv, Verdict::Unsupported, "a TTA file"},
    {0, "caff"sv, Verdict::Unsupported, "a Core Audio file that cannot be decoded"},
    {0, "\x1A\x45\xDF\xA3"sv, Verdict::Unsupported, "a Matroska or WebM file"},
    {0, "MThd"sv, Verdict::NotAudio, "a MIDI file (notes, not recorded sound)"},
    {0, "%PDF"sv, Verdict::NotAudio, "a PDF document"},
    {0, "PK\x03\x04"sv, Verdict::NotAudio, "a ZIP archive or office document"},
    {0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, Verdict::NotAudio, "an office document"},
    {0, "\x89PNG"sv, Verdict::NotAudio, "a PNG image"},
    {0, "\xFF\xD8\xFF"sv, Verdict::NotAudio, "a JPEG image"},
    {0, "GIF87a"sv, Verdict::NotAudio, "a GIF image"},
    {0, "GIF89a"sv, Verdict::NotAudio, "a GIF image"},
    {0, "\x7F" "ELF"sv, Verdict::NotAudio, "a program"},
    {0, "SQLite format 3\0"sv, Verdict::NotAudio, "an SQLite database"},
    {0, "\x1F\x8B\x08"sv, Verdict::NotAudio, "a gzip archive"},  // a sample of -29921 first: no audio starts so
    {0, "\x28\xB5\x2F\xFD"sv, Verdict::NotAudio, "a Zstandard archive"},
    {0, "II*\0"sv, Verdict::NotAudio, "a TIFF image"},
    {0, "MM\0*"sv, Verdict::NotAudio, "a TIFF image"},
    {0, "8BPS"sv, Verdict::NotAudio, "a Photoshop image"},
    {4, "ftypheic"sv, Verdict::NotAudio, "a HEIC image"},
    {4, "ftypavif"sv, Verdict::NotAudio, "an AVIF image"},
    {0, "\0\0\0\x0CjP  "sv, Verdict::NotAudio, "a JPEG 2000 image"},
    {0, "Bud1"sv, Verdict::NotAudio, "a Finder folder settings file"},
    {0, "\0\0\0\1Bud1"sv, Verdict::NotAudio, "a Finder folder settings file"},
    {0, "\xCA\xFE\xBA\xBE"sv, Verdict::NotAudio, "a program"},
    {0, "MZ\x90\0"sv, Verdict::NotAudio, "a Windows program"},
    {0, "7z\xBC\xAF\x27\x1C"sv, Verdict::NotAudio, "a 7-Zip archive"},
    {0, "Rar!\x1A\x07"sv, Verdict::NotAudio, "a RAR archive"},
    {0, "\xFD" "7zXZ"sv, Verdict::NotAudio, "an xz archive"},
    {4, "ftyp"sv, Verdict::Lossy, "an MPEG-4 (AAC) file"},
};

bool Matches(std::span<const std::uint8_t> head, const Signature& s) {
  return head.size() >= s.offset + s.bytes.size() &&
         std::memcmp(head.data() + s.offset, s.bytes.data(), s.bytes.size()) == 0;
}

std::string FormText(const std::uint8_t* id) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += (id[i] >= 32 && id[i] < 127) ? char(id[i]) : '?';
  return "'" + s + "'";
}

// RIFF and IFF containers of other forms than audio ones libsndfile reads.
Sniffed NameContainer(std::span<const std::uint8_t> head) {
  const bool riff = std::memcmp(head.data(), "RIFF", 4) == 0;
  // Fuzzing: a file of fewer than 12 bytes has no form type to name.
  if (head.size() < 12) return {Verdict::NotAudio, riff ? "a RIFF header cut short" : "an IFF header cut short"};
  std::string_view form(reinterpret_cast<const char*>(head.data() + 8), 4);
  if (riff) {
    if (form == "AVI ") return {Verdict::NotAudio, "an AVI video"};
    if (form == "WEBP") return {Verdict::NotAudio, "a WebP image"};
    if (form == "RMID") return {Verdict::NotAudio, "a MIDI file (notes, not recorded sound)"};
    if (form == "CDDA") return {Verdict::NotAudio, "a CD track shortcut (.cda), which holds no sound"};
    if (form == "WAVE") return {Verdict::Unsupported, "a WAV file that cannot be decoded"};
    return {Verdict::NotAudio, "a RIFF file of form " + FormText(head.data() + 8)};
  }
  if (form == "AIFF" || form == "AIFC") return {Verdict::Unsupported, "an AIFF file that cannot be decoded"};
  return {Verdict::NotAudio, "an IFF file of form " + FormText(head.data() + 8)};
}

// MPEG audio frame header (ISO/IEC 11172-3 2.4.1.3, 13818-3 2.4.1.3): the
// frame's length in bytes, or 0 when the four bytes are no valid header.
// Layer bits 00 are reserved there; ADTS uses them for AAC (13818-7 6.2).
struct MpegHeader {
  int layer = 0;  // 1, 2, 3; 0 for ADTS AAC
  std::size_t length = 0;
};

std::optional<MpegHeader> ReadMpegHeader(const std::uint8_t* p) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
  const int version = (p[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
  const int layerBits = (p[1] >> 1) & 3;
  if (layerBits == 0) {
    if ((p[1] & 0xF6) != 0xF0) return std::nullopt;  // ADTS: 12-bit sync, layer 00
    const std::size_t length = ((p[3] & 3u) << 11) | (std::size_t(p[4]) << 3) | (p[5] >> 5);
    return length >= 7 ? std::optional<MpegHeader>({0, length}) : std::nullopt;
  }
  if (version == 1) return std::nullopt;
  const int layer = 4 - layerBits;
  const int bitrateIndex = p[2] >> 4;
  const int rateIndex = (p[2] >> 2) & 3;
  if (bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return std::nullopt;
  static constexpr int kBitrates[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static constexpr int kRates[3] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const int rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const int bitrate = kBitrates[mpeg1 ? 0 : 1][layer - 1][bitrateIndex] * 1000;
  const int padding = (p[2] >> 1) & 1;
  std::size_t length;
  if (layer == 1) length = std::size_t((12 * bitrate / rate + padding) * 4);
  else if (layer == 3 && !mpeg1) length = std::size_t(72 * bitrate / rate + padding);
  else length = std::size_t(144 * bitrate / rate + padding);
  return MpegHeader{layer, length};
}

// An MPEG audio stream: a valid header, and another where it says the next
// frame begins (two in a row do not happen by chance in other data).
std::optional<Sniffed> SniffMpeg(const ReadAtFn& readAt, std::uint64_t offset, std::uint64_t fileSize) {
  std::uint8_t first[6] = {}, second[6] = {};
  if (readAt(offset, first) != sizeof first) return std::nullopt;
  const auto h = ReadMpegHeader(first);
  if (!h) return std::nullopt;
  if (offset + h->length + sizeof second <= fileSize) {
    if (readAt(offset + h->length, second) != sizeof second) return std::nullopt;
    const auto next = ReadMpegHeader(second);
    if (!next || next->layer != h->layer) return std::nullopt;
  }
  switch (h->layer) {
    case 0: return Sniffed{Verdict::Lossy, "an AAC file"};
    case 3: return Sniffed{Verdict::Lossy, "an MP3 file"};
    default: return Sniffed{Verdict::Lossy, "an MPEG audio file (Layer " + std::to_string(h->layer) + ")"};
  }
}

}  // namespace

std::optional<Sniffed> SniffSignature(const ReadAtFn& readAt, std::uint64_t fileSize) {
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kHeadSize)));
  head.resize(readAt(0, head));
  std::uint64_t audioStart = 0;
  // ID3v2 tags (ID3v2.4 structure 3.1) open MP3 and AAC files, now and then
  // FLAC ones: what follows the tag decides.
  if (head.size() >= 10 && std::memcmp(head.data(), "ID3", 3) == 0 && head[3] >= 2 && head[3] <= 4) {
    audioStart = 10 + std::uint64_t(common::ReadSyncSafe32(head.data() + 6)) + ((head[5] & 0x10) ? 10 : 0);
    std::uint8_t after[4] = {};
    if (audioStart + 4 <= fileSize && readAt(audioStart, after) == 4 && std::memcmp(after, "fLaC", 4) == 0)
      return Sniffed{Verdict::Unsupported, "a FLAC file that cannot be decoded"};
    if (auto mpeg = SniffMpeg(readAt, audioStart, fileSize)) return mpeg;
    return Sniffed{Verdict::Lossy, "an ID3-tagged file (MP3 or AAC)"};
  }
  for (const Signature& s : kSignatures) {
    if (!Matches(head, s)) continue;
    if (s.found[0] == '\0') return NameContainer(head);
    return Sniffed{s.verdict, s.found};
  }
  return SniffMpeg(readAt, 0, fileSize);
}

namespace {

// A character text holds: none of the C0 controls but white space (and ESC,
// which terminal logs carry), no DEL, none of the C1 controls.
bool IsTextChar(std::uint32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0x1B;
  return c != 0x7F && (c < 0x80 || c > 0x9F);
}

bool IsSpace(std::uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// UTF-8 (ASCII included) from `from` on; a sequence cut by the end counts as
// valid. ascii: whether every byte was below 0x80.
bool IsUtf8Text(std::span<const std::uint8_t> head, std::size_t from, bool& ascii) {
  ascii = true;
  if (head.size() <= from) return false;
  for (std::size_t i = from; i < head.size();) {
    const std::uint8_t c = head[i];
    if (c < 0x80) {
      if (!IsTextChar(c)) return false;
      ++i;
      continue;
    }
    ascii = false;
    const int extra = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0) return false;
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= head.size()) return true;  // cut by the end of what was read
      if ((head[i + k] >> 6) != 2) return false;
    }
    i += 1 + extra;
  }
  return true;
}

// UTF-16 from `from` on: every unit a text character, and some white space
// (headerless PCM that happens to avoid the controls has no reason to
// contain both). Without a byte-order mark, also most units in the Latin
// range, which is how a text without one is recognised at all.
bool IsUtf16Text(std::span<const std::uint8_t> head, std::size_t from, bool bigEndian, bool bom) {
  const std::size_t units = (head.size() - std::min(head.size(), from)) / 2;
  if (units < (bom ? 1u : 8u)) return false;
  std::size_t spaces = 0, latin = 0;
  for (std::size_t u = 0; u < units; ++u) {
    const std::uint8_t* p = head.data() + from + 2 * u;
    const std::uint32_t c = bigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
    if (!IsTextChar(c)) return false;
    spaces += IsSpace(c);
    latin += c < 0x100;
  }
  if (bom) return true;
  return spaces > 0 && latin * 10 >= units * 9;
}

// Text in one of the 8-bit code pages (Latin-1, Windows-1252, DOS 437):
// no zero bytes and no controls but white space (binary data and PCM have
// them every few bytes), some white space, and at least a third ASCII (DOS
// texts are half box drawing at times).
bool IsSingleByteText(std::span<const std::uint8_t> head) {
  std::size_t ascii = 0, spaces = 0;
  for (std::size_t i = 0; i < head.size(); ++i) {
    const std::uint8_t c = head[i];
    // DOS text ends with Ctrl-Z now and then.
    if (c == 0x1A && i + 1 == head.size()) continue;
    if (c < 0x20 && !(c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0x1B)) return false;
    if (c == 0x7F) return false;
    ascii += c < 0x80;
    spaces += IsSpace(c);
  }
  return spaces > 0 && ascii * 3 >= head.size();
}

// The code page an 8-bit text most likely uses: box drawing means a DOS
// text (the .nfo kind), the 0x80-0x9F range Windows' curly quotes and dashes.
const char* SingleByteName(std::span<const std::uint8_t> head) {
  std::size_t box = 0, c1 = 0, high = 0;
  for (std::uint8_t c : head) {
    if (c < 0x80) continue;
    ++high;
    box += c >= 0xB0 && c <= 0xDF;
    c1 += c <= 0x9F;
  }
  if (box * 2 > high) return "DOS code page 437";
  if (c1 > 0) return "Windows-1252";
  return "Latin-1";
}

// The text's encoding, or "" when the bytes are no text.
std::string TextEncoding(std::span<const std::uint8_t> head) {
  if (head.empty()) return "";
  bool ascii = true;
  if (head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF)
    return IsUtf8Text(head, 3, ascii) || head.size() == 3 ? "UTF-8" : "";
  if (head.size() >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF)))
    return IsUtf16Text(head, 2, head[0] == 0xFE, true) || head.size() == 2 ? "UTF-16" : "";
  if (IsUtf16Text(head, 0, false, false) || IsUtf16Text(head, 0, true, false)) return "UTF-16";
  if (IsUtf8Text(head, 0, ascii)) return ascii ? "ASCII" : "UTF-8";
  if (IsSingleByteText(head)) return SingleByteName(head);
  return "";
}

}  // namespace

bool LooksLikeText(std::span<const std::uint8_t> head) { return !TextEncoding(head).empty(); }

std::string TextKind(std::span<const std::uint8_t> head) {
  const std::string encoding = TextEncoding(head);
  // The ASCII letters, whichever the encoding: UTF-16 keeps them in every
  // other byte.
  std::string lower;
  for (std::size_t i = 0; i < std::min<std::size_t>(head.size(), 2048); ++i) {
    if (head[i] == 0 || head[i] >= 0x80) continue;
    lower += static_cast<char>(std::tolower(head[i]));
  }
  std::string kind = "a text file";
  if (lower.find("<html") != std::string::npos || lower.find("<!doctype html") != std::string::npos)
    kind = "an HTML page";
  else if (lower.find("<?xml") != std::string::npos)
    kind = "an XML file";
  else if (const auto first = lower.find_first_not_of(" \t\r\n");
           first != std::string::npos && (lower[first] == '{' || lower[first] == '['))
    kind = "a JSON file";
  return encoding.empty() ? kind : kind + " (" + encoding + ")";
}

bool SoundsLikePcm16(std::span<const std::uint8_t> bytes, int channels) {
  // Mean level (in 16-bit steps) under which bytes count as near silence.
  constexpr double kSilenceRms = 4.0;
  // Neighbouring-sample correlation of white noise is 0; of speech and
  // music, 0.5 to 1 (energy concentrated well below half the sample rate).
  constexpr double kMinCorrelation = 0.25;
  if (channels < 1) return false;
  const std::size_t frames = bytes.size() / 2 / static_cast<std::size_t>(channels);
  // Too little to judge is no evidence of sound.
  if (frames < kMinPcmFrames) return false;
  double covariance = 0, variance = 0;
  for (int ch = 0; ch < channels; ++ch) {
    auto sample = [&](std::size_t i) {
      return double(static_cast<std::int16_t>(common::ReadU16LE(&bytes[2 * (i * channels + ch)])));
    };
    double mean = 0;
    for (std::size_t i = 0; i < frames; ++i) mean += sample(i);
    mean /= double(frames);
    double previous = sample(0) - mean;
    variance += previous * previous;
    for (std::size_t i = 1; i < frames; ++i) {
      const double x = sample(i) - mean;
      variance += x * x;
      covariance += x * previous;
      previous = x;
    }
  }
  if (std::sqrt(variance / double(frames * channels)) < kSilenceRms) return true;
  return covariance / variance >= kMinCorrelation;
}

}  // namespace encoder::detail
