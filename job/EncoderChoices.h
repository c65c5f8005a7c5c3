// The encoder choices the window's MP3 Settings page and wav2mp3 offer, in
// the words users see, and what each means to the encoder: a constant bit
// rate from the version's list, or VBR at a quality level (lame's -V), the
// best-known ones by name ("Standard (V2, about 190 kbit/s)"); lame's preset
// names; and the settings-file keys that remember the choice.
//
//   job::RateChoice choice = job::ReadRateChoice(ini);   // a file without the keys: CBR
//   job::ApplyRateChoice(settings, choice);
//   for (const job::VbrLevel& level : job::kVbrLevels) list.add(job::VbrLabel(level.Quality));
//
// Nothing here knows a widget; the window presents these lists and stores
// the keys, wav2mp3 parses its options into the same values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/IniFile.h"
#include "job/EncodeJob.h"

namespace job {

// One VBR quality level. The averages are lame's for music at 44.1 kHz
// stereo (its documentation's table); quiet or simple music comes out lower.
struct VbrLevel {
  std::int32_t Quality;
  std::uint32_t AboutKbps;
  std::string_view Name;  // the preset's name in plain words, or empty
};

inline constexpr std::array<VbrLevel, 10> kVbrLevels = {{
    {0, 245, "Extreme"},
    {1, 225, ""},
    {2, 190, "Standard"},
    {3, 175, ""},
    {4, 165, "Medium"},
    {5, 130, ""},
    {6, 115, ""},
    {7, 100, ""},
    {8, 85, ""},
    {9, 65, ""},
}};

// "Standard (V2, about 190 kbit/s)", or "V3, about 175 kbit/s" for a level
// without a name; empty outside 0 to 9.
std::string VbrLabel(std::int32_t quality);

// lame's --preset names: medium V4, standard V2, extreme V0, insane CBR 320.
struct Preset {
  std::string_view Name;
  bool VBR;
  std::int32_t VBRQuality;  // with VBR
  std::uint32_t Bitrate;    // without VBR, kbit/s under MPEG-1
};
inline constexpr std::array<Preset, 4> kPresets = {{
    {"medium", true, 4, 0},
    {"standard", true, 2, 0},
    {"extreme", true, 0, 0},
    {"insane", false, 0, 320},
}};

// The preset of that name (case-insensitive); nullptr when there is none.
const Preset* FindPreset(std::string_view name);
void ApplyPreset(EncoderSettings& settings, const Preset& preset);

// The version's bit rates as a readable list, "32, 40, ... 320".
std::string LegalBitrates(encoder::MPEG_VERSION version);
bool IsLegalBitrate(encoder::MPEG_VERSION version, std::uint32_t kbps);

// The page's choice between the constant bit rate (the bit-rate list, as
// before) and VBR at a level. Stored in the settings file's Encoder section
// as RateControl (0 constant, 1 VBR) and VbrQuality (0 to 9); a file without
// them, or with values out of range, reads as the constant bit rate and the
// Standard level, so older files behave exactly as they did.
inline constexpr std::string_view kRateControlKey = "RateControl";
inline constexpr std::string_view kVbrQualityKey = "VbrQuality";
inline constexpr std::int32_t kDefaultVbrQuality = 2;

enum class RateControl { Constant = 0, Variable = 1 };

struct RateChoice {
  RateControl Control = RateControl::Constant;
  std::int32_t VBRQuality = kDefaultVbrQuality;
};

RateChoice ReadRateChoice(const common::IniFile& ini);
void WriteRateChoice(common::IniFile& ini, const RateChoice& choice);
// Sets VBR and VBRQuality; the bit rate the constant choice uses is the
// list's, set by the caller as before.
void ApplyRateChoice(EncoderSettings& settings, const RateChoice& choice);

}  // namespace job
