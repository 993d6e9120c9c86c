#pragma once

// The values a real cascade and its callers stay within. A model or a caller
// asking for more is broken, not demanding: a first-stage window of 300
// pixels or a smallest face of 3 pixels scales the picture up before the
// scan and asks for gigabytes, a thousand threads load a thousand networks.
// Loads and the thread count refuse them with 20304, SetParam's other
// fields with 20306; the README lists them.

#include <cstdint>
#include <cstdio>

#include "spotter/spotter_export.h"

namespace SPOTTER_NAMESPACE {

// More stages than any cascade has: a count above it is a broken model.
constexpr int kMaxStages = 32;
// The largest stage package a model record may carry.
constexpr int32_t kMaxPackageBytes = 256 * 1024 * 1024;
// The first stage's window ("cellsize"), in pixels.
constexpr int kMinCellSize = 6;
constexpr int kMaxCellSize = 24;
// The first stage's stride ("stride"): at least a pixel, at most the window.
constexpr float kMinStride = 1.0f;
// Patches per network call ("netN_batchsize"); 0 or none means 512.
constexpr int kMaxBatch = 4096;
// Worker threads per stage (PARAM_LOCAL_DET_CAS_DL).
constexpr int kMaxThreads = 16;
// The pyramid factor as stored (one above 1 is taken as its reciprocal).
// Closer to 1 the scan only grows longer without finding more.
constexpr float kMaxScaleFactor = 0.999f;
// The smallest face (min_size) is at least the window: the scan never
// scales a picture up.

// Names a refused value on the standard error, so that a failed load or
// call says which key or field to mend.
inline void ReportRefused(const char* what, double value) {
    std::fprintf(stderr, "spotter: %s %g is out of range\n", what, value);
}

// `ok`, naming the field on the standard error when it is false.
inline bool Accept(bool ok, const char* field, double value) {
    if (!ok) ReportRefused(field, value);
    return ok;
}

}  // namespace SPOTTER_NAMESPACE
