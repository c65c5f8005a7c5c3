/*
 * Turns the encoder choices into settings and text using the fixed tables in the header. Presets
 * and rate choices both end as writes to the rate fields of a caller's EncoderSettings, so
 * whichever is applied last wins. The stored choice goes through the settings file under two keys,
 * and reading checks each value before it can reach those fields.
 */
#include "job/EncoderChoices.h"

#include <algorithm>

#include "common/Ascii.h"

namespace job {
namespace {

constexpr std::string_view kEncoderSection = "Encoder";

// Any version but MPEG_II gets the MPEG-1 list. Both arrays must keep one type, since the
// conditional yields a reference to either.
const auto& Table(encoder::MPEG_VERSION version) {
  return version == encoder::MPEG_VERSION::MPEG_II ? encoder::MPEG2_BITRATES : encoder::MPEG1_BITRATES;
}

}  // namespace

std::string VbrLabel(std::int32_t quality) {
  if (quality < 0 || quality >= static_cast<std::int32_t>(kVbrLevels.size())) return "";
  // The level is used as the index, so kVbrLevels must stay in ascending order without gaps.
  const VbrLevel& level = kVbrLevels[static_cast<std::size_t>(quality)];
  const std::string v = "V" + std::to_string(level.Quality);
  const std::string about = "about " + std::to_string(level.AboutKbps) + " kbit/s";
  if (level.Name.empty()) return v + ", " + about;
  return std::string(level.Name) + " (" + v + ", " + about + ")";
}

const Preset* FindPreset(std::string_view name) {
  for (const Preset& p : kPresets)
    if (common::EqualNoCase(p.Name, name)) return &p;
  return nullptr;
}

void ApplyPreset(EncoderSettings& settings, const Preset& preset) {
  settings.VBR = preset.VBR;
  if (preset.VBR) {
    settings.VBRQuality = preset.VBRQuality;
    settings.VBRMinBitrate = 0;
  } else {
    // VBRQuality and VBRMinBitrate keep their old values here; they have no effect while VBR is
    // false.
    settings.Bitrate = preset.Bitrate;
  }
}

std::string LegalBitrates(encoder::MPEG_VERSION version) {
  std::string list;
  for (std::uint32_t kbps : Table(version)) list += (list.empty() ? "" : ", ") + std::to_string(kbps);
  return list;
}

bool IsLegalBitrate(encoder::MPEG_VERSION version, std::uint32_t kbps) {
  const auto& table = Table(version);
  return std::find(table.begin(), table.end(), kbps) != table.end();
}

RateChoice ReadRateChoice(const common::IniFile& ini) {
  RateChoice choice;
  // Each key falls back separately: RateControl 1 with VbrQuality 12 reads as VBR at level 2.
  if (ini.ReadInteger(kEncoderSection, kRateControlKey, 0) == static_cast<std::int32_t>(RateControl::Variable))
    choice.Control = RateControl::Variable;
  const std::int32_t quality = ini.ReadInteger(kEncoderSection, kVbrQualityKey, kDefaultVbrQuality);
  if (quality >= 0 && quality <= 9) choice.VBRQuality = quality;
  return choice;
}

void WriteRateChoice(common::IniFile& ini, const RateChoice& choice) {
  ini.WriteInteger(kEncoderSection, kRateControlKey, static_cast<std::int32_t>(choice.Control));
  ini.WriteInteger(kEncoderSection, kVbrQualityKey, choice.VBRQuality);
}

void ApplyRateChoice(EncoderSettings& settings, const RateChoice& choice) {
  settings.VBR = choice.Control == RateControl::Variable;
  settings.VBRQuality = choice.VBRQuality;
  // Clears a minimum left by earlier settings, so the version's lowest rate applies.
  settings.VBRMinBitrate = 0;
}

}  // namespace job
