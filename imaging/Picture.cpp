/*
 * Recognises a picture by its first bytes, hands it to the matching decoder and keeps the result
 * as 24-bit pixels. Loading from a file or from memory follows the same path; they differ in how
 * errors are worded. The cover path takes a bitmap, works out a size within the limit, resamples
 * if that size differs and encodes the result as JPEG. The file helpers at the end report failures
 * as Error with the system's reason.
 */
#include "imaging/Picture.h"

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/Ascii.h"
#include "imaging/Bmp.h"
#include "imaging/Gif.h"
#include "imaging/Jpeg.h"
#include "imaging/Png.h"
#include "imaging/resample.h"

namespace imaging {
namespace {

// Drops fclose's result, which is fine after reading; WriteFileBytes closes by hand to see it.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string Quoted(const std::filesystem::path& file) { return "'" + file.string() + "'"; }

bool KnownExtension(std::string_view extension) {
  const std::string ext = common::AsciiLower(extension);
  return ext == "bmp" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "png";
}

// The size test comes first because std::equal would otherwise read past the end of short data.
bool StartsWith(std::span<const std::uint8_t> data, std::initializer_list<std::uint8_t> magic) {
  return data.size() >= magic.size() && std::equal(magic.begin(), magic.end(), data.begin());
}

Bitmap Decode(PictureKind kind, std::span<const std::uint8_t> data) {
  switch (kind) {
    case PictureKind::Bitmap:
      return DecodeBmp(data);
    case PictureKind::Jpeg:
      return DecodeJpeg(data);
    case PictureKind::Gif:
      return DecodeGif(data);
    case PictureKind::Png:
      return DecodePng(data);
    case PictureKind::None:
      break;
  }
  // Reached for PictureKind::None, which KindOf lets through when the extension is a known one.
  throw Error("not a picture (neither JPEG, PNG, GIF nor BMP)");
}

// Content first; a file that is no picture at all is named by its
// extension when that names no kind either, as it always was.
PictureKind KindOf(std::span<const std::uint8_t> data, std::string_view extension) {
  // Text in a file named x.gif2 throws here; the same text in x.png returns None and is refused by
  // Decode with the "not a picture" message.
  const PictureKind kind = SniffPictureKind(data);
  if (kind == PictureKind::None && !KnownExtension(extension))
    throw Error("Unknown picture file extension (." + std::string(extension) + ")");
  return kind;
}

}  // namespace

Picture::Picture(PictureKind kind, Bitmap pixels) : kind_(kind), pixels_(std::move(pixels)) {
  pixels_.SetPixelFormat(PixelFormat::Bits24);
}

PictureKind SniffPictureKind(std::span<const std::uint8_t> data) {
  if (StartsWith(data, {0xFF, 0xD8, 0xFF})) return PictureKind::Jpeg;
  if (StartsWith(data, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return PictureKind::Png;
  if (StartsWith(data, {'G', 'I', 'F', '8', '7', 'a'}) || StartsWith(data, {'G', 'I', 'F', '8', '9', 'a'}))
    return PictureKind::Gif;
  // Only two bytes are compared, so other data that begins with BM is also sent to DecodeBmp,
  // which has to refuse it.
  if (StartsWith(data, {'B', 'M'})) return PictureKind::Bitmap;
  return PictureKind::None;
}

Picture DecodePicture(std::span<const std::uint8_t> data) {
  const PictureKind kind = SniffPictureKind(data);
  return Picture(kind, Decode(kind, data));
}

Picture LoadPicture(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  const std::vector<std::uint8_t> data = ReadFileBytes(file);
  // Outside the try block, so the unknown-extension message keeps its exact text. Read errors from
  // the line above already name the file.
  const PictureKind kind = KindOf(data, extension);
  try {
    return Picture(kind, Decode(kind, data));
  } catch (const Error& e) {
    throw Error("cannot load picture " + Quoted(file) + ": " + e.what());
  }
}

Picture LoadPicture(std::span<const std::uint8_t> data, std::string_view extension) {
  const PictureKind kind = KindOf(data, extension);
  return Picture(kind, Decode(kind, data));
}

PictureSize CoverPictureSize(int width, int height, int limit) {
  // The test for sides of 0 or below also protects the divisions that follow.
  if ((width <= limit && height <= limit) || width <= 0 || height <= 0) return {width, height};
  // The ratio of width to height in extended precision, then rounded to the nearest
  // integer with halves to even (the default rounding mode).
  const long double ratio = static_cast<long double>(width) / height;
  // 800 x 100 at limit 500 has ratio 8, and 500 / 8 = 62.5 rounds to the even 62. A square has
  // ratio 1 and takes the last return, giving limit x limit.
  if (ratio > 1) return {limit, int(std::nearbyint(limit / ratio))};
  return {int(std::nearbyint(limit * ratio)), limit};
}

Bitmap ShrinkCoverPicture(const Bitmap& picture, int limit) {
  // Works on a copy because the input is const and may not be 24 bits per pixel.
  Bitmap source = picture;
  source.SetPixelFormat(PixelFormat::Bits24);
  const PictureSize size = CoverPictureSize(picture.Width(), picture.Height(), limit);
  if (size.Width == picture.Width() && size.Height == picture.Height()) return source;
  Bitmap dest(size.Width, size.Height);
  // The filter function and its support come from the same table entry and belong together.
  const TResampleFilterEntry& mitchell = ResampleFilterList[kMitchellFilterIndex];
  FilteredResize(source, dest, mitchell.Filter, mitchell.Support);
  return dest;
}

std::vector<std::uint8_t> EncodeCoverPicture(const Bitmap& picture, JpegScan scan) {
  JpegOptions options;
  options.Quality = 94;
  options.Progressive = scan == JpegScan::Progressive;
  return EncodeJpeg(ShrinkCoverPicture(picture), options);
}

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& file) {
  File f(std::fopen(file.c_str(), "rb"));
  if (!f) throw Error("cannot open " + Quoted(file) + " for reading: " + std::strerror(errno));
  std::vector<std::uint8_t> data;
  // The size is only a hint (the file may change while it is read): read
  // until the end either way.
  std::error_code ignored;
  const auto hint = std::filesystem::file_size(file, ignored);
  std::size_t used = 0;
  // The extra byte lets the end be seen without growing: a 1000-byte file gets 1001 bytes, the
  // first read fills 1000 and the next returns 0. It also keeps the buffer of an empty file from
  // being size 0, which doubling could not enlarge.
  data.resize(ignored ? 65536 : std::size_t(hint) + 1);
  for (;;) {
    if (used == data.size()) data.resize(data.size() * 2);
    const std::size_t n = std::fread(data.data() + used, 1, data.size() - used, f.get());
    used += n;
    if (n == 0) break;
  }
  data.resize(used);
  // A read count of 0 means either end of file or failure; ferror tells them apart.
  if (std::ferror(f.get())) throw Error("cannot read " + Quoted(file) + ": " + std::strerror(errno));
  return data;
}

void WriteFileBytes(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  File f(std::fopen(file.c_str(), "wb"));
  if (!f) throw Error("cannot create " + Quoted(file) + ": " + std::strerror(errno));
  // Flushing brings out errors in data still held in stdio's buffer while the stream is open.
  if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() || std::fflush(f.get()) != 0)
    throw Error("cannot write " + Quoted(file) + ": " + std::strerror(errno));
  // release() gives up ownership first, so FileCloser does not close the stream a second time.
  if (std::fclose(f.release()) != 0) throw Error("cannot write " + Quoted(file) + ": " + std::strerror(errno));
}

}  // namespace imaging
