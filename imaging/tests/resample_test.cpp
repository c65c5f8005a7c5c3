#include "imaging/resample.h"

#include <gtest/gtest.h>

#include "imaging/tests/ErrorOf.h"

#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <span>
#include <string>

#include "imaging/detail/resample_reference.h"

namespace imaging {
namespace {

const TResampleFilterEntry& Filter(int index) { return ResampleFilterList[std::size_t(index)]; }

Bitmap RandomBitmap(int width, int height, unsigned seed, RowOrder order = RowOrder::TopDown) {
  Bitmap b(width, height, PixelFormat::Bits24, order);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 3; ++x) b.ScanLine(y)[x] = std::uint8_t(rng());
  return b;
}

Bitmap Flat(int width, int height, std::uint8_t value) {
  Bitmap b(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 3; ++x) b.ScanLine(y)[x] = value;
  return b;
}

// --- Kernels ---

TEST(Kernels, FilterListNamesAndSupports) {
  const struct {
    const char* name;
    TResampleFilter filter;
    float support;
  } expected[] = {
      {"Box (Nearest Neighbour)", BoxKernel, 0.5f},     {"Triangle (Linear or Bilinear)", TriangleKernel, 1.0f},
      {"Hermite (Fast)", HermiteKernel, 1.0f},          {"Bell (Accetable)", BellKernel, 1.5f},
      {"B-Spline (Blur)", BSplineKernel, 2.0f},         {"Lanczos3 (Sharp, best)", Lanczos3Kernel, 3.0f},
      {"Mitchell (Good)", MitchellKernel, 2.0f},
  };
  ASSERT_EQ(ResampleFilterList.size(), 7u);
  for (std::size_t k = 0; k < 7; ++k) {
    SCOPED_TRACE(k);
    EXPECT_STREQ(ResampleFilterList[k].Name, expected[k].name);
    EXPECT_EQ(ResampleFilterList[k].Filter, expected[k].filter);
    EXPECT_EQ(ResampleFilterList[k].Support, expected[k].support);
  }
  EXPECT_EQ(ResampleFilterList[kMitchellFilterIndex].Filter, MitchellKernel);
}

// Each kernel is 0 exactly at its support and not just inside it, on both
// sides; Box is the one asymmetric exception.
TEST(Kernels, ZeroAtTheSupportAndNotJustInside) {
  for (std::size_t k = 1; k < ResampleFilterList.size(); ++k) {
    const TResampleFilterEntry& f = ResampleFilterList[k];
    SCOPED_TRACE(f.Name);
    EXPECT_EQ(f.Filter(f.Support), 0.0f);
    EXPECT_EQ(f.Filter(-f.Support), 0.0f);
    EXPECT_EQ(f.Filter(std::nextafter(f.Support, 10.0f)), 0.0f);
    EXPECT_EQ(f.Filter(2 * f.Support), 0.0f);
    const float inside = std::nextafter(f.Support, 0.0f);
    const float nearEdge = f.Support - 1.0f / 64;
    if (f.Filter != Lanczos3Kernel) {  // Lanczos3 reaches 0 through sin, tinier than a float step
      EXPECT_GT(std::fabs(f.Filter(inside)), 0.0f);
    }
    EXPECT_GT(std::fabs(f.Filter(nearEdge)), 0.0f);
    EXPECT_EQ(f.Filter(nearEdge), f.Filter(-nearEdge));
  }
  EXPECT_EQ(BoxKernel(0.5f), 1.0f);
  EXPECT_EQ(BoxKernel(-0.5f), 0.0f);
  EXPECT_EQ(BoxKernel(std::nextafter(-0.5f, 0.0f)), 1.0f);
  EXPECT_EQ(BoxKernel(std::nextafter(0.5f, 1.0f)), 0.0f);
  EXPECT_EQ(NormalisedSinc(0.0f), 1.0f);
}

TEST(Kernels, ValuesAtTheCentreAndAtOne) {
  EXPECT_EQ(BoxKernel(0), 1.0f);
  EXPECT_EQ(TriangleKernel(0), 1.0f);
  EXPECT_EQ(HermiteKernel(0), 1.0f);
  EXPECT_EQ(BellKernel(0), 0.75f);
  EXPECT_EQ(BSplineKernel(0), 2.0f / 3.0f);
  EXPECT_EQ(Lanczos3Kernel(0), 1.0f);
  EXPECT_EQ(MitchellKernel(0), 8.0f / 9.0f);
  EXPECT_EQ(MitchellKernel(1), 1.0f / 18.0f);
  EXPECT_EQ(MitchellKernel(-1), 1.0f / 18.0f);
  EXPECT_EQ(BSplineKernel(1), 1.0f / 6.0f);
  EXPECT_EQ(BellKernel(0.5f), 0.5f);
  EXPECT_NEAR(NormalisedSinc(1.0f), 0.0f, 1e-7);
  EXPECT_NEAR(NormalisedSinc(0.5f), 2 / std::numbers::pi, 1e-7);
}

// The model's evaluation order changes only the last bit; the shapes must be
// the textbook ones everywhere.
TEST(Kernels, FollowTheirFormulasAcrossTheRange) {
  auto sinc = [](double x) { return x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x); };
  const struct {
    TResampleFilter filter;
    double (*formula)(double);
  } cases[] = {
      {TriangleKernel, [](double a) { return a < 1 ? 1 - a : 0; }},
      {HermiteKernel, [](double a) { return a < 1 ? 2 * a * a * a - 3 * a * a + 1 : 0; }},
      {BellKernel, [](double a) { return a < 0.5 ? 0.75 - a * a : a < 1.5 ? 0.5 * (a - 1.5) * (a - 1.5) : 0; }},
      {BSplineKernel,
       [](double a) { return a < 1 ? a * a * a / 2 - a * a + 2.0 / 3 : a < 2 ? (2 - a) * (2 - a) * (2 - a) / 6 : 0; }},
      // Mitchell-Netravali with B = C = 1/3 in its published polynomial form.
      {MitchellKernel,
       [](double a) {
         const double b = 1.0 / 3, c = 1.0 / 3;
         if (a < 1) return ((12 - 9 * b - 6 * c) * a * a * a + (-18 + 12 * b + 6 * c) * a * a + (6 - 2 * b)) / 6;
         if (a < 2)
           return ((-b - 6 * c) * a * a * a + (6 * b + 30 * c) * a * a + (-12 * b - 48 * c) * a + (8 * b + 24 * c)) / 6;
         return 0.0;
       }},
  };
  for (const auto& c : cases) {
    for (int k = -400; k <= 400; ++k) {
      const float x = float(k) / 97;
      ASSERT_NEAR(c.filter(x), c.formula(std::fabs(double(x))), 2e-7) << "x = " << x;
    }
  }
  for (int k = -400; k <= 400; ++k) {
    const float x = float(k) / 97;
    const double a = std::fabs(double(x));
    ASSERT_NEAR(Lanczos3Kernel(x), a < 3 ? sinc(a) * sinc(a / 3) : 0.0, 2e-7) << "x = " << x;
    ASSERT_NEAR(NormalisedSinc(x), sinc(x), 2e-7) << "x = " << x;
  }
}

