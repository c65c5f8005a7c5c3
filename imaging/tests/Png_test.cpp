/*
 * Sends small bitmaps through the PNG encoder and decoder and checks which input the decoder
 * refuses.
 */
#include "imaging/Png.h"

#include <gtest/gtest.h>

#include "imaging/tests/ErrorOf.h"

namespace imaging {
namespace {

TEST(Png, RoundTripKeepsEveryPixelInEitherRowOrder) {
  Bitmap b(5, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      std::uint8_t* p = b.ScanLine(y) + 3 * x;
      p[0] = std::uint8_t(10 * x);
      p[1] = std::uint8_t(70 * y);
      p[2] = std::uint8_t(x + y);
    }
  EXPECT_TRUE(DecodePng(EncodePng(b)) == b);
  Bitmap bottomUp(5, 3, PixelFormat::Bits24, RowOrder::BottomUp);
  // Copies 5 pixels x 3 bytes = 15 per row; ScanLine counts from the top in either order.
  for (int y = 0; y < 3; ++y) std::copy(b.ScanLine(y), b.ScanLine(y) + 15, bottomUp.ScanLine(y));
  EXPECT_TRUE(DecodePng(EncodePng(bottomUp)) == b);
}

TEST(Png, RefusesWhatIsNoPngAndTooManyPixels) {
  EXPECT_EQ(ErrorOf([] { DecodePng(std::vector<std::uint8_t>{1, 2, 3}); }).rfind("cannot decode PNG: ", 0), 0u);
  Bitmap b(40, 40);
  // 40 x 40 is 1600 pixels, above the limit of 1000.
  EXPECT_EQ(ErrorOf([&] { DecodePng(EncodePng(b), 1000); }), "cannot decode PNG: a picture of 40 x 40 pixels is too large");
}

}  // namespace
}  // namespace imaging
