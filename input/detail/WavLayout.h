// Where the audio of a RIFF/WAVE file lies and how it is stored: the chunk
// reader behind the probe (and its fuzz target). It only describes; what is
// encodable is decided by the probe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "input/AudioProbe.h"

namespace input::detail {

// Format tags of the 'fmt ' chunk (RFC 2361 lists the registered ones).
inline constexpr std::uint16_t kWaveFormatPcm = 0x0001;
inline constexpr std::uint16_t kWaveFormatFloat = 0x0003;
inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;

// The 'fmt ' chunk: WAVEFORMATEX, or WAVEFORMATEXTENSIBLE with its
// sub-format resolved to the format tag it carries.
struct WavFormat {
  std::uint16_t formatTag = 0;  // for an extensible format, the sub-format's tag
  bool extensible = false;
  bool knownSubformat = true;   // an extensible sub-format GUID of the standard KSDATAFORMAT form
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint16_t validBits = 0;  // extensible only; else bitsPerSample
  std::uint32_t channelMask = 0;  // extensible only: speaker positions, 0 when none declared
};

// A metadata chunk the walk passed: its ID and where its body lies (cut to
// what the file holds).
struct TagChunk {
  std::string id;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

struct WavLayout {
  bool isWave = false;          // "RIFF" at byte 0 and "WAVE" at byte 8
  std::string defect;           // what keeps the chunks from being read, as a phrase; empty when none
  std::vector<std::uint8_t> fmtBody;  // the 'fmt ' chunk as stored
  WavFormat format;
  bool haveData = false;
  std::uint64_t dataOffset = 0;  // of the first sample
  std::uint64_t dataSize = 0;    // within the file; whole sample frames for PCM and float
  std::string title;             // LIST/INFO INAM, or the TIT2 of an 'id3 ' chunk (UTF-8)
  std::vector<TagChunk> tagChunks;  // LIST, 'id3 ', 'ID3 ' and bext, in file order
  // The 'fact' chunk's sample count: the true length of a compressed format,
  // whose last block is padded (GSM 6.10, ADPCM).
  bool haveFact = false;
  std::uint64_t factFrames = 0;
};

// Walks the chunks of a file of fileSize bytes. Not "RIFF"/"WAVE": isWave is
// false and nothing else is read.
WavLayout ReadWavLayout(const ReadAtFn& readAt, std::uint64_t fileSize);

// Linear samples that are whole bytes: integer PCM of 8 to 32 bits, IEEE
// float of 32 or 64 bits, A-law and mu-law.
bool IsLinearWavFormat(const WavFormat& format);

// A name for a format tag ("IMA ADPCM"), or "format tag 0x0055".
std::string WavFormatName(const WavFormat& format);

// Format tags of lossy codecs stored in WAV files (MPEG, AAC, WMA, AC-3...).
bool IsLossyWavFormat(std::uint16_t formatTag);

// Four bytes that may name a chunk: printable ASCII, not starting with a blank.
bool IsPlausibleChunkId(const std::uint8_t* id);

}  // namespace input::detail
