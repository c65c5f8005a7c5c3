// Whether and why a file can be encoded, and what it holds: the one answer
// the window's check and TLameCoder's run both go by.
//
//   const input::AudioInfo info = input::ProbeAudio("/music/song.wav");
//   if (!info.CanEncode()) show(input::RefusalMessage("song.wav", info));
//   else queue(info.title, info.Seconds());
//
// Read are WAV in every PCM depth, float, mu-law, A-law, ADPCM and GSM 6.10
// (with the damaged headers streaming writers and cut downloads leave), RF64,
// Wave64, AIFF/AIFF-C, FLAC and the other formats libsndfile decodes, at 8 to
// 192 kHz and any number of channels. Refused, before any output exists, are
// lossy files (MP3, Ogg, AAC...), files without audio, and files that are
// recognisably something else. A file that nothing recognises is headerless
// 16-bit PCM (at the rate and channel count the caller assumes), as long as
// its bytes read that way sound like audio rather than noise.
//
// The probe reads headers and, for headerless files, their first samples;
// it never decodes a whole file. Nothing here throws for what a file holds;
// a file that cannot be opened or read throws InputError.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

namespace input {

// A file that cannot be opened or read, or is not a file.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class AudioVerdict {
  Encodable,
  NoAudio,      // a well-formed file with no sample frames, or an empty file
  Lossy,        // already compressed with loss (MP3, Ogg Vorbis/Opus, AAC, WMA...)
  NotAudio,     // recognisably something else: text, an image, an archive...
  Unsupported,  // audio, but not in a form the encoder takes
};

struct AudioInfo {
  AudioVerdict verdict = AudioVerdict::NotAudio;
  std::string format;    // container: "WAV", "RF64", "Wave64", "AIFF", "FLAC", "raw PCM"...
  std::string encoding;  // "16-bit PCM", "24-bit PCM", "32-bit float", "mu-law", "IMA ADPCM"...
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;     // Hz
  std::uint16_t bitsPerSample = 0;  // of the stored samples; 0 where it means nothing
  std::uint64_t frames = 0;         // sample frames, per channel
  std::string title;                // the file's own title (UTF-8), when it carries one
  std::string found;                // what the file is, as a phrase: "WAV, 24-bit PCM, 2 channels, 96000 Hz, 0:03.50"
  std::string reason;               // why it cannot be encoded, as a sentence; empty when it can

  bool CanEncode() const { return verdict == AudioVerdict::Encodable; }
  double Seconds() const { return sampleRate ? double(frames) / sampleRate : 0.0; }
};

// Reads up to dest.size() bytes at offset and returns how many it read.
using ReadAtFn = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> dest)>;
// Reads of an open file, which the caller keeps open while they run; a read
// that fails reads nothing.
ReadAtFn ReadAtFd(int fd);

// What a headerless file is taken to hold (TLameCoder passes SampleRate, and
// one channel in MONO mode).
struct RawPcmShape {
  std::uint32_t sampleRate = 44100;
  std::uint16_t channels = 2;
};

// Throws InputError when the file cannot be opened or read, or is a folder.
AudioInfo ProbeAudio(const std::string& fileName, RawPcmShape raw = {});

// "cannot encode 'NAME': found FOUND. REASON", the text a refusal is thrown
// and printed with.
std::string RefusalMessage(const std::string& fileName, const AudioInfo& info);

// The reason given for lossy files, word for word.
inline constexpr const char* kRecompressReason = "If you want to re-compress it's a loss of quality.";

// A file dialog's filter for the inputs (Qt's "Name (patterns);;..." form):
// WAV first, then every audio file the probe reads, then all files.
inline constexpr const char* kInputFileFilter =
    "WAVE files (*.wav *.wave *.bwf *.rf64);;"
    "All audio files (*.wav *.wave *.bwf *.rf64 *.w64 *.aif *.aiff *.aifc *.flac *.caf *.au *.snd);;"
    "All files (*)";

}  // namespace input