// --- Weight lists ---

TEST(WeightLists, SameSizeBoxIsOneFullWeightPerPixel) {
  const WeightAxis axis = BuildWeightLists(7, 7, ResampleScale(7, 7), BoxKernel, 0.5f);
  EXPECT_EQ(axis.Scale, 1.0f);
  EXPECT_EQ(axis.Reach, 0.5f);
  EXPECT_FALSE(axis.Shrinking);
  ASSERT_EQ(axis.Lists.size(), 7u);
  for (int i = 0; i < 7; ++i) {
    const TWeightList& list = axis.Lists[std::size_t(i)];
    ASSERT_EQ(list.Count, 1) << i;
    EXPECT_EQ(list.Entries[0].SourceIndex, i);
    EXPECT_EQ(list.Entries[0].Weight, 1.0f);
  }
}

TEST(WeightLists, SameSizeMitchellReflectsDifferentlyAtEachEnd) {
  const int n = 6;
  const WeightAxis axis = BuildWeightLists(n, n, ResampleScale(n, n), MitchellKernel, 2.0f);
  EXPECT_EQ(axis.Reach, 2.0f);
  const float side = 1.0f / 18, centre = 8.0f / 9;
  const std::vector<std::vector<std::pair<int, float>>> expected = {
      {{1, side}, {0, centre}, {1, side}},  // j = -1 mirrors onto pixel 1
      {{0, side}, {1, centre}, {2, side}},
      {{1, side}, {2, centre}, {3, side}},
      {{2, side}, {3, centre}, {4, side}},
      {{3, side}, {4, centre}, {5, side}},
      {{4, side}, {5, centre}, {5, side}},  // j = N mirrors onto pixel N - 1
  };
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const TWeightList& list = axis.Lists[std::size_t(i)];
    ASSERT_EQ(list.Count, 3);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(list.Entries[std::size_t(k)].SourceIndex, expected[std::size_t(i)][std::size_t(k)].first);
      EXPECT_FLOAT_EQ(list.Entries[std::size_t(k)].Weight, expected[std::size_t(i)][std::size_t(k)].second);
    }
  }
}

