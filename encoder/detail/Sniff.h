// Telling what a file is that libsndfile does not open: the signatures of
// lossy audio, of audio in forms the encoder cannot read and of common
// non-audio files; text; and whether headerless bytes read as 16-bit PCM
// would sound like audio or like noise.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "encoder/AudioProbe.h"
#include "encoder/detail/WavLayout.h"

namespace encoder::detail {

struct Sniffed {
  AudioVerdict verdict = AudioVerdict::NotAudio;  // Lossy, Unsupported or NotAudio
  std::string found;                               // "an MP3 file", "a PNG image"...
};

// What the file's leading bytes say it is, when they say it; nothing when
// they match no signature known here (the file may be headerless audio).
std::optional<Sniffed> SniffSignature(const ReadAtFn& readAt, std::uint64_t fileSize);

// Text in any common encoding: UTF-8 (ASCII included) or UTF-16, with or
// without a byte-order mark, or an 8-bit code page (Latin-1, Windows-1252,
// DOS 437); no control characters but the usual white space. head is the
// start of the file; a sequence cut by its end counts as valid.
bool LooksLikeText(std::span<const std::uint8_t> head);

// What kind of text, with its encoding: "an HTML page (UTF-8)", "an XML
// file (UTF-16)", "a JSON file (ASCII)", "a text file (Windows-1252)".
std::string TextKind(std::span<const std::uint8_t> head);

// Fewer sample frames than this are too few to tell sound from other data.
inline constexpr std::size_t kMinPcmFrames = 256;

// Whether bytes read as 16-bit little-endian samples of `channels`
// interleaved channels sound like audio: neighbouring samples of a channel
// move together (sound has most of its energy well below half the sample
// rate), or the level is near silence. Compressed, encrypted and other
// binary data reads as white noise and fails, and so do too few samples to
// judge (fewer than kMinPcmFrames).
bool SoundsLikePcm16(std::span<const std::uint8_t> bytes, int channels);

}  // namespace encoder::detail
