#include "imaging/Bmp.h"

#include <gtest/gtest.h>

#include "imaging/tests/ErrorOf.h"

#include <functional>
#include <random>

#include "common/ByteIO.h"

namespace imaging {
namespace {

using common::AppendU16LE;
using common::AppendU32LE;
using common::Bytes;

struct Rgb {
  int r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

Rgb At(const Bitmap& b, int x, int y) {
  const std::uint8_t* p = b.ScanLine(y) + 3 * x;
  return {p[2], p[1], p[0]};
}

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// A BMP file as a test writes one: file header, a BITMAPINFOHEADER (or a
// longer one when `headerSize` asks), then extra bytes (masks, palette) and
// the rows as given.
struct BmpFile {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t bitCount = 24;
  std::uint32_t compression = 0;
  std::uint32_t colorsUsed = 0;
  std::uint32_t headerSize = 40;
  Bytes headerTail;  // fields after the first 40 bytes (V4/V5 masks...)
  Bytes extra;       // between header and pixels
  Bytes pixels;

  Bytes Build() const {
    const std::uint32_t offset = 14 + headerSize + std::uint32_t(extra.size());
    Bytes out = {'B', 'M'};
    AppendU32LE(out, offset + std::uint32_t(pixels.size()));
    AppendU32LE(out, 0);  // two reserved words
    AppendU32LE(out, offset);
    AppendU32LE(out, headerSize);
    AppendU32LE(out, std::uint32_t(width));
    AppendU32LE(out, std::uint32_t(height));
    AppendU16LE(out, 1);  // planes
    AppendU16LE(out, bitCount);
    AppendU32LE(out, compression);
    AppendU32LE(out, std::uint32_t(pixels.size()));
    AppendU32LE(out, 2835);
    AppendU32LE(out, 2835);
    AppendU32LE(out, colorsUsed);
    AppendU32LE(out, 0);  // important colours
    common::AppendBytes(out, headerTail);
    out.resize(14 + headerSize, 0);
    common::AppendBytes(out, extra);
    common::AppendBytes(out, pixels);
    return out;
  }
};

// Palette entries: blue, green, red, reserved.
Bytes Palette(std::initializer_list<Rgb> colors) {
  Bytes out;
  for (const Rgb& c : colors) {
    out.push_back(std::uint8_t(c.b));
    out.push_back(std::uint8_t(c.g));
    out.push_back(std::uint8_t(c.r));
    out.push_back(0);
  }
  return out;
}

const Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};

TEST(Bmp, RoundTripOfOddWidths) {
  for (int width : {1, 2, 3, 4, 5, 13}) {
    Bitmap b(width, 3);
    std::mt19937 rng{std::uint32_t(width)};
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < width * 3; ++x) b.ScanLine(y)[x] = std::uint8_t(rng());
    const Bytes file = EncodeBmp(b);
    EXPECT_EQ(file.size(), 54u + 3 * ((std::size_t(width) * 3 + 3) & ~std::size_t(3)));
    EXPECT_TRUE(DecodeBmp(file) == b) << width;
  }
}

TEST(Bmp, WritesBottomUpRows) {
  Bitmap b(1, 2);
  b.ScanLine(0)[2] = 255;  // top pixel red
  const Bytes file = EncodeBmp(b);
  EXPECT_EQ(common::ReadU32LE(file.data() + 22), 2u);  // positive height
  EXPECT_EQ(file[54 + 2], 0);                           // first stored row is the bottom one
  EXPECT_EQ(file[58 + 2], 255);
}

TEST(Bmp, OneBitPaletteWithRowPadding) {
  BmpFile f;
  f.width = 10;
  f.height = 2;
  f.bitCount = 1;
  f.extra = Palette({kBlack, kWhite});
  // Bottom row first; each row is 2 bytes of bits padded to 4.
  f.pixels = {0b10000000, 0b01000000, 0, 0,   // row 1: pixels 0 and 9 white
              0b01010101, 0b11000000, 0, 0};  // row 0: odd pixels and 8, 9 white
  const Bitmap b = DecodeBmp(f.Build());
  ASSERT_EQ(b.Width(), 10);
  ASSERT_EQ(b.Height(), 2);
  EXPECT_EQ(At(b, 0, 1), kWhite);
  EXPECT_EQ(At(b, 1, 1), kBlack);
  EXPECT_EQ(At(b, 9, 1), kWhite);
  EXPECT_EQ(At(b, 0, 0), kBlack);
  EXPECT_EQ(At(b, 1, 0), kWhite);
  EXPECT_EQ(At(b, 8, 0), kWhite);
}

TEST(Bmp, FourBitTopDownAndShortPalette) {
  BmpFile f;
  f.width = 3;
  f.height = -2;  // top-down
  f.bitCount = 4;
  f.colorsUsed = 3;
  f.extra = Palette({kRed, kGreen, kBlue});
  f.pixels = {0x01, 0x20, 0, 0,   // row 0: red, green, blue
              0x25, 0x00, 0, 0};  // row 1: blue, index 5 (no such colour: black), red
  const Bitmap b = DecodeBmp(f.Build());
  EXPECT_EQ(At(b, 0, 0), kRed);
  EXPECT_EQ(At(b, 1, 0), kGreen);
  EXPECT_EQ(At(b, 2, 0), kBlue);
  EXPECT_EQ(At(b, 0, 1), kBlue);
  EXPECT_EQ(At(b, 1, 1), kBlack);
  EXPECT_EQ(At(b, 2, 1), kRed);
}

TEST(Bmp, SixteenAndThirtyTwoBitsWithAndWithoutMasks) {
  {  // 16 bits, no masks: 5-5-5
    BmpFile f;
    f.width = 2;
    f.height = 1;
    f.bitCount = 16;
    f.pixels = {0x00, 0x7C, 0x1F, 0x00};  // 0x7C00 red, 0x001F blue
    const Bitmap b = DecodeBmp(f.Build());
    EXPECT_EQ(At(b, 0, 0), kRed);
    EXPECT_EQ(At(b, 1, 0), kBlue);
  }
  {  // 16 bits, 5-6-5 masks after the header
    BmpFile f;
    f.width = 2;
    f.height = 1;
    f.bitCount = 16;
    f.compression = 3;
    AppendU32LE(f.extra, 0xF800);
    AppendU32LE(f.extra, 0x07E0);
    AppendU32LE(f.extra, 0x001F);
    f.pixels = {0xE0, 0x07, 0x10, 0x84};  // 0x07E0 green; 0x8410 = (16, 32, 16) of (31, 63, 31)
    const Bitmap b = DecodeBmp(f.Build());
    EXPECT_EQ(At(b, 0, 0), kGreen);
    EXPECT_EQ(At(b, 1, 0), (Rgb{132, 130, 132}));  // top bits repeated into the low ones
  }
  {  // 32 bits, V5 header with red in the top byte (R, G, B, A order)
    BmpFile f;
    f.width = 1;
    f.height = 1;
    f.bitCount = 32;
    f.compression = 3;
    f.headerSize = 124;
    AppendU32LE(f.headerTail, 0xFF000000);
    AppendU32LE(f.headerTail, 0x00FF0000);
    AppendU32LE(f.headerTail, 0x0000FF00);
    AppendU32LE(f.headerTail, 0x000000FF);
    f.pixels = {0x80, 0x30, 0x20, 0x10};  // A 0x80, B 0x30, G 0x20, R 0x10
    EXPECT_EQ(At(DecodeBmp(f.Build()), 0, 0), (Rgb{0x10, 0x20, 0x30}));
  }
  {  // 32 bits plain: blue, green, red, unused
    BmpFile f;
    f.width = 1;
    f.height = 1;
    f.bitCount = 32;
    f.pixels = {0x30, 0x20, 0x10, 0xEE};
    EXPECT_EQ(At(DecodeBmp(f.Build()), 0, 0), (Rgb{0x10, 0x20, 0x30}));
  }
}

TEST(Bmp, RunLengthEncoded) {
  {  // RLE8: a run, end of line, a literal run of 3 (padded), a jump, end of picture
    BmpFile f;
    f.width = 4;
    f.height = 3;
    f.bitCount = 8;
    f.compression = 1;
    f.colorsUsed = 3;
    f.extra = Palette({kBlack, kRed, kGreen});
    f.pixels = {4, 1, 0, 0,        // bottom row: 4 x red; end of line
                0, 3, 2, 1, 2, 0,  // middle row: green, red, green (literal, padded)
                0, 0,              // end of line
                0, 2, 2, 0,        // jump right 2
                1, 2, 0, 1};       // top row, x 2: one green; end of picture
    const Bitmap b = DecodeBmp(f.Build());
    for (int x = 0; x < 4; ++x) EXPECT_EQ(At(b, x, 2), kRed) << x;
    EXPECT_EQ(At(b, 0, 1), kGreen);
    EXPECT_EQ(At(b, 1, 1), kRed);
    EXPECT_EQ(At(b, 2, 1), kGreen);
    EXPECT_EQ(At(b, 3, 1), kBlack);  // left out by the runs
    EXPECT_EQ(At(b, 0, 0), kBlack);
    EXPECT_EQ(At(b, 1, 0), kBlack);
    EXPECT_EQ(At(b, 2, 0), kGreen);
    EXPECT_EQ(At(b, 3, 0), kBlack);
  }
  {  // RLE4: alternating nibbles, then a literal run of 3 nibbles
    BmpFile f;
    f.width = 5;
    f.height = 2;
    f.bitCount = 4;
    f.compression = 2;
    f.extra = Palette({kBlack, kRed, kGreen});
    f.pixels = {5, 0x12, 0, 0,         // bottom row: red green red green red
                0, 3, 0x21, 0x20, 0, 1};  // top row: green red green (literal), end
    const Bitmap b = DecodeBmp(f.Build());
    EXPECT_EQ(At(b, 0, 1), kRed);
    EXPECT_EQ(At(b, 1, 1), kGreen);
    EXPECT_EQ(At(b, 4, 1), kRed);
    EXPECT_EQ(At(b, 0, 0), kGreen);
    EXPECT_EQ(At(b, 1, 0), kRed);
    EXPECT_EQ(At(b, 2, 0), kGreen);
    EXPECT_EQ(At(b, 3, 0), kBlack);
  }
}

TEST(Bmp, Os2CoreHeaderWithThreeBytePalette) {
  Bytes file = {'B', 'M'};
  AppendU32LE(file, 14 + 12 + 6 + 4);
  AppendU32LE(file, 0);
  AppendU32LE(file, 14 + 12 + 6);
  AppendU32LE(file, 12);  // BITMAPCOREHEADER
  AppendU16LE(file, 2);   // width
  AppendU16LE(file, 1);   // height
  AppendU16LE(file, 1);   // planes
  AppendU16LE(file, 8);   // bits
  common::AppendBytes(file, Bytes{0, 0, 255, 255, 0, 0});  // red, blue (B, G, R triples)
  common::AppendBytes(file, Bytes{1, 0, 0, 0});
  const Bitmap b = DecodeBmp(file);
  EXPECT_EQ(At(b, 0, 0), kBlue);
  EXPECT_EQ(At(b, 1, 0), kRed);
}

TEST(Bmp, MalformedFilesAreRefused) {
  BmpFile good;
  good.width = 2;
  good.height = 2;
  good.pixels.assign(16, 0);
  const Bytes file = good.Build();
  EXPECT_NO_THROW(DecodeBmp(file));

  const struct {
    const char* name;
    std::function<Bytes()> make;
    const char* message;
  } cases[] = {
      {"no signature", [&] { Bytes b = file; b[0] = 'X'; return b; }, "not a BMP file (no BM signature)"},
      {"cut in the header", [&] { return Bytes(file.begin(), file.begin() + 30); }, "BMP file is truncated"},
      {"cut in the pixels", [&] { return Bytes(file.begin(), file.end() - 1); }, "BMP pixel data is truncated"},
      {"2 bits per pixel", [&] { BmpFile f = good; f.bitCount = 2; return f.Build(); }, "unsupported BMP bit count 2"},
      {"embedded PNG", [&] { BmpFile f = good; f.compression = 5; return f.Build(); },
       "unsupported BMP compression (embedded JPEG or PNG)"},
      {"RLE8 on 24 bits", [&] { BmpFile f = good; f.compression = 1; return f.Build(); },
       "BMP run-length compression does not match its bit count 24"},
      {"bit fields on 24 bits", [&] { BmpFile f = good; f.compression = 3; f.extra.assign(12, 0); return f.Build(); },
       "BMP bit fields need 16 or 32 bits per pixel"},
      {"tiny header", [&] { BmpFile f = good; f.headerSize = 8; return f.Build(); }, "unsupported BMP header size 8"},
      {"negative width", [&] { BmpFile f = good; f.width = -2; return f.Build(); }, "invalid BMP size -2 x 2"},
      {"huge", [&] { BmpFile f = good; f.width = 1 << 20; f.height = 1 << 20; return f.Build(); },
       "BMP picture of 1048576 x 1048576 pixels is too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.make();
    EXPECT_EQ(ErrorOf([&] { DecodeBmp(bytes); }), c.message);
  }
}

}  // namespace
}  // namespace imaging