TEST(WeightLists, ThousandToFiveHundredWithMitchell) {
  const float scale = ResampleScale(500, 1000);
  EXPECT_EQ(scale, float(499.0L / 999.0L));
  const WeightAxis axis = BuildWeightLists(500, 1000, scale, MitchellKernel, 2.0f);
  EXPECT_TRUE(axis.Shrinking);
  EXPECT_NEAR(axis.Reach, 2.0 * 999 / 499, 1e-5);
  EXPECT_EQ(axis.Room, 9);
  ASSERT_EQ(axis.Lists.size(), 500u);
  for (int i = 0; i < 500; ++i) {
    SCOPED_TRACE(i);
    const TWeightList& list = axis.Lists[std::size_t(i)];
    ASSERT_EQ(list.Count, int(list.Entries.size()));
    EXPECT_LE(list.Count, axis.Room);
    double sum = 0, moment = 0;
    for (const TWeightEntry& e : list.Entries) {
      ASSERT_GE(e.SourceIndex, 0);
      ASSERT_LT(e.SourceIndex, 1000);
      ASSERT_NE(e.Weight, 0.0f);
      sum += e.Weight;
      moment += e.Weight * e.SourceIndex;
    }
    // Not normalised, but Mitchell's samples sum to nearly 1.
    EXPECT_NEAR(sum, 1.0, 2e-3);
    if (i >= 3 && i < 497) {
      EXPECT_NEAR(moment / sum, i * 999.0 / 499, 2e-3);  // centred on i x 999/499
    }
  }
  // The last output sits on the last source pixel; its right half mirrors
  // back over it (j = 1000 reads 999, j = 1001 reads 998, ...).
  std::vector<int> lastIndices;
  for (const TWeightEntry& e : axis.Lists.back().Entries) lastIndices.push_back(e.SourceIndex);
  EXPECT_EQ(lastIndices, (std::vector<int>{995, 996, 997, 998, 999, 999, 998, 997, 996}));
}

TEST(WeightLists, AReachLongerThanTheLineStaysInsideIt) {
  for (int n : {1, 2, 3}) {
    for (int index : {4, 5, 6}) {
      const WeightAxis axis = BuildWeightLists(9, n, ResampleScale(9, n), Filter(index).Filter, Filter(index).Support);
      for (const TWeightList& list : axis.Lists)
        for (const TWeightEntry& e : list.Entries) {
          EXPECT_GE(e.SourceIndex, 0);
          EXPECT_LT(e.SourceIndex, n);
        }
    }
  }
}

