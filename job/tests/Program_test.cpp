// The MP3 Settings page's positions as the encoder takes them, and the
// dialog filters the window shows.
#include "job/Program.h"

#include <gtest/gtest.h>

#include <string>

#include "job/EncoderChoices.h"

namespace job {
namespace {

using encoder::MPEG_QUALITY;
using encoder::MPEG_VERSION;
using encoder::TLameMode;

TEST(PagePositions, EachListPositionGivesItsEncoderValue) {
  const struct Case {
    const char* name;
    PagePositions page;
    MPEG_VERSION version;
    TLameMode mode;
    MPEG_QUALITY quality;
    std::uint32_t bitrate;
  } cases[] = {
      // Nothing selected: the encoder's own defaults, and 192 for a bit
      // rate that is no number.
      {"nothing selected", {}, MPEG_VERSION::MPEG_II, TLameMode::STEREO, MPEG_QUALITY::NORMAL_QUALITY, 192},
      {"MPEG_I, Mono, High, 128",
       {.Version = 0, .Channel = 3, .Quality = 0, .Bitrate = "128"},
       MPEG_VERSION::MPEG_I, TLameMode::MONO, MPEG_QUALITY::HIGH_QUALITY, 128},
      // The quality list is High, Normal, Low, Voice: by name, not ordinal.
      {"Normal", {.Quality = 1}, MPEG_VERSION::MPEG_II, TLameMode::STEREO, MPEG_QUALITY::NORMAL_QUALITY, 192},
      {"Low, Joint", {.Channel = 1, .Quality = 2}, MPEG_VERSION::MPEG_II, TLameMode::JSTEREO,
       MPEG_QUALITY::LOW_QUALITY, 192},
      {"Voice, Dual", {.Channel = 2, .Quality = 3}, MPEG_VERSION::MPEG_II, TLameMode::DUALCHANNEL,
       MPEG_QUALITY::VOICE_QUALITY, 192},
      {"out of range", {.Version = 5, .Channel = 4, .Quality = 9, .Bitrate = "fast"}, MPEG_VERSION::MPEG_II,
       TLameMode::STEREO, MPEG_QUALITY::NORMAL_QUALITY, 192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EncoderSettings e = SettingsAt(c.page);
    EXPECT_EQ(e.Version, c.version);
    EXPECT_EQ(e.Mode, c.mode);
    EXPECT_EQ(e.Quality, c.quality);
    EXPECT_EQ(e.Bitrate, c.bitrate);
  }
  const EncoderSettings flags = SettingsAt({.Private = true, .Original = true, .RateControl = 1, .VbrLevel = 0,
                                            .Gain = 2, .Verify = true});
  EXPECT_EQ(flags.Private, 0xFFFFFFFFu);
  EXPECT_EQ(flags.CRC, 0u);
  EXPECT_EQ(flags.Copyright, 0u);
  EXPECT_EQ(flags.Original, 0xFFFFFFFFu);
  EXPECT_TRUE(flags.VBR);
  EXPECT_EQ(flags.VBRQuality, 0);
  EXPECT_EQ(flags.ReplayGain, GainMode::Album);
  EXPECT_TRUE(flags.Verify);
  EXPECT_EQ(BitratesAt(0).at(10), 192u);
  EXPECT_EQ(BitratesAt(1).at(10), 112u);
  EXPECT_EQ(BitratesAt(-1), BitratesAt(1));
}

// Adding to a queue shows every audio type the probe reads at once; the WAV
// box's dialog starts with WAV; both offer the same entries.
TEST(PagePositions, AddFilesDialogShowsEveryAudioTypeFirst) {
  const std::string add = AudioFileFilter(), wav = WavFileFilter();
  EXPECT_EQ(add.rfind("All audio files (", 0), 0u) << add;
  for (const char* pattern : {"*.wav", "*.aiff", "*.flac", "*.w64", "*.caf"})
    EXPECT_NE(add.substr(0, add.find(";;")).find(pattern), std::string::npos) << pattern;
  EXPECT_EQ(wav.rfind("WAVE files (", 0), 0u);
  EXPECT_EQ(add.size(), wav.size());
  EXPECT_NE(add.find("All files (*)"), std::string::npos);
}

}  // namespace
}  // namespace job
