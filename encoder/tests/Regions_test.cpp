// The joining of regions on hand-made frames: where the reservoir bytes go,
// when a join does not fit, the moved audio and the higher-rate frame that
// make it fit.
#include "encoder/Regions.h"

#include <gtest/gtest.h>

#include <array>

#include "encoder/shim/InfoFrame.h"

namespace encoder::regions {
namespace {

// MPEG-1 Layer III, 44.1 kHz, mono, no padding: 417 bytes at 128 kbit/s.
// Side information: main_data_begin (9 bits), then the part2_3_length of
// each granule at bits 18 and 77 (12 bits each: at most 1022 bytes). Its data area is filled with `fill`.
std::vector<std::uint8_t> MonoFrame(unsigned bitrateIndex, unsigned mainDataBegin, unsigned mainBytes,
                                    std::uint8_t fill, bool crc = false) {
  const std::uint32_t kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  std::vector<std::uint8_t> f(144000 * kbps[bitrateIndex] / 44100, fill);
  f[0] = 0xFF;
  f[1] = crc ? 0xFA : 0xFB;
  f[2] = static_cast<std::uint8_t>(bitrateIndex << 4);
  f[3] = 0xC0;
  const std::size_t side = crc ? 6 : 4;
  std::fill(f.begin() + 4, f.begin() + static_cast<std::ptrdiff_t>(side + 17), 0);
  auto put = [&](std::size_t bit, unsigned n, unsigned v) {
    for (unsigned i = 0; i < n; ++i) {
      const std::size_t at = side * 8 + bit + i;
      if ((v >> (n - 1 - i)) & 1) f[at / 8] |= static_cast<std::uint8_t>(0x80 >> (at % 8));
    }
  };
  put(0, 9, mainDataBegin);
  put(18, 12, mainBytes * 4);  // half in each granule
  put(77, 12, mainBytes * 4);
  if (crc) {
    const std::uint16_t c = shim::SideInfoCrc(f, side + 17);
    f[4] = static_cast<std::uint8_t>(c >> 8);
    f[5] = static_cast<std::uint8_t>(c);
  }
  return f;
}

constexpr std::size_t kData = 417 - 21;  // a 128 kbit/s frame's data area

RegionStream Region(std::vector<std::vector<std::uint8_t>> frames, std::size_t first) {
  RegionStream r;
  for (const auto& f : frames) r.bytes.insert(r.bytes.end(), f.begin(), f.end());
  r.frames = *ScanFrames(r.bytes);
  r.first = first;
  r.count = frames.size() - first;
  return r;
}

TEST(Regions, ScanReadsEachFramesLengthReservoirAndAudio) {
  std::vector<std::uint8_t> bytes = MonoFrame(9, 0, 300, 1);
  const auto second = MonoFrame(10, 120, 500, 2, true);
  bytes.insert(bytes.end(), second.begin(), second.end());
  const auto frames = ScanFrames(bytes);
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 2u);
  EXPECT_EQ((*frames)[0].size, 417u);
  EXPECT_EQ((*frames)[0].dataStart, 21u);
  EXPECT_EQ((*frames)[0].mainBytes, 300u);
  EXPECT_EQ((*frames)[1].offset, 417u);
  EXPECT_EQ((*frames)[1].size, 522u);
  EXPECT_EQ((*frames)[1].dataStart, 23u);  // the CRC comes before the side information
  EXPECT_EQ((*frames)[1].mainDataBegin, 120u);
  bytes.pop_back();
  EXPECT_FALSE(ScanFrames(bytes)) << "a cut frame";
  bytes = MonoFrame(9, 0, 0, 0);
  bytes[1] = 0xFD;  // Layer II
  EXPECT_FALSE(ScanFrames(bytes));
}

// The audio of frame k as a decoder reads it: mainBytes bytes from
// main_data_begin bytes before its data area, across the areas before it.
std::vector<std::uint8_t> AudioOf(const std::vector<std::uint8_t>& bytes, std::size_t k) {
  const auto frames = ScanFrames(bytes);
  if (!frames || k >= frames->size()) return {};
  std::vector<std::uint8_t> data;
  std::size_t areaAt = 0;
  for (std::size_t i = 0; i < frames->size(); ++i) {
    const Frame& f = (*frames)[i];
    if (i == k) areaAt = data.size();
    data.insert(data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(f.offset + f.dataStart),
                bytes.begin() + static_cast<std::ptrdiff_t>(f.offset + f.size));
  }
  const Frame& f = (*frames)[k];
  if (f.mainDataBegin > areaAt || areaAt - f.mainDataBegin + f.mainBytes > data.size()) return {};
  const auto from = data.begin() + static_cast<std::ptrdiff_t>(areaAt - f.mainDataBegin);
  return {from, from + static_cast<std::ptrdiff_t>(f.mainBytes)};
}

// Every data byte numbered by its place, so audio read from the wrong
// place, or in the wrong order, shows.
RegionStream Numbered(RegionStream r) {
  std::size_t n = 0;
  for (const Frame& f : r.frames)
    for (std::size_t i = f.dataStart; i < f.size; ++i) r.bytes[f.offset + i] = static_cast<std::uint8_t>(++n % 251);
  return r;
}

struct JoinCase {
  const char* name;
  unsigned lastRate;  // the previous region's last frame's bit-rate index
  unsigned lastUses;  // its audio bytes, all in its own area
  unsigned need;      // main_data_begin of the next region's first kept frame
  unsigned keptUses;  // that frame's audio bytes
  bool variableRate;
  bool joins;
  bool moved;              // the next region's audio moved later
  unsigned lastRateIndex;  // the previous region's last frame after the join
};

TEST(Regions, TheFirstKeptFramesReservoirMovesIntoThePreviousRegionsEnd) {
  // A kept frame whose audio fills its own area after the reservoir cannot
  // move: kData + need.
  const JoinCase cases[] = {
      {"fits", 9, 200, 150, 100, false, true, false, 9},
      {"fits exactly", 9, 200, kData - 200, 100, false, true, false, 9},
      {"constant rate: the audio moves later", 9, 300, 150, 100, false, true, true, 9},
      {"constant rate: no room, and no moving", 9, 300, 150, kData + 150, false, false, false, 9},
      {"variable rate: moving comes before a higher rate", 9, 300, 150, 100, true, true, true, 9},
      {"variable rate: one rate higher", 9, 300, 150, kData + 150, true, true, false, 10},
      {"variable rate: several rates higher", 9, 390, 400, kData + 400, true, true, false, 13},
      {"variable rate: the highest holds the most", 9, 396, 511, kData + 511, true, true, false, 14},
      {"variable rate: no room above 320", 14, 1022, 10, kData + 10, true, false, false, 14},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> out;
    Joiner joiner([&](std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); },
                  c.variableRate);
    const RegionStream previous = Numbered(Region({MonoFrame(9, 0, kData, 1), MonoFrame(c.lastRate, 0, c.lastUses, 2)}, 0));
    ASSERT_TRUE(joiner.Add(previous));
    // Two pre-roll frames; the kept frame's audio begins `need` bytes back,
    // in them.
    const RegionStream next =
        Numbered(Region({MonoFrame(9, 0, 0, 3), MonoFrame(9, 0, 0, 4), MonoFrame(9, c.need, c.keptUses, 5)}, 2));
    ASSERT_EQ(joiner.Add(next), c.joins);
    joiner.Finish();
    const auto frames = ScanFrames(out);
    ASSERT_TRUE(frames);
    if (!c.joins) {
      EXPECT_EQ(frames->size(), 2u) << "the previous region is held, unchanged, for the next try";
      EXPECT_EQ(out, previous.bytes);
      continue;
    }
    ASSERT_EQ(frames->size(), 3u);
    EXPECT_EQ(joiner.Frames(), 3u);
    EXPECT_EQ(joiner.Bytes(), out.size());
    EXPECT_EQ(joiner.Widened(), c.lastRateIndex != c.lastRate ? 1u : 0u);
    EXPECT_EQ(joiner.Moved(), c.moved ? 1u : 0u);
    EXPECT_EQ(out[(*frames)[1].offset + 2] >> 4, c.lastRateIndex);
    EXPECT_EQ((*frames)[2].mainDataBegin, c.moved ? (*frames)[1].DataBytes() - c.lastUses : c.need);
    // Every frame's audio reads as its region's encoder wrote it.
    EXPECT_EQ(AudioOf(out, 0), AudioOf(previous.bytes, 0));
    EXPECT_EQ(AudioOf(out, 1), AudioOf(previous.bytes, 1));
    const auto kept = AudioOf(next.bytes, 2);
    ASSERT_EQ(kept.size(), c.keptUses);
    EXPECT_EQ(AudioOf(out, 2), kept);
  }
}

