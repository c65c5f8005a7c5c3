// The MP3 encoder library, liblame_enc.so: the encoder libraries' C interface
// (see encoder/detail/EncoderAbi.h) over libmp3lame.
//
// Formats 256 (full record) and 0 (short record) are accepted. The MPEG
// version follows from the output rate only, so the output rate is always set
// explicitly: the input's rate family (8/16/32/64, 11.025/22.05/44.1/88.2/
// 176.4 or 12/24/48/96/192 kHz, and the nearest for other rates from 8 to 192
// kHz) and the record's version pick 32/44.1/48 kHz for MPEG-1 and
// 16/22.05/24 kHz for MPEG-2, and libmp3lame resamples where needed. Samples
// come as 16-bit integers (beEncodeChunk) or as floats in the 16-bit range
// (beEncodeChunkFloatS16NI), for sources of more than 16 bits. Every libmp3lame
// setter is checked: they refuse a bad value by keeping the old one, after
// which lame_init_params would still succeed with settings nobody asked for.
//
// VBR follows the lame command line's -V: libmp3lame's default VBR method at
// the record's quality, between the record's minimum and maximum bit rates,
// the minimum kept loosely (silence may go below it) as lame does without -F.
// Every stream asked for a VBR/Info frame gets one: where libmp3lame finds
// none fits a frame of a constant rate of 32 to 56 kbit/s, this library
// writes its own at the smallest rate that holds it (encoder/shim/InfoFrame.h).
#include <lame/lame.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "encoder/shim/InfoFrame.h"
#include "encoder/shim/StreamTable.h"

