#pragma once

// The C face of a stand-in for libPrism.so that carries Prism's build of the
// face analysis library.

#define PHYSIOGNOMY_PROBE_API __attribute__((visibility("default")))

extern "C" {
// Loads the container with the options into the probe's one analysis object:
// the load's code.
PHYSIOGNOMY_PROBE_API int physiognomy_probe_load(const char* container, int options);
// The object's version text (a static text of the probe).
PHYSIOGNOMY_PROBE_API const char* physiognomy_probe_version();
// The occlusion and skin of the face in the box of a BGR picture: the
// analysis code.
PHYSIOGNOMY_PROBE_API int physiognomy_probe_analyze(const unsigned char* bgr, int width, int height, int x, int y,
                                                    int w, int h, float* occlusion, float* skin);
// Releases the object.
PHYSIOGNOMY_PROBE_API void physiognomy_probe_release();
}
