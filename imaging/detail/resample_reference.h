// The resize evaluated literally the model's way, every channel sum in
// extended precision: what the fast path must match bit for bit. Used by the
// tests and by `imgresize --reference` to measure what that evaluation costs.
#pragma once

#include "imaging/resample.h"

namespace imaging::detail {

void FilteredResizeReference(Bitmap& Source, Bitmap& Dest, TResampleFilter Filter, float Support);

}  // namespace imaging::detail