namespace {

using namespace encoder;
using encoder::abi::kResultOk;

constexpr std::uint8_t kInterfaceMajor = 1;
constexpr std::uint8_t kInterfaceMinor = 0;

// Quality presets (MPEG_QUALITY ordinals), see README "Encoder".
constexpr int kPresetNormal = 0;
constexpr int kPresetLow = 1;
constexpr int kPresetHigh = 2;
constexpr int kPresetVoice = 3;
constexpr int kNoPreset = -1;  // older callers' "no preset": treated as normal
constexpr int kVoiceLowpassHz = 7000;

constexpr std::array<int, 14> kMpeg1Bitrates = {32, 40, 48, 56, 64, 80, 96,
                                                112, 128, 160, 192, 224, 256, 320};
constexpr std::array<int, 14> kMpeg2Bitrates = {8, 16, 24, 32, 40, 48, 56,
                                                64, 80, 96, 112, 128, 144, 160};

// Largest count of samples per channel in one beEncodeChunk call the output
// buffer is sized for, in frames of the stream: callers hand over up to two
// frames' worth (a chunk is samples-per-chunk sample frames of a stereo WAV).
constexpr int kFramesPerCall = 4;

struct Stream {
  lame_t gfp = nullptr;
  int channels = 2;
  std::uint32_t bufferSize = 0;  // as reported, the own Info frame's room included
  // The Info frame this library writes in libmp3lame's place: its header and
  // size, whether its empty stand-in still has to open the stream, and the
  // audio's length and CRC, which the frame records.
  bool ownInfo = false;
  std::array<std::uint8_t, 4> infoHeader{};
  std::size_t infoSize = 0;
  bool infoPending = false;
  std::uint64_t audioBytes = 0;
  std::uint16_t audioCrc = 0;
  std::uint32_t inRate = 0;
  ~Stream() {
    if (gfp) lame_close(gfp);
  }
};

encoder::shim::StreamTable<Stream> streams;

// The VBR/Info frame of the stream most recently flushed, for beWriteVBRHeader.
std::mutex lastTagMutex;
std::vector<unsigned char> lastTag;

void Silent(const char*, va_list) {}

bool Contains(const std::array<int, 14>& table, std::uint32_t v) {
  return std::find(table.begin(), table.end(), static_cast<int>(v)) != table.end();
}

// The three rate families of the README: 8/16/32 kHz, 11.025/22.05/44.1 kHz
// and 12/24/48 kHz, each with its octaves up to 192 kHz (64 kHz joins the
// 32 kHz family, 88.2 and 176.4 kHz the 44.1 kHz one, 96 and 192 kHz the
// 48 kHz one). Any other rate from 8 to 192 kHz joins the family of the
// member nearest to it in pitch (37.8 kHz and 44 kHz: 44.1 kHz). -1 outside
// that range.
constexpr std::uint32_t kLowestInputRate = 8000;
constexpr std::uint32_t kHighestInputRate = 192000;
constexpr std::array<std::uint32_t, 3> kFamilyBases = {8000, 11025, 12000};
constexpr int kOctaves = 5;  // base x 1, 2, 4, 8, 16

int RateFamily(std::uint32_t inRate) {
  if (inRate < kLowestInputRate || inRate > kHighestInputRate) return -1;
  int best = -1;
  double bestDistance = 0;
  for (int family = 0; family < static_cast<int>(kFamilyBases.size()); ++family) {
    for (int octave = 0; octave < kOctaves; ++octave) {
      const std::uint32_t member = kFamilyBases[family] << octave;
      if (member == inRate) return family;
      const double distance = std::fabs(std::log(double(inRate) / member));
      if (best < 0 || distance < bestDistance) best = family, bestDistance = distance;
    }
  }
  return best;
}

// Output rate for an input rate and version code; 0 when the input rate
// belongs to no family.
int OutputRate(std::uint32_t inRate, std::uint32_t mpegVersion) {
  static constexpr int kMpeg1Rates[] = {32000, 44100, 48000};
  static constexpr int kMpeg2Rates[] = {16000, 22050, 24000};
  const int family = RateFamily(inRate);
  if (family < 0) return 0;
  return mpegVersion == abi::kMpegVersion2 ? kMpeg2Rates[family] : kMpeg1Rates[family];
}

bool IsRateOfVersion(std::uint32_t rate, std::uint32_t mpegVersion) {
  if (mpegVersion == abi::kMpegVersion2) return rate == 16000 || rate == 22050 || rate == 24000;
  return rate == 32000 || rate == 44100 || rate == 48000;
}

struct Settings {
  std::uint32_t inRate = 0;
  int outRate = 0;
  // libmp3lame picks the output rate, and with it the version (outRate 0).
  bool libraryRate = false;
  std::uint32_t mpegVersion = abi::kMpegVersion1;
  int mode = abi::kModeStereo;
  std::uint32_t bitrate = 0;
  std::uint32_t maxBitrate = 0;
  int preset = kPresetNormal;
  int quality = -1;  // 0 to 9, or -1 for the preset's
  int emphasis = 0;
  bool privateBit = false, crc = false, copyright = false, original = false;
  bool writeVbrHeader = false, vbr = false;
  int vbrQuality = 4;
  // Every frame holds its own audio (main_data_begin 0), so that streams
  // encoded apart can be joined frame by frame.
  bool noReservoir = false;
  bool twoChannelsIn = false;  // mode mono, two channels given: libmp3lame mixes them
};

std::uint32_t ReadSettings(const abi::BE_CONFIG& config, Settings& s) {
  if (config.format == abi::kFormatLame) {
    const abi::LameConfig& c = config.config.lame;
    s.inRate = c.sampleRate;
    s.mpegVersion = c.mpegVersion == abi::kMpegVersion2 ? abi::kMpegVersion2 : abi::kMpegVersion1;
    if (c.mpegVersion == abi::kMpegVersionAny) {
      s.libraryRate = c.resampleRate == 0;
      if (c.resampleRate != 0) {
        s.mpegVersion = IsRateOfVersion(c.resampleRate, abi::kMpegVersion2) ? abi::kMpegVersion2 : abi::kMpegVersion1;
        if (!IsRateOfVersion(c.resampleRate, s.mpegVersion)) return abi::kResultInvalidParameters;
        s.outRate = static_cast<int>(c.resampleRate);
      }
    } else if (c.resampleRate != 0) {
      if (!IsRateOfVersion(c.resampleRate, s.mpegVersion)) return abi::kResultInvalidParameters;
      s.outRate = static_cast<int>(c.resampleRate);
    } else {
      s.outRate = OutputRate(c.sampleRate, s.mpegVersion);
    }
    s.mode = c.mode;
    s.bitrate = c.bitrate;
    s.maxBitrate = c.maxBitrate;
    s.preset = c.preset == kNoPreset ? kPresetNormal : c.preset;
    s.emphasis = static_cast<int>(c.emphasis);
    s.privateBit = c.privateBit != 0;
    s.crc = c.crc != 0;
    s.copyright = c.copyright != 0;
    s.original = c.original != 0;
    s.writeVbrHeader = c.writeVbrHeader != 0;
    s.vbr = c.enableVbr != 0;
    s.vbrQuality = c.vbrQuality;
    s.noReservoir = c.noRes != 0;
    if (abi::QualityValid(c.quality)) s.quality = c.quality & 0xFF;
    s.twoChannelsIn = c.inputChannels == 2;
  } else if (config.format == abi::kFormatMp3) {
    // The short record has no version: the input rate is the output rate.
    const abi::ShortConfig& c = config.config.mp3;
    s.inRate = c.sampleRate;
    s.mpegVersion = IsRateOfVersion(c.sampleRate, abi::kMpegVersion2) ? abi::kMpegVersion2
                                                                       : abi::kMpegVersion1;
    s.outRate = IsRateOfVersion(c.sampleRate, s.mpegVersion) ? static_cast<int>(c.sampleRate) : 0;
    s.mode = c.mode;
    s.bitrate = c.bitrate;
    s.privateBit = c.privateBit != 0;
    s.crc = c.crc != 0;
    s.copyright = c.copyright != 0;
    s.original = c.original != 0;
  } else {
    return abi::kResultInvalidFormat;
  }
  if (s.outRate == 0 && !s.libraryRate) return abi::kResultInvalidParameters;
  if (s.mode < abi::kModeStereo || s.mode > abi::kModeMono) return abi::kResultInvalidParameters;
  if (s.preset < kPresetNormal || s.preset > kPresetVoice) return abi::kResultInvalidParameters;
  if (config.format == abi::kFormatLame && config.config.lame.mpegVersion == abi::kMpegVersionAny) {
    // 0 is libmp3lame's default. Before libmp3lame picks the rate the version
    // is not known: any rate of either table, which it snaps to the nearest
    // the version has, as the lame command line does.
    const auto legal = [&s](std::uint32_t kbps) {
      if (kbps == 0) return true;
      if (!s.libraryRate) return Contains(s.mpegVersion == abi::kMpegVersion2 ? kMpeg2Bitrates : kMpeg1Bitrates, kbps);
      return Contains(kMpeg1Bitrates, kbps) || Contains(kMpeg2Bitrates, kbps);
    };
    if (!legal(s.bitrate) || (s.vbr && !legal(s.maxBitrate)) ||
        (s.vbr && s.maxBitrate != 0 && s.maxBitrate < s.bitrate))
      return abi::kResultInvalidParameters;
  } else {
    const auto& legal = s.mpegVersion == abi::kMpegVersion2 ? kMpeg2Bitrates : kMpeg1Bitrates;
    if (!s.vbr && !Contains(legal, s.bitrate)) return abi::kResultInvalidParameters;
    if (s.vbr && (!Contains(legal, s.bitrate) || !Contains(legal, s.maxBitrate) || s.maxBitrate < s.bitrate))
      return abi::kResultInvalidParameters;
  }
  if (s.vbr && (s.vbrQuality < 0 || s.vbrQuality > 9)) return abi::kResultInvalidParameters;
  if (s.quality > 9) return abi::kResultInvalidParameters;
  return kResultOk;
}

// Applies the settings; false as soon as libmp3lame refuses one. outRate 0
// lets libmp3lame choose the output rate.
bool Configure(lame_t gfp, const Settings& s, int channels, int outRate) {
  bool ok = true;
  auto check = [&ok](int result) { ok = ok && result >= 0; };
  lame_set_errorf(gfp, Silent);
  lame_set_debugf(gfp, Silent);
  lame_set_msgf(gfp, Silent);
  lame_set_write_id3tag_automatic(gfp, 0);  // the program writes its own tag
  check(lame_set_in_samplerate(gfp, static_cast<int>(s.inRate)));
  check(lame_set_out_samplerate(gfp, outRate));
  check(lame_set_num_channels(gfp, channels));
  check(lame_set_mode(gfp, static_cast<MPEG_mode>(s.mode)));
  if (s.vbr) {
    check(lame_set_VBR(gfp, vbr_default));
    check(lame_set_VBR_q(gfp, s.vbrQuality));
    if (s.bitrate != 0) check(lame_set_VBR_min_bitrate_kbps(gfp, static_cast<int>(s.bitrate)));
    if (s.maxBitrate != 0) check(lame_set_VBR_max_bitrate_kbps(gfp, static_cast<int>(s.maxBitrate)));
    check(lame_set_VBR_hard_min(gfp, 0));
  } else {
    check(lame_set_VBR(gfp, vbr_off));
    if (s.bitrate != 0) check(lame_set_brate(gfp, static_cast<int>(s.bitrate)));
  }
  switch (s.preset) {
    case kPresetHigh: check(lame_set_quality(gfp, 2)); break;
    case kPresetLow: check(lame_set_quality(gfp, 7)); break;
    case kPresetVoice:
      check(lame_set_quality(gfp, 5));
      check(lame_set_lowpassfreq(gfp, kVoiceLowpassHz));
      break;
    default: check(lame_set_quality(gfp, 3)); break;
  }
  if (s.quality >= 0) check(lame_set_quality(gfp, s.quality));
  check(lame_set_emphasis(gfp, s.emphasis));
  check(lame_set_extension(gfp, s.privateBit));
  check(lame_set_error_protection(gfp, s.crc));
  check(lame_set_copyright(gfp, s.copyright));
  check(lame_set_original(gfp, s.original));
  check(lame_set_bWriteVbrTag(gfp, s.writeVbrHeader));
  check(lame_set_disable_reservoir(gfp, s.noReservoir));
  return ok && lame_init_params(gfp) == 0;
}

std::uint32_t EngineFailure(int lameResult) {
  return lameResult == -1 ? abi::kResultBufferTooSmall : abi::kResultEngineFailure;
}

// Writes the VBR/Info frame over the empty frame the stream began with: the
// first frame after an ID3v2 tag (ID3v2.4 structure 3.1, footer 3.4), which
// must be an MPEG frame of the same length.
std::uint32_t WriteTagFrame(const char* fileName, const std::vector<unsigned char>& frame) {
  if (!fileName) return abi::kResultInvalidParameters;
  if (frame.empty()) return kResultOk;  // the stream wrote no such frame
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(fileName, "r+b"), std::fclose);
  if (!file) return abi::kResultFileError;
  long offset = 0;
  unsigned char header[10];
  if (std::fread(header, 1, sizeof header, file.get()) == sizeof header &&
      std::memcmp(header, "ID3", 3) == 0) {
    const long size = (long(header[6] & 0x7F) << 21) | (long(header[7] & 0x7F) << 14) |
                      (long(header[8] & 0x7F) << 7) | long(header[9] & 0x7F);
    offset = 10 + size + ((header[5] & 0x10) ? 10 : 0);
  }
  unsigned char sync[2];
  if (std::fseek(file.get(), offset, SEEK_SET) != 0 ||
      std::fread(sync, 1, sizeof sync, file.get()) != sizeof sync || sync[0] != 0xFF ||
      (sync[1] & 0xE0) != 0xE0)
    return abi::kResultFileError;
  if (std::fseek(file.get(), offset, SEEK_SET) != 0 ||
      std::fwrite(frame.data(), 1, frame.size(), file.get()) != frame.size())
    return abi::kResultFileError;
  return std::fclose(file.release()) == 0 ? kResultOk : abi::kResultFileError;
}

