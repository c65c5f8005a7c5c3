/*
 * Checks how Downmix brings a frame of any layout down to one or two outputs, both through its
 * weights and through samples sent through Apply. Input is float with full scale at 1.0, output is
 * float at 16-bit scale, so 1.0 becomes 32768. The weights into one output add up to 1 in these
 * tests, which keeps a full-scale input from coming out above full scale. The last test covers the
 * speaker lists that feed the constructor, made from WAV channel masks and from FLAC channel
 * counts.
 */
#include "input/Downmix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace input {
namespace {

using enum Speaker;

// Sends a single frame through Apply. The first index of the result is the output, the second the
// frame, which is always 0 here. With one output the right side is returned empty, so reading it
// would be out of bounds.
std::vector<std::vector<float>> Mix(const Downmix& mix, const std::vector<float>& frame, int outputs) {
  std::vector<float> l(1), r(1);
  mix.Apply(frame.data(), 1, l.data(), r.data());
  return {l, outputs == 2 ? r : std::vector<float>{}};
}

TEST(Downmix, OneAndTwoChannelsGoThroughOrHalve) {
  const std::vector<Speaker> none;
  const auto stereo = Mix(Downmix(2, none, 2), {0.5f, -0.25f}, 2);
  EXPECT_FLOAT_EQ(stereo[0][0], 16384);
  EXPECT_FLOAT_EQ(stereo[1][0], -8192);
  // Mono is the mean of both channels: (0.5 - 0.25) / 2 * 32768 = 4096.
  EXPECT_FLOAT_EQ(Mix(Downmix(2, none, 1), {0.5f, -0.25f}, 1)[0][0], 4096);
  EXPECT_FLOAT_EQ(Mix(Downmix(1, none, 1), {-1.0f}, 1)[0][0], -32768);
}

TEST(Downmix, FivePointOneFollowsBs775AndNeverClips) {
  const std::vector<Speaker> layout = {FrontLeft, FrontRight, FrontCenter, LowFrequency, SideLeft, SideRight};
  const Downmix mix(6, layout, 2);
  const float k = 0.70710678f, sum = 1 + 2 * k;
  // The centre and the surround enter at 0.7071 and the low-frequency channel not at all. Dividing
  // by the sum, 2.4142, gives 0.4142, 0.2929 and 0.2929, which add up to 1.
  const float left[] = {1 / sum, 0, k / sum, 0, k / sum, 0};
  for (std::size_t c = 0; c < 6; ++c) {
    SCOPED_TRACE(c);
    EXPECT_NEAR(mix.Weight(0, c), left[c], 1e-6);
    // Mirror image on the right: the left weight of the paired channel.
    static const std::size_t mirror[] = {1, 0, 2, 3, 5, 4};
    EXPECT_NEAR(mix.Weight(1, c), left[mirror[c]], 1e-6);
  }
  // The same full-scale signal everywhere comes out at full scale, no more.
  const auto out = Mix(mix, std::vector<float>(6, 1.0f), 2);
  EXPECT_NEAR(out[0][0], 32768, 0.05);
  EXPECT_NEAR(out[1][0], 32768, 0.05);
  // Mono: both sides averaged.
  const Downmix mono(6, layout, 1);
  for (std::size_t c = 0; c < 6; ++c) EXPECT_NEAR(mono.Weight(0, c), (mix.Weight(0, c) + mix.Weight(1, c)) / 2, 1e-6);
}

TEST(Downmix, WithoutPositionsEveryChannelWeighsTheSame) {
  for (std::size_t channels : {3u, 4u, 8u}) {
    SCOPED_TRACE(channels);
    const Downmix mix(channels, {}, 2);
    for (std::size_t c = 0; c < channels; ++c) {
      EXPECT_FLOAT_EQ(mix.Weight(0, c), 1.0f / channels);
      EXPECT_FLOAT_EQ(mix.Weight(1, c), 1.0f / channels);
    }
  }
  // Positions for some channels only count as none.
  const std::vector<Speaker> partial = {FrontLeft, FrontRight};
  // Two positions for three channels: the list is ignored as a whole, and even the channel without
  // a position gets 1/3.
  EXPECT_FLOAT_EQ(Downmix(3, partial, 2).Weight(0, 2), 1.0f / 3);
}

// Both centre channels feed left and right alike and share a weight of 1, with nothing for the
// low-frequency channel. If that is all a layout has, leaving it out would give silence, so the
// equal weights come back.
TEST(Downmix, ALayoutReachingOneSideOnlyFeedsBoth) {
  const std::vector<Speaker> layout = {FrontCenter, LowFrequency, BackCenter};
  const Downmix mix(3, layout, 2);
  EXPECT_FLOAT_EQ(mix.Weight(0, 0), mix.Weight(1, 0));
  EXPECT_FLOAT_EQ(mix.Weight(0, 1), 0.0f);
  EXPECT_NEAR(mix.Weight(0, 0) + mix.Weight(0, 2), 1.0f, 1e-6);
  const std::vector<Speaker> lfeOnly = {LowFrequency, LowFrequency, LowFrequency};
  EXPECT_FLOAT_EQ(Downmix(3, lfeOnly, 2).Weight(1, 1), 1.0f / 3);
}

TEST(Downmix, NonFiniteSamplesAreSilencedAndOversClamped) {
  const std::vector<Speaker> none;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const auto out = Mix(Downmix(2, none, 2), {nan, inf}, 2);
  EXPECT_EQ(out[0][0], 0.0f);
  EXPECT_EQ(out[1][0], 8 * 32768.0f);
  // The limit of 8 times full scale applies to the sample before its weight of 1/3, hence -262144
  // / 3 and not -262144.
  EXPECT_EQ(Mix(Downmix(3, none, 2), {-inf, 0, 0}, 2)[0][0], -8 * 32768.0f / 3);
}

TEST(Downmix, PositionsFromMasksAndFlacOrder) {
  EXPECT_EQ(SpeakersFromMask(0x3F, 6),
            (std::vector<Speaker>{FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight}));
  EXPECT_EQ(SpeakersFromMask(0x60F, 6),
            (std::vector<Speaker>{FrontLeft, FrontRight, FrontCenter, LowFrequency, SideLeft, SideRight}));
  // With more mask bits than channels the lowest bits are used, in order. With fewer, as in the
  // next line, the list is empty and Downmix falls back to equal weights.
  EXPECT_EQ(SpeakersFromMask(0x3F, 4), (std::vector<Speaker>{FrontLeft, FrontRight, FrontCenter, LowFrequency}));
  EXPECT_TRUE(SpeakersFromMask(0x3, 6).empty());
  EXPECT_TRUE(SpeakersFromMask(0, 3).empty());
  EXPECT_EQ(FlacSpeakers(6),
            (std::vector<Speaker>{FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight}));
  EXPECT_TRUE(FlacSpeakers(9).empty());
}

}  // namespace
}  // namespace input
