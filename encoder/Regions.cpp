/*
 * Encodes one long source as overlapping regions on several threads and joins their MP3 streams
 * into one. The calling thread reads samples, copies them into each region they belong to, queues
 * full regions for the workers and joins finished ones in source order. Layer III frames may keep
 * audio data in earlier frames (the bit reservoir), so a cut is valid only when the bytes a
 * region's first kept frame points back to are placed at the end of the region before it.
 * Scanning, Delayed, Widen and Joiner exist for that step; JoinedInfoFrame then describes the
 * whole stream.
 */
#include "encoder/Regions.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "encoder/detail/Entries.h"
#include "encoder/shim/InfoFrame.h"

namespace encoder::regions {
namespace {

// ISO 11172-3 / 13818-3 Layer III tables.
constexpr std::uint32_t kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
// Indexed by the header's four-bit rate field. Entry 0 is the free format, whose size the header
// does not tell, so ReadHeader refuses it.
constexpr std::uint32_t kKbps1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr std::uint32_t kKbps2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

struct Header {
  bool mpeg1 = true, crc = false, mono = false;
  unsigned bitrateIndex = 0;
  std::uint32_t rate = 0;
  bool padding = false;
  // Frame size in bytes at another bit rate but with this header's sample rate and padding. The
  // division rounds down: 128 kbit/s at 44100 Hz gives 417, or 418 with the padding byte.
  std::size_t SizeAt(unsigned index) const {
    const std::uint32_t kbps = (mpeg1 ? kKbps1 : kKbps2)[index];
    return (mpeg1 ? 144000u : 72000u) * kbps / rate + (padding ? 1 : 0);
  }
  // A protected frame has a two-byte CRC between its four header bytes and the side information.
  std::size_t SideStart() const { return crc ? 6 : 4; }
  std::size_t SideBytes() const { return mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17); }
};

// Reads four bytes without a length check, so the caller must have them. Refuses whatever has no
// computable frame size or is not Layer III.
std::optional<Header> ReadHeader(const std::uint8_t* p) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
  const unsigned version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3;
  if (version == 1 || layer != 1) return std::nullopt;  // reserved; not Layer III
  Header h;
  h.mpeg1 = version == 3;
  h.crc = (p[1] & 1) == 0;
  h.bitrateIndex = p[2] >> 4;
  const unsigned rateIndex = (p[2] >> 2) & 3;
  if (h.bitrateIndex == 0 || h.bitrateIndex == 15 || rateIndex == 3) return std::nullopt;
  // Version code 3 is MPEG-1, 2 is MPEG-2 and 0 is MPEG-2.5; the last two share every other size
  // rule here.
  h.rate = kRates[version == 3 ? 0 : version == 2 ? 1 : 2][rateIndex];
  h.padding = ((p[2] >> 1) & 1) != 0;
  h.mono = (p[3] >> 6) == 3;
  return h;
}

// Reads n bits, highest first, from bit offset at: offset 0 with n = 9 takes the whole first byte
// and the top bit of the second. The result holds at most 32 bits.
std::uint32_t Bits(const std::uint8_t* p, std::size_t at, unsigned n) {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i, ++at) v = v << 1 | ((p[at / 8] >> (7 - at % 8)) & 1);
  return v;
}

// Offsets (in buf) of the last n main-data bytes of frames [begin, end), in
// stream order; fewer when the frames hold fewer.
std::vector<std::size_t> LastDataBytes(const std::vector<Frame>& frames, std::size_t begin, std::size_t end,
                                       std::size_t n) {
  std::vector<std::size_t> at;
  for (std::size_t f = end; f > begin && at.size() < n; --f) {
    const Frame& fr = frames[f - 1];
    // Headers and side information are stepped over, because the reservoir runs through the data
    // areas as if they lay end to end.
    for (std::size_t i = fr.size; i > fr.dataStart && at.size() < n; --i) at.push_back(fr.offset + i - 1);
  }
  std::reverse(at.begin(), at.end());
  return at;
}