// Decides, once the stream is configured, whether this library writes the
// Info frame: libmp3lame sizes it at the stream's own constant rate and
// leaves it out where it does not fit (VbrTag.c, InitVbrTag). The frame then
// takes the smallest rate of the version that holds it.
void PlanOwnInfoFrame(Stream& stream, const Settings& s) {
  if (!s.writeVbrHeader || s.vbr) return;
  lame_t gfp = stream.gfp;
  // MPEG-2.5 (8 to 12 kHz, which libmp3lame picks for such sources only when
  // it chooses the rate itself) is left to libmp3lame's own frame.
  if (lame_get_version(gfp) == 2) return;
  const bool mpeg1 = lame_get_version(gfp) == 1;
  const int mode = lame_get_mode(gfp);
  const bool mono = mode == MONO;
  const auto outRate = static_cast<std::uint32_t>(lame_get_out_samplerate(gfp));
  const std::size_t needs = shim::InfoFrameNeeds(mpeg1, mono, s.crc);
  if (shim::FrameBytes(mpeg1, static_cast<std::uint32_t>(lame_get_brate(gfp)), outRate) >= needs) return;
  const auto& table = mpeg1 ? kMpeg1Bitrates : kMpeg2Bitrates;
  std::size_t index = 0;
  while (index + 1 < table.size() &&
         shim::FrameBytes(mpeg1, static_cast<std::uint32_t>(table[index]), outRate) < needs)
    ++index;
  static constexpr std::uint32_t kRates1[] = {44100, 48000, 32000}, kRates2[] = {22050, 24000, 16000};
  const std::uint32_t* rates = mpeg1 ? kRates1 : kRates2;
  const int rateIndex = outRate == rates[0] ? 0 : outRate == rates[1] ? 1 : 2;
  // ISO 11172-3 2.4.1.3: sync, version, layer III, protection bit (0: a CRC
  // follows), bit-rate and rate indexes, no padding, private bit, mode, mode
  // extension (libmp3lame marks joint stereo as mid/side), copyright,
  // original, emphasis.
  stream.infoHeader = {0xFF,
                       static_cast<std::uint8_t>(0xE2 | (mpeg1 ? 0x18 : 0x10) | (s.crc ? 0 : 1)),
                       static_cast<std::uint8_t>((index + 1) << 4 | rateIndex << 2 | (s.privateBit ? 1 : 0)),
                       static_cast<std::uint8_t>(mode << 6 | (mode == JOINT_STEREO ? 2 : 0) << 4 |
                                                 (s.copyright ? 8 : 0) | (s.original ? 4 : 0) |
                                                 (s.emphasis & 3))};
  stream.infoSize = shim::FrameBytes(mpeg1, static_cast<std::uint32_t>(table[index]), outRate);
  stream.ownInfo = stream.infoPending = true;
  stream.inRate = s.inRate;
}

