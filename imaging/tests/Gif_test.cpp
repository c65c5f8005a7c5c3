#include "imaging/Gif.h"

#include <gtest/gtest.h>

#include "imaging/tests/ErrorOf.h"

#include <functional>

namespace imaging {
namespace {

// GIF89a, 2 x 1 logical screen, global table {white, red}, background index
// 1; a graphic control block making index 0 transparent; one 1 x 1 frame at
// (0, 0) whose pixel is index 0. LZW with minimum code size 2: clear (4),
// 0, end (5) packed least significant bit first: 0x44, 0x01.
const std::vector<std::uint8_t> kTransparentOnRed = {
    'G', 'I', 'F', '8', '9', 'a',
    2, 0, 1, 0,              // screen width, height
    0x80, 1, 0,              // global table of 2 entries; background index 1; pixel ratio
    0xFF, 0xFF, 0xFF,        // 0: white
    0xFF, 0x00, 0x00,        // 1: red
    0x21, 0xF9, 4, 0x01, 0, 0, 0, 0,  // graphic control: transparent index 0
    0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0,  // frame at (0, 0), 1 x 1, no local table
    2, 2, 0x44, 0x01, 0,     // LZW minimum code size, one block of 2 bytes, end
    0x3B};

TEST(Gif, TransparentAndUncoveredPixelsTakeTheBackground) {
  const Bitmap b = DecodeGif(kTransparentOnRed);
  ASSERT_EQ(b.Width(), 2);
  ASSERT_EQ(b.Height(), 1);
  for (int x = 0; x < 2; ++x) {
    const std::uint8_t* p = b.ScanLine(0) + 3 * x;
    EXPECT_EQ(p[2], 255) << x;  // red
    EXPECT_EQ(p[1], 0) << x;
    EXPECT_EQ(p[0], 0) << x;
  }
}

TEST(Gif, OpaquePixelKeepsItsColour) {
  std::vector<std::uint8_t> gif = kTransparentOnRed;
  gif[22] = 0x00;  // graphic control flags: no transparency
  const Bitmap b = DecodeGif(gif);
  EXPECT_EQ(b.ScanLine(0)[0], 255);  // pixel 0 white
  EXPECT_EQ(b.ScanLine(0)[3], 0);    // pixel 1 uncovered: background red
}

TEST(Gif, FailuresBecomeErrors) {
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 0, 0};
  EXPECT_EQ(ErrorOf([&] { DecodeGif(png); }).rfind("cannot decode GIF: ", 0), 0u) << ErrorOf([&] { DecodeGif(png); });
  const std::vector<std::uint8_t> cut(kTransparentOnRed.begin(), kTransparentOnRed.begin() + 30);
  EXPECT_EQ(ErrorOf([&] { DecodeGif(cut); }).rfind("cannot decode GIF: ", 0), 0u);
  std::vector<std::uint8_t> noPicture(kTransparentOnRed.begin(), kTransparentOnRed.begin() + 27);
  noPicture.push_back(0x3B);
  EXPECT_EQ(ErrorOf([&] { DecodeGif(noPicture); }), "cannot decode GIF: the file holds no picture");
  std::vector<std::uint8_t> huge = kTransparentOnRed;
  huge[6] = huge[7] = huge[8] = huge[9] = 0xFF;  // 65535 x 65535 screen
  EXPECT_EQ(ErrorOf([&] { DecodeGif(huge); }), "GIF picture of 65535 x 65535 pixels is too large");
}

}  // namespace
}  // namespace imaging
