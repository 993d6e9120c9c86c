#pragma once
// What the results of vqLogWrite (vq_log.h) mean, in words, for messages
// beside the number.

#include "bedrock/vq_log.h"

static inline const char* vq_log_code_text(int code) {
    switch (code) {
        case VQLOG_OK: return "written";
        case VQLOG_ERR_HANDLE: return "no log: the folder could not be used when the log was opened";
        case VQLOG_ERR_LEVEL: return "a level the logger does not know";
        case VQLOG_ERR_OPEN: return "the day file cannot be opened for writing";
        default: return "unknown code";
    }
}
