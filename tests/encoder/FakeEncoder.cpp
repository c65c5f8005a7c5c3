// A stand-in encoder library for component tests. It records every call as a
// line in the file named by FAKE_ENC_LOG, prefixed with its own file name, and
// does what the FAKE_ENC_* variables tell it:
//   FAKE_ENC_SAMPLES       samples per chunk it asks for (default 100)
//   FAKE_ENC_BUFSIZE       output buffer size it asks for (default 65536)
//   FAKE_ENC_INIT_RESULT   beInitStream's result (default 0)
//   FAKE_ENC_FAIL_CHUNK    "k:code": the k-th beEncodeChunk (from 1) returns code
//   FAKE_ENC_CHUNK_OUTPUT  a byte count N: each chunk yields N bytes 'c';
//                          unset: each chunk yields the samples it was given
//                          (float chunks: the floats, interleaved again)
//   FAKE_ENC_FLUSH_BYTES   bytes 'F' beDeinitStream yields (default 4)
//   FAKE_ENC_VERSION       "a.b.c.d" for beVersion (default 1.5.3.9)
//   FAKE_ENC_VERSION_THROWS  beVersion throws
// Built twice: with FAKE_ENC_NO_VERSION it lacks beVersion altogether.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "encoder/detail/EncoderAbi.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace encoder::abi;

constexpr StreamHandle kHandle = 0x1234;
int chunkCalls = 0;
int streamChannels = 2;  // from the record's mode: 1 for mono, unless it takes two to mix

std::string OwnFileName() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&OwnFileName), &info);
  return info.dli_fname ? std::filesystem::path(info.dli_fname).filename().string() : "?";
}

long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

void Log(const std::string& line) {
  const char* path = std::getenv("FAKE_ENC_LOG");
  if (!path) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "[%s] %s\n", OwnFileName().c_str(), line.c_str());
    std::fclose(f);
  }
}

}  // namespace

#ifndef FAKE_ENC_NO_VERSION
FAKE_EXPORT void beVersion(BE_VERSION* version) {
  Log("beVersion");
  if (std::getenv("FAKE_ENC_VERSION_THROWS")) throw std::runtime_error("fault in beVersion");
  unsigned v[4] = {1, 5, 3, 9};
  if (const char* text = std::getenv("FAKE_ENC_VERSION"))
    std::sscanf(text, "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
  std::memset(version, 0xEE, sizeof *version);  // the caller must keep only what it reads
  version->dllMajorVersion = static_cast<std::uint8_t>(v[0]);
  version->dllMinorVersion = static_cast<std::uint8_t>(v[1]);
  version->majorVersion = static_cast<std::uint8_t>(v[2]);
  version->minorVersion = static_cast<std::uint8_t>(v[3]);
}
#endif

FAKE_EXPORT std::uint32_t beInitStream(BE_CONFIG* config, std::uint32_t* samples,
                                       std::uint32_t* bufferSize, StreamHandle* handle) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(config);
  for (std::size_t i = 0; i < sizeof *config; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  Log("beInitStream " + hex);
  chunkCalls = 0;
  streamChannels = config->format == kFormatLame && config->config.lame.mode == kModeMono &&
                           config->config.lame.inputChannels != 2
                       ? 1
                       : 2;
  *samples = static_cast<std::uint32_t>(EnvNumber("FAKE_ENC_SAMPLES", 100));
  *bufferSize = static_cast<std::uint32_t>(EnvNumber("FAKE_ENC_BUFSIZE", 65536));
  *handle = kHandle;
  return static_cast<std::uint32_t>(EnvNumber("FAKE_ENC_INIT_RESULT", 0));
}

FAKE_EXPORT std::uint32_t beEncodeChunk(StreamHandle handle, std::uint32_t count,
                                        const std::int16_t* samples, std::uint8_t* output,
                                        std::uint32_t* outputCount) {
  Log("beEncodeChunk " + std::to_string(handle) + " " + std::to_string(count));
  ++chunkCalls;
  if (const char* fail = std::getenv("FAKE_ENC_FAIL_CHUNK")) {
    int k = 0;
    unsigned code = 0;
    if (std::sscanf(fail, "%d:%u", &k, &code) == 2 && k == chunkCalls) return code;
  }
  const long fixed = EnvNumber("FAKE_ENC_CHUNK_OUTPUT", -1);
  const std::size_t n = fixed >= 0 ? static_cast<std::size_t>(fixed) : count * 2u;
  if (n > static_cast<std::size_t>(EnvNumber("FAKE_ENC_BUFSIZE", 65536))) return kResultBufferTooSmall;
  if (fixed >= 0) {
    std::memset(output, 'c', n);
  } else {
    std::memcpy(output, samples, n);
  }
  *outputCount = static_cast<std::uint32_t>(n);
  return kResultOk;
}

FAKE_EXPORT std::uint32_t beEncodeChunkFloatS16NI(StreamHandle handle, std::uint32_t count,
                                                  const float* left, const float* right,
                                                  std::uint8_t* output, std::uint32_t* outputCount) {
  Log("beEncodeChunkFloatS16NI " + std::to_string(handle) + " " + std::to_string(count));
  ++chunkCalls;
  if (const char* fail = std::getenv("FAKE_ENC_FAIL_CHUNK")) {
    int k = 0;
    unsigned code = 0;
    if (std::sscanf(fail, "%d:%u", &k, &code) == 2 && k == chunkCalls) return code;
  }
  const std::size_t n = count * sizeof(float) * streamChannels;
  if (n > static_cast<std::size_t>(EnvNumber("FAKE_ENC_BUFSIZE", 65536))) return kResultBufferTooSmall;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::memcpy(output + (i * streamChannels) * sizeof(float), &left[i], sizeof(float));
    if (streamChannels == 2) std::memcpy(output + (i * 2 + 1) * sizeof(float), &right[i], sizeof(float));
  }
  *outputCount = static_cast<std::uint32_t>(n);
  return kResultOk;
}

FAKE_EXPORT std::uint32_t beDeinitStream(StreamHandle handle, std::uint8_t* output,
                                         std::uint32_t* outputCount) {
  Log("beDeinitStream " + std::to_string(handle));
  const long n = EnvNumber("FAKE_ENC_FLUSH_BYTES", 4);
  std::memset(output, 'F', static_cast<std::size_t>(n));
  *outputCount = static_cast<std::uint32_t>(n);
  return kResultOk;
}

FAKE_EXPORT std::uint32_t beCloseStream(StreamHandle handle) {
  Log("beCloseStream " + std::to_string(handle));
  return kResultOk;
}

FAKE_EXPORT std::uint32_t beFlushNoGap(StreamHandle handle, std::uint8_t*, std::uint32_t* outputCount) {
  Log("beFlushNoGap " + std::to_string(handle));
  *outputCount = 0;
  return kResultOk;
}

FAKE_EXPORT std::uint32_t beWriteInfoTag(StreamHandle handle, const char* fileName) {
  Log("beWriteInfoTag " + std::to_string(handle) + " " + fileName);
  return kResultOk;
}

FAKE_EXPORT std::uint32_t beWriteVBRHeader(const char* fileName) {
  Log(std::string("beWriteVBRHeader ") + fileName);
  return kResultOk;
}
