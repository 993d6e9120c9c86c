#pragma once

// Symbols of libVigil.so are hidden unless marked with VIGIL_API.
#if defined(VIGIL_BUILD)
#define VIGIL_API __attribute__((visibility("default")))
#else
#define VIGIL_API
#endif
