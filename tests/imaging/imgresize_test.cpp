// The imgresize command: file forms in and out, the filter index, and its
// refusals.
#include <gtest/gtest.h>

#include <random>

#include "imaging/Bmp.h"
#include "imaging/Picture.h"
#include "imaging/Ppm.h"
#include "imaging/resample.h"
#include "tests/support/Peers.h"

namespace imaging::testing {
namespace {

using namespace ::support;

// The built program is run through the shell and judged by its exit status, its text and the files
// it leaves; the library's own codecs and FilteredResize supply the expected pixels.
class Imgresize : public TempFolder {
 protected:
  std::string Command() const { return Quote(BinDir() / "imgresize"); }

  // The seed is fixed, so each run gets the same noise, in which a flipped row or swapped channel
  // shows up. A row is 45 * 3 = 135 bytes, not a multiple of the four bytes BMP rows are padded
  // to.
  Bitmap Source() const {
    Bitmap b(45, 30);
    std::mt19937 rng(7);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 45 * 3; ++x) b.ScanLine(y)[x] = std::uint8_t(rng());
    return b;
  }
};

TEST_F(Imgresize, ResizesBmpAndPpmWithTheChosenFilter) {
  const Bitmap source = Source();
  WriteFileBytes(dir_ / "in.bmp", EncodeBmp(source));
  WriteFileBytes(dir_ / "in.ppm", EncodePpm(source));
  for (int filter = 0; filter < 7; ++filter) {
    SCOPED_TRACE(filter);
    // Each filter starts from a fresh copy, so nothing a resize does to its input can reach the
    // next round.
    Bitmap copy = source;
    Bitmap expected(20, 13);
    FilteredResize(copy, expected, ResampleFilterList[std::size_t(filter)].Filter,
                   ResampleFilterList[std::size_t(filter)].Support);
    const std::string f = std::to_string(filter);
    CommandResult out = RunCommand(Command() + " " + Quote(dir_ / "in.bmp") + " " + Quote(dir_ / "out.ppm") + " 20 13 " + f);
    ASSERT_EQ(out.status, 0) << out.out;
    EXPECT_TRUE(DecodePpm(ReadFileBytes(dir_ / "out.ppm")) == expected);
    // The formats are crossed, so both readers and both writers run for each filter; the
    // upper-case ending must count as .bmp too.
    out = RunCommand(Command() + " " + Quote(dir_ / "in.ppm") + " " + Quote(dir_ / "out.BMP") + " 20 13 " + f);
    ASSERT_EQ(out.status, 0) << out.out;
    EXPECT_TRUE(DecodeBmp(ReadFileBytes(dir_ / "out.BMP")) == expected);
  }
}

TEST_F(Imgresize, MitchellByDefaultAndTheReferencePathAgrees) {
  WriteFileBytes(dir_ / "in.ppm", EncodePpm(Source()));
  ASSERT_EQ(RunCommand(Command() + " " + Quote(dir_ / "in.ppm") + " " + Quote(dir_ / "a.ppm") + " 17 9").status, 0);
  // 6 is the default's index: naming it must give the same bytes as leaving it out.
  ASSERT_EQ(RunCommand(Command() + " " + Quote(dir_ / "in.ppm") + " " + Quote(dir_ / "b.ppm") + " 17 9 6").status, 0);
  ASSERT_EQ(RunCommand(Command() + " --reference " + Quote(dir_ / "in.ppm") + " " + Quote(dir_ / "c.ppm") + " 17 9")
                .status,
            0);
  EXPECT_EQ(ReadFileBytes(dir_ / "a.ppm"), ReadFileBytes(dir_ / "b.ppm"));
  EXPECT_EQ(ReadFileBytes(dir_ / "a.ppm"), ReadFileBytes(dir_ / "c.ppm"));
}

TEST_F(Imgresize, RefusesBadArguments) {
  WriteFileBytes(dir_ / "in.ppm", EncodePpm(Source()));
  const std::string in = Quote(dir_ / "in.ppm");
  // Only the short argument list expects status 2; the other refusals expect 1. Filter 7 is the
  // first index past the 0 to 6 used above. A width of 1 is a readable number, so that case fails
  // in the resize itself.
  const struct {
    const char* name;
    std::string args;
    int status;
    std::string message;
  } cases[] = {
      {"too few", in + " out.ppm 5", 2, "usage: imgresize"},
      {"filter index", in + " " + Quote(dir_ / "o.ppm") + " 5 5 7", 1, "filter index 7 is not in the filter list"},
      {"width", in + " " + Quote(dir_ / "o.ppm") + " five 5", 1, "invalid width 'five'"},
      {"output kind", in + " " + Quote(dir_ / "o.png") + " 5 5", 1, "must end in .bmp or .ppm"},
      {"missing input", Quote(dir_ / "none.ppm") + " " + Quote(dir_ / "o.ppm") + " 5 5", 1, "No such file"},
      {"resize error", in + " " + Quote(dir_ / "o.ppm") + " 1 5", 1, "Floating point division by zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult out = RunCommand(Command() + " " + c.args);
    EXPECT_EQ(out.status, c.status) << out.out;
    EXPECT_NE(out.out.find(c.message), std::string::npos) << out.out;
  }
}

}  // namespace
}  // namespace imaging::testing
