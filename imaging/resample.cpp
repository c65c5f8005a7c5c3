// The arithmetic model: every value kept between steps is a float; every
// expression is evaluated in extended precision (Ext, the x87 64-bit mantissa)
// and rounded once when it is stored. The kernels and the weight lists follow
// it literally; they are cheap next to the pixel loops.
//
// The pixel loops are where extended precision costs. One step of a channel
// sum is s' = float(Ext(s) + Ext(b) * Ext(w)) with s, w floats and b a byte.
// The product is exact in Ext (8 + 24 bits), so the model is
// round24(round64(s + b*w)). A fused multiply-add gives round24(s + b*w) with
// one rounding. The two agree whenever round64 is exact, and it is exact for
// every step of a list when all the exact sums fit 64 bits: every product b*w_k
// is a multiple of G, the smallest unit in the last place among the list's
// weights, and so (by induction, since rounding to float never leaves that
// grid) is every partial sum; their magnitudes stay below
// B = 255 * sum|w_k| (plus rounding slack), so B / G < 2^63 bounds the
// integers x / G below 2^63 and every x fits. A list that fails this test (a
// weight some 2^-32 below the others, as Mitchell gives right at its support)
// takes the extended-precision loop, so every output bit is the model's.
// Double precision instead of fused multiply-add would not do: its 53 bits
// lose the low bits of b*w against s and then round twice (1 + 2^-24 + 2^-55
// rounds to 1 in double, then ties to even).
#include "imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "imaging/detail/resample_reference.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define IMAGING_HAVE_AVX2_PATH 1
#endif

