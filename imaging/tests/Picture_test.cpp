/*
 * Checks loading pictures from files and from memory, then shrinking and encoding covers, with
 * generated bitmaps and a hand-written GIF as known input. The file tests write bytes into a
 * temporary folder and load them back by path, looking at kind, size, pixels or error text. The
 * cover tests need no folder and follow the stages in turn: the target size alone, the resampled
 * bitmap, and the encoded JPEG, whose markers are read straight from its bytes. Errors are
 * compared as text, so rewording a message in the library breaks these tests.
 */
#include "imaging/Picture.h"

#include <gtest/gtest.h>

#include "imaging/tests/ErrorOf.h"

#include <filesystem>
#include <functional>
#include <unistd.h>

#include "imaging/Bmp.h"
#include "imaging/Jpeg.h"
#include "imaging/Png.h"
#include "imaging/tests/JpegMarkers.h"

namespace imaging {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder, made before the test body and removed with its contents
// afterwards, even when an assertion has failed.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep tests running at the same time in separate
    // processes out of each other's folders.
    dir_ = fs::temp_directory_path() /
           ("imaging_picture_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Takes blue from the column, green from the row and red from both, so swapped channels, a flipped
// picture or shifted rows show up as different pixels. The step of 3 bytes relies on the default
// format being 24 bits.
Bitmap Pattern(int width, int height) {
  Bitmap b(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = b.ScanLine(y) + 3 * x;
      // Wraps from column 37 on: 37 x 7 = 259 is stored as 3.
      p[0] = std::uint8_t(x * 7);
      p[1] = std::uint8_t(y * 5);
      p[2] = std::uint8_t((x + y) & 0xFF);
    }
  return b;
}

using PictureFiles = TempFolder;

// GIF89a, 2 x 1, global table {white, red}, one 2 x 1 frame of index 1
// then 0: a red and a white pixel. LZW, minimum code size 2: clear (4), 1,
// 0, end (5), three bits each, least significant bit first.
const std::vector<std::uint8_t> kRedWhiteGif = {
    'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0,
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
    0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0,
    2, 2, 0x0C, 0x0A, 0, 0x3B};

// The kind must come from the bytes alone, so an extension that contradicts them, is missing or
// names another format changes nothing.
TEST_F(PictureFiles, KindFollowsTheContentWhateverTheName) {
  const Bitmap pixels = Pattern(9, 4);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    PictureKind kind;
  } cases[] = {
      {"a.bmp", EncodeBmp(pixels), PictureKind::Bitmap},
      {"b.jpg", EncodeBmp(pixels), PictureKind::Bitmap},
      {"c.jpg", EncodeJpeg(pixels), PictureKind::Jpeg},
      {"d.PNG", EncodeJpeg(pixels), PictureKind::Jpeg},
      {"e.png", EncodePng(pixels), PictureKind::Png},
      {"f.gif", EncodePng(pixels), PictureKind::Png},
      {"g", EncodePng(pixels), PictureKind::Png},
      {"h.bmp", kRedWhiteGif, PictureKind::Gif},
      {"i.tiff", EncodeJpeg(pixels), PictureKind::Jpeg},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir_ / c.name, c.bytes);
    const Picture picture = LoadPicture(dir_ / c.name);
    EXPECT_EQ(picture.Kind(), c.kind);
    EXPECT_EQ(picture.Width(), c.kind == PictureKind::Gif ? 2 : 9);
    EXPECT_EQ(picture.Height(), c.kind == PictureKind::Gif ? 1 : 4);
    const Bitmap bitmap = picture.ToBitmap();
    EXPECT_EQ(bitmap.Format(), PixelFormat::Bits24);
    // BMP and PNG return the exact pixels; JPEG is lossy and the GIF holds a different picture.
    if (c.kind == PictureKind::Bitmap || c.kind == PictureKind::Png) {
      EXPECT_TRUE(bitmap == pixels);
    }
    // Bytes alone carry no file name, so equal results show that the path had no influence.
    const Picture fromBytes = DecodePicture(c.bytes);
    EXPECT_EQ(fromBytes.Kind(), c.kind);
    EXPECT_TRUE(fromBytes.Pixels() == picture.Pixels());
  }
  const Bitmap gif = DecodePicture(kRedWhiteGif).Pixels();
  // Pixels are stored blue, green, red. Bytes 2 and 1 are red and green of the first pixel, byte 4
  // is green of the second; green tells red from white.
  EXPECT_EQ(gif.ScanLine(0)[2], 255);
  EXPECT_EQ(gif.ScanLine(0)[1], 0);
  EXPECT_EQ(gif.ScanLine(0)[3 + 1], 255);
}

