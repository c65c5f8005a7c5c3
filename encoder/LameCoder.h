// TLameCoder turns a list of WAV files into MP3 files through the MP3 encoder
// library (see Lame_dll.h), one output per input, synchronously on the
// caller's thread.
//
//   encoder::TLameCoder coder;
//   coder.SetMPEGVersion(encoder::MPEG_VERSION::MPEG_I);
//   coder.Bitrate = 192;
//   coder.InputFiles() = {"/music/song.wav"};
//   coder.OutputFiles = {"/music/song.mp3"};
//   coder.OnProgress = [](encoder::TLameCoder&, std::uint16_t percent) { ... };
//   coder.Encode();          // throws TLameException on failure
//
// Input: whatever input::ProbeAudio (input/AudioProbe.h) accepts, checked before
// the stream is opened and the output created, and refused with the probe's
// message otherwise: WAV in any PCM depth, float or telephony encoding, RF64,
// Wave64, AIFF, FLAC, at 8 to 192 kHz with any number of channels (more than
// two mixed down), or headerless 16-bit PCM at SampleRate, mono when Mode is
// MONO. The MP3 keeps the source's duration and pitch: MPEG_I gives MPEG-1
// frames and MPEG_II MPEG-2 frames, the library resampling within the rate's
// family. 16-bit PCM reaches the library as 16-bit samples (beEncodeChunk),
// everything else as floats (beEncodeChunkFloatS16NI). Every MP3 begins with
// the Info (or Xing) frame the library fills once the stream is complete.
//
// The component never shows anything and never deletes an output: after a
// cancel or a failure the partial MP3 stays on disk for the caller to remove.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoder/Lame_dll.h"

namespace input {
class AudioSource;
}