TEST(WeightLists, ZeroScaleIsADivisionByZero) {
  EXPECT_EQ(ErrorOf([] { BuildWeightLists(1, 5, 0.0f, MitchellKernel, 2.0f); }), "Floating point division by zero");
  EXPECT_EQ(ResampleScale(1, 5), 0.0f);
  EXPECT_EQ(ResampleScale(0, 1), 0.0f);
  EXPECT_EQ(ResampleScale(7, 1), 7.0f);
  EXPECT_LT(ResampleScale(0, 5), 0.0f);
}

// --- FilteredResize ---

TEST(FilteredResize, SameSizeBoxCopiesExactly) {
  Bitmap source = RandomBitmap(31, 17, 1);
  Bitmap dest(31, 17);
  FilteredResize(source, dest, BoxKernel, 0.5f);
  EXPECT_TRUE(dest == source);
}

TEST(FilteredResize, SameSizeMitchellSoftensWithTheReflectedEnds) {
  Bitmap source(4, 2);
  const std::uint8_t row[4] = {0, 180, 36, 90};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) source.ScanLine(y)[3 * x + c] = row[x];
  Bitmap dest(4, 2);
  FilteredResize(source, dest, MitchellKernel, 2.0f);
  // Columns: 1/18, 8/9, 1/18 around each pixel, the ends mirrored (pixel 1
  // beside pixel 0, pixel 3 beside itself); rows are all alike.
  const std::uint8_t expected[4] = {20, 162, 47, 87};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dest.ScanLine(y)[3 * x], expected[x]) << x;
}

// Kernels whose weights give chosen sums: weight 1 on the pixel itself and
// `right` on its right neighbour (x = -1).
template <int RightTimesTwo>
float PixelAndRight(float x) {
  if (x == 0) return 1.0f;
  if (x == -1) return RightTimesTwo / 2.0f;
  return 0.0f;
}

// Two columns, the second row black so the vertical pass leaves row 0 alone.
std::uint8_t FirstPixelAfter(TResampleFilter filter, std::uint8_t left, std::uint8_t right) {
  Bitmap source(2, 2);
  for (int c = 0; c < 3; ++c) {
    source.ScanLine(0)[c] = left;
    source.ScanLine(0)[3 + c] = right;
  }
  Bitmap dest(2, 2);
  FilteredResize(source, dest, filter, 1.0f);
  return dest.ScanLine(0)[0];
}

TEST(FilteredResize, SumsRoundHalvesToEvenAndClamp) {
  EXPECT_EQ(FirstPixelAfter(PixelAndRight<1>, 254, 1), 254);  // 254.5
  EXPECT_EQ(FirstPixelAfter(PixelAndRight<1>, 253, 1), 254);  // 253.5
  EXPECT_EQ(FirstPixelAfter(PixelAndRight<1>, 2, 1), 2);      // 2.5
  EXPECT_EQ(FirstPixelAfter(PixelAndRight<1>, 2, 3), 4);      // 3.5
  EXPECT_EQ(FirstPixelAfter(PixelAndRight<2>, 200, 100), 255);
  EXPECT_EQ(FirstPixelAfter(PixelAndRight<-2>, 100, 200), 0);
  EXPECT_EQ(FirstPixelAfter(PixelAndRight<-2>, 200, 100), 100);
}

// Around a black-to-white step the negative lobes push sums below 0 on the
// dark side and above 255 on the bright side; a byte that wrapped instead of
// clamping would show up as a bright pixel in the dark half or a dark one in
// the bright half.
TEST(FilteredResize, NegativeLobesClampAtSharpEdges) {
  Bitmap source(16, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 8; x < 16; ++x)
      for (int c = 0; c < 3; ++c) source.ScanLine(y)[3 * x + c] = 255;
  for (int index : {5, 6}) {
    SCOPED_TRACE(Filter(index).Name);
    Bitmap dest(61, 2);  // 4 output pixels per source pixel; the step sits between 28 and 32
    FilteredResize(source, dest, Filter(index).Filter, Filter(index).Support);
    for (int x = 0; x < 61; ++x) {
      const int v = dest.ScanLine(0)[3 * x];
      if (x <= 27) {
        EXPECT_LT(v, 16) << x;
      }
      if (x >= 33) {
        EXPECT_GT(v, 239) << x;
      }
    }
    // The overshoot itself, clamped: the pixel next to the step on each side.
    EXPECT_EQ(dest.ScanLine(0)[3 * 26], 0);
    EXPECT_EQ(dest.ScanLine(0)[3 * 34], 255);
  }
}

