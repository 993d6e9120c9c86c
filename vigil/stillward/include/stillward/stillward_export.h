#pragma once

// Symbols of libStillward.so are hidden unless marked with STILLWARD_API.
#if defined(STILLWARD_BUILD)
#define STILLWARD_API __attribute__((visibility("default")))
#else
#define STILLWARD_API
#endif
