#pragma once

// Symbols of libGesture.so are hidden unless marked with GESTURE_API.
#if defined(GESTURE_BUILD)
#define GESTURE_API __attribute__((visibility("default")))
#else
#define GESTURE_API
#endif