// Bytes at the end of these frames that no frame's audio uses.
std::size_t FreeAtEnd(const std::vector<Frame>& frames) {
  std::size_t data = 0;
  for (const Frame& f : frames) data += f.DataBytes();
  const Frame& last = frames.back();
  const std::size_t lastStart = data - last.DataBytes();
  // With two frames of 400 data bytes, the last starting 100 bytes back and holding 350, the audio
  // ends at 400 - 100 + 350 = 650 of 800 and 150 bytes are free. The min handles a pointer that
  // reaches before these frames; the free space then comes out too small, not too large.
  const std::size_t used = lastStart + last.mainBytes - std::min<std::size_t>(last.mainDataBegin, lastStart);
  return data > used ? data - used : 0;
}

}  // namespace

// Frames must follow one another from the first byte to the last; a stray byte or a cut frame
// fails the whole scan. Empty input gives an empty list.
std::optional<std::vector<Frame>> ScanFrames(std::span<const std::uint8_t> bytes) {
  std::vector<Frame> frames;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (bytes.size() - pos < 4) return std::nullopt;
    const auto h = ReadHeader(bytes.data() + pos);
    if (!h) return std::nullopt;
    Frame f;
    f.offset = pos;
    f.size = h->SizeAt(h->bitrateIndex);
    f.dataStart = h->SideStart() + h->SideBytes();
    // A frame smaller than its own header and side information would make the data area's length
    // wrap around.
    if (f.size < f.dataStart || bytes.size() - pos < f.size) return std::nullopt;
    const std::uint8_t* side = bytes.data() + pos + h->SideStart();
    // main_data_begin, the private bits, scfsi (MPEG-1), then per granule and
    // channel a record that opens with its part2_3_length.
    const unsigned channels = h->mono ? 1 : 2;
    f.mainDataBegin = Bits(side, 0, h->mpeg1 ? 9 : 8);
    // Bit offset of the first granule record. The layout adds up to the side information's size:
    // MPEG-1 stereo is 20 + 4 * 59 = 256 bits, 32 bytes; MPEG-2 mono is 9 + 63 = 72 bits, 9 bytes.
    const std::size_t first = h->mpeg1 ? (h->mono ? 18 : 20) : (h->mono ? 9 : 10);
    const unsigned records = (h->mpeg1 ? 2 : 1) * channels, recordBits = h->mpeg1 ? 59 : 63;
    std::size_t bits = 0;
    for (unsigned i = 0; i < records; ++i) bits += Bits(side, first + i * recordBits, 12);
    // Each frame's main data starts on a byte boundary, so the bit sum is rounded up. Ancillary
    // data behind the audio is not counted and therefore passes for unused space.
    f.mainBytes = (bits + 7) / 8;
    frames.push_back(f);
    pos += f.size;
  }
  return frames;
}

// Gives one frame a higher bit rate and fills the added data area with zeros, leaving the audio as
// it was. From 128 to 160 kbit/s at 44100 Hz a frame grows from 417 to 522 bytes. Returns false,
// with the frame unchanged, for an index out of range or one that would shrink it.
bool Widen(std::vector<std::uint8_t>& frame, unsigned bitrateIndex) {
  if (frame.size() < 4 || bitrateIndex == 0 || bitrateIndex > 14) return false;
  const auto h = ReadHeader(frame.data());
  if (!h || h->SizeAt(bitrateIndex) < frame.size()) return false;
  // The rate index is the upper half of the third byte; the lower half keeps the sample rate,
  // padding and private bits.
  frame[2] = static_cast<std::uint8_t>(bitrateIndex << 4 | (frame[2] & 0x0F));
  frame.resize(h->SizeAt(bitrateIndex), 0);
  // The CRC covers the header's last two bytes as well as the side information, so the new rate
  // index makes the old value wrong.
  if (h->crc) {
    const std::uint16_t crc = shim::SideInfoCrc(frame, h->SideStart() + h->SideBytes());
    frame[4] = static_cast<std::uint8_t>(crc >> 8);
    frame[5] = static_cast<std::uint8_t>(crc);
  }
  return true;
}

