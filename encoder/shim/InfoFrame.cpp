/*
 * Packs InfoFields into the bytes of one MP3 frame and reads them back, render and parse sharing
 * the same fixed offsets. Both learn the MPEG version and channel mode from the four header bytes
 * alone, and these decide where the tag starts. The seek table and the music CRC are computed
 * beforehand and arrive through the fields, while RenderInfoFrame works out the two checksums that
 * depend on the finished bytes. No state is kept between calls, so whoever uses LameCrc carries
 * the running value.
 */
#include "encoder/shim/InfoFrame.h"

#include <algorithm>
#include <cstring>

#include "common/ByteIO.h"

namespace encoder::shim {
namespace {

constexpr std::uint32_t kFlagFrames = 1, kFlagBytes = 2, kFlagToc = 4, kFlagQuality = 8;
constexpr std::size_t kTocEntries = 100;
constexpr std::size_t kSeekSamples = 400;  // libmp3lame's seek-table buffer

bool Mpeg1(const std::array<std::uint8_t, 4>& h) { return ((h[1] >> 3) & 1) != 0; }
bool Mono(const std::array<std::uint8_t, 4>& h) { return (h[3] >> 6) == 3; }
bool HasCrc(const std::array<std::uint8_t, 4>& h) { return (h[1] & 1) == 0; }

void PutU32BE(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
void PutU16BE(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

}  // namespace

// Polynomial 0x8005, initial value 0xFFFF.
std::uint16_t SideInfoCrc(std::span<const std::uint8_t> frame, std::size_t sideInfoEnd) {
  std::uint16_t crc = 0xFFFF;
  auto add = [&crc](std::uint8_t byte) {
    for (int bit = 7; bit >= 0; --bit) {
      // Bits enter from the top, so the polynomial is applied when the register's high bit and the
      // data bit differ.
      const bool top = ((crc >> 15) ^ (byte >> bit)) & 1;
      crc = static_cast<std::uint16_t>(crc << 1);
      if (top) crc ^= 0x8005;
    }
  };
  add(frame[2]);
  add(frame[3]);
  // Starts at 6 because bytes 4 and 5 hold the CRC itself; sideInfoEnd must not exceed the frame's
  // size.
  for (std::size_t i = 6; i < sideInfoEnd; ++i) add(frame[i]);
  return crc;
}

std::size_t FrameBytes(bool mpeg1, std::uint32_t kbps, std::uint32_t sampleRate) {
  // Multiplies before dividing, so only the final quotient is truncated: 128 kbit/s at 44100 Hz
  // gives 18432000 / 44100 = 417 bytes. sampleRate must not be 0.
  return (mpeg1 ? 144000u : 72000u) * kbps / sampleRate;
}

std::size_t InfoOffset(bool mpeg1, bool mono) {
  // ISO 11172-3 2.4.1.7 and 13818-3 2.4.1.7: side information of 32/17
  // (MPEG-1 stereo/mono) or 17/9 (MPEG-2) bytes after the 4-byte header.
  return 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
}

std::size_t InfoFrameNeeds(bool mpeg1, bool mono, bool crc) {
  // For MPEG-1 stereo with a CRC: 36 + 2 + 120 + 36 = 194 bytes.
  return InfoOffset(mpeg1, mono) + (crc ? 2 : 0) + kInfoTagBytes + kLameTagBytes;
}

std::array<std::uint8_t, 100> ConstantRateToc(std::uint32_t frames) {
  // Every frame weighs the same, so the sums libmp3lame keeps are counts.
  std::vector<std::uint64_t> bag(kSeekSamples);
  std::size_t pos = 0;
  std::uint64_t want = 1, seen = 0, sum = 0;
  for (std::uint32_t f = 0; f < frames; ++f) {
    ++sum;
    if (++seen < want) continue;
    if (pos < kSeekSamples) {
      bag[pos++] = sum;
      seen = 0;
    }
    if (pos == kSeekSamples) {
      // Keeps the later entry of each pair, so after 400 frames the bag holds 2, 4 ... 400 and
      // only every second frame is stored from then on. At 1000 frames it has been halved twice,
      // leaving 250 entries four frames apart.
      for (std::size_t i = 1; i < kSeekSamples; i += 2) bag[i / 2] = bag[i];
      want *= 2;
      pos /= 2;
    }
  }
  std::array<std::uint8_t, 100> toc{};
  if (pos == 0 || sum == 0) return toc;
  for (std::size_t i = 1; i < kTocEntries; ++i) {
    const float j = static_cast<float>(i) / static_cast<float>(kTocEntries);
    std::size_t index = static_cast<std::size_t>(j * static_cast<float>(pos));
    index = std::min(index, pos - 1);
    // With 1000 frames, entry 50 reads bag[125] = 504, and 256 * 504 / 1000 gives 129. A sample at
    // the very end gives 256, which the cap below brings into a byte; a single frame thus yields
    // 255 from entry 1 on.
    const int point = static_cast<int>(256.0 * static_cast<double>(bag[index]) / static_cast<double>(sum));
    toc[i] = static_cast<std::uint8_t>(std::min(point, 255));
  }
  return toc;
}

// A byte at a time from a table: the audio's CRC runs over every byte a
// long file's encode writes.
constexpr std::array<std::uint16_t, 256> kCrcTable = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i);
    // 0xA001 is 0x8005 with its bits reversed, which matches shifting right.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    table[i] = crc;
  }
  return table;
}();