// The Info frame this library writes, from what the finished stream reports;
// the fields follow libmp3lame's for a constant-rate stream.
std::vector<unsigned char> OwnInfoFrame(const Stream& stream) {
  lame_t gfp = stream.gfp;
  shim::InfoFields f;
  f.header = stream.infoHeader;
  const auto audioFrames = static_cast<std::uint32_t>(std::max(0, lame_get_frameNum(gfp)));
  f.frames = audioFrames;  // libmp3lame counts the audio frames only
  f.bytes = static_cast<std::uint32_t>(stream.audioBytes + stream.infoSize);
  f.toc = shim::ConstantRateToc(audioFrames);
  f.quality = static_cast<std::uint32_t>(std::max(0, 100 - 10 * lame_get_VBR_q(gfp) - lame_get_quality(gfp)));
  f.encoder = std::string("LAME") + get_lame_short_version();
  f.revisionMethod = 1;  // revision 0, constant bit rate
  f.lowpass = static_cast<std::uint8_t>(std::clamp(std::lround(lame_get_lowpassfreq(gfp) / 100.0), 0L, 255L));
  f.flags = static_cast<std::uint8_t>(0x10 | (lame_get_ATHtype(gfp) & 0x0F));  // psychoacoustic tuning on
  const int kbps = lame_get_brate(gfp);
  f.bitrate = static_cast<std::uint8_t>(std::min(kbps, 255));
  f.delay = static_cast<std::uint16_t>(std::clamp(lame_get_encoder_delay(gfp), 0, 4095));
  f.padding = static_cast<std::uint16_t>(std::clamp(lame_get_encoder_padding(gfp), 0, 4095));
  const int source = stream.inRate <= 32000 ? 0 : stream.inRate <= 44100 ? 1 : stream.inRate <= 48000 ? 2 : 3;
  int stereo = 1;
  switch (lame_get_mode(gfp)) {
    case MONO: stereo = 0; break;
    case DUAL_CHANNEL: stereo = 2; break;
    case JOINT_STEREO: stereo = 3; break;
    default: break;
  }
  // Noise shaping (the low two bits) is not in libmp3lame's public interface.
  f.misc = static_cast<std::uint8_t>(source << 6 | stereo << 2);
  f.preset = static_cast<std::uint16_t>(kbps & 0x7FF);  // a constant rate records itself
  f.musicLength = f.bytes;
  f.musicCrc = stream.audioCrc;
  return shim::RenderInfoFrame(f, stream.infoSize);
}

