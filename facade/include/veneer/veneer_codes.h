#pragma once
// What the codes of veneer.h mean, in words, for messages beside the number:
// the facade's own result codes, then Vigil's (vigil_codes.h), and the
// result classes of VeneerEventCallback.

#include "veneer/veneer.h"
#include "vigil/vigil_codes.h"

static inline const char* veneer_code_text(int code) {
    switch (code) {
        case VENEER_ERR_NO_MEMORY: return "out of memory for the engine";
        case VENEER_ERR_NOT_SUPPORTED: return "not supported (a device-status flag other than 0, or by this camera type)";
        case VENEER_ERR_INVALID: return "no engine or camera object, or an invalid argument";
        default: return vigil_code_text(code);
    }
}

static inline const char* veneer_result_class_text(int resultClass) {
    switch (resultClass) {
        case VENEER_RESULT_PASSED: return "passed";
        case VENEER_RESULT_TIMEOUT: return "timed out";
        case VENEER_RESULT_OTHER: return "other event";
        default: return "unknown result class";
    }
}
