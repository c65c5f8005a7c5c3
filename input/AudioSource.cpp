#include "input/AudioSource.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/ByteIO.h"
#include "input/detail/Sniff.h"
#include "input/detail/WavLayout.h"

namespace input {

using namespace detail;

namespace {

// The rates the encoder library takes (README, "Encoder"), and the DXD
// rates, twice 176.4 and 192 kHz, which are halved here first.
constexpr std::uint32_t kLowestRate = 8000;
constexpr std::uint32_t kHighestRate = 192000;
constexpr std::uint32_t kDxdRates[] = {352800, 384000};

bool IsDxdRate(std::uint32_t rate) { return rate == kDxdRates[0] || rate == kDxdRates[1]; }

// Half-band low-pass for halving the rate: a Kaiser-windowed sinc cut at a
// quarter of the input rate, 2 x 32 taps beside the centre (every even one
// zero but the centre). Beta 8 gives about 80 dB of stopband from 0.29 of
// the input rate on (Kaiser's estimate: A = 8 + 2.285 x N x transition),
// so what lies above the halved rate's Nyquist frequency and would fold into
// the audible band (172 to 192 kHz at 384 kHz) is gone before it can.
constexpr int kHalfBandSide = 63;  // taps on each side of the centre
constexpr double kKaiserBeta = 8.0;

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}
// What a headerless file is judged by: its first samples, and its start for text.
constexpr std::size_t kJudgedBytes = 256 * 1024;
constexpr std::size_t kTextHead = 4096;

constexpr const char* kNoAudioReason = "It contains no audio.";
constexpr const char* kNotAudioReason = "It is not audio.";

std::string ChannelsText(std::uint16_t channels) {
  return std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

std::string Describe(const AudioInfo& info, bool withLength) {
  std::string s = info.format;
  if (!info.encoding.empty()) s += ", " + info.encoding;
  s += ", " + ChannelsText(info.channels) + ", " + std::to_string(info.sampleRate) + " Hz";
  if (withLength) s += ", " + DurationText(info.frames, info.sampleRate);
  return s;
}

std::string Reason(AudioVerdict verdict) {
  switch (verdict) {
    case AudioVerdict::Lossy: return kRecompressReason;
    case AudioVerdict::NoAudio: return kNoAudioReason;
    default: return kNotAudioReason;
  }
}

std::string MajorName(int format, std::span<const std::uint8_t> head) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV: case SF_FORMAT_WAVEX: return "WAV";
    case SF_FORMAT_RF64: return "RF64";
    case SF_FORMAT_W64: return "Wave64";
    case SF_FORMAT_AIFF:
      return head.size() >= 12 && std::memcmp(head.data() + 8, "AIFC", 4) == 0 ? "AIFF-C" : "AIFF";
    case SF_FORMAT_FLAC: return "FLAC";
    case SF_FORMAT_CAF: return "CAF";
    case SF_FORMAT_AU: return "AU";
    case SF_FORMAT_OGG: return "Ogg";
    case SF_FORMAT_MPEG:
      return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_MPEG_LAYER_III ? "MP3" : "MPEG audio";
    default: break;
  }
  SF_FORMAT_INFO fi{};
  fi.format = format & SF_FORMAT_TYPEMASK;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name) return fi.name;
  return "audio";
}

struct SubtypeName {
  int subtype;
  const char* name;
  std::uint16_t bits;
};
constexpr SubtypeName kSubtypes[] = {
    {SF_FORMAT_PCM_S8, "8-bit PCM", 8},     {SF_FORMAT_PCM_U8, "8-bit PCM", 8},
    {SF_FORMAT_PCM_16, "16-bit PCM", 16},   {SF_FORMAT_PCM_24, "24-bit PCM", 24},
    {SF_FORMAT_PCM_32, "32-bit PCM", 32},   {SF_FORMAT_FLOAT, "32-bit float", 32},
    {SF_FORMAT_DOUBLE, "64-bit float", 64}, {SF_FORMAT_ULAW, "mu-law", 8},
    {SF_FORMAT_ALAW, "A-law", 8},           {SF_FORMAT_IMA_ADPCM, "IMA ADPCM", 4},
    {SF_FORMAT_MS_ADPCM, "Microsoft ADPCM", 4}, {SF_FORMAT_GSM610, "GSM 6.10", 0},
    {SF_FORMAT_VORBIS, "Vorbis", 0},        {SF_FORMAT_OPUS, "Opus", 0},
    {SF_FORMAT_MPEG_LAYER_I, "MPEG Layer I", 0}, {SF_FORMAT_MPEG_LAYER_II, "MPEG Layer II", 0},
    {SF_FORMAT_MPEG_LAYER_III, "MPEG Layer III", 0},
};