struct MoveCase {
  const char* name;
  std::vector<std::array<unsigned, 2>> kept;  // main_data_begin and audio bytes of each kept frame
  std::size_t by;
  std::vector<unsigned> reservoirAfter;  // each kept frame's main_data_begin after; empty: no move
};

TEST(Regions, AMovedRegionKeepsEveryFramesAudio) {
  const MoveCase cases[] = {
      // The second frame's audio begins 200 bytes after the first's ends:
      // the move is spent there.
      {"the unused bytes take the move", {{300, 100}, {400, 100}}, 150, {150, 400}},
      {"the unused bytes take a part of it", {{300, 100}, {496, 100}}, 150, {150, 446}},
      {"what is left takes the region's end", {{300, 300}, {kData, 100}}, 150, {150, kData - 150}},
      {"a later frame keeps too little", {{300, kData + 200}, {100, 50}}, 150, {}},
      {"the audio would pass the region's end", {{300, kData + 250}}, 150, {}},
      {"the reservoir holds less than the move", {{100, 100}}, 150, {}},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::uint8_t>> frames = {MonoFrame(9, 0, 0, 3), MonoFrame(9, 0, 0, 4)};
    // The second kept frame has a CRC over its side information.
    bool crc = true;
    for (const auto& k : c.kept) frames.push_back(MonoFrame(9, k[0], k[1], 5, crc = !crc));
    const RegionStream region = Numbered(Region(frames, 2));
    const auto moved = Delayed(region, c.by);
    ASSERT_EQ(moved.has_value(), !c.reservoirAfter.empty());
    if (!moved) continue;
    const auto scanned = ScanFrames(moved->bytes);
    ASSERT_TRUE(scanned);
    for (std::size_t k = 0; k < c.kept.size(); ++k) {
      const std::size_t f = 2 + k;
      EXPECT_EQ((*scanned)[f].mainDataBegin, c.reservoirAfter[k]) << "frame " << f;
      EXPECT_EQ(moved->frames[f].mainDataBegin, c.reservoirAfter[k]) << "frame " << f;
      EXPECT_EQ(AudioOf(moved->bytes, f), AudioOf(region.bytes, f)) << "frame " << f;
      const Frame& at = (*scanned)[f];
      if (moved->bytes[at.offset + 1] == 0xFA) {
        const std::uint16_t sum = shim::SideInfoCrc(std::span(moved->bytes).subspan(at.offset, at.size), 23);
        EXPECT_EQ(moved->bytes[at.offset + 4] << 8 | moved->bytes[at.offset + 5], sum) << "frame " << f;
      }
    }
  }
}

TEST(Regions, AWiderFrameKeepsItsSideInformationsCrcRight) {
  std::vector<std::uint8_t> frame = MonoFrame(9, 7, 100, 9, true);
  ASSERT_TRUE(Widen(frame, 12));
  EXPECT_EQ(frame.size(), 144000u * 224 / 44100);
  const std::uint16_t crc = shim::SideInfoCrc(frame, 23);
  EXPECT_EQ(frame[4], crc >> 8);
  EXPECT_EQ(frame[5], crc & 0xFF);
  EXPECT_FALSE(Widen(frame, 9)) << "a frame never shrinks";
  EXPECT_FALSE(Widen(frame, 15));
}

TEST(Regions, TheSeekTableFollowsTheBytes) {
  // Half the frames hold three quarters of the bytes.
  std::vector<std::uint32_t> sizes(100, 100);
  for (std::size_t i = 0; i < 50; ++i) sizes[i] = 300;
  const auto toc = VariableRateToc(sizes);
  EXPECT_EQ(toc[0], 0);
  EXPECT_EQ(toc[50], 192);
  EXPECT_EQ(toc[25], 96);
  EXPECT_EQ(toc[99], 254);
}

}  // namespace
}  // namespace encoder::regions
