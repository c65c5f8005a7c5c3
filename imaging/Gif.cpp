// The first picture of a GIF file (GIF89a: logical screen, colour tables,
// graphic control extension for transparency), read through giflib record by
// record so an animation's later frames are never decoded.
#include "imaging/Gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace imaging {
namespace {

constexpr int kGraphicControlExtension = 0xF9;

// A read position over the caller's bytes, which it views but does not own. `pos` stays at or
// below data.size() because ReadFromMemory clamps each step, so the subtraction there cannot wrap.
struct MemorySource {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
};

// giflib pulls its input through this callback. Near the end it hands over what is left: with 10
// bytes remaining and 255 wanted it copies 10 and returns 10, and giflib takes the short count as
// a failed read.
int ReadFromMemory(GifFileType* gif, GifByteType* out, int wanted) {
  auto* src = static_cast<MemorySource*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(std::size_t(std::max(wanted, 0)), src->data.size() - src->pos);
  std::copy_n(src->data.data() + src->pos, n, out);
  src->pos += n;
  return int(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

[[noreturn]] void Fail(int code) {
  const char* reason = GifErrorString(code);
  throw Error(std::string("cannot decode GIF: ") + (reason ? reason : "unknown error " + std::to_string(code)));
}

void Check(GifFileType* gif, int status) {
  if (status == GIF_ERROR) Fail(gif->Error);
}

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

}  // namespace

Bitmap DecodeGif(std::span<const std::uint8_t> data, std::int64_t maxPixels) {
  // Declared before the handle so that it is destroyed after it: giflib holds a pointer to `src`
  // until the file is closed.
  MemorySource src{data};
  int openError = 0;
  GifHandle gif(DGifOpen(&src, ReadFromMemory, &openError));
  if (!gif) Fail(openError);

  // -1 stands for no transparent colour; pixel indexes are unsigned bytes, so none can equal it.
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    Check(gif.get(), DGifGetRecordType(gif.get(), &type));
    if (type == TERMINATE_RECORD_TYPE) throw Error("cannot decode GIF: the file holds no picture");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      // giflib puts a block's length in block[0] and its data from block[1] on, and sets `block`
      // to null after the last one. The blocks must be read to the end before the next record type
      // is asked for.
      Check(gif.get(), DGifGetExtension(gif.get(), &code, &block));
      // Graphic control block: flags, delay (2 bytes), transparent index.
      if (code == kGraphicControlExtension && block && block[0] >= 4)
        transparent = (block[1] & 1) ? block[4] : -1;
      while (block) Check(gif.get(), DGifGetExtensionNext(gif.get(), &block));
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    Check(gif.get(), DGifGetImageDesc(gif.get()));
    const GifImageDesc& frame = gif->Image;
    const std::int64_t frameWidth = frame.Width, frameHeight = frame.Height;
    // The canvas grows when the frame sticks out of the logical screen: a screen 100 wide with a
    // frame 20 wide at Left 90 gives 110. The row writes below rely on this to stay inside the
    // bitmap.
    const std::int64_t width = std::max<std::int64_t>(gif->SWidth, std::int64_t(frame.Left) + frameWidth);
    const std::int64_t height = std::max<std::int64_t>(gif->SHeight, std::int64_t(frame.Top) + frameHeight);
    if (width * height > maxPixels || frameWidth * frameHeight > maxPixels)
      throw Error("GIF picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is too large");
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!map) throw Error("cannot decode GIF: the picture has no colour table");

    // With all 256 entries present, a pixel byte beyond a shorter table still finds a colour,
    // black.
    std::array<Rgb, 256> colors{};
    for (int k = 0; k < std::min(map->ColorCount, 256); ++k)
      colors[std::size_t(k)] = {map->Colors[k].Red, map->Colors[k].Green, map->Colors[k].Blue};
    Rgb background;
    if (gif->SColorMap && gif->SBackGroundColor >= 0 && gif->SBackGroundColor < gif->SColorMap->ColorCount) {
      const GifColorType& c = gif->SColorMap->Colors[gif->SBackGroundColor];
      background = {c.Red, c.Green, c.Blue};
    }

    // The whole canvas is painted first, so the drawing loop can show the background just by
    // skipping a pixel.
    Bitmap out{int(width), int(height)};
    for (int y = 0; y < out.Height(); ++y) {
      std::uint8_t* p = out.ScanLine(y);
      for (int x = 0; x < out.Width(); ++x, p += 3) {
        p[0] = background.b;
        p[1] = background.g;
        p[2] = background.r;
      }
    }

    // Interlaced pictures arrive in four passes: every 8th row from 0, every
    // 8th from 4, every 4th from 2, every 2nd from 1 (GIF89a appendix E).
    static constexpr int kPassStart[] = {0, 4, 2, 1};
    static constexpr int kPassStep[] = {8, 8, 4, 2};
    // order[i] is the display row of the i-th line in the file. An interlaced frame 10 rows high
    // gives 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    std::vector<int> order;
    order.reserve(std::size_t(frameHeight));
    if (frame.Interlace) {
      for (int pass = 0; pass < 4; ++pass)
        for (int y = kPassStart[pass]; y < frameHeight; y += kPassStep[pass]) order.push_back(y);
    } else {
      for (int y = 0; y < frameHeight; ++y) order.push_back(y);
    }
    std::vector<GifPixelType> line(std::size_t(std::max<std::int64_t>(frameWidth, 1)));
    for (int row : order) {
      Check(gif.get(), DGifGetLine(gif.get(), line.data(), int(frameWidth)));
      std::uint8_t* p = out.ScanLine(frame.Top + row) + 3 * std::size_t(frame.Left);
      for (std::int64_t x = 0; x < frameWidth; ++x, p += 3) {
        if (line[std::size_t(x)] == transparent) continue;
        const Rgb& c = colors[line[std::size_t(x)]];
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
      }
    }
    return out;
  }
}

}  // namespace imaging