std::vector<unsigned char> TagFrame(const Stream& stream) {
  if (stream.ownInfo) return OwnInfoFrame(stream);
  std::vector<unsigned char> frame(2880);  // the largest Layer III frame
  const std::size_t n = lame_get_lametag_frame(stream.gfp, frame.data(), frame.size());
  frame.resize(n <= frame.size() ? n : 0);
  return frame;
}

// One libmp3lame output call into the caller's buffer; the first output of a
// stream with its own Info frame starts with the frame's empty stand-in,
// which beWriteInfoTag fills once the stream is complete.
template <class Call>
std::uint32_t Produce(Stream& stream, std::uint8_t* output, std::uint32_t* outputCount, Call call) {
  std::size_t lead = 0;
  if (stream.infoPending) {
    std::fill_n(output, stream.infoSize, 0);
    std::copy(stream.infoHeader.begin(), stream.infoHeader.end(), output);
    lead = stream.infoSize;
  }
  const int n = call(output + lead, static_cast<int>(stream.bufferSize - lead));
  if (n < 0) return EngineFailure(n);
  stream.infoPending = false;
  if (stream.ownInfo) {
    stream.audioBytes += static_cast<std::uint64_t>(n);
    stream.audioCrc = shim::LameCrc(stream.audioCrc, std::span(output + lead, static_cast<std::size_t>(n)));
  }
  *outputCount = static_cast<std::uint32_t>(lead + static_cast<std::size_t>(n));
  return kResultOk;
}

}  // namespace

