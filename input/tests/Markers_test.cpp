#include "input/Markers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/WavBuilder.h"

namespace input {
namespace {

using support::MarkerLayout;
using support::WavMarker;

WavMarkers Read(const common::Bytes& file) {
  return ReadWavMarkers(
      [&](std::uint64_t offset, std::span<std::uint8_t> dest) -> std::size_t {
        if (offset >= file.size()) return 0;
        const std::size_t n = std::min<std::size_t>(dest.size(), file.size() - offset);
        std::memcpy(dest.data(), file.data() + offset, n);
        return n;
      },
      file.size());
}

// Three markers of a 4-second recording, given out of order: a region from
// 1 s lasting 0.5 s, a point at 2 s with a note, and one at 3 s.
const std::vector<WavMarker> kMarkers = {
    {3, 132300, "Outro"},
    {1, 44100, "Intro", 22050},
    {2, 88200, "Talk", 0, "a note"},
};
const std::vector<common::Chapter> kChapters = {
    {0, 1000, "Start"}, {1000, 1500, "Intro"}, {2000, 3000, "Talk"}, {3000, 4000, "Outro"}};

struct LayoutCase {
  const char* name;
  MarkerLayout layout;
  bool rf64;
};

class MarkerLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(MarkerLayouts, KeepEveryTitleWhateverTheChunkOrder) {
  const WavMarkers m = Read(support::WavWithMarkers(4.0, kMarkers, GetParam().layout, GetParam().rf64));
  EXPECT_EQ(m.SampleRate, 44100u);
  EXPECT_EQ(m.Frames, 4u * 44100);
  ASSERT_EQ(m.Markers.size(), 3u);
  EXPECT_EQ(m.Markers[1].Note, "a note");
  EXPECT_EQ(m.Markers[0].Length, 22050u);
  EXPECT_EQ(ChaptersFromMarkers(m), kChapters);
}

INSTANTIATE_TEST_SUITE_P(Wav, MarkerLayouts,
                         ::testing::Values(LayoutCase{"CueThenList", MarkerLayout::CueThenList, false},
                                           LayoutCase{"ListBeforeCue", MarkerLayout::ListBeforeCue, false},
                                           LayoutCase{"LtxtBeforeLabl", MarkerLayout::LtxtBeforeLabl, false},
                                           LayoutCase{"Rf64", MarkerLayout::CueThenList, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Markers, ChaptersFromAwkwardMarkers) {
  // A marker at 0 makes no "Start"; two at one place are one chapter; one
  // past the audio's end is dropped; a label in an 8-bit set is read as
  // ISO-8859-1; a marker without any name keeps an empty title.
  const std::vector<WavMarker> markers = {
      {1, 0, "Caf\xE9"}, {2, 44100, ""}, {3, 44100, "Second"}, {4, 88200, ""}, {5, 999999, "Beyond"}};
  EXPECT_EQ(ChaptersFromMarkers(Read(support::WavWithMarkers(3.0, markers, MarkerLayout::CueThenList))),
            (std::vector<common::Chapter>{{0, 1000, "Caf\xC3\xA9"}, {1000, 2000, "Second"}, {2000, 3000, ""}}));
}

TEST(Markers, NoneWhereThereAreNone) {
  EXPECT_TRUE(Read(support::ToneWav(0.5)).Markers.empty());
  EXPECT_TRUE(Read(common::Bytes{'f', 'L', 'a', 'C', 0, 0, 0, 0, 0, 0, 0, 0}).Markers.empty());
  // A 'cue ' chunk claiming more points than it holds gives what it holds.
  common::Bytes file = support::WavWithMarkers(1.0, {{1, 100, "A"}}, MarkerLayout::CueThenList);
  const std::size_t cue = std::string_view(reinterpret_cast<const char*>(file.data()), file.size()).rfind("cue ");
  file[cue + 8] = 200;
  EXPECT_EQ(Read(file).Markers.size(), 1u);
  EXPECT_TRUE(ChaptersFromMarkers({}).empty());
}

}  // namespace
}  // namespace input
