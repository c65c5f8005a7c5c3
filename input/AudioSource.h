// An input file opened for encoding: what the probe found, and its samples.
//
// RIFF/WAVE files are located by the project's own chunk reader and handed
// to libsndfile as a clean view (a fresh header over the audio bytes where
// the walker found them), so every damaged header the walker copes with
// (streamed sizes, cut downloads, data before 'fmt ', odd chunks without
// their pad byte) decodes like a sound one, in any encoding libsndfile
// knows. Other files go to libsndfile as they are; what it does not open is
// recognised by its signature, or taken as headerless 16-bit PCM.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "input/AudioProbe.h"
#include "input/Downmix.h"

namespace input {

namespace detail {
struct WavLayout;
}

class AudioSource {
 public:
  // How the samples are read: headerless bytes as they are (RawBytes), or
  // decoded by libsndfile as 16-bit integers (16-bit PCM of one or two
  // channels) or as floats (everything else).
  enum class Samples { None, RawBytes, Pcm16, Float };

  // Reads the headers (and, for a headerless file, its first samples) through
  // readAt, which must stay usable while the source lives. Never throws for
  // what the file holds: Info() tells.
  AudioSource(ReadAtFn readAt, std::uint64_t fileSize, RawPcmShape raw);
  ~AudioSource();
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;

  const AudioInfo& Info() const { return info_; }
  Samples Kind() const { return kind_; }

  // RawBytes only: where the samples lie in the file.
  std::uint64_t RawSize() const { return rawSize_; }

  // Pcm16 and Float: read up to `frames` interleaved sample frames; fewer
  // only when the audio ends or cannot be read further.
  std::size_t ReadPcm16(std::int16_t* dest, std::size_t frames);
  std::size_t ReadFloat(float* dest, std::size_t frames);
  // Pcm16 and Float: passes over the next `frames` sample frames (a track
  // of a disc image starts there); false when the audio ends first.
  bool Skip(std::uint64_t frames);

  // The loudspeaker positions the file declares, one per channel; empty
  // when it declares none.
  const std::vector<Speaker>& Positions() const { return positions_; }

 private:
  struct View;
  struct SndFile;
  struct HalfBand;

  void ProbeWave(const detail::WavLayout& layout);
  void ProbeOther();
  void ProbeHeaderless(RawPcmShape raw);
  // A FLAC file seen without its pictures and damaged tag blocks.
  void FlacView();
  bool OpenSndFile();
  void TakeSndFileInfo(bool keepNames);
  void Refuse(AudioVerdict verdict, std::string found, std::string reason);
  bool CheckShape();

  ReadAtFn readAt_;
  std::uint64_t fileSize_;
  AudioInfo info_;
  Samples kind_ = Samples::None;
  std::uint64_t rawSize_ = 0;
  std::vector<Speaker> positions_;
  std::unique_ptr<View> view_;
  std::unique_ptr<SndFile> sndfile_;
  std::unique_ptr<HalfBand> halfBand_;  // DXD rates, halved on the way
  std::string sndfileError_;
};

// "0:03.50": minutes, seconds and hundredths.
std::string DurationText(std::uint64_t frames, std::uint32_t sampleRate);

}  // namespace input
