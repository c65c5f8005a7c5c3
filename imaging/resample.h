// Filtered two-pass resize of 24-bit bitmaps, with seven named reconstruction
// filters.
//
//   imaging::Bitmap dest(500, 333);
//   const auto& mitchell = imaging::ResampleFilterList[6];
//   imaging::FilteredResize(source, dest, mitchell.Filter, mitchell.Support);
//
// The first pass resamples every source row into a work bitmap of the
// destination's width; the second resamples every column of it into `dest`.
// Weights are computed once per output column and row. They are not
// normalised, and edges are mirrored, so results are exactly those of the
// program's arithmetic model: every value kept between steps is single
// precision and every expression is evaluated in x87 extended precision (the
// 64-bit mantissa of `long double`). The fast path reaches the same bits with
// fused multiply-add where that is provably equal; see resample.cpp.
//
// Not here: colour spaces, alpha, gamma, enlarging policy. Each of the three
// bytes of a pixel is resampled as an independent channel.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "imaging/Bitmap.h"

namespace imaging {

// A kernel: distance in, weight out, both single precision.
using TResampleFilter = float (*)(float);

struct TResampleFilterEntry {
  const char* Name;
  TResampleFilter Filter;
  float Support;  // the kernel is 0 at and beyond this distance
};

float BoxKernel(float x);
float TriangleKernel(float x);
float HermiteKernel(float x);
float BellKernel(float x);
float BSplineKernel(float x);
float NormalisedSinc(float x);
float Lanczos3Kernel(float x);
float MitchellKernel(float x);

// The seven filters in their fixed order; index 6 is Mitchell, the one the
// cover picture is shrunk with.
extern const std::array<TResampleFilterEntry, 7> ResampleFilterList;
inline constexpr int kMitchellFilterIndex = 6;

// Resizes `Source` into `Dest`, which the caller has sized beforehand; every
// pixel of Dest is written and its size is left alone. Source is switched to
// 24 bits per pixel and Dest to the same, before any pixel work.
// Throws Error:
//   "Source bitmap too small"          source width or height below 1;
//   "Floating point division by zero"  a scale of 0 (a destination length of 1
//                                      against a longer source, or 0 against 1);
//   "Scan line index out of range"     a source of one row or a destination of
//                                      fewer than two rows (the second pass
//                                      measures its row steps from rows 0 and 1).
// A destination width of 0 against a source at least two pixels wide is a
// no-op.
void FilteredResize(Bitmap& Source, Bitmap& Dest, TResampleFilter Filter, float Support);

// --- The weight lists, public so that their layout can be checked. ---

struct TWeightEntry {
  std::int32_t SourceIndex;  // after edge reflection, always inside the line
  float Weight;              // never 0
};

struct TWeightList {
  std::int32_t Count = 0;
  std::vector<TWeightEntry> Entries;  // Count entries in list order
};

// The lists of one pass: one per output pixel along the axis.
struct WeightAxis {
  float Scale = 0;           // output step per source step
  float Reach = 0;           // how far from its centre a list looks, in source pixels
  float FScale = 1;          // 1 / Scale when shrinking, else 1
  bool Shrinking = false;    // Scale < 1
  std::int32_t Room = 0;     // trunc(2 * Reach + 1): entries a list is expected to need
  std::vector<TWeightList> Lists;
};

// Scale along one axis: dest / source for a one-pixel source, else
// (dest - 1) / (source - 1), so first and last pixels line up.
float ResampleScale(int destLength, int sourceLength);

// The lists for `outputs` pixels over `sourceLength` source pixels.
// Throws Error("Floating point division by zero") for a scale of 0.
WeightAxis BuildWeightLists(int outputs, int sourceLength, float scale, TResampleFilter filter,
                            float support);

}  // namespace imaging