bool IsLossySndFormat(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_VORBIS: case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I: case SF_FORMAT_MPEG_LAYER_II: case SF_FORMAT_MPEG_LAYER_III:
      return true;
    default:
      return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
  }
}

// libsndfile's channel map (SFC_GET_CHANNEL_MAP_INFO) in terms of positions.
std::optional<Speaker> FromSndMap(int position) {
  using enum Speaker;
  switch (position) {
    case SF_CHANNEL_MAP_MONO: case SF_CHANNEL_MAP_CENTER: case SF_CHANNEL_MAP_FRONT_CENTER:
      return FrontCenter;
    case SF_CHANNEL_MAP_LEFT: case SF_CHANNEL_MAP_FRONT_LEFT: return FrontLeft;
    case SF_CHANNEL_MAP_RIGHT: case SF_CHANNEL_MAP_FRONT_RIGHT: return FrontRight;
    case SF_CHANNEL_MAP_REAR_CENTER: return BackCenter;
    case SF_CHANNEL_MAP_REAR_LEFT: return BackLeft;
    case SF_CHANNEL_MAP_REAR_RIGHT: return BackRight;
    case SF_CHANNEL_MAP_LFE: return LowFrequency;
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER: return FrontLeftOfCenter;
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER: return FrontRightOfCenter;
    case SF_CHANNEL_MAP_SIDE_LEFT: return SideLeft;
    case SF_CHANNEL_MAP_SIDE_RIGHT: return SideRight;
    case SF_CHANNEL_MAP_TOP_CENTER: return TopCenter;
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT: return TopFrontLeft;
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT: return TopFrontRight;
    case SF_CHANNEL_MAP_TOP_FRONT_CENTER: return TopFrontCenter;
    case SF_CHANNEL_MAP_TOP_REAR_LEFT: return TopBackLeft;
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT: return TopBackRight;
    case SF_CHANNEL_MAP_TOP_REAR_CENTER: return TopBackCenter;
    default: return std::nullopt;
  }
}

}  // namespace

std::string DurationText(std::uint64_t frames, std::uint32_t sampleRate) {
  if (sampleRate == 0) return "?";
  const std::uint64_t hundredths = (frames * 100 + sampleRate / 2) / sampleRate;
  char text[48];
  std::snprintf(text, sizeof text, "%llu:%02llu.%02llu", static_cast<unsigned long long>(hundredths / 6000),
                static_cast<unsigned long long>(hundredths / 100 % 60),
                static_cast<unsigned long long>(hundredths % 100));
  return text;
}

namespace {

// A Vorbis comment block (RFC 9639) whose vendor string and comments stay
// inside it.
bool VorbisCommentAddsUp(std::span<const std::uint8_t> body) {
  std::uint64_t at = 0;
  const auto length = [&]() -> std::optional<std::uint64_t> {
    if (at + 4 > body.size()) return std::nullopt;
    const std::uint64_t n = common::ReadU32LE(body.data() + at);
    at += 4;
    return n;
  };
  const auto vendor = length();
  if (!vendor || at + *vendor > body.size()) return false;
  at += *vendor;
  const auto count = length();
  if (!count) return false;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto n = length();
    if (!n || at + *n > body.size()) return false;
    at += *n;
  }
  return true;
}

}  // namespace

