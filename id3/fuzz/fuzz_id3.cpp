// Feeds arbitrary bytes to the tag reader as an audio file, reads every view
// of every frame, commits, and checks that the committed tag reads back with
// the same frames (RoundTrip.h). The last input byte picks options
// (whole-file search, the ID3v1 trailer, erasing first, writing 2.3), so one
// corpus covers them all.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "id3/ID3Engine.h"
#include "id3/fuzz/RoundTrip.h"

// Undefined behaviour is a failure like any crash, not a line in the log.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Each run writes the file and a scratch file or two; in memory that costs
  // microseconds, on a journalled disk milliseconds.
  if (std::filesystem::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("fuzz_id3_" + std::to_string(::getpid()) + ".mp3");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  if (!id3::fuzz::RoundTrip(path, size ? data[size - 1] : 0)) __builtin_trap();
  // The same bytes as a tag held in memory (a WAV's id3 chunk): a tag that
  // was rendered once renders to the same bytes after parsing them again
  // (the first render may normalise: flags, padding, the version's forms).
  const std::uint8_t version = (size && (data[size - 1] & 0x10)) ? 3 : 4;
  id3::Bytes rendered(data, data + size);
  id3::Bytes previous;
  for (int pass = 0; pass < 3; ++pass) {
    id3::TID3Engine tag;
    try {
      tag.LoadFromBytes(rendered);
    } catch (const std::exception&) {
      if (pass > 0) __builtin_trap();  // our own rendering must parse
    }
    tag.Header.VersionNumber = version;
    previous = std::move(rendered);
    try {
      rendered = tag.RenderToBytes();
    } catch (const id3::Error&) {
      return 0;  // more than a tag can hold
    }
    if (pass == 2 && rendered != previous) __builtin_trap();
  }
  return 0;
}
