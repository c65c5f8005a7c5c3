// WAV markers as wav2mp3 turns them into ID3 chapters, read back by mutagen
// (following the top-level CTOC down to each CHAP) and by ffprobe
// -show_chapters: the chunk orders other readers lose titles in, a title
// outside ISO-8859-1 in ID3v2.3, and 300 markers, past one CTOC's count.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/Peers.h"
#include "tests/support/WavBuilder.h"

namespace {

namespace fs = std::filesystem;
using support::MarkerLayout;
using support::Quote;
using support::RunCommand;
using support::WavMarker;

// "start end title" per chapter, in the order the top-level CTOC gives.
std::vector<std::string> Mutagen(const fs::path& mp3) {
  // Prints one line with the number of top-level CTOCs and the first one's flags, then the
  // chapters depth first. A child id that names a CTOC is descended into; any other must be a
  // CHAP, and a dangling id raises KeyError and ends the script.
  const std::string script =
      "import sys, mutagen.id3\n"
      "t = mutagen.id3.ID3(sys.argv[1])\n"
      "tops = [f for f in t.getall('CTOC') if f.flags & mutagen.id3.CTOCFlags.TOP_LEVEL]\n"
      "print('tops', len(tops), int(tops[0].flags) if tops else -1)\n"
      "def walk(ids):\n"
      "    for i in ids:\n"
      "        if 'CTOC:' + i in t: walk(t['CTOC:' + i].child_element_ids)\n"
      "        else:\n"
      "            c = t['CHAP:' + i]\n"
      "            print(c.start_time, c.end_time, c.sub_frames['TIT2'].text[0] if 'TIT2' in c.sub_frames else '')\n"
      "if tops: walk(tops[0].child_element_ids)\n";
  const std::string out =
      support::CommandOutput(Quote(support::kPython) + " -c " + Quote(script) + " " + Quote(mp3));
  std::vector<std::string> lines;
  // Splits at newlines: "a\nb\n" gives two lines with no empty third, and a last line without a
  // newline still counts. Empty output gives an empty vector, which is why the tests check for
  // that before calling front().
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return lines;
}

// The same from ffprobe, times in ms.
std::vector<std::string> Ffprobe(const fs::path& mp3) {
  // p=0 drops the section name and nk=1 the keys, which leaves bare values between bars.
  const std::string out = support::CommandOutput(
      "ffprobe -v error -show_chapters -of compact=p=0:nk=1 -show_entries chapter=start_time,end_time:chapter_tags=title " +
      Quote(mp3));
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    // start|end|title, seconds with six decimals.
    const std::size_t a = line.find('|'), b = line.find('|', a + 1);
    // With no bar in the line, a is npos and a + 1 wraps to 0, so b is npos as well. Lines with
    // fewer than two bars are dropped and show up as missing chapters in the comparison.
    if (b == std::string::npos) continue;
    // Rounded, not truncated, since the product can land just under the whole millisecond.
    // "2.500000" becomes 2500, the form Mutagen() gives, so one expected list serves both readers.
    lines.push_back(std::to_string(std::lround(std::stod(line.substr(0, a)) * 1000)) + " " +
                    std::to_string(std::lround(std::stod(line.substr(a + 1, b - a - 1)) * 1000)) + " " +
                    line.substr(b + 1));
  }
  return lines;
}

class ChaptersPeer : public support::TempFolder {
 protected:
  void SetUp() override {
    // The base makes dir_, so it goes first. A failure or skip raised in SetUp keeps the test body
    // from running.
    support::TempFolder::SetUp();
    if (!support::HaveTool("ffprobe") || !support::HavePythonModule("mutagen")) {
      if (support::PeersRequired()) FAIL() << "ffprobe or mutagen is missing";
      GTEST_SKIP() << "ffprobe or mutagen is not available";
    }
  }
  // No output name is passed: the MP3 is expected beside the WAV under the same stem. A failed run
  // is only an EXPECT, because ASSERT needs a void function, so the path comes back even then.
  fs::path Encode(const std::string& name, const common::Bytes& wav, const std::string& options = "") {
    support::WriteFile(dir_ / (name + ".wav"), wav);
    const auto r = RunCommand(Quote(support::BinDir() / "wav2mp3") + " " + options + " " + Quote(dir_ / (name + ".wav")));
    EXPECT_EQ(r.status, 0) << r.out;
    return dir_ / (name + ".mp3");
  }
};

