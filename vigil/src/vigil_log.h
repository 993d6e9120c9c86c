#pragma once
// The library's one log and its process-wide settings. Vigil_Init reopens the
// log from "vigil_config.ini" and Vigil_UnInit closes it; lines written while
// it is closed are dropped. Any thread may write at any time.

#include <cstring>
#include <string>

#include "bedrock/vq_log.h"
#include "bedrock/vq_log_safe.h"

// The configuration file: <working directory>/vigil_config.ini, or the file
// named by the environment variable VIGIL_CONFIG_FILE when it is set and not
// empty (test programs running side by side use it to keep apart).
std::string VigilConfigFilePath();
// Working directory with '/' separators; empty when it cannot be found.
std::string VigilWorkDir();

// Reads the log keys of the configuration file and (re)opens the log.
void VigilLogSetup();
void VigilLogClose();
void VigilLogDeleteOldFiles();
// The log folder of the last VigilLogSetup (before any: the default folder,
// /var/log/varnoq when it can be written, else "log" beside the libraries);
// crash reports and debug images go there as well.
std::string VigilLogFolder();

int VigilLogWrite(int level, const char* srcFile, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Outside text (a camera's name or id, a caller's text, a server's reply)
// as a log line may show it (vqLogSafeText): at most cap bytes, nothing
// that could end the line, forge another or break the file's UTF-8.
inline std::string VigilLogText(const char* text, size_t cap = 256) {
    return text ? vqLogSafeText(text, std::strlen(text), cap) : std::string();
}
inline std::string VigilLogText(const std::string& text, size_t cap = 256) {
    return vqLogSafeText(text.data(), text.size(), cap);
}

#define VLOG_KEY(...) VigilLogWrite(VQLOG_KEY, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define VLOG_ERR(...) VigilLogWrite(VQLOG_ERROR, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define VLOG_INFO(...) VigilLogWrite(VQLOG_INFO, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define VLOG_FUNC(...) VigilLogWrite(VQLOG_FUNC, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define VLOG_WARN(...) VigilLogWrite(VQLOG_WARN, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define VLOG_DEBUG(...) VigilLogWrite(VQLOG_DEBUG, __FILE_NAME__, __LINE__, __VA_ARGS__)
#define VLOG_RAW(...) VigilLogWrite(VQLOG_RAW, __FILE_NAME__, __LINE__, __VA_ARGS__)