ENCODER_EXPORT void beVersion(abi::BE_VERSION* version) {
  if (!version) return;
  std::memset(version, 0, sizeof *version);
  lame_version_t lv{};
  get_lame_version_numerical(&lv);
  version->dllMajorVersion = kInterfaceMajor;
  version->dllMinorVersion = kInterfaceMinor;
  version->majorVersion = static_cast<std::uint8_t>(lv.major);
  version->minorVersion = static_cast<std::uint8_t>(lv.minor);
  version->alphaLevel = static_cast<std::uint8_t>(lv.alpha);
  version->betaLevel = static_cast<std::uint8_t>(lv.beta);
  std::snprintf(version->homepage, sizeof version->homepage, "%s", get_lame_url());
}

ENCODER_EXPORT std::uint32_t beInitStream(abi::BE_CONFIG* config, std::uint32_t* samplesPerChunk,
                                          std::uint32_t* outputBufferSize,
                                          abi::StreamHandle* handle) {
  if (!config || !samplesPerChunk || !outputBufferSize || !handle)
    return abi::kResultInvalidParameters;
  Settings settings;
  if (std::uint32_t r = ReadSettings(*config, settings); r != kResultOk) return r;

  auto stream = std::make_unique<Stream>();
  stream->channels = settings.mode == abi::kModeMono && !settings.twoChannelsIn ? 1 : 2;
  stream->gfp = lame_init();
  if (!stream->gfp) return abi::kResultEngineFailure;
  // VBR is configured as the lame command line configures it, with the
  // output rate left to libmp3lame, whose low-pass then differs from the one
  // it takes for a rate it is given: the same MP3 as `lame -V n` wherever it
  // keeps the rate the version and family ask for. Where it would lower it
  // (-V 7 to 9 at 44.1 kHz), the stream is configured again at that rate.
  bool configured = false;
  if (settings.libraryRate) {
    if (!Configure(stream->gfp, settings, stream->channels, 0)) return abi::kResultInvalidParameters;
    settings.outRate = lame_get_out_samplerate(stream->gfp);
    settings.mpegVersion = lame_get_version(stream->gfp) == 1 ? abi::kMpegVersion1 : abi::kMpegVersion2;
    configured = true;
  } else if (settings.vbr && static_cast<int>(settings.inRate) == settings.outRate) {
    configured = Configure(stream->gfp, settings, stream->channels, 0) &&
                 lame_get_out_samplerate(stream->gfp) == settings.outRate;
    if (!configured) {
      lame_close(stream->gfp);
      stream->gfp = lame_init();
      if (!stream->gfp) return abi::kResultEngineFailure;
    }
  }
  if (!configured && !Configure(stream->gfp, settings, stream->channels, settings.outRate))
    return abi::kResultInvalidParameters;

  const int frameSize = lame_get_framesize(stream->gfp);
  // libmp3lame's bound (lame.h): 1.25 x samples per channel + 7200 bytes,
  // counted in output samples, which exceed the input's when it resamples up.
  const int upsample = (settings.outRate + static_cast<int>(settings.inRate) - 1) /
                       static_cast<int>(settings.inRate);
  const long perChannel = long(kFramesPerCall) * frameSize * std::max(1, upsample);
  stream->bufferSize = static_cast<std::uint32_t>(perChannel * 5 / 4 + 7200);
  PlanOwnInfoFrame(*stream, settings);
  stream->bufferSize += static_cast<std::uint32_t>(stream->infoSize);

  *samplesPerChunk = static_cast<std::uint32_t>(frameSize * stream->channels);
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
  // libmp3lame reads but never writes the samples; its prototypes lack const.
  auto* pcm = const_cast<short*>(reinterpret_cast<const short*>(samples));
  return Produce(*stream, output, outputCount, [&](std::uint8_t* out, int size) {
    // The interleaved call always reads two channels; mono has its own.
    if (stream->channels == 1) return lame_encode_buffer(stream->gfp, pcm, pcm, static_cast<int>(count), out, size);
    return lame_encode_buffer_interleaved(stream->gfp, pcm, static_cast<int>(count / 2), out, size);
  });
}