// Moves the audio data of the region's first kept frames later, so that the first one reaches back
// by fewer bytes. Unused gaps between frames absorb the move: with by = 50 and a gap of 20 before
// the second frame, the shifts are 50, then 30, and frames after enough gaps stay put. Returns
// nothing when the data cannot move that far; the given region is not changed.
std::optional<RegionStream> Delayed(const RegionStream& region, std::size_t by) {
  const std::size_t end = region.first + region.count;
  const std::vector<Frame>& frames = region.frames;
  // Positions in the frames' data areas laid end to end, and the byte each
  // one is in the stream.
  std::vector<std::size_t> areaAt(end + 1, 0), byteAt;
  for (std::size_t k = 0; k < end; ++k) {
    areaAt[k + 1] = areaAt[k] + frames[k].DataBytes();
    for (std::size_t i = frames[k].dataStart; i < frames[k].size; ++i) byteAt.push_back(frames[k].offset + i);
  }
  std::vector<std::size_t> from(end), shift(end);
  std::size_t left = by;
  for (std::size_t k = region.first; k < end; ++k) {
    const Frame& f = frames[k];
    if (f.mainDataBegin > areaAt[k]) return std::nullopt;
    from[k] = areaAt[k] - f.mainDataBegin;
    if (k > region.first) {
      const std::size_t previousEnd = from[k - 1] + frames[k - 1].mainBytes;
      const std::size_t unused = from[k] > previousEnd ? from[k] - previousEnd : 0;
      left = left > unused ? left - unused : 0;
    }
    // A frame's data may start no later than its own data area, so the shift cannot exceed its
    // back pointer.
    if (left > f.mainDataBegin) return std::nullopt;
    shift[k] = left;
  }
  // The last frame's data must still end inside the region, as no later frame of it could take the
  // overflow.
  if (from[end - 1] + shift[end - 1] + frames[end - 1].mainBytes > areaAt[end]) return std::nullopt;

  RegionStream out = region;
  const std::size_t start = from[region.first] + shift[region.first];
  // Clears the range first, so vacated bytes do not keep old audio. The copies below read from the
  // untouched region, which makes overlapping moves harmless. Bytes that land in dropped frames
  // matter too, because Add takes the reservoir from there.
  for (std::size_t at = start; at < areaAt[end]; ++at) out.bytes[byteAt[at]] = 0;
  for (std::size_t k = region.first; k < end; ++k) {
    for (std::size_t i = 0; i < frames[k].mainBytes; ++i)
      out.bytes[byteAt[from[k] + shift[k] + i]] = region.bytes[byteAt[from[k] + i]];
    Frame& f = out.frames[k];
    f.mainDataBegin -= static_cast<std::uint32_t>(shift[k]);
    std::uint8_t* p = out.bytes.data() + f.offset;
    const auto h = ReadHeader(p);
    std::uint8_t* side = p + h->SideStart();
    // main_data_begin opens the side information: 9 bits, or 8 for MPEG-2.
    if (h->mpeg1) {
      // The nine-bit value straddles two bytes: 301 is stored as 150 and a set top bit, and the
      // second byte's other seven bits belong to other fields.
      side[0] = static_cast<std::uint8_t>(f.mainDataBegin >> 1);
      side[1] = static_cast<std::uint8_t>((side[1] & 0x7F) | (f.mainDataBegin & 1) << 7);
    } else {
      side[0] = static_cast<std::uint8_t>(f.mainDataBegin);
    }
    if (h->crc) {
      const std::uint16_t crc = shim::SideInfoCrc(std::span(p, f.size), h->SideStart() + h->SideBytes());
      p[4] = static_cast<std::uint8_t>(crc >> 8);
      p[5] = static_cast<std::uint8_t>(crc);
    }
  }
  return out;
}

