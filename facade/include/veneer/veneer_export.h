#pragma once

// Symbols of libVeneer.so are hidden unless marked with VENEER_API.
#if defined(VENEER_BUILD)
#define VENEER_API __attribute__((visibility("default")))
#else
#define VENEER_API
#endif
