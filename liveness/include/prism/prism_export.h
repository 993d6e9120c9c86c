#pragma once

// Symbols of libPrism.so are hidden unless marked with PRISM_API.
#if defined(PRISM_BUILD)
#define PRISM_API __attribute__((visibility("default")))
#else
#define PRISM_API
#endif
