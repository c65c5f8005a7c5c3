// ImageMagick as the peer: it reads the JPEG we write for a tag, and every
// BMP, GIF and JPEG form it writes loads here to the size and pixels it
// decodes itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "imaging/Bmp.h"
#include "imaging/Gif.h"
#include "imaging/Jpeg.h"
#include "imaging/Picture.h"
#include "imaging/Ppm.h"
#include "imaging/resample.h"
#include "tests/support/Peers.h"

namespace imaging::testing {
namespace {

using namespace ::support;

struct Difference {
  int worst = 0;
  double mean = 0;
};

Difference Compare(const Bitmap& a, const Bitmap& b) {
  Difference d;
  long total = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width() * 3; ++x) {
      const int v = std::abs(int(a.ScanLine(y)[x]) - int(b.ScanLine(y)[x]));
      d.worst = std::max(d.worst, v);
      total += v;
    }
  d.mean = double(total) / (double(a.Width()) * a.Height() * 3);
  return d;
}

class ImageMagick : public TempFolder {
 public:
  void SetUp() override {
    TempFolder::SetUp();
    // A picture with smooth areas, hard edges and many colours.
    source_ = dir_ / "source.ppm";
    Magick("-size 97x61 radial-gradient:yellow-navy -fill red -draw 'rectangle 10,8 40,30' "
           "-fill '#20C040' -draw 'circle 70,40 80,52' -depth 8 " + Quote(source_));
  }

  void Magick(const std::string& args) {
    const CommandResult out = RunCommand(kConvert + " " + args);
    ASSERT_EQ(out.status, 0) << args << "\n" << out.out;
  }

  // ImageMagick's own reading of `file`, as 8-bit RGB.
  Bitmap MagickDecode(const fs::path& file) {
    const fs::path ppm = dir_ / "decoded.ppm";
    const CommandResult out = RunCommand(kConvert + " " + Quote(file) + " -depth 8 ppm:" + Quote(ppm));
    EXPECT_EQ(out.status, 0) << out.out;
    return DecodePpm(ReadFileBytes(ppm));
  }

 protected:
  fs::path source_;
};

TEST_F(ImageMagick, ReadsOurCoverPictureAsAProgressiveQuality94Jpeg) {
  REQUIRE_TOOL(kConvert);
  const fs::path big = dir_ / "big.ppm";
  Magick(Quote(source_) + " -resize 1000x800! -depth 8 " + Quote(big));
  const Bitmap picture = DecodePpm(ReadFileBytes(big));
  const fs::path jpeg = dir_ / "APIC.jpg";
  WriteFileBytes(jpeg, EncodeCoverPicture(picture));

  const CommandResult id = RunCommand(kIdentify + " -format '%w %h %[interlace] %Q %[colorspace]' " + Quote(jpeg));
  ASSERT_EQ(id.status, 0) << id.out;
  EXPECT_EQ(id.out, "500 400 JPEG 94 sRGB");

  // What ImageMagick sees is our shrunk picture, up to JPEG's loss.
  const Bitmap seen = MagickDecode(jpeg);
  ASSERT_EQ(seen.Width(), 500);
  ASSERT_EQ(seen.Height(), 400);
  const Difference d = Compare(seen, ShrinkCoverPicture(picture));
  EXPECT_LT(d.mean, 1.5);
}

struct Variant {
  const char* name;
  const char* args;  // between the source and the output file
  const char* file;  // with ImageMagick's format prefix, if any (BMP3:x.bmp)
  int tolerance;     // largest difference per byte against ImageMagick's decoding
};

void CheckVariants(ImageMagick& test, const fs::path& dir, const fs::path& source,
                   std::initializer_list<Variant> variants) {
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const std::string target = v.file;
    const std::size_t colon = target.find(':');
    const std::string prefix = colon == std::string::npos ? "" : target.substr(0, colon + 1);
    const fs::path file = dir / target.substr(prefix.size());
    test.Magick(Quote(source) + " " + v.args + " " + prefix + Quote(file));
    const Bitmap ours = LoadPicture(file).ToBitmap();
    const Bitmap theirs = test.MagickDecode(file);
    ASSERT_EQ(ours.Width(), theirs.Width());
    ASSERT_EQ(ours.Height(), theirs.Height());
    EXPECT_EQ(ours.Width(), 97);
    EXPECT_EQ(ours.Height(), 61);
    const Difference d = Compare(ours, theirs);
    EXPECT_LE(d.worst, v.tolerance) << "mean " << d.mean;
  }
}

TEST_F(ImageMagick, ItsBmpFormsLoadPixelForPixel) {
  REQUIRE_TOOL(kConvert);
  CheckVariants(*this, dir_, source_,
                {
                    {"24-bit, V3 header", "-type TrueColor", "BMP3:v3.bmp", 0},
                    {"24-bit, V5 header", "-type TrueColor", "BMP:v5.bmp", 0},
                    {"24-bit, OS/2 core header", "-type TrueColor", "BMP2:core.bmp", 0},
                    {"32-bit with alpha", "-alpha set -channel A -evaluate set 60% +channel", "BMP:alpha.bmp", 0},
                    {"16-bit 5-6-5", "-define bmp:subtype=RGB565", "BMP:565.bmp", 0},
                    {"8-bit palette", "-colors 200 -type Palette", "BMP3:pal8.bmp", 0},
                    {"8-bit RLE", "-colors 200 -type Palette -compress RLE", "BMP3:rle8.bmp", 0},
                    {"4-bit palette", "-colors 12 -type Palette", "BMP3:pal4.bmp", 0},
                    {"1-bit", "-type Bilevel", "BMP3:mono.bmp", 0},
                });
}

