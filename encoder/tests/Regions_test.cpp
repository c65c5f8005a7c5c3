// The joining of regions on hand-made frames: where the reservoir bytes go,
// when a join does not fit, and the higher-rate frame that makes it fit.
#include "encoder/Regions.h"

#include <gtest/gtest.h>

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

struct JoinCase {
  const char* name;
  unsigned lastRate;  // the previous region's last frame's bit-rate index
  unsigned lastUses;  // its audio bytes, all in its own area
  unsigned need;      // main_data_begin of the next region's first kept frame
  bool variableRate;
  bool joins;
  unsigned lastRateIndex;  // the previous region's last frame after the join
};

TEST(Regions, TheFirstKeptFramesReservoirMovesIntoThePreviousRegionsEnd) {
  const JoinCase cases[] = {
      {"fits", 9, 200, 150, false, true, 9},
      {"fits exactly", 9, 200, kData - 200, false, true, 9},
      {"constant rate: no room", 9, 300, 150, false, false, 9},
      {"variable rate: one rate higher", 9, 300, 150, true, true, 10},
      {"variable rate: several rates higher", 9, 390, 400, true, true, 13},
      {"variable rate: the highest holds the most", 9, 396, 511, true, true, 14},
      {"variable rate: no room above 320", 14, 1022, 10, true, false, 14},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> out;
    Joiner joiner([&](std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); },
                  c.variableRate);
    ASSERT_TRUE(joiner.Add(Region({MonoFrame(9, 0, kData, 1), MonoFrame(c.lastRate, 0, c.lastUses, 2)}, 0)));
    // Pre-roll frames whose data areas hold 3s then 4s; the kept frame's
    // audio begins `need` bytes back, in them.
    const RegionStream next = Region({MonoFrame(9, 0, 0, 3), MonoFrame(9, 0, 0, 4), MonoFrame(9, c.need, 100, 5)}, 2);
    ASSERT_EQ(joiner.Add(next), c.joins);
    joiner.Finish();
    const auto frames = ScanFrames(out);
    ASSERT_TRUE(frames);
    if (!c.joins) {
      EXPECT_EQ(frames->size(), 2u) << "the previous region is held, unchanged, for the next try";
      continue;
    }
    ASSERT_EQ(frames->size(), 3u);
    EXPECT_EQ(joiner.Frames(), 3u);
    EXPECT_EQ(joiner.Bytes(), out.size());
    EXPECT_EQ(joiner.Widened(), c.lastRateIndex != c.lastRate ? 1u : 0u);
    const Frame& last = (*frames)[1];
    EXPECT_EQ(out[last.offset + 2] >> 4, c.lastRateIndex);
    // The last `need` bytes before the kept frame are the pre-roll's, in
    // stream order: 4s at the end, 3s before them where need > one area.
    const std::size_t end = last.offset + last.size;
    for (std::size_t i = 0; i < c.need; ++i) {
      const std::uint8_t want = i < kData ? 4 : 3;
      ASSERT_EQ(out[end - 1 - i], want) << "byte " << i << " before the join";
    }
    // Audio of the previous region itself is untouched.
    EXPECT_EQ(out[last.offset + last.dataStart], 2);
    EXPECT_EQ(out[end], 0xFF);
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
