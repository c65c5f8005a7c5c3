// TLameCoder's own rules, with no encoder library loaded. The run itself is
// tested against a fake library in tests/encoder.
#include "encoder/LameCoder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace encoder {
namespace {

// One row gives the starting rate and bit rate, the versions to set in order, and the values
// expected after the last switch. The list of switches must not be empty, because the loop reads
// its last element as the expected version.
struct SwitchCase {
  const char* name;
  std::uint32_t rate;
  std::uint32_t bitrate;
  std::vector<MPEG_VERSION> switches;
  std::uint32_t rateAfter;
  std::uint32_t bitrateAfter;
};

// A switch halves or doubles the rate and carries the bit rate to the same index in the other
// version's table. Halving is integer division, so 11025 becomes 5512 and comes back as 11024.
TEST(LameCoder, SwitchingTheVersionMovesRateAndBitrate) {
  using enum MPEG_VERSION;
  const SwitchCase cases[] = {
      {"to MPEG-2", 44100, 128, {MPEG_II}, 22050, 80},
      {"there and back", 44100, 128, {MPEG_II, MPEG_I}, 44100, 128},
      {"twice MPEG-2 halves once", 44100, 128, {MPEG_II, MPEG_II}, 22050, 80},
      {"MPEG-1 again changes nothing", 44100, 128, {MPEG_I}, 44100, 128},
      {"bit rate in neither table stays", 44100, 100, {MPEG_II, MPEG_I}, 44100, 100},
      {"odd rate loses its remainder", 11025, 128, {MPEG_II, MPEG_I}, 11024, 128},
      {"first and last table entries", 48000, 32, {MPEG_II}, 24000, 8},
      {"last entry", 48000, 320, {MPEG_II}, 24000, 160},
      // 80 appears in both tables: from MPEG-1's index 5 it becomes 48.
      {"shared value maps by index", 44100, 80, {MPEG_II}, 22050, 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh coder starts at MPEG-1, so no row inherits the version an earlier row ended on.
    TLameCoder coder;
    coder.SampleRate = c.rate;
    coder.Bitrate = c.bitrate;
    // Setting the version already in force is a no-op: a second MPEG_II leaves 22050 rather than
    // halving it to 11025.
    for (auto v : c.switches) coder.SetMPEGVersion(v);
    EXPECT_EQ(coder.SampleRate, c.rateAfter);
    EXPECT_EQ(coder.Bitrate, c.bitrateAfter);
    EXPECT_EQ(coder.MPEGVersion(), c.switches.back());
  }
}

// The setter copies its value unchanged into WriteVBRHeader, all 32 bits of it, while writing that
// field directly leaves EnableVBR at 0.
TEST(LameCoder, EnableVBRAlsoSetsTheHeaderSwitchButNotTheOtherWay) {
  TLameCoder coder;
  coder.WriteVBRHeader = 1;
  EXPECT_EQ(coder.EnableVBR(), 0u);
  coder.SetEnableVBR(0xFFFFFFFF);
  EXPECT_EQ(coder.WriteVBRHeader, 0xFFFFFFFFu);
  coder.SetEnableVBR(0);
  EXPECT_EQ(coder.WriteVBRHeader, 0u);
}

// The derived list replaces the old one, so none of the three stale names survives. Only the part
// after the last dot of the file name is exchanged: b.tar.wav keeps ".tar", and the dot in
// "/dir.x/c" belongs to the directory, so ".mp3" is appended.
TEST(LameCoder, SettingTheInputListDerivesTheOutputNames) {
  TLameCoder coder;
  coder.OutputFiles = {"stale.mp3", "stale2.mp3", "stale3.mp3"};
  coder.SetInputFiles({"/music/a.wav", "/music/b.tar.wav", "/music/noext", "/dir.x/c"});
  EXPECT_EQ(coder.OutputFiles, (std::vector<std::string>{"/music/a.mp3", "/music/b.tar.mp3",
                                                          "/music/noext.mp3", "/dir.x/c.mp3"}));
  // The extension, dot included, is read when the list is set, so it has to be changed first.
  coder.DefaultExt = ".mp2";
  coder.SetInputFiles({"x.wav"});
  EXPECT_EQ(coder.OutputFiles, std::vector<std::string>{"x.mp2"});
  // Changing the list in place derives nothing.
  coder.InputFiles().push_back("y.wav");
  EXPECT_EQ(coder.OutputFiles.size(), 1u);
}

// The version is not among the copied settings: the target receives the already halved 16000 and
// the converted 144, yet still reports MPEG-1.
TEST(LameCoder, AssignCopiesTheEncodingSettingsOnly) {
  TLameCoder source;
  source.SampleRate = 32000;
  source.Mode = TLameMode::DUALCHANNEL;
  source.Bitrate = 256;
  source.MaxBitrate = 288;
  source.Quality = MPEG_QUALITY::VOICE_QUALITY;
  source.Private = 1;
  source.CRC = 0;
  source.Copyright = 2;
  source.Original = 3;
  source.SetEnableVBR(5);
  // This must follow SetEnableVBR, which would overwrite it with 5. Two different values show that
  // Assign copies each field separately.
  source.WriteVBRHeader = 4;
  source.VBRQuality = 7;
  source.SetMPEGVersion(MPEG_VERSION::MPEG_II);  // halves the rate: 16000; 256 becomes 144
  source.DefaultExt = ".xyz";
  source.Mp3FileName = "name.mp3";
  source.SetInputFiles({"in.wav"});
  source.OnEndProcess = [](TLameCoder&) {};

  TLameCoder target;
  target.Assign(source);
  EXPECT_EQ(target.SampleRate, 16000u);
  EXPECT_EQ(target.Mode, TLameMode::DUALCHANNEL);
  EXPECT_EQ(target.Bitrate, 144u);
  EXPECT_EQ(target.MaxBitrate, 288u);
  EXPECT_EQ(target.Quality, MPEG_QUALITY::VOICE_QUALITY);
  EXPECT_EQ(target.Private, 1u);
  EXPECT_EQ(target.CRC, 0u);
  EXPECT_EQ(target.Copyright, 2u);
  EXPECT_EQ(target.Original, 3u);
  EXPECT_EQ(target.EnableVBR(), 5u);
  EXPECT_EQ(target.WriteVBRHeader, 4u);
  EXPECT_EQ(target.VBRQuality, 7);
  EXPECT_EQ(target.MPEGVersion(), MPEG_VERSION::MPEG_I);
  EXPECT_EQ(target.DefaultExt, ".mp3");
  EXPECT_TRUE(target.Mp3FileName.empty());
  EXPECT_TRUE(target.InputFiles().empty());
  EXPECT_TRUE(target.OutputFiles.empty());
  EXPECT_FALSE(target.OnEndProcess);
}

TEST(LameCoder, WithoutTheLibraryVersionIsZeroAndEncodingRefuses) {
  // The loaded state is shared by the whole process, so it is cleared here instead of relying on
  // what ran before.
  FreeEncoderLibraries();
  LameDLLLoaded = MP2DLLLoaded = false;
  TLameCoder coder;
  EXPECT_FALSE(coder.IsDLLLoaded());
  EXPECT_FALSE(coder.IsMP2DLLLoaded());
  EXPECT_EQ(coder.LameVerStr(), "0.0 - engine 0.0");

  const auto dir = std::filesystem::temp_directory_path() / "lamecoder_nolib";
  std::filesystem::create_directories(dir);
  // The input really exists, so a missing file cannot be the reason for the exception.
  const auto input = dir / "in.raw";
  { std::FILE* f = std::fopen(input.c_str(), "wb"); std::fputs("abcd", f); std::fclose(f); }
  const auto output = dir / "out.mp3";
  // A file left by an earlier run would make the check after the throw fail.
  std::filesystem::remove(output);
  coder.InputFiles() = {input.string()};
  // Assigning through InputFiles() derives no names, so the output is named by hand.
  coder.OutputFiles = {output.string()};
  EXPECT_THROW(coder.Encode(), TLameException);
  EXPECT_FALSE(std::filesystem::exists(output));
  std::filesystem::remove_all(dir);
}

TEST(LameCoder, AnEmptyListRaisesBeginAndEndAndCallsNothing) {
  TLameCoder coder;
  std::vector<std::string> events;
  coder.OnBeginProcess = [&](TLameCoder& sender) {
    // Handlers receive the running coder itself, not a copy.
    EXPECT_EQ(&sender, &coder);
    events.push_back("begin");
  };
  coder.OnBeginFile = [&](TLameCoder&, std::uint16_t, const std::string&) { events.push_back("file"); };
  coder.OnEndProcess = [&](TLameCoder&) { events.push_back("end"); };
  coder.Encode();  // no library is loaded: any call into it would throw
  // Comparing the whole list checks the order too, and a stray "file" event would fail it.
  EXPECT_EQ(events, (std::vector<std::string>{"begin", "end"}));
}

}  // namespace
}  // namespace encoder
