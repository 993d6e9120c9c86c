#pragma once
// The service's one day-file log ("liveness_servcie_YYYY-MM-DD.log"). Lines
// written while the log is closed are dropped.

#include <cstddef>
#include <string>

#include "bedrock/vq_log.h"

namespace warden {

extern const char kServiceLogName[];

struct SettingsIssues;

// Opens (or reopens) the log with the [default] keys of the configuration
// file; without the file: level mask 15, 5 days, DefaultLogFolder(). A key
// whose value is refused keeps its default and is added to *issues.
void InitServiceLog(const std::string& configPath, const char* name,
                    SettingsIssues* issues = nullptr);
void UninitServiceLog();
bool ServiceLogOpen();
// The folder the open log writes to; empty when closed.
std::string ServiceLogFolder();

void ServiceLogWrite(int level, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Receives WireKit's own lines, from any of its threads.
void OnWireKitLog(int level, const char* file, const char* function, int line, const char* message);
// The last error line WireKit reported ("cannot listen on ...: Address
// already in use"); empty when none came.
std::string LastWireKitError();

// A client's text made safe for one log line (vqLogSafeText): at most cap
// bytes of it, with control characters, backslashes and bytes that are no
// showable UTF-8 character written as \n, \t, \\, \xNN, and "...(N bytes)"
// after it when it was cut.
std::string LogSafeText(const char* text, size_t length, size_t cap = 256);

}  // namespace warden

#define SVC_LOG(level, ...) ::warden::ServiceLogWrite((level), __FILE_NAME__, __LINE__, __VA_ARGS__)
#define SVC_ERR(...) SVC_LOG(VQLOG_ERROR, __VA_ARGS__)
#define SVC_INFO(...) SVC_LOG(VQLOG_INFO, __VA_ARGS__)
#define SVC_FUNC(...) SVC_LOG(VQLOG_FUNC, __VA_ARGS__)