ENCODER_EXPORT std::uint32_t beEncodeChunkFloatS16NI(abi::StreamHandle handle, std::uint32_t count,
                                                     const float* left, const float* right,
                                                     std::uint8_t* output,
                                                     std::uint32_t* outputCount) {
  Stream* stream = streams.Find(handle);
  if (!stream) return abi::kResultInvalidHandle;
  if (!output || !outputCount || (count > 0 && (!left || (stream->channels == 2 && !right))))
    return abi::kResultInvalidParameters;
  // libmp3lame reads but never writes the samples; its prototypes lack const.
  // A mono stream reads the left channel only.
  auto* l = const_cast<float*>(left);
  auto* r = stream->channels == 1 ? l : const_cast<float*>(right);
  return Produce(*stream, output, outputCount, [&](std::uint8_t* out, int size) {
    return lame_encode_buffer_float(stream->gfp, l, r, static_cast<int>(count), out, size);
  });
}

ENCODER_EXPORT std::uint32_t beDeinitStream(abi::StreamHandle handle, std::uint8_t* output,
                                            std::uint32_t* outputCount) {
  Stream* stream = streams.Find(handle);
  if (!stream) return abi::kResultInvalidHandle;
  if (!output || !outputCount) return abi::kResultInvalidParameters;
  const std::uint32_t r = Produce(*stream, output, outputCount, [&](std::uint8_t* out, int size) {
    return lame_encode_flush(stream->gfp, out, size);
  });
  if (r != kResultOk) return r;
  auto tag = TagFrame(*stream);
  std::lock_guard lock(lastTagMutex);
  lastTag = std::move(tag);
  return kResultOk;
}

ENCODER_EXPORT std::uint32_t beFlushNoGap(abi::StreamHandle handle, std::uint8_t* output,
                                          std::uint32_t* outputCount) {
  Stream* stream = streams.Find(handle);
  if (!stream) return abi::kResultInvalidHandle;
  if (!output || !outputCount) return abi::kResultInvalidParameters;
  return Produce(*stream, output, outputCount, [&](std::uint8_t* out, int size) {
    return lame_encode_flush_nogap(stream->gfp, out, size);
  });
}

ENCODER_EXPORT std::uint32_t beCloseStream(abi::StreamHandle handle) {
  return streams.Remove(handle) ? kResultOk : abi::kResultInvalidHandle;
}

ENCODER_EXPORT std::uint32_t beWriteInfoTag(abi::StreamHandle handle, const char* fileName) {
  Stream* stream = streams.Find(handle);
  if (!stream) return abi::kResultInvalidHandle;
  return WriteTagFrame(fileName, TagFrame(*stream));
}

ENCODER_EXPORT std::uint32_t beWriteVBRHeader(const char* fileName) {
  std::vector<unsigned char> tag;
  {
    std::lock_guard lock(lastTagMutex);
    tag = lastTag;
  }
  return WriteTagFrame(fileName, tag);
}