// What libsndfile reads: a prefix of bytes made here, then a window onto the
// file (the whole file when there is no prefix).
struct AudioSource::View {
  const ReadAtFn* readAt = nullptr;
  std::vector<std::uint8_t> prefix;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  sf_count_t pos = 0;

  sf_count_t Length() const { return static_cast<sf_count_t>(prefix.size() + size); }

  static sf_count_t GetLength(void* user) { return static_cast<View*>(user)->Length(); }
  static sf_count_t Tell(void* user) { return static_cast<View*>(user)->pos; }
  static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t Seek(sf_count_t offset, int whence, void* user) {
    View& v = *static_cast<View*>(user);
    const sf_count_t base = whence == SEEK_CUR ? v.pos : whence == SEEK_END ? v.Length() : 0;
    if (offset < -base) return -1;
    v.pos = base + offset;
    return v.pos;
  }
  static sf_count_t Read(void* ptr, sf_count_t count, void* user) {
    View& v = *static_cast<View*>(user);
    if (count <= 0 || v.pos >= v.Length()) return 0;
    auto* out = static_cast<std::uint8_t*>(ptr);
    const auto total = static_cast<std::size_t>(std::min<sf_count_t>(count, v.Length() - v.pos));
    std::size_t done = 0;
    const auto prefixSize = static_cast<sf_count_t>(v.prefix.size());
    if (v.pos < prefixSize) {
      const auto n = static_cast<std::size_t>(std::min<sf_count_t>(prefixSize - v.pos, sf_count_t(total)));
      std::memcpy(out, v.prefix.data() + v.pos, n);
      done = n;
    }
    if (done < total) {
      const std::uint64_t at = v.offset + static_cast<std::uint64_t>(v.pos - prefixSize) + done;
      done += (*v.readAt)(at, std::span<std::uint8_t>(out + done, total - done));
    }
    v.pos += static_cast<sf_count_t>(done);
    return static_cast<sf_count_t>(done);
  }
};

struct AudioSource::SndFile {
  SNDFILE* file = nullptr;
  SF_INFO info{};
  ~SndFile() {
    if (file) sf_close(file);
  }
};

AudioSource::AudioSource(ReadAtFn readAt, std::uint64_t fileSize, RawPcmShape raw)
    : readAt_(std::move(readAt)), fileSize_(fileSize) {
  if (fileSize_ == 0) {
    Refuse(AudioVerdict::NoAudio, "an empty file", kNoAudioReason);
    return;
  }
  const WavLayout layout = ReadWavLayout(readAt_, fileSize_);
  if (layout.isWave) {
    ProbeWave(layout);
    return;
  }
  // Text and lossy streams never reach libsndfile: its MP3 decoder takes a
  // UTF-16 byte-order mark for a frame header, and its warnings about that
  // (and about the odd MP3) go straight to the terminal.
  {
    std::vector<std::uint8_t> start(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize_, kTextHead)));
    start.resize(readAt_(0, start));
    if (LooksLikeText(start)) {
      Refuse(AudioVerdict::NotAudio, TextKind(start), kNotAudioReason);
      return;
    }
    if (auto sniffed = SniffSignature(readAt_, fileSize_); sniffed && sniffed->verdict == AudioVerdict::Lossy) {
      Refuse(sniffed->verdict, sniffed->found, Reason(sniffed->verdict));
      return;
    }
  }
  FlacView();
  if (OpenSndFile()) {
    TakeSndFileInfo(false);
    return;
  }
  std::uint8_t head[12] = {};
  const std::size_t got = readAt_(0, head);
  if (got == sizeof head && std::memcmp(head + 8, "WAVE", 4) == 0) {
    std::string id;
    for (int i = 0; i < 4; ++i) id += (head[i] >= 32 && head[i] < 127) ? char(head[i]) : '?';
    Refuse(AudioVerdict::Unsupported, "a WAV file in a '" + id + "' container",
           "Only 'RIFF', 'RIFX' and 'RF64' WAV containers can be read.");
    return;
  }
  if (auto sniffed = SniffSignature(readAt_, fileSize_)) {
    Refuse(sniffed->verdict, sniffed->found,
           sniffed->verdict == AudioVerdict::Unsupported ? "The encoder cannot read this format."
                                                         : Reason(sniffed->verdict));
    return;
  }
  ProbeHeaderless(raw);
}


