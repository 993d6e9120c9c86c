#pragma once

// The C face of the test's stand-in for libPrism.so.

#define PRISM_PROBE_API __attribute__((visibility("default")))

extern "C" {
PRISM_PROBE_API const char* prism_probe_version();
// Landmarks of the face in the box with the copy's embedded model: their
// count, 0 on failure.
PRISM_PROBE_API int prism_probe_detect(unsigned char* grey, int width, int height, int x, int y, int w, int h,
                                       float* points, int capacity);
}
