#include "encoder/LameCoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "common/FileIO.h"
#include "common/Paths.h"
#include "encoder/Regions.h"
#include "encoder/detail/Entries.h"
#include "input/AudioProbe.h"
#include "input/AudioSource.h"
#include "input/Downmix.h"

namespace encoder {

using input::AudioInfo;
using input::RawPcmShape;
using input::RefusalMessage;

static_assert(sizeof(abi::BE_CONFIG) == kConfigRecordSize);
static_assert(sizeof(abi::BE_VERSION) == kVersionRecordSize);
// The library takes 16-bit samples in the machine's order; headerless input
// is little-endian, and its bytes go from the file to the library unconverted.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr std::int32_t kStructVersion = 1;
// The eight switches of the configuration record take the window's "true".
constexpr std::uint32_t kAllBits = 0xFFFFFFFFu;
// The two write failures keep the texts the program has always shown.
constexpr const char* kWriteChunkError = "Write Error";
constexpr const char* kWriteFlushError = "Write error";

std::int32_t ModeCode(TLameMode mode) { return static_cast<std::int32_t>(mode); }

const char* ModeName(TLameMode mode) {
  switch (mode) {
    case TLameMode::STEREO: return "stereo";
    case TLameMode::JSTEREO: return "joint stereo";
    case TLameMode::DUALCHANNEL: return "dual channel";
    case TLameMode::MONO: return "mono";
  }
  return "?";
}

// A stereo chunk mixed into one channel, (L + R) / 2 per frame in float, as
// the library mixes the two channels it is given in MONO mode: what the
// OnSamples observers see of such a stream.
void HalveToFloat(const std::int16_t* samples, std::size_t frames, float* mono) {
  for (std::size_t i = 0; i < frames; ++i)
    mono[i] = 0.5f * (static_cast<float>(samples[2 * i]) + static_cast<float>(samples[2 * i + 1]));
}

}  // namespace

// --- TLameVersion -----------------------------------------------------------

TLameVersion::TLameVersion(bool mp2Library) {
  bool& available = mp2Library ? MP2DLLLoaded : LameDLLLoaded;
  if (!available) return;
  abi::beVersion_t* beVersion =
      mp2Library ? detail::MP2DLL().beVersion : detail::LameDLL().beVersion;
  abi::BE_VERSION record{};
  try {
    if (!beVersion) throw TLameException("no beVersion");
    beVersion(&record);
    std::memcpy(FRecord.data(), &record, sizeof record);
  } catch (...) {
    // A library that cannot even report its version is not used: the flag
    // tells the window, which refuses to run without the MP3 library.
    FRecord.fill(0);
    available = false;
  }
}

void TLameVersion::Assign(const TLameVersion& source) {
  std::copy_n(source.FRecord.begin(), 4, FRecord.begin());
}

// --- TLameCoder: settings ---------------------------------------------------

TLameCoder::TLameCoder() : FLameVersion(false), FMP2Version(true) {}

TLameCoder::~TLameCoder() = default;

void TLameCoder::Assign(const TLameCoder& source) {
  SampleRate = source.SampleRate;
  Mode = source.Mode;
  Bitrate = source.Bitrate;
  MaxBitrate = source.MaxBitrate;
  OutSampleRate = source.OutSampleRate;
  Quality = source.Quality;
  Private = source.Private;
  CRC = source.CRC;
  Copyright = source.Copyright;
  Original = source.Original;
  WriteVBRHeader = source.WriteVBRHeader;
  FEnableVBR = source.FEnableVBR;
  VBRQuality = source.VBRQuality;
  QualityLevel = source.QualityLevel;
  InfoFrame = source.InfoFrame;
}

MPEG_VERSION TLameCoder::MPEGVersion() const {
  return FMPEGVersion == abi::kMpegVersion2 ? MPEG_VERSION::MPEG_II : MPEG_VERSION::MPEG_I;
}

void TLameCoder::SetMPEGVersion(MPEG_VERSION version) {
  auto mapBitrate = [this](const auto& from, const auto& to) {
    for (std::size_t i = 0; i < from.size(); ++i) {
      if (from[i] == Bitrate) {
        Bitrate = to[i];
        return;
      }
    }
  };
  if (version == MPEG_VERSION::MPEG_II) {
    if (FMPEGVersion == abi::kMpegVersion1) {
      SampleRate /= 2;
      mapBitrate(MPEG1_BITRATES, MPEG2_BITRATES);
    }
    FMPEGVersion = abi::kMpegVersion2;
  } else {
    if (FMPEGVersion == abi::kMpegVersion2) {
      SampleRate *= 2;
      mapBitrate(MPEG2_BITRATES, MPEG1_BITRATES);
    }
    FMPEGVersion = abi::kMpegVersion1;
  }
}

