// The verify pass: a finished MP3 is decoded (libmpg123) and must decode
// without an error to exactly the length of the audio that went into the
// encoder, at the MP3's own rate. Gapless: the encoder's delay and padding,
// which the Info (or Xing) frame records, are trimmed as players trim them.
//
//   job::SourceLength length;            // fed the encoder's chunks
//   coder.OnSamples = [&](auto&, const encoder::TSampleChunk& c) { length.Add(c); };
//   ...
//   job::VerifyMp3(sideFile, "/music/song.mp3", length);   // throws JobError
//
// It catches what a cut, a lost or a damaged frame header does to a file; a
// frame whose header is whole but whose audio bits were flipped decodes
// (MP3 frames carry no checksum libmpg123 tests) and passes. libmpg123 is
// kept from printing anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "encoder/LameCoder.h"

namespace job {

// How much audio went into the encoder, and at which rate.
struct SourceLength {
  std::uint32_t SampleRate = 0;
  std::uint64_t Frames = 0;

  void Add(const encoder::TSampleChunk& chunk) {
    SampleRate = chunk.SampleRate;
    Frames += chunk.Frames;
  }
};

// What a decode gave: the MP3's own rate and channels, and its length.
struct DecodedAudio {
  long Rate = 0;
  int Channels = 0;
  std::uint64_t Frames = 0;
};

// Each block of samples a decode gives: interleaved floats, 1.0 full scale.
using DecodedSamples = std::function<void(const float* samples, std::size_t frames, long rate, int channels)>;

// Decodes the MP3 open at `fd` from its first byte, as players do (the tag
// skipped, the encoder's delay and padding trimmed), handing every block to
// `samples` when set. Throws std::runtime_error with the decoder's reason
// when it does not decode to its end. The descriptor's offset moves.
DecodedAudio DecodeMp3(int fd, const DecodedSamples& samples = {});

// Decodes `file` and compares its length with the source's; the message of
// the JobError it throws names `shown` (the MP3's own name where `file` is
// still the side file it is written in).
void VerifyMp3(const std::filesystem::path& file, const std::filesystem::path& shown, const SourceLength& source);

// The one decode of a finished MP3 in a run, open at `fd` (its name `file`):
// its length compared with `source` when that is given (a failure is a
// JobError "Verify failed for <shown>: ..."), its samples handed on.
DecodedAudio CheckMp3(int fd, const std::filesystem::path& file, const std::filesystem::path& shown,
                      const SourceLength* source, const DecodedSamples& samples);

namespace testing {
// Called with the file about to be verified, on the thread that verifies it:
// a test damages it here. Set it before a run, never during one.
void SetBeforeVerify(std::function<void(const std::filesystem::path& file)> hook);
}  // namespace testing

}  // namespace job