void AudioSource::Refuse(AudioVerdict verdict, std::string found, std::string reason) {
  info_.verdict = verdict;
  info_.found = std::move(found);
  info_.reason = std::move(reason);
  kind_ = Samples::None;
  sndfile_.reset();
}

// Rates and channel counts the run can take, whatever the container; false
// when the file is refused for them.
bool AudioSource::CheckShape() {
  if (info_.channels == 0) {
    Refuse(AudioVerdict::Unsupported, Describe(info_, false), "It declares no channels.");
    return false;
  }
  if ((info_.sampleRate < kLowestRate || info_.sampleRate > kHighestRate) && !IsDxdRate(info_.sampleRate)) {
    Refuse(AudioVerdict::Unsupported, Describe(info_, false),
           "Sample rates from " + std::to_string(kLowestRate) + " to " + std::to_string(kHighestRate) +
               " Hz are supported, and " + std::to_string(kDxdRates[0]) + " and " + std::to_string(kDxdRates[1]) +
               " Hz.");
    return false;
  }
  return true;
}

void AudioSource::ProbeWave(const WavLayout& layout) {
  info_.format = "WAV";
  if (!layout.defect.empty()) {
    Refuse(AudioVerdict::Unsupported, "a WAV file with " + layout.defect,
           "Its audio cannot be found.");
    return;
  }
  const WavFormat& f = layout.format;
  info_.encoding = WavFormatName(f);
  info_.channels = f.channels;
  info_.sampleRate = f.sampleRate;
  info_.bitsPerSample = f.formatTag == kWaveFormatPcm ? f.validBits : f.bitsPerSample;
  info_.title = layout.title;
  const bool linear = IsLinearWavFormat(f);
  if (linear) info_.frames = layout.dataSize / f.blockAlign;
  if (!f.extensible || f.knownSubformat) {
    if (IsLossyWavFormat(f.formatTag)) {
      Refuse(AudioVerdict::Lossy, Describe(info_, false), kRecompressReason);
      return;
    }
  }
  if (!CheckShape()) return;
  if (layout.dataSize == 0 || (linear && info_.frames == 0)) {
    Refuse(AudioVerdict::NoAudio, Describe(info_, linear), kNoAudioReason);
    return;
  }

  // The clean view: RIFF header, the 'fmt ' chunk as the file has it, and a
  // 'data' chunk whose size is what the walker found.
  view_ = std::make_unique<View>();
  view_->readAt = &readAt_;
  view_->offset = layout.dataOffset;
  view_->size = layout.dataSize;
  auto& h = view_->prefix;
  const std::uint64_t riffSize = 4 + 8 + layout.fmtBody.size() + (layout.fmtBody.size() & 1) + 8 + layout.dataSize;
  common::AppendText(h, "RIFF");
  common::AppendU32LE(h, static_cast<std::uint32_t>(std::min<std::uint64_t>(riffSize, 0xFFFFFFFF)));
  common::AppendText(h, "WAVEfmt ");
  common::AppendU32LE(h, static_cast<std::uint32_t>(layout.fmtBody.size()));
  common::AppendBytes(h, layout.fmtBody);
  if (layout.fmtBody.size() & 1) h.push_back(0);
  common::AppendText(h, "data");
  // Beyond 4 GiB the size cannot be told; all ones reads to the end of the view.
  common::AppendU32LE(h, static_cast<std::uint32_t>(std::min<std::uint64_t>(layout.dataSize, 0xFFFFFFFF)));

  if (!OpenSndFile()) {
    Refuse(AudioVerdict::Unsupported, Describe(info_, linear),
           "libsndfile cannot decode it (" + sndfileError_ + ").");
    return;
  }
  TakeSndFileInfo(true);
  // A compressed format's last block is padded to the full block (320
  // samples for GSM 6.10); 'fact' tells the true length, which libsndfile
  // does not read.
  if (info_.verdict == AudioVerdict::Encodable && !linear && !halfBand_ && layout.haveFact &&
      layout.factFrames > 0 && layout.factFrames < info_.frames) {
    info_.frames = layout.factFrames;
    info_.found = Describe(info_, true);
  }
  // Positions from the mask as the walker read it. Plain PCM declares none,
  // and sox writes a mask of 0: those take the standard layout for their
  // count (the WAVE defaults ffmpeg assumes too, the same as FLAC's), so a
  // 5.1 file keeps its stereo image and its LFE stays out of the mix.
  positions_ = f.extensible && f.channelMask != 0 ? SpeakersFromMask(f.channelMask, f.channels)
                                                  : FlacSpeakers(f.channels);
}