TEST(FilteredResize, ErrorsAndWhatTheyLeaveUntouched) {
  {
    for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
      Bitmap source(w, h, PixelFormat::Bits32);
      Bitmap dest(3, 3, PixelFormat::Bits32);
      EXPECT_EQ(ErrorOf([&] { FilteredResize(source, dest, MitchellKernel, 2); }), "Source bitmap too small");
      EXPECT_EQ(source.Format(), PixelFormat::Bits32);  // nothing changed yet
      EXPECT_EQ(dest.Format(), PixelFormat::Bits32);
    }
  }
  const struct {
    const char* name;
    int sourceWidth, sourceHeight, destWidth, destHeight;
    const char* message;
  } cases[] = {
      {"width 1 from 5", 5, 5, 1, 4, "Floating point division by zero"},
      {"height 1 from 5", 5, 5, 4, 1, "Floating point division by zero"},
      {"width 0 from 1", 1, 5, 0, 4, "Floating point division by zero"},
      {"source of one row", 5, 1, 4, 3, "Scan line index out of range"},
      {"one row from one row", 5, 1, 4, 1, "Scan line index out of range"},
      {"height 0 from 5", 5, 5, 4, 0, "Scan line index out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap source = RandomBitmap(c.sourceWidth, c.sourceHeight, 3);
    Bitmap dest = RandomBitmap(c.destWidth, c.destHeight, 4);
    const Bitmap before = dest;
    EXPECT_EQ(ErrorOf([&] { FilteredResize(source, dest, MitchellKernel, 2); }), c.message);
    EXPECT_TRUE(dest == before) << "destination pixels were touched";
  }
}

TEST(FilteredResize, ZeroWidthDestinationIsANoOp) {
  Bitmap source = RandomBitmap(5, 5, 5);
  Bitmap dest(0, 3);
  EXPECT_NO_THROW(FilteredResize(source, dest, MitchellKernel, 2));
  EXPECT_EQ(dest.Width(), 0);
  EXPECT_EQ(dest.Height(), 3);
}

TEST(FilteredResize, SwitchesBothBitmapsTo24BitsAndKeepsTheDestinationSize) {
  Bitmap source = RandomBitmap(20, 10, 6);
  source.SetPixelFormat(PixelFormat::Bits32);
  Bitmap dest(7, 4, PixelFormat::Bits32, RowOrder::BottomUp);
  FilteredResize(source, dest, MitchellKernel, 2);
  EXPECT_EQ(source.Format(), PixelFormat::Bits24);
  EXPECT_EQ(dest.Format(), PixelFormat::Bits24);
  EXPECT_EQ(dest.Width(), 7);
  EXPECT_EQ(dest.Height(), 4);
}

