// The C interface shared by the encoder libraries and the binding: the packed
// configuration and version records and the entry points' signatures.
//
// Only the two shim libraries, the fake test library and the binding include
// this header. Every field has a fixed width and little-endian order (the
// records are handed over in memory on little-endian machines only); there is
// no padding anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace encoder::abi {

// Configuration formats.
inline constexpr std::uint32_t kFormatMp3 = 0;      // short layout, MP3
inline constexpr std::uint32_t kFormatMp2 = 2;      // short layout, Layer II
inline constexpr std::uint32_t kFormatLame = 256;   // full layout, MP3

// Results. 0 is success; anything else is a failure code.
inline constexpr std::uint32_t kResultOk = 0;
inline constexpr std::uint32_t kResultInvalidFormat = 1;
inline constexpr std::uint32_t kResultInvalidParameters = 2;
inline constexpr std::uint32_t kResultNoMoreHandles = 3;
inline constexpr std::uint32_t kResultInvalidHandle = 4;
inline constexpr std::uint32_t kResultBufferTooSmall = 5;
inline constexpr std::uint32_t kResultEngineFailure = 6;
inline constexpr std::uint32_t kResultFileError = 7;

// LameConfig::quality for an engine quality q (0 to 9): the interface guards
// the field against records that leave it zero or random.
constexpr std::uint16_t QualityField(int q) {
  return static_cast<std::uint16_t>((q & 0xFF) | ((~q & 0xFF) << 8));
}
constexpr bool QualityValid(std::uint16_t field) { return (field >> 8) == (~field & 0xFF); }

// Channel-mode codes in both layouts.
inline constexpr std::int32_t kModeStereo = 0;
inline constexpr std::int32_t kModeJointStereo = 1;
inline constexpr std::int32_t kModeDualChannel = 2;
inline constexpr std::int32_t kModeMono = 3;

// MPEG version codes in the full layout.
inline constexpr std::uint32_t kMpegVersion2 = 0;
inline constexpr std::uint32_t kMpegVersion1 = 1;
// The version follows from the output rate: the record's resampleRate, or,
// when that is 0, the rate libmp3lame picks for the input rate, bit rate and
// channels (as the lame command line does without --resample). A bit rate of
// 0 is then libmp3lame's default (CBR) or no bound (VBR minimum and maximum).
inline constexpr std::uint32_t kMpegVersionAny = 0xFFFFFFFFu;

#pragma pack(push, 1)

// Formats 0 and 2: the fields after the format code.
struct ShortConfig {
  std::uint32_t sampleRate;
  std::uint8_t mode;
  std::uint16_t bitrate;
  std::uint8_t privateBit;
  std::uint8_t crc;
  std::uint8_t copyright;
  std::uint8_t original;
};

// Format 256: the fields after the format code.
struct LameConfig {
  std::uint32_t structVersion;  // 1
  std::uint32_t structSize;     // 331
  std::uint32_t sampleRate;     // input, Hz
  std::uint32_t resampleRate;   // output, Hz; 0 lets the library choose
  std::int32_t mode;
  std::uint32_t bitrate;        // kbit/s; CBR: the rate; VBR: the minimum
  std::uint32_t maxBitrate;     // kbit/s; the VBR maximum
  std::int32_t preset;          // MPEG_QUALITY ordinal
  std::uint32_t mpegVersion;    // kMpegVersion1, kMpegVersion2 or kMpegVersionAny
  std::uint32_t psyModel;
  std::uint32_t emphasis;
  std::uint32_t privateBit;     // the eight switches: 0 false, else true
  std::uint32_t crc;
  std::uint32_t copyright;
  std::uint32_t original;
  std::uint32_t writeVbrHeader;
  std::uint32_t enableVbr;
  std::int32_t vbrQuality;      // 0 (best) to 9, as the lame command line's -V
  std::uint32_t vbrAbrBps;      // not read by these libraries
  std::int32_t vbrMethod;       // not read: VBR is libmp3lame's default method
  std::uint32_t noRes;          // true: no bit reservoir (lame's --nores)
  std::uint32_t strictIso;      // not read
  // The engine's quality 0 (best) to 9, as the lame command line's -q, valid
  // only when the high byte is the low byte's complement (kQualityValid);
  // otherwise the preset's.
  std::uint16_t quality;
  // 2: the samples come as two channels even in mode kModeMono, and
  // libmp3lame mixes them into one, as the lame command line's -m m does;
  // any other value: one channel in kModeMono, else two.
  std::uint8_t inputChannels;
  std::uint8_t reserved[236];
};

