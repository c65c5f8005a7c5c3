// Mixing a source's channels into the one or two the MP3 stream has, in
// float, scaled to the 16-bit range the encoder library takes.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace input {

// Loudspeaker positions, in the order of the WAVE_FORMAT_EXTENSIBLE channel
// mask bits (bit n is position n).
enum class Speaker {
  FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight,
  FrontLeftOfCenter, FrontRightOfCenter, BackCenter, SideLeft, SideRight,
  TopCenter, TopFrontLeft, TopFrontCenter, TopFrontRight, TopBackLeft, TopBackCenter, TopBackRight,
};

// The positions a channel mask gives the first `channels` channels; empty
// when it declares fewer positions than there are channels.
std::vector<Speaker> SpeakersFromMask(unsigned mask, std::size_t channels);

// The layouts FLAC defines for 3 to 8 channels (FLAC format, "channel
// assignment"), which are also the standard layouts a WAV without a channel
// mask is taken to have (3: L R C, 4: quad, 5: 5.0, 6: 5.1, 7: 6.1, 8: 7.1);
// empty for other counts, which then mix equally.
std::vector<Speaker> FlacSpeakers(std::size_t channels);

class Downmix {
 public:
  // A mix of `channels` source channels into `outputs` (1 or 2). With as many
  // outputs as channels, each goes through alone; two become one as (L+R)/2.
  // More than two follow the positions: the ITU-R BS.775 coefficients (front
  // 1, centre and surrounds 0.7071, LFE left out) with the other positions
  // placed alike, each output's weights scaled to sum to 1 so that nothing
  // clips. Without positions every channel weighs the same in both outputs.
  Downmix(std::size_t channels, std::span<const Speaker> positions, int outputs);

  // frames of interleaved samples in the +-1.0 range into left (and right,
  // for two outputs), multiplied by 32768.
  void Apply(const float* interleaved, std::size_t frames, float* left, float* right) const;

  // The weight of source channel c in output o, before the 16-bit scaling.
  float Weight(int output, std::size_t channel) const { return weights_[output][channel] / kScale; }

 private:
  static constexpr float kScale = 32768.0f;
  std::size_t channels_;
  int outputs_;
  bool direct_;  // each output is one source channel
  std::vector<float> weights_[2];
};

}  // namespace input