// A FLAC stream as its decoder needs it: "fLaC", the metadata blocks that
// describe the audio, then the frames. Pictures and padding are left out
// (the tag reader has the pictures; a damaged one, a MIME length of
// 0xFFFFFFFF, makes the decoder give up on the whole file), and so is a
// Vorbis comment whose lengths run past its block. A file whose blocks do
// not add up stays as it is, for the decoder to judge.
void AudioSource::FlacView() {
  std::uint8_t marker[4] = {};
  if (readAt_(0, marker) != sizeof marker || std::memcmp(marker, "fLaC", 4) != 0) return;
  constexpr int kPadding = 1, kVorbisComment = 4, kPicture = 6;
  auto view = std::make_unique<View>();
  view->readAt = &readAt_;
  common::AppendText(view->prefix, "fLaC");
  std::size_t lastHeader = 0;
  std::uint64_t pos = 4;
  bool dropped = false;
  for (int n = 0;; ++n) {
    std::uint8_t header[4] = {};
    if (n > 10000 || readAt_(pos, header) != sizeof header) return;
    const int type = header[0] & 0x7F;
    const std::uint32_t size = (std::uint32_t(header[1]) << 16) | (std::uint32_t(header[2]) << 8) | header[3];
    if (type == 127 || pos + 4 + size > fileSize_) return;
    bool keep = type != kPicture && type != kPadding;
    std::vector<std::uint8_t> body;
    if (keep) {
      body.resize(size);
      if (readAt_(pos + 4, body) != size) return;
      if (type == kVorbisComment) keep = VorbisCommentAddsUp(body);
    }
    if (keep) {
      lastHeader = view->prefix.size();
      view->prefix.push_back(static_cast<std::uint8_t>(type));
      view->prefix.insert(view->prefix.end(), header + 1, header + 4);
      view->prefix.insert(view->prefix.end(), body.begin(), body.end());
    } else {
      dropped = true;
    }
    pos += 4 + size;
    if (header[0] & 0x80) break;
  }
  if (!dropped || lastHeader == 0) return;
  view->prefix[lastHeader] |= 0x80;
  view->offset = pos;
  view->size = fileSize_ - pos;
  view_ = std::move(view);
}

bool AudioSource::OpenSndFile() {
  if (!view_) {
    view_ = std::make_unique<View>();
    view_->readAt = &readAt_;
    view_->size = fileSize_;
  }
  view_->pos = 0;
  SF_VIRTUAL_IO io{&View::GetLength, &View::Seek, &View::Read, &View::Write, &View::Tell};
  auto snd = std::make_unique<SndFile>();
  snd->file = sf_open_virtual(&io, SFM_READ, &snd->info, view_.get());
  if (!snd->file) {
    sndfileError_ = sf_strerror(nullptr);
    view_.reset();
    return false;
  }
  sndfile_ = std::move(snd);
  return true;
}

