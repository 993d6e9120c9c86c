#pragma once

// Symbols of libPhysiognomy.so are hidden unless marked with PHYSIOGNOMY_API.
//
// Prism carries its own build of the same sources, linked statically into
// libPrism.so (PHYSIOGNOMY_PRISM_BUILD). That copy exports nothing and puts
// its classes into an inline namespace of their own: callers still write
// sdm::IKeyPointDetector, while the linker sees other names, so both copies
// can live in one process (libPhysiognomy.so arrives through Tracer).
#if defined(PHYSIOGNOMY_PRISM_BUILD)
#define PHYSIOGNOMY_API
#define PHYSIOGNOMY_NS_BEGIN inline namespace prism_build {
#define PHYSIOGNOMY_NS_END }
#elif defined(PHYSIOGNOMY_BUILD)
#define PHYSIOGNOMY_API __attribute__((visibility("default")))
#define PHYSIOGNOMY_NS_BEGIN
#define PHYSIOGNOMY_NS_END
#else
#define PHYSIOGNOMY_API
#define PHYSIOGNOMY_NS_BEGIN
#define PHYSIOGNOMY_NS_END
#endif