TEST_F(PictureFiles, ContentThatIsNoPictureIsNamedByItsExtensionOrRefused) {
  // These bytes match no known format, so the extension decides which error comes out. An
  // unsupported one is quoted with its case kept, and a name without one leaves just the dot.
  const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
  WriteFileBytes(dir_ / "notes.Tiff", text);
  WriteFileBytes(dir_ / "noextension", text);
  EXPECT_EQ(ErrorOf([&] { LoadPicture(dir_ / "notes.Tiff"); }), "Unknown picture file extension (.Tiff)");
  EXPECT_EQ(ErrorOf([&] { LoadPicture(dir_ / "noextension"); }), "Unknown picture file extension (.)");
  // This overload takes the extension without its dot, and the message adds it.
  EXPECT_EQ(ErrorOf([&] { LoadPicture(std::vector<std::uint8_t>{1, 2}, "ico"); }),
            "Unknown picture file extension (.ico)");
  const fs::path named = dir_ / "cover.png";
  WriteFileBytes(named, text);
  // A supported extension leads to the other error, prefixed with the path. DecodePicture knows no
  // path and gives the bare reason.
  EXPECT_EQ(ErrorOf([&] { LoadPicture(named); }),
            "cannot load picture '" + named.string() + "': not a picture (neither JPEG, PNG, GIF nor BMP)");
  EXPECT_EQ(ErrorOf([&] { DecodePicture(text); }), "not a picture (neither JPEG, PNG, GIF nor BMP)");
  EXPECT_EQ(ErrorOf([&] { DecodePicture({}); }), "not a picture (neither JPEG, PNG, GIF nor BMP)");
}

// A damaged picture is refused with the damage named, never made up into a
// picture of grey or black.
TEST_F(PictureFiles, DamagedPicturesAreRefused) {
  const Bitmap pixels = Pattern(64, 48);
  // Quality 94, not progressive. Half of the file still holds the headers, so decoding starts and
  // then runs out of picture data.
  std::vector<std::uint8_t> jpeg = EncodeJpeg(pixels, {94, false});
  jpeg.resize(jpeg.size() / 2);
  std::vector<std::uint8_t> progressive = EncodeJpeg(pixels);
  progressive.resize(progressive.size() * 2 / 3);
  std::vector<std::uint8_t> png = EncodePng(pixels);
  png[png.size() / 2] ^= 0x55;  // inside the image data: its CRC fails
  std::vector<std::uint8_t> cutPng = EncodePng(pixels);
  // The closing IEND chunk takes 12 bytes, so cutting 30 also removes the 18 bytes in front of it.
  cutPng.resize(cutPng.size() - 30);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* damage;
  } cases[] = {
      {"cut.jpg", jpeg, "cannot decode JPEG: the picture data ends early (a truncated or damaged file)"},
      // Cut inside a scan header: libjpeg names that damage itself.
      {"cut-progressive.jpg", progressive, "cannot decode JPEG: "},
      {"corrupt.png", png, "cannot decode PNG: "},
      {"cut.png", cutPng, "cannot decode PNG: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / c.name;
    WriteFileBytes(file, c.bytes);
    const std::string message = ErrorOf([&] { LoadPicture(file); });
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test and leaves the decoder's further wording open.
    EXPECT_EQ(message.rfind("cannot load picture '" + file.string() + "': " + c.damage, 0), 0u) << message;
    EXPECT_NE(ErrorOf([&] { DecodePicture(c.bytes); }), "no error");
  }
}

TEST_F(PictureFiles, MissingOrUnreadableContentNamesTheFile) {
  const fs::path missing = dir_ / "missing.gif";
  EXPECT_EQ(ErrorOf([&] { LoadPicture(missing); }),
            "cannot open '" + missing.string() + "' for reading: No such file or directory");
  const fs::path bogus = dir_ / "bogus.jpg";
  // Starts with the JPEG signature FF D8 FF, so the JPEG decoder gets it and names the failure,
  // instead of the general "not a picture" error.
  WriteFileBytes(bogus, std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0x00, 'G', 'I'});
  EXPECT_EQ(ErrorOf([&] { LoadPicture(bogus); }).rfind("cannot load picture '" + bogus.string() + "': cannot decode JPEG: ", 0), 0u);
  // A directory can be opened for reading on Linux and fails only at the first read, hence "cannot
  // read" and not "cannot open".
  const fs::path folder = dir_ / "folder.bmp";
  fs::create_directories(folder);
  EXPECT_EQ(ErrorOf([&] { LoadPicture(folder); }), "cannot read '" + folder.string() + "': Is a directory");
}

TEST_F(PictureFiles, WriteFileBytesReplacesAndReportsFailures) {
  const fs::path file = dir_ / "APIC.jpg";
  WriteFileBytes(file, std::vector<std::uint8_t>(1000, 7));
  // The second write is shorter on purpose: without truncation, 997 old bytes would remain behind
  // the three new ones.
  WriteFileBytes(file, std::vector<std::uint8_t>{1, 2, 3});
  EXPECT_EQ(ReadFileBytes(file), (std::vector<std::uint8_t>{1, 2, 3}));
  const fs::path inMissingFolder = dir_ / "no" / "APIC.jpg";
  EXPECT_EQ(ErrorOf([&] { WriteFileBytes(inMissingFolder, std::vector<std::uint8_t>{1}); }),
            "cannot create '" + inMissingFolder.string() + "': No such file or directory");
}

