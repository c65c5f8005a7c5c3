#include "imaging/Jpeg.h"

#include <gtest/gtest.h>

#include "imaging/tests/ErrorOf.h"

#include <cstdlib>

#include "imaging/tests/JpegMarkers.h"

namespace imaging {
namespace {

using testing::ReadJpegLayout;

Bitmap Gradient(int width, int height, RowOrder order = RowOrder::TopDown) {
  Bitmap b(width, height, PixelFormat::Bits24, order);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = b.ScanLine(y) + 3 * x;
      p[0] = std::uint8_t(255 * x / std::max(width - 1, 1));   // blue across
      p[1] = std::uint8_t(255 * y / std::max(height - 1, 1));  // green down
      p[2] = 200;                                              // red flat
    }
  return b;
}

// The quantisation tables of libjpeg's quality 94: the example tables of
// ITU-T T.81 Annex K.1, scaled by 200 - 2 x 94 = 12 percent, rounded, at
// least 1 (baseline-compatible: at most 255).
std::array<int, 64> Quality94(const std::array<int, 64>& annexK) {
  std::array<int, 64> out{};
  for (std::size_t k = 0; k < 64; ++k) out[k] = std::clamp((annexK[k] * 12 + 50) / 100, 1, 255);
  return out;
}

constexpr std::array<int, 64> kAnnexKLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40, 57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
    81, 104, 113, 92, 49, 64, 78,  87,  103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kAnnexKChrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

TEST(Jpeg, EncodesProgressiveColourAtQuality94) {
  const std::vector<std::uint8_t> jpeg = EncodeJpeg(Gradient(70, 45));
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  const auto layout = ReadJpegLayout(jpeg);
  EXPECT_EQ(layout.frameMarkers, std::vector<std::uint8_t>{0xC2});  // SOF2 only
  EXPECT_EQ(layout.width, 70);
  EXPECT_EQ(layout.height, 45);
  EXPECT_EQ(layout.components, 3);
  EXPECT_GE(layout.scans, 2);  // a progression, not one scan
  ASSERT_EQ(layout.tables.size(), 2u);
  EXPECT_EQ(layout.tables.at(0), Quality94(kAnnexKLuminance));
  EXPECT_EQ(layout.tables.at(1), Quality94(kAnnexKChrominance));

  const JpegHeader header = ReadJpegHeader(jpeg);
  EXPECT_EQ(header.Width, 70);
  EXPECT_EQ(header.Height, 45);
  EXPECT_TRUE(header.Progressive);
}

TEST(Jpeg, SequentialWhenAsked) {
  JpegOptions options;
  options.Progressive = false;
  options.Quality = 50;
  const auto layout = ReadJpegLayout(EncodeJpeg(Gradient(16, 16), options));
  EXPECT_EQ(layout.frameMarkers, std::vector<std::uint8_t>{0xC0});
  EXPECT_EQ(layout.scans, 1);
  EXPECT_EQ(layout.tables.at(0)[0], 16);  // quality 50 is the Annex K table itself
}

TEST(Jpeg, RoundTripKeepsSizeAndColours) {
  const Bitmap original = Gradient(101, 37);
  const Bitmap decoded = DecodeJpeg(EncodeJpeg(original));
  ASSERT_EQ(decoded.Width(), 101);
  ASSERT_EQ(decoded.Height(), 37);
  EXPECT_EQ(decoded.Format(), PixelFormat::Bits24);
  long total = 0;
  int worst = 0;
  for (int y = 0; y < 37; ++y)
    for (int x = 0; x < 101 * 3; ++x) {
      const int d = std::abs(int(decoded.ScanLine(y)[x]) - int(original.ScanLine(y)[x]));
      total += d;
      worst = std::max(worst, d);
    }
  EXPECT_LT(double(total) / (101 * 37 * 3), 1.5);
  EXPECT_LT(worst, 12);
  // Channels stay in place: red is the flat 200 everywhere.
  EXPECT_NEAR(decoded.ScanLine(20)[3 * 50 + 2], 200, 4);
}

// Rows are handed to libjpeg by address and step: the same pixels give the
// same file whatever the row order and pixel format.
TEST(Jpeg, RowOrderAndPixelFormatDoNotChangeTheFile) {
  const Bitmap topDown = Gradient(33, 21);
  Bitmap bottomUp = Gradient(33, 21, RowOrder::BottomUp);
  const auto reference = EncodeJpeg(topDown);
  EXPECT_EQ(EncodeJpeg(bottomUp), reference);
  bottomUp.SetPixelFormat(PixelFormat::Bits32);
  EXPECT_EQ(EncodeJpeg(bottomUp), reference);
}

TEST(Jpeg, FailuresBecomeErrors) {
  const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
  EXPECT_EQ(ErrorOf([&] { DecodeJpeg(text); }), "cannot decode JPEG: Not a JPEG file: starts with 0x68 0x65");
  EXPECT_EQ(ErrorOf([&] { DecodeJpeg({}); }).rfind("cannot decode JPEG: ", 0), 0u);

  const auto jpeg = EncodeJpeg(Gradient(40, 40));
  const std::vector<std::uint8_t> headerOnly(jpeg.begin(), jpeg.begin() + 20);
  EXPECT_EQ(ErrorOf([&] { DecodeJpeg(headerOnly); }).rfind("cannot decode JPEG: ", 0), 0u);
  EXPECT_EQ(ErrorOf([&] { DecodeJpeg(jpeg, 40 * 40 - 1); }),
            "cannot decode JPEG: a picture of 40 x 40 pixels is too large");

  EXPECT_EQ(ErrorOf([] { EncodeJpeg(Bitmap(0, 5)); }), "cannot encode JPEG: the bitmap is empty (0 x 5)");
  JpegOptions bad;
  bad.Quality = 94;
  EXPECT_EQ(ErrorOf([&] { EncodeJpeg(Bitmap(70000, 1), bad); }),
            "cannot encode JPEG: 70000 x 1 exceeds the format's 65500 pixels");
}

// libjpeg keeps going on a file cut short in its pixel data (a warning, not
// an error) and fills the rest; that must neither throw nor print.
// libjpeg fills in what a cut file lacks with grey and only warns; the
// picture it makes up is refused, in either scan mode. A file that lacks
// only its end marker holds every pixel and still decodes.
TEST(Jpeg, TruncatedPixelDataIsRefused) {
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    JpegOptions options;
    options.Progressive = progressive;
    const auto jpeg = EncodeJpeg(Gradient(64, 64), options);
    const std::vector<std::uint8_t> cut(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() * 2 / 3));
    EXPECT_EQ(ErrorOf([&] { DecodeJpeg(cut); }),
              "cannot decode JPEG: the picture data ends early (a truncated or damaged file)");
    const std::vector<std::uint8_t> noEnd(jpeg.begin(), jpeg.end() - 2);
    EXPECT_EQ(DecodeJpeg(noEnd).Height(), 64);
  }
}

}  // namespace
}  // namespace imaging
