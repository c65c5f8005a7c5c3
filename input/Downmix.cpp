#include "input/Downmix.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace input {

namespace {

constexpr float kMinus3dB = 0.70710678f;
constexpr float kMinus6dB = 0.5f;
constexpr float kMinus9dB = 0.35355339f;

struct Pan {
  float left, right;
};

// ITU-R BS.775 for its 3/2 layout: fronts at 1, the centre and the two
// surrounds at 0.7071 (-3 dB) into their side, the LFE left out. The rest
// follow the same rule, -3 dB for every step away from the front pair
// (height, back centre), a centre position split between both sides.
Pan PanOf(Speaker s) {
  switch (s) {
    case Speaker::FrontLeft: return {1, 0};
    case Speaker::FrontRight: return {0, 1};
    case Speaker::FrontCenter: return {kMinus3dB, kMinus3dB};
    case Speaker::LowFrequency: return {0, 0};
    case Speaker::BackLeft: return {kMinus3dB, 0};
    case Speaker::BackRight: return {0, kMinus3dB};
    case Speaker::FrontLeftOfCenter: return {1, 0};
    case Speaker::FrontRightOfCenter: return {0, 1};
    case Speaker::BackCenter: return {kMinus6dB, kMinus6dB};
    case Speaker::SideLeft: return {kMinus3dB, 0};
    case Speaker::SideRight: return {0, kMinus3dB};
    case Speaker::TopCenter: return {kMinus6dB, kMinus6dB};
    case Speaker::TopFrontLeft: return {kMinus3dB, 0};
    case Speaker::TopFrontCenter: return {kMinus6dB, kMinus6dB};
    case Speaker::TopFrontRight: return {0, kMinus3dB};
    case Speaker::TopBackLeft: return {kMinus6dB, 0};
    case Speaker::TopBackCenter: return {kMinus9dB, kMinus9dB};
    case Speaker::TopBackRight: return {0, kMinus6dB};
  }
  return {0, 0};
}

// Float files may hold anything; infinities and NaN would upset the
// encoder's analysis, and values far past full scale clip in every player.
constexpr float kLimit = 8.0f;  // +18 dB over full scale

inline float Clean(float v) {
  if (!(v >= -kLimit)) return v != v ? 0.0f : -kLimit;  // NaN or below the limit
  return v > kLimit ? kLimit : v;
}

}  // namespace

std::vector<Speaker> SpeakersFromMask(unsigned mask, std::size_t channels) {
  std::vector<Speaker> positions;
  for (int bit = 0; bit <= static_cast<int>(Speaker::TopBackRight) && positions.size() < channels; ++bit)
    if (mask & (1u << bit)) positions.push_back(static_cast<Speaker>(bit));
  if (positions.size() < channels) positions.clear();
  return positions;
}

std::vector<Speaker> FlacSpeakers(std::size_t channels) {
  using enum Speaker;
  switch (channels) {
    case 3: return {FrontLeft, FrontRight, FrontCenter};
    case 4: return {FrontLeft, FrontRight, BackLeft, BackRight};
    case 5: return {FrontLeft, FrontRight, FrontCenter, BackLeft, BackRight};
    case 6: return {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight};
    case 7: return {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackCenter, SideLeft, SideRight};
    case 8: return {FrontLeft, FrontRight, FrontCenter, LowFrequency, BackLeft, BackRight, SideLeft, SideRight};
    default: return {};
  }
}

Downmix::Downmix(std::size_t channels, std::span<const Speaker> positions, int outputs)
    : channels_(channels), outputs_(outputs), direct_(channels == static_cast<std::size_t>(outputs)) {
  for (auto& w : weights_) w.assign(channels, 0.0f);
  if (channels == 2 && outputs == 1) {
    weights_[0] = {0.5f, 0.5f};
  } else if (direct_) {
    for (int o = 0; o < outputs; ++o) weights_[o][o] = 1.0f;
  } else {
    const bool placed = positions.size() == channels;
    for (std::size_t c = 0; c < channels; ++c) {
      const Pan pan = placed ? PanOf(positions[c]) : Pan{1, 1};
      weights_[0][c] = pan.left;
      weights_[1][c] = pan.right;
    }
    // Each side sums to 1; a side nothing reaches (a layout of only a centre
    // and an LFE, say) takes the other's weights.
    float sums[2];
    for (int o = 0; o < 2; ++o) {
      sums[o] = 0;
      for (float w : weights_[o]) sums[o] += w;
    }
    if (sums[0] == 0 && sums[1] == 0) {
      for (auto& w : weights_) w.assign(channels, 1.0f);
      sums[0] = sums[1] = static_cast<float>(channels);
    } else if (sums[0] == 0) {
      weights_[0] = weights_[1], sums[0] = sums[1];
    } else if (sums[1] == 0) {
      weights_[1] = weights_[0], sums[1] = sums[0];
    }
    for (int o = 0; o < 2; ++o)
      for (float& w : weights_[o]) w /= sums[o];
    if (outputs == 1) {
      for (std::size_t c = 0; c < channels; ++c) weights_[0][c] = (weights_[0][c] + weights_[1][c]) / 2;
    }
  }
  for (auto& w : weights_)
    for (float& v : w) v *= kScale;
}

void Downmix::Apply(const float* in, std::size_t frames, float* left, float* right) const {
  if (direct_) {
    for (std::size_t i = 0; i < frames; ++i) {
      left[i] = Clean(in[i * channels_]) * kScale;
      if (outputs_ == 2) right[i] = Clean(in[i * channels_ + 1]) * kScale;
    }
    return;
  }
  const float* wl = weights_[0].data();
  const float* wr = weights_[1].data();
  for (std::size_t i = 0; i < frames; ++i) {
    const float* frame = in + i * channels_;
    float l = 0, r = 0;
    for (std::size_t c = 0; c < channels_; ++c) {
      const float v = Clean(frame[c]);
      l += wl[c] * v;
      r += wr[c] * v;
    }
    left[i] = l;
    if (outputs_ == 2) right[i] = r;
  }
}

}  // namespace input