// Appends a region's kept frames but holds them back as the tail, since the next region's
// reservoir bytes must still be written into them; the tail before it goes out. False means that
// nothing was changed, so the caller can offer another encoding of the same region.
bool Joiner::Add(const RegionStream& region) {
  const std::size_t end = region.first + region.count;
  if (region.count == 0 || end > region.frames.size()) throw std::runtime_error("a region has no frames to keep");
  const std::uint32_t need = region.frames[region.first].mainDataBegin;
  if (!tailFrames_.empty()) {
    const std::size_t free = FreeAtEnd(tailFrames_);
    std::vector<std::uint8_t> widened;
    if (need > free) {
      // Moving the audio comes first, as it adds no bytes. With need 300 and free 180 the region
      // is delayed by 120, and the nested call then finds that 180 fits exactly.
      if (const auto moved = Delayed(region, need - free)) {
        const bool joined = Add(*moved);
        if (joined) ++moved_;
        return joined;
      }
      // Raising one frame's bit rate is allowed only in a variable-rate stream.
      if (!variableRate_) return false;
      const Frame& last = tailFrames_.back();
      const auto h = ReadHeader(tail_.data() + last.offset);
      // Looks for the lowest rate that makes enough room. With 100 bytes free, 180 needed and a
      // last frame of 417 bytes at 128 kbit/s, 160 kbit/s adds 105 and suffices. The widening is
      // done on a copy, because the check below can still refuse the region.
      unsigned index = h->bitrateIndex + 1;
      while (index <= 14 && free + (h->SizeAt(index) - last.size) < need) ++index;
      if (index > 14) return false;
      widened.assign(tail_.begin() + static_cast<std::ptrdiff_t>(last.offset), tail_.end());
      Widen(widened, index);
    }
    const std::vector<std::size_t> from = LastDataBytes(region.frames, 0, region.first, need);
    if (from.size() < need) return false;  // the reservoir points before the stream: start again without it
    if (!widened.empty()) {
      tail_.resize(tailFrames_.back().offset);
      tail_.insert(tail_.end(), widened.begin(), widened.end());
      tailFrames_.back().size = widened.size();
      ++widened_;
    }
    // Looked up after the widening, which moves the end of the data. The bytes must be the very
    // last ones, because a decoder counts back from the next frame.
    const std::vector<std::size_t> to = LastDataBytes(tailFrames_, 0, tailFrames_.size(), need);
    for (std::size_t i = 0; i < need; ++i) tail_[to[i]] = region.bytes[from[i]];
    Emit(tail_);
  }
  const Frame& first = region.frames[region.first];
  const Frame& last = region.frames[end - 1];
  tail_.assign(region.bytes.begin() + static_cast<std::ptrdiff_t>(first.offset),
               region.bytes.begin() + static_cast<std::ptrdiff_t>(last.offset + last.size));
  tailFrames_.assign(region.frames.begin() + static_cast<std::ptrdiff_t>(region.first),
                     region.frames.begin() + static_cast<std::ptrdiff_t>(end));
  // Offsets counted from the region's stream become offsets into tail_, which starts at the first
  // kept frame.
  for (Frame& f : tailFrames_) f.offset -= first.offset;
  return true;
}

// Records the sizes from tailFrames_, so it must run while that list still describes the bytes
// passed in.
void Joiner::Emit(std::span<const std::uint8_t> bytes) {
  for (const Frame& f : tailFrames_) sizes_.push_back(static_cast<std::uint32_t>(f.size));
  bytes_ += bytes.size();
  crc_ = shim::LameCrc(crc_, bytes);
  sink_(bytes);
}

// Writes the region still held back; without this call the stream would lack its last region.
void Joiner::Finish() {
  if (tailFrames_.empty()) return;
  Emit(tail_);
  tail_.clear();
  tailFrames_.clear();
}

// Entry i is the share of bytes, in 256ths, that lies before the frame at i percent of the stream.
// For two frames of 100 and 300 bytes, entries 0 to 49 are 0 and the rest are 256 * 100 / 400 =
// 64. The wanted frame never goes backwards, so one running sum serves all entries.
std::array<std::uint8_t, 100> VariableRateToc(const std::vector<std::uint32_t>& sizes) {
  std::array<std::uint8_t, 100> toc{};
  std::uint64_t total = 0;
  for (std::uint32_t s : sizes) total += s;
  if (sizes.empty() || total == 0) return toc;
  std::uint64_t before = 0;
  std::size_t frame = 0;
  for (std::size_t i = 0; i < toc.size(); ++i) {
    const std::size_t want = i * sizes.size() / toc.size();
    while (frame < want) before += sizes[frame++];
    toc[i] = static_cast<std::uint8_t>(std::min<std::uint64_t>(255, 256 * before / total));
  }
  return toc;
}

