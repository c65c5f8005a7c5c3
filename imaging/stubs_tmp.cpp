#include "imaging/Bmp.h"
#include "imaging/Gif.h"
#include "imaging/Jpeg.h"
#include "imaging/Picture.h"
#include "imaging/Ppm.h"
#include "imaging/resample.h"

namespace imaging {
namespace { [[noreturn]] void Todo() { throw Error("not implemented yet"); } }
float BoxKernel(float) { Todo(); }
float TriangleKernel(float) { Todo(); }
float HermiteKernel(float) { Todo(); }
float BellKernel(float) { Todo(); }
float BSplineKernel(float) { Todo(); }
float NormalisedSinc(float) { Todo(); }
float Lanczos3Kernel(float) { Todo(); }
float MitchellKernel(float) { Todo(); }
// Order matters: kMitchellFilterIndex is 6, so Mitchell has to stay last of the seven.
// NormalisedSinc has no row here. The extern declaration in resample.h gives this const array
// external linkage; without it the table would be local to this translation unit.
const std::array<TResampleFilterEntry, 7> ResampleFilterList = {{
    {"Box (Nearest Neighbour)", BoxKernel, 0.5f},
    {"Triangle (Linear or Bilinear)", TriangleKernel, 1.0f},
    {"Hermite (Fast)", HermiteKernel, 1.0f},
    {"Bell (Accetable)", BellKernel, 1.5f},
    {"B-Spline (Blur)", BSplineKernel, 2.0f},
    {"Lanczos3 (Sharp, best)", Lanczos3Kernel, 3.0f},
    {"Mitchell (Good)", MitchellKernel, 2.0f},
}};
// Throws before either bitmap is touched, so Dest keeps its size and pixels.
void FilteredResize(Bitmap&, Bitmap&, TResampleFilter, float) { Todo(); }
float ResampleScale(int, int) { Todo(); }
WeightAxis BuildWeightLists(int, int, float, TResampleFilter, float) { Todo(); }
std::vector<std::uint8_t> EncodeJpeg(const Bitmap&, const JpegOptions&) { Todo(); }
Bitmap DecodeJpeg(std::span<const std::uint8_t>, std::int64_t) { Todo(); }
JpegHeader ReadJpegHeader(std::span<const std::uint8_t>) { Todo(); }
Bitmap DecodeBmp(std::span<const std::uint8_t>, std::int64_t) { Todo(); }
std::vector<std::uint8_t> EncodeBmp(const Bitmap&) { Todo(); }
Bitmap DecodeGif(std::span<const std::uint8_t>, std::int64_t) { Todo(); }
Bitmap DecodePpm(std::span<const std::uint8_t>, std::int64_t) { Todo(); }
std::vector<std::uint8_t> EncodePpm(const Bitmap&) { Todo(); }
// The bitmap arrives by value and is moved into pixels_, so a caller can hand over a temporary.
Picture::Picture(PictureKind kind, Bitmap pixels) : kind_(kind), pixels_(std::move(pixels)) {}
Picture LoadPicture(const std::filesystem::path&) { Todo(); }
Picture LoadPicture(std::span<const std::uint8_t>, std::string_view) { Todo(); }
PictureSize CoverPictureSize(int, int, int) { Todo(); }
Bitmap ShrinkCoverPicture(const Bitmap&, int) { Todo(); }
std::vector<std::uint8_t> EncodeCoverPicture(const Bitmap&) { Todo(); }
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path&) { Todo(); }
void WriteFileBytes(const std::filesystem::path&, std::span<const std::uint8_t>) { Todo(); }
}  // namespace imaging