namespace imaging {
namespace {

using Ext = long double;
static_assert(std::numeric_limits<Ext>::digits == 64, "the model needs the x87 64-bit mantissa");

constexpr Ext kPi = 3.14159265358979323846264338327950288L;

// --- Kernels, written the way the model evaluates them. ---

Ext Abs(float x) { return std::fabs(Ext(x)); }

}  // namespace

float BoxKernel(float x) { return (x > -0.5f && x <= 0.5f) ? 1.0f : 0.0f; }

float TriangleKernel(float x) {
  const Ext a = Abs(x);
  return a < 1 ? float(1 - a) : 0.0f;
}

float HermiteKernel(float x) {
  const Ext a = Abs(x);
  return a < 1 ? float((2 * a - 3) * (a * a) + 1) : 0.0f;
}

float BellKernel(float x) {
  const Ext a = Abs(x);
  if (a < 0.5L) return float(0.75L - a * a);
  if (a < 1.5L) {
    const float t = float(a - 1.5L);
    return float(0.5L * (Ext(t) * t));
  }
  return 0.0f;
}

float BSplineKernel(float x) {
  const Ext a = Abs(x);
  if (a < 1) {
    const float s = float(a * a);
    return float(0.5L * s * a - s + 2.0L / 3.0L);
  }
  if (a < 2) {
    const float t = float(2 - a);
    return float(Ext(t) * t * (1.0L / 6.0L) * t);
  }
  return 0.0f;
}

float NormalisedSinc(float x) {
  if (x == 0) return 1.0f;
  const float y = float(Ext(x) * kPi);
  return float(std::sin(Ext(y)) / y);
}

float Lanczos3Kernel(float x) {
  const Ext a = Abs(x);
  if (a < 3) {
    const float first = NormalisedSinc(float(a));
    const float third = float(a / 3);
    return float(Ext(first) * NormalisedSinc(third));
  }
  return 0.0f;
}

// Mitchell-Netravali cubic with B = C = 1/3 ("Reconstruction Filters in
// Computer Graphics", 1988), multiplied out and scaled by 6.
float MitchellKernel(float x) {
  const Ext a = Abs(x);
  if (a < 2) {
    const float s = float(a * a);
    float n;
    if (a < 1)
      n = float(7 * a * s - 12 * Ext(s) + 16.0L / 3.0L);
    else
      n = float(-(7.0L / 3.0L) * a * s + 12 * Ext(s) - 20 * a + 32.0L / 3.0L);
    return float(Ext(n) / 6);
  }
  return 0.0f;
}

const std::array<TResampleFilterEntry, 7> ResampleFilterList = {{
    {"Box (Nearest Neighbour)", BoxKernel, 0.5f},
    {"Triangle (Linear or Bilinear)", TriangleKernel, 1.0f},
    {"Hermite (Fast)", HermiteKernel, 1.0f},
    {"Bell (Accetable)", BellKernel, 1.5f},
    {"B-Spline (Blur)", BSplineKernel, 2.0f},
    {"Lanczos3 (Sharp, best)", Lanczos3Kernel, 3.0f},
    {"Mitchell (Good)", MitchellKernel, 2.0f},
}};

float ResampleScale(int destLength, int sourceLength) {
  if (sourceLength == 1) return float(Ext(destLength) / sourceLength);
  return float(Ext(destLength - 1) / (sourceLength - 1));
}

namespace {

constexpr const char* kDivisionByZero = "Floating point division by zero";
constexpr const char* kInvalidOperation = "Invalid floating point operation";
constexpr const char* kOverflow = "Floating point overflow";

// Truncation to a 32-bit index, refused where the model's conversion would
// raise an invalid-operation error.
std::int64_t ToIndex(Ext v) {
  if (!(v >= -2147483648.0L && v <= 2147483647.0L)) throw Error(kInvalidOperation);
  return std::int64_t(v);
}

}  // namespace

WeightAxis BuildWeightLists(int outputs, int sourceLength, float scale, TResampleFilter filter,
                            float support) {
  WeightAxis axis;
  axis.Scale = scale;
  if (scale < 1) {
    if (scale == 0) throw Error(support == 0 || std::isnan(support) ? kInvalidOperation : kDivisionByZero);
    axis.Shrinking = true;
    axis.Reach = float(Ext(support) / scale);
    axis.FScale = float(1 / Ext(scale));
  } else {
    axis.Reach = support;
  }
  if (std::isnan(axis.Reach)) throw Error(kInvalidOperation);
  if (std::isinf(axis.Reach)) throw Error(std::isinf(support) ? kInvalidOperation : kOverflow);
  axis.Room = std::int32_t(std::max<std::int64_t>(0, ToIndex(std::trunc(2 * Ext(axis.Reach) + 1))));

  const Ext reach = axis.Reach;
  const Ext fscale = axis.FScale;
  const std::int64_t n = sourceLength;
  axis.Lists.resize(std::size_t(std::max(outputs, 0)));
  for (int i = 0; i < outputs; ++i) {
    TWeightList& list = axis.Lists[std::size_t(i)];
    const float center = float(Ext(i) / scale);
    const std::int64_t left = ToIndex(std::floor(center - reach));
    const std::int64_t right = ToIndex(std::ceil(center + reach));
    // The room is what the model reserves; rounding can let one more weight
    // through, and the vector grows rather than overflows.
    list.Entries.reserve(std::size_t(std::clamp<std::int64_t>(right - left + 1, 0, axis.Room)));
    for (std::int64_t j = left; j <= right; ++j) {
      float weight;
      if (axis.Shrinking)
        weight = float(Ext(filter(float((center - Ext(j)) / fscale))) / fscale);
      else
        weight = filter(float(center - Ext(j)));
      if (weight == 0) continue;
      // Mirror at the edges: pixel 0 is the mirror at the start, the gap
      // after the last pixel at the end. A reach longer than the line can
      // still land outside it; the nearest edge pixel stands in then.
      std::int64_t k = j < 0 ? -j : (j >= n ? 2 * n - 1 - j : j);
      k = std::clamp<std::int64_t>(k, 0, n - 1);
      list.Entries.push_back({std::int32_t(k), weight});
    }
    list.Count = std::int32_t(list.Entries.size());
  }
  return axis;
}

namespace {

// A channel sum to a byte: clamped, then rounded to nearest, halves to even.
inline std::uint8_t ToByte(float sum) {
  if (sum > 255) return 255;
  if (sum < 0) return 0;
  return std::uint8_t(std::nearbyint(sum));
}

// One output pixel the model's way, from `line` where pixel k sits at
// line + k * step.
inline void ExactPixel(const TWeightList& list, const std::uint8_t* line, std::ptrdiff_t step,
                       std::uint8_t* out) {
  float sum[3] = {0, 0, 0};
  for (const TWeightEntry& e : list.Entries) {
    const std::uint8_t* p = line + e.SourceIndex * step;
    const Ext w = e.Weight;
    for (int c = 0; c < 3; ++c) sum[c] = float(Ext(sum[c]) + Ext(p[c]) * w);
  }
  for (int c = 0; c < 3; ++c) out[c] = ToByte(sum[c]);
}

struct RowSteps {
  std::uint8_t* work0;
  std::ptrdiff_t workStep;
  std::uint8_t* dest0;
  std::ptrdiff_t destStep;
};

// The second pass walks rows by address. Rows 0 and 1 are looked up (work
// bitmap first, row 0 before row 1) so a one-row bitmap fails here, before any
// destination pixel is written.
RowSteps MeasureRowSteps(Bitmap& work, Bitmap& dest) {
  RowSteps r{};
  r.work0 = work.ScanLine(0);
  r.workStep = work.ScanLine(1) - r.work0;
  r.dest0 = dest.ScanLine(0);
  r.destStep = dest.ScanLine(1) - r.dest0;
  return r;
}

// Everything up to the passes, shared by both paths. Returns false when
// there is nothing to do.
bool Prepare(Bitmap& source, Bitmap& dest, float& scaleX, float& scaleY) {
  if (source.Width() < 1 || source.Height() < 1) throw Error("Source bitmap too small");
  scaleX = ResampleScale(dest.Width(), source.Width());
  scaleY = ResampleScale(dest.Height(), source.Height());
  // A zero-width destination against a wider source has a negative scale and
  // no columns to fill: there is nothing to resample.
  if (dest.Width() == 0 && source.Width() >= 2) return false;
  return true;
}

}  // namespace

namespace detail {

void FilteredResizeReference(Bitmap& Source, Bitmap& Dest, TResampleFilter Filter, float Support) {
  float scaleX, scaleY;
  if (!Prepare(Source, Dest, scaleX, scaleY)) return;
  const int destWidth = Dest.Width(), destHeight = Dest.Height();
  const int sourceWidth = Source.Width(), sourceHeight = Source.Height();
  Bitmap work(destWidth, sourceHeight);
  Source.SetPixelFormat(PixelFormat::Bits24);
  Dest.SetPixelFormat(PixelFormat::Bits24);
  {
    const WeightAxis h = BuildWeightLists(destWidth, sourceWidth, scaleX, Filter, Support);
    for (int y = 0; y < sourceHeight; ++y) {
      const std::uint8_t* in = Source.ScanLine(y);
      std::uint8_t* out = work.ScanLine(y);
      for (int i = 0; i < destWidth; ++i) ExactPixel(h.Lists[std::size_t(i)], in, 3, out + 3 * i);
    }
  }
  const WeightAxis v = BuildWeightLists(destHeight, sourceHeight, scaleY, Filter, Support);
  const RowSteps rows = MeasureRowSteps(work, Dest);
  for (int x = 0; x < destWidth; ++x)
    for (int i = 0; i < destHeight; ++i)
      ExactPixel(v.Lists[std::size_t(i)], rows.work0 + 3 * x, rows.workStep,
                 rows.dest0 + i * rows.destStep + 3 * x);
}

}  // namespace detail

namespace {

// Whether fused multiply-add reproduces the model for every sum over this
// list (see the top of this file).
bool FusedIsExact(const TWeightList& list) {
  Ext total = 0;
  int minExponent = std::numeric_limits<int>::max();
  for (const TWeightEntry& e : list.Entries) {
    total += std::fabs(Ext(e.Weight));
    // ilogb of a subnormal is below -126; its unit in the last place is
    // still 2^-149.
    minExponent = std::min(minExponent, std::max(std::ilogb(e.Weight), -126) - 23);
  }
  if (list.Entries.empty()) return true;
  const Ext bound = 256 * total * (1 + Ext(list.Entries.size()) * 0x1p-23L);
  return bound < std::ldexp(Ext(1), minExponent + 63);
}

#ifdef IMAGING_HAVE_AVX2_PATH

bool CpuHasFma() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}

// Bytes to floats, eight at a time, with a scalar tail.
__attribute__((target("avx2,fma"))) void ToFloats(const std::uint8_t* in, std::size_t n, float* out) {
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + k));
    _mm256_storeu_ps(out + k, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b)));
  }
  for (; k < n; ++k) out[k] = in[k];
}

