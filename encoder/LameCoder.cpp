#include "encoder/LameCoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "common/Paths.h"
#include "encoder/detail/Entries.h"
#include "encoder/detail/WavLayout.h"

namespace encoder {

static_assert(sizeof(abi::BE_CONFIG) == kConfigRecordSize);
static_assert(sizeof(abi::BE_VERSION) == kVersionRecordSize);
// The library takes 16-bit samples in the machine's order; WAV stores them
// little-endian, and the bytes go from the file to the library unconverted.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr std::int32_t kStructVersion = 1;

std::string ErrnoText() { return std::strerror(errno); }

// An open file descriptor; closes on every way out. Close() reports whether
// the kernel accepted everything written, which the destructor cannot.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { Reset(); }

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  bool Close() {
    if (fd_ < 0) return true;
    return ::close(std::exchange(fd_, -1)) == 0;
  }
  void Reset() { Close(); }

 private:
  int fd_ = -1;
};

// Reads until n bytes are in or the file ends; returns the count read.
std::size_t ReadFull(int fd, std::uint8_t* dest, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::read(fd, dest + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

std::size_t PreadFull(int fd, std::uint64_t offset, std::span<std::uint8_t> dest) {
  std::size_t done = 0;
  while (done < dest.size()) {
    const ssize_t r = ::pread(fd, dest.data() + done, dest.size() - done,
                              static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

std::size_t WriteFull(int fd, const std::uint8_t* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::write(fd, data + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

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

// A stereo chunk becomes mono in place, (L + R) / 2 per frame, the way the
// library itself would mix two input channels down; returns the frame count.
std::size_t DownmixInPlace(std::int16_t* samples, std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) {
    samples[i] = static_cast<std::int16_t>((int(samples[2 * i]) + int(samples[2 * i + 1])) / 2);
  }
  return frames;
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
  Quality = source.Quality;
  Private = source.Private;
  CRC = source.CRC;
  Copyright = source.Copyright;
  Original = source.Original;
  WriteVBRHeader = source.WriteVBRHeader;
  FEnableVBR = source.FEnableVBR;
  VBRQuality = source.VBRQuality;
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
  return InitStreamFor(format, SampleRate, Mode);
}

std::uint32_t TLameCoder::InitStreamFor(std::int32_t format, std::uint32_t sampleRate,
                                        TLameMode mode) {
  abi::BE_CONFIG config;
  std::memcpy(&config, FConfig.data(), sizeof config);
  if (format == static_cast<std::int32_t>(abi::kFormatLame)) {
    abi::LameConfig& c = config.config.lame;
    config.format = abi::kFormatLame;
    c.structVersion = kStructVersion;
    c.structSize = sizeof(abi::BE_CONFIG);
    c.sampleRate = sampleRate;
    c.resampleRate = 0;
    c.mode = ModeCode(mode);
    c.bitrate = Bitrate;
    c.maxBitrate = MaxBitrate;
    c.preset = static_cast<std::int32_t>(Quality);
    c.mpegVersion = FMPEGVersion;
    c.psyModel = 0;
    c.emphasis = 0;
    c.privateBit = Private;
    c.crc = CRC;
    c.copyright = Copyright;
    c.original = Original;
    c.writeVbrHeader = WriteVBRHeader;
    c.enableVbr = FEnableVBR;
    c.vbrQuality = VBRQuality;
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
// a fixed order (input buffer, input file, output file, encoder stream, output
// buffer) on every way out; the destructor calls it for the ways that throw.
// Releasing never deletes the output.
class FileRun {
 public:
  explicit FileRun(TLameCoder& coder) : coder_(coder) {}
  FileRun(const FileRun&) = delete;
  FileRun& operator=(const FileRun&) = delete;
  ~FileRun() { Release(); }

  Fd input;
  Fd output;
  bool streamOpen = false;
  std::vector<std::int16_t> inputBuffer;
  std::vector<std::uint8_t> outputBuffer;

  // Closes the output and reports whether all its bytes reached the file.
  bool CloseOutput() { return output.Close(); }

  void Release() {
    inputBuffer = {};
    input.Reset();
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
  run.input = Fd(::open(inputName.c_str(), O_RDONLY | O_CLOEXEC));
  if (!run.input.IsOpen())
    throw TLameException("cannot open '" + inputName + "' for reading: " + ErrnoText());
  struct stat inputStat {};
  if (::fstat(run.input.Get(), &inputStat) != 0)
    throw TLameException("cannot read '" + inputName + "': " + ErrnoText());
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
  const detail::WavLayout wav = detail::ReadWavLayout(
      [inputFd](std::uint64_t offset, std::span<std::uint8_t> dest) {
        return PreadFull(inputFd, offset, dest);
      },
      fileSize, inputName);

  // A WAV tells the stream its own rate and channel count; raw PCM goes by
  // SampleRate and Mode. A mono stream is all the library gets from a mono
  // WAV, or from a stereo WAV in MONO mode once it is mixed down here.
  std::uint32_t streamRate = SampleRate;
  TLameMode streamMode = Mode;
  std::uint64_t dataOffset = 0;
  std::uint64_t dataSize = fileSize;
  bool downmix = false;
  if (wav.isWave) {
    streamRate = wav.sampleRate;
    if (wav.channels == 1) streamMode = TLameMode::MONO;
    downmix = wav.channels == 2 && Mode == TLameMode::MONO;
    dataOffset = wav.dataOffset;
    dataSize = wav.dataSize;
  }

  const std::uint32_t initResult = InitStreamFor(static_cast<std::int32_t>(abi::kFormatLame),
                                                 streamRate, streamMode);
  if (initResult != abi::kResultOk)
    throw TLameException("cannot start encoding '" + inputName + "' (" + std::to_string(streamRate) +
                         " Hz, " + ModeName(streamMode) + ", " + std::to_string(Bitrate) +
                         " kbit/s, " + VersionName(FMPEGVersion) + "): beInitStream failed " +
                         std::to_string(initResult));
  run.streamOpen = true;
  if (FSamplesPerChunk == 0)
    throw TLameException("cannot encode '" + inputName +
                         "': the encoder library asks for 0 samples per chunk");

  // The library is handed chunks of its samples-per-chunk count in sample
  // frames of the input (its size in values for raw PCM), as it expects.
  std::uint64_t chunkSize;
  if (wav.isWave) {
    chunkSize = std::uint64_t(FSamplesPerChunk) * wav.blockAlign;
  } else {
    chunkSize = Mode == TLameMode::MONO ? FSamplesPerChunk : 2 * std::uint64_t(FSamplesPerChunk);
  }

  run.outputBuffer.resize(FOutputBufferSize);
  if (OnBeginFile) OnBeginFile(*this, static_cast<std::uint16_t>(index), inputName);

  run.output = Fd(::open(outputName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!run.output.IsOpen())
    throw TLameException("cannot create '" + outputName + "': " + ErrnoText());
  if (::lseek(run.input.Get(), static_cast<off_t>(dataOffset), SEEK_SET) < 0)
    throw TLameException("Read Error");

  run.inputBuffer.resize((chunkSize + 1) / 2);
  auto* inputBytes = reinterpret_cast<std::uint8_t*>(run.inputBuffer.data());
  abi::beEncodeChunk_t* beEncodeChunk = detail::LameDLL().beEncodeChunk;
  if (!beEncodeChunk) throw TLameException("the MP3 encoder library has no beEncodeChunk");

  std::uint64_t bytesDone = 0;
  while (bytesDone != dataSize) {
    const std::uint64_t n = std::min(chunkSize, dataSize - bytesDone);
    if (ReadFull(run.input.Get(), inputBytes, n) != n) throw TLameException("Read Error");

    std::uint64_t values = n / 2;
    if (downmix) values = DownmixInPlace(run.inputBuffer.data(), n / 4);
    std::uint32_t produced = 0;
    const std::uint32_t result = beEncodeChunk(FStream, static_cast<std::uint32_t>(values),
                                               run.inputBuffer.data(), run.outputBuffer.data(),
                                               &produced);
    if (result != abi::kResultOk) throw TLameException("beEncodeChunk failed " + std::to_string(result));
    if (produced > run.outputBuffer.size())
      throw TLameException("beEncodeChunk reported " + std::to_string(produced) +
                           " bytes for a buffer of " + std::to_string(run.outputBuffer.size()));
    if (WriteFull(run.output.Get(), run.outputBuffer.data(), produced) != produced)
      throw TLameException("Write Error");

    bytesDone += n;
    const auto percent = static_cast<std::uint16_t>(
        std::trunc(static_cast<double>(bytesDone) / static_cast<double>(dataSize) * 100.0));
    if (OnProgress) OnProgress(*this, percent);
    if (FCancelRequest) return false;  // run releases the file; the partial MP3 stays
  }

  std::uint32_t flushed = 0;
  DeinitStream(run.outputBuffer.data(), flushed, false);
  if (flushed > run.outputBuffer.size())
    throw TLameException("beDeinitStream reported " + std::to_string(flushed) +
                         " bytes for a buffer of " + std::to_string(run.outputBuffer.size()));
  if (WriteFull(run.output.Get(), run.outputBuffer.data(), flushed) != flushed)
    throw TLameException("Write error");

  run.inputBuffer = {};
  run.input.Reset();
  if (!run.CloseOutput())
    throw TLameException("cannot finish writing '" + outputName + "': " + ErrnoText());
  // The library left an empty VBR/Info frame at the start of the stream; a
  // player reading the file before it is filled sees a wrong duration (VBR)
  // or an extra frame of silence.
  if (WriteVBRHeader != 0) {
    if (abi::beWriteInfoTag_t* beWriteInfoTag = detail::LameDLL().beWriteInfoTag) {
      const std::uint32_t tagResult = beWriteInfoTag(FStream, outputName.c_str());
      if (tagResult != abi::kResultOk)
        throw TLameException("cannot write the VBR header of '" + outputName +
                             "': beWriteInfoTag failed " + std::to_string(tagResult));
    }
  }
  run.Release();

  if (OnEndFile) OnEndFile(*this, static_cast<std::uint16_t>(index), outputName);
  return true;
}

}  // namespace encoder