namespace {

// One region on its way: its samples, then its stream.
struct Pending {
  std::uint32_t index = 0;
  std::uint64_t start = 0, end = 0;  // source samples fed to its encoder
  std::vector<float> left, right;
  bool last = false;
  // Written and read under the mutex. The worker stores stream and error before setting it, so the
  // joining thread may use both without the lock once it has seen true.
  bool done = false;
  RegionStream stream;
  std::exception_ptr error;
};

[[noreturn]] void LibraryFailed(const char* call, std::uint32_t result) {
  throw std::runtime_error(std::string(call) + " failed " + std::to_string(result) + " in a region");
}

// Encodes one region's samples into its stream and marks the frames kept:
// the pre-roll's (and region 0's Info frame stand-in) are dropped, and a
// region other than the last keeps exactly kRegionFrames. Its samples begin
// the long pre-roll early; a shorter preRoll starts the encoder later.
void EncodeRegion(const RegionRun& run, const abi::BE_CONFIG& config, Pending& p, std::uint32_t preRoll,
                  const std::atomic<bool>& abort) {
  const detail::LameEntries& lib = detail::LameDLL();
  if (!lib.beInitStream || !lib.beEncodeChunkFloatS16NI || !lib.beDeinitStream || !lib.beCloseStream)
    throw std::runtime_error("the MP3 encoder library is not loaded");
  abi::StreamHandle stream = p.index == 0 ? run.firstStream : 0;
  std::uint32_t chunk = 0, bufferSize = 0;
  if (stream == 0) {
    // The configuration is shared by all workers and beInitStream takes a writable pointer, so
    // each stream gets its own copy.
    abi::BE_CONFIG copy = config;
    if (const std::uint32_t r = lib.beInitStream(&copy, &chunk, &bufferSize, &stream); r != abi::kResultOk)
      LibraryFailed("beInitStream", r);
  }
  // Region 0's stream belongs to the caller, which closes it.
  struct Closer {
    const detail::LameEntries& lib;
    abi::StreamHandle stream;
    bool own;
    ~Closer() {
      if (own) lib.beCloseStream(stream);
    }
  } closer{lib, stream, p.index != 0};
  // A frame's worth per call: the library's buffer holds several.
  const std::size_t step = run.frameSamples;
  std::vector<std::uint8_t> out(1 << 16);
  std::vector<std::uint8_t>& bytes = p.stream.bytes;
  const std::size_t frames = p.left.size();
  bytes.reserve((frames / step + 4) * 1441);  // the largest Layer III frame: 320 kbit/s at 32 kHz, padded
  // Skips the difference between the two pre-rolls, so that the first kept frame falls on the same
  // source position with either of them.
  const std::size_t skip = p.index == 0 ? 0 : std::size_t(kLongPreRollFrames - preRoll) * step;
  for (std::size_t at = skip; at < frames; at += step) {
    if (abort) return;  // the file is given up: what the region holds no longer matters
    const std::size_t n = std::min(step, frames - at);
    std::uint32_t got = 0;
    const std::uint32_t r = lib.beEncodeChunkFloatS16NI(stream, static_cast<std::uint32_t>(n), p.left.data() + at,
                                                        run.channels == 2 ? p.right.data() + at : nullptr,
                                                        out.data(), &got);
    if (r != abi::kResultOk) LibraryFailed("beEncodeChunkFloatS16NI", r);
    bytes.insert(bytes.end(), out.begin(), out.begin() + got);
  }
  std::uint32_t got = 0;
  // Flushes what the encoder still holds; these frames are part of the region's stream and go
  // through the scan as well.
  if (const std::uint32_t r = lib.beDeinitStream(stream, out.data(), &got); r != abi::kResultOk)
    LibraryFailed("beDeinitStream", r);
  bytes.insert(bytes.end(), out.begin(), out.begin() + got);
  auto scanned = ScanFrames(bytes);
  if (!scanned) throw std::runtime_error("a region's stream is no MP3 stream");
  p.stream.frames = std::move(*scanned);
  // Dropped frames stay in the list, since their data areas hold the reservoir bytes that the
  // first kept frame needs.
  p.stream.first = p.index == 0 ? 1 : preRoll;
  if (p.stream.frames.size() <= p.stream.first) throw std::runtime_error("a region's stream is too short");
  p.stream.count = p.last ? p.stream.frames.size() - p.stream.first : kRegionFrames;
  if (p.stream.first + p.stream.count > p.stream.frames.size())
    throw std::runtime_error("a region's stream is too short");
}

}  // namespace

