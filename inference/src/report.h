#pragma once

// The two kinds of diagnostic of the C interface: interface errors on the
// standard error stream followed by "@<file>:<line>", and the other messages
// there too, with their own placeholders: a caller's standard output stays
// its own.

#include <cstdio>

namespace synapse {

inline void reportInterfaceError(const char* message, const char* file, int line) {
    std::fprintf(stderr, "%s@%s:%d\n", message, file, line);
    std::fflush(stderr);
}

}  // namespace synapse

#define SYN_REPORT(message) ::synapse::reportInterfaceError((message), __FILE__, __LINE__)
// "Error for <file>, <line>": a condition the interface cannot go on with.
#define SYN_REPORT_AT() std::fprintf(stderr, "Error for %s, %d\n", __FILE__, __LINE__)