TEST_F(ImageMagick, ItsGifFormsLoadPixelForPixel) {
  REQUIRE_TOOL(kConvert);
  CheckVariants(*this, dir_, source_,
                {
                    {"256 colours", "", "plain.gif", 0},
                    {"interlaced", "-interlace GIF", "interlaced.gif", 0},
                    {"GIF87a", "", "GIF87:old.gif", 0},
                    {"16 colours", "-colors 16", "small.gif", 0},
                });
}

// An animation is read as its first frame; a frame smaller than the screen
// sits at its offset.
TEST_F(ImageMagick, GifFirstFrameAtItsOffset) {
  REQUIRE_TOOL(kConvert);
  const fs::path anim = dir_ / "anim.gif";
  Magick("-page 40x30+5+7 \\( -size 20x10 xc:red -fill lime -draw 'point 0,0' \\) "
         "-page 40x30+0+0 \\( -size 20x10 xc:blue \\) " + Quote(anim));
  const Bitmap b = LoadPicture(anim).ToBitmap();
  ASSERT_EQ(b.Width(), 40);
  ASSERT_EQ(b.Height(), 30);
  auto rgb = [&](int x, int y) {
    const std::uint8_t* p = b.ScanLine(y) + 3 * x;
    return std::to_string(p[2]) + "," + std::to_string(p[1]) + "," + std::to_string(p[0]);
  };
  EXPECT_EQ(rgb(5, 7), "0,255,0");     // the frame's first pixel
  EXPECT_EQ(rgb(24, 16), "255,0,0");   // its last, still red: not the blue second frame
  EXPECT_NE(rgb(4, 6), "0,255,0");
}

// Transparent pixels take the screen's background colour, whatever colour the
// palette gives the transparent index.
TEST_F(ImageMagick, GifTransparentPixelsShowTheBackground) {
  REQUIRE_TOOL(kConvert);
  const fs::path gif = dir_ / "transparent.gif";
  Magick("-size 8x8 xc:lime -fill red -draw 'rectangle 0,0 3,7' -transparent red -background blue " + Quote(gif));
  const Bitmap b = LoadPicture(gif).ToBitmap();
  const Bitmap theirs = MagickDecode(gif);
  // Opaque half as ImageMagick reads it.
  EXPECT_EQ(b.ScanLine(4)[3 * 6 + 1], theirs.ScanLine(4)[3 * 6 + 1]);
  EXPECT_EQ(b.ScanLine(4)[3 * 6 + 1], 255);
  // Transparent half: not red any more.
  EXPECT_NE(b.ScanLine(4)[3 * 1 + 2], 255);
}

// libjpeg-turbo decodes on both sides; the tolerance leaves room for
// ImageMagick's choice of upsampling and colour conversion.
TEST_F(ImageMagick, ItsJpegFormsLoad) {
  REQUIRE_TOOL(kConvert);
  CheckVariants(*this, dir_, source_,
                {
                    {"baseline 4:2:0", "-quality 80 -sampling-factor 2x2", "base.jpg", 1},
                    {"progressive", "-quality 94 -interlace JPEG", "prog.jpeg", 1},
                    {"4:4:4", "-quality 97 -sampling-factor 1x1", "full.jpg", 1},
                    {"greyscale", "-colorspace Gray", "grey.jpg", 1},
                    {"CMYK", "-colorspace CMYK -quality 95", "cmyk.jpg", 2},
                });
}

// Our resize beside ImageMagick's Mitchell filter on a smooth picture: the
// two align pixels differently at the edges (first and last pixels here,
// pixel centres there) and normalise differently, so they agree only closely.
// A swapped channel, a flipped or shifted picture would not.
TEST_F(ImageMagick, ResizeAgreesWithItsMitchellFilter) {
  REQUIRE_TOOL(kConvert);
  const fs::path big = dir_ / "smooth.ppm";
  Magick("-size 600x400 gradient:red-blue \\( -size 600x400 gradient:yellow-black -rotate 90 -resize 600x400! \\) "
         "-compose Multiply -composite -depth 8 " + Quote(big));
  const fs::path theirsFile = dir_ / "theirs.ppm";
  Magick(Quote(big) + " -filter Mitchell -resize 150x100! -depth 8 " + Quote(theirsFile));
  Bitmap source = DecodePpm(ReadFileBytes(big));
  Bitmap ours(150, 100);
  FilteredResize(source, ours, MitchellKernel, 2.0f);
  const Difference d = Compare(ours, DecodePpm(ReadFileBytes(theirsFile)));
  EXPECT_LT(d.mean, 1.5);
  EXPECT_LT(d.worst, 12);
}

}  // namespace
}  // namespace imaging::testing
