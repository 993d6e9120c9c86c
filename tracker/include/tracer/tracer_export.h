#pragma once

// Symbols of libTracer.so are hidden unless marked with TRACER_API.
#if defined(TRACER_BUILD)
#define TRACER_API __attribute__((visibility("default")))
#else
#define TRACER_API
#endif