void TLameCoder::SetEnableVBR(std::uint32_t value) {
  FEnableVBR = value;
  WriteVBRHeader = value;
}

void TLameCoder::SetInputFiles(const std::vector<std::string>& files) {
  FInputFiles = files;
  OutputFiles.clear();
  for (const auto& name : FInputFiles) OutputFiles.push_back(common::ChangeExt(name, DefaultExt));
}

bool TLameCoder::IsDLLLoaded() const { return LameDLLLoaded; }
bool TLameCoder::IsMP2DLLLoaded() const { return MP2DLLLoaded; }

std::string TLameCoder::LameVerStr() const {
  char text[64];
  std::snprintf(text, sizeof text, "%u.%u - engine %u.%u", unsigned(FLameVersion.DLLMajorVersion()),
                unsigned(FLameVersion.DLLMinorVersion()), unsigned(FLameVersion.MajorVersion()),
                unsigned(FLameVersion.MinorVersion()));
  return text;
}

// --- TLameCoder: stream operations ------------------------------------------

std::uint32_t TLameCoder::InitStream(std::int32_t format) {
  return InitStreamFor(format, SampleRate, Mode, WriteVBRHeader);
}

std::uint32_t TLameCoder::InitStreamFor(std::int32_t format, std::uint32_t sampleRate,
                                        TLameMode mode, std::uint32_t writeVbrHeader, bool twoChannelsIn) {
  abi::BE_CONFIG config;
  std::memcpy(&config, FConfig.data(), sizeof config);
  if (format == static_cast<std::int32_t>(abi::kFormatLame)) {
    abi::LameConfig& c = config.config.lame;
    config.format = abi::kFormatLame;
    c.structVersion = kStructVersion;
    c.structSize = sizeof(abi::BE_CONFIG);
    c.sampleRate = sampleRate;
    c.resampleRate = OutSampleRate == kRateOfVersion ? 0 : OutSampleRate;
    c.mode = ModeCode(mode);
    c.bitrate = Bitrate;
    c.maxBitrate = MaxBitrate;
    c.preset = static_cast<std::int32_t>(Quality);
    c.mpegVersion = OutSampleRate == kRateOfVersion ? FMPEGVersion : abi::kMpegVersionAny;
    c.psyModel = 0;
    c.emphasis = 0;
    c.privateBit = Private;
    c.crc = CRC;
    c.copyright = Copyright;
    c.original = Original;
    c.writeVbrHeader = writeVbrHeader;
    c.enableVbr = FEnableVBR;
    c.vbrQuality = VBRQuality;
    c.quality = QualityLevel >= 0 && QualityLevel <= 9 ? abi::QualityField(QualityLevel) : 0;
    c.inputChannels = twoChannelsIn ? 2 : 0;
  } else if (format == static_cast<std::int32_t>(abi::kFormatMp3) ||
             format == static_cast<std::int32_t>(abi::kFormatMp2)) {
    abi::ShortConfig& c = config.config.mp3;
    config.format = static_cast<std::uint32_t>(format);
    c.sampleRate = sampleRate;
    c.mode = static_cast<std::uint8_t>(ModeCode(mode));
    c.bitrate = static_cast<std::uint16_t>(Bitrate);
    c.privateBit = Private != 0;
    c.crc = CRC != 0;
    c.copyright = Copyright != 0;
    c.original = Original != 0;
  }
  std::memcpy(FConfig.data(), &config, sizeof config);

  const bool mp2 = format == static_cast<std::int32_t>(abi::kFormatMp2);
  abi::beInitStream_t* beInitStream =
      mp2 ? detail::MP2DLL().beInitStream : detail::LameDLL().beInitStream;
  if (!beInitStream)
    throw TLameException(mp2 ? "the Layer II encoder library is not loaded"
                             : "the MP3 encoder library is not loaded");
  return beInitStream(&config, &FSamplesPerChunk, &FOutputBufferSize, &FStream);
}