std::uint16_t LameCrc(std::uint16_t crc, std::span<const std::uint8_t> bytes) {
  // Passing one call's result to the next gives the same CRC as one call over the joined bytes; an
  // empty span leaves it unchanged.
  for (std::uint8_t b : bytes) crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ b) & 0xFF]);
  return crc;
}

std::vector<std::uint8_t> RenderInfoFrame(const InfoFields& f, std::size_t size) {
  const bool mpeg1 = Mpeg1(f.header), mono = Mono(f.header), crc = HasCrc(f.header);
  // A size too small for the tag is raised to what it needs, so the fixed offsets below stay
  // inside the buffer. Bytes not written later remain zero.
  std::vector<std::uint8_t> out(std::max(size, InfoFrameNeeds(mpeg1, mono, crc)));
  std::copy(f.header.begin(), f.header.end(), out.begin());
  std::uint8_t* p = out.data() + InfoOffset(mpeg1, mono);
  std::memcpy(p, f.xing ? "Xing" : "Info", 4);
  PutU32BE(p + 4, kFlagFrames | kFlagBytes | kFlagToc | kFlagQuality);
  PutU32BE(p + 8, f.frames);
  PutU32BE(p + 12, f.bytes);
  std::copy(f.toc.begin(), f.toc.end(), p + 16);
  PutU32BE(p + 116, f.quality);
  p += kInfoTagBytes;
  std::string encoder = f.encoder;
  // Pads a short name with spaces and cuts a long one, so exactly nine bytes can be copied.
  encoder.resize(9, ' ');
  std::memcpy(p, encoder.data(), 9);
  p[9] = f.revisionMethod;
  p[10] = f.lowpass;
  // p[11..18]: peak and the two ReplayGain fields, left zero.
  p[19] = f.flags;
  p[20] = f.bitrate;
  // Two 12-bit values share three bytes: delay 576 (0x240) and padding 1000 (0x3E8) become 24 03
  // E8. Higher bits are dropped, so callers keep both within 4095.
  p[21] = static_cast<std::uint8_t>(f.delay >> 4);
  p[22] = static_cast<std::uint8_t>((f.delay & 0x0F) << 4 | (f.padding >> 8 & 0x0F));
  p[23] = static_cast<std::uint8_t>(f.padding);
  p[24] = f.misc;
  // p[25]: MP3Gain, zero.
  PutU16BE(p + 26, f.preset);
  PutU32BE(p + 28, f.musicLength);
  PutU16BE(p + 32, f.musicCrc);
  // libmp3lame fills the side information's CRC over bytes the tag already
  // occupies, then the tag's own CRC over everything before it.
  if (crc) PutU16BE(out.data() + 4, SideInfoCrc(out, InfoOffset(mpeg1, mono) + 2));
  // The tag's CRC comes last because it covers everything before it, bytes 4 and 5 included.
  const std::size_t tagCrcAt = static_cast<std::size_t>(p + 34 - out.data());
  PutU16BE(p + 34, LameCrc(0, std::span(out.data(), tagCrcAt)));
  return out;
}

std::optional<InfoFields> ParseInfoFrame(std::span<const std::uint8_t> frame) {
  if (frame.size() < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0) return std::nullopt;
  InfoFields f;
  std::copy_n(frame.begin(), 4, f.header.begin());
  const std::size_t at = InfoOffset(Mpeg1(f.header), Mono(f.header));
  if (frame.size() < at + kInfoTagBytes + kLameTagBytes) return std::nullopt;
  const std::uint8_t* p = frame.data() + at;
  if (std::memcmp(p, "Info", 4) != 0 && std::memcmp(p, "Xing", 4) != 0) return std::nullopt;
  f.xing = std::memcmp(p, "Xing", 4) == 0;
  // All four flags are required, since an absent field would shift those after it and break the
  // fixed offsets.
  if (common::ReadU32BE(p + 4) != (kFlagFrames | kFlagBytes | kFlagToc | kFlagQuality)) return std::nullopt;
  f.frames = common::ReadU32BE(p + 8);
  f.bytes = common::ReadU32BE(p + 12);
  std::copy_n(p + 16, 100, f.toc.begin());
  f.quality = common::ReadU32BE(p + 116);
  p += kInfoTagBytes;
  f.encoder.assign(reinterpret_cast<const char*>(p), 9);
  f.revisionMethod = p[9];
  f.lowpass = p[10];
  f.flags = p[19];
  f.bitrate = p[20];
  f.delay = static_cast<std::uint16_t>(p[21] << 4 | p[22] >> 4);
  f.padding = static_cast<std::uint16_t>((p[22] & 0x0F) << 8 | p[23]);
  f.misc = p[24];
  f.preset = common::ReadU16BE(p + 26);
  f.musicLength = common::ReadU32BE(p + 28);
  f.musicCrc = common::ReadU16BE(p + 32);
  return f;
}

}  // namespace encoder::shim
