#pragma once
// The library's one day-file log ("aperture_YYYY-MM-DD.log"). Every source
// file writes through AP_LOG; a line written while the log is closed is
// dropped. Opening and closing may race with writers on capture threads, so
// the handle is guarded here rather than by each caller.

#include <string>

#include "bedrock/vq_log.h"
#include "bedrock/vq_log_safe.h"

namespace aperture {

// Opens the log when it is closed: level mask, folder and keep-days come from
// the configuration file (defaults 7, the held folder, 5).
void SdkLogOpen();
void SdkLogClose();
bool SdkLogIsOpen();
void SdkLogDeleteOldFiles();

// Folder of the day files and of crash reports: the configured "logPath"
// once one was read, else /var/log/varnoq when it can be written, else the
// "log" folder of the working directory.
std::string SdkLogPath();

void SdkLogWrite(int level, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Outside text (a camera's name or path, a settings file's text, an error
// that may quote them) as a log line may show it: at most cap bytes,
// nothing that could end the line, forge another or break the file's UTF-8.
inline std::string LogText(const std::string& text, size_t cap = 256) {
    return vqLogSafeText(text.data(), text.size(), cap);
}

}  // namespace aperture

#define AP_LOG(level, ...) ::aperture::SdkLogWrite((level), __FILE_NAME__, __LINE__, __VA_ARGS__)