// Clamps four sums and rounds them, halves to even (the default rounding
// mode), as ToByte does; the fourth lane is padding.
__attribute__((target("avx2,fma"))) inline void StorePixel(__m128 sum, std::uint8_t* out) {
  sum = _mm_min_ps(_mm_max_ps(sum, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  const __m128i v = _mm_cvtps_epi32(sum);
  out[0] = std::uint8_t(_mm_cvtsi128_si32(v));
  out[1] = std::uint8_t(_mm_extract_epi32(v, 1));
  out[2] = std::uint8_t(_mm_extract_epi32(v, 2));
}

// First pass. Source rows are widened to floats once; a pixel is then one
// four-lane load (three channels and one lane of padding) and one fused
// multiply-add per weight. Four rows share each list so four independent
// sums hide the latency of the multiply-add chain.
__attribute__((target("avx2,fma"))) void HorizontalPass(const Bitmap& source, Bitmap& work,
                                                        const WeightAxis& axis,
                                                        const std::vector<char>& exact) {
  const int width = source.Width(), height = source.Height();
  const int outputs = work.Width();
  const std::size_t lineFloats = std::size_t(width) * 3 + 1;
  constexpr int kRows = 4;
  std::vector<float> lines(lineFloats * kRows, 0.0f);
  for (int y0 = 0; y0 < height; y0 += kRows) {
    const int rows = std::min(kRows, height - y0);
    const float* f[kRows];
    std::uint8_t* out[kRows];
    for (int r = 0; r < kRows; ++r) {
      const int y = y0 + std::min(r, rows - 1);  // idle lanes repeat the last row
      f[r] = lines.data() + lineFloats * r;
      out[r] = work.ScanLine(y);
      if (r < rows) ToFloats(source.ScanLine(y), std::size_t(width) * 3, lines.data() + lineFloats * r);
    }
    for (int i = 0; i < outputs; ++i) {
      const TWeightList& list = axis.Lists[std::size_t(i)];
      if (!exact[std::size_t(i)]) {
        for (int r = 0; r < rows; ++r) ExactPixel(list, source.ScanLine(y0 + r), 3, out[r] + 3 * i);
        continue;
      }
      __m128 s0 = _mm_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
      for (const TWeightEntry& e : list.Entries) {
        const __m128 w = _mm_set1_ps(e.Weight);
        const std::size_t at = std::size_t(e.SourceIndex) * 3;
        s0 = _mm_fmadd_ps(_mm_loadu_ps(f[0] + at), w, s0);
        s1 = _mm_fmadd_ps(_mm_loadu_ps(f[1] + at), w, s1);
        s2 = _mm_fmadd_ps(_mm_loadu_ps(f[2] + at), w, s2);
        s3 = _mm_fmadd_ps(_mm_loadu_ps(f[3] + at), w, s3);
      }
      StorePixel(s0, out[0] + 3 * i);
      if (rows > 1) StorePixel(s1, out[1] + 3 * i);
      if (rows > 2) StorePixel(s2, out[2] + 3 * i);
      if (rows > 3) StorePixel(s3, out[3] + 3 * i);
    }
  }
}

// Second pass. The model walks column by column; each output pixel depends
// only on its own list, so walking row by row gives the same bits and lets
// one list drive a whole row of sums, eight channels per instruction.
__attribute__((target("avx2,fma"))) void VerticalPass(const RowSteps& rows, int width,
                                                      const WeightAxis& axis,
                                                      const std::vector<char>& exact) {
  const std::size_t channels = std::size_t(width) * 3;
  std::vector<float> sums(channels);
  const int outputs = int(axis.Lists.size());
  for (int i = 0; i < outputs; ++i) {
    const TWeightList& list = axis.Lists[std::size_t(i)];
    std::uint8_t* out = rows.dest0 + i * rows.destStep;
    if (!exact[std::size_t(i)]) {
      for (int x = 0; x < width; ++x) ExactPixel(list, rows.work0 + 3 * x, rows.workStep, out + 3 * x);
      continue;
    }
    std::fill(sums.begin(), sums.end(), 0.0f);
    for (const TWeightEntry& e : list.Entries) {
      const std::uint8_t* in = rows.work0 + e.SourceIndex * rows.workStep;
      const __m256 w = _mm256_set1_ps(e.Weight);
      std::size_t k = 0;
      for (; k + 8 <= channels; k += 8) {
        const __m256 b =
            _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + k))));
        _mm256_storeu_ps(sums.data() + k, _mm256_fmadd_ps(b, w, _mm256_loadu_ps(sums.data() + k)));
      }
      for (; k < channels; ++k) sums[k] = std::fma(float(in[k]), e.Weight, sums[k]);
    }
    std::size_t k = 0;
    for (; k + 8 <= channels; k += 8) {
      __m256 s = _mm256_loadu_ps(sums.data() + k);
      s = _mm256_min_ps(_mm256_max_ps(s, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
      const __m256i v = _mm256_cvtps_epi32(s);
      const __m128i w16 = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(w16, w16));
    }
    for (; k < channels; ++k) out[k] = ToByte(sums[k]);
  }
}

