#pragma once
// Day-file logger: one text file per logger name and local day, in a folder
// of the caller's choosing. Every line is also echoed to the debugger output
// (stderr when VQ_DEBUG_OUTPUT=1 is set in the environment).

#include "bedrock/bedrock_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* vqLogHandle;

enum {
    VQLOG_KEY = 0,     // K, always written
    VQLOG_ERROR = 1,   // E
    VQLOG_INFO = 2,    // I
    VQLOG_FUNC = 4,    // F, function enter and exit traces
    VQLOG_WARN = 8,    // W
    VQLOG_DEBUG = 16,  // D
    VQLOG_RAW = 128,   // message alone, no header, always written
};

// Results of vqLogWrite.
enum {
    VQLOG_OK = 0,
    VQLOG_ERR_HANDLE = -1,
    VQLOG_ERR_LEVEL = -2,
    VQLOG_ERR_OPEN = -3,
};

BEDROCK_API vqLogHandle vqLogInit(const char* dir, const char* name, int levelMask, int keepDays);
BEDROCK_API int vqLogWrite(vqLogHandle h, int level, const char* srcFile, int line, const char* fmt,
                           ...) __attribute__((format(printf, 5, 6)));
BEDROCK_API void vqLogUnInit(vqLogHandle h);
BEDROCK_API void vqLogDeleteOldFiles(vqLogHandle h);

#ifdef __cplusplus
}
#endif

// Writes through a library's logger handle with the caller's source position.
#define VQ_LOG(h, level, ...) vqLogWrite((h), (level), __FILE_NAME__, __LINE__, __VA_ARGS__)
