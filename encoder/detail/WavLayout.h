// Where the audio of an input file lies and how it is stored: the RIFF/WAVE
// chunk reader used by TLameCoder (and its fuzz target).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace encoder::detail {

struct WavLayout {
  bool isWave = false;  // bytes 8 to 11 read "WAVE"; otherwise raw PCM
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint16_t blockAlign = 0;
  std::uint64_t dataOffset = 0;  // of the first sample
  std::uint64_t dataSize = 0;    // whole sample frames only
};

// Reads up to dest.size() bytes at offset and returns how many it read.
using ReadAtFn = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> dest)>;

// The sample rates a WAV may have: three families of three, each family
// mapping to one MPEG-1 and one MPEG-2 rate.
bool IsSupportedWavRate(std::uint32_t rate);

// Walks the chunks of a file of fileSize bytes. Not "WAVE" at bytes 8 to 11:
// isWave is false and the rest is left empty (the caller treats the file as
// raw PCM). A WAVE file that is not 16-bit PCM, mono or stereo, at a supported
// rate, or that lacks its 'fmt ' or 'data' chunk, is refused with a
// TLameException naming fileName, what was found and what is supported.
WavLayout ReadWavLayout(const ReadAtFn& readAt, std::uint64_t fileSize, const std::string& fileName);

}  // namespace encoder::detail