// The read, sink and progress callbacks run on the calling thread only. A worker's exception is
// rethrown here when its region's turn to be joined comes, and a cancel returns early with
// cancelled set.
RegionOutcome EncodeRegions(const RegionRun& run) {
  RegionOutcome outcome;
  const std::uint64_t fs = run.frameSamples;
  // Every region holds the long pre-roll's samples: a region encoded again
  // may start from the other pre-roll.
  const std::uint32_t preRoll = PreRollFrames(run.variableRate);
  const std::uint32_t otherPreRoll = preRoll == kLongPreRollFrames ? kShortPreRollFrames : kLongPreRollFrames;
  // Neighbouring regions overlap by the pre-roll and the post-roll. If a region kept 1000 frames
  // with rolls of 10 and 5, region 2 would cover frames 1990 to 3005. A region must keep at least
  // as many frames as the long pre-roll, or region 1's start would wrap below zero.
  const auto startOf = [&](std::uint64_t r) { return r == 0 ? 0 : fs * (r * kRegionFrames - kLongPreRollFrames); };
  const auto endOf = [&](std::uint64_t r) { return fs * ((r + 1) * kRegionFrames + kPostRollFrames); };

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Pending>> queue;  // submitted, not yet taken by a thread
  bool stop = false;
  std::atomic<bool> abort = false;
  const auto work = [&] {
    for (;;) {
      std::shared_ptr<Pending> p;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || !queue.empty(); });
        if (stop) return;
        p = queue.front();
        queue.pop_front();
      }
      try {
        EncodeRegion(run, run.config, *p, preRoll, abort);
      } catch (...) {
        // An exception leaving a thread's function would end the program, so it travels with the
        // region.
        p->error = std::current_exception();
      }
      {
        std::lock_guard lock(mutex);
        p->done = true;
      }
      // Wakes everyone, because idle workers and the joining thread wait on the same condition
      // variable and a single wake-up could reach the wrong one.
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  // Ends and joins the workers on every way out, including an exception while threads are being
  // started. It is declared after all that the workers use, so it is destroyed before any of that
  // goes away. Setting abort first cuts short regions being encoded.
  struct Stopper {
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& stop;
    std::atomic<bool>& abort;
    std::vector<std::thread>& threads;
    ~Stopper() {
      abort = true;
      {
        std::lock_guard lock(mutex);
        stop = true;
      }
      changed.notify_all();
      for (std::thread& t : threads) t.join();
    }
  } stopper{mutex, changed, stop, abort, threads};
  for (unsigned i = 0; i < std::max(1u, run.threads); ++i) threads.emplace_back(work);

  Joiner joiner(run.sink, run.variableRate);
  std::deque<std::shared_ptr<Pending>> open;  // in order: filling, then submitted, not yet joined
  std::uint64_t joinedSamples = 0;
  bool placeholderWritten = false;

  const auto submit = [&](const std::shared_ptr<Pending>& p) {
    {
      std::lock_guard lock(mutex);
      queue.push_back(p);
    }
    changed.notify_all();
  };
  // A joined region's sample buffers go to the regions opened after it:
  // fresh ones for every region would be faulted in page by page each time.
  std::vector<std::vector<float>> spare;
  const auto recycle = [&](std::vector<float>& samples) {
    if (samples.capacity() == 0) return;
    samples.clear();
    spare.push_back(std::move(samples));
  };
  const auto buffer = [&](std::size_t size) {
    std::vector<float> samples;
    if (!spare.empty()) {
      samples = std::move(spare.back());
      spare.pop_back();
    }
    samples.reserve(size);
    return samples;
  };
  // Joins the oldest regions that are done; with wait, blocks for the oldest
  // (with all, for every one).
  const auto joinReady = [&](bool wait, bool all) {
    while (!open.empty()) {
      const std::shared_ptr<Pending> p = open.front();
      {
        std::unique_lock lock(mutex);
        if (!p->done && !wait) return true;
        while (!p->done) {
          // The timeout keeps progress reports and cancel requests going during a long wait. The
          // mutex is released around the callback so that workers can still mark regions done.
          changed.wait_for(lock, std::chrono::milliseconds(100));
          lock.unlock();
          const bool go = run.progress(joinedSamples);
          lock.lock();
          if (!go) return false;
        }
      }
      if (p->error) std::rethrow_exception(p->error);
      if (p->index == 0 && !placeholderWritten) {
        const Frame& stand = p->stream.frames.front();
        run.sink(std::span(p->stream.bytes).subspan(stand.offset, stand.size));
        outcome.infoBytes = stand.size;
        placeholderWritten = true;
      }
      // Where the previous region's end has no room for what this region's
      // first frame keeps in the reservoir, even with the audio moved, the
      // region is encoded again from the other pre-roll, whose reservoir at
      // the join differs, then, where that does not fit either, without it.
      bool joined = joiner.Add(p->stream);
      if (!joined) {
        // EncodeRegion appends to the stream, so the refused one must be emptied first. The retry
        // runs on the calling thread and needs the region's samples, which are recycled only after
        // the join.
        p->stream = {};
        EncodeRegion(run, run.config, *p, otherPreRoll, abort);
        joined = joiner.Add(p->stream);
        if (joined) ++outcome.restarted;
      }
      if (!joined) {
        abi::BE_CONFIG plain = run.config;
        plain.config.lame.noRes = 1;
        p->stream = {};
        EncodeRegion(run, plain, *p, kShortPreRollFrames, abort);
        if (!joiner.Add(p->stream)) throw std::runtime_error("a region cannot be joined");
        ++outcome.reencoded;
      }
      ++outcome.regions;
      joinedSamples = p->end;
      recycle(p->left);
      recycle(p->right);
      open.pop_front();
      // After the one region that had to be waited for, the loop goes on only with regions already
      // done, unless all were asked for.
      wait = all;
    }
    return true;
  };

  const std::size_t chunk = 8192;
  std::vector<float> left(chunk), right(chunk);
  std::uint64_t pos = 0;
  std::uint32_t nextRegion = 0;
  // Limits how many regions hold samples in memory. With 4 threads, a seventh open region makes
  // the reader wait for the oldest, which must have been submitted by then or the wait would not
  // end.
  const std::size_t inFlight = std::max(1u, run.threads) + 2;
  for (;;) {
    // Regions whose start the source has reached are opened.
    const std::size_t n = run.read(left.data(), right.data(), chunk);
    if (n == 0) break;
    const std::uint64_t end = pos + n;
    while (startOf(nextRegion) < end) {
      auto p = std::make_shared<Pending>();
      p->index = nextRegion;
      p->start = startOf(nextRegion);
      p->end = endOf(nextRegion);
      // Whole at once: grown chunk by chunk, a region's samples would be
      // copied again at every doubling.
      p->left = buffer(p->end - p->start);
      if (run.channels == 2) p->right = buffer(p->end - p->start);
      open.push_back(p);
      ++nextRegion;
    }
    for (const auto& p : open) {
      if (p->end <= pos || p->start >= end || p->left.size() == p->end - p->start) continue;
      // Copies the part of the chunk that lies in the region: for a chunk of 8192 to 16384 and a
      // region starting at 10000, that is from index 1808 to the chunk's end. In an overlap the
      // same samples go to two regions.
      const std::uint64_t from = std::max(pos, p->start), to = std::min(end, p->end);
      p->left.insert(p->left.end(), left.begin() + static_cast<std::ptrdiff_t>(from - pos),
                     left.begin() + static_cast<std::ptrdiff_t>(to - pos));
      if (run.channels == 2)
        p->right.insert(p->right.end(), right.begin() + static_cast<std::ptrdiff_t>(from - pos),
                        right.begin() + static_cast<std::ptrdiff_t>(to - pos));
      // A full region is skipped by the test above from then on, so it is submitted once.
      if (to == p->end) submit(p);
    }
    pos = end;
    if (!run.progress(joinedSamples) || !joinReady(open.size() > inFlight, false)) {
      outcome.cancelled = true;
      return outcome;
    }
  }
  outcome.samples = pos;
  // The first region still being filled is the last; a later one began
  // within its post-roll and is not needed.
  for (auto it = open.begin(); it != open.end(); ++it) {
    Pending& p = **it;
    // Full regions are already submitted. One that is not full exists whenever samples were read,
    // because the next region starts before the previous one ends; it then holds at least the long
    // pre-roll and the post-roll.
    if (p.left.size() == p.end - p.start) continue;
    p.last = true;
    p.end = pos;
    submit(*it);
    open.erase(std::next(it), open.end());
    break;
  }
  if (!joinReady(true, true)) {
    outcome.cancelled = true;
    return outcome;
  }
  // Must come before the totals are read, as the held-back region is counted only when it is
  // emitted.
  joiner.Finish();
  outcome.frames = joiner.Frames();
  outcome.audioBytes = joiner.Bytes();
  outcome.audioCrc = joiner.Crc();
  outcome.frameSizes = joiner.FrameSizes();
  outcome.widened = joiner.Widened();
  outcome.moved = joiner.Moved();
  return outcome;
}

