// The Info frame (Xing header with the LAME extension) that opens a gapless
// MP3, rendered from its fields, for the constant bit rates at which
// libmp3lame gives up on writing one: its frame would have the stream's own
// bit rate, and at 32 to 56 kbit/s such a frame is smaller than the header.
// Decoders read the header from the first frame whatever that frame's bit
// rate (libmp3lame's own VBR streams open with a 128 kbit/s one), so the frame
// is written at the smallest bit rate that holds it.
//
// The layout is libmp3lame's (VbrTag.c in its sources, and the "Mp3 info tag"
// revision 1 format it documents): frame header, side information left zero,
// "Info", flags, frame and byte counts, a 100-entry seek table, a quality
// figure, then 36 bytes naming the encoder, its settings, the encoder delay
// and padding, the music's length and CRC and the tag's own CRC. Nothing here
// calls libmp3lame, so the unit is tested against frames the lame command
// line writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace encoder::shim {

inline constexpr std::size_t kInfoTagBytes = 120;  // "Info" to the quality figure
inline constexpr std::size_t kLameTagBytes = 36;   // the LAME extension

struct InfoFields {
  std::array<std::uint8_t, 4> header{};  // the frame's own header, bit-rate index included
  bool xing = false;                     // "Xing" (a variable rate) in place of "Info"
  std::uint32_t frames = 0;              // the audio frames after this one
  std::uint32_t bytes = 0;               // the stream's length, this frame included
  std::array<std::uint8_t, 100> toc{};   // seek table: byte position in 1/256 per percent of time
  std::uint32_t quality = 0;
  std::string encoder;                   // 9 bytes, "LAME3.100"
  std::uint8_t revisionMethod = 0;       // tag revision << 4 | VBR method (1: constant)
  std::uint8_t lowpass = 0;              // in 100 Hz
  std::uint8_t flags = 0;                // encoding flags << 4 | ATH type
  std::uint8_t bitrate = 0;              // kbit/s, 255 for more
  std::uint16_t delay = 0;               // encoder delay, samples (12 bits)
  std::uint16_t padding = 0;             // padding at the end, samples (12 bits)
  std::uint8_t misc = 0;                 // source rate, unwise settings, stereo mode, noise shaping
  std::uint16_t preset = 0;              // surround << 11 | preset
  std::uint32_t musicLength = 0;         // the stream's length, this frame included
  std::uint16_t musicCrc = 0;            // CRC-16 of every frame after this one
};

// Length of a Layer III frame without padding: 144 (MPEG-1) or 72 (MPEG-2)
// times the bit rate over the sample rate.
std::size_t FrameBytes(bool mpeg1, std::uint32_t kbps, std::uint32_t sampleRate);

// Bytes before "Info": the header and the side information, the CRC
// excluded (libmp3lame places the tag as if there were none).
std::size_t InfoOffset(bool mpeg1, bool mono);

// Bytes a frame needs to hold the header, side information, CRC and tag.
std::size_t InfoFrameNeeds(bool mpeg1, bool mono, bool crc);

// The seek table of a constant-rate stream of `frames` audio frames, as
// libmp3lame fills it: it samples every frame's position at first and every
// second, fourth... one as the 400 samples it keeps fill up.
std::array<std::uint8_t, 100> ConstantRateToc(std::uint32_t frames);

// The side information's CRC (ISO 11172-3 2.4.3.1) of a frame whose side
// information ends at sideInfoEnd: over the header's last two bytes and the
// side information, the CRC's own two bytes left out.
std::uint16_t SideInfoCrc(std::span<const std::uint8_t> frame, std::size_t sideInfoEnd);

// CRC-16 with the polynomial 0x8005, reflected (initial value 0): the LAME
// extension's music and tag checks.
std::uint16_t LameCrc(std::uint16_t crc, std::span<const std::uint8_t> bytes);

// The whole frame, `size` bytes; the side information's CRC is filled when
// the header asks for one.
std::vector<std::uint8_t> RenderInfoFrame(const InfoFields& fields, std::size_t size);

// The fields of an Info (or Xing) frame that carries the LAME extension;
// nothing when the bytes are no such frame.
std::optional<InfoFields> ParseInfoFrame(std::span<const std::uint8_t> frame);

}  // namespace encoder::shim
