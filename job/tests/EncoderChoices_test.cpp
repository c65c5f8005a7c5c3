// The settings page's rate choices: labels, presets, and the settings-file
// keys, whose absence must mean what older files always meant.
#include "job/EncoderChoices.h"

#include <gtest/gtest.h>

#include "tests/support/Peers.h"
#include "tests/support/WavBuilder.h"

namespace job {
namespace {

void WriteText(const std::filesystem::path& path, const std::string& text) {
  support::WriteFile(path, common::Bytes(text.begin(), text.end()));
}

TEST(EncoderChoices, LevelsAreLabelledInPlainWords) {
  EXPECT_EQ(VbrLabel(0), "Extreme (V0, about 245 kbit/s)");
  EXPECT_EQ(VbrLabel(2), "Standard (V2, about 190 kbit/s)");
  EXPECT_EQ(VbrLabel(4), "Medium (V4, about 165 kbit/s)");
  EXPECT_EQ(VbrLabel(3), "V3, about 175 kbit/s");
  EXPECT_EQ(VbrLabel(10), "");
  EXPECT_EQ(VbrLabel(-1), "");
  // The named levels are the presets of the same name.
  for (const VbrLevel& level : kVbrLevels) {
    if (level.Name.empty()) continue;
    const Preset* preset = FindPreset(level.Name);
    ASSERT_NE(preset, nullptr) << level.Name;
    EXPECT_TRUE(preset->VBR);
    EXPECT_EQ(preset->VBRQuality, level.Quality);
  }
}

TEST(EncoderChoices, SettingsFileWithoutTheKeysKeepsTheConstantRate) {
  support::TempDir dir("choices");
  const auto path = dir / "mp3encoder.ini";
  WriteText(path, std::string("[Encoder]\nBitRate=3\n"));
  const common::IniFile old(path);
  const RateChoice none = ReadRateChoice(old);
  EXPECT_EQ(none.Control, RateControl::Constant);
  EncoderSettings e;
  e.Bitrate = 192;
  ApplyRateChoice(e, none);
  EXPECT_FALSE(e.VBR);
  EXPECT_EQ(e.Bitrate, 192u);

  common::IniFile ini(path);
  WriteRateChoice(ini, {RateControl::Variable, 0});
  ini.UpdateFile();
  const RateChoice back = ReadRateChoice(common::IniFile(path));
  EXPECT_EQ(back.Control, RateControl::Variable);
  EXPECT_EQ(back.VBRQuality, 0);
  ApplyRateChoice(e, back);
  EXPECT_TRUE(e.VBR);
  EXPECT_EQ(e.VBRQuality, 0);
  EXPECT_EQ(e.VBRMinBitrate, 0u);

  // Values out of range read as the defaults, not as something else.
  WriteText(path, std::string("[Encoder]\nRateControl=7\nVbrQuality=12\n"));
  const RateChoice odd = ReadRateChoice(common::IniFile(path));
  EXPECT_EQ(odd.Control, RateControl::Constant);
  EXPECT_EQ(odd.VBRQuality, kDefaultVbrQuality);
}

}  // namespace
}  // namespace job
