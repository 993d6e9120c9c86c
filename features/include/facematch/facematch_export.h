#pragma once

// Symbols of libFaceMatch.so are hidden unless marked with FACEMATCH_API.
#if defined(FACEMATCH_BUILD)
#define FACEMATCH_API __attribute__((visibility("default")))
#else
#define FACEMATCH_API
#endif
