#pragma once

// Symbols of libAperture.so are hidden unless marked with APERTURE_API.
#if defined(APERTURE_BUILD)
#define APERTURE_API __attribute__((visibility("default")))
#else
#define APERTURE_API
#endif
