// A disc image split by its cue sheet, as wav2mp3 writes the tracks, checked
// by independent decoders and tag readers: ffmpeg and mpg123 (gapless) decode
// each track to exactly its samples, each matches the image best at lag 0 and
// as well as a whole-image encode does, the tracks joined are the image, and
// mutagen and TagLib read the sheet's tags.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/Peers.h"
#include "tests/support/WavBuilder.h"

namespace {

namespace fs = std::filesystem;
using support::Quote;
using support::RunCommand;

using Pcm = std::vector<std::int16_t>;  // interleaved stereo

// Copies the bytes as they are, so the command must write 16-bit samples in the host's byte order.
// An odd last byte is dropped, and a command that prints nothing gives an empty Pcm, which the
// size checks then catch.
Pcm Decode(const std::string& command) {
  const std::string bytes = support::CommandOutput(command);
  Pcm pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}
// -ac 2 and s16le give the interleaved stereo layout that Pcm holds, whatever the input's own
// format.
Pcm Ffmpeg(const fs::path& file) { return Decode("ffmpeg -v error -i " + Quote(file) + " -f s16le -ac 2 -"); }
// --gapless cuts the encoder's delay and padding by the counts stored in the file, so the length
// can be compared sample for sample; -s sends raw samples to stdout.
Pcm Mpg123(const fs::path& mp3) { return Decode("mpg123 -q --gapless -s " + Quote(mp3)); }

// Signal to noise of `got` against the image's frames from `first`, with
// `got` shifted by `lag` frames; in dB.
double Snr(const Pcm& image, std::size_t first, const Pcm& got, long lag) {
  double signal = 0, noise = 0;
  const long frames = static_cast<long>(got.size() / 2);
  // Four frames are left out at each end, so a lag of up to 4 either way stays inside got. The
  // image must hold at least as many frames from first on as got has.
  for (long i = 4; i + 4 < frames; ++i) {
    const long j = i + lag;
    for (int c = 0; c < 2; ++c) {
      const double want = image[(first + static_cast<std::size_t>(i)) * 2 + c];
      const double d = want - got[static_cast<std::size_t>(j) * 2 + c];
      signal += want * want;
      noise += d * d;
    }
  }
  // The floor of 1 keeps identical inputs from dividing by zero. With eight frames or fewer the
  // loop never runs and the result is minus infinity, which fails the greater-than checks.
  return 10 * std::log10(signal / std::max(noise, 1.0));
}

// Keys are mutagen's own: a plain text frame goes by its id, such as TIT2, while a TXXX frame adds
// its description, as in TXXX:CUESHEET.
std::map<std::string, std::string> MutagenFrames(const fs::path& mp3) {
  const std::string script =
      "import sys, mutagen.id3\n"
      "for k, f in sorted(mutagen.id3.ID3(sys.argv[1]).items()):\n"
      "    print(k + '=' + str(f))\n";
  return support::ParseKeyValues(
      support::CommandOutput(Quote(support::kPython) + " -c " + Quote(script) + " " + Quote(mp3)));
}

// Tools are checked in each test and not here, since the two need different sets.
class CueSplitPeer : public support::TempFolder {};

TEST_F(CueSplitPeer, TracksDecodeToTheImageSampleExact) {
  REQUIRE_TOOL("sox");
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("mpg123");
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen");
  REQUIRE_PEER(fs::exists(support::BinDir() / "taglib_read"), "taglib_read (TagLib)");

  // Noise and a tone: a shift of one sample ruins the match. Boundaries off
  // MP3 frames, a pregap that closes track 1, a last track to the end.
  ASSERT_EQ(RunCommand("sox -R -n -b 16 -r 44100 -c 2 " + Quote(dir_ / "Album.wav") +
                       " synth 24 pinknoise synth 24 sine mix 330 vol 0.5")
                .status,
            0);
  // Times are minutes:seconds:frames at 75 frames a second. Track 2 starts at INDEX 01, so the
  // audio from its INDEX 00 on stays with track 1. Track 1 has no PERFORMER of its own and track 2
  // does, which the tag checks below rely on. The last line ends without a newline.
  const std::string sheet =
      "REM GENRE \"Art Rock\"\nREM DATE 1977\nREM DISCNUMBER 1\nREM TOTALDISCS 2\n"
      "PERFORMER \"The Band\"\nTITLE \"Im\xC3\xA1genes\"\nFILE \"Album.wav\" WAVE\n"
      "  TRACK 01 AUDIO\n    TITLE \"First\"\n    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n    TITLE \"Caf\xC3\xA9 Noir\"\n    PERFORMER \"Guest\"\n    SONGWRITER \"Writer\"\n"
      "    ISRC GBAAA7700002\n    INDEX 00 00:06:17\n    INDEX 01 00:07:33\n"
      "  TRACK 03 AUDIO\n    TITLE \"Third\"\n    INDEX 01 00:15:02\n"
      "  TRACK 04 AUDIO\n    TITLE \"Last\"\n    INDEX 01 00:19:71";
  support::WriteFile(dir_ / "Album.cue", common::Bytes(sheet.begin(), sheet.end()));
  const std::string wav2mp3 = Quote(support::BinDir() / "wav2mp3");
  const auto split = RunCommand(wav2mp3 + " -b 192 -j 2 " + Quote(dir_ / "Album.cue"));
  ASSERT_EQ(split.status, 0) << split.out;
  // The yardstick: the same audio at the same -b 192 but never cut, so any loss beyond this comes
  // from the splitting.
  const auto whole = RunCommand(wav2mp3 + " -b 192 " + Quote(dir_ / "Album.wav") + " " + Quote(dir_ / "whole.mp3"));
  ASSERT_EQ(whole.status, 0) << whole.out;

  const Pcm image = Ffmpeg(dir_ / "Album.wav");
  const Pcm wholeDecoded = Mpg123(dir_ / "whole.mp3");
  // Equal length is also what makes it valid to slice wholeDecoded by track below.
  ASSERT_EQ(wholeDecoded.size(), image.size());
  const std::size_t f = 588;  // samples per CD frame
  // first and count are in stereo frames. 00:07:33 is 7 * 75 + 33 = 558 CD frames, or 558 * 588 =
  // 328104 samples, which 1152 does not divide. Track 4 takes whatever is left: 1058400 - 879648 =
  // 178752.
  const struct {
    const char* mp3;
    std::size_t first, count;
  } tracks[] = {
      {"01 - First.mp3", 0, (7 * 75 + 33) * f},
      {"02 - Caf\xC3\xA9 Noir.mp3", (7 * 75 + 33) * f, (15 * 75 + 2 - 7 * 75 - 33) * f},
      {"03 - Third.mp3", (15 * 75 + 2) * f, (19 * 75 + 71 - 15 * 75 - 2) * f},
      {"04 - Last.mp3", (19 * 75 + 71) * f, image.size() / 2 - (19 * 75 + 71) * f},
  };
  Pcm joined;
  for (const auto& t : tracks) {
    SCOPED_TRACE(t.mp3);
    const fs::path mp3 = dir_ / t.mp3;
    const Pcm byMpg123 = Mpg123(mp3), byFfmpeg = Ffmpeg(mp3);
    // A Pcm counts both channels, hence the 2. These must be ASSERTs, as Snr indexes by these
    // lengths without checking them.
    ASSERT_EQ(byMpg123.size(), t.count * 2);
    ASSERT_EQ(byFfmpeg.size(), t.count * 2);
    // The two decoders round apart, but never a sample apart in time.
    EXPECT_GT(Snr(byMpg123, 0, byFfmpeg, 0), 50.0);
    const double atZero = Snr(image, t.first, byMpg123, 0);
    // A decode that started a sample or two early or late would score best at another lag. The 3
    // dB margin asks for about half the noise power of any shifted match.
    for (long lag : {-2L, -1L, 1L, 2L}) EXPECT_GT(atZero, Snr(image, t.first, byMpg123, lag) + 3) << "lag " << lag;
    const Pcm wholePart(wholeDecoded.begin() + static_cast<long>(t.first * 2),
                        wholeDecoded.begin() + static_cast<long>((t.first + t.count) * 2));
    // One dB of slack, since a track encoded alone makes slightly different coding choices from
    // the same stretch inside the whole image.
    EXPECT_GT(atZero, Snr(image, t.first, wholePart, 0) - 1.0) << "as good as the whole image's encode";
    joined.insert(joined.end(), byMpg123.begin(), byMpg123.end());
  }
  // Together with the join this shows that no sample is lost or doubled at a cut; the ratio after
  // it also covers the audio around the joins, which the per-track check skips.
  ASSERT_EQ(joined.size(), image.size());
  EXPECT_GT(Snr(image, 0, joined, 0), Snr(image, 0, wholeDecoded, 0) - 1.0);

  const fs::path two = dir_ / tracks[1].mp3;
  const auto frames = MutagenFrames(two);
  // Track 2's own PERFORMER becomes the artist and the disc's becomes the album artist; SONGWRITER
  // goes to the composer, and the track total is the number of tracks in the sheet.
  const std::map<std::string, std::string> expected = {
      {"TIT2", "Caf\xC3\xA9 Noir"}, {"TPE1", "Guest"}, {"TPE2", "The Band"}, {"TALB", "Im\xC3\xA1genes"},
      {"TDRC", "1977"},            {"TCON", "Art Rock"}, {"TCOM", "Writer"}, {"TSRC", "GBAAA7700002"},
      {"TRCK", "2/4"},             {"TPOS", "1/2"}};
  // A missing frame compares as "(none)", so the failure names the id instead of at() throwing.
  for (const auto& [id, text] : expected) EXPECT_EQ(frames.count(id) ? frames.at(id) : "(none)", text) << id;
  EXPECT_EQ(MutagenFrames(dir_ / tracks[0].mp3).count("TPE2"), 0u) << "the disc's performer is track 1's";
  const auto props = support::TagLibProperties(two);
  const std::map<std::string, std::string> taglib = {
      {"TITLE", "Caf\xC3\xA9 Noir"}, {"ARTIST", "Guest"}, {"ALBUMARTIST", "The Band"},
      {"ISRC", "GBAAA7700002"},      {"TRACKNUMBER", "2/4"}, {"DISCNUMBER", "1/2"}};
  for (const auto& [key, text] : taglib) EXPECT_EQ(props.count(key) ? props.at(key) : "(none)", text) << key;
}

// A FLAC image carrying its own sheet splits as a sheet beside it would: by
// the CUESHEET comment (titles, with the block's ISRCs), or by the CUESHEET
// block alone.
TEST_F(CueSplitPeer, FlacImagesSplitByTheSheetTheyCarry) {
  REQUIRE_TOOL("sox");
  REQUIRE_TOOL("metaflac");
  REQUIRE_TOOL("mpg123");
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen");
  // The FILE line names a disc.wav that this test never creates: the audio has to come from the
  // FLAC that carries the sheet.
  const std::string sheet =
      "TITLE \"Disc\"\nFILE \"disc.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"Opening\"\n    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n    TITLE \"Closing\"\n    ISRC GBAAA7700009\n    INDEX 00 00:02:00\n    INDEX 01 00:03:10\n";
  support::WriteFile(dir_ / "sheet.cue", common::Bytes(sheet.begin(), sheet.end()));
  fs::create_directories(dir_ / "in");
  // Both files get the CUESHEET block here; only commented.flac gets the comment as well, further
  // down.
  for (const char* name : {"commented", "block"}) {
    const fs::path flac = dir_ / "in" / (std::string(name) + ".flac");
    ASSERT_EQ(RunCommand("sox -R -n -b 16 -r 44100 -c 2 " + Quote(flac) + " synth 6 pinknoise vol 0.3").status, 0);
    ASSERT_EQ(RunCommand("metaflac --import-cuesheet-from=" + Quote(dir_ / "sheet.cue") + " " + Quote(flac)).status, 0);
  }
  const fs::path commented = dir_ / "in" / "commented.flac";
  // The dot does not match a newline, so just the ISRC line goes. With it gone from the comment,
  // the ISRC expected on "Closing" can only come from the block.
  const std::string noIsrc = std::regex_replace(sheet, std::regex("    ISRC.*\n"), "");
  support::WriteFile(dir_ / "comment.cue", common::Bytes(noIsrc.begin(), noIsrc.end()));
  ASSERT_EQ(RunCommand("metaflac --set-tag-from-file=CUESHEET=" + Quote(dir_ / "comment.cue") + " " + Quote(commented)).status, 0);
  support::TempDir out("cueflac_out");
  // Given a folder, the results keep its name below the output folder, hence the "in/" in the
  // paths expected below.
  const auto run = RunCommand(Quote(support::BinDir() / "wav2mp3") + " -r -o " + Quote(out.Path()) + " " + Quote(dir_ / "in"));
  ASSERT_EQ(run.status, 0) << run.out;
  const std::size_t split = (3 * 75 + 10) * 588;
  // The first two rows come from commented.flac, the last two from block.flac. The block holds no
  // titles, so those files are named by track number and do not collide with the others. The cut
  // is at 235 * 588 = 138180 samples.
  const struct {
    const char* mp3;
    std::size_t samples;
    const char* title;
    const char* isrc;
  } expected[] = {
      {"in/01 - Opening.mp3", split, "Opening", "(none)"},
      {"in/02 - Closing.mp3", 6 * 44100 - split, "Closing", "GBAAA7700009"},
      {"in/01 - Track 1.mp3", split, "(none)", "(none)"},
      {"in/02 - Track 2.mp3", 6 * 44100 - split, "(none)", "GBAAA7700009"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.mp3);
    const fs::path mp3 = out.Path() / e.mp3;
    ASSERT_TRUE(fs::exists(mp3)) << run.out;
    EXPECT_EQ(Mpg123(mp3).size(), e.samples * 2);
    const auto frames = MutagenFrames(mp3);
    EXPECT_EQ(frames.count("TSRC") ? frames.at("TSRC") : "(none)", e.isrc);
    // A "(none)" title means the title is not checked, unlike the ISRC, where it means the frame
    // must be absent.
    if (std::string(e.title) != "(none)") EXPECT_EQ(frames.at("TIT2"), e.title);
    EXPECT_EQ(frames.count("TXXX:CUESHEET"), 0u) << "the image's whole sheet stays behind";
  }
  // The image is replaced by its tracks, not encoded whole beside them.
  EXPECT_FALSE(fs::exists(out.Path() / "in" / "commented.mp3"));
}

}  // namespace