namespace encoder {

namespace regions {
struct RegionOutcome;
}

enum class TLameMode { STEREO, JSTEREO, DUALCHANNEL, MONO };

// Layer III bit rates in kbit/s without the free-format entry, paired by
// index: MPEG-1 and MPEG-2 (half sample rate).
inline constexpr std::array<std::uint32_t, 14> MPEG1_BITRATES = {
    32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
inline constexpr std::array<std::uint32_t, 14> MPEG2_BITRATES = {
    8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

class TLameException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  TLameException(const std::string& what, int systemError) : std::runtime_error(what), SystemError(systemError) {}
  // The errno of the system call that failed (ENOSPC: the disk is full); 0
  // when the failure was no system call's.
  int SystemError = 0;
};

// Size of the library's version record, as beVersion may fill it.
inline constexpr std::size_t kVersionRecordSize = 265;

// One library's version record, read through its beVersion.
class TLameVersion {
 public:
  // Reads the version of the MP3 library (false) or the Layer II one (true).
  // When the library is not available nothing is called and the version is
  // 0.0 / 0.0; when the call fails (no beVersion, or it throws) the version
  // is 0.0 / 0.0 and the library's availability flag is cleared.
  explicit TLameVersion(bool mp2Library);

  // Copies the four version bytes and nothing else.
  void Assign(const TLameVersion& source);

  std::uint8_t DLLMajorVersion() const { return FRecord[0]; }
  std::uint8_t DLLMinorVersion() const { return FRecord[1]; }
  std::uint8_t MajorVersion() const { return FRecord[2]; }
  std::uint8_t MinorVersion() const { return FRecord[3]; }

 private:
  std::array<std::uint8_t, kVersionRecordSize> FRecord{};
};

class TLameCoder;

// One chunk of samples exactly as it goes to the library (after any mix
// down), so that a caller can measure the audio (its loudness, its length)
// without reading the source a second time. Pcm16 holds Frames * Channels
// interleaved 16-bit samples; otherwise Left (and Right, for two channels)
// hold Frames floats each, in the 16-bit range. The pointers are valid for
// the call only.
struct TSampleChunk {
  std::uint32_t SampleRate = 0;
  unsigned Channels = 0;  // 1 or 2
  std::size_t Frames = 0;
  const std::int16_t* Pcm16 = nullptr;
  const float* Left = nullptr;
  const float* Right = nullptr;
};

using TNotifyEvent = std::function<void(TLameCoder& sender)>;
using TProgressEvent = std::function<void(TLameCoder& sender, std::uint16_t percentComplete)>;
using TProcessFileEvent =
    std::function<void(TLameCoder& sender, std::uint16_t num, const std::string& fileName)>;
using TSamplesEvent = std::function<void(TLameCoder& sender, const TSampleChunk& chunk)>;

// Size of the library's configuration record (BE_CONFIG).
inline constexpr std::size_t kConfigRecordSize = 331;

// TLameCoder::OutSampleRate's values besides a rate in Hz.
// The library picks the rate and with it the version, from the source's rate,
// the bit rate and the channels, as the lame command line does without -2 or
// --resample (44.1 kHz at -V 9 or 32 kbit/s: 22.05 or 16 kHz MPEG-2); a
// Bitrate or MaxBitrate of 0 is then the library's default.
inline constexpr std::uint32_t kRateByLibrary = 0;
// The source's rate family at MPEGVersion (44.1 kHz: 44.1 for MPEG_I, 22.05
// for MPEG_II), whatever the bit rate.
inline constexpr std::uint32_t kRateOfVersion = 1;

class TLameCoder {
 public:
  // Settings with their defaults. The four switches are 32-bit truth values:
  // 0 is false, anything else true (the window stores true as all bits set).
  std::uint32_t SampleRate = 44100;  // Hz, for raw PCM input; a WAV tells its own
  std::uint32_t Bitrate = 128;       // kbit/s; the minimum when VBR is on
  std::uint32_t MaxBitrate = 320;    // kbit/s; VBR only
  // kRateOfVersion, kRateByLibrary, or the MP3's rate in Hz (32, 44.1 or 48
  // kHz, MPEG-1; 16, 22.05 or 24 kHz, MPEG-2), which sets the version.
  std::uint32_t OutSampleRate = kRateOfVersion;
  TLameMode Mode = TLameMode::STEREO;
  MPEG_QUALITY Quality = MPEG_QUALITY::NORMAL_QUALITY;
  std::uint32_t Private = 0;
  std::uint32_t CRC = 0xFFFFFFFFu;
  std::uint32_t Copyright = 0;
  std::uint32_t Original = 0;
  std::uint32_t WriteVBRHeader = 0;  // the library writes (and fills) its VBR/Info frame
  std::int32_t VBRQuality = 4;      // 0 (best) to 9, lame's -V; with EnableVBR
  // The engine's quality 0 (best) to 9, lame's -q, in place of Quality's
  // preset value (its Voice low-pass stays); -1 leaves it to the preset.
  std::int32_t QualityLevel = -1;
  // False for an output that cannot be rewritten once written (a pipe): the
  // stream then gets no Info frame, not even the empty frame that stands in
  // for it, so the MP3 has no gapless information.
  bool InfoFrame = true;
  // 0: every file is one encoder stream, the output `lame` writes. From 1, a
  // file long enough (encoder/Regions.h) is encoded in regions on up to this
  // many threads, joined into one stream: the same bytes for any count.
  unsigned RegionThreads = 0;
  std::string DefaultExt = ".mp3";
  std::string Mp3FileName;           // stored only

  // Input i is written to OutputFiles[i]; OutputFiles needs at least as many
  // entries as InputFiles.
  std::vector<std::string> OutputFiles;
  // Written at the start of every output file, before the audio: an ID3v2
  // tag (padding included), which the Info frame's writer steps over.
  std::vector<std::uint8_t> LeadingBytes;
  // Only this part of every input is encoded, in sample frames: from
  // FirstSample, SampleCount frames (0: to the end). One track of a disc
  // image is such a part; its MP3 holds exactly those samples.
  std::uint64_t FirstSample = 0;
  std::uint64_t SampleCount = 0;

  TNotifyEvent OnBeginProcess;
  TProcessFileEvent OnBeginFile;
  TProgressEvent OnProgress;
  TProcessFileEvent OnEndFile;
  TNotifyEvent OnEndProcess;
  // Before each chunk goes to the library, on the thread that runs Encode.
  TSamplesEvent OnSamples;
  // Changes the samples before OnSamples sees them and the library gets
  // them (a gain): frames [first, first + frames) of the stream, in the
  // 16-bit range; right is null for one channel. Every source is then read
  // as floats; headerless PCM is refused.
  std::function<void(std::uint64_t first, float* left, float* right, std::size_t frames)> OnFilter;

  // Reads both libraries' versions (which may clear their availability flags).
  TLameCoder();
  ~TLameCoder();
  TLameCoder(const TLameCoder&) = delete;
  TLameCoder& operator=(const TLameCoder&) = delete;

  // Copies the encoding settings (SampleRate, Mode, Bitrate, MaxBitrate,
  // OutSampleRate, Quality, QualityLevel, the four switches, WriteVBRHeader, EnableVBR,
  // VBRQuality); not
  // MPEGVersion, DefaultExt, Mp3FileName, the file lists or the events.
  void Assign(const TLameCoder& source);

  // Switching the version halves (MPEG_II) or doubles (MPEG_I) SampleRate and
  // maps Bitrate between the paired tables; setting the current version
  // changes nothing.
  MPEG_VERSION MPEGVersion() const;
  void SetMPEGVersion(MPEG_VERSION version);

  // Setting EnableVBR sets WriteVBRHeader to the same value.
  std::uint32_t EnableVBR() const { return FEnableVBR; }
  void SetEnableVBR(std::uint32_t value);

  // The list may be changed in place; SetInputFiles copies it and derives
  // OutputFiles from the names with DefaultExt.
  std::vector<std::string>& InputFiles() { return FInputFiles; }
  const std::vector<std::string>& InputFiles() const { return FInputFiles; }
  void SetInputFiles(const std::vector<std::string>& files);

  bool IsDLLLoaded() const;
  bool IsMP2DLLLoaded() const;
  const TLameVersion& LameVersion() const { return FLameVersion; }
  const TLameVersion& MP2Version() const { return FMP2Version; }
  // "%d.%d - engine %d.%d": interface version, then the engine's.
  std::string LameVerStr() const;

  // Encodes every input in turn. Events: OnBeginProcess; per file OnBeginFile,
  // OnSamples before and OnProgress after each chunk, OnEndFile; OnEndProcess. A cancel ends the
  // current file without its flush and raises no further event; a failure
  // throws TLameException. Every file and the encoder stream are released on
  // every way out.
  void Encode();

  // Asks a running Encode to stop after the current chunk. Encode clears the
  // request when it starts.
  void Cancel() { FCancelRequest = true; }

  // Low-level stream operations used by Encode: fill the configuration record
  // for format 256 (the MP3 library's layout), 0 (basic MP3) or 2 (Layer II
  // library) and open a stream on the library the format chooses; return the
  // library's result (0 is success). Callers must only use them while the
  // chosen library is loaded.
  std::uint32_t InitStream(std::int32_t format);
  void DeinitStream(std::uint8_t* output, std::uint32_t& count, bool mp2Library);
  void CloseStream(bool mp2Library);

  // The stream's parameters as the library reported them in InitStream.
  std::uint32_t SamplesPerChunk() const { return FSamplesPerChunk; }
  std::uint32_t OutputBufferSize() const { return FOutputBufferSize; }

 private:
  // twoChannelsIn: a stereo source in MONO mode, which the library mixes
  // down itself, as the lame command line has it do.
  std::uint32_t InitStreamFor(std::int32_t format, std::uint32_t sampleRate, TLameMode mode,
                              std::uint32_t writeVbrHeader, bool twoChannelsIn = false);
  bool EncodeFile(std::size_t index);  // false when cancelled
  regions::RegionOutcome EncodeInRegions(input::AudioSource& source, int inputFd, std::uint64_t fileSize,
                                         int outputFd, std::size_t streamChannels, std::uint32_t frameSamples);
  void WriteJoinedInfo(const std::string& outputName, std::size_t offset, const regions::RegionOutcome& joined,
                       std::uint32_t frameSamples);

  std::uint32_t FMPEGVersion = 1;  // the library's code: 1 MPEG-1, 0 MPEG-2
  std::uint32_t FEnableVBR = 0;
  std::vector<std::string> FInputFiles;
  TLameVersion FLameVersion;
  TLameVersion FMP2Version;
  std::array<std::uint8_t, kConfigRecordSize> FConfig{};
  std::uint32_t FStream = 0;
  std::uint32_t FSamplesPerChunk = 0;
  std::uint32_t FOutputBufferSize = 0;
  std::atomic<bool> FCancelRequest = false;
};

}  // namespace encoder
