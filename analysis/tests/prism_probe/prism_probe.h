#pragma once

// The C face of the test's stand-in for libPrism.so.

#define PRISM_PROBE_API __attribute__((visibility("default")))

extern "C" {
PRISM_PROBE_API const char* prism_probe_version();
// Landmarks of the face in the box with the copy's embedded model: their
// count, 0 on failure.
PRISM_PROBE_API int prism_probe_detect(unsigned char* grey, int width, int height, int x, int y, int w, int h,
                                       float* points, int capacity);
// On a fresh detector of the copy, or on one holding the embedded model
// when `after_embedded` is not 0, loads both models from the buffers: that
// load's answer (1 or 0); `count` receives the landmark count afterwards,
// -1 when no detection model is in force.
PRISM_PROBE_API int prism_probe_load_both(int after_embedded, const char* det, unsigned long det_size,
                                          const char* track, unsigned long track_size, int* count);
}
