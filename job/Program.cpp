#include "job/Program.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <thread>

#include "common/Ascii.h"
#include "encoder/Lame_dll.h"
#include "encoder/LameCoder.h"
#include "input/AudioProbe.h"
#include "job/Loudness.h"
#include "job/EncoderChoices.h"

namespace job {

// The cores this process may run on (taskset, a container's cpuset), not
// all the machine has: more workers than those only wait on each other.
unsigned JobsPerCore() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

void LoadEncoderLibraries() { encoder::LoadEncoderLibraries(); }
void LoadEncoderLibraries(const std::string& folder) { encoder::LoadEncoderLibraries(folder); }
void FreeEncoderLibraries() { encoder::FreeEncoderLibraries(); }

bool EncoderLoaded() { return encoder::LameDLLLoaded; }

std::string EncoderVersion() {
  const encoder::TLameCoder coder;
  return coder.LameVerStr();
}

std::vector<std::uint32_t> BitratesAt(int version) {
  const auto& table = version == 0 ? encoder::MPEG1_BITRATES : encoder::MPEG2_BITRATES;
  return {table.begin(), table.end()};
}

EncoderSettings SettingsAt(const PagePositions& page) {
  EncoderSettings e;
  e.Version = page.Version == 0 ? encoder::MPEG_VERSION::MPEG_I : encoder::MPEG_VERSION::MPEG_II;
  // Without a selection the encoder keeps its own defaults.
  const encoder::TLameCoder component;
  static constexpr std::array<encoder::TLameMode, 4> kModes = {
      encoder::TLameMode::STEREO, encoder::TLameMode::JSTEREO, encoder::TLameMode::DUALCHANNEL,
      encoder::TLameMode::MONO};
  e.Mode = page.Channel >= 0 && page.Channel < 4 ? kModes[static_cast<std::size_t>(page.Channel)] : component.Mode;
  static constexpr std::array<encoder::MPEG_QUALITY, 4> kQualities = {
      encoder::MPEG_QUALITY::HIGH_QUALITY, encoder::MPEG_QUALITY::NORMAL_QUALITY,
      encoder::MPEG_QUALITY::LOW_QUALITY, encoder::MPEG_QUALITY::VOICE_QUALITY};
  e.Quality =
      page.Quality >= 0 && page.Quality < 4 ? kQualities[static_cast<std::size_t>(page.Quality)] : component.Quality;
  e.Bitrate = 192;
  if (common::IsDigits(page.Bitrate) && page.Bitrate.size() <= 9) e.Bitrate = static_cast<std::uint32_t>(std::stoul(page.Bitrate));
  // The encoder's switches are 32-bit truths: all bits set for true.
  const auto flag = [](bool on) { return on ? 0xFFFFFFFFu : 0u; };
  e.Private = flag(page.Private);
  e.CRC = flag(page.CRC);
  e.Copyright = flag(page.Copyright);
  e.Original = flag(page.Original);
  RateChoice rate;
  if (page.RateControl == static_cast<int>(RateControl::Variable)) rate.Control = RateControl::Variable;
  if (page.VbrLevel >= 0 && static_cast<std::size_t>(page.VbrLevel) < kVbrLevels.size())
    rate.VBRQuality = kVbrLevels[static_cast<std::size_t>(page.VbrLevel)].Quality;
  ApplyRateChoice(e, rate);
  static constexpr std::array<GainMode, 3> kGains = {GainMode::Off, GainMode::Track, GainMode::Album};
  if (page.Gain >= 0 && page.Gain < 3) e.ReplayGain = kGains[static_cast<std::size_t>(page.Gain)];
  e.Verify = page.Verify;
  // The version chosen keeps the source's rate family, as the page always did.
  e.OutSampleRate = encoder::kRateOfVersion;
  if (page.Loudness > 0 && page.Loudness < static_cast<int>(kLoudnessChoices.size())) {
    e.Loudness = true;
    e.LoudnessTarget = kLoudnessChoices[static_cast<std::size_t>(page.Loudness)].Target;
  }
  return e;
}

std::string RefusalOfOneFile(const std::string& file, const EncoderSettings& settings) {
  // The encoder's own probe, so the window never passes a file its run
  // refuses.
  const input::AudioInfo info = input::ProbeAudio(file, RawShapeFor(settings));
  if (info.CanEncode()) return {};
  return "This is not a valid WAV file!\n" + file + "\nFound " + info.found + ".\n" + info.reason;
}

const char* WavFileFilter() { return input::kInputFileFilter; }

const char* AudioFileFilter() {
  // The same entries with every audio type first, which a dialog selects.
  static const std::string filter = [] {
    const std::string all = input::kInputFileFilter;
    std::vector<std::string> entries;
    for (std::size_t start = 0;;) {
      const std::size_t end = all.find(";;", start);
      entries.push_back(all.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    std::stable_partition(entries.begin(), entries.end(),
                          [](const std::string& e) { return e.rfind("All audio files", 0) == 0; });
    std::string joined;
    for (const std::string& e : entries) joined += (joined.empty() ? "" : ";;") + e;
    return joined;
  }();
  return filter.c_str();
}

}  // namespace job
