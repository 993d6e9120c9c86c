#pragma once

// The face analysis library's own log: one line per step, to the caller's
// log file (mark o, or x for a failure, ending "\r\n", flushed) and, unless
// quiet, to the standard error stream (mark -, or x, ending "\n"). Each line carries
// the time of the UTC+8 zone, "yyyy/mm/dd hh:mm:ss:mmm".

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "physiognomy/physiognomy_export.h"

namespace vqPhysiognomy {
PHYSIOGNOMY_NS_BEGIN
namespace physio_log {

// Where the lines take the current time from; tests set a fixed clock.
using Clock = std::chrono::system_clock::time_point (*)();
// nullptr restores the system clock.
void SetClock(Clock clock);

// The time text of a line: the clock's UTC time plus eight hours.
std::string TimeText();

enum class Mark { Progress, Failure };

void Write(FILE* file, bool quiet, Mark mark, const char* text);
void Writef(FILE* file, bool quiet, Mark mark, const char* format, ...) __attribute__((format(printf, 4, 5)));
void VWritef(FILE* file, bool quiet, Mark mark, const char* format, va_list args);

}  // namespace physio_log
PHYSIOGNOMY_NS_END
}  // namespace vqPhysiognomy
