// The MPEG Layer II encoder library, libmp2enc.so: the encoder libraries' C
// interface (see encoder/detail/EncoderAbi.h) over twolame.
//
// Only format 2 (the short record) is accepted. twolame does not resample and
// does not check a forced MPEG version against the rate (MPEG-1 forced at
// 22.05 kHz writes headers decoders read as 44.1 kHz), so the version is left
// to follow from the rate, and only the six rates it can encode are taken.
#include <twolame.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "encoder/shim/StreamTable.h"

namespace {

using namespace encoder;
using encoder::abi::kResultOk;

constexpr std::uint8_t kInterfaceMajor = 1;
constexpr std::uint8_t kInterfaceMinor = 0;
constexpr int kSamplesPerFrame = 1152;
// Sized, like the MP3 library's buffer, for up to this many frames' worth of
// samples per channel in one call, plus the frame twolame may still hold.
constexpr int kFramesPerCall = 4;

struct Options {
  twolame_options* options = nullptr;
  ~Options() {
    if (options) twolame_close(&options);
  }
};

struct Stream {
  Options twolame;
  int channels = 2;
  std::uint32_t bufferSize = 0;
};

encoder::shim::StreamTable<Stream> streams;

bool IsEncodableRate(std::uint32_t rate) {
  switch (rate) {
    case 16000: case 22050: case 24000: case 32000: case 44100: case 48000: return true;
    default: return false;
  }
}

}  // namespace

ENCODER_EXPORT void beVersion(abi::BE_VERSION* version) {
  if (!version) return;
  std::memset(version, 0, sizeof *version);
  unsigned major = 0, minor = 0;
  std::sscanf(get_twolame_version(), "%u.%u", &major, &minor);
  version->dllMajorVersion = kInterfaceMajor;
  version->dllMinorVersion = kInterfaceMinor;
  version->majorVersion = static_cast<std::uint8_t>(major);
  version->minorVersion = static_cast<std::uint8_t>(minor);
  std::snprintf(version->homepage, sizeof version->homepage, "%s", get_twolame_url());
}

ENCODER_EXPORT std::uint32_t beInitStream(abi::BE_CONFIG* config, std::uint32_t* samplesPerChunk,
                                          std::uint32_t* outputBufferSize,
                                          abi::StreamHandle* handle) {
  if (!config || !samplesPerChunk || !outputBufferSize || !handle)
    return abi::kResultInvalidParameters;
  if (config->format != abi::kFormatMp2) return abi::kResultInvalidFormat;
  const abi::ShortConfig& c = config->config.mp3;
  if (!IsEncodableRate(c.sampleRate) || c.mode > abi::kModeMono || c.bitrate == 0)
    return abi::kResultInvalidParameters;

  auto stream = std::make_unique<Stream>();
  stream->channels = c.mode == abi::kModeMono ? 1 : 2;
  twolame_options* o = stream->twolame.options = twolame_init();
  if (!o) return abi::kResultEngineFailure;
  bool ok = true;
  auto check = [&ok](int result) { ok = ok && result == 0; };
  check(twolame_set_verbosity(o, 0));
  check(twolame_set_num_channels(o, stream->channels));
  check(twolame_set_in_samplerate(o, static_cast<int>(c.sampleRate)));
  check(twolame_set_out_samplerate(o, static_cast<int>(c.sampleRate)));
  check(twolame_set_mode(o, static_cast<TWOLAME_MPEG_mode>(c.mode)));
  check(twolame_set_bitrate(o, c.bitrate));
  check(twolame_set_extension(o, c.privateBit != 0));
  check(twolame_set_error_protection(o, c.crc != 0));
  check(twolame_set_copyright(o, c.copyright != 0));
  check(twolame_set_original(o, c.original != 0));
  if (!ok || twolame_init_params(o) != 0) return abi::kResultInvalidParameters;

  // One frame is 144 x bit rate / sample rate bytes, plus a padding byte.
  const long frameBytes = 144L * c.bitrate * 1000 / c.sampleRate + 1;
  stream->bufferSize = static_cast<std::uint32_t>((kFramesPerCall + 2) * frameBytes);
  *samplesPerChunk = static_cast<std::uint32_t>(kSamplesPerFrame * stream->channels);
  *outputBufferSize = stream->bufferSize;
  *handle = streams.Add(std::move(stream));
  return kResultOk;
}

ENCODER_EXPORT std::uint32_t beEncodeChunk(abi::StreamHandle handle, std::uint32_t count,
                                           const std::int16_t* samples, std::uint8_t* output,
                                           std::uint32_t* outputCount) {
  Stream* stream = streams.Find(handle);
  if (!stream) return abi::kResultInvalidHandle;
  if (!output || !outputCount || (count > 0 && !samples)) return abi::kResultInvalidParameters;
  const int n = twolame_encode_buffer_interleaved(
      stream->twolame.options, samples, static_cast<int>(count) / stream->channels, output,
      static_cast<int>(stream->bufferSize));
  if (n < 0) return abi::kResultBufferTooSmall;
  *outputCount = static_cast<std::uint32_t>(n);
  return kResultOk;
}

ENCODER_EXPORT std::uint32_t beDeinitStream(abi::StreamHandle handle, std::uint8_t* output,
                                            std::uint32_t* outputCount) {
  Stream* stream = streams.Find(handle);
  if (!stream) return abi::kResultInvalidHandle;
  if (!output || !outputCount) return abi::kResultInvalidParameters;
  const int n = twolame_encode_flush(stream->twolame.options, output,
                                     static_cast<int>(stream->bufferSize));
  if (n < 0) return abi::kResultBufferTooSmall;
  *outputCount = static_cast<std::uint32_t>(n);
  return kResultOk;
}

ENCODER_EXPORT std::uint32_t beCloseStream(abi::StreamHandle handle) {
  return streams.Remove(handle) ? kResultOk : abi::kResultInvalidHandle;
}