// A flat picture stays flat and the output size is exact. Weights are not
// normalised, so this holds for the smooth filters at any scale, but Box and
// Triangle shrinking by a fractional ratio catch a varying number of samples
// per output and brighten or darken it (40 to 13 with Box: 200 becomes 153 to
// 255); they are checked at the scales where their samples sum to 1.
TEST(FilteredResize, FlatPicturesStayFlat) {
  const std::pair<int, int> sizes[] = {{40, 30}, {13, 9}, {97, 61}, {2, 2}, {400, 3}};
  const std::pair<int, int> sampledExactly[] = {{40, 30}, {97, 61}, {79, 59}};
  for (const TResampleFilterEntry& f : ResampleFilterList) {
    const bool smooth = f.Filter != BoxKernel && f.Filter != TriangleKernel;
    for (auto [w, h] : smooth ? std::span<const std::pair<int, int>>(sizes) : std::span(sampledExactly)) {
      SCOPED_TRACE(std::string(f.Name) + " to " + std::to_string(w) + "x" + std::to_string(h));
      Bitmap source = Flat(40, 30, 200);
      Bitmap dest(w, h);
      FilteredResize(source, dest, f.Filter, f.Support);
      ASSERT_EQ(dest.Width(), w);
      ASSERT_EQ(dest.Height(), h);
      int low = 255, high = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x) {
          low = std::min<int>(low, dest.ScanLine(y)[x]);
          high = std::max<int>(high, dest.ScanLine(y)[x]);
        }
      EXPECT_GE(low, 198);
      EXPECT_LE(high, 202);
    }
  }
}

// The fast path must give the model's bits: every filter, shrinking hard
// enough that some lists hold weights right at the support (they take the
// extended-precision loop), enlarging, odd sizes, both row orders.
TEST(FilteredResize, FastPathMatchesTheExtendedPrecisionModelBitForBit) {
  const struct {
    int sw, sh, dw, dh;
  } sizes[] = {{37, 23, 37, 23}, {37, 23, 11, 7}, {37, 23, 80, 51}, {300, 200, 25, 17},
               {120, 90, 119, 91}, {9, 5, 2, 2}, {1, 4, 6, 3}, {5, 3, 500, 2}};
  unsigned seed = 10;
  for (const TResampleFilterEntry& f : ResampleFilterList) {
    for (const auto& s : sizes) {
      SCOPED_TRACE(std::string(f.Name) + " " + std::to_string(s.sw) + "x" + std::to_string(s.sh) + " to " +
                   std::to_string(s.dw) + "x" + std::to_string(s.dh));
      ++seed;
      Bitmap source = RandomBitmap(s.sw, s.sh, seed, seed % 2 ? RowOrder::BottomUp : RowOrder::TopDown);
      Bitmap copy = source;
      Bitmap fast(s.dw, s.dh, PixelFormat::Bits24, seed % 3 ? RowOrder::TopDown : RowOrder::BottomUp);
      Bitmap model(s.dw, s.dh);
      FilteredResize(source, fast, f.Filter, f.Support);
      detail::FilteredResizeReference(copy, model, f.Filter, f.Support);
      ASSERT_TRUE(fast == model);
    }
  }
}

// Where fused multiply-add and the model part: a weight of 2^-80 then
// 3 x 0.83333337 = 2.5 + 2^-23 exactly. The model adds in 64 bits, loses the
// 2^-80 and rounds the tie 2.5 + 2^-23 to even, 2.5, which becomes byte 2; one
// fused rounding would see the sum above the tie and give 2.5 + 2^-22, byte 3.
float TieBreaker(float x) {
  if (x == 0) return 6990507 * 0x1p-23f;  // 3 x this = 2.5 + 2^-23
  if (x == 1) return 0x1p-80f;            // the left neighbour, first in the list
  if (x == 0.5f) return 1.0f;             // the vertical pass copies row 0 into row 1
  return 0.0f;
}

TEST(FilteredResize, ListsWithTinyWeightsKeepTheModelsDoubleRounding) {
  Bitmap source(2, 2);
  for (int c = 0; c < 3; ++c) {
    source.ScanLine(0)[c] = 3;      // pixel 0
    source.ScanLine(0)[3 + c] = 1;  // pixel 1, read for j = -1
  }
  Bitmap copy = source;
  Bitmap fast(2, 3), model(2, 3);
  FilteredResize(source, fast, TieBreaker, 1.5f);
  detail::FilteredResizeReference(copy, model, TieBreaker, 1.5f);
  EXPECT_EQ(model.ScanLine(1)[0], 2);
  EXPECT_EQ(fast.ScanLine(1)[0], 2);
  EXPECT_TRUE(fast == model);
}

}  // namespace
}  // namespace imaging