// Finds the sample rate the library really picks by encoding a moment of silence and reading the
// first frame's header. Returns nothing when an entry point is missing or a call fails.
std::optional<std::uint32_t> StreamFrameRate(const abi::BE_CONFIG& config, unsigned channels) {
  const detail::LameEntries& lib = detail::LameDLL();
  if (!lib.beInitStream || !lib.beEncodeChunkFloatS16NI || !lib.beDeinitStream || !lib.beCloseStream)
    return std::nullopt;
  abi::BE_CONFIG copy = config;
  copy.config.lame.writeVbrHeader = 0;
  std::uint32_t chunk = 0, bufferSize = 0;
  abi::StreamHandle stream = 0;
  if (lib.beInitStream(&copy, &chunk, &bufferSize, &stream) != abi::kResultOk) return std::nullopt;
  std::vector<float> silence(1152, 0.0f);
  std::vector<std::uint8_t> out(1 << 16), bytes;
  std::uint32_t got = 0;
  bool ok = lib.beEncodeChunkFloatS16NI(stream, 1152, silence.data(), channels == 2 ? silence.data() : nullptr,
                                        out.data(), &got) == abi::kResultOk;
  // Saved before the flush, which writes into the same buffer and replaces the count.
  if (ok) bytes.assign(out.begin(), out.begin() + got);
  ok = ok && lib.beDeinitStream(stream, out.data(), &got) == abi::kResultOk;
  lib.beCloseStream(stream);
  if (!ok) return std::nullopt;
  bytes.insert(bytes.end(), out.begin(), out.begin() + got);
  if (bytes.size() < 4) return std::nullopt;
  const auto h = ReadHeader(bytes.data());
  if (!h) return std::nullopt;
  return h->rate;
}

