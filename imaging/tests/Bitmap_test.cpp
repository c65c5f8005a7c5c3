/*
 * Checks Bitmap through its public calls: row access, row padding and order, resizing, pixel
 * format switches, the size limit and conversion to and from packed RGB. Pixel tests write bytes
 * through ScanLine and compare by logical row, so the same expectations hold for either memory
 * order.
 */
#include "imaging/Bitmap.h"

#include <gtest/gtest.h>

namespace imaging {
namespace {

// Writes pixel bytes but no row padding. In the small bitmaps used here each byte gets its own
// value (row 1 starts at 31, row 2 at 62), so a shifted row or column shows up.
void Fill(Bitmap& b) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width() * b.BytesPerPixel(); ++x) b.ScanLine(y)[x] = std::uint8_t(y * 31 + x);
}

TEST(Bitmap, ScanLineRefusesRowsOutsideTheHeight) {
  Bitmap b(4, 3);
  EXPECT_NO_THROW(b.ScanLine(2));
  // 3 is the first row past the end of a height of 3.
  for (int row : {3, 4, -1}) {
    SCOPED_TRACE(row);
    try {
      b.ScanLine(row);
      FAIL() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Scan line index out of range");
    }
  }
  EXPECT_THROW(Bitmap().ScanLine(0), Error);
}

TEST(Bitmap, RowsAreAlignedAndTheStepFollowsTheRowOrder) {
  Bitmap top(5, 3);
  Bitmap bottom(5, 3, PixelFormat::Bits24, RowOrder::BottomUp);
  EXPECT_EQ(top.BytesPerLine(), 16u);  // 15 bytes padded to 4
  EXPECT_EQ(top.ScanLine(1) - top.ScanLine(0), 16);
  EXPECT_EQ(top.RowStep(), 16);
  EXPECT_EQ(bottom.ScanLine(1) - bottom.ScanLine(0), -16);
  EXPECT_EQ(bottom.RowStep(), -16);
  // Bottom-up rows put row 2 lowest in memory, with row 0 two 16-byte steps above it.
  EXPECT_EQ(bottom.ScanLine(2) + 2 * 16, bottom.ScanLine(0));
}

TEST(Bitmap, ResizingKeepsThePixelsThatStillFit) {
  for (RowOrder order : {RowOrder::TopDown, RowOrder::BottomUp}) {
    Bitmap b(4, 4, PixelFormat::Bits24, order);
    Fill(b);
    // The copy must own its pixels, or resizing b would change the reference too.
    const Bitmap before = b;
    b.SetWidth(2);
    b.SetHeight(6);
    ASSERT_EQ(b.Width(), 2);
    ASSERT_EQ(b.Height(), 6);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) EXPECT_EQ(b.ScanLine(y)[x], before.ScanLine(y)[x]) << y << "," << x;
    for (int y = 4; y < 6; ++y)
      for (int x = 0; x < 6; ++x) EXPECT_EQ(b.ScanLine(y)[x], 0);
  }
  Bitmap b(2, 2);
  EXPECT_THROW(b.SetWidth(-1), Error);
}

TEST(Bitmap, PixelFormatSwitchKeepsTheColours) {
  Bitmap b(3, 2);
  Fill(b);
  const Bitmap original = b;
  b.SetPixelFormat(PixelFormat::Bits32);
  ASSERT_EQ(b.BytesPerPixel(), 4);
  // Red of pixel 2 moves from byte 8 to byte 10 as pixels grow to four bytes; Fill put 31 + 8 = 39
  // there.
  EXPECT_EQ(b.ScanLine(1)[4 * 2 + 2], original.ScanLine(1)[3 * 2 + 2]);
  EXPECT_EQ(b.ScanLine(1)[4 * 2 + 3], 0);
  b.SetPixelFormat(PixelFormat::Bits24);
  EXPECT_TRUE(b == original);
}

TEST(Bitmap, RefusesSizesBeyondTheLimit) {
  EXPECT_THROW(Bitmap(1 << 15, 1 << 14), Error);
  Bitmap b(1, 1);
  // A refused SetSize must leave the old width in place.
  EXPECT_THROW(b.SetSize(1 << 20, 1 << 10), Error);
  EXPECT_EQ(b.Width(), 1);
}

TEST(Bitmap, PackedRgbIsTopDownWithRedFirst) {
  Bitmap b(2, 2, PixelFormat::Bits24, RowOrder::BottomUp);
  std::uint8_t* p = b.ScanLine(0);
  p[0] = 1;  // blue of pixel (0, 0)
  p[1] = 2;
  p[2] = 3;  // red
  b.ScanLine(1)[3 + 2] = 9;  // red of pixel (1, 1)
  const PackedRgb rgb = PackRgb888(b);
  // Two pixels take 6 bytes, padded to 8.
  EXPECT_EQ(rgb.Stride, 8u);
  EXPECT_EQ(rgb.Data[0], 3);
  EXPECT_EQ(rgb.Data[1], 2);
  EXPECT_EQ(rgb.Data[2], 1);
  EXPECT_EQ(rgb.Data[8 + 3], 9);
  EXPECT_TRUE(BitmapFromRgb888(rgb.Data.data(), rgb.Width, rgb.Height, rgb.Stride) == b);
}

}  // namespace
}  // namespace imaging
