// ReplayGain as wav2mp3 writes it, checked against an independent meter:
// ffmpeg's ebur128 filter on the MP3s themselves, decoded as a player does
// (gain = -18 - integrated loudness; the album as the three MP3s played one
// after another), and read back from the MP3s by mutagen and by TagLib. The
// sources are noise-rich, where the encoder changes the loudness most.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>

#include "tests/support/Peers.h"

namespace {

namespace fs = std::filesystem;
using support::Quote;
using support::RunCommand;

struct Measured {
  double loudness = 0;  // LUFS
  double peak = 0;      // linear sample peak
};

// ffmpeg's ebur128 filter prints its running values per frame; the last
// integrated loudness is the whole input's, and the peaks only grow.
Measured Ffmpeg(const std::string& inputs, const std::string& graph) {
  const auto r = RunCommand("ffmpeg -hide_banner -nostats " + inputs + " -filter_complex " +
                            Quote(graph + "ebur128=peak=sample:metadata=1,ametadata=print") + " -f null -");
  Measured m;
  const std::regex loudness(R"(lavfi\.r128\.I=(-?[0-9.]+))"), peak(R"(lavfi\.r128\.sample_peak=([0-9.]+))");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), loudness), end; it != end; ++it)
    m.loudness = std::stod((*it)[1]);
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), peak), end; it != end; ++it)
    m.peak = std::max(m.peak, std::stod((*it)[1]));
  return m;
}

// Description -> value of every TXXX frame, as mutagen reads them.
std::map<std::string, std::string> Mutagen(const fs::path& mp3) {
  const std::string script =
      "import sys, mutagen.id3\n"
      "for f in mutagen.id3.ID3(sys.argv[1]).getall('TXXX'):\n"
      "    print(f.desc + '=' + str(f.text[0]))\n";
  return support::ParseKeyValues(
      support::CommandOutput(Quote(support::kPython) + " -c " + Quote(script) + " " + Quote(mp3)));
}

// The same from TagLib's property map.
std::map<std::string, std::string> TagLib(const fs::path& mp3) {
  std::map<std::string, std::string> values = support::TagLibProperties(mp3);
  std::erase_if(values, [](const auto& v) { return v.first.rfind("REPLAYGAIN_", 0) != 0; });
  return values;
}

class ReplayGainPeer : public support::TempFolder {};

TEST_F(ReplayGainPeer, AlbumOfThreeMatchesFfmpegAndReadsBack) {
  REQUIRE_TOOL("sox");
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen");
  REQUIRE_PEER(fs::exists(support::BinDir() / "taglib_read"), "taglib_read (TagLib)");

  // Three loudnesses and spectra, at 128 kbit/s, where noise loses most in
  // the encoding; the 24-bit one reaches the encoder as floats, the others
  // as 16-bit samples.
  const fs::path album = dir_ / "album";
  fs::create_directories(album);
  const struct {
    const char* name;
    const char* sox;
  } sources[] = {
      {"01.wav", "-b 16 %s synth 8 pinknoise vol 0.5"},
      {"02.wav", "-b 16 %s synth 6 whitenoise vol 0.2"},
      {"03.wav", "-b 24 %s synth 7 whitenoise vol 0.7"},
  };
  for (const auto& s : sources) {
    char args[128];
    std::snprintf(args, sizeof args, s.sox, Quote(album / s.name).c_str());
    ASSERT_EQ(RunCommand(std::string("sox -R -n -r 44100 -c 2 ") + args).status, 0);
  }
  const auto run = RunCommand(Quote(support::BinDir() / "wav2mp3") + " -b 128 --replaygain album -r " + Quote(album));
  ASSERT_EQ(run.status, 0) << run.out;

  std::string inputs;
  double albumPeak = 0;
  for (const auto& s : sources) {
    SCOPED_TRACE(s.name);
    const fs::path mp3 = fs::path(album / s.name).replace_extension(".mp3");
    inputs += " -i " + Quote(mp3);
    const Measured m = Ffmpeg("-i " + Quote(mp3), "");
    albumPeak = std::max(albumPeak, m.peak);
    const auto mutagen = Mutagen(mp3);
    EXPECT_NEAR(std::stod(mutagen.at("REPLAYGAIN_TRACK_GAIN")), -18 - m.loudness, 0.1);
    EXPECT_NEAR(std::stod(mutagen.at("REPLAYGAIN_TRACK_PEAK")), m.peak, 0.002);
    EXPECT_NE(mutagen.at("REPLAYGAIN_TRACK_GAIN").find(" dB"), std::string::npos);
    EXPECT_EQ(TagLib(mp3), mutagen) << "TagLib reads what mutagen reads";
  }
  const Measured whole = Ffmpeg(inputs, "[0:a][1:a][2:a]concat=n=3:v=0:a=1,");
  for (const auto& s : sources) {
    SCOPED_TRACE(s.name);
    const auto mutagen = Mutagen(fs::path(album / s.name).replace_extension(".mp3"));
    EXPECT_NEAR(std::stod(mutagen.at("REPLAYGAIN_ALBUM_GAIN")), -18 - whole.loudness, 0.1);
    EXPECT_NEAR(std::stod(mutagen.at("REPLAYGAIN_ALBUM_PEAK")), albumPeak, 0.002);
  }
}

}  // namespace