// The longer side is brought down to 500 and the other follows the ratio: 640 x 480 gives 500 /
// (640 / 480) = 375. Pictures with both sides within 500 keep their size.
TEST(CoverPicture, TargetSizes) {
  const struct {
    int w, h, expectedW, expectedH;
  } cases[] = {
      {1000, 800, 500, 400}, {800, 1000, 400, 500}, {600, 600, 500, 500}, {501, 3, 500, 3},
      {3, 501, 3, 500},      {2000, 1000, 500, 250}, {640, 480, 500, 375}, {500, 500, 500, 500},
      {100, 101, 100, 101},  {501, 500, 500, 499},   {1, 1, 1, 1},
      // Exact halves go to the even neighbour: 500 / 200 = 2.5 gives 2,
      // 500 x 1/8 = 62.5 gives 62, 500 x 3/8 = 187.5 gives 188.
      {1000, 5, 500, 2},     {128, 1024, 62, 500},   {384, 1024, 188, 500}, {1, 800, 1, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    EXPECT_EQ(CoverPictureSize(c.w, c.h), (PictureSize{c.expectedW, c.expectedH}));
  }
  // 500 / (3000 / 3) = 0.5: the even neighbour is 0.
  EXPECT_EQ(CoverPictureSize(3000, 3), (PictureSize{500, 0}));
  // 500 / (7000 / 3) is about 0.21, which rounds to 0; the short side is not raised to 1.
  EXPECT_EQ(CoverPictureSize(7000, 3), (PictureSize{500, 0}));
}

// Every example size goes through the resampler without error (a 3-pixel
// side keeps a scale of 1 along it) and comes out at the target size.
TEST(CoverPicture, ExampleSizesShrinkThroughTheResampler) {
  const struct {
    int w, h, expectedW, expectedH;
  } cases[] = {{1000, 800, 500, 400}, {800, 1000, 400, 500}, {600, 600, 500, 500}, {501, 3, 500, 3},
               {3, 501, 3, 500},      {2000, 1000, 500, 250}, {640, 480, 500, 375}, {500, 500, 500, 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    const Bitmap shrunk = ShrinkCoverPicture(Pattern(c.w, c.h));
    EXPECT_EQ(shrunk.Width(), c.expectedW);
    EXPECT_EQ(shrunk.Height(), c.expectedH);
  }
}

// What the resampler refuses (a scale of 0, fewer than two rows) reaches the
// caller as an Error rather than a broken picture.
TEST(CoverPicture, ExtremeShapesFailWithTheResamplersErrors) {
  // One output row from two gives a scale of (1 - 1) / (2 - 1) = 0, hence the division error for
  // 1000 x 2. For 600 x 1 the target is 500 x 1, where the scale is not 0 and the single source
  // row is refused instead.
  const struct {
    int w, h;
    const char* message;
  } cases[] = {
      {1000, 2, "Floating point division by zero"},  // 500 x 1
      {2, 1000, "Floating point division by zero"},  // 1 x 500
      {2000, 2, "Scan line index out of range"},     // 500 x 0
      {600, 1, "Scan line index out of range"},      // one source row
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    EXPECT_EQ(ErrorOf([&] { ShrinkCoverPicture(Pattern(c.w, c.h)); }), c.message);
  }
}

TEST(CoverPicture, ShrinksOnlyWhatIsTooLarge) {
  const Bitmap small = Pattern(500, 320);
  // A side of exactly 500 is still within the limit, so every pixel must come back unchanged.
  EXPECT_TRUE(ShrinkCoverPicture(small) == small);

  // Blue in source column 999 is 6993 modulo 256 = 81 and drops by 7 per column to its left, so
  // the tolerance of 3 below is less than one column's step.
  const Bitmap wide = Pattern(1000, 800);
  const Bitmap shrunk = ShrinkCoverPicture(wide);
  EXPECT_EQ(shrunk.Width(), 500);
  EXPECT_EQ(shrunk.Height(), 400);
  // The corners line up with the source's corners (first and last pixels).
  EXPECT_NEAR(shrunk.ScanLine(399)[3 * 499], wide.ScanLine(799)[3 * 999], 3);
}

TEST(CoverPicture, BaselineOnRequest) {
  const auto layout = testing::ReadJpegLayout(EncodeCoverPicture(Pattern(640, 480), JpegScan::Baseline));
  EXPECT_EQ(layout.frameMarkers, std::vector<std::uint8_t>{0xC0});
  EXPECT_EQ(layout.width, 500);
  EXPECT_EQ(layout.height, 375);
}

TEST(CoverPicture, IsAProgressiveJpegOfTheShrunkSize) {
  // Without a scan argument the cover is progressive, frame marker 0xC2.
  const auto layout = testing::ReadJpegLayout(EncodeCoverPicture(Pattern(640, 480)));
  EXPECT_EQ(layout.frameMarkers, std::vector<std::uint8_t>{0xC2});
  EXPECT_EQ(layout.width, 500);
  EXPECT_EQ(layout.height, 375);
  // A picture within the limit is still encoded, at its own size.
  const auto kept = testing::ReadJpegLayout(EncodeCoverPicture(Pattern(100, 101)));
  EXPECT_EQ(kept.width, 100);
  EXPECT_EQ(kept.height, 101);
}

}  // namespace
}  // namespace imaging
