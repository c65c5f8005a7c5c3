// One long file on several cores: the audio is cut into regions at fixed
// frame positions (every kRegionFrames frames, whatever the number of cores),
// each region is encoded by a fresh encoder stream of the same settings, and
// their frames are joined into one stream with one Info frame.
//
// A region starts PreRollFrames frames early and ends kPostRollFrames late;
// those frames are dropped. Its first sample sits on a frame boundary, so the
// encoder, whose delay is the same in every stream, lays its frames on the
// same grid as one stream over the whole file would: region r's kept frames
// are frames [r * kRegionFrames, (r + 1) * kRegionFrames) of the result.
//
// The bit reservoir is kept across the joins (without it a constant rate
// loses half a dB of SNR, a variable one grows by several per cent): the
// first kept frame of a region may begin its audio in the dropped pre-roll
// frames, and those bytes are moved into the unused end of the previous
// region's last frames. Where they do not fit, the region's audio is moved
// later in its own frames by what is missing (the frames' audio is the same,
// only where it lies changes); where a frame has no room for that, a
// variable-rate stream gives the previous region's last frame the next
// higher bit rate until they fit; where that is no way either, the region
// is encoded again from the other pre-roll (see PreRollFrames), whose
// reservoir at the join differs, and last without the reservoir, whose
// first frame then needs no room.
// That last resort costs the region's quality (a constant rate's transients
// there lose up to 10 dB against one stream): it is rare.
//
// The output bytes depend on the audio and the settings only: never on the
// number of threads, the timing or the machine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "encoder/detail/EncoderAbi.h"

namespace encoder::regions {

inline constexpr std::uint32_t kRegionFrames = 512;
// The encoder's state is rebuilt within the pre-roll. A variable rate's is
// after two frames: its regions decode exactly as one stream. A constant
// rate's bit reservoir fills over many more: started two frames early, a
// region's reservoir holds little where one stream's is full, and its first
// frames lose up to 3 dB; started 32 frames early, it comes within a few
// bytes of one stream's (the join then only moves audio by those bytes).
inline constexpr std::uint32_t kShortPreRollFrames = 2;
inline constexpr std::uint32_t kLongPreRollFrames = 32;
constexpr std::uint32_t PreRollFrames(bool variableRate) {
  return variableRate ? kShortPreRollFrames : kLongPreRollFrames;
}
inline constexpr std::uint32_t kPostRollFrames = 2;
// Shorter files are encoded by one stream: with fewer regions than this the
// threads would mostly wait on the last, shorter one.
inline constexpr std::uint32_t kMinRegions = 4;

// One Layer III frame of a stream.
struct Frame {
  std::size_t offset = 0;  // in the stream's bytes
  std::size_t size = 0;
  std::size_t dataStart = 0;  // the main data area's start, from the frame's start
  std::uint32_t mainDataBegin = 0;  // bytes of this frame's audio held by earlier frames
  std::size_t mainBytes = 0;        // bytes of audio (part2_3 lengths, rounded up)
  std::size_t DataBytes() const { return size - dataStart; }
};

// The Layer III frames of an MP3 byte stream with nothing else in it; nothing
// when the bytes are no such stream (a lost sync, a cut frame).
std::optional<std::vector<Frame>> ScanFrames(std::span<const std::uint8_t> bytes);

// Rewrites a frame's bit-rate index (the frame's length follows) and its
// side information's CRC where it has one; the bytes added at the end are
// zero. False when the rate is no legal one or the frame would shrink.
bool Widen(std::vector<std::uint8_t>& frame, unsigned bitrateIndex);

// A region's stream as its encoder wrote it, and which of its frames are kept.
struct RegionStream {
  std::vector<std::uint8_t> bytes;
  std::vector<Frame> frames;
  std::size_t first = 0;  // the first kept frame
  std::size_t count = 0;  // frames kept
};

// The region with its kept frames' audio moved `by` bytes later in the
// stream, so that its first kept frame keeps `by` bytes fewer in the frames
// before it. The move shrinks over the bytes no frame uses (the encoder's
// stuffing) and what is left of it takes room from the region's end.
// Nothing when a frame's audio would then begin after its own side
// information, or the last one's would pass the region's end.
std::optional<RegionStream> Delayed(const RegionStream& region, std::size_t by);

// Joins the regions' kept frames in order and hands the finished bytes to
// the sink; the last region's frames are held until the next one is joined
// (its end may still take bytes) or Finish.
class Joiner {
 public:
  using Sink = std::function<void(std::span<const std::uint8_t>)>;
  // variableRate: the last frame of a region may take a higher bit rate.
  Joiner(Sink sink, bool variableRate) : sink_(std::move(sink)), variableRate_(variableRate) {}