TEST_F(ChaptersPeer, AwkwardChunkOrdersKeepTheirTitles) {
  // Positions are in samples: 44100 is 1000 ms. The time before the first marker becomes "Start".
  // A marker without a length runs to the next marker or the end of the file; the second one's
  // 22050 samples end it at 2500 ms, leaving a gap up to 3000.
  const std::vector<WavMarker> markers = {
      {7, 44100, "Welcome", 0, "spoken intro"}, {8, 88200, "Caf\xC3\xA9 \xE2\x98\x95", 22050}, {9, 132300, "News"}};
  const std::vector<std::string> expected = {"0 1000 Start", "1000 2000 Welcome", "2000 2500 Caf\xC3\xA9 \xE2\x98\x95",
                                             "3000 4000 News"};
  for (const auto& [name, layout, options] :
       {std::tuple{"list_first", MarkerLayout::ListBeforeCue, ""},
        std::tuple{"ltxt_first", MarkerLayout::LtxtBeforeLabl, ""},
        std::tuple{"v23", MarkerLayout::LtxtBeforeLabl, "--id3v2.3"}}) {
    SCOPED_TRACE(name);
    const fs::path mp3 = Encode(name, support::WavWithMarkers(4.0, markers, layout), options);
    std::vector<std::string> byMutagen = Mutagen(mp3);
    ASSERT_FALSE(byMutagen.empty());
    EXPECT_EQ(byMutagen.front(), "tops 1 3");  // one top-level, ordered CTOC
    byMutagen.erase(byMutagen.begin());
    EXPECT_EQ(byMutagen, expected);
    EXPECT_EQ(Ffprobe(mp3), expected);
  }
  // --no-chapters leaves them out.
  const fs::path none = Encode("none", support::WavWithMarkers(4.0, markers, MarkerLayout::CueThenList), "--no-chapters");
  // With no CTOC the script prints -1 for the flags and walks nothing. mutagen raises an error on
  // a file without an ID3 tag, so this line also shows that the tag itself is still there.
  EXPECT_EQ(Mutagen(none), (std::vector<std::string>{"tops 0 -1"}));
  EXPECT_TRUE(Ffprobe(none).empty());
}

TEST_F(ChaptersPeer, ThreeHundredMarkersAllReadBack) {
  std::vector<WavMarker> markers;
  std::vector<std::string> expected;
  for (std::uint32_t i = 0; i < 300; ++i) {
    // Markers sit 4410 samples, or 100 ms, apart. The first is at 0, so no "Start" chapter comes
    // before it, and the last runs from 29900 to 30000 ms, the end of the 30 s file.
    markers.push_back({i + 1, i * 4410, "Segment " + std::to_string(i + 1)});
    expected.push_back(std::to_string(i * 100) + " " + std::to_string(i * 100 + 100) + " Segment " +
                       std::to_string(i + 1));
  }
  const fs::path mp3 = Encode("many", support::WavWithMarkers(30.0, markers, MarkerLayout::CueThenList));
  std::vector<std::string> byMutagen = Mutagen(mp3);
  ASSERT_FALSE(byMutagen.empty());
  // However the 300 entries are spread over nested CTOCs, just one may carry the top-level flag;
  // walk() flattens the rest into a single list.
  EXPECT_EQ(byMutagen.front(), "tops 1 3");
  byMutagen.erase(byMutagen.begin());
  EXPECT_EQ(byMutagen, expected);
  EXPECT_EQ(Ffprobe(mp3), expected);
}

}  // namespace