// Takes the first region's filled Info frame and replaces the totals, which describe that region
// alone, with those of the joined stream. Returns nothing when the frame cannot be parsed or the
// joined frames are too few for the samples plus the encoder delay.
std::optional<std::vector<std::uint8_t>> JoinedInfoFrame(std::span<const std::uint8_t> firstRegionInfo,
                                                         const RegionOutcome& joined, std::uint32_t frameSamples) {
  auto f = shim::ParseInfoFrame(firstRegionInfo);
  if (!f) return std::nullopt;
  const std::uint64_t covered = std::uint64_t(joined.frames) * frameSamples;
  if (covered < joined.samples + f->delay) return std::nullopt;
  f->frames = joined.frames;
  f->bytes = static_cast<std::uint32_t>(firstRegionInfo.size() + joined.audioBytes);
  f->toc = f->xing ? VariableRateToc(joined.frameSizes) : shim::ConstantRateToc(joined.frames);
  // Samples left over after delay and audio: 100 frames of 1152 cover 115200, so 113000 samples
  // with a delay of 576 leave 1624. The field has twelve bits, hence the limit of 4095.
  f->padding = static_cast<std::uint16_t>(std::min<std::uint64_t>(4095, covered - joined.samples - f->delay));
  f->musicLength = f->bytes;
  f->musicCrc = joined.audioCrc;
  // Rendered at the size of the frame passed in, so it can take that frame's place without moving
  // the audio behind it.
  return shim::RenderInfoFrame(*f, firstRegionInfo.size());
}

}  // namespace encoder::regions
