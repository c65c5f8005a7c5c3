// Pictures recognised by their content, and the cover picture of a tag.
//
//   imaging::Picture pic = imaging::LoadPicture("cover.png");  // whatever its extension
//   imaging::Picture embedded = imaging::DecodePicture(bytes);  // a FLAC or APIC picture
//   imaging::Bitmap bmp = pic.ToBitmap();                      // 24 bits per pixel
//   std::vector<std::uint8_t> jpeg = imaging::EncodeCoverPicture(bmp);
//   imaging::WriteFileBytes("APIC.jpg", jpeg);
//
// Kinds, by their first bytes: JPEG (libjpeg), PNG (libpng), GIF (giflib;
// the first frame), BMP (our own reader: 1, 4, 8, 16, 24 and 32 bits per
// pixel, uncompressed, RLE or bit fields). A file named .png that holds a
// JPEG is a JPEG. Content that is none of them throws Error("Unknown picture
// file extension (.ext)") when the extension names no kind either, else an
// Error saying it is not a picture; damaged content (a truncated JPEG, a PNG
// whose checksums fail) throws an Error naming the file and the damage. No
// picture is ever made up of what could not be decoded.
//
// To show a picture, wrap PackRgb888(pic.Pixels()) (imaging/Bitmap.h) in the
// toolkit's image type.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "imaging/Bitmap.h"

namespace imaging {

enum class PictureKind { None, Bitmap, Jpeg, Gif, Png };

class Picture {
 public:
  Picture() = default;  // empty, PictureKind::None
  Picture(PictureKind kind, Bitmap pixels);

  PictureKind Kind() const { return kind_; }
  bool Empty() const { return pixels_.Empty(); }
  int Width() const { return pixels_.Width(); }
  int Height() const { return pixels_.Height(); }

  // The decoded pixels: 24 bits per pixel, top-down.
  const Bitmap& Pixels() const { return pixels_; }
  // A copy of the pixels as a 24-bit bitmap, whatever the picture's kind.
  Bitmap ToBitmap() const { return pixels_; }

 private:
  PictureKind kind_ = PictureKind::None;
  Bitmap pixels_;
};

// The kind the first bytes of a picture say, None when they are no kind's.
PictureKind SniffPictureKind(std::span<const std::uint8_t> data);

// Decodes a picture held in memory by its content (SniffPictureKind).
// Throws Error("not a picture (neither JPEG, PNG, GIF nor BMP)") or the
// decoder's Error for damaged content.
Picture DecodePicture(std::span<const std::uint8_t> data);
// Loads a picture file by its content. Throws an Error naming the file when
// it cannot be read, is no picture or is damaged (see above).
Picture LoadPicture(const std::filesystem::path& file);
// The same for bytes already in memory (a built-in picture); `extension`
// without the dot, "jpg" say, only names the kind in the message when the
// content is no picture.
Picture LoadPicture(std::span<const std::uint8_t> data, std::string_view extension);

// The cover picture of a tag: at most 500 pixels on a side, never enlarged.
inline constexpr int kCoverPictureLimit = 500;

struct PictureSize {
  int Width = 0;
  int Height = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// The size a picture is shrunk to: unchanged when neither side exceeds the
// limit; otherwise the longer side becomes the limit and the other keeps the
// ratio of width to height, rounded to the nearest integer, halves to even
// (1000 x 800 gives 500 x 400, 3 x 501 gives 3 x 500, 600 x 600 gives
// 500 x 500). A side of 0 (or below) leaves the size as it is.
PictureSize CoverPictureSize(int width, int height, int limit = kCoverPictureLimit);

// The bitmap shrunk to CoverPictureSize with the Mitchell filter, or an
// unchanged 24-bit copy when it already fits. Extreme shapes fail with the
// resampler's errors: more than 333 times wider than high (the short side
// rounds to 1) gives "Floating point division by zero", 1000 times or more
// (it rounds to 0) or a source one pixel high gives "Scan line index out of
// range"; likewise for tall pictures.
Bitmap ShrinkCoverPicture(const Bitmap& picture, int limit = kCoverPictureLimit);

// How the cover's JPEG is coded: progressive (SOF2), as the ID3v2.4 tag has
// always carried it, or baseline (SOF0), the one kind that car stereos and
// portable players without a progressive decoder show.
enum class JpegScan { Progressive, Baseline };

// ShrinkCoverPicture, then a JPEG of quality 94: the bytes of the tag's
// picture frame and of the side file.
std::vector<std::uint8_t> EncodeCoverPicture(const Bitmap& picture, JpegScan scan = JpegScan::Progressive);

// Whole-file helpers that throw Error naming the file and the system's reason:
// "cannot open 'x.gif' for reading: No such file or directory".
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& file);
void WriteFileBytes(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

}  // namespace imaging
