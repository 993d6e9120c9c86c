#pragma once

// Symbols of libSpotter.so are hidden unless marked with SPOTTER_API. The
// liveness module's own build of the detector marks nothing: its classes
// stay inside the library that links it.
#if defined(SPOTTER_BUILD) && !defined(SPOTTER_PRISM_BUILD)
#define SPOTTER_API __attribute__((visibility("default")))
#else
#define SPOTTER_API
#endif

// The detector's classes live in a namespace of their own per build, so that
// libSpotter.so and the liveness module's static build can share a process
// without one definition standing in for the other.
#if defined(SPOTTER_PRISM_BUILD)
#define SPOTTER_NAMESPACE vqSpotterPrism
#else
#define SPOTTER_NAMESPACE vqSpotter
#endif