struct BE_CONFIG {
  std::uint32_t format;
  union {
    ShortConfig mp3;  // formats 0 and 2
    LameConfig lame;  // format 256
  } config;
};

struct BE_VERSION {
  std::uint8_t dllMajorVersion;     // this library's interface version
  std::uint8_t dllMinorVersion;
  std::uint8_t majorVersion;        // the engine's version
  std::uint8_t minorVersion;
  std::uint8_t day;                 // the library's release date
  std::uint8_t month;
  std::uint16_t year;
  char homepage[129];               // zero-terminated
  std::uint8_t alphaLevel;
  std::uint8_t betaLevel;
  std::uint8_t mmxEnabled;
  std::uint8_t reserved[125];
};

#pragma pack(pop)

static_assert(sizeof(ShortConfig) == 11);
static_assert(sizeof(BE_CONFIG) == 331);
static_assert(offsetof(BE_CONFIG, config) == 4);
static_assert(offsetof(BE_CONFIG, config.mp3.mode) == 8);
static_assert(offsetof(BE_CONFIG, config.mp3.bitrate) == 9);
static_assert(offsetof(BE_CONFIG, config.mp3.original) == 14);
static_assert(offsetof(BE_CONFIG, config.lame.sampleRate) == 12);
static_assert(offsetof(BE_CONFIG, config.lame.mode) == 20);
static_assert(offsetof(BE_CONFIG, config.lame.preset) == 32);
static_assert(offsetof(BE_CONFIG, config.lame.privateBit) == 48);
static_assert(offsetof(BE_CONFIG, config.lame.vbrQuality) == 72);
static_assert(offsetof(BE_CONFIG, config.lame.vbrAbrBps) == 76);
static_assert(offsetof(BE_CONFIG, config.lame.quality) == 92);
static_assert(offsetof(BE_CONFIG, config.lame.inputChannels) == 94);
static_assert(offsetof(BE_CONFIG, config.lame.reserved) == 95);
static_assert(sizeof(BE_VERSION) == 265);
static_assert(offsetof(BE_VERSION, homepage) == 8);

// Stream handles are 32-bit numbers the library hands out; 0 is never one.
using StreamHandle = std::uint32_t;

extern "C" {
using beVersion_t = void(BE_VERSION* version);
using beInitStream_t = std::uint32_t(BE_CONFIG* config, std::uint32_t* samplesPerChunk,
                                     std::uint32_t* outputBufferSize, StreamHandle* stream);
// count is the number of 16-bit sample values (all channels), not of frames.
using beEncodeChunk_t = std::uint32_t(StreamHandle stream, std::uint32_t count,
                                      const std::int16_t* samples, std::uint8_t* output,
                                      std::uint32_t* outputCount);
// Non-interleaved float samples in the 16-bit range (full scale is 32768), so
// sources of more than 16 bits reach the encoder unrounded. count is the
// number of samples per channel; right is ignored by a mono stream.
using beEncodeChunkFloatS16NI_t = std::uint32_t(StreamHandle stream, std::uint32_t count,
                                                const float* left, const float* right,
                                                std::uint8_t* output, std::uint32_t* outputCount);
using beDeinitStream_t = std::uint32_t(StreamHandle stream, std::uint8_t* output,
                                       std::uint32_t* outputCount);
using beCloseStream_t = std::uint32_t(StreamHandle stream);
using beFlushNoGap_t = std::uint32_t(StreamHandle stream, std::uint8_t* output,
                                     std::uint32_t* outputCount);
// Fills the VBR/Info frame the stream left at the start of the finished file
// (after any ID3v2 tag); the stream stays open until beCloseStream.
using beWriteInfoTag_t = std::uint32_t(StreamHandle stream, const char* fileName);
// The same for the most recently deinitialised stream of this library.
using beWriteVBRHeader_t = std::uint32_t(const char* fileName);
}

}  // namespace encoder::abi