  // Where the region's first frame needs more of the reservoir than the
  // previous region's end has unused, its audio is moved later (Delayed);
  // where that cannot be, a variable rate widens that end. False (and
  // nothing changed) when neither gives room: encode it again without the
  // reservoir.
  bool Add(const RegionStream& region);
  void Finish();

  // The joined stream: frame count, bytes, its CRC as the Info frame keeps
  // it, each frame's length (for the seek table) and the frames that took
  // a higher rate.
  std::uint32_t Frames() const { return static_cast<std::uint32_t>(sizes_.size()); }
  std::uint64_t Bytes() const { return bytes_; }
  std::uint16_t Crc() const { return crc_; }
  const std::vector<std::uint32_t>& FrameSizes() const { return sizes_; }
  unsigned Widened() const { return widened_; }
  unsigned Moved() const { return moved_; }

 private:
  void Emit(std::span<const std::uint8_t> bytes);

  Sink sink_;
  bool variableRate_;
  std::vector<std::uint8_t> tail_;      // the last region's kept frames
  std::vector<Frame> tailFrames_;       // offsets within tail_
  std::vector<std::uint32_t> sizes_;
  std::uint64_t bytes_ = 0;
  std::uint16_t crc_ = 0;
  unsigned widened_ = 0;
  unsigned moved_ = 0;
};

// The Info frame's seek table for frames of these lengths: for each percent
// of the time, the share of the bytes before it, in 1/256.
std::array<std::uint8_t, 100> VariableRateToc(const std::vector<std::uint32_t>& sizes);

// One file's region encoding. The caller reads the source in order (read
// fills left, and right for two channels, in the 16-bit range and returns
// the frames it gave, 0 at the end); progress, called after every read and
// while waiting, returns false to stop.
struct RegionRun {
  abi::BE_CONFIG config{};            // every region stream's settings, no Info frame
  abi::StreamHandle firstStream = 0;  // region 0's stream, open, its Info frame's stand-in first
  unsigned channels = 2;
  std::uint32_t frameSamples = 1152;  // 576 for MPEG-2
  bool variableRate = false;
  unsigned threads = 1;
  std::function<std::size_t(float* left, float* right, std::size_t frames)> read;
  Joiner::Sink sink;
  std::function<bool(std::uint64_t samplesJoined)> progress;
};

struct RegionOutcome {
  bool cancelled = false;
  std::uint64_t samples = 0;        // read from the source
  std::size_t infoBytes = 0;        // the Info frame's stand-in, written first
  std::uint32_t frames = 0;         // audio frames, the Info frame not counted
  std::uint64_t audioBytes = 0;
  std::uint16_t audioCrc = 0;
  std::vector<std::uint32_t> frameSizes;
  unsigned regions = 0, widened = 0, moved = 0;
  unsigned restarted = 0;   // encoded again from the other pre-roll to be joined
  unsigned reencoded = 0;   // encoded again without the reservoir
};

// Encodes and joins; throws std::runtime_error when the library fails.
RegionOutcome EncodeRegions(const RegionRun& run);

// The sample rate of the frames a stream of these settings writes, read
// from a short stream of silence: where the library picks the rate (from
// the bit rate), only its frames tell. Nothing when the library fails.
std::optional<std::uint32_t> StreamFrameRate(const abi::BE_CONFIG& config, unsigned channels);

// The joined stream's Info frame, from the one region 0's stream wrote:
// frame and byte counts, seek table, padding for the exact length, CRCs.
// Nothing when that frame cannot be read.
std::optional<std::vector<std::uint8_t>> JoinedInfoFrame(std::span<const std::uint8_t> firstRegionInfo,
                                                         const RegionOutcome& joined, std::uint32_t frameSamples);

}  // namespace encoder::regions