void TLameCoder::DeinitStream(std::uint8_t* output, std::uint32_t& count, bool mp2Library) {
  abi::beDeinitStream_t* beDeinitStream =
      mp2Library ? detail::MP2DLL().beDeinitStream : detail::LameDLL().beDeinitStream;
  if (beDeinitStream) beDeinitStream(FStream, output, &count);
}

void TLameCoder::CloseStream(bool mp2Library) {
  abi::beCloseStream_t* beCloseStream =
      mp2Library ? detail::MP2DLL().beCloseStream : detail::LameDLL().beCloseStream;
  if (beCloseStream) beCloseStream(FStream);
}

// --- TLameCoder: the run ----------------------------------------------------

namespace {

// What one file holds while it is encoded. Release() gives everything back in
// a fixed order (buffers and reader, input file, output file, encoder stream,
// output buffer) on every way out; the destructor calls it for the ways that
// throw. Releasing never deletes the output.
class FileRun {
 public:
  explicit FileRun(TLameCoder& coder) : coder_(coder) {}
  FileRun(const FileRun&) = delete;
  FileRun& operator=(const FileRun&) = delete;
  ~FileRun() { Release(); }

  common::UniqueFd input;
  std::unique_ptr<input::AudioSource> source;  // reads through input
  common::UniqueFd output;
  bool streamOpen = false;
  std::vector<std::int16_t> pcm;      // 16-bit samples, interleaved
  std::vector<float> interleaved;     // decoded samples, +-1.0
  std::vector<float> left, right;     // the stream's channels, 16-bit range
  std::vector<std::uint8_t> outputBuffer;

  // Closes the output and reports whether all its bytes reached the file.
  bool CloseOutput() { return output.Close(); }

  void ReleaseInput() {
    pcm = {};
    interleaved = {};
    left = {};
    right = {};
    source.reset();
    input.Reset();
  }

  void Release() {
    ReleaseInput();
    output.Reset();
    if (streamOpen) {
      streamOpen = false;
      coder_.CloseStream(false);
    }
    outputBuffer = {};
  }

 private:
  TLameCoder& coder_;
};

std::string VersionName(std::uint32_t code) {
  return code == abi::kMpegVersion2 ? "MPEG-2" : "MPEG-1";
}

std::uint16_t Percent(std::uint64_t done, std::uint64_t total) {
  return static_cast<std::uint16_t>(
      std::trunc(static_cast<double>(done) / static_cast<double>(total) * 100.0));
}

}  // namespace

void TLameCoder::Encode() {
  FCancelRequest = false;
  if (OnBeginProcess) OnBeginProcess(*this);
  const std::size_t count = FInputFiles.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (!EncodeFile(i)) return;  // cancelled
  }
  if (OnEndProcess) OnEndProcess(*this);
}