void AudioSource::TakeSndFileInfo(bool keepNames) {
  const SF_INFO& si = sndfile_->info;
  const int subtype = si.format & SF_FORMAT_SUBMASK;
  if (!keepNames) {
    std::uint8_t head[12] = {};
    readAt_(0, head);
    info_.format = MajorName(si.format, head);
    info_.encoding.clear();
    info_.bitsPerSample = 0;
    for (const auto& s : kSubtypes) {
      if (s.subtype == subtype) {
        info_.encoding = s.name;
        info_.bitsPerSample = s.bits;
      }
    }
    if (info_.encoding.empty()) {
      SF_FORMAT_INFO fi{};
      fi.format = subtype;
      if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name) info_.encoding = fi.name;
    }
    if (const char* title = sf_get_string(sndfile_->file, SF_STR_TITLE)) info_.title = title;
  }
  info_.channels = static_cast<std::uint16_t>(std::clamp(si.channels, 0, 0xFFFF));
  info_.sampleRate = static_cast<std::uint32_t>(std::max(si.samplerate, 0));
  info_.frames = static_cast<std::uint64_t>(std::max<sf_count_t>(si.frames, 0));

  if (IsLossySndFormat(si.format)) {
    Refuse(AudioVerdict::Lossy, Describe(info_, false), kRecompressReason);
    return;
  }
  if (!CheckShape()) return;
  if (info_.frames == 0) {
    Refuse(AudioVerdict::NoAudio, Describe(info_, true), kNoAudioReason);
    return;
  }

  std::vector<int> map(info_.channels);
  positions_.clear();
  if (sf_command(sndfile_->file, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                 static_cast<int>(map.size() * sizeof(int))) == SF_TRUE) {
    for (int p : map) {
      const auto s = FromSndMap(p);
      if (!s) {
        positions_.clear();
        break;
      }
      positions_.push_back(*s);
    }
  } else if ((si.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
    positions_ = FlacSpeakers(info_.channels);
  }

  info_.verdict = AudioVerdict::Encodable;
  info_.reason.clear();
  info_.found = Describe(info_, true);
  kind_ = subtype == SF_FORMAT_PCM_16 && info_.channels <= 2 ? Samples::Pcm16 : Samples::Float;
  // DXD reaches the encoder at half its rate (and half its length); what the
  // file holds is still described at its own rate.
  if (IsDxdRate(info_.sampleRate)) {
    halfBand_ = std::make_unique<HalfBand>(info_.channels);
    info_.sampleRate /= 2;
    info_.frames = (info_.frames + 1) / 2;
    kind_ = Samples::Float;
  }
}

void AudioSource::ProbeHeaderless(RawPcmShape raw) {
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize_, kJudgedBytes)));
  head.resize(readAt_(0, head));
  const std::span<const std::uint8_t> start(head.data(), std::min(head.size(), kTextHead));
  if (LooksLikeText(start)) {
    Refuse(AudioVerdict::NotAudio, TextKind(start), kNotAudioReason);
    return;
  }
  info_.format = "raw PCM";
  info_.encoding = "16-bit PCM";
  info_.channels = raw.channels;
  info_.sampleRate = raw.sampleRate;
  info_.bitsPerSample = 16;
  info_.frames = raw.channels ? fileSize_ / 2 / raw.channels : 0;
  if (!SoundsLikePcm16(head, raw.channels)) {
    if (info_.frames < kMinPcmFrames)
      Refuse(AudioVerdict::NotAudio, "a file of " + std::to_string(fileSize_) + " byte(s), too short to tell what it holds",
             kNotAudioReason);
    else
      Refuse(AudioVerdict::NotAudio, "data without a header that reads as noise, not as 16-bit PCM audio",
             kNotAudioReason);
    return;
  }
  if (!CheckShape()) return;
  if (info_.frames == 0) {
    Refuse(AudioVerdict::NoAudio, "a file of " + std::to_string(fileSize_) + " byte(s)", kNoAudioReason);
    return;
  }
  info_.verdict = AudioVerdict::Encodable;
  info_.found = "data without a header, taken as " + Describe(info_, true);
  kind_ = Samples::RawBytes;
  rawSize_ = fileSize_;
}

