#pragma once

// WireKit's own log lines, handed to the callback the host set.

#include <cstddef>
#include <string>
#include <string_view>

namespace wirekit {

enum LogLevel { kLogError = 1, kLogInfo = 2, kLogFunc = 4, kLogWarn = 8, kLogDebug = 16 };

void LogLine(int level, const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// A client's text as a log line may show it: at most cap bytes, control
// characters, '\\' and bytes outside printable ASCII escaped (\n, \x1b), and
// the full length named when it was cut.
std::string LogSafe(std::string_view text, std::size_t cap);

}  // namespace wirekit

#define WK_LOG(level, ...) ::wirekit::LogLine((level), __FILE__, __func__, __LINE__, __VA_ARGS__)