bool TLameCoder::EncodeFile(std::size_t index) {
  if (index >= FInputFiles.size())
    throw TLameException("input file " + std::to_string(index) + " was removed from the list");
  if (index >= OutputFiles.size())
    throw TLameException("no output file for '" + FInputFiles[index] + "'");
  const std::string inputName = FInputFiles[index];
  const std::string outputName = OutputFiles[index];

  FileRun run(*this);

  // The input is checked before the stream is opened and before the output
  // exists, so that a refused file leaves nothing behind and never truncates
  // the input by writing over it.
  run.input = common::OpenFile(inputName, O_RDONLY);
  if (!run.input.IsOpen())
    throw TLameException("cannot open '" + inputName + "' for reading: " + common::ErrnoText());
  struct stat inputStat {};
  if (::fstat(run.input.Get(), &inputStat) != 0)
    throw TLameException("cannot read '" + inputName + "': " + common::ErrnoText());
  if (S_ISDIR(inputStat.st_mode))
    throw TLameException("cannot encode '" + inputName + "': it is a folder");
  {
    struct stat outputStat {};
    if (::stat(outputName.c_str(), &outputStat) == 0 && outputStat.st_dev == inputStat.st_dev &&
        outputStat.st_ino == inputStat.st_ino)
      throw TLameException("cannot encode '" + inputName + "' into '" + outputName +
                           "': they are the same file, which would be overwritten");
  }
  const std::uint64_t fileSize = static_cast<std::uint64_t>(inputStat.st_size);
  const int inputFd = run.input.Get();
  // The same reader ProbeAudio answers with: what the window accepted is
  // what is encoded here.
  const RawPcmShape rawShape{SampleRate, static_cast<std::uint16_t>(Mode == TLameMode::MONO ? 1 : 2)};
  run.source = std::make_unique<input::AudioSource>(input::ReadAtFd(inputFd), fileSize, rawShape);
  const AudioInfo& info = run.source->Info();
  if (!info.CanEncode()) throw TLameException(RefusalMessage(inputName, info));
  const input::AudioSource::Samples kind = run.source->Kind();
  if (FirstSample != 0 && FirstSample >= info.frames)
    throw TLameException("cannot encode '" + inputName + "' from sample " + std::to_string(FirstSample) +
                         ": it holds " + std::to_string(info.frames));
  const std::uint64_t partFrames = SampleCount == 0 ? info.frames - FirstSample
                                                    : std::min(SampleCount, info.frames - FirstSample);

  // The stream takes the file's own rate (headerless input: SampleRate) and
  // one channel for a mono source or in MONO mode, else two; more channels
  // are mixed down here, two into one in MONO mode as well.
  const std::uint32_t streamRate = info.sampleRate;
  const TLameMode streamMode = info.channels == 1 ? TLameMode::MONO : Mode;
  const std::size_t streamChannels = streamMode == TLameMode::MONO ? 1 : 2;
  const std::size_t sourceChannels = info.channels;

  const detail::LameEntries& lib = detail::LameDLL();
  if (!lib.beEncodeChunk) throw TLameException("the MP3 encoder library has no beEncodeChunk");
  if (OnFilter && kind == input::AudioSource::Samples::RawBytes)
    throw TLameException("cannot change the samples of '" + inputName + "': it is headerless PCM");
  // Two channels in MONO mode go to the library as they are, and it mixes
  // them, as in lame: a mix made here rounds differently.
  const bool libraryMixes = sourceChannels == 2 && streamChannels == 1;
  if ((kind == input::AudioSource::Samples::Float || OnFilter) && !lib.beEncodeChunkFloatS16NI)
    throw TLameException("cannot encode '" + inputName + "' (" + info.encoding +
                         "): the MP3 encoder library has no beEncodeChunkFloatS16NI");
  // The library reserves the stream's first frame for the Info (CBR) or Xing
  // (VBR) frame, filled once the stream is complete: players then trim the
  // encoder's delay and padding and read the exact length.
  const bool infoFrame = InfoFrame && lib.beWriteInfoTag != nullptr;

  // A long file in regions: regions need the Info frame (to be gapless) and
  // the stream at the source's rate (a resampler's phase would not line up
  // at the joins).
  const bool mpeg2 = FMPEGVersion == abi::kMpegVersion2;
  const std::uint32_t frameSamples = mpeg2 ? 576 : 1152;
  const bool ownRate = mpeg2 ? (streamRate == 16000 || streamRate == 22050 || streamRate == 24000)
                             : (streamRate == 32000 || streamRate == 44100 || streamRate == 48000);
  // A part of a source (a disc image's track) and two channels the library
  // mixes stay one stream: regions read whole files and mix on their own.
  bool inRegions = RegionThreads > 0 && infoFrame && ownRate && kind != input::AudioSource::Samples::RawBytes &&
                   FirstSample == 0 && SampleCount == 0 && !libraryMixes &&
                   lib.beEncodeChunkFloatS16NI != nullptr &&
                   info.frames >= std::uint64_t(regions::kMinRegions) * regions::kRegionFrames * frameSamples;
  const std::uint32_t initResult =
      InitStreamFor(static_cast<std::int32_t>(abi::kFormatLame), streamRate, streamMode,
                    infoFrame ? kAllBits : InfoFrame ? WriteVBRHeader : 0, libraryMixes);
  if (initResult != abi::kResultOk)
    throw TLameException("cannot start encoding '" + inputName + "' (" + std::to_string(streamRate) +
                         " Hz, " + ModeName(streamMode) + ", " +
                         (FEnableVBR ? "VBR quality " + std::to_string(VBRQuality) + ", " +
                                           std::to_string(Bitrate) + "-" + std::to_string(MaxBitrate)
                                     : std::to_string(Bitrate)) +
                         " kbit/s, " + VersionName(FMPEGVersion) + "): beInitStream failed " +
                         std::to_string(initResult));
  run.streamOpen = true;
  // The rate (and with it the version) the library gives the stream may be
  // its own choice, or a resample asked for: its frames say which.
  if (inRegions) {
    abi::BE_CONFIG config;
    std::memcpy(&config, FConfig.data(), sizeof config);
    inRegions = regions::StreamFrameRate(config, static_cast<unsigned>(streamChannels)) == streamRate;
  }
  if (FSamplesPerChunk == 0)
    throw TLameException("cannot encode '" + inputName +
                         "': the encoder library asks for 0 samples per chunk");

  run.outputBuffer.resize(FOutputBufferSize);
  if (OnBeginFile) OnBeginFile(*this, static_cast<std::uint16_t>(index), inputName);

  run.output = common::OpenFile(outputName, O_WRONLY | O_CREAT | O_TRUNC);
  if (!run.output.IsOpen())
    throw TLameException("cannot create '" + outputName + "': " + common::ErrnoText());

  auto writeOutput = [&](std::uint32_t produced, const char* failure) {
    if (produced > run.outputBuffer.size())
      throw TLameException(std::string(failure == kWriteChunkError ? "beEncodeChunk" : "beDeinitStream") +
                           " reported " + std::to_string(produced) + " bytes for a buffer of " +
                           std::to_string(run.outputBuffer.size()));
    if (!common::WriteFull(run.output.Get(), std::span(run.outputBuffer.data(), produced))) {
      const int err = errno;
      // The message stays the component's own; the cause travels with it
      // for the caller to name.
      throw TLameException(failure, err);
    }
  };
  if (!LeadingBytes.empty() && !common::WriteFull(run.output.Get(), LeadingBytes)) {
    const int err = errno;
    throw TLameException("cannot write '" + outputName + "': " + common::ErrnoText(err), err);
  }
  auto encoded = [&](std::uint32_t result) {
    if (result != abi::kResultOk) throw TLameException("beEncodeChunk failed " + std::to_string(result));
  };

  regions::RegionOutcome joined;
  if (inRegions) {
    joined = EncodeInRegions(*run.source, inputFd, fileSize, run.output.Get(), streamChannels, frameSamples);
    if (joined.cancelled) return false;  // run releases the file; the partial MP3 stays
  } else if (kind == input::AudioSource::Samples::RawBytes) {
    // Headerless input is read as it lies: the library is handed its
    // samples-per-chunk count in sample values per channel (its size in values).
    const std::uint64_t frameBytes = 2 * std::uint64_t(Mode == TLameMode::MONO ? 1 : 2);
    // A whole file goes as it lies, an odd last byte included.
    const std::uint64_t dataSize = FirstSample == 0 && SampleCount == 0
                                       ? run.source->RawSize()
                                       : std::min(run.source->RawSize() - FirstSample * frameBytes,
                                                  partFrames * frameBytes);
    const std::uint64_t chunkSize =
        Mode == TLameMode::MONO ? FSamplesPerChunk : 2 * std::uint64_t(FSamplesPerChunk);
    run.pcm.resize((chunkSize + 1) / 2);
    auto* bytes = reinterpret_cast<std::uint8_t*>(run.pcm.data());
    if (::lseek(inputFd, static_cast<off_t>(FirstSample * frameBytes), SEEK_SET) < 0)
      throw TLameException("Read Error");
    std::uint64_t bytesDone = 0;
    while (bytesDone != dataSize) {
      const std::uint64_t n = std::min(chunkSize, dataSize - bytesDone);
      if (common::ReadFull(inputFd, std::span(bytes, n)) != n) throw TLameException("Read Error");
      if (OnSamples)
        OnSamples(*this, {streamRate, static_cast<unsigned>(streamChannels), (n / 2) / streamChannels,
                          run.pcm.data()});
      std::uint32_t produced = 0;
      encoded(lib.beEncodeChunk(FStream, static_cast<std::uint32_t>(n / 2), run.pcm.data(),
                                run.outputBuffer.data(), &produced));
      writeOutput(produced, kWriteChunkError);
      bytesDone += n;
      if (OnProgress) OnProgress(*this, Percent(bytesDone, dataSize));
      if (FCancelRequest) return false;  // run releases the file; the partial MP3 stays
    }
  } else {
    // Decoded input goes in chunks of the library's samples-per-chunk count
    // in sample frames.
    const std::size_t chunkFrames = FSamplesPerChunk;
    const bool pcm16 = kind == input::AudioSource::Samples::Pcm16 && !OnFilter;
    const int libraryChannels = libraryMixes ? 2 : static_cast<int>(streamChannels);
    const input::Downmix mix(sourceChannels, run.source->Positions(), libraryChannels);
    const bool halve = pcm16 && libraryMixes;
    std::vector<float> mono;  // what OnSamples sees of two channels the library mixes
    if (pcm16) {
      run.pcm.resize(chunkFrames * sourceChannels);
      if (halve) run.left.resize(chunkFrames);
    } else {
      run.interleaved.resize(chunkFrames * sourceChannels);
      run.left.resize(chunkFrames);
      run.right.resize(chunkFrames);
    }
    const std::uint64_t total = partFrames;
    if (FirstSample != 0 && !run.source->Skip(FirstSample)) throw TLameException("Read Error");
    std::uint64_t done = 0;
    while (done != total) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunkFrames, total - done));
      const std::size_t got = pcm16 ? run.source->ReadPcm16(run.pcm.data(), want)
                                    : run.source->ReadFloat(run.interleaved.data(), want);
      // A decoder may run out before the length its header gave (a cut
      // FLAC): the audio ends there. A file that shrank is a read error.
      const bool ended = got < want;
      if (ended) {
        struct stat now {};
        if (::fstat(inputFd, &now) != 0 || static_cast<std::uint64_t>(now.st_size) < fileSize)
          throw TLameException("Read Error");
        if (got == 0) break;
      }
      std::uint32_t produced = 0;
      if (halve) {
        if (OnSamples) {
          HalveToFloat(run.pcm.data(), got, run.left.data());
          OnSamples(*this, {streamRate, 1, got, nullptr, run.left.data(), nullptr});
        }
        encoded(lib.beEncodeChunk(FStream, static_cast<std::uint32_t>(got * 2), run.pcm.data(),
                                  run.outputBuffer.data(), &produced));
      } else if (pcm16) {
        const std::size_t values = got * sourceChannels;
        if (OnSamples)
          OnSamples(*this, {streamRate, static_cast<unsigned>(streamChannels), got, run.pcm.data()});
        encoded(lib.beEncodeChunk(FStream, static_cast<std::uint32_t>(values), run.pcm.data(),
                                  run.outputBuffer.data(), &produced));
      } else {
        mix.Apply(run.interleaved.data(), got, run.left.data(), run.right.data());
        if (OnFilter) OnFilter(done, run.left.data(), libraryChannels == 2 ? run.right.data() : nullptr, got);
        if (OnSamples && libraryMixes) {
          mono.resize(got);
          for (std::size_t i = 0; i < got; ++i) mono[i] = 0.5f * (run.left[i] + run.right[i]);
          OnSamples(*this, {streamRate, 1, got, nullptr, mono.data(), nullptr});
        } else if (OnSamples) {
          OnSamples(*this, {streamRate, static_cast<unsigned>(streamChannels), got, nullptr, run.left.data(),
                            streamChannels == 2 ? run.right.data() : nullptr});
        }
        encoded(lib.beEncodeChunkFloatS16NI(FStream, static_cast<std::uint32_t>(got), run.left.data(),
                                            run.right.data(), run.outputBuffer.data(), &produced));
      }
      writeOutput(produced, kWriteChunkError);
      done += got;
      if (OnProgress) OnProgress(*this, ended ? std::uint16_t(100) : Percent(done, total));
      if (FCancelRequest) return false;  // run releases the file; the partial MP3 stays
      if (ended) break;
    }
  }

  if (!inRegions) {
    std::uint32_t flushed = 0;
    DeinitStream(run.outputBuffer.data(), flushed, false);
    writeOutput(flushed, kWriteFlushError);
  }

  run.ReleaseInput();
  if (!run.CloseOutput()) {
    const int err = errno;
    throw TLameException("cannot finish writing '" + outputName + "': " + common::ErrnoText(err), err);
  }
  // The library left the stream's first frame empty; a player reading the
  // file before it is filled sees an extra frame of silence (CBR) or a wrong
  // duration (VBR).
  if (infoFrame) {
    const std::uint32_t tagResult = lib.beWriteInfoTag(FStream, outputName.c_str());
    if (tagResult != abi::kResultOk)
      throw TLameException("cannot write the Info frame of '" + outputName +
                           "': beWriteInfoTag failed " + std::to_string(tagResult));
    // The library wrote region 0's frame; the joined stream's replaces it.
    if (inRegions) WriteJoinedInfo(outputName, LeadingBytes.size(), joined, frameSamples);
  }
  run.Release();

  if (OnEndFile) OnEndFile(*this, static_cast<std::uint16_t>(index), outputName);
  return true;
}