std::size_t AudioSource::ReadPcm16(std::int16_t* dest, std::size_t frames) {
  if (!sndfile_) return 0;
  const sf_count_t n = sf_readf_short(sndfile_->file, dest, static_cast<sf_count_t>(frames));
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// The decimator: output frame k is the filter centred on input frame 2k,
// with silence before the first and after the last input frame, so the
// output keeps the input's timing and is half its length (rounded up).
struct AudioSource::HalfBand {
  explicit HalfBand(std::size_t channelCount) : channels(channelCount) {
    taps.assign(kHalfBandSide + 1, 0.0f);
    double sum = 0.5;
    std::vector<double> h(kHalfBandSide + 1, 0.0);
    for (int j = 1; j <= kHalfBandSide; j += 2) {
      const double sinc = std::sin(M_PI * j / 2) / (M_PI * j);
      const double r = double(j) / (kHalfBandSide + 1);
      h[j] = sinc * BesselI0(kKaiserBeta * std::sqrt(1 - r * r)) / BesselI0(kKaiserBeta);
      sum += 2 * h[j];
    }
    // Unity gain at DC.
    taps[0] = static_cast<float>(0.5 / sum);
    for (int j = 1; j <= kHalfBandSide; j += 2) taps[j] = static_cast<float>(h[j] / sum);
  }

  template <class ReadFn>
  std::size_t Read(float* dest, std::size_t frames, ReadFn read) {
    std::size_t produced = 0;
    const std::uint64_t side = kHalfBandSide;
    while (produced < frames) {
      const std::uint64_t centre = 2 * next;
      while (!ended && inputFrames <= centre + side) {
        const std::size_t want = 8192;
        const std::size_t old = input.size();
        input.resize(old + want * channels);
        const std::size_t got = read(input.data() + old, want);
        input.resize(old + got * channels);
        inputFrames += got;
        if (got < want) ended = true;
      }
      if (centre >= inputFrames) break;  // past the last input frame
      for (std::size_t c = 0; c < channels; ++c) {
        auto at = [&](std::int64_t i) -> float {
          if (i < 0 || static_cast<std::uint64_t>(i) >= inputFrames) return 0.0f;
          return input[(static_cast<std::uint64_t>(i) - base) * channels + c];
        };
        const auto k = static_cast<std::int64_t>(centre);
        float y = taps[0] * at(k);
        for (int j = 1; j <= kHalfBandSide; j += 2) y += taps[j] * (at(k - j) + at(k + j));
        dest[produced * channels + c] = y;
      }
      ++produced;
      ++next;
      // Input frames no later output needs are dropped now and then.
      const std::uint64_t keepFrom = 2 * next > side ? 2 * next - side : 0;
      if (keepFrom > base + 65536) {
        input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>((keepFrom - base) * channels));
        base = keepFrom;
      }
    }
    return produced;
  }

  std::size_t channels;
  std::vector<float> taps;   // taps[j] for the distance j from the centre
  std::vector<float> input;  // interleaved input frames from frame `base` on
  std::uint64_t base = 0;
  std::uint64_t inputFrames = 0;  // read so far
  std::uint64_t next = 0;         // the next output frame
  bool ended = false;
};

std::size_t AudioSource::ReadFloat(float* dest, std::size_t frames) {
  if (!sndfile_) return 0;
  SNDFILE* file = sndfile_->file;
  auto read = [file](float* into, std::size_t n) {
    const sf_count_t got = sf_readf_float(file, into, static_cast<sf_count_t>(n));
    return got > 0 ? static_cast<std::size_t>(got) : std::size_t{0};
  };
  if (halfBand_) return halfBand_->Read(dest, frames, read);
  return read(dest, frames);
}

bool AudioSource::Skip(std::uint64_t frames) {
  if (!sndfile_ || frames == 0) return sndfile_ != nullptr;
  if (!halfBand_ && sf_seek(sndfile_->file, static_cast<sf_count_t>(frames), SEEK_CUR) >= 0) return true;
  // Halved rates, and decoders that cannot seek, read their way there.
  std::vector<float> scrap(std::size_t{4096} * std::max<std::size_t>(info_.channels, 1));
  while (frames > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(frames, 4096));
    if (ReadFloat(scrap.data(), want) != want) return false;
    frames -= want;
  }
  return true;
}

AudioSource::~AudioSource() = default;

}  // namespace input
