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

// Decodes `file` and compares its length with the source's; the message of
// the JobError it throws names `shown` (the MP3's own name where `file` is
// still the side file it is written in).
void VerifyMp3(const std::filesystem::path& file, const std::filesystem::path& shown, const SourceLength& source);

namespace testing {
// Called with the file about to be verified, on the thread that verifies it:
// a test damages it here. Set it before a run, never during one.
void SetBeforeVerify(std::function<void(const std::filesystem::path& file)> hook);
}  // namespace testing

}  // namespace job
