#pragma once

// The tracker's console diagnostics and its printf-style text builder.

#include <string>

namespace tracer {

// One line on the standard error: a caller's standard output stays its own.
void Console(const std::string& line);
// printf into a string of whatever length the text takes.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tracer
