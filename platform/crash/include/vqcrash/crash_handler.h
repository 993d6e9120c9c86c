#pragma once
// Crash reports: a handler for the fatal signals (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) that writes a text report and then lets the signal take
// its default action (the process still ends, with a core where enabled).
//
// The report is "<folder>/<prefix>YYYYMMDD_HH_MM_SS_<ms>.txt" with the local
// time of the crash, e.g. "/var/log/varnoq/crash_aperture_20240102_03_04_05_6.txt".
// It holds the signal, its code, the faulting address, the process and thread
// ids and a backtrace. The handler only uses async-signal-safe calls: the
// folder, prefix and the local time offset are prepared at installation.
//
// Each library that links this layer has its own copy. Installing replaces
// whatever handler the process had for those signals, so the last installer
// wins; installing again from the same copy only changes folder and prefix.
// The first installing thread without an alternate signal stack gets one, so
// a stack overflow on it is reported too; a thread's own alternate stack is
// never replaced.

#include <string>

namespace vqcrash {

// False when folder + prefix + time do not fit the report path (at most
// 4000 bytes) or the handlers cannot be set.
bool installCrashHandler(const std::string& folder, const std::string& prefix);

// Restores the handlers that were in place before the first installation of
// this copy.
void uninstallCrashHandler();

// The report name for a given local time (what the handler formats).
std::string crashReportName(const std::string& folder, const std::string& prefix, int year,
                            int month, int day, int hour, int minute, int second,
                            int millisecond);

}  // namespace vqcrash