// --- TLameCoder: one file in regions ----------------------------------------

regions::RegionOutcome TLameCoder::EncodeInRegions(input::AudioSource& source, int inputFd, std::uint64_t fileSize,
                                                   int outputFd, std::size_t streamChannels,
                                                   std::uint32_t frameSamples) {
  const AudioInfo& info = source.Info();
  const std::size_t sourceChannels = info.channels;
  const input::Downmix mix(sourceChannels, source.Positions(), static_cast<int>(streamChannels));
  std::vector<float> interleaved;
  const std::uint64_t total = info.frames;
  std::uint64_t done = 0;
  bool ended = false;

  regions::RegionRun r;
  std::memcpy(&r.config, FConfig.data(), sizeof r.config);
  r.config.config.lame.writeVbrHeader = 0;
  r.firstStream = FStream;
  r.channels = static_cast<unsigned>(streamChannels);
  r.frameSamples = frameSamples;
  r.variableRate = FEnableVBR != 0;
  r.threads = RegionThreads;
  // The same reading as one stream's: what OnSamples sees is what is encoded.
  r.read = [&](float* left, float* right, std::size_t frames) -> std::size_t {
    if (ended) return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(frames, total - done));
    if (want == 0) return 0;
    interleaved.resize(want * sourceChannels);
    const std::size_t got = source.ReadFloat(interleaved.data(), want);
    if (got < want) {
      struct stat now {};
      if (::fstat(inputFd, &now) != 0 || static_cast<std::uint64_t>(now.st_size) < fileSize)
        throw TLameException("Read Error");
      ended = true;
    }
    mix.Apply(interleaved.data(), got, left, right);
    if (OnFilter) OnFilter(done, left, streamChannels == 2 ? right : nullptr, got);
    if (OnSamples && got > 0)
      OnSamples(*this, {info.sampleRate, static_cast<unsigned>(streamChannels), got, nullptr, left,
                        streamChannels == 2 ? right : nullptr});
    done += got;
    return got;
  };
  r.sink = [&](std::span<const std::uint8_t> bytes) {
    if (!common::WriteFull(outputFd, bytes)) {
      const int err = errno;
      throw TLameException(kWriteChunkError, err);
    }
  };
  r.progress = [&](std::uint64_t joined) {
    if (OnProgress) OnProgress(*this, Percent(std::min(joined, total), total));
    return !FCancelRequest;
  };
  try {
    return regions::EncodeRegions(r);
  } catch (const TLameException&) {
    throw;
  } catch (const std::exception& error) {
    throw TLameException(error.what());
  }
}

void TLameCoder::WriteJoinedInfo(const std::string& outputName, std::size_t offset,
                                 const regions::RegionOutcome& joined, std::uint32_t frameSamples) {
  const auto failed = [&](int err) {
    throw TLameException("cannot write the Info frame of '" + outputName + "': " + common::ErrnoText(err), err);
  };
  common::UniqueFd file = common::OpenFile(outputName, O_RDWR);
  if (!file.IsOpen()) failed(errno);
  std::vector<std::uint8_t> frame(joined.infoBytes);
  if (::lseek(file.Get(), static_cast<off_t>(offset), SEEK_SET) < 0) failed(errno);
  const auto got = common::ReadFull(file.Get(), frame);
  if (!got || *got != frame.size()) failed(got ? EIO : errno);
  const auto info = regions::JoinedInfoFrame(frame, joined, frameSamples);
  if (!info || info->size() != frame.size())
    throw TLameException("cannot write the Info frame of '" + outputName + "': the library's frame is unreadable");
  if (::lseek(file.Get(), static_cast<off_t>(offset), SEEK_SET) < 0 || !common::WriteFull(file.Get(), *info))
    failed(errno);
  if (!file.Close()) failed(errno);
}

}  // namespace encoder
