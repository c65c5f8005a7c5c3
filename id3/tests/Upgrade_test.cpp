/*
 * Runs the upgrade of older frames on small tags and compares the whole resulting frame list,
 * order included. Each row gives the tag version, the frames put in and the frames expected. The
 * version matters because the same TYER frame is replaced in a 2.3 tag but kept beside an added
 * TDRC in a 2.4 tag.
 */
#include "id3/Upgrade.h"

#include <gtest/gtest.h>

#include "TestFiles.h"
#include "id3/ID3Engine.h"

namespace id3 {
namespace {

struct Frame {
  std::string id, text;
  bool operator==(const Frame&) const = default;
};

// GoogleTest finds this function by argument type and prints a frame as "TYER=1999" when lists
// differ, instead of raw bytes.
void PrintTo(const Frame& f, std::ostream* os) { *os << f.id << "=" << f.text; }

struct UpgradeCase {
  const char* name;
  std::uint8_t version;
  std::vector<Frame> in, out;
};

TEST(Upgrade, OlderFramesTakeTheirVersion24Form) {
  // TDAT holds day then month and TIME hours then minutes, so 1999, 3112 and 2359 join as
  // 1999-12-31T23:59, and 0102 is the first of February. The timestamp takes the place of TYER. A
  // part that was used disappears, and one that could not be used stays as it was.
  const UpgradeCase cases[] = {
      {"year, day and time into one timestamp", 3,
       {{"TIT2", "t"}, {"TYER", "1999"}, {"TDAT", "3112"}, {"TIME", "2359"}},
       {{"TIT2", "t"}, {"TDRC", "1999-12-31T23:59"}}},
      {"year alone", 3, {{"TYER", "2003"}, {"TIT2", "t"}}, {{"TDRC", "2003"}, {"TIT2", "t"}}},
      {"day before the year in the tag", 3, {{"TDAT", "0102"}, {"TYER", "1987"}}, {{"TDRC", "1987-02-01"}}},
      {"time without a day counts for nothing", 3, {{"TYER", "1987"}, {"TIME", "1200"}},
       {{"TDRC", "1987"}, {"TIME", "1200"}}},
      {"a day that is none is kept", 3, {{"TYER", "1987"}, {"TDAT", "31st"}}, {{"TDRC", "1987"}, {"TDAT", "31st"}}},
      {"a year that is none stays TYER", 3, {{"TYER", "MCMXCIX"}, {"TDAT", "3112"}},
       {{"TYER", "MCMXCIX"}, {"TDAT", "3112"}}},
      {"a recording time already there wins", 3, {{"TDRC", "2001"}, {"TYER", "1999"}},
       {{"TDRC", "2001"}, {"TYER", "1999"}}},
      {"original year and involved people", 3, {{"TORY", "1970"}, {"IPLS", "a\0b"}},
       {{"TDOR", "1970"}, {"TIPL", "a\0b"}}},
      {"frames 2.4 dropped stay", 3, {{"RVAD", "x"}, {"EQUA", "y"}, {"TSIZ", "1"}},
       {{"RVAD", "x"}, {"EQUA", "y"}, {"TSIZ", "1"}}},
      {"2.4: TYER stays, TDRC added", 4, {{"TIT2", "t"}, {"TYER", "2010"}},
       {{"TIT2", "t"}, {"TYER", "2010"}, {"TDRC", "2010"}}},
      {"2.4: TORY is left to the tagger that wrote it", 4, {{"TORY", "1970"}}, {{"TORY", "1970"}}},
      // Found by fuzzing: an empty TYER (not written) hid the one with the
      // year, which the next load then turned into TDRC.
      {"an empty frame is passed over", 3, {{"TYER", ""}, {"TYER", "1999"}}, {{"TYER", ""}, {"TDRC", "1999"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TID3Frames frames;
    for (const Frame& f : c.in) {
      TID3Frames_Item& item = frames.Add();
      item.SetName(f.id);
      if (!f.text.empty()) item.SetAsText(f.text);  // else no data at all
    }
    UpgradeTo24(frames, c.version);
    std::vector<Frame> out;
    // Frames are read back by index, so a new frame in the wrong place fails the row just as a
    // wrong text does.
    for (int i = 0; i < frames.Count(); ++i) out.push_back({frames[i].Name(), frames[i].AsText()});
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
}  // namespace id3