#endif  // IMAGING_HAVE_AVX2_PATH

}  // namespace

void FilteredResize(Bitmap& Source, Bitmap& Dest, TResampleFilter Filter, float Support) {
#ifdef IMAGING_HAVE_AVX2_PATH
  if (CpuHasFma()) {
    float scaleX, scaleY;
    if (!Prepare(Source, Dest, scaleX, scaleY)) return;
    const int destWidth = Dest.Width(), destHeight = Dest.Height();
    const int sourceWidth = Source.Width(), sourceHeight = Source.Height();
    Bitmap work(destWidth, sourceHeight);
    Source.SetPixelFormat(PixelFormat::Bits24);
    Dest.SetPixelFormat(PixelFormat::Bits24);
    {
      const WeightAxis h = BuildWeightLists(destWidth, sourceWidth, scaleX, Filter, Support);
      std::vector<char> exact(h.Lists.size());
      for (std::size_t i = 0; i < h.Lists.size(); ++i) exact[i] = FusedIsExact(h.Lists[i]);
      HorizontalPass(Source, work, h, exact);
    }
    const WeightAxis v = BuildWeightLists(destHeight, sourceHeight, scaleY, Filter, Support);
    const RowSteps rows = MeasureRowSteps(work, Dest);
    std::vector<char> exact(v.Lists.size());
    for (std::size_t i = 0; i < v.Lists.size(); ++i) exact[i] = FusedIsExact(v.Lists[i]);
    VerticalPass(rows, destWidth, v, exact);
    return;
  }
#endif
  detail::FilteredResizeReference(Source, Dest, Filter, Support);
}

}  // namespace imaging
